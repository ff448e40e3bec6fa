// The task list: the management tasks of a list of GUIDs, rebuilt from their native records.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_get_list"

#include <cstring>
#include <map>
#include <memory>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// GUIDs ordered by their bytes as unsigned values in memory order.
struct GuidBytesLess {
  bool operator()(const TaskGuid& a, const TaskGuid& b) const noexcept {
    return std::memcmp(&a, &b, sizeof(TaskGuid)) < 0;
  }
};
using GroupMap = std::map<TaskGuid, NativeTaskList, GuidBytesLess>;

// Task nodes linked into a list of their own until they are handed over; what is left when it
// goes is released.
class PendingTasks {
 public:
  PendingTasks() { InitList(list_); }
  ~PendingTasks() { ClearTaskList(list_); }
  PendingTasks(const PendingTasks&) = delete;
  PendingTasks& operator=(const PendingTasks&) = delete;

  // A copy of `task` as the first node, its trailing reserved bytes cleared.
  void PushFront(const Task& task) {
    TaskListPushFront(list_, task);
    TaskNode* node = NodeOf<TaskNode>(list_.head.next);
    std::memset(node->task.reserved4, 0, sizeof node->task.reserved4);
  }

  // Empties `out` (releasing its nodes) and moves every node into it, in the same order.
  void HandOver(TaskList& out) noexcept {
    ClearTaskList(out);
    InitList(out);
    if (ListIsEmpty(list_)) return;
    out.head.next = list_.head.next;
    out.head.prev = list_.head.prev;
    out.head.next->prev = &out.head;
    out.head.prev->next = &out.head;
    out.count = list_.count;
    InitList(list_);
  }

 private:
  TaskList list_;
};

}  // namespace

Common::Error GetList(ScheduleManager& manager, const GuidList& guids, TaskList& out) {
  const ManagerLock lock(manager);

  // The native records of every GUID, in the order front insertion added the GUIDs.
  GroupMap groups;
  Common::Error failure;
  ForEachNodeReverse(guids, [&](const ListNode* node) {
    if (failure.Code() != 0) return;
    const TaskGuid& guid = NodeOf<GuidNode>(node)->guid;
    NativeTaskMap found;
    failure = FindNativeTasksByGuid(manager, guid, found, false);
    if (failure.Code() != 0 || found.empty()) return;
    NativeTaskList& entries = groups[guid];
    for (const auto& element : found) {
      auto entry = std::make_shared<NativeTaskEntry>();
      entry->id = element.first;
      entry->record = element.second;
      entries.push_back(entry);
    }
  });
  if (failure.Code() != 0) return failure;

  BuildRequest request;
  request.manager = &manager;
  for (const auto& group : groups) {
    TaskGroup copy;
    copy.guid = group.first;
    copy.entries = group.second;
    BuildManagementTask(request, copy);
  }
  if (request.error.Code() != 0) return ManagementError(kErrorGetListFailed, ERROR_HERE("GetList"), request.error);

  // The copies are made before the caller's list is emptied, so that running out of memory on
  // the way leaves it as it was.
  PendingTasks pending;
  for (const SharedTask& task : request.tasks) pending.PushFront(*task);
  pending.HandOver(out);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
