// The job-document writer: the root, event and schedule members of one task's document.
#include "product/schedule/ver2/rest/job_writer.h"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/schedule/management/model.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

namespace Model = SchedulerVer3::ScheduleManagement;

namespace {

// Builds the JSON document of one task from its management record. JobToJson writes the root
// members and delegates the event to WriteEvent and the schedule to WriteSchedule, which in turn
// walks the alarm and condition lists. Both lists are visited from last node to first, because the
// reader links each record at the front; this brings back the reading order. Each record's kind
// selects the concrete type it is cast to, and kinds without a JSON form are passed over. Time
// alarms are the exception to one record per member: they are collected first and merged into a
// single object.
std::string GuidText(const ScheduleManagementGuid& guid) {
  // The text has 32 hexadecimal digits and 4 hyphens, 36 characters, so it fits with its
  // terminating NUL.
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid.Data1),
                unsigned(guid.Data2), unsigned(guid.Data3), guid.Data4[0], guid.Data4[1], guid.Data4[2],
                guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6], guid.Data4[7]);
  return text;
}

// Compares length and then each UTF-16 unit, so case and path spelling must match exactly. A null
// data pointer with a length above 0 counts as no match.
bool IsJobRunner(const ScheduleManagementString& application) {
  const std::u16string& runner = JobRunnerPath();
  if (application.length != runner.size()) return false;
  for (uint32_t i = 0; i < application.length; ++i) {
    if (application.data == nullptr || application.data[i] != runner[i]) return false;
  }
  return true;
}

Json::Value WriteEvent(const Model::Task& task) {
  Json::Value event(Json::objectValue);
  // Split for both branches: the job runner's arguments carry the event's own fields, while any
  // other application's arguments are the payload themselves.
  std::vector<std::string> args = SplitCommandLine(ToUtf8(task.command_line));
  if (IsJobRunner(task.application)) {
    // Makes the three indexes below valid whatever the command line held: missing arguments become
    // empty texts, and extra ones are dropped.
    args.resize(3);
    event[kEventType] = args[0];
    event[kEventReceiver] = args[1];
    // The reader's verdict does not matter: whatever it built is the payload.
    Json::Value payload;
    ReadJsonStrict(args[2].data(), args[2].size(), payload, nullptr);
    event[kEventPayload] = payload;
  } else {
    // Any other application is shown as a command event, with the program as receiver and its
    // arguments as an array of strings.
    event[kEventType] = kEventTypeCommand;
    event[kEventReceiver] = ToUtf8(task.application);
    event[kEventPayload] = StringVectorToJson(args);
  }
  return event;
}

// Calls visit(record) for the records of a reference list from its last node to its first,
// skipping nodes without a record.
template <typename Record, typename Visit>
void ForEachRecordReverse(const Model::List& list, Visit&& visit) {
  // The list links sit inside a larger node, and NodeOf gets from the links to that node. The cast
  // to Record is unchecked, so the caller must name the type that the list really holds.
  Model::ForEachNodeReverse(list, [&](const Model::ListNode* links) {
    const auto* node = Model::NodeOf<Model::RefNode>(links);
    if (node->ref.record != nullptr) visit(*static_cast<const Record*>(node->ref.record));
  });
}

// Serves both logon and logoff alarms. Only the value 2 of any_user is written as true; every
// other value gives false.
Json::Value WriteLogon(const ScheduleManagementAlarmLogon& alarm) {
  Json::Value value(Json::objectValue);
  value[kUserSid] = ToUtf8(alarm.user_sid);
  value[kAnyUser] = alarm.any_user == 2;
  return value;
}

// Shared by the startup delay and the interval since the last run, which both appear as an object
// with a delay member.
Json::Value WriteDelay(uint32_t seconds) {
  Json::Value value(Json::objectValue);
  value[kDelay] = WriteDuration(seconds);
  return value;
}

// One alarm of a kind other than the time alarm; false for the kinds that are not written.
bool WriteAlarm(const ScheduleManagementAlarm& alarm, Json::Value& alarms) {
  // The kind must be tested before any cast, since the reference is typed only as the general
  // alarm. Each case casts to the record type that belongs to its kind.
  switch (static_cast<uint32_t>(alarm.kind)) {
    case SCHEDULE_ALARM_ONCE: {
      const auto& once = reinterpret_cast<const ScheduleManagementAlarmOnce&>(alarm);
      Json::Value value(Json::objectValue);
      // Date and time are checked separately, so an unusable one is left out while the other
      // members stay. A zero-filled date fails on day 0, but a zero-filled time is midnight and is
      // written. The date test covers ranges only and does not look at the length of the month.
      if (once.start_date.Day >= 1 && once.start_date.Day <= 31 && once.start_date.Month >= 1 &&
          once.start_date.Month <= 12) {
        value[kStartDate] = WriteDate(once.start_date);
      }
      if (once.start_time.Second <= 59 && once.start_time.Minute <= 59 && once.start_time.Hour <= 23) {
        value[kStartTime] = WriteTime(once.start_time);
      }
      value[kWakeOnLan] = once.wake_on_lan != 0;
      alarms[kAlarmOnce] = value;
      return true;
    }
    case SCHEDULE_ALARM_LOGON:
      alarms[kAlarmLogon] = WriteLogon(reinterpret_cast<const ScheduleManagementAlarmLogon&>(alarm));
      return true;
    case SCHEDULE_ALARM_LOGOFF:
      alarms[kAlarmLogoff] = WriteLogon(reinterpret_cast<const ScheduleManagementAlarmLogoff&>(alarm));
      return true;
    case SCHEDULE_ALARM_STARTUP:
      alarms[kAlarmSystemStartup] = WriteDelay(reinterpret_cast<const ScheduleManagementAlarmStartup&>(alarm).delay);
      return true;
    case SCHEDULE_ALARM_SINCE_LAST_EXEC:
      alarms[kAlarmSinceLastExecTime] =
          WriteDelay(reinterpret_cast<const ScheduleManagementAlarmSinceLastExec&>(alarm).seconds_interval);
      return true;
    case SCHEDULE_ALARM_SHUTDOWN:
      // These alarms have no settings here, so an empty object marks their presence.
      alarms[kAlarmSystemShutdown] = Json::Value(Json::objectValue);
      return true;
    case SCHEDULE_ALARM_ONLINE:
      alarms[kAlarmOnline] = Json::Value(Json::objectValue);
      return true;
    case SCHEDULE_ALARM_EVENT_LOG: {
      const auto& log = reinterpret_cast<const ScheduleManagementAlarmEventLog&>(alarm);
      Json::Value value(Json::objectValue);
      value[kLogName] = ToUtf8(log.log_name);
      value[kEventSource] = ToUtf8(log.event_source);
      value[kEventTypeMember] = Json::Int(log.event_type);
      value[kEventId] = Json::UInt(log.event_id);
      alarms[kAlarmWindowsEvent] = value;
      return true;
    }
    case SCHEDULE_ALARM_DEVICE_CHANGED:
      // The value is the device text itself, not an object around it.
      alarms[kAlarmDeviceChanged] = ToUtf8(reinterpret_cast<const ScheduleManagementAlarmDeviceChanged&>(alarm).device_id);
      return true;
    default:
      return false;
  }
}

// Returns the alarms object and also sets the schedule type in `schedule`, because that type is
// not stored in the task but derived from the time alarms.
Json::Value WriteAlarms(const Model::Task& task, Json::Value& schedule) {
  Json::Value alarms(Json::objectValue);
  std::vector<const ScheduleManagementAlarmTime*> timeAlarms;
  std::set<uint32_t> written;
  ForEachRecordReverse<ScheduleManagementAlarm>(task.schedule.alarms, [&](const ScheduleManagementAlarm& alarm) {
    const uint32_t kind = static_cast<uint32_t>(alarm.kind);
    if (kind == SCHEDULE_ALARM_TIME) {
      // Only pointers are collected; they refer to records owned by the task's list and are used
      // before this function returns. With starts 08:00 and 20:00 read in that order, the list
      // holds 20:00 first, and the reverse walk collects 08:00 and then 20:00.
      timeAlarms.push_back(reinterpret_cast<const ScheduleManagementAlarmTime*>(&alarm));
      return;
    }
    // The members are keyed by name, so a second record of a kind would overwrite the first. The
    // set makes the first one visited win, which is the one nearest the list's end.
    if (written.count(kind) != 0) return;
    if (WriteAlarm(alarm, alarms)) written.insert(kind);
  });
  if (!timeAlarms.empty()) {
    std::string type;
    alarms[kAlarmTime] = TimeAlarmsToJson(timeAlarms, type);
    // The type stays empty without time alarms, and the document then has no schedule type.
    if (!type.empty()) schedule[kScheduleType] = type;
  }
  return alarms;
}

Json::Value WriteWifiNetworks(const ScheduleManagementConditionWifiNetworks& condition) {
  const ScheduleManagementString& networks = condition.networks;
  std::u16string text;
  // The text stays UTF-16 here because SplitWifiNetworks cuts it before converting. Null data
  // leaves it empty, which ends as an empty array.
  if (networks.data != nullptr) text.assign(reinterpret_cast<const char16_t*>(networks.data), networks.length);
  // Like every other text of the record, the list ends at its first NUL.
  text.resize(std::min(text.size(), text.find(u'\0')));
  return StringVectorToJson(SplitWifiNetworks(text));
}

// One condition; false for the kinds that are not written.
bool WriteCondition(const ScheduleManagementCondition& condition, Json::Value& conditions) {
  switch (static_cast<uint32_t>(condition.kind)) {
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: {
      const auto& host = reinterpret_cast<const ScheduleManagementConditionHostPortAvailable&>(condition);
      Json::Value value(Json::objectValue);
      value[kHost] = ToUtf8(host.host);
      value[kPort] = static_cast<Json::Int>(host.port);
      conditions[kConditionHostPortAvailable] = value;
      return true;
    }
    case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL:
      conditions[kConditionMinBatteryLevel] =
          static_cast<Json::Int>(reinterpret_cast<const ScheduleManagementConditionMinBatteryLevel&>(condition).percent);
      return true;
    case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS:
      conditions[kConditionNotOnWifiNetworks] =
          WriteWifiNetworks(reinterpret_cast<const ScheduleManagementConditionWifiNetworks&>(condition));
      return true;
    case SCHEDULE_CONDITION_ON_WIFI_NETWORKS:
      conditions[kConditionOnWifiNetworks] =
          WriteWifiNetworks(reinterpret_cast<const ScheduleManagementConditionWifiNetworks&>(condition));
      return true;
    case SCHEDULE_CONDITION_IP_RANGES: {
      const auto& ranges = reinterpret_cast<const ScheduleManagementConditionIpRanges&>(condition);
      // One record kind serves two members; the outside flag picks the name, and the ranges are
      // written the same way for both.
      conditions[ranges.outside != 0 ? kConditionOutsideIpRanges : kConditionWithinIpRanges] = StringArrayToJson(ranges);
      return true;
    }
    case SCHEDULE_CONDITION_TIME_INTERVAL: {
      const auto& interval = reinterpret_cast<const ScheduleManagementConditionTimeInterval&>(condition);
      conditions[interval.outside != 0 ? kConditionOutsideTimeInterval : kConditionWithinTimeInterval] =
          TimeIntervalToJson(interval);
      return true;
    }
    case SCHEDULE_CONDITION_DEVICE_PRESENT:
      conditions[kConditionDevicePresent] =
          ToUtf8(reinterpret_cast<const ScheduleManagementConditionDevicePresent&>(condition).device_id);
      return true;
    case SCHEDULE_CONDITION_NON_METERED_CONNECTION:
      // For the plain conditions the record's presence is the whole information. The reader adds
      // no record for a false member, so false is shown by absence and only true is written.
      conditions[kConditionNonMeteredConnection] = true;
      return true;
    case SCHEDULE_CONDITION_ONLINE:
      conditions[kConditionOnline] = true;
      return true;
    case SCHEDULE_CONDITION_ONCE_A_DAY:
      conditions[kConditionOnceADay] = true;
      return true;
    case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN:
      conditions[kConditionPowerCablePluggedIn] = true;
      return true;
    case SCHEDULE_CONDITION_USERS_IDLE:
      conditions[kConditionUsersIdle] = true;
      return true;
    case SCHEDULE_CONDITION_USERS_LOGGED_OFF:
      conditions[kConditionUsersLoggedOff] = true;
      return true;
    case SCHEDULE_CONDITION_ONCE_IN_LIFE:
      conditions[kConditionOnceInLife] = true;
      return true;
    default:
      return false;
  }
}

// Follows the same rule as WriteAlarms: the first visited record of each kind is written. A kind
// that WriteCondition does not know is not marked as written and adds no member.
Json::Value WriteConditions(const Model::Task& task) {
  Json::Value conditions(Json::objectValue);
  std::set<uint32_t> written;
  ForEachRecordReverse<ScheduleManagementCondition>(
      task.schedule.conditions, [&](const ScheduleManagementCondition& condition) {
        const uint32_t kind = static_cast<uint32_t>(condition.kind);
        if (written.count(kind) != 0) return;
        if (WriteCondition(condition, conditions)) written.insert(kind);
      });
  return conditions;
}

Json::Value WriteSchedule(const Model::Task& task) {
  Json::Value schedule(Json::objectValue);
  // The largest 32-bit value marks a task without an activation setting, so the whole member is
  // omitted. A timeout of 0 is a real value and is written.
  if (task.schedule.activation_timeout != 0xFFFFFFFFu) {
    Json::Value activation(Json::objectValue);
    // Action 1 is written as skip, and any other value as run.
    activation[kActivationAction] = task.schedule.activation_action == 1 ? kActivationSkip : kActivationRun;
    activation[kActivationTimeout] = WriteDuration(task.schedule.activation_timeout);
    schedule[kScheduleActivation] = activation;
  }
  schedule[kSchedulePreventSleep] = task.schedule.prevent_sleep != 0;
  // Held in a local first, because WriteAlarms itself adds the schedule type to `schedule` while
  // it builds its result.
  Json::Value alarms = WriteAlarms(task, schedule);
  schedule[kScheduleAlarms] = std::move(alarms);
  schedule[kScheduleConditions] = WriteConditions(task);
  return schedule;
}

}  // namespace

Json::Value JobToJson(const Model::Task& task, bool enabled) {
  Json::Value job(Json::objectValue);
  job[kJobId] = GuidText(task.task_guid);
  job[kJobTenantId] = "";
  job[kJobEnabled] = enabled;
  // A time of 0 stands for no run, so the member is omitted instead of showing the epoch.
  if (task.statistics.next_run_time != 0) job[kJobNextRunTime] = FormatLocalTime(task.statistics.next_run_time);
  if (task.statistics.last_run_time != 0) job[kJobLastRunTime] = FormatLocalTime(task.statistics.last_run_time);
  job[kJobEvent] = WriteEvent(task);
  job[kJobSchedule] = WriteSchedule(task);
  return job;
}

}  // namespace Rest
}  // namespace Scheduler
