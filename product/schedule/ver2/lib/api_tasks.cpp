// Exports that move whole task records between the caller and the service: create (or
// rewrite), read by id or GUID text, enumerate, copy and delete.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"


#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/secret.h"
#include "product/schedule/ver2/lib/task_record.h"
#include "product/schedule/ver2/lib/task_requests.h"
#include "product/schedule/ver2/lib/transport.h"

namespace SchedulerVer3 {
namespace {

constexpr uint32_t kCopyRequestLength = 28;
constexpr size_t kCopySourceOffset = 20;

void SetFlag(uint32_t* flag, bool value) {
  if (flag) *flag = value ? 1 : 0;
}

// The read by GUID text and the walk over the records with that text. `id` is in and out: the
// cursor of the walk (sent as the task id), 0 for the read. On success, and on status 24 (the
// more flag, which counts as success), the caller's id and record become the reply's; on any
// other outcome the id becomes 0 and the record stays untouched.
int32_t ReadByGuid(ScheduleConnection** handle, uint64_t* id, task_parameters* out, const char16_t* guid,
                   ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more, uint32_t code, bool walk) {
  SetFlag(not_found, false);
  SetFlag(more, false);
  const uint64_t cursor = walk && id != nullptr ? *id : 0;
  if (id != nullptr) *id = 0;
  return RunServiceRequest(
      handle, blob, id != nullptr && out != nullptr && guid != nullptr, code, kFullMessageLength,
      [&](ScheduleMessage& message) {
        WriteTaskRequest(message, cursor);
        CopyRecordText(message.Body.Task.Guid, guid);
      },
      [&](const ScheduleMessage& reply, const ServiceReply& outcome) {
        if (!TakeRecordReadOutcome(outcome, blob, not_found, more)) return 0;
        *id = ReadTaskIdSplit(reply);
        *out = reply.Body.Task;
        return 1;
      });
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleCreateTask(ScheduleConnection** handle, uint64_t* id,
                                                   const task_parameters* record, ScheduleErrorBlob* blob) {
  return RunLockedExport(handle, blob, record != nullptr && id != nullptr, [&](ScheduleConnection& block) {
    ScheduleMessage& message = block.message;
    // The record's password leaves the block with the exchange.
    const SecretWipe wipe_password(message.Body.Task.Password, sizeof message.Body.Task.Password);
    ClearMessage(message);
    message.Body.Task = *record;
    // The id's high half replaces whatever the caller's record holds in UserIndex.
    WriteTaskIdSplit(message, *id);
    const bool ok = CallService(&block, kRequestCreateTask, blob, &message, kFullMessageLength);
    *id = ReadTaskIdSplit(message);
    return ok ? 1 : 0;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleDeleteTask(ScheduleConnection** handle, uint64_t id,
                                                   ScheduleErrorBlob* blob) {
  return SendIdRequest(handle, blob, kRequestDeleteTask, id);
}

extern "C" SCHEDULE_API int32_t ScheduleReadTask(ScheduleConnection** handle, uint64_t id, task_parameters* out,
                                                 ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more,
                                                 int32_t flag) {
  return ReadTaskRecord(handle, id, out, blob, not_found, more,
                        flag != 0 ? kRequestReadTaskFlagged : kRequestReadTask);
}

extern "C" SCHEDULE_API int32_t ScheduleReadTaskIndirect(ScheduleConnection** handle, uint64_t id,
                                                         task_parameters* out, ScheduleErrorBlob* blob,
                                                         uint32_t* not_found, uint32_t* more) {
  return ReadTaskRecord(handle, id, out, blob, not_found, more, kRequestReadTaskIndirect);
}

extern "C" SCHEDULE_API int32_t ScheduleReadNextTask(ScheduleConnection** handle, uint64_t* cursor,
                                                     task_parameters* out, ScheduleErrorBlob* blob, uint32_t* end,
                                                     uint32_t* more) {
  SetFlag(end, false);
  SetFlag(more, false);
  return RunServiceRequest(
      handle, blob, cursor != nullptr && out != nullptr, kRequestReadNextTask, kFullMessageLength,
      [&](ScheduleMessage& message) { WriteTaskRequest(message, *cursor); },
      [&](const ScheduleMessage& reply, const ServiceReply& outcome) {
        *out = reply.Body.Task;
        *cursor = outcome.Is(kStatusNotFound) ? 0 : ReadTaskIdSplit(reply);
        return TakeRecordReadOutcome(outcome, blob, end, more) ? 1 : 0;
      });
}

extern "C" SCHEDULE_API int32_t ScheduleReadTaskByGuid(ScheduleConnection** handle, uint64_t* id,
                                                       task_parameters* out, const ScheduleWChar* guid,
                                                       ScheduleErrorBlob* blob, uint32_t* not_found,
                                                       uint32_t* more, uint32_t flag) {
  return ReadByGuid(handle, id, out, guid, blob, not_found, more,
                    flag != 0 ? kRequestReadTaskByGuidFlagged : kRequestReadTaskByGuid, false);
}

extern "C" SCHEDULE_API int32_t ScheduleReadNextTaskByGuid(ScheduleConnection** handle, uint64_t* cursor,
                                                           task_parameters* out, const ScheduleWChar* guid,
                                                           ScheduleErrorBlob* blob, uint32_t* end,
                                                           uint32_t* more) {
  return ReadByGuid(handle, cursor, out, guid, blob, end, more, kRequestReadNextTaskByGuid, true);
}

extern "C" SCHEDULE_API int32_t ScheduleCopyTask(ScheduleConnection** handle, uint64_t task, uint64_t* id,
                                                 ScheduleErrorBlob* blob) {
  // The target goes with the request; the caller's id stays 0 unless the copy succeeds.
  const uint64_t target = id != nullptr ? *id : 0;
  if (id != nullptr) *id = 0;
  return RunServiceExport(
      handle, blob, id != nullptr, kRequestCopyTask, kCopyRequestLength,
      [&](ScheduleMessage& message) {
        ClearMessage(message);
        PutU64(&message, kShortTaskIdOffset, target);
        PutU64(&message, kCopySourceOffset, task);
      },
      [&](const ScheduleMessage& reply, bool ok) {
        if (ok) *id = ReadShortTaskId(reply);
        return ok ? 1 : 0;
      });
}
