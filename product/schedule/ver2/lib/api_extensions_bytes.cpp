// The per-task extensions that are byte strings, the serialized error a task's process reports
// about its run and the typed binary data of a task, and the time stamp of the task-finished
// trigger.
//
// The setters with bytes send a message of their own, as long as the bytes need, and take no
// connection mutex.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <unistd.h>

#include <cstring>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/api_extensions.h"
#include "product/schedule/ver2/lib/api_run.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/task_requests.h"

namespace SchedulerVer3 {
namespace {

constexpr uint32_t kShortRequestLength = 20;

constexpr uint32_t kRequestGetExitError = 94;
constexpr uint32_t kRequestGetExitErrorOlder = 30;
constexpr uint32_t kRequestSetExitError = 95;
constexpr uint32_t kRequestSetProcessExitError = 85;  // the process id in the place of the task id
constexpr uint32_t kRequestSetBinaryData = 71;
constexpr uint32_t kRequestDropBinaryData = 78;
constexpr uint32_t kRequestGetBinaryData = 103;
constexpr uint32_t kRequestSetTaskTimeStamp = 121;

// Bytes that a message of 20 + size bytes can carry: null bytes only with size 0.
bool SendableBytes(const uint8_t* bytes, uint32_t size) {
  return (bytes != nullptr || size == 0) && size <= UINT32_MAX - kShortArgumentOffset;
}

// The export frame of a request in a private message of 20 + size bytes: `parameter` in the
// parameter word, the u64 key at 12, the bytes at 20. No connection mutex is taken.
int32_t SendOwnMessage(ScheduleConnection** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint64_t key,
                       uint32_t parameter, const uint8_t* bytes, uint32_t size) {
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, present && SendableBytes(bytes, size))) return 0;
    EmptyErrorBlob(blob);
    const uint32_t length = kShortArgumentOffset + size;
    std::vector<uint8_t> message(length);
    PutU32(message.data(), offsetof(ScheduleMessage, Parameter), parameter);
    PutU64(message.data(), kShortTaskIdOffset, key);
    if (size != 0) std::memcpy(message.data() + kShortArgumentOffset, bytes, size);
    ServiceReply outcome;
    return CallService(*handle, code, blob, static_cast<void*>(message.data()), length, outcome) ? 1 : 0;
  });
}

}  // namespace

int32_t SetTaskTimeStamp(ScheduleConnection** handle, uint64_t id, const ScheduleTimeStamp* stamp,
                         ScheduleErrorBlob* blob) {
  return SetShortValue<ValueAfterKey<ScheduleTimeStamp>>(handle, blob, id != 0 && stamp != nullptr,
                                                         kRequestSetTaskTimeStamp, id,
                                                         stamp != nullptr ? *stamp : ScheduleTimeStamp{});
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleSetExitError(ScheduleConnection** handle, const uint8_t* bytes, uint32_t size,
                                                     ScheduleErrorBlob* blob, uint64_t task, uint32_t value) {
  if (task != 0) return SendOwnMessage(handle, blob, true, kRequestSetExitError, task, value, bytes, size);
  // The service knows the calling process by its id.
  const uint64_t process = static_cast<uint32_t>(getpid());
  return SendOwnMessage(handle, blob, true, kRequestSetProcessExitError, process, value, bytes, size);
}

extern "C" SCHEDULE_API int32_t ScheduleGetExitError(ScheduleConnection** handle, uint64_t id,
                                                     ScheduleErrorBlob* exit_error, ScheduleErrorBlob* blob,
                                                     uint32_t* not_found) {
  if (not_found != nullptr) *not_found = 0;
  ServiceReply outcome;
  const int32_t result = ReadTaskErrorValue(handle, id, exit_error, blob, kRequestGetExitError, outcome);
  if (!outcome.Is(kStatusUnsupported)) {
    if (not_found != nullptr) *not_found = outcome.Is(kStatusNotFound) ? 1 : 0;
    return result;
  }
  // An older service: the two-step read of the bytes, under the lock taken again.
  return RunLockedExport(handle, blob, true, [&](ScheduleConnection&) -> int32_t {
    OwnBuffer read;
    uint32_t missing = 0;
    const int32_t ok = ReadVariableBinary(handle, id, &read.buffer, blob, kRequestGetExitErrorOlder, 0, &missing);
    if (not_found != nullptr) *not_found = missing;
    if (ok == 0) {
      // One record passed for both outputs keeps the failure's error.
      if (exit_error != blob) EmptyErrorBlob(exit_error);
      return missing != 0 ? 1 : 0;  // no exit error counts as success here too
    }
    EmptyErrorBlob(exit_error);
    // The bytes read come from ScheduleAllocMemory: they become the record's data.
    const ScheduleBuffer bytes = read.Release();
    exit_error->data = bytes.data;
    exit_error->size = bytes.length;
    return 1;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleGetBinaryData(ScheduleConnection** handle, uint64_t id, uint32_t type,
                                                      ScheduleBuffer* data, ScheduleErrorBlob* blob,
                                                      uint32_t* not_found) {
  if (data != nullptr) data->length = 0;
  if (not_found != nullptr) *not_found = 0;
  return RunLockedExport(handle, blob, id != 0 && data != nullptr, [&](ScheduleConnection& block) -> int32_t {
    BlobRecordOrTemporary record(blob);
    StartShortRequest(&block.message, kShortRequestLength, id);
    block.message.Parameter = type;
    ServiceReply outcome;
    if (CallService(&block, kRequestGetBinaryData, record.get(), static_cast<void*>(&block.message),
                    kShortRequestLength, outcome)) {
      AdoptBlobAsBytes(*data, *record.get());
      return 1;
    }
    if (not_found != nullptr) *not_found = outcome.Is(kStatusNotFound) ? 1 : 0;
    if (!outcome.Is(kStatusUnsupported)) return 0;
    return ReadVariableBinary(handle, id, data, record.get(), kRequestGetBinaryDataOlder, type, not_found);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleSetBinaryData(ScheduleConnection** handle, uint64_t id, uint32_t type,
                                                      const uint8_t* bytes, uint32_t size, ScheduleErrorBlob* blob) {
  if (bytes == nullptr) {
    // The service drops the data of that type; the type travels at offset 20.
    return SetShortValue<ValueAfterKey<uint32_t>>(handle, blob, id != 0 && size == 0, kRequestDropBinaryData, id, type);
  }
  return SendOwnMessage(handle, blob, id != 0 && size != 0, kRequestSetBinaryData, id, type, bytes, size);
}
