// The conditions object of a job document into the task's condition list, and the string lists
// that some conditions and the command event carry.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/job_parser"

#include <json/value.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "product/core/common/error_location.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "product/schedule/ver2/rest/job_parser_internal.h"
#include "product/schedule/ver2/rest/job_parser_records.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

using namespace JobParserDetail;

namespace {

// Turns the members of the conditions object into condition records in the task's list.
// ReadConditions tests for the known members in a fixed order; a reader or one of the Parse
// functions builds the record, and Link hands it to the task. The within and outside forms of a
// condition share one function and differ in a flag. Time intervals are worked out against the
// clock at the moment of parsing. ParseStringVector also serves the arguments of a command event.
const char* const kConditionsPath = "job.schedule.conditions";

// Takes the reference by value so that the result of Adopt or of a Parse function can be passed
// directly, while PushAndRelease still gets a named variable.
void Link(Mgmt::RefPtr reference, Mgmt::Task& task) { PushAndRelease(task.schedule.conditions, reference); }

// A condition that is the header alone, made when the boolean member reads true.
void ReadFlagCondition(const Json::Value& conditions, const char* name, uint32_t kind, Mgmt::Task& task) {
  // A member that reads false has the same effect as a missing one: no condition is added.
  if (!ParseBool(conditions, name, kConditionsPath)) return;
  // Records in this file that hold no text or array get a null destroy callback; those that do get
  // a destroy function of their kind.
  RecordBuilder<Mgmt::Condition> condition(kind, nullptr);
  Link(condition.Adopt(), task);
}

// Separate from ReadFlagCondition because this kind has a record type of its own. Its further
// fields are left as the builder made them.
void ReadOnceADay(const Json::Value& conditions, Mgmt::Task& task) {
  if (!ParseBool(conditions, "once_a_day", kConditionsPath)) return;
  RecordBuilder<Mgmt::ConditionOnceADay> condition(SCHEDULE_CONDITION_ONCE_A_DAY, nullptr);
  Link(condition.Adopt(), task);
}

void ReadMinBatteryLevel(const Json::Value& conditions, Mgmt::Task& task) {
  const int32_t level = ParseInt(conditions, "min_battery_level_percent", kConditionsPath);
  RecordBuilder<Mgmt::ConditionMinBatteryLevel> condition(SCHEDULE_CONDITION_MIN_BATTERY_LEVEL, nullptr);
  condition->percent = static_cast<uint32_t>(level);
  Link(condition.Adopt(), task);
}

// The caller supplies the kind and the destroy function as a pair, and they must match. An empty
// array still adds a condition, with an empty text.
void ReadWifiNetworks(const Json::Value& conditions, const char* name, uint32_t kind,
                      Mgmt::DestroyRecordFunction destroy, Mgmt::Task& task) {
  const std::u16string networks = JoinWifiNetworks(ParseStringVector(conditions, name, kConditionsPath));
  RecordBuilder<Mgmt::ConditionWifiNetworks> condition(kind, destroy);
  AssignText(condition->networks, networks);
  Link(condition.Adopt(), task);
}

void ReadDevicePresent(const Json::Value& conditions, Mgmt::Task& task) {
  const std::string device = ParseByteText(conditions, "device_present", kConditionsPath);
  RecordBuilder<Mgmt::ConditionDevicePresent> condition(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                        Mgmt::DestroyDevicePresentCondition);
  AssignText(condition->device_id, device);
  Link(condition.Adopt(), task);
}

// strtol in base 10 (leading white space and a sign allowed, reading stops at the first
// non-digit); at least one digit, and the value fits 32 bits signed.
bool ReadPort(const std::string& text, int32_t& port) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would
  // otherwise refuse a good number.
  errno = 0;
  const long value = std::strtol(begin, &end, 10);
  if (end == begin || errno == ERANGE) return false;
  // Needed where long has 64 bits: 3000000000 is read without ERANGE there but does not fit the
  // result. The port is written only after all the tests have passed.
  if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) return false;
  port = static_cast<int32_t>(value);
  return true;
}

// Today's local date at the time of day, as seconds since 1970 (normalised as mktime does);
// `broken` receives the normalised broken-down time.
time_t OnDate(const struct tm& date, const ScheduleTimeOfDay& time, struct tm& broken) {
  broken = date;
  broken.tm_hour = time.Hour;
  broken.tm_min = time.Minute;
  broken.tm_sec = time.Second;
  // Lets mktime decide whether summer time applies at the requested time. The flag copied from the
  // current time may differ on the day the clocks change and would shift the result by an hour.
  broken.tm_isdst = -1;
  return std::mktime(&broken);
}

}  // namespace

std::vector<std::string> ParseStringVector(const Json::Value& object, const char* name, const std::string& keyPath) {
  const Json::Value value = GetJsonValue(object, name, keyPath);
  const std::string path = JoinKeyPath(name, keyPath);
  // The element paths below extend this one, so an error in the third payload string names
  // job.event.payload[2].
  if (!value.isArray()) Raise(QuotedPath("Value", path, " must be array"), ERROR_HERE("ParseStringVector"));
  std::vector<std::string> strings;
  strings.reserve(value.size());
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const std::string element = path + "[" + std::to_string(i) + "]";
    // asString would also convert numbers and booleans to text, so the type is tested first to
    // refuse them.
    if (!value[i].isString()) Raise(QuotedPath("Value", element, " must be string"), ERROR_HERE("ParseStringVector"));
    strings.push_back(value[i].asString());
    // A NUL written as an escape in the JSON text survives in a std::string, but would end the
    // text early for code that reads it as a C string.
    RefuseNul(strings.back(), element, ERROR_HERE("ParseStringVector"));
  }
  return strings;
}

// Dropping ';' from the names keeps one name from being taken for two: "Home" and "A;B" give
// "Home;AB". The separator depends on the index, so an empty name keeps its place: "Home", "" and
// "Cafe" give "Home;;Cafe". Filtering single bytes is harmless to UTF-8, where no part of a longer
// character equals ';'.
std::u16string JoinWifiNetworks(const std::vector<std::string>& networks) {
  std::u16string joined;
  for (size_t i = 0; i < networks.size(); ++i) {
    std::string name;
    for (char c : networks[i])
      if (c != ';') name += c;
    if (i != 0) joined += u';';
    joined += Widen(name);
  }
  return joined;
}

Mgmt::RefPtr ParseTimeIntervalCondition(const Json::Value& conditions, const char* name,
                                        const std::string& conditionsPath, uint8_t outside) {
  RecordBuilder<Mgmt::ConditionTimeInterval> condition(SCHEDULE_CONDITION_TIME_INTERVAL, nullptr);
  const Json::Value interval = ParseObject(conditions, name, conditionsPath);
  const std::string path = JoinKeyPath(name, conditionsPath);

  // The clock is read once, so that both ends start from the same date even if midnight passes
  // during the parse.
  const time_t now = std::time(nullptr);
  struct tm today {};
  localtime_r(&now, &today);

  struct tm start {};
  const time_t startSeconds = OnDate(today, ParseTime(interval, "time_from", path), start);
  struct tm end {};
  time_t endSeconds = OnDate(today, ParseTime(interval, "time_to", path), end);
  // From 22:00 to 06:00 the end moves to the next day and the length is normally 28800 seconds.
  // Equal times also come here and normally give a full day, 86400, rather than 0.
  if (startSeconds >= endSeconds) {
    end.tm_mday += 1;
    // The day is advanced through mktime instead of adding 86400 seconds, which keeps the end at
    // its local clock time when the clocks change overnight; 22:00 to 06:00 is then 25200 seconds
    // if they go forward an hour. mktime also carries a day past the end of the month. The flag is
    // reset because the earlier call stored its own answer in it.
    end.tm_isdst = -1;
    endSeconds = std::mktime(&end);
  }
  // Taken from the normalised time, because mktime may move a time that the change to summer time
  // skips. Start and length thus describe the same interval.
  condition->start.Second = static_cast<uint8_t>(start.tm_sec);
  condition->start.Minute = static_cast<uint8_t>(start.tm_min);
  condition->start.Hour = static_cast<uint8_t>(start.tm_hour);
  condition->length = static_cast<uint32_t>(endSeconds - startSeconds);

  if (interval.isMember("days_of_week")) condition->days = ParseDaysOfWeek(interval, "days_of_week", path);
  // Only recorded for later use: the length above is computed on the local date whether or not
  // this is set.
  if (interval.isMember("utc")) condition->utc = ParseBool(interval, "utc", path) ? 1 : 0;
  condition->outside = outside;
  return condition.Adopt();
}

// The ranges are kept as texts in array order and are not interpreted here. An empty array gives a
// condition without ranges.
Mgmt::RefPtr ParseIpRangesCondition(const Json::Value& conditions, const char* name,
                                    const std::string& conditionsPath, uint8_t outside) {
  RecordBuilder<Mgmt::ConditionIpRanges> condition(SCHEDULE_CONDITION_IP_RANGES, Mgmt::DestroyIpRangesCondition);
  condition->outside = outside;
  const std::vector<std::string> ranges = ParseStringVector(conditions, name, conditionsPath);
  for (size_t i = 0; i < ranges.size(); ++i) {
    const std::string& range = ranges[i];
    RefuseAboveFf(range, JoinKeyPath(name, conditionsPath) + "[" + std::to_string(i) + "]",
                  ERROR_HERE("ParseIpRangesCondition"));
    Mgmt::String text{nullptr, 0, 0};
    // The temporary text belongs to one turn of the loop. The guard is in place before the text is
    // filled, so it is freed at the end of the turn and also when filling or appending throws.
    struct Free {
      Mgmt::String& text;
      ~Free() { Mgmt::FreeString(text); }
    } release{text};
    AssignText(text, range);
    Mgmt::StringArrayAppend(condition->ranges, text);
  }
  return condition.Adopt();
}

Mgmt::RefPtr ParseHostPortAvailableCondition(const Json::Value& conditions, const std::string& conditionsPath) {
  RecordBuilder<Mgmt::ConditionHostPortAvailable> condition(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE,
                                                            Mgmt::DestroyHostAvailableCondition);
  const Json::Value value = GetJsonValue(conditions, "host_port_available", conditionsPath);
  const std::string path = JoinKeyPath("host_port_available", conditionsPath);
  std::string host;
  int32_t port = 0;
  if (value.isString()) {
    const std::string text = value.asString();
    // Checked on the whole text before the split, since ReadPort works on a C string and would
    // stop at a NUL.
    RefuseNul(text, path, ERROR_HERE("ParseHostPortAvailableCondition"));
    // Splitting at the last colon allows colons in the host: "::1:80" gives the host "::1" and
    // port 80. Without a colon, substr takes the whole text as the host and the port stays 0.
    const size_t colon = text.rfind(':');
    host = text.substr(0, colon);
    RefuseAboveFf(host, path, ERROR_HERE("ParseHostPortAvailableCondition"));
    if (colon != std::string::npos) {
      const std::string portText = text.substr(colon + 1);
      // A colon with nothing after it is refused, because ReadPort wants at least one digit.
      if (!ReadPort(portText, port))
        Raise(QuotedPath("Invalid port value", path, ": " + portText), ERROR_HERE("ParseHostPortAvailableCondition"));
    }
  } else if (value.isObject()) {
    host = ParseByteText(value, "host", path);
    port = ParseInt(value, "port", path);
  } else {
    Raise(QuotedPath("Host and port value", path, " must be object or string"),
          ERROR_HERE("ParseHostPortAvailableCondition"));
  }
  AssignText(condition->host, host);
  condition->port = static_cast<uint32_t>(port);
  return condition.Adopt();
}

// The order of the tests decides which bad member is reported when there are several. Each
// condition is linked before the next is read, so an error leaves the earlier ones in the task. A
// within and an outside member may both be present and then give two separate conditions.
void ReadConditions(const Json::Value& c, Mgmt::Task& task) {
  const char* const p = kConditionsPath;
  if (c.isMember("host_port_available")) Link(ParseHostPortAvailableCondition(c, p), task);
  if (c.isMember("min_battery_level_percent")) ReadMinBatteryLevel(c, task);
  if (c.isMember("non_metered_connection"))
    ReadFlagCondition(c, "non_metered_connection", SCHEDULE_CONDITION_NON_METERED_CONNECTION, task);
  if (c.isMember("not_on_wifi_networks"))
    ReadWifiNetworks(c, "not_on_wifi_networks", SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS,
                     Mgmt::DestroyNotOnWifiCondition, task);
  if (c.isMember("on_wifi_networks"))
    ReadWifiNetworks(c, "on_wifi_networks", SCHEDULE_CONDITION_ON_WIFI_NETWORKS, Mgmt::DestroyOnWifiCondition, task);
  if (c.isMember("online")) ReadFlagCondition(c, "online", SCHEDULE_CONDITION_ONLINE, task);
  if (c.isMember("once_a_day")) ReadOnceADay(c, task);
  if (c.isMember("outside_ip_ranges")) Link(ParseIpRangesCondition(c, "outside_ip_ranges", p, 1), task);
  if (c.isMember("outside_time_interval")) Link(ParseTimeIntervalCondition(c, "outside_time_interval", p, 1), task);
  if (c.isMember("power_cable_plugged_in"))
    ReadFlagCondition(c, "power_cable_plugged_in", SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN, task);
  if (c.isMember("users_idle")) ReadFlagCondition(c, "users_idle", SCHEDULE_CONDITION_USERS_IDLE, task);
  if (c.isMember("users_logged_off"))
    ReadFlagCondition(c, "users_logged_off", SCHEDULE_CONDITION_USERS_LOGGED_OFF, task);
  if (c.isMember("once_in_life")) ReadFlagCondition(c, "once_in_life", SCHEDULE_CONDITION_ONCE_IN_LIFE, task);
  if (c.isMember("within_ip_ranges")) Link(ParseIpRangesCondition(c, "within_ip_ranges", p, 0), task);
  if (c.isMember("within_time_interval")) Link(ParseTimeIntervalCondition(c, "within_time_interval", p, 0), task);
  if (c.isMember("device_present")) ReadDevicePresent(c, task);
}

}  // namespace Rest
}  // namespace Scheduler
