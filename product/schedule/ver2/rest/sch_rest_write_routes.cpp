// The changing routes: create a job from a job document, delete every job, delete one job, and
// enable or disable one job.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/sch_rest"

#include <json/value.h>

#include <string>

#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "product/schedule/ver2/rest/json_parser.h"
#include "product/schedule/ver2/rest/sch_rest_server.h"

namespace SchedulerVer3 {
namespace Rest {
namespace {

// Management codes the routes answer specially.
constexpr uint32_t kTaskAlreadyExists = 0x90014;
constexpr uint32_t kEnableTaskNotFound = 0x90080;

// The task record of the create route, released when the route ends however it ends.
struct OwnedTask {
  // The record is initialised before the parser fills it, so the destructor can clear it even when
  // ParseJob stops half way with an error.
  ScheduleManagement::Task task;
  OwnedTask() { ScheduleManagement::InitManagementTask(task); }
  ~OwnedTask() { ScheduleManagement::ClearManagementTask(task); }
  OwnedTask(const OwnedTask&) = delete;
  OwnedTask& operator=(const OwnedTask&) = delete;
};

struct OwnedGuidList {
  ScheduleManagement::GuidList list;
  OwnedGuidList() { ScheduleManagement::InitList(list); }
  ~OwnedGuidList() { ScheduleManagement::ClearGuidList(list); }
  OwnedGuidList(const OwnedGuidList&) = delete;
  OwnedGuidList& operator=(const OwnedGuidList&) = delete;
};

// The key path of the document member that a condition of the parsed task was read from.
std::string MemberPath(const ScheduleManagementCondition& condition) {
  const char* member = "";
  // The kind alone does not settle the member: a time interval or an IP range list comes from one
  // of two members, told apart by the record's outside flag.
  switch (static_cast<uint32_t>(condition.kind)) {
    case SCHEDULE_CONDITION_ONCE_A_DAY: member = Scheduler::Rest::kConditionOnceADay; break;
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: member = Scheduler::Rest::kConditionHostPortAvailable; break;
    case SCHEDULE_CONDITION_TIME_INTERVAL:
      member = reinterpret_cast<const ScheduleManagementConditionTimeInterval&>(condition).outside != 0
                   ? Scheduler::Rest::kConditionOutsideTimeInterval
                   : Scheduler::Rest::kConditionWithinTimeInterval;
      break;
    case SCHEDULE_CONDITION_DEVICE_PRESENT: member = Scheduler::Rest::kConditionDevicePresent; break;
    case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN: member = Scheduler::Rest::kConditionPowerCablePluggedIn; break;
    case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL: member = Scheduler::Rest::kConditionMinBatteryLevel; break;
    case SCHEDULE_CONDITION_IP_RANGES:
      member = reinterpret_cast<const ScheduleManagementConditionIpRanges&>(condition).outside != 0
                   ? Scheduler::Rest::kConditionOutsideIpRanges
                   : Scheduler::Rest::kConditionWithinIpRanges;
      break;
    case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS: member = Scheduler::Rest::kConditionNotOnWifiNetworks; break;
    case SCHEDULE_CONDITION_ON_WIFI_NETWORKS: member = Scheduler::Rest::kConditionOnWifiNetworks; break;
    default: break;  // no member makes the other kinds that share a place
  }
  return Scheduler::Rest::JoinKeyPath(member, "job.schedule.conditions");
}

// The refusal of a document whose alarms and conditions one native record cannot hold together
// as given, naming the two members; empty when it can hold them.
Common::Error RefuseSharedPlace(const ScheduleManagement::Task& task) {
  // The first party of a conflict is either an alarm or a condition, the second a condition. An
  // alarm is named by the device-changed member, a condition by the member MemberPath finds.
  ScheduleManagement::SlotConflict conflict;
  if (!ScheduleManagement::FindSlotConflict(task, conflict)) return {};
  const std::string first = conflict.alarm != nullptr
                                ? Scheduler::Rest::JoinKeyPath(Scheduler::Rest::kAlarmDeviceChanged, "job.schedule.alarms")
                                : MemberPath(*conflict.first);
  const std::string text =
      "Values '" + first + "' and '" + MemberPath(*conflict.second) + "' cannot be stored together";
  return Common::MakeTextError(Scheduler::kRestErrorInvalidDocument, text.c_str(), ERROR_HERE("CreateJob"));
}

Scheduler::HandlerResult Answer(uint32_t status, const Common::Error& error) {
  return Scheduler::HandlerResult{status, MakeErrorReply(error)};
}

Scheduler::HandlerResult NoContent() { return Scheduler::HandlerResult{204, Json::Value()}; }

std::string PathOf(const ::Http::Request& request) { return request.GetUri().GetPath().path; }

// Whether the query parameter "validate_only" is exactly "true".
bool ValidateOnly(const ::Http::Request& request) {
  std::string value;
  // Other spellings such as "1" or "TRUE", and a missing parameter, count as false, so CreateJob
  // then deploys.
  return request.GetUri().GetQuery().Get("validate_only", value) && value == "true";
}

bool Remove(SchedulerRestImpl& rest, const ScheduleManagementGuid& guid, Common::Error& outcome) {
  return ManagementCall(
      [&](ScheduleErrorBlob* blob) { return ScheduleManagementRemove(rest.Handle(), &guid, blob); }, outcome);
}

bool GetIds(SchedulerRestImpl& rest, int32_t enabled, ScheduleManagement::GuidList& out, Common::Error& outcome) {
  return ManagementCall(
      [&](ScheduleErrorBlob* blob) { return ScheduleManagementGetIDs(rest.Handle(), enabled, &out, blob); }, outcome);
}

// Removes the GUIDs of the list from its back to its front; the outcomes are not reported.
void RemoveFromBack(SchedulerRestImpl& rest, ScheduleManagement::GuidList& list) {
  ScheduleManagement::ForEachNodeReverse(list, [&](ScheduleManagement::ListNode* node) {
    // Each removal gets its own error object and a failure does not stop the walk, so one job that
    // cannot be removed does not keep the others.
    Common::Error ignored;
    Remove(rest, ScheduleManagement::NodeOf<ScheduleManagement::GuidNode>(node)->guid, ignored);
  });
}

}  // namespace

// Goes from document to task record to deployment, each stage with its own refusal: 400 for a body
// that cannot be parsed or a task that cannot be stored, 409 for an existing task, 500 for other
// deployment failures. A job that gets through is answered with 201 and its id.
Scheduler::HandlerResult CreateJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  OwnedTask owned;
  try {
    // A Common::Error raised while the body is read or the job is parsed is put down to the sender
    // and answered with 400. Other exceptions leave the route.
    const Json::Value document = Scheduler::GetJsonBody(*request);
    Scheduler::Rest::ParseJob(document, owned.task);
  } catch (const Common::Error& error) {
    return Answer(400, error);
  }
  // Checked before validate_only is looked at, so a validation run reports this conflict too, and
  // no such record reaches the deploy call.
  if (Common::Error refused = RefuseSharedPlace(owned.task)) return Answer(400, refused);

  const ::Http::Request& constRequest = *request;
  // A validation run skips just the deployment: it answers 201 with the id of the parsed record
  // although no job was stored.
  if (!ValidateOnly(constRequest)) {
    Common::Error outcome;
    const bool deployed = ManagementCall(
        [&](ScheduleErrorBlob* blob) { return ScheduleManagementDeploy(rest.Handle(), &owned.task, blob); }, outcome);
    if (!deployed) return Answer(ErrorChainHolds(outcome, kTaskAlreadyExists) ? 409 : 500, outcome);
  }

  Json::Value reply(Json::objectValue);
  // Formatted after the deploy call, which gets the record by non-const pointer, so the reply
  // shows the GUID as it stands then.
  reply["id"] = ScheduleManagement::FormatGuidText(owned.task.task_guid);
  return Scheduler::HandlerResult{201, reply};
}

// Both identifier lists are fetched before the first removal, so a failure to read either one
// answers 500 with no job removed. Once removal starts the answer is 204, however the single
// removals end.
Scheduler::HandlerResult DeleteAllJobs(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  OwnedGuidList disabled;
  OwnedGuidList enabled;
  Common::Error outcome;
  if (!GetIds(rest, 0, disabled.list, outcome)) return Answer(500, outcome);
  if (!GetIds(rest, 1, enabled.list, outcome)) return Answer(500, outcome);

  // The combined list reads the enabled GUIDs, then the disabled ones; it is walked from its
  // back, so the disabled tasks go first.
  RemoveFromBack(rest, disabled.list);
  // A task whose records differ in their enabled state is in both lists and is removed a second
  // time here; the ignored outcome keeps that from mattering.
  RemoveFromBack(rest, enabled.list);
  return NoContent();
}

Scheduler::HandlerResult DeleteJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  const ::Http::Request& constRequest = *request;
  const ScheduleManagementGuid guid = JobGuidOfPath(PathOf(constRequest));
  Common::Error outcome;
  if (!Remove(rest, guid, outcome)) return Answer(500, outcome);
  return NoContent();
}

// Takes the job from the path and the wanted state from the body's "value" member, and passes both
// to one management call.
Scheduler::HandlerResult EnableJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, *request, refusal)) return refusal;

  const ::Http::Request& constRequest = *request;
  std::string path = PathOf(constRequest);
  // The job GUID is the last segment but one, while JobGuidOfPath reads the last: "/a/G/b" is cut
  // to "/a/G", from which G is read.
  const size_t slash = path.rfind('/');
  if (slash != std::string::npos) path.erase(slash);
  const ScheduleManagementGuid guid = JobGuidOfPath(path);

  bool enable = false;
  try {
    const Json::Value document = Scheduler::GetJsonBody(*request);
    enable = Scheduler::Rest::ParseBool(document, "value", std::string());
  } catch (const Common::Error& error) {
    return Answer(400, error);
  }

  Common::Error outcome;
  const bool done = ManagementCall(
      [&](ScheduleErrorBlob* blob) {
        return ScheduleManagementEnableOrDisableTask(rest.Handle(), &guid, enable ? 1 : 0, blob);
      },
      outcome);
  // A task that is not found counts as done and is answered with 204 like a success; other
  // failures give 500.
  if (!done && !ErrorChainHolds(outcome, kEnableTaskNotFound)) return Answer(500, outcome);
  return NoContent();
}

}  // namespace Rest
}  // namespace SchedulerVer3
