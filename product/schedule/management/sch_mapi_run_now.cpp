// Run now, postponed runs and simulated runs of a management task's first native record.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_run_now"

#include "product/core/common/message.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

constexpr uint32_t kRunWaitValue = 40000;
constexpr uint32_t kFlagsLaterMutexes = 0x4;
constexpr uint32_t kFlagsExClearLaterMutexesAfterRun = 0x4000000;

// Run results of the service.
constexpr uint32_t kRunAlreadyRunning = 1;
constexpr uint32_t kRunAlreadyWaiting = 2;
constexpr uint32_t kRunFailedToStart = 5;
constexpr uint32_t kRunNotExecuted = 6;
constexpr uint32_t kRunAnotherTaskRunning = 7;
constexpr uint32_t kRunTimeout = 8;

// Template argument for NumberParamNode: the name under which the number travels in the error.
struct FailedFlagsParam {
  static constexpr const char* kName = "failedFlags";
  static constexpr const char* kNames = "failedFlags,$module";
};

Common::Error MakeFailedFlagsError(uint32_t code, uint64_t failed_flags, Common::ErrorLocation location) {
  return MakeNumberParamError(code, failed_flags, location, NumberParamNode<FailedFlagsParam>::kOps);
}

}  // namespace

// Works on the first native record found for the task and holds the manager's mutex from the
// lookup to the result, so no other call taking this lock can change the record between its read
// and its rewrite.
Common::Error RunInt(ScheduleManager& manager, RunKind kind, const TaskGuid& task, bool wait) {
  const ManagerLock lock(manager);
  uint64_t id = 0;
  Common::Error found = GetFirstSchedTaskIDFromTaskGuid(manager, task, &id);
  if (found) return ManagementError(kErrorRunEnumerateFailed, ERROR_HERE("RunInt"), found);

  SharedRecord record = NewNativeRecord();
  {
    ClientRecord client;
    if (!ScheduleReadTask(Connection(manager), id, record.get(), client.get(), nullptr, nullptr, 0))
      return ManagementErrorFromClient(kErrorRunReadFailed, ERROR_HERE("RunInt"), client.blob());
  }
  // The two bits are ORed into the record just read, so its other flags survive. The write has to
  // come before the run request, and when it fails the call ends with nothing run.
  if ((record->ManagementMarks & kMarkSingleRecord) != 0 && wait) {
    record->FlagsLater |= kFlagsLaterMutexes;
    record->FlagsEx |= kFlagsExClearLaterMutexesAfterRun;
    ClientRecord client;
    // The service receives a pointer to this copy, so the run below still uses the id that was
    // looked up.
    uint64_t written = id;
    if (!ScheduleCreateTask(Connection(manager), &written, record.get(), client.get()))
      return ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("RunInt"), client.blob());
  }

  // The postpone call does not fill these: after a successful postpone run_result is still 0 and
  // the switch ends in its default case, success.
  uint32_t run_result = 0;
  uint32_t reason = 0;
  ClientRecord client;
  const bool ok = kind == RunKind::kPostpone
                      ? SchedulePostponeRunTask(Connection(manager), id, client.get(), 0) != 0
                      : ScheduleRunTask(Connection(manager), id, client.get(), kRunWaitValue, &run_result, &reason) != 0;
  // A nonzero return alone is not success, since an error in the client record counts as well. A
  // failed kRunNow with run_result 5 gives kErrorRunFailed; with run_result 0 it gives
  // kErrorRunRequestFailed.
  if (!ok || client.Error().Code() != 0) {
    const uint32_t code = kind == RunKind::kRunNow && run_result == kRunFailedToStart ? kErrorRunFailed
                                                                                       : kErrorRunRequestFailed;
    return ManagementErrorFromClient(code, ERROR_HERE("RunInt"), client.blob());
  }

  switch (run_result) {
    case kRunAlreadyRunning:
      return ManagementError(kErrorRunAlreadyRunning, ERROR_HERE("RunInt"));
    case kRunAlreadyWaiting:
      return ManagementError(kErrorRunAlreadyWaiting, ERROR_HERE("RunInt"));
    case kRunNotExecuted:
      return MakeFailedFlagsError(kErrorRunNotExecuted, reason, ERROR_HERE("RunInt"));
    // With wait set, the waiting run is left in place and counts as success. Without it, the run
    // is cancelled before the error is returned, so a caller told of a failure does not see the
    // task start later; a failed cancel is reported instead.
    case kRunAnotherTaskRunning: {
      if (wait) return Common::Error();
      ClientRecord cancel;
      if (!ScheduleCancelWaitingTask(Connection(manager), id, cancel.get(), nullptr))
        return ManagementErrorFromClient(kErrorCannotCancelWaiting, ERROR_HERE("RunInt"), cancel.blob());
      return ManagementError(kErrorAnotherTaskRunning, ERROR_HERE("RunInt"));
    }
    case kRunTimeout:
      return ManagementError(kErrorRunTimeout, ERROR_HERE("RunInt"));
    default:
      return Common::Error();
  }
}

// Takes the first record under the lock as RunInt does, but leaves the record unchanged and hands
// time and value straight to the service.
Common::Error SimulateTaskRunning(ScheduleManager& manager, const TaskGuid& task, const ScheduleTimeStamp* time,
                                  uint32_t value) {
  const ManagerLock lock(manager);
  uint64_t id = 0;
  Common::Error found = GetFirstSchedTaskIDFromTaskGuid(manager, task, &id);
  if (found) return ManagementError(kErrorRunEnumerateFailed, ERROR_HERE("SimulateTaskRunning"), found);
  ClientRecord client;
  if (!ScheduleSimulateTaskRunning(Connection(manager), id, time, value, client.get()))
    return ManagementErrorFromClient(kErrorRunRequestFailed, ERROR_HERE("SimulateTaskRunning"), client.blob());
  return Common::Error();
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
