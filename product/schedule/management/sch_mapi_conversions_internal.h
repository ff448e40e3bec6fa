// Helpers of the conversion units: the client's text buffer, failures of client calls, bytes
// widened to units, and the native record's fields reached by offset.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/ver2/lib/conv_err.h"
#include "product/schedule/ver2/lib/transport.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// The growable buffer a client text getter fills; its data is freed when it goes.
class ClientBuffer {
 public:
  ClientBuffer() = default;
  ~ClientBuffer() { ScheduleFreeMemory(buffer_.data); }
  ClientBuffer(const ClientBuffer&) = delete;
  ClientBuffer& operator=(const ClientBuffer&) = delete;

  ScheduleBuffer* get() { return &buffer_; }
  const uint8_t* bytes() const { return buffer_.data; }
  // The bytes in use (0 without data).
  uint32_t length() const { return buffer_.data == nullptr ? 0 : buffer_.length; }

 private:
  ScheduleBuffer buffer_{nullptr, 0, 0};
};

// The error a failed client call left in `record`; should it have left none, a management error
// 0x90044 at `location`, so that the failure never reads as success.
Common::Error ClientFailure(const ClientRecord& record, Common::ErrorLocation location);

// Whether a failed client call's error is the service's "not found" (status 15000): a value
// that was never set.
inline bool IsNotFoundError(const Common::Error& error) {
  return error.Code() == ServiceStatusCode(kStatusNotFound);
}

// Each byte zero-extended to one unit (null: the empty text).
std::u16string WidenBytes(const uint8_t* bytes, uint32_t length);

// Little-endian values at byte offsets of a record (the records are packed: no aligned pointer
// into them is formed).
template <typename Value>
Value LoadAt(const void* base, size_t offset) {
  Value value;
  std::memcpy(&value, static_cast<const unsigned char*>(base) + offset, sizeof value);
  return value;
}
template <typename Value>
void StoreAt(void* base, size_t offset, Value value) {
  std::memcpy(static_cast<unsigned char*>(base) + offset, &value, sizeof value);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
