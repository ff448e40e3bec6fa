// Exports about the service's user accounts: names and SIDs by user index, and the checks of an
// account's credentials. The checks carry a password in the block's message, which is wiped
// after the exchange.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/api_service.h"

namespace SchedulerVer3 {
namespace {

// The name or SID text of a user: the reply's User field goes into the caller's array after every
// exchange, successful or not.
int32_t ReadUserText(ScheduleConnection** handle, ScheduleWChar* text, ScheduleErrorBlob* blob, uint32_t user_index,
                     uint32_t code) {
  if (text != nullptr) CopyRecordText(text, nullptr);  // the array may lie at an odd address
  return RunServiceExport(
      handle, blob, text != nullptr, code, kFullMessageLength,
      [&](ScheduleMessage& message) {
        ClearMessage(message);
        message.Body.Task.UserIndex = user_index;
      },
      [&](const ScheduleMessage& reply, bool ok) {
        CopyRecordText(text, reply.Body.Task.User);
        return ok ? 1 : 0;
      });
}

// An account check by user and password texts.
int32_t CheckAccount(ScheduleConnection** handle, bool present, const void* user, const void* password,
                     ScheduleErrorBlob* blob) {
  return RunSecretRequest(handle, blob, present, kRequestCheckAccount, [&](ScheduleMessage& message) {
    CopyRecordText(message.Body.Task.User, user);
    CopyRecordText(message.Body.Task.Password, password);
  });
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleGetUserName(ScheduleConnection** handle, ScheduleWChar* name,
                                                    ScheduleErrorBlob* blob, uint32_t user_index) {
  return ReadUserText(handle, name, blob, user_index, kRequestGetUserName);
}

extern "C" SCHEDULE_API int32_t ScheduleGetUserSid(ScheduleConnection** handle, ScheduleWChar* sid,
                                                   ScheduleErrorBlob* blob, uint32_t user_index) {
  return ReadUserText(handle, sid, blob, user_index, kRequestGetUserSid);
}

extern "C" SCHEDULE_API int32_t ScheduleCheckAccountByTaskID(ScheduleConnection** handle, uint64_t id,
                                                             ScheduleErrorBlob* blob) {
  return RunRequest(handle, blob, id != 0, kRequestCheckAccountByTaskId, kFullMessageLength,
                    [&](ScheduleMessage& message) { WriteTaskIdSplit(message, id); });
}

extern "C" SCHEDULE_API int32_t ScheduleCheckAccountByTaskParams(ScheduleConnection** handle,
                                                                 const task_parameters* record,
                                                                 ScheduleErrorBlob* blob) {
  return CheckAccount(handle, record != nullptr, record != nullptr ? record->User : nullptr,
                      record != nullptr ? record->Password : nullptr, blob);
}

extern "C" SCHEDULE_API int32_t ScheduleCheckAccountByCredentials(ScheduleConnection** handle,
                                                                  const ScheduleWChar* user,
                                                                  const ScheduleWChar* password,
                                                                  ScheduleErrorBlob* blob) {
  return CheckAccount(handle, user != nullptr && password != nullptr, user, password, blob);
}
