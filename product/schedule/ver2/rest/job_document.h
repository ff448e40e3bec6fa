// The two pieces of the command form of a job that the job-document reader and writer share.
#pragma once

#include <string>
#include <vector>

namespace Scheduler {
namespace Rest {

// ---- The member names and fixed texts of a job document ----

// The name of the root in key paths.
constexpr const char* kJobRootPath = "job";

// Root object.
constexpr const char* kJobId = "id";
constexpr const char* kJobEvent = "event";
constexpr const char* kJobSchedule = "schedule";
constexpr const char* kJobTenantId = "tenant_id";
constexpr const char* kJobEnabled = "enabled";
constexpr const char* kJobNextRunTime = "next_run_time";
constexpr const char* kJobLastRunTime = "last_run_time";

// Event object and its types.
constexpr const char* kEventType = "type";
constexpr const char* kEventReceiver = "receiver";
constexpr const char* kEventPayload = "payload";
constexpr const char* kEventTypeCommand = "command";
constexpr const char* kEventTypePost = "POST";
constexpr const char* kEventTypePut = "PUT";

// Schedule object, activation object and the schedule types.
constexpr const char* kScheduleActivation = "activation";
constexpr const char* kSchedulePreventSleep = "prevent_sleep";
constexpr const char* kScheduleType = "type";
constexpr const char* kScheduleAlarms = "alarms";
constexpr const char* kScheduleConditions = "conditions";
constexpr const char* kActivationAction = "action";
constexpr const char* kActivationTimeout = "timeout";
constexpr const char* kActivationRun = "run";
constexpr const char* kActivationSkip = "skip";
constexpr const char* kTypeHourly = "hourly";
constexpr const char* kTypeDaily = "daily";
constexpr const char* kTypeWeekly = "weekly";
constexpr const char* kTypeMonthly = "monthly";

// Alarms object.
constexpr const char* kAlarmTime = "time";
constexpr const char* kAlarmOnce = "once";
constexpr const char* kAlarmLogon = "logon";
constexpr const char* kAlarmLogoff = "logoff";
constexpr const char* kAlarmSystemStartup = "system_startup";
constexpr const char* kAlarmSystemShutdown = "system_shutdown";
constexpr const char* kAlarmSinceLastExecTime = "since_last_exec_time";
constexpr const char* kAlarmWindowsEvent = "windows_event";
constexpr const char* kAlarmDeviceChanged = "device_changed";
constexpr const char* kAlarmOnline = "online";

// Members of the alarm objects.
constexpr const char* kTimeFrom = "time_from";
constexpr const char* kTimeTo = "time_to";
constexpr const char* kRepeatEvery = "repeat_every";
constexpr const char* kRepeatAt = "repeat_at";
constexpr const char* kWeekdays = "weekdays";
constexpr const char* kWeeks = "weeks";
constexpr const char* kMonthdays = "monthdays";
constexpr const char* kMonths = "months";
constexpr const char* kDateFrom = "date_from";
constexpr const char* kDateTo = "date_to";
constexpr const char* kDelay = "delay";
constexpr const char* kRandMaxDelay = "rand_max_delay";
constexpr const char* kRunLater = "run_later";
constexpr const char* kUtc = "utc";
constexpr const char* kWakeOnLan = "wake_on_lan";
constexpr const char* kStartDate = "start_date";
constexpr const char* kStartTime = "start_time";
constexpr const char* kUserSid = "user_sid";
constexpr const char* kAnyUser = "any_user";
constexpr const char* kLogName = "log_name";
constexpr const char* kEventSource = "event_source";
constexpr const char* kEventTypeMember = "event_type";
constexpr const char* kEventId = "event_id";

// Conditions object.
constexpr const char* kConditionHostPortAvailable = "host_port_available";
constexpr const char* kConditionMinBatteryLevel = "min_battery_level_percent";
constexpr const char* kConditionNonMeteredConnection = "non_metered_connection";
constexpr const char* kConditionNotOnWifiNetworks = "not_on_wifi_networks";
constexpr const char* kConditionOnWifiNetworks = "on_wifi_networks";
constexpr const char* kConditionOnline = "online";
constexpr const char* kConditionOnceADay = "once_a_day";
constexpr const char* kConditionOutsideIpRanges = "outside_ip_ranges";
constexpr const char* kConditionWithinIpRanges = "within_ip_ranges";
constexpr const char* kConditionOutsideTimeInterval = "outside_time_interval";
constexpr const char* kConditionWithinTimeInterval = "within_time_interval";
constexpr const char* kConditionPowerCablePluggedIn = "power_cable_plugged_in";
constexpr const char* kConditionUsersIdle = "users_idle";
constexpr const char* kConditionUsersLoggedOff = "users_logged_off";
constexpr const char* kConditionOnceInLife = "once_in_life";
constexpr const char* kConditionDevicePresent = "device_present";

// Members of the condition objects.
constexpr const char* kHost = "host";
constexpr const char* kPort = "port";
constexpr const char* kDaysOfWeek = "days_of_week";

// Error texts of the job level (an offending text follows the last two).
constexpr const char* kInvalidJobIdText = "Invalid job id";
constexpr const char* kInvalidEventTypeText = "Invalid job event type: ";
constexpr const char* kInvalidActivationTypeText = "Invalid job activation type: ";

// The program name of the job runner, after the library's directory.
constexpr const char16_t* kJobRunnerName = u"schedarq";

// Joins the arguments into one command line, separated by single blanks. An argument that is
// not empty and holds no blank, tab, line feed, vertical tab, form feed, carriage return or
// double quote is written unchanged; any other is enclosed in double quotes, with every double
// quote written as \" and every backslash as \\.
// An empty list gives the empty text.
std::string BuildCommandLine(const std::vector<std::string>& arguments);

// The path of the job-runner program that "POST" and "PUT" jobs run: the directory of the
// library's own file followed by "schedarq" (just "schedarq" when that directory cannot be
// opened). Made once while the library is loaded; only read afterwards.
const std::u16string& JobRunnerPath();

}  // namespace Rest
}  // namespace Scheduler
