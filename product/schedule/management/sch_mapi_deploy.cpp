// Deploy: a new management task written into the service as native records, all or nothing
// through the delete mark; every record stored by a deploy that fails is deleted again, whatever
// step failed. Records are created with the task's GUID text already in them, so that one left
// behind by a process that died mid-operation can be attributed to its task. A task without
// alarms becomes one record written twice (marked, then committed); a task with alarms becomes
// one record per alarm, rewritten marked with the account and policy settings and committed
// together.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_deploy"

#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

#define DEPLOY_AT(line) ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Deploy", line)

// The native record of a task without alarms, before any conversion.
SharedRecord SingleRecord(const ScheduleManager& manager, const Task& task, const AccountFlags& account) {
  SharedRecord record = NewNativeRecord();
  ::task_parameters& r = *record;
  r.ProductSpecificFlags = 1;
  if (manager.mode_flag == 0 && task.no_mutex == 0) r.Mutexes = kNativeMutexesManaged;
  r.Product = manager.product;
  uint32_t flags = kNativeFlagEnabled | kNativeFlagHidden | kNativeFlagToken;
  if (task.delete_after_run != 0) flags |= kNativeFlagAutoDelete | kNativeFlagOnce;
  if (account.local_system) flags |= kNativeFlagLocalSystem;
  r.ManagementMarks = kMarkDelete | kMarkStored | kMarkSingleRecord;
  uint32_t flags_ex = kNativeFlagExShellAuto;
  if (task.ignore_policy != 0) flags_ex |= kNativeFlagExIgnorePolicy;
  if (account.logon_as_service) flags_ex |= kNativeFlagExLogonService;
  r.FlagsEx = flags_ex;
  uint32_t flags_ex2 = 0;
  if (account.local_service) flags_ex2 |= kNativeFlagEx2LocalService;
  if (account.network_service) flags_ex2 |= kNativeFlagEx2NetworkService;
  r.FlagsEx2 = flags_ex2;
  if (task.user_name.length != 0) {
    WriteTextField(r, &::task_parameters::User, task.user_name);
    flags = (flags & ~kNativeFlagToken) | kNativeFlagAccount;
  } else {
    r.FlagsLater = kNativeFlagLaterLogon;
  }
  if (task.password.length != 0) WriteTextField(r, &::task_parameters::Password, task.password);
  r.Flags = flags;
  return record;
}

// `outcome` after the stored records of a write that failed before its commit were deleted; a
// record whose delete failed (it keeps the delete mark and stays out of sight) is named by a node
// with its id at the end of the chain.
Common::Error DeleteStored(ScheduleManager& manager, const NativeTaskList& entries, const Common::Error& outcome) {
  NativeTaskMap map;
  for (const SharedEntry& entry : entries)
    if (entry && entry->id != 0) map[entry->id] = entry->record;
  return WithUndoFailure(outcome, DeleteEach(manager, map));
}

Common::Error WriteSingleRecord(ScheduleManager& manager, const Task& task, const String& guid_text,
                                const AccountFlags& account, NativeTaskList& entries) {
  SharedRecord record = SingleRecord(manager, task, account);
  WriteTextField(*record, &::task_parameters::Guid, guid_text);
  uint64_t id = 0;
  {
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, record.get(), client.get()) == 0)
      return ManagementErrorFromClient(kErrorCreateTaskApiFailed, DEPLOY_AT(145), client.blob());
  }
  if (id == 0) return ManagementError(kErrorCreateTaskNullId, DEPLOY_AT(148));
  auto entry = std::make_shared<NativeTaskEntry>();
  entry->id = id;
  entry->record = record;
  entries.push_back(entry);

  {
    OwnedString policy;
    FormatTaskGuid(&policy.text, &task.policy_guid);
    const std::string narrow = NarrowCopy(policy.text.data, int32_t(policy.text.length));
    ClientRecord client;
    if (ScheduleSetPolicyGuid(Connection(manager), id, narrow.c_str(), client.get(), int32_t(narrow.size())) == 0)
      return ManagementErrorFromClient(kErrorDeployPolicyFailed, DEPLOY_AT(160), client.blob());
  }

  if (Common::Error command = Cmd2TaskParams(task.command_line, task.application, entries, manager)) return command;
  if (Common::Error schedule = ScheduleToTaskParams(task.schedule, entries, manager)) return schedule;
  const Common::Error conditions = Conditions2TaskParams(task.schedule.conditions, entries, manager);
  if (conditions.Code() != 0) return ManagementError(kErrorConvertConditionsToNative, DEPLOY_AT(184), conditions);

  record->ManagementMarks = static_cast<uint8_t>(record->ManagementMarks & ~kMarkDelete);
  ClientRecord client;
  if (ScheduleCreateTask(Connection(manager), &id, record.get(), client.get()) == 0)
    return ManagementErrorFromClient(kErrorCreateTaskApiFailed, DEPLOY_AT(191), client.blob());
  return {};
}

// A record that was stored but not committed is deleted again.
Common::Error DeploySingleRecord(ScheduleManager& manager, const Task& task, const String& guid_text,
                                 const AccountFlags& account) {
  NativeTaskList entries;
  const Common::Error outcome = WriteSingleRecord(manager, task, guid_text, account, entries);
  if (outcome) return DeleteStored(manager, entries, outcome);
  return outcome;
}

Common::Error DeployPerAlarm(ScheduleManager& manager, const Task& task, const String& guid_text,
                             const AccountFlags& account) {
  NativeTaskList entries;
  const Common::Error converted = Task2TaskParams(task, entries, manager);
  if (converted.Code() != 0)
    return DeleteStored(manager, entries, ManagementError(kErrorDeployCannotConvertTask, DEPLOY_AT(203), converted));

  NativeTaskMap map;
  CreateRequest create;
  CopyString(create.guid_text, guid_text);
  create.manager = &manager;
  create.map = &map;
  for (const SharedEntry& entry : entries) CreateNativeTask(create, entry);
  FreeString(create.guid_text);
  if (create.error)
    return DeleteStored(manager, entries, ManagementError(kErrorDeployCreateFailed, DEPLOY_AT(276), create.error));

  OwnedSettings owned;
  RewriteSettings& settings = owned.settings;
  if (account.visible) settings.clear_flags.push_back(kNativeFlagHidden);
  settings.set_flags.push_back(kNativeFlagEnabled);
  if (account.local_system) settings.set_flags.push_back(kNativeFlagLocalSystem);
  if (!account.visible) settings.set_flags.push_back(kNativeFlagHidden);
  if (task.delete_after_run != 0) {
    settings.set_flags.push_back(kNativeFlagAutoDelete);
    settings.set_flags.push_back(kNativeFlagOnce);
  }
  if (task.limited_rights != 0) settings.set_flags_ex.push_back(kNativeFlagExVistaLimited);
  if (account.local_service) settings.set_flags_ex2.push_back(kNativeFlagEx2LocalService);
  if (account.network_service) settings.set_flags_ex2.push_back(kNativeFlagEx2NetworkService);
  settings.ignore_policy = task.ignore_policy != 0 ? 1 : 0;
  settings.logon_as_service = account.logon_as_service ? 1 : 0;
  settings.ordered_run = task.ordered_run;
  settings.manager = &manager;
  FormatTaskGuid(&settings.policy_guid, &task.policy_guid);
  CopyString(settings.user_name, task.user_name);
  CopyString(settings.password, task.password);

  for (auto& element : map) WriteMarkedTask(settings, element);
  if (settings.error)
    return WithUndoFailure(ManagementError(kErrorDeployUpdateFailed, DEPLOY_AT(266), settings.error),
                           DeleteEach(manager, map));
  return ClearDeleteMark(manager, map);
}

}  // namespace

Common::Error Deploy(ScheduleManager& manager, const Task& task) {
  const ManagerLock lock(manager);
  if (IsNullGuid(task.task_guid)) return ManagementError(kErrorDeployTaskIdEmpty, DEPLOY_AT(32));
  if (Common::Error texts = CheckByteTexts(task)) return ManagementError(kErrorDeployCannotConvertTask, DEPLOY_AT(36), texts);
  if (Common::Error conflict = CheckConditionSlots(task)) return conflict;

  OwnedString guid_text;
  FormatTaskGuid(&guid_text.text, &task.task_guid);
  NativeTaskMap existing;
  if (Common::Error error = EnumerateTasks(manager, guid_text.text, existing, false)) return error;
  for (const auto& element : existing)
    if ((element.second->ReadOnlyFlags & kNativeReadOnlyDeleted) == 0)
      return ManagementError(kErrorDeployTaskExists, DEPLOY_AT(48));

  const AccountFlags account = AccountRule(task);
  if (task.schedule.alarms.count == 0) return DeploySingleRecord(manager, task, guid_text.text, account);
  return DeployPerAlarm(manager, task, guid_text.text, account);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
