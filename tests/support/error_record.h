// An error-out record owned by a test, with readers for what the library stored in it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "product/core/common/error.h"
#include "schedule.h"

namespace ScheduleTest {

class ErrorRecord {
 public:
  ErrorRecord() = default;
  ~ErrorRecord() { ScheduleFreeMemory(blob_.data); }
  ErrorRecord(const ErrorRecord&) = delete;
  ErrorRecord& operator=(const ErrorRecord&) = delete;

  ScheduleErrorBlob* get() { return &blob_; }
  const ScheduleErrorBlob& raw() const { return blob_; }
  bool empty() const { return blob_.data == nullptr && blob_.size == 0; }
  std::vector<uint8_t> bytes() const {
    return blob_.data ? std::vector<uint8_t>(blob_.data, blob_.data + blob_.size) : std::vector<uint8_t>{};
  }
  Common::Error error() const { return Common::DeserializeError(blob_.data, blob_.size); }
  uint32_t code() const { return error().Code(); }
  uint32_t line() const {
    const Common::Error e = error();
    return e.head() ? e.head()->location.line : 0;
  }
  std::string file() const {
    const Common::Error e = error();
    return e.head() && e.head()->location.file ? e.head()->location.file : "";
  }
  std::string function() const {
    const Common::Error e = error();
    return e.head() && e.head()->location.function ? e.head()->location.function : "";
  }
  // Puts data in the record as a caller that did not free the last error would leave it.
  void FillWithOldError() {
    ScheduleFreeMemory(blob_.data);
    blob_.size = 5;
    blob_.data = static_cast<uint8_t*>(ScheduleAllocMemory(blob_.size));
    std::memset(blob_.data, 0xEE, blob_.size);
  }

 private:
  ScheduleErrorBlob blob_{nullptr, 0};
};

}  // namespace ScheduleTest
