// The commit of a multi-record write and the account rule of the task writers.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_deploy.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Moves native records between the marked, committed and deleted states for the writers of a task,
// and builds the errors that tell what happened on the way. A commit clears the delete mark record
// by record; if a rewrite is refused, the whole map is deleted, including records already
// committed. The undo loops go on past a failure, so one refusal does not keep the remaining
// records from being handled. WithRecordId and WithUndoFailure then join the undo failures behind
// the original outcome, which stays first in the chain.
struct RecordIdParam {
  static constexpr const char* kName = kRecordIdParam;
  static constexpr const char* kNames = "taskId,$module";
};

}  // namespace

Common::Error WithRecordId(const Common::Error& failure, uint64_t id) {
  if (!failure) return failure;
  Common::Error out = MakeNumberParamError(failure.Code(), id, failure.head()->location,
                                           NumberParamNode<RecordIdParam>::kOps);
  const Common::Error reason = failure.Reason();
  if (reason) Common::AttachReason(out, reason);
  return out;
}

// For example, a user name without a password and with logon_as_service set gives
// logon_as_service; adding a password turns it off. With run_as_local_system set as well, the name
// alone already rules out local_system, so built_in stays false and visible follows the task's own
// wish.
AccountFlags AccountRule(const Task& task) noexcept {
  const bool name = task.user_name.length != 0;
  const bool password = task.password.length != 0;
  const bool built_in_allowed = !name && !password;
  AccountFlags flags;
  flags.logon_as_service = task.logon_as_service != 0 && name && !password;
  flags.local_system = task.run_as_local_system != 0 && built_in_allowed;
  flags.local_service = task.run_as_local_service != 0 && built_in_allowed;
  flags.network_service = task.run_as_network_service != 0 && built_in_allowed;
  const bool built_in = flags.local_system || flags.local_service || flags.network_service;
  flags.visible = task.visible != 0 && !built_in;
  return flags;
}

void DeleteAllQuietly(ScheduleManager& manager, NativeTaskMap& map) { (void)DeleteAll(manager, map); }

Common::Error DeleteAll(ScheduleManager& manager, NativeTaskMap& map) {
  DeleteRequest request;
  request.manager = &manager;
  for (auto& element : map) DeleteNativeTask(request, element);
  return request.error;
}

Common::Error DeleteEach(ScheduleManager& manager, NativeTaskMap& map) {
  Common::Error failures;
  for (auto& element : map) {
    // A fresh request for each record ties the error to this element's id; DeleteAll shares one
    // request and so cannot tell which record failed.
    DeleteRequest request;
    request.manager = &manager;
    DeleteNativeTask(request, element);
    if (request.error) failures = WithUndoFailure(failures, WithRecordId(request.error, element.first));
  }
  return failures;
}

Common::Error RestoreRecords(ScheduleManager& manager, const RecordCopies& copies) {
  Common::Error failures;
  for (const auto& copy : copies) {
    ::task_parameters record = copy.second;
    // The working copy includes the record's Password text, so the wipe is bound to this copy and
    // runs at the end of each pass, also on continue.
    const SecretWipe wipe(&record, sizeof record);
    uint64_t id = copy.first;
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, &record, client.get()) != 0) continue;
    const Common::Error refused =
        ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("RestoreRecords"), client.blob());
    failures = WithUndoFailure(failures, WithRecordId(refused, copy.first));
  }
  return failures;
}

// Walks down the reasons of `outcome` by recursion and hangs `undo` behind the last one: A with
// reason B, joined with U, becomes A, B, U. An empty `outcome` yields `undo` itself, which lets
// the loops above start from an empty error.
Common::Error WithUndoFailure(const Common::Error& outcome, const Common::Error& undo) {
  if (!undo) return outcome;
  if (!outcome) return undo;
  Common::Error top = outcome;
  const Common::Error reason = outcome.Reason();
  Common::AttachReason(top, reason ? WithUndoFailure(reason, undo) : undo);
  return top;
}

bool CommitRecords(ScheduleManager& manager, NativeTaskMap& map, Common::Error& failure) {
  Common::Error last;
  bool failed = false;
  for (auto& element : map) {
    ::task_parameters& record = *element.second;
    // Only the delete bit goes, the other marks stay. The record is changed in place, so it has
    // lost its mark in memory even if the rewrite below is refused.
    record.ManagementMarks = static_cast<uint8_t>(record.ManagementMarks & ~kMarkDelete);
    uint64_t id = element.first;
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, &record, client.get()) != 0) continue;
    failed = true;
    const Common::Error reason = client.Error();
    // A refusal without an error code leaves the earlier reason in `last`; `failed` still makes
    // the commit fail.
    if (reason.Code() != 0)
      last = ManagementError(kErrorCreateTaskApiFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "ClearDeleteMark", 353),
                             reason);
  }
  if (!failed) return true;
  failure =
      ManagementError(kErrorDeploySendFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "ClearDeleteMark", 361), last);
  return false;
}

Common::Error ClearDeleteMark(ScheduleManager& manager, NativeTaskMap& map) {
  if (map.empty()) return {};
  Common::Error failure;
  if (CommitRecords(manager, map, failure)) return {};
  return WithUndoFailure(failure, DeleteEach(manager, map));
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
