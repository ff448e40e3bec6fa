// The two reading routes: the job list and one job, as JSON job documents.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/sch_rest"

#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "product/schedule/ver2/rest/sch_rest_server.h"

namespace SchedulerVer3 {
namespace Rest {
namespace {

using ScheduleManagement::GuidList;
using ScheduleManagement::GuidNode;
using ScheduleManagement::ListNode;
using ScheduleManagement::Task;
using ScheduleManagement::TaskList;
using ScheduleManagement::TaskNode;

// A list of the route's own, emptied when the route ends however it ends.
struct OwnedGuidList {
  GuidList list;
  OwnedGuidList() { ScheduleManagement::InitList(list); }
  ~OwnedGuidList() { ScheduleManagement::ClearGuidList(list); }
  // A copy would link to the same nodes, and both destructors would clear them.
  OwnedGuidList(const OwnedGuidList&) = delete;
  OwnedGuidList& operator=(const OwnedGuidList&) = delete;
};

struct OwnedTaskList {
  TaskList list;
  OwnedTaskList() { ScheduleManagement::InitList(list); }
  ~OwnedTaskList() { ScheduleManagement::ClearTaskList(list); }
  OwnedTaskList(const OwnedTaskList&) = delete;
  OwnedTaskList& operator=(const OwnedTaskList&) = delete;
};

std::vector<ScheduleManagementGuid> GuidsOf(const GuidList& list) {
  std::vector<ScheduleManagementGuid> guids;
  ScheduleManagement::ForEachNode(list, [&](const ListNode* node) {
    guids.push_back(ScheduleManagement::NodeOf<GuidNode>(node)->guid);
  });
  return guids;
}

// Appends a node with each GUID at the back, in order.
void AppendGuids(GuidList& list, const std::vector<ScheduleManagementGuid>& guids) {
  for (const ScheduleManagementGuid& guid : guids) {
    // ClearGuidList later releases these nodes the same way as those the management calls add,
    // hence the library's allocator.
    auto* node = static_cast<GuidNode*>(ScheduleAllocMemory(sizeof(GuidNode)));
    std::memset(static_cast<void*>(node), 0, sizeof(GuidNode));
    node->guid = guid;
    ScheduleManagement::LinkBack(list, &node->links);
  }
}

// GUIDs ordered by their bytes.
struct GuidBytesLess {
  bool operator()(const ScheduleManagementGuid& a, const ScheduleManagementGuid& b) const noexcept {
    // Only a consistent order matters here: two GUIDs count as the same exactly when their bytes
    // are equal.
    return std::memcmp(&a, &b, sizeof a) < 0;
  }
};
using GuidSet = std::set<ScheduleManagementGuid, GuidBytesLess>;

GuidSet SetOf(const GuidList& list) {
  GuidSet guids;
  ScheduleManagement::ForEachNode(list, [&](const ListNode* node) {
    guids.insert(ScheduleManagement::NodeOf<GuidNode>(node)->guid);
  });
  return guids;
}

bool Holds(const GuidSet& guids, const ScheduleManagementGuid& guid) { return guids.count(guid) != 0; }

// Each GUID at its first occurrence only: a task whose records differ in their enabled state is
// in both identifier lists, and the task list would build it once per occurrence.
void KeepFirstOccurrences(std::vector<ScheduleManagementGuid>& guids) {
  // [A, B, A, C] becomes [A, B, C]: insert reports true only for a GUID not seen before. A task in
  // both lists thus keeps its place among the disabled ones, while ListJobs still reports it as
  // enabled because it takes the flag from the enabled set.
  GuidSet seen;
  std::vector<ScheduleManagementGuid> kept;
  kept.reserve(guids.size());
  for (const ScheduleManagementGuid& guid : guids)
    if (seen.insert(guid).second) kept.push_back(guid);
  guids.swap(kept);
}

// With enabled 0 the list receives the disabled tasks' GUIDs, with 1 the enabled ones. On false,
// outcome holds the error for Failed.
bool GetIds(SchedulerRestImpl& rest, int32_t enabled, GuidList& out, Common::Error& outcome) {
  return ManagementCall(
      [&](ScheduleErrorBlob* blob) { return ScheduleManagementGetIDs(rest.Handle(), enabled, &out, blob); }, outcome);
}

bool GetList(SchedulerRestImpl& rest, const GuidList& ids, TaskList& out, Common::Error& outcome) {
  return ManagementCall(
      [&](ScheduleErrorBlob* blob) { return ScheduleManagementGetList(rest.Handle(), &ids, &out, blob); }, outcome);
}

Scheduler::HandlerResult Failed(const Common::Error& outcome) { return Scheduler::HandlerResult{500, MakeErrorReply(outcome)}; }

std::string PathOf(const ::Http::Request& request) { return request.GetUri().GetPath().path; }

}  // namespace

// Collects the GUIDs of both states, cuts them to the limit, fetches those tasks in one call and
// turns them into JSON. The enabled state is not read from the task but from the GUID list fetched
// at the start, so that list must stay alive until the set is built from it.
Scheduler::HandlerResult ListJobs(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  Json::Value jobs(Json::arrayValue);
  OwnedGuidList disabled;
  OwnedGuidList enabled;
  Common::Error outcome;
  if (!GetIds(rest, 0, disabled.list, outcome)) return Failed(outcome);
  if (!GetIds(rest, 1, enabled.list, outcome)) return Failed(outcome);

  // The disabled GUIDs, then the enabled ones, front to back.
  std::vector<ScheduleManagementGuid> ids = GuidsOf(disabled.list);
  const std::vector<ScheduleManagementGuid> enabledIds = GuidsOf(enabled.list);
  ids.insert(ids.end(), enabledIds.begin(), enabledIds.end());
  KeepFirstOccurrences(ids);

  // "limit" keeps the last n identifiers.
  std::string limit;
  const ::Http::Request& constRequest = *request;
  if (!constRequest.GetUri().GetQuery().Get("limit", limit)) limit.clear();
  if (!limit.empty()) {
    // With five identifiers and limit=2, the first three are erased. Text that is no number gives
    // 0, which erases the whole list; a number of at least the list's size keeps everything, and
    // the test n < size also keeps the iterator arithmetic inside the vector.
    const unsigned long n = std::strtoul(limit.c_str(), nullptr, 10);
    if (n < ids.size()) ids.erase(ids.begin(), ids.end() - static_cast<std::ptrdiff_t>(n));
  }

  OwnedGuidList wanted;
  AppendGuids(wanted.list, ids);
  OwnedTaskList tasks;
  if (!GetList(rest, wanted.list, tasks.list, outcome)) return Failed(outcome);

  const GuidSet enabledSet = SetOf(enabled.list);
  // The reply lists the tasks from the back of the native list to its front.
  ScheduleManagement::ForEachNodeReverse(tasks.list, [&](const ListNode* node) {
    const Task& task = ScheduleManagement::NodeOf<TaskNode>(node)->task;
    jobs.append(Scheduler::Rest::JobToJson(task, Holds(enabledSet, task.task_guid)));
  });
  // An empty result is answered as 204 with a null value, not as 200 with an empty array.
  if (jobs.empty()) return Scheduler::HandlerResult{204, Json::Value()};
  return Scheduler::HandlerResult{200, jobs};
}

// The single job is read through the same list call as the job list, with one GUID in the request
// list, and its enabled state is again looked up in the enabled GUIDs.
Scheduler::HandlerResult ReadJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  OwnedGuidList ids;
  AppendGuids(ids.list, {JobGuidOfPath(PathOf(*request))});
  OwnedTaskList tasks;
  Common::Error outcome;
  if (!GetList(rest, ids.list, tasks.list, outcome)) return Failed(outcome);
  // This must come before the access to head.prev below, which names a task only when the list has
  // a node.
  if (ScheduleManagement::ListIsEmpty(tasks.list)) return Scheduler::HandlerResult{404, Json::Value()};

  OwnedGuidList enabled;
  if (!GetIds(rest, 1, enabled.list, outcome)) return Failed(outcome);
  // head.prev is the last node. The reference points into tasks, which lives until the reply has
  // been built.
  const Task& task = ScheduleManagement::NodeOf<TaskNode>(tasks.list.head.prev)->task;
  return Scheduler::HandlerResult{200, Scheduler::Rest::JobToJson(task, Holds(SetOf(enabled.list), task.task_guid))};
}

}  // namespace Rest
}  // namespace SchedulerVer3
