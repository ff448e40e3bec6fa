// Modify: the settings of an existing management task replace those of its native records. The
// records keep their ids where they can: existing records (running ones first) take the alarms,
// alarms beyond them get new records, and records beyond the alarms are deleted once the new
// settings are committed. Every record is rewritten marked and all are committed together.
//
// The reused records end as a deploy of the new task would leave them: the extension values they
// hold from the old task that the new one does not send are cleared (a long command line the new
// one does not need, volumes the new alarm does not name, the values of an old trigger or
// condition), and a long command line empties ExecCmd.
//
// Whatever step fails before the commit is through, the task stays as it was: the records it had
// get their previous versions and their previous extension values back (the values the
// conversions will send or clear are read before the first write), the new records are deleted
// and the surplus records are kept. A step of that undo that fails is named at the end of the
// error chain by a node carrying the record's id.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_modify"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "product/schedule/management/sch_mapi_enumeration.h"
#include "product/schedule/management/sch_mapi_modify_values.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// Clears the account fields and the trigger of a record that is given new settings.
void ResetNativeRecord(::task_parameters& record) noexcept;

namespace {

#define MODIFY_AT(line) ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Modify", line)

// Empties the fields a conversion writes only for some alarm or condition kinds, so that a reused
// record holds none of its old task's there, as a deploy's new record: the start time and date of
// the trigger, the command texts, the start-up delay, the repetition within a day, the skipped
// runs, the time interval of the condition and the battery level.
void ClearConvertedFields(::task_parameters& record) noexcept {
  record.Time = ScheduleTimeOfDay{};
  record.Begin = ScheduleDate{};
  record.AlreadySkipped = 0;
  record.SkipCount = 0;
  std::memset(record.ExecCmd, 0, sizeof record.ExecCmd);
  std::memset(record.ExecApp, 0, sizeof record.ExecApp);
  record.Delay = 0;
  record.TimeInterval = 0;
  record.EndTime = ScheduleTimeOfDay{};
  record.RecurringTimeIntervalStart = ScheduleTimeOfDay{};
  record.RecurringTimeIntervalDuration = 0;
  record.DayMaskForTimeIntervalCondition = 0;
  record.BatteryLevel = 0;
}

// Running entries before the others: the exchange partition from both ends.
void RunningFirst(NativeTaskList& entries) {
  if (entries.empty()) return;
  size_t front = 0;
  size_t back = entries.size() - 1;
  while (front < back) {
    while (front < back && IsNativeTaskRunning(entries[front])) ++front;
    while (front < back && !IsNativeTaskRunning(entries[back])) --back;
    if (front >= back) break;
    std::swap(entries[front], entries[back]);
    ++front;
    --back;
  }
}

bool Disabled(const ::task_parameters& record) { return (record.Flags & kNativeFlagEnabled) == 0; }

// A new native record for an alarm, stored marked under a new id.
Common::Error CreateMyTask(ScheduleManager& manager, NativeTaskEntry& entry) {
  uint64_t id = entry.id;
  ClientRecord client;
  if (ScheduleCreateTask(Connection(manager), &id, entry.record.get(), client.get()) == 0)
    return ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "CreateMyTask", 48),
                                     client.blob());
  if (id == 0) return ManagementError(kErrorCreateTaskNullId, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "CreateMyTask", 51));
  entry.id = id;
  return {};
}

// What a failing Modify gives back: the records the task had (their previous versions, once a step
// may have stored them), the extension values the conversions sent under their ids, and the new
// records, which are deleted.
class Undo {
 public:
  RecordCopies originals;
  SavedValues values;
  std::vector<uint64_t> new_ids;
  bool records_stored = false;  // from the condition conversion on, any record may be stored

  // `outcome` after the service was given its previous state back; the first failure of that is
  // added at the end of its chain.
  Common::Error Fail(ScheduleManager& manager, const Common::Error& outcome) const {
    Common::Error undo = values.Restore(manager);
    if (records_stored) undo = WithUndoFailure(undo, RestoreRecords(manager, originals));
    NativeTaskMap created;
    for (uint64_t id : new_ids) created[id] = nullptr;
    // A new record that cannot be deleted keeps its delete mark, unless a failed commit cleared it.
    undo = WithUndoFailure(undo, DeleteEach(manager, created));
    return WithUndoFailure(outcome, undo);
  }
};

// Clears the delete mark of every record of the write set. When a rewrite fails the task is
// restored and the outcome is 0x9003D with the last rewrite failure as reason.
Common::Error Commit(ScheduleManager& manager, NativeTaskMap& write_set, const Undo& undo) {
  Common::Error failure;
  if (CommitRecords(manager, write_set, failure)) return {};
  return undo.Fail(manager, failure);
}

// The rewrite settings a deploy of the task uses, on records whose flag words were emptied before
// the conversions: a task without alarms keeps the flags of its conditions, is hidden and takes
// no limited rights and no ordered run, as the single record of a deploy. The policy GUID is
// given per record (see Modify).
void FillSettings(RewriteSettings& settings, ScheduleManager& manager, const Task& task, bool no_alarms,
                  bool was_disabled) {
  const AccountFlags account = AccountRule(task);
  if (!account.local_system) settings.clear_flags.push_back(kNativeFlagLocalSystem);
  if (account.visible) settings.clear_flags.push_back(kNativeFlagHidden);
  if (no_alarms) {
    settings.set_flags.push_back(kNativeFlagHidden);
    settings.set_flags.push_back(kNativeFlagToken);
  }
  if (!was_disabled) settings.set_flags.push_back(kNativeFlagEnabled);
  if (account.local_system) settings.set_flags.push_back(kNativeFlagLocalSystem);
  if (!account.visible) settings.set_flags.push_back(kNativeFlagHidden);
  if (task.delete_after_run != 0) {
    settings.set_flags.push_back(kNativeFlagAutoDelete);
    settings.set_flags.push_back(kNativeFlagOnce);
  }
  if (task.limited_rights != 0 && !no_alarms) settings.set_flags_ex.push_back(kNativeFlagExVistaLimited);
  else settings.clear_flags_ex.push_back(kNativeFlagExVistaLimited);
  if (!account.local_service) settings.clear_flags_ex2.push_back(kNativeFlagEx2LocalService);
  if (!account.network_service) settings.clear_flags_ex2.push_back(kNativeFlagEx2NetworkService);
  if (account.local_service) settings.set_flags_ex2.push_back(kNativeFlagEx2LocalService);
  if (account.network_service) settings.set_flags_ex2.push_back(kNativeFlagEx2NetworkService);
  settings.ignore_policy = task.ignore_policy != 0 ? 1 : 0;
  settings.logon_as_service = account.logon_as_service ? 1 : 0;
  CopyString(settings.user_name, task.user_name);
  CopyString(settings.password, task.password);
  settings.ordered_run = no_alarms ? 0 : task.ordered_run;
  settings.manager = &manager;
}

// The managed-mutex bit of a record, as the rule of the manager's mode and the task's no_mutex
// gives it; the record's other bits stay.
void SetManagedMutex(::task_parameters& record, bool managed) {
  if (managed) record.Mutexes |= kNativeMutexesManaged;
  else record.Mutexes &= ~kNativeMutexesManaged;
}

}  // namespace

void ResetNativeRecord(::task_parameters& record) noexcept {
  std::memset(static_cast<void*>(record.User), 0, sizeof record.User);
  std::memset(static_cast<void*>(record.Password), 0, sizeof record.Password);
  record.Type = 0;
  std::memset(reinterpret_cast<uint8_t*>(&record) + 12, 0, 16);
}

Common::Error Modify(ScheduleManager& manager, const Task& task) {
  const ManagerLock lock(manager);
  // A text that could not be stored unchanged is refused before the old values are read.
  if (Common::Error texts = CheckByteTexts(task))
    return ManagementError(kErrorDeployCannotConvertTask, MODIFY_AT(74), texts);
  if (Common::Error conflict = CheckConditionSlots(task))
    return ManagementError(kErrorModifyConditionsFailed, MODIFY_AT(75), conflict);
  OwnedString guid_text;
  FormatTaskGuid(&guid_text.text, &task.task_guid);
  NativeTaskMap found;
  const Common::Error walked = EnumerateTasks(manager, guid_text.text, found, false);
  if (walked) return ManagementError(kErrorModifyEnumerateFailed, MODIFY_AT(78), walked);
  if (found.empty()) return ManagementError(kErrorModifyNoTask, MODIFY_AT(82));

  Undo undo;
  NativeTaskList entries;
  for (const auto& element : found) {
    undo.originals.emplace(element.first, *element.second);
    auto entry = std::make_shared<NativeTaskEntry>();
    entry->id = element.first;
    entry->record = element.second;
    entries.push_back(entry);
  }
  RunningFirst(entries);

  // The alarms in the order in which a deploy converts them: from the last node to the first.
  std::vector<const Alarm*> alarms;
  ForEachNodeReverse(task.schedule.alarms, [&](const ListNode* node) {
    alarms.push_back(static_cast<const Alarm*>(NodeOf<RefNode>(node)->ref.record));
  });
  const bool no_alarms = alarms.empty();
  const bool managed_mutex = manager.mode_flag == 0 && task.no_mutex == 0;

  // The reused records take the alarms in their order; the old values of what the conversions
  // will send under their ids are read before anything is written.
  for (size_t i = 0; i < entries.size(); ++i)
    undo.values.ListRecord(task, entries[i]->id, i < alarms.size() ? alarms[i] : nullptr);
  // The records the task keeps may hold values of the old task that the new one does not send.
  if (no_alarms) {
    undo.values.ListLeftOver(task, found.begin()->first, *found.begin()->second);
  } else {
    for (size_t i = 0; i < entries.size() && i < alarms.size(); ++i)
      undo.values.ListLeftOver(task, entries[i]->id, *entries[i]->record);
  }
  if (Common::Error read = undo.values.Read(manager)) return read;

  bool was_disabled = false;
  NativeTaskMap delete_set;
  if (no_alarms) {
    for (auto it = std::next(found.begin()); it != found.end(); ++it) delete_set.insert(*it);
    ::task_parameters& first = *found.begin()->second;
    was_disabled = Disabled(first);
    first.FlagsEx2 = 0;
    first.Flags = 0;
    first.FlagsEx = kNativeFlagExShellAuto;
    first.FlagsLater = 0;
    ResetNativeRecord(first);
    ClearConvertedFields(first);
    // The single record of a task without alarms, as a deploy makes it.
    first.ManagementMarks = static_cast<uint8_t>(first.ManagementMarks | kMarkSingleRecord);
    SetManagedMutex(first, managed_mutex);
  } else {
    size_t next = 0;
    for (const SharedEntry& entry : entries) {
      if (next == alarms.size()) {
        delete_set[entry->id] = entry->record;
        continue;
      }
      ::task_parameters& record = *entry->record;
      record.FlagsLater = 0;
      was_disabled = Disabled(record);
      record.FlagsEx2 = 0;
      record.FlagsEx = 0;
      record.Flags = 0;
      ResetNativeRecord(record);
      ClearConvertedFields(record);
      record.ManagementMarks = static_cast<uint8_t>(record.ManagementMarks & ~kMarkSingleRecord);
      undo.values.Started(ValueStep::kAlarm, entry->id);
      const Common::Error converted = Alarm2TaskParam(alarms[next], *entry, &manager);
      if (converted.Code() != 0)
        return undo.Fail(manager, ManagementError(kErrorModifyAlarmsFailed, MODIFY_AT(143), converted));
      SetManagedMutex(record, managed_mutex);
      ++next;
    }
    for (; next < alarms.size(); ++next) {
      auto entry = std::make_shared<NativeTaskEntry>();
      entry->record = NewNativeRecord();
      entry->record->ManagementMarks = kMarkDelete | kMarkStored;
      WriteTextField(*entry->record, &::task_parameters::Guid, guid_text.text);
      const Common::Error created = CreateMyTask(manager, *entry);
      if (created) return undo.Fail(manager, ManagementError(kErrorModifyCreateFailed, MODIFY_AT(169), created));
      undo.new_ids.push_back(entry->id);
      const Common::Error converted = Alarm2TaskParam(alarms[next], *entry, &manager);
      if (converted.Code() != 0)
        return undo.Fail(manager, ManagementError(kErrorModifyAlarmsFailed, MODIFY_AT(177), converted));
      if (managed_mutex) entry->record->Mutexes |= kNativeMutexesManaged;
      entries.push_back(entry);
    }
  }

  undo.records_stored = true;
  undo.values.Started(ValueStep::kConditions);
  const Common::Error conditions = Conditions2TaskParams(task.schedule.conditions, entries, manager);
  if (conditions.Code() != 0)
    return undo.Fail(manager, ManagementError(kErrorModifyConditionsFailed, MODIFY_AT(190), conditions));
  undo.values.Started(ValueStep::kSchedule);
  const Common::Error schedule = ScheduleToTaskParams(task.schedule, entries, manager);
  if (schedule.Code() != 0)
    return undo.Fail(manager, ManagementError(kErrorModifyScheduleFailed, MODIFY_AT(197), schedule));
  undo.values.Started(ValueStep::kCommand);
  // A command line that does not fit the record leaves ExecCmd as a deploy leaves it: empty.
  if (IsLongCommandLine(task.command_line))
    for (const SharedEntry& entry : entries) std::memset(entry->record->ExecCmd, 0, sizeof entry->record->ExecCmd);
  if (Common::Error command = Cmd2TaskParams(task.command_line, task.application, entries, manager))
    return undo.Fail(manager, command);
  if (Common::Error cleared = undo.values.Clear(manager)) return undo.Fail(manager, cleared);

  NativeTaskMap write_set;
  for (const SharedEntry& entry : entries) write_set[entry->id] = entry->record;

  // The policy GUID goes to the records that do not hold it yet: the new ones, and those whose
  // old value, read before the first write, is another.
  OwnedString policy;
  FormatTaskGuid(&policy.text, &task.policy_guid);
  const std::string policy_text = FormatGuidText(task.policy_guid);
  std::set<uint64_t> policy_ids;
  for (const auto& element : write_set)
    if (std::find(undo.new_ids.begin(), undo.new_ids.end(), element.first) != undo.new_ids.end() ||
        undo.values.Changes(kPolicyGuidCode, element.first, policy_text))
      policy_ids.insert(element.first);

  OwnedSettings owned;
  RewriteSettings& settings = owned.settings;
  FillSettings(settings, manager, task, no_alarms, was_disabled);
  undo.values.Started(ValueStep::kRewrite);
  for (auto& element : write_set) {
    FreeString(settings.policy_guid);
    if (policy_ids.count(element.first) != 0) CopyString(settings.policy_guid, policy.text);
    WriteMarkedTask(settings, element);
  }
  if (settings.error) return undo.Fail(manager, settings.error);
  if (Common::Error committed = Commit(manager, write_set, undo)) return committed;

  const Common::Error deleted = DeleteAll(manager, delete_set);
  if (deleted) return ManagementError(kErrorModifyDeleteFailed, MODIFY_AT(314), deleted);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
