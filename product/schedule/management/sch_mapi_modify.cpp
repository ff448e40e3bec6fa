// Modify: the settings of an existing management task replace those of its native records. The
// records keep their ids where they can: existing records (running ones first) take the alarms,
// alarms beyond them get new records, and records beyond the alarms are deleted once the new
// settings are committed. Every record is rewritten marked and all are committed together.
//
// When a step from the condition conversion on fails, the records the task had get their previous
// versions back, the new records are deleted and the surplus records are kept, so the task stays
// as it was (apart from values the conversions already sent by id).
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_modify"

#include <algorithm>
#include <cstring>
#include <map>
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

namespace SchedulerVer3 {
namespace ScheduleManagement {

// Clears the account fields and the trigger of a record that is given new settings.
void ResetNativeRecord(::task_parameters& record) noexcept;

namespace {

#define MODIFY_AT(line) ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Modify", line)

using Snapshots = NativeRecordCopies;

// A model string freed when it goes.
class OwnedString {
 public:
  OwnedString() = default;
  ~OwnedString() { FreeString(text); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;

  String text{nullptr, 0, 0};
};

// The rewrite settings own copies of three strings.
class OwnedSettings {
 public:
  OwnedSettings() = default;
  ~OwnedSettings() {
    FreeString(settings.policy_guid);
    FreeString(settings.user_name);
    FreeString(settings.password);
  }
  OwnedSettings(const OwnedSettings&) = delete;
  OwnedSettings& operator=(const OwnedSettings&) = delete;

  RewriteSettings settings;
};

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

// Deletes the new records; failures are dropped (the records are marked and out of sight).
void DeleteNewRecords(ScheduleManager& manager, const std::vector<uint64_t>& new_ids) {
  NativeTaskMap map;
  for (uint64_t id : new_ids) map[id] = nullptr;
  DeleteAllQuietly(manager, map);
}

// Gives every record that the task had before its previous version back (the condition conversion
// and the rewrite may have stored any of them marked) and deletes the new records. Best effort:
// failures are dropped.
void RestoreTask(ScheduleManager& manager, const Snapshots& originals, const std::vector<uint64_t>& new_ids) {
  for (const auto& original : originals) {
    ::task_parameters record = original.second;
    const SecretWipe wipe(&record, sizeof record);
    uint64_t target = original.first;
    ClientRecord client;
    (void)ScheduleCreateTask(Connection(manager), &target, &record, client.get());
  }
  DeleteNewRecords(manager, new_ids);
}

// Clears the delete mark of every record of the write set. When a rewrite fails the task is
// restored and the outcome is 0x9003D with the last rewrite failure as reason.
Common::Error Commit(ScheduleManager& manager, NativeTaskMap& write_set, const Snapshots& originals,
                     const std::vector<uint64_t>& new_ids) {
  Common::Error failure;
  bool failed = false;
  for (auto& element : write_set) {
    ::task_parameters& record = *element.second;
    record.ManagementMarks = static_cast<uint8_t>(record.ManagementMarks & ~kMarkDelete);
    uint64_t id = element.first;
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, &record, client.get()) != 0) continue;
    failed = true;
    const Common::Error reason = client.Error();
    if (reason.Code() != 0)
      failure = ManagementError(kErrorCreateTaskApiFailed,
                                ERROR_LOCATION("product/schedule/management/schedule_manager", "ClearDeleteMark", 353),
                                reason);
  }
  if (!failed) return {};
  RestoreTask(manager, originals, new_ids);
  return ManagementError(kErrorDeploySendFailed,
                         ERROR_LOCATION("product/schedule/management/schedule_manager", "ClearDeleteMark", 361), failure);
}

void FillSettings(RewriteSettings& settings, ScheduleManager& manager, const Task& task, bool no_alarms,
                  bool was_disabled) {
  const AccountFlags account = AccountRule(task);
  if (no_alarms) settings.clear_flags.push_back(0xFFFFFFFFu);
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
  if (task.limited_rights != 0) settings.set_flags_ex.push_back(kNativeFlagExVistaLimited);
  else settings.clear_flags_ex.push_back(kNativeFlagExVistaLimited);
  if (!account.local_service) settings.clear_flags_ex2.push_back(kNativeFlagEx2LocalService);
  if (!account.network_service) settings.clear_flags_ex2.push_back(kNativeFlagEx2NetworkService);
  if (account.local_service) settings.set_flags_ex2.push_back(kNativeFlagEx2LocalService);
  if (account.network_service) settings.set_flags_ex2.push_back(kNativeFlagEx2NetworkService);
  if (task.ignore_policy != 0) FormatTaskGuid(&settings.policy_guid, &task.policy_guid);
  settings.ignore_policy = 0;
  settings.logon_as_service = account.logon_as_service ? 1 : 0;
  CopyString(settings.user_name, task.user_name);
  CopyString(settings.password, task.password);
  settings.ordered_run = 2;
  settings.manager = &manager;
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
  OwnedString guid_text;
  FormatTaskGuid(&guid_text.text, &task.task_guid);
  NativeTaskMap found;
  const Common::Error walked = EnumerateTasks(manager, guid_text.text, found, false);
  if (walked) return ManagementError(kErrorModifyEnumerateFailed, MODIFY_AT(78), walked);
  if (found.empty()) return ManagementError(kErrorModifyNoTask, MODIFY_AT(82));

  Snapshots originals;
  NativeTaskList entries;
  for (const auto& element : found) {
    originals.emplace(element.first, *element.second);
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

  bool was_disabled = false;
  NativeTaskMap delete_set;
  std::vector<uint64_t> new_ids;
  if (no_alarms) {
    for (auto it = std::next(found.begin()); it != found.end(); ++it) delete_set.insert(*it);
    ::task_parameters& first = *found.begin()->second;
    was_disabled = Disabled(first);
    first.FlagsEx2 = 0;
    first.Flags = 0;
    first.FlagsEx = kNativeFlagExShellAuto;
    first.FlagsLater = kNativeFlagLaterMutexes;
    ResetNativeRecord(first);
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
      const Common::Error converted = Alarm2TaskParam(alarms[next], *entry, &manager);
      if (converted.Code() != 0) {
        DeleteNewRecords(manager, new_ids);
        return ManagementError(kErrorModifyAlarmsFailed, MODIFY_AT(143), converted);
      }
      if (managed_mutex) record.Mutexes |= kNativeMutexesManaged;
      ++next;
    }
    for (; next < alarms.size(); ++next) {
      auto entry = std::make_shared<NativeTaskEntry>();
      entry->record = NewNativeRecord();
      entry->record->ManagementMarks = kMarkDelete | kMarkStored;
      WriteTextField(*entry->record, &::task_parameters::Guid, guid_text.text);
      const Common::Error created = CreateMyTask(manager, *entry);
      if (created) {
        DeleteNewRecords(manager, new_ids);
        return ManagementError(kErrorModifyCreateFailed, MODIFY_AT(169), created);
      }
      new_ids.push_back(entry->id);
      const Common::Error converted = Alarm2TaskParam(alarms[next], *entry, &manager);
      if (converted.Code() != 0) {
        DeleteNewRecords(manager, new_ids);
        return ManagementError(kErrorModifyAlarmsFailed, MODIFY_AT(177), converted);
      }
      if (managed_mutex) entry->record->Mutexes |= kNativeMutexesManaged;
      entries.push_back(entry);
    }
  }

  const Common::Error conditions = Conditions2TaskParams(task.schedule.conditions, entries, manager);
  if (conditions.Code() != 0) {
    RestoreTask(manager, originals, new_ids);
    return ManagementError(kErrorModifyConditionsFailed, MODIFY_AT(190), conditions);
  }
  const Common::Error schedule = ScheduleToTaskParams(task.schedule, entries, manager);
  if (schedule.Code() != 0) {
    RestoreTask(manager, originals, new_ids);
    return ManagementError(kErrorModifyScheduleFailed, MODIFY_AT(197), schedule);
  }
  if (Common::Error command = Cmd2TaskParams(task.command_line, task.application, entries, manager)) {
    RestoreTask(manager, originals, new_ids);
    return command;
  }

  NativeTaskMap write_set;
  for (const SharedEntry& entry : entries) write_set[entry->id] = entry->record;

  OwnedSettings owned;
  RewriteSettings& settings = owned.settings;
  FillSettings(settings, manager, task, no_alarms, was_disabled);
  for (auto& element : write_set) WriteMarkedTask(settings, element);
  if (settings.error) {
    RestoreTask(manager, originals, new_ids);
    return settings.error;
  }
  if (Common::Error committed = Commit(manager, write_set, originals, new_ids)) return committed;

  const Common::Error deleted = DeleteAll(manager, delete_set);
  if (deleted) return ManagementError(kErrorModifyDeleteFailed, MODIFY_AT(314), deleted);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
