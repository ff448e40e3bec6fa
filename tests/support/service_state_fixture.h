// Fixture of the tests of the service, machine and account exports: the fake service of
// ServiceTest with the handlers of fake_service_service.h, answering from `state`.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/export_checks.h"
#include "support/fake_service_service.h"
#include "support/service_fixture.h"

namespace ScheduleTest {

class ServiceStateTest : public ServiceTest {
 protected:
  void SetUp() override {
    InstallServiceHandlers(service, state);
    ServiceTest::SetUp();
  }

  std::shared_ptr<ServiceState> state = std::make_shared<ServiceState>();
};

// Names parameterized tests after their case's `name` field.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& test) const {
    return test.param.name;
  }
};

// An export called with a given handle and error-out record, its other arguments bound.
struct CheckedExport {
  const char* name;
  std::function<int32_t(ScheduleConnection**, ScheduleErrorBlob*)> call;
};

// Each export refuses a null handle with 0x901F6 (line 22) and an unconnected one with 0x901F7
// (line 28).
inline void ExpectHandleChecks(const std::vector<CheckedExport>& exports) {
  for (const CheckedExport& e : exports) {
    SCOPED_TRACE(e.name);
    ErrorRecord record;
    EXPECT_EQ(e.call(nullptr, record.get()), 0);
    ExpectMissingArgument(record);
    ScheduleConnection* unconnected = nullptr;
    EXPECT_EQ(e.call(&unconnected, record.get()), 0);
    ExpectNotConnected(record);
  }
}

// Whether the UTF-16 units of `text` stand anywhere in the bytes, at any alignment.
inline bool ContainsText16(const void* bytes, size_t size, const std::u16string& text) {
  const auto* begin = static_cast<const char*>(bytes);
  const auto* needle = reinterpret_cast<const char*>(text.data());
  return std::search(begin, begin + size, needle, needle + 2 * text.size()) != begin + size;
}

}  // namespace ScheduleTest
