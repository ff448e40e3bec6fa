// The management task model inside the library: the C++ names of the records that schedule.h
// declares for C callers, and the operations on their containers (strings, shared references,
// lists, string arrays) and on task records.
//
// Every block these operations allocate comes from ScheduleAllocMemory and is freed with
// ScheduleFreeMemory, so that a record built on one side of the C interface can be freed on the
// other. Lack of memory raises std::bad_alloc, with the target left as it was unless a function
// says otherwise. Nothing here locks: a model record is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

using TaskGuid = ::ScheduleManagementGuid;
using String = ::ScheduleManagementString;
using DestroyRecordFunction = ::ScheduleManagementDestroyRecord;
using RefPtr = ::ScheduleManagementRefPtr;
using ListNode = ::ScheduleManagementListNode;
using List = ::ScheduleManagementList;
using RefNode = ::ScheduleManagementRefNode;
using GuidNode = ::ScheduleManagementGuidNode;
using VolumeNode = ::ScheduleManagementVolumeNode;
using GuidList = ::ScheduleManagementGuidList;
using StringArray = ::ScheduleManagementStringArray;
using TaskStatistics = ::ScheduleManagementTaskStatistics;
using TaskSchedule = ::ScheduleManagementTaskSchedule;
using Task = ::ScheduleManagementTask;
using TaskNode = ::ScheduleManagementTaskNode;
using TaskList = ::ScheduleManagementTaskList;

// ---- Strings ----

// The target becomes `count` units of the source from `position` (both clamped to the source's
// length). A target that is the source itself moves its units to the front without allocating.
String& AssignSubstring(String& target, const String& source, uint64_t position, uint64_t count);

// The target becomes `length` units from `text`. A text that points into the target's own
// current text keeps the units from there on (at most `length`, at most to the end) without
// allocating.
String& AssignString(String& target, const char16_t* text, uint64_t length);

// The same for a NUL-terminated text (null: the empty text).
String& AssignString(String& target, const char16_t* text);

// Makes `target` an independent copy of `source`, ignoring what `target` held before (it is not
// freed: pass a string that owns nothing). A non-empty copy has capacity length + 1.
void CopyString(String& target, const String& source);

// Frees the data and leaves {null, 0, 0}.
void FreeString(String& text) noexcept;

// The text's units (length of them) as std::u16string.
std::u16string ToU16String(const String& text);

// Each unit's low byte, `count` of them (a negative count counts as 0).
std::string NarrowCopy(const char16_t* units, int32_t count);
// Each byte zero-extended to one unit.
std::u16string WidenCopy(const uint8_t* bytes, int32_t count);

// ---- Shared references ----
//
// Alarm and condition records begin with their destroy callback (null when they own nothing);
// calendar records have none. A counter is a plain u32 block of its own.

// The target, which holds no counter, takes a newly built alarm or condition record with a new
// counter of 1 (a null record leaves it empty). When the counter cannot be allocated the record
// is destroyed (its callback, then the block) and std::bad_alloc propagates.
void AdoptRecord(RefPtr& target, void* record);
// The same for a calendar record.
void AdoptCalendar(RefPtr& target, void* calendar);

// Makes `target` (holding nothing) a further reference to the source's alarm or condition
// record: the counter goes up by 1. A source with a record but no counter hands the record over:
// the target gets a counter of its own with the value 1 (when that cannot be allocated, the
// record is destroyed and std::bad_alloc propagates).
void CopyRef(RefPtr& target, const RefPtr& source);

// Drops one reference: the counter goes down by 1; the last one runs the record's destroy
// callback (when the record and the callback are not null), frees the record and the counter.
// Both fields become null.
void ReleaseAlarmRef(RefPtr& reference) noexcept;
void ReleaseConditionRef(RefPtr& reference) noexcept;
// The same for a calendar record, without destroy callback.
void ReleaseCalendarRef(RefPtr& reference) noexcept;

// Runs the destroy callback in the record's first 8 bytes, if any, then frees the record.
void DestroyRecord(void* record) noexcept;

// ---- Lists ----

// The empty state: both links of the head point at the head, the count is 0.
void InitList(List& list) noexcept;
// Whether the list holds no node. A count of 0, or a head whose links were never set (null),
// counts as empty: such a head is reset before a node is linked in.
bool ListIsEmpty(const List& list) noexcept;

// The node's payload, for the node kinds of schedule.h.
template <typename Node>
Node* NodeOf(ListNode* links) noexcept {
  static_assert(offsetof(Node, links) == 0, "a node begins with its links");
  return reinterpret_cast<Node*>(links);
}
template <typename Node>
const Node* NodeOf(const ListNode* links) noexcept {
  return reinterpret_cast<const Node*>(links);
}

// Links `node` in as the first (LinkFront) or last (LinkBack) node and counts it.
void LinkFront(List& list, ListNode* node) noexcept;
void LinkBack(List& list, ListNode* node) noexcept;

// Calls visit(node) for every node from the first to the last (ForEachNode) or from the last to
// the first (ForEachNodeReverse), at most `count` of them; the node is a `const ListNode*` for a
// const list and a `ListNode*` otherwise. The visitor must not unlink nodes.
template <typename ListType, typename Visit>
void ForEachNode(ListType& list, Visit&& visit) {
  if (ListIsEmpty(list)) return;
  auto* head = &list.head;
  uint32_t left = list.count;
  for (decltype(head) node = head->next; node != head && node != nullptr && left != 0; node = node->next, --left) visit(node);
}
template <typename ListType, typename Visit>
void ForEachNodeReverse(ListType& list, Visit&& visit) {
  if (ListIsEmpty(list)) return;
  auto* head = &list.head;
  uint32_t left = list.count;
  for (decltype(head) node = head->prev; node != head && node != nullptr && left != 0; node = node->prev, --left) visit(node);
}

// Empties the list: the head is reset to the empty state first, then the detached nodes are
// handed to `release` from the last to the first, counting down.
void ClearList(List& list, void (*release)(ListNode* node)) noexcept;

// Allocates a 32-byte node, copies the reference into it (CopyRef), links it before the first
// node and counts it. When the copy fails the node is freed and std::bad_alloc propagates.
void ListPushFront(List& list, const RefPtr& reference);

// Empties a list of references (alarms or conditions) with ClearList: each node's reference is
// released by the destroy-callback rule, then the node is freed.
void ClearRefList(List& list) noexcept;

// Empties a list of GUID nodes, freeing every node.
void ClearGuidList(GuidList& list) noexcept;

// Empties a list of task nodes, releasing each node's task as ClearManagementTask does and then
// the node.
void ClearTaskList(TaskList& list) noexcept;

// Appends a copy of `task` (CopyManagementTask) as a new 344-byte node at the front.
void TaskListPushFront(TaskList& list, const Task& task);

// Appends a node with `guid` at the front.
void GuidListPushFront(GuidList& list, const TaskGuid& guid);

// ---- String arrays ----

// Appends a copy of the text, growing the array to capacity + capacity / 2 items when it is full
// (to exactly the needed count when that is not enough).
void StringArrayAppend(StringArray& array, const String& text);

// Frees each item's data, then the items; the array becomes {null, 0, 0}.
void FreeStringArray(StringArray& array) noexcept;

// ---- Destroy callbacks of the alarm and condition records that own storage ----
//
// Each frees only what the record owns; the record itself is freed by whoever releases it. The
// offsets are those of the records' layouts.

void DestroyTimeAlarm(void* alarm);           // kind 0x1: the calendar reference at 32
void DestroyLogonAlarm(void* alarm);          // kind 0x2: the string at 16
void DestroyLogoffAlarm(void* alarm);         // kind 0x4: the string at 16
void DestroyDriveSpaceAlarm(void* alarm);     // kind 0x80: the volume list at 16
void DestroyEventLogAlarm(void* alarm);       // kind 0x1000: the strings at 16 and 32
void DestroyDeviceChangedAlarm(void* alarm);  // kind 0x4000: the string at 16
void DestroyHostAvailableCondition(void* condition);  // kind 0x4: the string at 16
void DestroyDevicePresentCondition(void* condition);  // kind 0x80: the string at 16
void DestroyIpRangesCondition(void* condition);       // kind 0x10000: the string array at 16
void DestroyNotOnWifiCondition(void* condition);      // kind 0x20000: the string at 16
void DestroyOnWifiCondition(void* condition);         // kind 0x80000: the string at 16

// ---- Task records ----

// The initial state of a new record: all zero, then state 1, ordered_run 2, both lists empty,
// activation_timeout 0xFFFFFFFF, activation_action 2 and prevent_sleep 1.
void InitManagementTask(Task& task) noexcept;

// A new record from ScheduleAllocMemory in the initial state.
Task* NewManagementTask();

// Frees what the record owns: command_line, application, the condition list, the alarm list,
// password, user_name and the exit-error bytes, in this order. The strings and the exit-error
// record are left empty and the lists in the empty state.
void ClearManagementTask(Task& task) noexcept;

// ClearManagementTask, then frees the record itself (null is ignored).
void FreeManagementTask(Task* task) noexcept;

// A record shared inside an operation; the last owner frees it with FreeManagementTask.
using SharedTask = std::shared_ptr<Task>;
// A new shared record in the initial state.
SharedTask MakeSharedTask();

// Makes `target` a deep copy of `source`, ignoring what `target` held (it is not freed): every
// byte is copied, except that the exit-error bytes and the four strings get storage of their own
// and the two lists new nodes holding further references to the same records. On failure
// nothing is leaked, `target` is left in the initial state and std::bad_alloc propagates.
void CopyManagementTask(Task& target, const Task& source);

// The all-zero GUID: the task has no ID.
bool IsNullGuid(const TaskGuid& guid) noexcept;

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
