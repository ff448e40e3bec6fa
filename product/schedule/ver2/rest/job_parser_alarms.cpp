// The alarms object of a job document into the task's alarm list.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/job_parser"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "product/schedule/ver2/rest/job_parser_internal.h"
#include "product/schedule/ver2/rest/job_parser_records.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

using namespace JobParserDetail;

namespace {

// Turns the members of the alarms object into alarm records in the task's list. ReadAlarms tests
// for the known members in a fixed order and calls a reader for those present; a reader checks its
// member, fills a record through a RecordBuilder and hands the finished record to the task. Time
// alarms take a detour through a list of their own, because ParseTimeAlarms delivers them in
// reverse. The task's policy GUID must be set before ReadAlarms runs, since one of the alarms
// copies it.
const char* const kAlarmsPath = "job.schedule.alarms";

// Links the finished record into the task's alarm list.
template <typename Record>
void Link(RecordBuilder<Record>& builder, Mgmt::Task& task) {
  // The builder gives up the record here, so the fields have to be filled before Link is called.
  Mgmt::RefPtr reference = builder.Adopt();
  PushAndRelease(task.schedule.alarms, reference);
}

// A record without fields of its own for an object whose members are not looked at.
void ReadEmptyObjectAlarm(const Json::Value& alarms, const char* name, uint32_t kind, Mgmt::Task& task) {
  // Called for its check alone: the value must be an object, but what it holds is dropped, so {}
  // is enough.
  ParseObject(alarms, name, kAlarmsPath);
  RecordBuilder<Mgmt::Alarm> alarm(kind, Mgmt::AlarmDestroyCallback(kind));
  Link(alarm, task);
}

void ReadOnce(const Json::Value& alarms, Mgmt::Task& task) {
  const Json::Value once = ParseObject(alarms, "once", kAlarmsPath);
  const std::string path = JoinKeyPath("once", kAlarmsPath);
  // The kind is given twice, once for the record's header and once to select the destroy callback.
  // Both must be the same, or the record would be destroyed as another type.
  RecordBuilder<Mgmt::AlarmOnce> alarm(Mgmt::kAlarmOnce, Mgmt::AlarmDestroyCallback(Mgmt::kAlarmOnce));
  alarm->start_date = ParseDate(once, "start_date", path);
  alarm->start_time = ParseTime(once, "start_time", path);
  if (once.isMember("wake_on_lan")) alarm->wake_on_lan = ParseBool(once, "wake_on_lan", path) ? 1 : 0;
  Link(alarm, task);
}

void ReadLogonLogoff(const Json::Value& alarms, const char* name, uint32_t kind, Mgmt::Task& task) {
  const Json::Value object = ParseObject(alarms, name, kAlarmsPath);
  const std::string path = JoinKeyPath(name, kAlarmsPath);
  RecordBuilder<Mgmt::AlarmLogon> alarm(kind, Mgmt::AlarmDestroyCallback(kind));
  // Read even when any_user is true, so the order of the two members in the code does not make the
  // SID optional.
  const std::string sid = ParseRecordText(object, "user_sid", path);
  // The field holds 2 for any user and 1 for the given user, not a plain 0 or 1.
  alarm->any_user = ParseBool(object, "any_user", path) ? 2 : 1;
  // The SID of an alarm for any user is not stored.
  if (alarm->any_user != 2) RefuseAboveFf(sid, JoinKeyPath("user_sid", path), ERROR_HERE("ParseJob"));
  AssignText(alarm->user_sid, sid);
  Link(alarm, task);
}

void ReadStartup(const Json::Value& alarms, Mgmt::Task& task) {
  const Json::Value startup = ParseObject(alarms, "system_startup", kAlarmsPath);
  const std::string path = JoinKeyPath("system_startup", kAlarmsPath);
  RecordBuilder<Mgmt::AlarmStartup> alarm(Mgmt::kAlarmStartup, Mgmt::AlarmDestroyCallback(Mgmt::kAlarmStartup));
  // Limited before the cast to 16 bits: a delay of 70000 becomes 65535, where the cast alone would
  // wrap it to 4464.
  alarm->delay = static_cast<uint16_t>(std::min<uint32_t>(ParseDuration(startup, "delay", path), 0xFFFF));
  Link(alarm, task);
}

void ReadSinceLastExec(const Json::Value& alarms, Mgmt::Task& task) {
  const Json::Value since = ParseObject(alarms, "since_last_exec_time", kAlarmsPath);
  const std::string path = JoinKeyPath("since_last_exec_time", kAlarmsPath);
  RecordBuilder<Mgmt::AlarmSinceLastExec> alarm(Mgmt::kAlarmSinceLastExec,
                                                Mgmt::AlarmDestroyCallback(Mgmt::kAlarmSinceLastExec));
  // Takes the policy GUID, not the task GUID, although the field is called task_guid. ParseJob
  // creates that GUID before it reads the alarms; with the order changed, the alarm would refer to
  // a stale value.
  alarm->task_guid = task.policy_guid;
  alarm->seconds_interval = ParseDuration(since, "delay", path);
  Link(alarm, task);
}

void ReadDeviceChanged(const Json::Value& alarms, Mgmt::Task& task) {
  const std::string device = ParseByteText(alarms, "device_changed", kAlarmsPath);
  RecordBuilder<Mgmt::AlarmDeviceChanged> alarm(Mgmt::kAlarmDeviceChanged,
                                                Mgmt::AlarmDestroyCallback(Mgmt::kAlarmDeviceChanged));
  AssignText(alarm->device_id, device);
  alarm->action_type = 1;
  Link(alarm, task);
}

// The time alarms, moved from their own list to the front of the task's list one by one from
// their list's first node, so that they end up in the order of their times.
void ReadTimeAlarms(const Json::Value& alarms, const std::string& scheduleType, Mgmt::Task& task) {
  Mgmt::List times;
  // For the times 08:00 and 12:00 this list comes back as 12:00, 08:00. Pushing to the front in
  // that order puts 12:00 in first and 08:00 before it, which restores the document's order.
  ParseTimeAlarms(alarms, kAlarmsPath, scheduleType, times);
  struct Release {
    Mgmt::List& list;
    // Empties the temporary list on every way out, also when a push throws halfway. It is set up
    // after the parse because a failed parse leaves the list empty itself.
    ~Release() { Mgmt::ClearRefList(list); }
  } release{times};
  Mgmt::ForEachNode(times, [&task](Mgmt::ListNode* node) {
    Mgmt::ListPushFront(task.schedule.alarms, Mgmt::NodeOf<Mgmt::RefNode>(node)->ref);
  });
}

}  // namespace

Mgmt::RefPtr ParseWindowsEventAlarm(const Json::Value& alarms, const std::string& alarmsPath) {
  RecordBuilder<Mgmt::AlarmEventLog> alarm(Mgmt::kAlarmEventLog, Mgmt::AlarmDestroyCallback(Mgmt::kAlarmEventLog));
  const Json::Value event = ParseObject(alarms, "windows_event", alarmsPath);
  const std::string path = JoinKeyPath("windows_event", alarmsPath);
  AssignText(alarm->log_name, ParseByteText(event, "log_name", path));
  AssignText(alarm->event_source, ParseByteText(event, "event_source", path));
  // Keeps the low byte only: 4 stays 4, and 260 also becomes 4.
  alarm->event_type = static_cast<uint8_t>(ParseInt(event, "event_type", path) & 0xFF);
  // An id with the top bit set is written in the document as a negative number; the cast keeps its
  // bits, so -1 is stored as 4294967295.
  alarm->event_id = static_cast<uint32_t>(ParseInt(event, "event_id", path));
  return alarm.Adopt();
}

// The tests are independent, so one document can yield several kinds of alarm. Members not named
// here are passed over. The schedule type matters to the time alarms alone.
void ReadAlarms(const Json::Value& alarms, const std::string& scheduleType, Mgmt::Task& task) {
  if (alarms.isMember("time")) ReadTimeAlarms(alarms, scheduleType, task);
  if (alarms.isMember("once")) ReadOnce(alarms, task);
  if (alarms.isMember("logon")) ReadLogonLogoff(alarms, "logon", Mgmt::kAlarmLogon, task);
  if (alarms.isMember("logoff")) ReadLogonLogoff(alarms, "logoff", Mgmt::kAlarmLogoff, task);
  if (alarms.isMember("system_startup")) ReadStartup(alarms, task);
  if (alarms.isMember("system_shutdown")) ReadEmptyObjectAlarm(alarms, "system_shutdown", Mgmt::kAlarmShutdown, task);
  if (alarms.isMember("since_last_exec_time")) ReadSinceLastExec(alarms, task);
  if (alarms.isMember("windows_event")) {
    Mgmt::RefPtr reference = ParseWindowsEventAlarm(alarms, kAlarmsPath);
    PushAndRelease(task.schedule.alarms, reference);
  }
  if (alarms.isMember("device_changed")) ReadDeviceChanged(alarms, task);
  if (alarms.isMember("online")) ReadEmptyObjectAlarm(alarms, "online", Mgmt::kAlarmOnline, task);
}

}  // namespace Rest
}  // namespace Scheduler
