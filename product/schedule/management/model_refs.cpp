// Shared references to alarm, condition and calendar records, and the lists of the model.
#include <cstring>
#include <new>

#include "product/schedule/management/model.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// The new count is 1 and stands for the reference being built, so a caller adds nothing for
// itself.
uint32_t* NewCounter() {
  auto* counter = static_cast<uint32_t*>(ScheduleAllocMemory(sizeof(uint32_t)));
  *counter = 1;
  return counter;
}

// Drops one reference; `destroy` frees the record when the last one goes.
template <typename Destroy>
void Release(RefPtr& reference, Destroy&& destroy) noexcept {
  // A reference without a counter is only emptied: its record is not destroyed here.
  if (reference.counter != nullptr) {
    const uint32_t count = *reference.counter;
    *reference.counter = count - 1;
    // The count read before the decrement decides. With two references, 2 becomes 1 and the record
    // stays; the next release reads 1, destroys the record and frees the counter.
    if (count == 1) {
      if (reference.record != nullptr) destroy(reference.record);
      ScheduleFreeMemory(reference.counter);
    }
  }
  reference.record = nullptr;
  reference.counter = nullptr;
}

// A calendar is freed as a plain block, whereas DestroyRecord calls a function pointer read from
// the record's first bytes. Calendars therefore need the calendar variants of adopt and release.
void FreeCalendar(void* calendar) noexcept { ScheduleFreeMemory(calendar); }

// Adopts `record`, destroying it with `destroy` when no counter can be made.
template <typename Destroy>
void Adopt(RefPtr& target, void* record, Destroy&& destroy) {
  target.record = record;
  target.counter = nullptr;
  if (record == nullptr) return;
  try {
    target.counter = NewCounter();
  } catch (...) {
    // Emptied before the record goes, so the caller's reference does not point to freed memory
    // when the exception arrives.
    target.record = nullptr;
    destroy(record);
    throw;
  }
}

}  // namespace

// ---- Shared references ----

void DestroyRecord(void* record) noexcept {
  if (record == nullptr) return;
  DestroyRecordFunction destroy;
  // Each record starts with the pointer to its destroy callback. It is copied out bytewise because
  // packed records promise no alignment. The callback frees only the owned parts; the block itself
  // is freed after it.
  std::memcpy(&destroy, record, sizeof destroy);
  if (destroy != nullptr) destroy(record);
  ScheduleFreeMemory(record);
}

void AdoptRecord(RefPtr& target, void* record) { Adopt(target, record, DestroyRecord); }

void AdoptCalendar(RefPtr& target, void* calendar) { Adopt(target, calendar, FreeCalendar); }

// The target is overwritten without a release, so it must not hold a reference on entry.
void CopyRef(RefPtr& target, const RefPtr& source) {
  if (source.counter != nullptr) {
    ++*source.counter;
    target = source;
    return;
  }
  // A record without counter is handed over to the copy.
  Adopt(target, source.record, DestroyRecord);
}

void ReleaseAlarmRef(RefPtr& reference) noexcept { Release(reference, DestroyRecord); }

void ReleaseConditionRef(RefPtr& reference) noexcept { Release(reference, DestroyRecord); }

void ReleaseCalendarRef(RefPtr& reference) noexcept { Release(reference, FreeCalendar); }

// ---- Lists ----

void InitList(List& list) noexcept {
  // An empty list is a ring in which the head points to itself. A bytewise copy would still point
  // to the old head, so a copied list must be initialised again.
  list.head.next = &list.head;
  list.head.prev = &list.head;
  list.count = 0;
}

// Null links count as empty too, so a zero-filled list can be linked into without InitList.
bool ListIsEmpty(const List& list) noexcept {
  return list.count == 0 || list.head.next == nullptr || list.head.prev == nullptr || list.head.next == &list.head;
}

// Pushing A and then B gives B, A. The list takes over the node.
void LinkFront(List& list, ListNode* node) noexcept {
  if (ListIsEmpty(list)) InitList(list);
  ListNode* first = list.head.next;
  node->next = first;
  node->prev = &list.head;
  first->prev = node;
  list.head.next = node;
  ++list.count;
}

void LinkBack(List& list, ListNode* node) noexcept {
  if (ListIsEmpty(list)) InitList(list);
  ListNode* last = list.head.prev;
  node->prev = last;
  node->next = &list.head;
  last->next = node;
  list.head.prev = node;
  ++list.count;
}

void ListPushFront(List& list, const RefPtr& reference) {
  auto* node = static_cast<RefNode*>(ScheduleAllocMemory(sizeof(RefNode)));
  node->ref = RefPtr{nullptr, nullptr};
  try {
    // The reference is copied before the node is linked, so a failure leaves the list unchanged.
    CopyRef(node->ref, reference);
  } catch (...) {
    ScheduleFreeMemory(node);
    throw;
  }
  LinkFront(list, &node->links);
}

void ClearList(List& list, void (*release)(ListNode* node)) noexcept {
  if (ListIsEmpty(list)) {
    InitList(list);
    return;
  }
  ListNode* last = list.head.prev;
  ListNode* const head = &list.head;
  // The head is closed before the first callback, so ListIsEmpty already holds while the detached
  // nodes are released from last to first.
  list.head.next = head;
  list.head.prev = head;
  // The count bounds the walk, so that links a caller broke cannot make it run on.
  for (ListNode* node = last; node != head && node != nullptr && list.count != 0;) {
    // Read first, because the callback frees the node.
    ListNode* previous = node->prev;
    release(node);
    --list.count;
    node = previous;
  }
  list.count = 0;
}

void ClearRefList(List& list) noexcept {
  ClearList(list, [](ListNode* links) {
    RefNode* node = NodeOf<RefNode>(links);
    // This serves condition lists as well, since alarm and condition references are both released
    // through DestroyRecord.
    ReleaseAlarmRef(node->ref);
    ScheduleFreeMemory(node);
  });
}

void ClearGuidList(GuidList& list) noexcept {
  ClearList(list, [](ListNode* links) { ScheduleFreeMemory(links); });
}

void ClearTaskList(TaskList& list) noexcept {
  ClearList(list, [](ListNode* links) {
    TaskNode* node = NodeOf<TaskNode>(links);
    ClearManagementTask(node->task);
    ScheduleFreeMemory(node);
  });
}

void GuidListPushFront(GuidList& list, const TaskGuid& guid) {
  auto* node = static_cast<GuidNode*>(ScheduleAllocMemory(sizeof(GuidNode)));
  node->guid = guid;
  LinkFront(list, &node->links);
}

void TaskListPushFront(TaskList& list, const Task& task) {
  auto* node = static_cast<TaskNode*>(ScheduleAllocMemory(sizeof(TaskNode)));
  try {
    // On failure the copy has already dropped its parts, so only the node's memory is left to
    // free.
    CopyManagementTask(node->task, task);
  } catch (...) {
    ScheduleFreeMemory(node);
    throw;
  }
  LinkFront(list, &node->links);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
