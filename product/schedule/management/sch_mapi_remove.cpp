// Remove: every native record of a management task is first disabled and marked, which takes the
// task out of sight of every record walk, and only then deleted. When a marking rewrite fails,
// the records already rewritten get their original bytes back, so the task stays as it was.
//
// Records of the GUID that carry the delete mark beside visible ones belong to no committed
// operation (the leftovers of a failed or interrupted write): they are deleted after the visible
// ones. A GUID whose records all carry the mark is left alone, since a deploy of it may be running.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_remove"

#include <set>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Deletes the records of the GUID that carry the delete mark; failures are dropped (a record that
// stays keeps its mark and stays out of sight).
void DeleteMarkedRecords(ScheduleManager& manager, const TaskGuid& task) {
  OwnedString text;
  FormatTaskGuid(&text.text, &task);
  std::u16string guid;
  if (text.text.data != nullptr) guid.assign(text.text.data, text.text.length);

  NativeTaskMap marked;
  std::set<uint64_t> seen;
  uint64_t cursor = SCHEDULE_FIRST_TASK_CURSOR;
  for (;;) {
    SharedRecord record = NewNativeRecord();
    ClientRecord client;
    uint32_t end = 0;
    uint32_t more = 0;
    if (ScheduleReadNextTaskByGuid(Connection(manager), &cursor, record.get(), guid.c_str(), client.get(), &end,
                                   &more) == 0)
      break;
    // A service that hands out a record twice would never end the walk.
    if (!seen.insert(cursor).second) break;
    if ((record->ManagementMarks & kMarkDelete) != 0) marked[cursor] = record;
  }
  DeleteAllQuietly(manager, marked);
}

}  // namespace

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
  DeleteMarkedRecords(manager, task);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
