// Exports that follow the service's changes: a wait id from the service, a wait that the service
// answers when something changes or the wait's time limit runs out, and the stop of a pending
// wait from another thread.
//
// The wait builds a message of its own and takes no connection mutex, so that a wait blocked in
// the service holds up no other request on the same handle.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <unistd.h>

#include <memory>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/api_run.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/task_requests.h"

namespace SchedulerVer3 {
namespace {

// The record's Flags word (message offset 16) carries the wait id in the request and the change
// type in the reply.
constexpr size_t kWaitWordOffset = offsetof(ScheduleMessage, Body) + offsetof(task_parameters, Flags);

// The wait request in a private message; every byte not named is 0.
void WriteWaitRequest(ScheduleMessage& message, uint32_t wait_id, uint64_t key, uint32_t product, uint32_t limit) {
  ClearMessage(message);
  message.Parameter = limit;
  message.TaskIdLow = static_cast<uint32_t>(key);
  message.Body.Task.Flags = wait_id;
  message.Body.Task.Product = product;
  message.Body.Task.ProcessId = static_cast<uint32_t>(getpid());
  message.Body.Task.UserIndex = 0xFFFFFFFF;
}

// The request of a wait without change data.
uint32_t PlainWaitCode(uint32_t limit) { return limit != 0 ? kRequestWaitChangesLimited : kRequestWaitChanges; }

// An error-out record of the library's own, freed on every way out.
struct PrivateBlob {
  ScheduleErrorBlob record{nullptr, 0};
  PrivateBlob() = default;
  PrivateBlob(const PrivateBlob&) = delete;
  PrivateBlob& operator=(const PrivateBlob&) = delete;
  ~PrivateBlob() { ScheduleFreeMemory(record.data); }
};

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleGetWaitID(ScheduleConnection** handle, uint32_t* wait_id,
                                                  ScheduleErrorBlob* blob) {
  if (wait_id != nullptr) *wait_id = 0;
  return RunServiceExport(
      handle, blob, wait_id != nullptr, kRequestGetWaitId, kFullMessageLength,
      [](ScheduleMessage& message) { ClearMessage(message); },
      [&](const ScheduleMessage& reply, bool ok) {
        *wait_id = reply.TaskIdLow;  // after every exchange
        return ok ? 1 : 0;
      });
}

extern "C" SCHEDULE_API int32_t ScheduleStopWaitChanges(ScheduleConnection** handle, uint32_t wait_id,
                                                        ScheduleErrorBlob* blob) {
  return SendIdRequest(handle, blob, kRequestStopWaitChanges, wait_id);
}

extern "C" SCHEDULE_API int32_t ScheduleWaitChangesEx(ScheduleConnection** handle, uint32_t wait_id, uint64_t* key,
                                                      uint32_t* change_type, uint32_t* reason, ScheduleBuffer* data,
                                                      ScheduleErrorBlob* blob, uint32_t product, uint32_t limit) {
  if (change_type != nullptr) *change_type = 0;
  if (reason != nullptr) *reason = 0;
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, wait_id != 0)) return 0;
    EmptyErrorBlob(blob);
    ScheduleConnection* block = *handle;
    const auto message = std::make_unique<ScheduleMessage>();
    PrivateBlob received;
    const uint64_t sent_key = key != nullptr ? *key : 0;
    ServiceReply outcome;
    // Each attempt sends the request afresh: a refused attempt's reply is no request.
    auto wait = [&](uint32_t code) -> int32_t {
      WriteWaitRequest(*message, wait_id, sent_key, product, limit);
      return CallService(block, code, &received.record, static_cast<void*>(message.get()), kFullMessageLength, outcome)
                 ? 1
                 : 0;
    };

    int32_t result = 0;
    bool data_taken = false;
    if (data != nullptr) {
      result = wait(kRequestWaitChangesWithData);
      if (outcome.Is(kStatusUnsupported)) {
        result = wait(PlainWaitCode(limit));
        ReleaseBuffer(*data);
      } else if (result != 0) {
        AdoptBlobAsBytes(*data, received.record);
        data_taken = true;
      } else {
        ReleaseBuffer(*data);
      }
    } else {
      result = wait(PlainWaitCode(limit));
    }
    if (!data_taken) MoveErrorBlob(received.record, blob);

    if (key != nullptr) *key = ReadTaskIdSplit(*message);
    if (change_type != nullptr) {
      if (outcome.Is(kStatusWaitTimedOut)) {
        *change_type = kChangeTypeTimedOut;
        EmptyErrorBlob(blob);
        result = 1;
      } else if (GetU32(message.get(), kWaitWordOffset) < kChangeTypeLimit) {
        *change_type = GetU32(message.get(), kWaitWordOffset);
      }
    }
    if (reason != nullptr) *reason = message->Body.Task.FlagsLater;
    return result;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleWaitChanges(ScheduleConnection** handle, uint32_t wait_id, uint64_t* key,
                                                    uint32_t* change_type, uint32_t* reason, ScheduleErrorBlob* blob,
                                                    uint32_t product, uint32_t limit) {
  return ScheduleWaitChangesEx(handle, wait_id, key, change_type, reason, nullptr, blob, product, limit);
}
