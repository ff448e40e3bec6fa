// Checks shared by the tests of the service exports: the errors of the argument check and the
// bytes a request may carry.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "support/error_record.h"
#include "support/fake_service.h"

namespace ScheduleTest {

constexpr uint32_t kMissingArgumentCode = 0x901F6;
constexpr uint32_t kNotConnectedCode = 0x901F7;

// The code of a known service status's error.
constexpr uint32_t ServiceStatusErrorCode(uint32_t status) { return 0x90000u + status + 2000u; }

inline void ExpectMissingArgument(const ErrorRecord& record) {
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  EXPECT_EQ(record.file(), "include/schedule_internal/api_utils");
  EXPECT_EQ(record.line(), 22u);
}

inline void ExpectNotConnected(const ErrorRecord& record) {
  EXPECT_EQ(record.code(), kNotConnectedCode);
  EXPECT_EQ(record.file(), "include/schedule_internal/api_utils");
  EXPECT_EQ(record.line(), 28u);
}

// Every byte of the request outside the 16-byte header and the given (offset, size) fields is 0:
// nothing an earlier reply left in the message travels with the request.
inline void ExpectOnlyFields(const Request& request, std::vector<std::pair<size_t, size_t>> fields) {
  fields.push_back({0, 16});
  for (size_t i = 0; i < request.bytes.size(); ++i) {
    bool inside = false;
    for (const auto& f : fields) inside = inside || (i >= f.first && i < f.first + f.second);
    if (!inside) {
      ASSERT_EQ(request.bytes[i], 0) << "byte " << i << " of request " << request.code();
    }
  }
}

// The bytes of a request from `offset` to its end.
inline std::vector<uint8_t> BytesFrom(const Request& request, size_t offset) {
  return offset < request.bytes.size() ? std::vector<uint8_t>(request.bytes.begin() + offset, request.bytes.end())
                                       : std::vector<uint8_t>{};
}

}  // namespace ScheduleTest
