// Task records of the management model: the initial state, releasing what a record owns, and
// deep copies.
#include <cstring>
#include <new>

#include "product/schedule/management/model.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Leaves the blob empty, so no freed pointer remains in the task.
void FreeExitError(ScheduleErrorBlob& exit_error) noexcept {
  ScheduleFreeMemory(exit_error.data);
  exit_error.data = nullptr;
  exit_error.size = 0;
}

// Copies the source list's references into `target` (in the empty state) in the same order.
void CopyRefList(List& target, const List& source) {
  // Walking backwards while pushing to the front keeps the order: for A, B, C the pushes are C, B,
  // A, and the target reads A, B, C.
  ForEachNodeReverse(source, [&](const ListNode* node) { ListPushFront(target, NodeOf<RefNode>(node)->ref); });
}

}  // namespace

// Old contents are overwritten, not freed, so a task that owns storage must go through
// ClearManagementTask first.
void InitManagementTask(Task& task) noexcept {
  std::memset(static_cast<void*>(&task), 0, sizeof task);
  task.statistics.state = 1;
  task.ordered_run = 2;
  // Zeroed links would pass as empty, but the lists get their proper ring form here.
  InitList(task.schedule.alarms);
  InitList(task.schedule.conditions);
  task.schedule.activation_timeout = 0xFFFFFFFFu;
  task.schedule.activation_action = 2;
  task.schedule.prevent_sleep = 1;
}

Task* NewManagementTask() {
  auto* task = static_cast<Task*>(ScheduleAllocMemory(sizeof(Task)));
  InitManagementTask(*task);
  return task;
}

// Releases the owned parts and leaves them empty; the other fields keep their values. The Task's
// own memory stays with the caller.
void ClearManagementTask(Task& task) noexcept {
  FreeString(task.command_line);
  FreeString(task.application);
  ClearRefList(task.schedule.conditions);
  ClearRefList(task.schedule.alarms);
  FreeString(task.password);
  FreeString(task.user_name);
  FreeExitError(task.statistics.exit_error);
}

void FreeManagementTask(Task* task) noexcept {
  if (task == nullptr) return;
  ClearManagementTask(*task);
  ScheduleFreeMemory(task);
}

SharedTask MakeSharedTask() {
  Task* task = NewManagementTask();
  try {
    return SharedTask(task, FreeManagementTask);
  } catch (...) {
    FreeManagementTask(task);
    throw;
  }
}

// The target may be raw memory: its old contents are never read or released, so it must own
// nothing and must not be the source itself.
void CopyManagementTask(Task& target, const Task& source) {
  std::memcpy(static_cast<void*>(&target), &source, sizeof target);
  // Nothing of the source's storage is shared until the parts below have their own.
  target.statistics.exit_error = ScheduleErrorBlob{nullptr, source.statistics.exit_error.size};
  // The bytewise copy left the source's pointers here. They are cleared before anything can throw,
  // otherwise the cleanup below would free the source's strings.
  target.user_name = String{nullptr, 0, 0};
  target.password = String{nullptr, 0, 0};
  target.application = String{nullptr, 0, 0};
  target.command_line = String{nullptr, 0, 0};
  InitList(target.schedule.alarms);
  InitList(target.schedule.conditions);
  try {
    const ScheduleErrorBlob& bytes = source.statistics.exit_error;
    if (bytes.data != nullptr) {
      target.statistics.exit_error.data = static_cast<uint8_t*>(ScheduleAllocMemory(bytes.size));
      if (bytes.size != 0) std::memcpy(target.statistics.exit_error.data, bytes.data, bytes.size);
    }
    CopyString(target.user_name, source.user_name);
    CopyString(target.password, source.password);
    CopyString(target.application, source.application);
    CopyString(target.command_line, source.command_line);
    // Records that have a counter are shared, not duplicated: the copy gets its own list nodes and
    // raises the counts, so a change to such a record shows in both tasks.
    CopyRefList(target.schedule.alarms, source.schedule.alarms);
    CopyRefList(target.schedule.conditions, source.schedule.conditions);
  } catch (...) {
    ClearManagementTask(target);
    // Clearing keeps the scalar fields copied from the source; this resets them too, so a failed
    // copy ends as a fresh task that owns nothing.
    InitManagementTask(target);
    throw;
  }
}

bool IsNullGuid(const TaskGuid& guid) noexcept {
  static const TaskGuid kNull{};
  return std::memcmp(&guid, &kNull, sizeof guid) == 0;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
