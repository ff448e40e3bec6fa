// Writing one alarm into a native record: the trigger flags and time fields in the record, and
// the extension data of the kinds that keep it in the service under the record's native id.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <string>

#include "product/core/common/date_time.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_alarms_client.h"
#include "product/schedule/management/sch_mapi_conversions.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

namespace Client = AlarmClient;

using namespace AlarmBits;

template <typename Record>
const Record& As(const Alarm& alarm) {
  return *reinterpret_cast<const Record*>(&alarm);
}

// The kinds whose data goes to the service.
bool NeedsManager(uint32_t kind) noexcept {
  switch (kind) {
    case kAlarmLogon:
    case kAlarmLogoff:
    case kAlarmTaskFinished:
    case kAlarmSinceLastExec:
    case kAlarmEventLog:
    case kAlarmDeviceChanged:
    case kAlarmDriveSpace:
      return true;
    default:
      return false;
  }
}

bool IsKnownKind(uint32_t kind) noexcept { return AlarmRecordSize(kind) != 0; }

// 0x90044 for a client call that failed, with its error as reason.
Common::Error RequestFailed(const Common::Error& reason, Common::ErrorLocation location) {
  return ManagementError(kErrorConvertRequestFailed, location, reason);
}

Common::Error WriteTime(const AlarmTime& alarm, NativeTaskEntry& entry) {
  ::task_parameters& record = *entry.record;
  record.Flags |= kFlagTime;
  if (alarm.wake_on_lan != 0) record.FlagsEx |= kExWakeUp;
  if (alarm.utc != 0) record.FlagsEx |= kExUtcTime;
  if (alarm.run_later != 0) record.FlagsLater |= kLaterStartup;
  if (alarm.skip_run != 0) {
    record.FlagsEx |= kExSkipRun;
    record.AlreadySkipped = alarm.skip_run;
    record.SkipCount = alarm.skip_run;
  }

  // The time of day goes through a UTC value on today's date, so that a delay that moves the
  // start wraps past midnight; the time itself is never shifted between local time and UTC.
  const Common::DateTime now = Common::DateTime::Now();
  Common::DateTime start;
  start.FromFields(now.GetYear(), now.GetMonth(), now.GetDay(), alarm.time_from.Hour, alarm.time_from.Minute,
                   alarm.time_from.Second, 0, -1);
  if (alarm.delay_shifts_start == 0)
    record.Delay = alarm.delay;
  else
    start.AddSeconds(alarm.delay);
  record.Time.Second = static_cast<uint8_t>(start.GetSecond());
  record.Time.Minute = static_cast<uint8_t>(start.GetMinute());
  record.Time.Hour = static_cast<uint8_t>(start.GetHour());

  record.EndTime = alarm.time_to;
  record.TimeInterval = alarm.repeat_every;
  record.Begin = alarm.date_from;
  record.End = alarm.date_to;

  if (alarm.calendar.record != nullptr) {
    const Common::Error error = Calendar2TaskParam(*static_cast<const Calendar*>(alarm.calendar.record), entry);
    if (error.Code() != 0)
      return ManagementError(kErrorConvertCalendarToNative, ERROR_HERE("Alarm2TaskParam"), error);
  }
  return Common::Error();
}

void WriteOnce(const AlarmOnce& alarm, ::task_parameters& record) {
  record.Flags |= kFlagOnce | kFlagTime;
  if (alarm.wake_on_lan != 0) record.FlagsEx |= kExWakeUp;
  record.Time = alarm.start_time;
  record.Begin = alarm.start_date;
  record.End = alarm.start_date;
}

// The SID of a logon or logoff alarm: empty for any user, else the alarm's; no SID is only
// allowed for any user. A SID with a length but no text is no SID: sent, it would be the empty
// SID of any user.
Common::Error WriteSid(const AlarmLogon& alarm, ScheduleManager& manager, const NativeTaskEntry& entry) {
  const bool no_sid = alarm.user_sid.length == 0 || alarm.user_sid.data == nullptr;
  if (no_sid && alarm.any_user != 2)
    return ManagementError(kErrorSidEmpty, ERROR_HERE("Alarm2TaskParam"));
  const String none{nullptr, 0, 0};
  const Common::Error error = WriteLogonLogoffSid(manager, entry, alarm.any_user == 2 ? none : alarm.user_sid);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  return Common::Error();
}

// Task-finished and since-last-exec alarms: the criteria (task finished only), the other task's
// GUID text, the interval and the policy flag that tells the two apart.
Common::Error WriteTaskFinished(const TaskGuid& guid, uint32_t seconds, const uint8_t* criteria,
                                ScheduleManager* manager, uint64_t id) {
  Common::Error error;
  if (criteria != nullptr) {
    error = Client::WriteNumber(ScheduleSetTaskFinishedCriteria, manager, id, *criteria);
    if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  }
  error = Client::WriteText(ScheduleSetTaskFinishedTaskGuid, manager, id, FormatGuidText(guid));
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteNumber(ScheduleSetTaskFinishedSecondsInterval, manager, id, seconds);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteNumber(ScheduleSetTaskFinishedPolicyFlag, manager, id, criteria != nullptr ? 0 : 1);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  return Common::Error();
}

// The channel and source are narrowed before the first request, so that a refused text sends
// nothing.
Common::Error WriteEventLog(const AlarmEventLog& alarm, ScheduleManager* manager, uint64_t id) {
  std::string channel;
  if (Common::Error refused = NarrowUpToNul(alarm.log_name, channel, ERROR_HERE("Alarm2TaskParam"))) return refused;
  std::string source;
  if (Common::Error refused = NarrowUpToNul(alarm.event_source, source, ERROR_HERE("Alarm2TaskParam"))) return refused;
  Common::Error error = Client::WriteNumber(ScheduleSetEventLogMessageEventID, manager, id, alarm.event_id);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteNumber(ScheduleSetEventLogMessageEventType, manager, id, alarm.event_type);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteText(ScheduleSetEventLogMessageEventChannel, manager, id, channel);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteText(ScheduleSetEventLogMessageEventSource, manager, id, source);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  return Common::Error();
}

Common::Error WriteDeviceChanged(const AlarmDeviceChanged& alarm, ScheduleManager* manager,
                                 const NativeTaskEntry& entry) {
  const uint64_t id = entry.id;
  // The hash and the ID are written also when they are 0 and empty, so that reading them back
  // finds a value.
  Common::Error error = Client::WriteNumber(ScheduleSetDeviceChangedHash, manager, id, alarm.device_hash);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = WriteDeviceChangedId(*manager, entry, alarm.device_id);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  error = Client::WriteNumber(ScheduleSetDeviceChangedActionType, manager, id, alarm.action_type);
  if (error.Code() != 0) return RequestFailed(error, ERROR_HERE("Alarm2TaskParam"));
  return Common::Error();
}

// Adds the volumes from the list's last node to its first, the order in which they were read.
Common::Error WriteDriveSpace(const AlarmDriveSpace& alarm, ScheduleManager* manager, uint64_t id) {
  Common::Error failure;
  ForEachNodeReverse(alarm.volumes, [&](const ListNode* links) {
    if (failure.Code() != 0) return;
    const VolumeNode* node = NodeOf<VolumeNode>(links);
    const std::u16string name = ToU16String(node->volume);
    const Common::Error error = Client::Run([&](ScheduleErrorBlob* blob) {
      return ScheduleDrvSpaceAddVolume(Client::ConnectionOf(manager), id, name.c_str(), node->value, blob);
    });
    if (error.Code() != 0)
      failure = ManagementError(kErrorCannotScheduleFreeSpaceRun, ERROR_HERE("Alarm2TaskParam"), error);
  });
  return failure;
}

}  // namespace

Common::Error Alarm2TaskParam(const Alarm* alarm, NativeTaskEntry& entry, ScheduleManager* manager) {
  if (alarm == nullptr) return ManagementError(kErrorAlarmPointerNull, ERROR_HERE("Alarm2TaskParam"));
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("Alarm2TaskParam"));
  ::task_parameters& record = *entry.record;
  const uint64_t id = entry.id;
  record.Flags |= kFlagHidden | kFlagToken;

  const uint32_t kind = AlarmKindOf(*alarm);
  if (!IsKnownKind(kind)) return ManagementError(kErrorAlarmTypeNotSupported, ERROR_HERE("Alarm2TaskParam"));
  if (NeedsManager(kind) && manager == nullptr)
    return ManagementError(kErrorSchedulerNotCreated, ERROR_HERE("Alarm2TaskParam"));

  Common::Error error;
  switch (kind) {
    case kAlarmTime:
      error = WriteTime(As<AlarmTime>(*alarm), entry);
      break;
    case kAlarmOnce:
      WriteOnce(As<AlarmOnce>(*alarm), record);
      break;
    case kAlarmStartup:
      record.Flags |= kFlagStartup;
      record.Delay = As<AlarmStartup>(*alarm).delay;
      break;
    case kAlarmShutdown:
      record.Flags |= kFlagShutdown;
      break;
    case kAlarmReboot:
      record.Flags |= kFlagReboot;
      break;
    case kAlarmShutdownAndReboot:
      record.Flags |= kFlagShutdown | kFlagReboot;
      break;
    case kAlarmOnline:
      record.Flags |= kFlagOnline;
      break;
    case kAlarmOnAcPower:
      record.FlagsEx2 |= kEx2OnAc;
      break;
    case kAlarmLogon:
      record.FlagsEx |= kExLogon;
      record.Flags &= ~kFlagHidden;
      error = WriteSid(As<AlarmLogon>(*alarm), *manager, entry);
      break;
    case kAlarmLogoff:
      record.FlagsEx |= kExLogoff;
      error = WriteSid(As<AlarmLogoff>(*alarm), *manager, entry);
      break;
    case kAlarmTaskFinished: {
      record.FlagsEx |= kExTaskFinish;
      const AlarmTaskFinished& finished = As<AlarmTaskFinished>(*alarm);
      const uint8_t criteria = finished.criteria;
      error = WriteTaskFinished(finished.task_guid, finished.seconds_interval, &criteria, manager, id);
      break;
    }
    case kAlarmSinceLastExec: {
      record.FlagsEx |= kExTaskFinish;
      const AlarmSinceLastExec& since = As<AlarmSinceLastExec>(*alarm);
      error = WriteTaskFinished(since.task_guid, since.seconds_interval, nullptr, manager, id);
      break;
    }
    case kAlarmEventLog:
      record.FlagsEx |= kExEventLog;
      error = WriteEventLog(As<AlarmEventLog>(*alarm), manager, id);
      break;
    case kAlarmDeviceChanged:
      record.FlagsEx |= kExDeviceChanged;
      error = WriteDeviceChanged(As<AlarmDeviceChanged>(*alarm), manager, entry);
      break;
    case kAlarmDriveSpace:
      error = WriteDriveSpace(As<AlarmDriveSpace>(*alarm), manager, id);
      break;
    default:
      break;
  }
  if (error.Code() != 0) return error;

  record.ProductSpecificFlags = 1;
  if (manager != nullptr) record.Product = manager->product;
  record.FlagsEx |= kExShellAuto;
  record.FlagsLater |= kLaterMutexes;
  return Common::Error();
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
