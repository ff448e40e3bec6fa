// Stop: cancels the waiting runs of every native record of a management task.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_stop"

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// A task without native records is an error here, unlike in Remove, and is reported before mode is
// looked at: an unknown task with mode false gives kErrorStopNoTask.
Common::Error Stop(ScheduleManager& manager, const TaskGuid& task, bool mode) {
  const ManagerLock lock(manager);
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, false);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorStopNoTask, ERROR_HERE("Stop"));
  if (!mode) return ManagementError(kErrorStopUnsupportedMode, ERROR_HERE("Stop"));

  Common::Error result;
  for (const auto& element : map) {
    ClientRecord client;
    uint32_t running = 0;
    const Common::Error outcome = ScheduleCancelWaitingTask(Connection(manager), element.first, client.get(), &running)
                                      ? Common::Error()
                                      : client.Error();
    // The cancel call comes before this test, so a failure does not keep later records from being
    // tried. The first failure is kept, and one with a nonzero running is passed over: if records
    // 1 and 3 of three fail, with running 1 and 0, record 3's error is returned.
    if (result || running != 0) continue;
    if (outcome.Code() != 0) result = ManagementError(kErrorStopRequestFailed, ERROR_HERE("Stop"), outcome);
  }
  return result;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
