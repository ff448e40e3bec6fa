// Remove: every native record of a management task is first disabled and marked, which takes the
// task out of sight of every record walk, and only then deleted. When a marking rewrite fails,
// the records already rewritten get their original bytes back, so the task stays as it was.
//
// Records of the GUID that carry the delete mark beside visible ones belong to no committed
// operation (the leftovers of a failed or interrupted write): they are deleted after the visible
// ones. A GUID whose records all carry the mark is left alone, since a deploy of it may be running.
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
  if (map.empty()) return {};

  RecordCopies originals;
  for (const auto& element : map) originals.emplace(element.first, *element.second);

  OwnedSettings owned;
  RewriteSettings& settings = owned.settings;
  settings.clear_flags.push_back(kNativeFlagEnabled);
  settings.ordered_run = 2;
  settings.manager = &manager;
  RecordCopies rewritten;
  for (auto& element : map) {
    WriteMarkedTask(settings, element);
    // The record whose rewrite failed goes back too: the service may have stored it before failing.
    rewritten.insert(*originals.find(element.first));
    if (settings.error.Code() != 0) break;
  }
  if (settings.error.Code() != 0) {
    const Common::Error outcome = ManagementError(
        kErrorRemoveUpdateFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Remove", 48), settings.error);
    return WithUndoFailure(outcome, RestoreRecords(manager, rewritten));
  }

  // A record that cannot be deleted stays disabled and marked, where no management read sees it;
  // the walk for leftovers tries it once more.
  DeleteAllQuietly(manager, map);
  // Failures are dropped: a record that stays keeps its mark and stays out of sight.
  NativeTaskMap marked;
  (void)FindMarkedNativeTasksByGuid(manager, task, marked);
  DeleteAllQuietly(manager, marked);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
