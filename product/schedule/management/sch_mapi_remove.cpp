// Remove: every native record of a management task is first disabled and marked, which takes the
// task out of sight of every record walk, and only then deleted.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_remove"

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

Common::Error Remove(ScheduleManager& manager, const TaskGuid& task) {
  if (IsNullGuid(task)) return ManagementError(kErrorRemoveTaskIdEmpty, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Remove", 28));
  const ManagerLock lock(manager);
  NativeTaskMap map;
  if (Common::Error error = FindNativeTasksByGuid(manager, task, map, false)) return error;

  RewriteSettings settings;
  settings.clear_flags.push_back(kNativeFlagEnabled);
  settings.ordered_run = 2;
  settings.manager = &manager;
  for (auto& element : map) WriteMarkedTask(settings, element);
  if (settings.error.Code() != 0)
    return ManagementError(kErrorRemoveUpdateFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Remove", 48),
                           settings.error);

  // A record that cannot be deleted stays disabled and marked, where no management read sees it.
  DeleteAllQuietly(manager, map);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
