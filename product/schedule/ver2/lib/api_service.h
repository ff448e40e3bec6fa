// The service, machine and account exports: their request codes, the routines they share, and the
// two routines of this unit that other parts of the library call (SetConnectionOption, the text
// widening).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/secret.h"
#include "product/schedule/ver2/lib/task_record.h"
#include "product/schedule/ver2/lib/task_requests.h"
#include "schedule.h"

namespace SchedulerVer3 {

// ---- Request codes ----

constexpr uint32_t kRequestCheckAccountByTaskId = 10;
constexpr uint32_t kRequestCheckAccount = 11;  // by the record's or the caller's texts
constexpr uint32_t kRequestGetUserName = 12;
constexpr uint32_t kRequestGetUserSid = 13;
constexpr uint32_t kRequestGetServiceStatusOldest = 14;
constexpr uint32_t kRequestGetLogFlags = 15;
constexpr uint32_t kRequestSetLogFlags = 16;
constexpr uint32_t kRequestAddVolume = 22;
constexpr uint32_t kRequestDelVolume = 23;
constexpr uint32_t kRequestClearVolumes = 24;
constexpr uint32_t kRequestReadNextVolume = 25;
constexpr uint32_t kRequestReadVolume = 26;
constexpr uint32_t kRequestLogonWithElevation = 79;
constexpr uint32_t kRequestSetPostponeRun = 86;
constexpr uint32_t kRequestGetPostponeRun = 87;
constexpr uint32_t kRequestGetShutdownTimeout = 90;
constexpr uint32_t kRequestSetShutdownTimeout = 91;
constexpr uint32_t kRequestSetShutdownText = 92;
constexpr uint32_t kRequestGetServiceStatusOlder = 106;
constexpr uint32_t kRequestGetServiceStatus = 108;

// The user index that the log-flag requests carry.
constexpr uint32_t kAnyUserIndex = 0xFFFFFFFFu;

// Length of the product-setting requests: the header and the product index as a u64 key.
constexpr uint32_t kProductRequestLength = 20;

// ---- Routines other units call ----

// Stores `value` in the connection block's option word without taking the connection mutex. A null
// handle is 0x901F6, an unconnected one 0x901F7; otherwise the record is emptied and 1 returned.
int32_t SetConnectionOption(ScheduleConnection** handle, uint64_t value, ScheduleErrorBlob* blob);

// Widens `count` (>= 0; a negative count counts as 0) bytes, each to one UTF-16 unit, into a new
// block of count + 1 units from ScheduleAllocMemory ending with a NUL unit; the caller frees it.
void WidenCountedString(char16_t** out, const uint8_t* bytes, int32_t count);

// A null text gives null; otherwise WidenCountedString over the text's length.
void WidenCString(char16_t** out, const char* text);

// ---- Shared steps ----

// The answer of an export that needs no service: empties the record when given, stores `value`
// when `out` is given, and returns 1.
template <typename T>
int32_t AnswerLocally(ScheduleErrorBlob* blob, T* out, T value) {
  EmptyErrorBlob(blob);
  if (out != nullptr) *out = value;
  return 1;
}

// A request on the cleared block message: `fill` writes its fields, and the result is that of
// CallService. `present` is the export's argument check beyond the handle.
template <typename Fill>
int32_t RunRequest(ScheduleConnection** handle, ScheduleErrorBlob* blob, bool present, uint32_t code,
                   uint32_t length, Fill&& fill) {
  return RunServiceExport(handle, blob, present, code, length, [&](ScheduleMessage& message) {
    ClearMessage(message);
    fill(message);
  });
}

// A full-size getter of one value: *out is cleared first and required; `fill` writes the request
// on the cleared block message and on success `read`(reply) becomes *out.
template <typename T, typename Fill, typename Read>
int32_t RunGetter(ScheduleConnection** handle, ScheduleErrorBlob* blob, T* out, uint32_t code, Fill&& fill,
                  Read&& read) {
  if (out != nullptr) *out = T{};
  return RunServiceExport(
      handle, blob, out != nullptr, code, kFullMessageLength,
      [&](ScheduleMessage& message) {
        ClearMessage(message);
        fill(message);
      },
      [&](const ScheduleMessage& reply, bool ok) {
        if (ok) *out = read(reply);
        return ok ? 1 : 0;
      });
}

// A full-size request that carries a password in the block message, as RunRequest; the message
// (request and reply) is wiped before the lock is released, on every way out, so no password
// stays in the block after the exchange.
template <typename Fill>
int32_t RunSecretRequest(ScheduleConnection** handle, ScheduleErrorBlob* blob, bool present, uint32_t code,
                         Fill&& fill) {
  return RunLockedExport(handle, blob, present, [&](ScheduleConnection& block) {
    ScheduleMessage& message = block.message;
    const SecretWipe wipe(&message, sizeof message);
    ClearMessage(message);
    fill(message);
    return CallService(&block, code, blob, &message, kFullMessageLength) ? 1 : 0;
  });
}

}  // namespace SchedulerVer3
