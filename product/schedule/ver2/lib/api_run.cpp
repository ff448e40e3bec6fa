// Exports that act on a task's runs rather than on its record: run now, postpone, terminate,
// cancel a waiting run, simulate a run, confirm an ordered run, the last run's error, the
// service's next wake time, the auto-enable delay and the time-testing flag.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/api_run.h"

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"

namespace SchedulerVer3 {
namespace {

constexpr uint32_t kShortRequestLength = 20;

void SetOut(uint32_t* out, uint32_t value) {
  if (out != nullptr) *out = value;
}

// The full-size request of a run and of a postponed run: the login-session number in the
// parameter word, the id split and the run argument in the record's Product word.
auto RunRequest(uint64_t id, uint32_t argument) {
  return [id, argument](ScheduleMessage& message) {
    WriteTaskRequest(message, id);
    message.Parameter = kNoLoginSession;
    message.Body.Task.Product = argument;
  };
}

// A short request that names only the task.
auto ShortTaskRequest(uint64_t id) {
  return [id](ScheduleMessage& message) { StartShortRequest(&message, kShortRequestLength, id); };
}

}  // namespace

void MoveErrorBlob(ScheduleErrorBlob& from, ScheduleErrorBlob* to) noexcept {
  if (to == &from) return;
  if (to != nullptr) {
    EmptyErrorBlob(to);
    *to = from;
  } else {
    ScheduleFreeMemory(from.data);
  }
  from.data = nullptr;
  from.size = 0;
}

int32_t ReadTaskErrorValue(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* value, ScheduleErrorBlob* blob,
                           uint32_t code, ServiceReply& outcome) {
  outcome = ServiceReply{};
  bool checked = false;
  const int32_t result = RunLockedExport(handle, blob, id != 0 && value != nullptr, [&](ScheduleConnection& block) {
    checked = true;
    EmptyErrorBlob(value);
    ScheduleMessage& message = block.message;
    StartShortRequest(&message, kShortRequestLength, id);
    const bool ok = CallService(&block, code, value, static_cast<void*>(&message), kShortRequestLength, outcome);
    // Without an error of the task the blob is the outcome of the request; a transport failure
    // is never the task's error either.
    if (!outcome.exchanged || message.Parameter == 0) MoveErrorBlob(*value, blob);
    return ok || outcome.Is(kStatusNotFound) ? 1 : 0;
  });
  // One record passed for both outputs keeps the check's error.
  if (!checked && value != blob) EmptyErrorBlob(value);
  return result;
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleRunTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob,
                                                uint32_t argument, uint32_t* run_result, uint32_t* run_reason) {
  SetOut(run_result, 0);
  SetOut(run_reason, 0);
  return RunServiceExport(handle, blob, id != 0, kRequestRunTask, kFullMessageLength, RunRequest(id, argument),
                          [&](const ScheduleMessage& reply, bool ok) {
                            // Read after every exchange, whatever its outcome.
                            SetOut(run_result, reply.Body.Task.Type);
                            SetOut(run_reason, reply.Body.Task.FlagsLater);
                            return ok ? 1 : 0;
                          });
}

extern "C" SCHEDULE_API int32_t SchedulePostponeRunTask(ScheduleConnection** handle, uint64_t id,
                                                        ScheduleErrorBlob* blob, uint32_t argument) {
  return RunServiceExport(handle, blob, id != 0, kRequestPostponeRunTask, kFullMessageLength, RunRequest(id, argument));
}

extern "C" SCHEDULE_API int32_t ScheduleTerminateTask(ScheduleConnection** handle, uint64_t id,
                                                      ScheduleErrorBlob* blob) {
  return SendIdRequest(handle, blob, kRequestTerminateTask, id);
}

extern "C" SCHEDULE_API int32_t ScheduleCancelWaitingTask(ScheduleConnection** handle, uint64_t id,
                                                          ScheduleErrorBlob* blob, uint32_t* already_running) {
  SetOut(already_running, 0);
  return RunServiceRequest(handle, blob, id != 0, kRequestCancelWaitingTask, kFullMessageLength,
                           [id](ScheduleMessage& message) { WriteTaskRequest(message, id); },
                           [&](const ScheduleMessage&, const ServiceReply& outcome) {
                             SetOut(already_running, outcome.Is(kStatusAlreadyRunning) ? 1 : 0);
                             return outcome.Succeeded() ? 1 : 0;
                           });
}

extern "C" SCHEDULE_API int32_t ScheduleConfirmOrderedRun(ScheduleConnection** handle, uint64_t id,
                                                          ScheduleErrorBlob* blob) {
  return RunServiceExport(handle, blob, id != 0, kRequestConfirmOrderedRun, kShortRequestLength, ShortTaskRequest(id));
}

extern "C" SCHEDULE_API int32_t ScheduleSimulateTaskRunning(ScheduleConnection** handle, uint64_t id,
                                                            const ScheduleTimeStamp* time, uint32_t value,
                                                            ScheduleErrorBlob* blob) {
  using Stamp = ValueAfterKey<ScheduleTimeStamp>;
  const ScheduleTimeStamp stamp = time != nullptr ? *time : CurrentLocalTimeStamp();
  return RunServiceExport(handle, blob, id != 0, kRequestSimulateTaskRunning, Stamp::kLength,
                          [&](ScheduleMessage& message) {
                            StartShortRequest(&message, Stamp::kLength, id);
                            message.Parameter = value;
                            Stamp::Put(message, stamp);
                          });
}

extern "C" SCHEDULE_API int32_t ScheduleGetLastRunError(ScheduleConnection** handle, uint64_t id,
                                                        ScheduleErrorBlob* last_run_error, ScheduleErrorBlob* blob) {
  ServiceReply outcome;
  return ReadTaskErrorValue(handle, id, last_run_error, blob, kRequestGetLastRunError, outcome);
}

extern "C" SCHEDULE_API int32_t ScheduleGetNextWakeTime(ScheduleConnection** handle, uint64_t* wake_time,
                                                        ScheduleErrorBlob* blob) {
  return GetShortValue<ValueAfterKey<uint64_t>>(handle, blob, true, kRequestGetNextWakeTime, 0, wake_time);
}

extern "C" SCHEDULE_API int32_t ScheduleSetAutoEnableDelay(ScheduleConnection** handle, uint64_t id, uint32_t delay,
                                                           ScheduleErrorBlob* blob) {
  return SetShortValue<ValueInParameterWord>(handle, blob, id != 0, kRequestSetAutoEnableDelay, id, delay);
}

extern "C" SCHEDULE_API int32_t ScheduleSetTimeTestingFlag(ScheduleConnection** handle, uint32_t flag,
                                                           ScheduleErrorBlob* blob) {
  return SetShortValue<ValueInParameterWord>(handle, blob, true, kRequestSetTimeTestingFlag, 0, flag);
}
