// A whole management task to and from the native records that carry it: one record per alarm,
// all with the task's GUID text.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/ver2/lib/api_extensions.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Flag bits of the native record behind the Task's flag bytes.
constexpr uint32_t kFlagsAutoDelete = 0x2;
constexpr uint32_t kFlagsOnce = 0x4;
constexpr uint32_t kFlagsHidden = 0x800;
constexpr uint32_t kFlagsLocalSystem = 0x80000000u;
constexpr uint32_t kFlagsExLogonService = 0x8;
constexpr uint32_t kFlagsExVistaLimited = 0x10;
constexpr uint32_t kFlagsExIgnorePolicy = 0x20000000u;
constexpr uint32_t kFlagsEx2OrderedRunClient = 0x2;
constexpr uint32_t kFlagsEx2LocalService = 0x4;
constexpr uint32_t kFlagsEx2NetworkService = 0x8;
// The Mutexes bit of a task that takes part in the product's mutual exclusion.
constexpr uint32_t kMutexesManaged = 0x2;

// The zero time stamp, sent for a time the C library cannot convert.
const ScheduleTimeStamp kZeroTimeStamp{};

// Holds one reference to an alarm or condition record until it goes.
class HeldRef {
 public:
  explicit HeldRef(void (*release)(RefPtr&) noexcept) : release_(release) {}
  ~HeldRef() { release_(ref); }
  HeldRef(const HeldRef&) = delete;
  HeldRef& operator=(const HeldRef&) = delete;

  bool Valid() const { return ref.record != nullptr && ref.counter != nullptr && *ref.counter > 0; }

  RefPtr ref{nullptr, nullptr};

 private:
  void (*release_)(RefPtr&) noexcept;
};

// A list of condition references emptied when it goes.
class TemporaryList {
 public:
  TemporaryList() { InitList(list); }
  ~TemporaryList() { ClearRefList(list); }
  TemporaryList(const TemporaryList&) = delete;
  TemporaryList& operator=(const TemporaryList&) = delete;

  List list;
};

// The local broken-down time of `seconds` as a native stamp; the zero stamp with daylight code 1
// for a negative time or one the C library cannot convert.
ScheduleTimeStamp LocalTimeStamp(int64_t seconds) {
  ScheduleTimeStamp stamp = kZeroTimeStamp;
  std::tm fields{};
  const std::time_t value = static_cast<std::time_t>(seconds);
  if (seconds < 0 || localtime_r(&value, &fields) == nullptr) {
    stamp.Daylight = SCHEDULE_DAYLIGHT_STANDARD;
    return stamp;
  }
  stamp.Second = static_cast<uint8_t>(fields.tm_sec);
  stamp.Minute = static_cast<uint8_t>(fields.tm_min);
  stamp.Hour = static_cast<uint8_t>(fields.tm_hour);
  stamp.Day = static_cast<uint8_t>(fields.tm_mday);
  stamp.Month = static_cast<uint8_t>(fields.tm_mon + 1);
  stamp.Year = static_cast<uint16_t>(fields.tm_year + 1900);
  stamp.Daylight = fields.tm_isdst > 0    ? SCHEDULE_DAYLIGHT_SAVING
                   : fields.tm_isdst == 0 ? SCHEDULE_DAYLIGHT_STANDARD
                                          : SCHEDULE_DAYLIGHT_UNKNOWN;
  return stamp;
}

// One alarm as a new native task: created in the service with the delete mark and the task's GUID
// text, then converted. The entry joins `entries` as soon as the service has the record, so that a
// caller cleaning up after a failure finds every record that was created.
Common::Error AlarmToNewRecord(const Task& task, const Alarm* alarm, NativeTaskList& entries,
                               ScheduleManager& manager) {
  SharedRecord record = NewNativeRecord();
  record->ManagementMarks = static_cast<uint8_t>(record->ManagementMarks | kMarkDelete | kMarkStored);
  const std::string guid = FormatGuidText(task.task_guid);
  const std::u16string guid_text(guid.begin(), guid.end());
  WriteTextField(*record, &::task_parameters::Guid, guid_text.data(), guid_text.size());
  uint64_t id = 0;
  {
    ClientRecord reply;
    if (ScheduleCreateTask(Connection(manager), &id, record.get(), reply.get()) == 0)
      return ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("Task2TaskParams"), reply.blob());
  }
  if (id == 0) return ManagementError(kErrorCreateTaskNullId, ERROR_HERE("Task2TaskParams"));

  auto entry = std::make_shared<NativeTaskEntry>();
  entry->id = id;
  entry->record = record;
  entries.push_back(entry);
  const Common::Error converted = Alarm2TaskParam(alarm, *entry, &manager);
  if (converted.Code() != 0)
    return ManagementError(kErrorConvertAlarmsToNative, ERROR_HERE("Task2TaskParams"), converted);
  if (manager.mode_flag == 0 && task.no_mutex == 0) entry->record->Mutexes |= kMutexesManaged;

  if (alarm != nullptr && AlarmKindOf(*alarm) == kAlarmSinceLastExec && task.statistics.next_run_time != 0) {
    const ScheduleTimeStamp stamp = LocalTimeStamp(task.statistics.next_run_time);
    ClientRecord reply;
    if (SetTaskTimeStamp(Connection(manager), entry->id, &stamp, reply.get()) == 0)
      return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Task2TaskParams"),
                             ClientFailure(reply, ERROR_HERE("Task2TaskParams")));
  }
  return {};
}

void SetIf(uint8_t& flag, bool condition) {
  if (condition) flag = 1;
}

// The Task's flag bytes that the record has set (bytes already 1 stay 1).
void ReadFlagBytes(const ::task_parameters& record, Task& task) {
  const uint32_t flags = record.Flags;
  const uint32_t flags_ex = record.FlagsEx;
  const uint32_t flags_ex2 = record.FlagsEx2;
  SetIf(task.ignore_policy, (flags_ex & kFlagsExIgnorePolicy) != 0);
  SetIf(task.run_as_local_system, (flags & kFlagsLocalSystem) != 0);
  SetIf(task.run_as_local_service, (flags_ex2 & kFlagsEx2LocalService) != 0);
  SetIf(task.run_as_network_service, (flags_ex2 & kFlagsEx2NetworkService) != 0);
  SetIf(task.logon_as_service, (flags_ex & kFlagsExLogonService) != 0);
  SetIf(task.limited_rights, (flags_ex & kFlagsExVistaLimited) != 0);
  SetIf(task.visible, (flags & kFlagsHidden) == 0);
  SetIf(task.delete_after_run, (flags & kFlagsAutoDelete) != 0 && (flags & kFlagsOnce) != 0);
  SetIf(task.ordered_run, (flags_ex2 & kFlagsEx2OrderedRunClient) != 0);
}

}  // namespace

Common::Error Task2TaskParams(const Task& task, NativeTaskList& entries, ScheduleManager& manager) {
  Common::Error failure;
  ForEachNodeReverse(task.schedule.alarms, [&](const ListNode* node) {
    if (failure) return;
    const Alarm* alarm = static_cast<const Alarm*>(NodeOf<RefNode>(node)->ref.record);
    failure = AlarmToNewRecord(task, alarm, entries, manager);
  });
  if (failure) return failure;

  const Common::Error conditions = Conditions2TaskParams(task.schedule.conditions, entries, manager);
  if (conditions.Code() != 0)
    return ManagementError(kErrorConvertConditionsToNative, ERROR_HERE("Task2TaskParams"), conditions);
  if (Common::Error command = Cmd2TaskParams(task.command_line, task.application, entries, manager)) return command;
  const Common::Error schedule = ScheduleToTaskParams(task.schedule, entries, manager);
  if (schedule.Code() != 0)
    return ManagementError(kErrorConvertScheduleToNative, ERROR_HERE("Task2TaskParams"), schedule);
  return {};
}

Common::Error TaskParams2Task(NativeTaskList& entries, Task& task, ScheduleManager& manager) {
  ResolveNativeIds(entries, manager);
  for (const SharedEntry& entry : entries) {
    if (!entry || !entry->record)
      return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParams2Task"));
    HeldRef alarm(&ReleaseAlarmRef);
    const Common::Error read = TaskParam2Alarm(*entry, alarm.ref, &manager);
    if (read.Code() != 0) return ManagementError(kErrorConvertNativeToAlarms, ERROR_HERE("TaskParams2Task"), read);
    if (alarm.Valid()) ListPushFront(task.schedule.alarms, alarm.ref);
    ReadFlagBytes(*entry->record, task);
  }

  TemporaryList conditions;
  const Common::Error read = TaskParams2Conditions(entries, conditions.list, manager);
  if (read.Code() != 0)
    return ManagementError(kErrorConvertNativeToConditions, ERROR_HERE("TaskParams2Task"), read);
  ForEachNodeReverse(conditions.list, [&](const ListNode* node) {
    const RefPtr& condition = NodeOf<RefNode>(node)->ref;
    if (condition.record != nullptr && condition.counter != nullptr && *condition.counter > 0)
      ListPushFront(task.schedule.conditions, condition);
  });

  const Common::Error schedule = TaskParams2Schedule(entries, task.schedule, manager);
  if (schedule.Code() != 0)
    return ManagementError(kErrorConvertNativeToSchedule, ERROR_HERE("TaskParams2Task"), schedule);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
