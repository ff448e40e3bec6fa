// Reading the alarm of one native record: the trigger kind from the record's flags, the fields
// from the record, and the extension data of the kinds that keep it in the service.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstring>
#include <memory>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_alarms_client.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

namespace Client = AlarmClient;

using namespace AlarmBits;

// Rule 8 is decided by the policy flag read from the service.
constexpr uint32_t kTaskFinishedRule = 0xFFFFFFFF;

// The kind of a record by the first rule that holds.
uint32_t KindOf(const ::task_parameters& record) noexcept {
  const uint32_t flags = record.Flags;
  const uint32_t ex = record.FlagsEx;
  if ((flags & kFlagTime) && (flags & kFlagOnce)) return kAlarmOnce;
  if (flags & kFlagTime) return kAlarmTime;
  if (flags & kFlagStartup) return kAlarmStartup;
  if ((flags & kFlagReboot) && (flags & kFlagShutdown)) return kAlarmShutdownAndReboot;
  if (flags & kFlagReboot) return kAlarmReboot;
  if (flags & kFlagShutdown) return kAlarmShutdown;
  if (flags & kFlagOnline) return kAlarmOnline;
  if (ex & kExTaskFinish) return kTaskFinishedRule;
  if ((flags & kFlagLogon) || (ex & kExLogon)) return kAlarmLogon;
  if (ex & kExLogoff) return kAlarmLogoff;
  if (ex & kExEventLog) return kAlarmEventLog;
  if (ex & kExDeviceChanged) return kAlarmDeviceChanged;
  if (record.FlagsEx2 & kEx2OnAc) return kAlarmOnAcPower;
  return kAlarmDriveSpace;
}

// An alarm being built; destroyed (callback, then the block) unless handed over.
struct AlarmDeleter {
  void operator()(Alarm* alarm) const noexcept { DestroyRecord(alarm); }
};
using AlarmHolder = std::unique_ptr<Alarm, AlarmDeleter>;

template <typename Record>
Record& As(const AlarmHolder& holder) {
  return *reinterpret_cast<Record*>(holder.get());
}

// 0x90044 for a client call that failed, with its error as reason.
Common::Error RequestFailed(const Common::Error& reason, Common::ErrorLocation location) {
  return ManagementError(kErrorConvertRequestFailed, location, reason);
}

// The GUID of a text read from the service (widened bytes): the zero GUID unless it is a whole
// GUID text.
TaskGuid ParseGuidText(const std::u16string& units) {
  std::string text;
  for (char16_t unit : units) text.push_back(static_cast<char>(unit & 0xFF));
  return ParseTaskGuidText(text.c_str());
}

void SetSid(AlarmLogon& alarm, const std::u16string& sid) {
  Client::AssignUnits(alarm.user_sid, sid);
  alarm.any_user = sid.empty() ? 2 : 1;
}

// The fields of each kind. Each answers the error that ends the conversion (empty: go on).

Common::Error FillOnce(AlarmOnce& alarm, const ::task_parameters& record) {
  alarm.start_date = record.Begin;
  alarm.start_time = record.Time;
  alarm.wake_on_lan = (record.FlagsEx & kExWakeUp) ? 1 : 0;
  return Common::Error();
}

Common::Error FillTime(AlarmTime& alarm, const SharedRecord& shared) {
  const ::task_parameters& record = *shared;
  alarm.wake_on_lan = (record.FlagsEx & kExWakeUp) ? 1 : 0;
  alarm.utc = (record.FlagsEx & kExUtcTime) ? 1 : 0;
  alarm.run_later = (record.FlagsLater & kLaterStartup) ? 1 : 0;
  alarm.skip_run = (record.FlagsEx & kExSkipRun) ? record.SkipCount : 0;
  alarm.time_from = record.Time;
  alarm.delay = record.Delay;
  alarm.time_to = record.EndTime;
  alarm.repeat_every = record.TimeInterval;
  alarm.date_from = record.Begin;
  alarm.date_to = record.End;
  alarm.delay_shifts_start = 0;
  RefPtr calendar{nullptr, nullptr};
  Common::Error error = TaskParam2Calendar(shared, calendar);
  if (error.Code() != 0)
    return ManagementError(kErrorConvertNativeToCalendar, ERROR_HERE("TaskParam2Alarm"), error);
  alarm.calendar = calendar;
  return Common::Error();
}

Common::Error FillTaskFinished(AlarmHolder& holder, ScheduleManager* manager, uint64_t id) {
  uint32_t policy = 0, seconds = 0;
  Common::Error error = Client::ReadNumber(ScheduleGetTaskFinishedPolicyFlag, manager, id, policy);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  error = Client::ReadNumber(ScheduleGetTaskFinishedSecondsInterval, manager, id, seconds);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  std::u16string text;
  error = Client::ReadText(ScheduleGetTaskFinishedTaskGuid, manager, id, text);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  const TaskGuid guid = ParseGuidText(text);
  if (policy != 0) {
    holder.reset(NewAlarmRecord(kAlarmSinceLastExec));
    AlarmSinceLastExec& alarm = As<AlarmSinceLastExec>(holder);
    alarm.task_guid = guid;
    alarm.seconds_interval = seconds;
    return Common::Error();
  }
  holder.reset(NewAlarmRecord(kAlarmTaskFinished));
  uint32_t criteria = 0;
  error = Client::ReadNumber(ScheduleGetTaskFinishedCriteria, manager, id, criteria);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  AlarmTaskFinished& alarm = As<AlarmTaskFinished>(holder);
  alarm.seconds_interval = seconds;
  alarm.criteria = static_cast<uint8_t>(criteria);
  alarm.task_guid = guid;
  return Common::Error();
}

Common::Error FillLogon(AlarmLogon& alarm, const ::task_parameters& record, ScheduleManager* manager, uint64_t id) {
  std::u16string sid;
  Common::Error error;
  if (record.Flags & kFlagLogon) {
    char16_t units[SCHEDULE_TEXT_UNITS] = {};
    const auto user_index = static_cast<uint32_t>(id >> 32);
    error = Client::Run([&](ScheduleErrorBlob* blob) {
      return ScheduleGetUserSid(Client::ConnectionOf(manager), units, blob, user_index);
    });
    units[SCHEDULE_TEXT_UNITS - 1] = 0;
    sid = units;
  } else {
    error = Client::ReadText(ScheduleGetLogonLogoffSid, manager, id, sid);
  }
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  SetSid(alarm, sid);
  return Common::Error();
}

Common::Error FillLogoff(AlarmLogoff& alarm, ScheduleManager* manager, uint64_t id) {
  std::u16string sid;
  const Common::Error error = Client::ReadText(ScheduleGetLogonLogoffSid, manager, id, sid);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  SetSid(alarm, sid);
  return Common::Error();
}

Common::Error FillEventLog(AlarmEventLog& alarm, ScheduleManager* manager, uint64_t id) {
  uint32_t event_id = 0, event_type = 0;
  std::u16string source, channel;
  Common::Error error = Client::ReadNumber(ScheduleGetEventLogMessageEventID, manager, id, event_id);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  error = Client::ReadNumber(ScheduleGetEventLogMessageEventType, manager, id, event_type);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  error = Client::ReadText(ScheduleGetEventLogMessageEventSource, manager, id, source);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  error = Client::ReadText(ScheduleGetEventLogMessageEventChannel, manager, id, channel);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  Client::AssignUnits(alarm.log_name, channel);
  Client::AssignUnits(alarm.event_source, source);
  alarm.event_id = event_id;
  alarm.event_type = static_cast<uint8_t>(event_type);
  return Common::Error();
}

Common::Error FillDeviceChanged(AlarmDeviceChanged& alarm, ScheduleManager* manager, uint64_t id) {
  uint32_t action = 1, hash = 0;
  std::u16string device;
  Common::Error error = Client::Run([&](ScheduleErrorBlob* blob) {
    return ScheduleGetDeviceChangedActionType(Client::ConnectionOf(manager), id, &action, blob);
  });
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  // A hash or ID that was never set (records written without them) reads as 0 and empty.
  error = Client::ReadNumber(ScheduleGetDeviceChangedHash, manager, id, hash);
  if (IsNotFoundError(error)) hash = 0;
  else if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  error = Client::ReadText(ScheduleGetDeviceChangedID, manager, id, device);
  if (IsNotFoundError(error)) device.clear();
  else if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("TaskParam2Alarm"));
  alarm.action_type = static_cast<uint8_t>(action);
  alarm.device_hash = hash;
  Client::AssignUnits(alarm.device_id, device);
  return Common::Error();
}

// Walks the task's volumes, each step with the previous volume's name as cursor, until the
// service reports the end. The nodes go to the front, so the list read from its last node to its
// first gives the service's order.
Common::Error FillDriveSpace(AlarmDriveSpace& alarm, ScheduleManager* manager, uint64_t id) {
  char16_t cursor[SCHEDULE_TEXT_UNITS] = {};
  for (;;) {
    uint32_t end = 0;
    uint64_t delta = 0, current = 0, last = 0;
    ClientRecord record;
    const int32_t ok = ScheduleDrvSpaceReadNextVolume(Client::ConnectionOf(manager), id, &end, cursor, &delta,
                                                      &current, &last, record.get());
    if (end != 0) return Common::Error();
    // A step that failed without reaching the end must not be taken for a volume, also when
    // it left no error behind: the walk would never end.
    if (ok == 0)
      return ManagementError(kErrorCannotReadFreeSpaceValue, ERROR_HERE("TaskParam2Alarm"), record.Error());
    cursor[SCHEDULE_TEXT_UNITS - 1] = 0;
    void* block = ScheduleAllocMemory(sizeof(VolumeNode));
    std::memset(block, 0, sizeof(VolumeNode));
    VolumeNode* node = static_cast<VolumeNode*>(block);
    LinkFront(alarm.volumes, &node->links);
    node->value = delta;
    AssignString(node->volume, cursor);
  }
}

}  // namespace

uint32_t NativeAlarmKind(const ::task_parameters& record) noexcept {
  const uint32_t kind = KindOf(record);
  return kind == kTaskFinishedRule ? kAlarmTaskFinished : kind;
}

Common::Error TaskParam2Alarm(const NativeTaskEntry& entry, RefPtr& alarm, ScheduleManager* manager) {
  const SharedRecord shared = entry.record;
  if (!shared) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Alarm"));
  const ::task_parameters& record = *shared;
  const uint64_t id = entry.id;
  const uint32_t kind = KindOf(record);

  AlarmHolder holder;
  if (kind != kTaskFinishedRule) holder.reset(NewAlarmRecord(kind));
  Common::Error error;
  switch (kind) {
    case kAlarmOnce:
      error = FillOnce(As<AlarmOnce>(holder), record);
      break;
    case kAlarmTime:
      error = FillTime(As<AlarmTime>(holder), shared);
      break;
    case kAlarmStartup:
      As<AlarmStartup>(holder).delay = record.Delay;
      break;
    case kTaskFinishedRule:
      error = FillTaskFinished(holder, manager, id);
      break;
    case kAlarmLogon:
      error = FillLogon(As<AlarmLogon>(holder), record, manager, id);
      break;
    case kAlarmLogoff:
      error = FillLogoff(As<AlarmLogoff>(holder), manager, id);
      break;
    case kAlarmEventLog:
      error = FillEventLog(As<AlarmEventLog>(holder), manager, id);
      break;
    case kAlarmDeviceChanged:
      error = FillDeviceChanged(As<AlarmDeviceChanged>(holder), manager, id);
      break;
    case kAlarmDriveSpace:
      error = FillDriveSpace(As<AlarmDriveSpace>(holder), manager, id);
      if (error.Code() == 0 && As<AlarmDriveSpace>(holder).volumes.count == 0) return Common::Error();
      break;
    default:  // shutdown, reboot, both, online, on AC power: no payload
      break;
  }
  if (error.Code() != 0) return error;

  ReleaseAlarmRef(alarm);
  AdoptRecord(alarm, holder.release());
  return Common::Error();
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
