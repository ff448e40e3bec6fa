// Conditions that keep their value in one place of the native record or of its per-task
// extensions (the battery level, the interval fields, the IP-range text and its exclude bit, the
// host, the Wi-Fi lists, the policy of the policy-use condition, the device hash and ID that a
// device alarm shares with the device-present condition): a task whose conditions would store
// different values there is refused before the first request, by Deploy and Modify through the
// exports and by the job create route; conditions that store the same bytes are accepted and read
// back as the one condition they store.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "support/mgmt_write_fixture.h"
#include "support/rest_routes_fixture.h"

// Feeds tables of condition sets to Deploy, Modify and the job create route and compares the
// errors, the request log and the records read back. A row holds a builder function that adds
// records to the fixture's task, so the same set can run through several entry points. The refused
// rows serve three tests; the route test takes just those that also carry JSON. The loops share
// one fixture, so a row first clears the task and resets the service, and then builds. Conditions
// and device alarms that come back are turned into sorted lines of text, which makes the
// comparison independent of list order.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Keeps the low byte of each unit, which is enough for the ASCII texts used in these cases. The
// result ends at the given length or at the first zero unit, whichever comes first, and is empty
// for null data.
std::string Narrow(const String& text) {
  std::string out;
  // The null test has to come before the index, because an empty String may have no data at all.
  for (uint32_t i = 0; text.data != nullptr && i < text.length && text.data[i] != 0; ++i)
    out.push_back(static_cast<char>(text.data[i]));
  return out;
}

// A condition or a device alarm of a task read back, as one line of text.
std::string Describe(const void* record, bool alarm) {
  // Alarms of other kinds give an empty line, which ReadBack drops. That keeps the startup alarm,
  // added just to give the task an alarm, out of the expected lists.
  if (alarm) {
    if (AlarmKindOf(*static_cast<const Alarm*>(record)) != kAlarmDeviceChanged) return "";
    const auto& device = *static_cast<const AlarmDeviceChanged*>(record);
    return "device_changed " + Narrow(device.device_id) + " hash " + std::to_string(device.device_hash);
  }
  // The kind is narrowed to 32 bits before the switch, in line with the conversion, for which the
  // high half of the field has no meaning.
  const uint32_t kind = static_cast<uint32_t>(static_cast<const Condition*>(record)->kind);
  switch (kind) {
    case SCHEDULE_CONDITION_ONCE_A_DAY:
      // The value is printed as it was read, not as yes or no: a condition stored with no_later 2
      // comes back and prints as 1.
      return "once_a_day no_later " + std::to_string(static_cast<const ConditionOnceADay*>(record)->no_later);
    case SCHEDULE_CONDITION_USERS_IDLE: return "users_idle";
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: {
      const auto& host = *static_cast<const ConditionHostPortAvailable*>(record);
      return "host " + Narrow(host.host) + ":" + std::to_string(host.port);
    }
    case SCHEDULE_CONDITION_TIME_INTERVAL: {
      // Numbers are printed in decimal and without padding, so eight o'clock is "8:0:0" and a day
      // mask of 0x41 is "days 65". Expected texts must be written the same way.
      const auto& t = *static_cast<const ConditionTimeInterval*>(record);
      return "time_interval " + std::to_string(t.start.Hour) + ":" + std::to_string(t.start.Minute) + ":" +
             std::to_string(t.start.Second) + " +" + std::to_string(t.length) + " days " + std::to_string(t.days) +
             " utc " + std::to_string(t.utc) + " outside " + std::to_string(t.outside);
    }
    case SCHEDULE_CONDITION_DEVICE_PRESENT: {
      const auto& device = *static_cast<const ConditionDevicePresent*>(record);
      return "device_present " + Narrow(device.device_id) + " hash " + std::to_string(device.device_hash);
    }
    case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN: return "power_cable_plugged_in";
    case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL:
      return "min_battery_level_percent " + std::to_string(static_cast<const ConditionMinBatteryLevel*>(record)->percent);
    case SCHEDULE_CONDITION_IP_RANGES: {
      const auto& ranges = *static_cast<const ConditionIpRanges*>(record);
      std::string out = ranges.outside != 0 ? "outside_ip_ranges" : "within_ip_ranges";
      // Ranges are joined by a blank, so the count stays visible: the single range "a;b" is read
      // back as two and prints as "a b".
      for (uint32_t i = 0; i < ranges.ranges.count; ++i) out += " " + Narrow(ranges.ranges.items[i]);
      return out;
    }
    case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS:
      return "not_on_wifi_networks " + Narrow(static_cast<const ConditionWifiNetworks*>(record)->networks);
    case SCHEDULE_CONDITION_ON_WIFI_NETWORKS:
      return "on_wifi_networks " + Narrow(static_cast<const ConditionWifiNetworks*>(record)->networks);
    // A kind that no case expects still yields a line, so it makes the comparison fail and does
    // not vanish.
    default: return "kind " + std::to_string(kind);
  }
}

// The record type for kinds that are nothing but the common header; Flag passes it to
// AddCondition.
struct HeaderOnly {
  Condition header;
};

// Adds builder methods to the writer fixture, plus two views of the result: Held for the raw state
// of the service and ReadBack for what a client gets. The builders are public because the lambdas
// in the case tables call them from outside the class. Kinds that own text pass a destroy callback
// to AddCondition; kinds with plain values do not.
class ConditionConflictTest : public TaskWriterTest {
 public:
  // Each adds one record; the conditions are applied in the order in which they are added.
  void IpRanges(uint8_t outside, std::vector<std::u16string> ranges) {
    // Another call adds a second record and does not extend the first, which is how a row gets two
    // competing range lists.
    auto& c = AddCondition<ConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES, &DestroyIpRangesCondition);
    c.outside = outside;
    for (const std::u16string& range : ranges) {
      String item = NewText(range);
      StringArrayAppend(c.ranges, item);
      // The local text is given up right after the append; the entry in the array has to outlive
      // it, since the conversion reads it later.
      FreeString(item);
    }
  }
  // Takes the start as a full hour. Minute and Second are left as AddCondition delivers them, and
  // the expected text "8:0:0" relies on their being zero.
  void Interval(uint8_t hour, uint32_t length, uint8_t days, uint8_t utc, uint8_t outside) {
    auto& c = AddCondition<ConditionTimeInterval>(SCHEDULE_CONDITION_TIME_INTERVAL);
    c.start.Hour = hour;
    c.length = length;
    c.days = days;
    c.utc = utc;
    c.outside = outside;
  }
  // A condition without a value of its own.
  void Flag(uint32_t kind) { AddCondition<HeaderOnly>(kind); }
  void Power() { Flag(SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN); }
  // Takes the full 32-bit value so that a case can go past one byte: 286 is 0x11E, and its low
  // byte 0x1E is 30.
  void Battery(uint32_t percent) {
    AddCondition<ConditionMinBatteryLevel>(SCHEDULE_CONDITION_MIN_BATTERY_LEVEL).percent = percent;
  }
  void OnceADay(uint8_t no_later) {
    AddCondition<ConditionOnceADay>(SCHEDULE_CONDITION_ONCE_A_DAY).no_later = no_later;
  }
  void Host(const std::u16string& host, uint32_t port) {
    auto& c = AddCondition<ConditionHostPortAvailable>(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE,
                                                       &DestroyHostAvailableCondition);
    c.host = NewText(host);
    c.port = port;
  }
  void Wifi(uint32_t kind, const std::u16string& networks) {
    // Both lists use the same record type; the kind decides which list is meant and which destroy
    // callback belongs to it.
    AddCondition<ConditionWifiNetworks>(kind, kind == SCHEDULE_CONDITION_ON_WIFI_NETWORKS ? &DestroyOnWifiCondition
                                                                                         : &DestroyNotOnWifiCondition)
        .networks = NewText(networks);
  }
  void PolicyUse(uint32_t seconds) {
    auto& c = AddCondition<ConditionTimeSinceLastPolicyUse>(SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE);
    // The GUID is the same in each call, so two such conditions differ in their seconds alone.
    c.policy_guid = SampleGuid();
    c.seconds = seconds;
  }
  void DevicePresent(const std::u16string& id, uint32_t hash = 0) {
    auto& c = AddCondition<ConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT, &DestroyDevicePresentCondition);
    c.device_id = NewText(id);
    c.device_hash = hash;
  }
  // Fills the same two values as DevicePresent, hash and ID, because the alarm and the condition
  // share their place in the extensions. The action type is fixed, so it cannot be what makes two
  // cases differ.
  void DeviceAlarm(const std::u16string& id, uint32_t hash = 0) {
    auto& a = AddAlarm<AlarmDeviceChanged>(kAlarmDeviceChanged);
    a.device_id = NewText(id);
    a.device_hash = hash;
    a.action_type = 1;
  }
  void Startup() { AddStartupAlarm(5); }

 protected:

  // What the service holds: the task's records and every extension value.
  std::pair<std::map<uint64_t, TaskRecord>, std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>>> Held() {
    auto records = TaskBytes();
    auto lock = service.Lock();
    // The values are copied into the result while the lock is still held: a return value is built
    // before the local lock is destroyed. Comparing two such results finds added and lost entries
    // as well as changed bytes.
    return {records, service.values()};
  }

  // The conditions and device alarms of the task as GetList reads it back, sorted.
  std::vector<std::string> ReadBack() {
    // Both lists are initialised before anything can fail, since both are cleared at the end
    // whatever GetList answered.
    ScheduleManagementGuidList ids;
    InitList(ids);
    GuidListPushFront(ids, task.task_guid);
    ScheduleManagementTaskList tasks;
    InitList(tasks);
    ErrorRecord error;
    std::vector<std::string> out;
    // EXPECT is needed here because ASSERT returns without a value and so does not compile in a
    // function that returns a vector. After a failure the function goes on, cleans up and returns
    // what it has.
    EXPECT_EQ(ScheduleManagementGetList(&handle, &ids, &tasks, error.get()), 1) << std::hex << error.code();
    EXPECT_EQ(tasks.count, 1u);
    // The EXPECT above does not stop the function, and with an empty list head.next is not a
    // TaskNode. This test keeps the cast from being made then.
    if (tasks.count == 1) {
      const Task& read = NodeOf<TaskNode>(tasks.head.next)->task;
      ForEachNode(read.schedule.conditions,
                  [&](const ListNode* node) { out.push_back(Describe(NodeOf<RefNode>(node)->ref.record, false)); });
      ForEachNode(read.schedule.alarms, [&](const ListNode* node) {
        const std::string line = Describe(NodeOf<RefNode>(node)->ref.record, true);
        if (!line.empty()) out.push_back(line);
      });
    }
    ClearTaskList(tasks);
    ClearGuidList(ids);
    // Sorting frees the expected lists from the order in which the conversion pushes its records;
    // that order is a matter for the condition tests.
    std::sort(out.begin(), out.end());
    return out;
  }
};

using Build = std::function<void(ConditionConflictTest&)>;

// One set of conditions that must be refused, with the builder for the exports and, where
// possible, the same set as JSON for the route.
struct RefusedCase {
  const char* name;
  Build build;
  // The order counts, as the text is compared whole. The condition added earlier comes first:
  // Battery then Power gives "min_battery_level_percent,power_cable_plugged_in". A device alarm
  // precedes the condition even where the builder adds it later.
  const char* kinds;  // the refusal's parameter "kinds"
  // The same set as a job document's alarms and conditions, and the two members the route names;
  // null: a set that a document cannot express (a member comes once).
  const char* alarms_json;
  // The route test tests this member for null to decide whether a row is a document; the other
  // three JSON members are then expected to be set as well.
  const char* conditions_json;
  // The test looks for both names in the message but does not check which one comes first.
  const char* first_member;
  const char* second_member;
};

const std::vector<RefusedCase>& RefusedCases() {
  using T = ConditionConflictTest;
  // Built on the first call and shared afterwards, so the builders must not keep state between
  // runs. A row with JSON has to describe the same set twice: 20:00:00 to 21:00:00 stands for
  // Interval(20, 3600, ...), and the doubled backslash in the raw string is a JSON escape for the
  // single one that the C++ literal yields.
  static const std::vector<RefusedCase> cases = {
      {"ip ranges within and outside",
       [](T& t) { t.IpRanges(1, {u"10.0.0.0/8"}); t.IpRanges(0, {u"10.0.0.0/8"}); }, "ip_ranges,ip_ranges", "{}",
       R"({"within_ip_ranges": ["10.0.0.0/8"], "outside_ip_ranges": ["10.0.0.0/8"]})",
       "job.schedule.conditions.outside_ip_ranges", "job.schedule.conditions.within_ip_ranges"},
      {"power cable and minimum battery level 30", [](T& t) { t.Battery(30); t.Power(); },
       "min_battery_level_percent,power_cable_plugged_in", "{}",
       R"({"power_cable_plugged_in": true, "min_battery_level_percent": 30})",
       "job.schedule.conditions.min_battery_level_percent", "job.schedule.conditions.power_cable_plugged_in"},
      {"time intervals within and outside",
       [](T& t) { t.Interval(20, 3600, 0, 0, 1); t.Interval(8, 3600, 0, 0, 0); }, "time_interval,time_interval", "{}",
       R"({"within_time_interval": {"time_from": "08:00:00", "time_to": "09:00:00"},
           "outside_time_interval": {"time_from": "20:00:00", "time_to": "21:00:00"}})",
       "job.schedule.conditions.outside_time_interval", "job.schedule.conditions.within_time_interval"},
      {"device alarm and device condition with other IDs", [](T& t) { t.DevicePresent(u"disk-1"); t.DeviceAlarm(u"USB\\VID_1"); },
       "AlarmDeviceChanged,device_present", R"({"device_changed": "USB\\VID_1"})",
       R"({"device_present": "disk-1"})", "job.schedule.alarms.device_changed",
       "job.schedule.conditions.device_present"},
      // Two of one kind with different values.
      {"two IP range lists", [](T& t) { t.IpRanges(0, {u"10.0.0.0/8"}); t.IpRanges(0, {u"192.168.0.0/16"}); },
       "ip_ranges,ip_ranges", nullptr, nullptr, nullptr, nullptr},
      {"two minimum battery levels", [](T& t) { t.Battery(30); t.Battery(40); },
       "min_battery_level_percent,min_battery_level_percent", nullptr, nullptr, nullptr, nullptr},
      {"two time intervals", [](T& t) { t.Interval(8, 3600, 0, 0, 0); t.Interval(8, 7200, 0, 0, 0); },
       "time_interval,time_interval", nullptr, nullptr, nullptr, nullptr},
      {"time intervals local and UTC", [](T& t) { t.Interval(8, 3600, 0, 0, 0); t.Interval(8, 3600, 0, 1, 0); },
       "time_interval,time_interval", nullptr, nullptr, nullptr, nullptr},
      {"time intervals on other days", [](T& t) { t.Interval(8, 3600, 0x01, 0, 0); t.Interval(8, 3600, 0x02, 0, 0); },
       "time_interval,time_interval", nullptr, nullptr, nullptr, nullptr},
      {"once a day with and without a later run", [](T& t) { t.OnceADay(1); t.OnceADay(0); },
       "once_a_day,once_a_day", nullptr, nullptr, nullptr, nullptr},
      {"two hosts", [](T& t) { t.Host(u"a.local", 80); t.Host(u"b.local", 80); },
       "host_port_available,host_port_available", nullptr, nullptr, nullptr, nullptr},
      {"one host on two ports", [](T& t) { t.Host(u"a.local", 80); t.Host(u"a.local", 443); },
       "host_port_available,host_port_available", nullptr, nullptr, nullptr, nullptr},
      {"two banned Wi-Fi lists",
       [](T& t) { t.Wifi(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, u"a"); t.Wifi(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, u"b"); },
       "not_on_wifi_networks,not_on_wifi_networks", nullptr, nullptr, nullptr, nullptr},
      {"two allowed Wi-Fi lists",
       [](T& t) { t.Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, u"a"); t.Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, u"b"); },
       "on_wifi_networks,on_wifi_networks", nullptr, nullptr, nullptr, nullptr},
      {"two policy-use intervals", [](T& t) { t.PolicyUse(60); t.PolicyUse(120); },
       "time_since_last_policy_use,time_since_last_policy_use", nullptr, nullptr, nullptr, nullptr},
      {"two device conditions", [](T& t) { t.DevicePresent(u"disk-1"); t.DevicePresent(u"disk-2"); },
       "device_present,device_present", nullptr, nullptr, nullptr, nullptr},
      {"device alarm and device condition with other hashes",
       [](T& t) { t.DevicePresent(u"disk-1", 0); t.DeviceAlarm(u"disk-1", 77); }, "AlarmDeviceChanged,device_present",
       nullptr, nullptr, nullptr, nullptr},
      {"a conflict among other conditions and alarms",
       [](T& t) {
         // The startup alarm, users-idle and online conditions take no part in the conflict. Power
         // claims the battery byte as 0 and Battery claims it as 30, so those two must be found
         // and named although the online condition lies between them.
         t.Startup();
         t.Flag(SCHEDULE_CONDITION_USERS_IDLE);
         t.Power();
         t.Flag(SCHEDULE_CONDITION_ONLINE);
         t.Battery(30);
       },
       "power_cable_plugged_in,min_battery_level_percent", nullptr, nullptr, nullptr, nullptr},
  };
  return cases;
}

// One set that must be accepted, with the lines ReadBack has to return. Where two conditions store
// the same bytes, a single line is expected for both.
struct AcceptedCase {
  const char* name;
  Build build;
  std::vector<std::string> read_back;  // sorted
};

const std::vector<AcceptedCase>& AcceptedCases() {
  using T = ConditionConflictTest;
  // The rows cover different ways to be equal. 286 cut to its low byte is 30; "a;b" equals "a" and
  // "b" joined by a semicolon; empty ranges make no difference; no_later 1 and 2 are both non-zero
  // and come back as 1. The device row is the exception to merging: alarm and condition share hash
  // and ID, yet both are read back.
  static const std::vector<AcceptedCase> cases = {
      // Level 0 stores the battery byte of the power condition; 256 and 0 store the same low byte.
      {"power cable and minimum battery level 0", [](T& t) { t.Power(); t.Battery(0); }, {"power_cable_plugged_in"}},
      {"power cable and minimum battery level 256", [](T& t) { t.Battery(256); t.Power(); }, {"power_cable_plugged_in"}},
      {"minimum battery levels 30 and 286", [](T& t) { t.Battery(30); t.Battery(286); },
       {"min_battery_level_percent 30"}},
      {"the same IP ranges joined alike", [](T& t) { t.IpRanges(0, {u"a;b"}); t.IpRanges(0, {u"a", u"b"}); },
       {"within_ip_ranges a b"}},
      {"IP ranges that differ in empty ranges only", [](T& t) { t.IpRanges(0, {u"a", u""}); t.IpRanges(0, {u"", u"a"}); },
       {"within_ip_ranges a"}},
      {"two equal time intervals", [](T& t) { t.Interval(8, 3600, 0x41, 1, 1); t.Interval(8, 3600, 0x41, 1, 1); },
       {"time_interval 8:0:0 +3600 days 65 utc 1 outside 1"}},
      {"once a day without a later run twice", [](T& t) { t.OnceADay(1); t.OnceADay(2); }, {"once_a_day no_later 1"}},
      {"one host twice", [](T& t) { t.Host(u"a.local", 80); t.Host(u"a.local", 80); }, {"host a.local:80"}},
      {"device alarm and device condition with one ID",
       [](T& t) { t.DevicePresent(u"USB\\VID_1", 5); t.DeviceAlarm(u"USB\\VID_1", 5); },
       {"device_changed USB\\VID_1 hash 5", "device_present USB\\VID_1 hash 5"}},
      {"conditions of their own places side by side",
       [](T& t) {
         // No two of these share a place, so none may be taken for a conflict. The outside setting
         // of the IP ranges does not touch the one of the time interval: the first reads back as
         // outside, the second as 0.
         t.Startup();
         t.IpRanges(1, {u"10.0.0.0/8"});
         t.Interval(8, 3600, 0, 0, 0);
         t.Battery(30);
         t.Wifi(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, u"a");
         t.Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, u"b");
         t.DevicePresent(u"disk-1");
       },
       {"device_present disk-1 hash 0", "min_battery_level_percent 30", "not_on_wifi_networks a", "on_wifi_networks b",
        "outside_ip_ranges 10.0.0.0/8", "time_interval 8:0:0 +3600 days 0 utc 0 outside 0"}},
  };
  return cases;
}

// The refusal must not depend on whether the task has alarms, so the whole table runs twice.
TEST_F(ConditionConflictTest, DeployRefusesConflictingConditionsBeforeAnyRequest) {
  for (bool with_alarm : {false, true}) {
    for (const RefusedCase& c : RefusedCases()) {
      SCOPED_TRACE(std::string(c.name) + (with_alarm ? ", with an alarm" : ""));
      // Clearing both sides removes the records of the row before and whatever a wrongly accepted
      // row may have left at the service, so that one failure does not spoil the next row.
      ClearTask();
      ResetService();
      if (with_alarm) Startup();
      c.build(*this);
      ErrorRecord error;
      EXPECT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 0);
      // Deploy reports the conversion error itself. Modify wraps it and has it as the reason.
      const Common::Error refusal = error.error();
      EXPECT_EQ(refusal.Code(), kErrorConvertConditionsToNative);
      EXPECT_EQ(refusal.Message(),
                u"Failed to convert: An error occurred while converting conditions to task parameters.");
      EXPECT_STREQ(refusal.GetAnsiParam("kinds") ? refusal.GetAnsiParam("kinds") : "<none>", c.kinds);
      // The empty log is the stronger check: a task that was stored and then deleted again would
      // also leave no records behind.
      EXPECT_EQ(Logged(), 0u);
      EXPECT_TRUE(TaskRecords().empty());
    }
  }
}

TEST_F(ConditionConflictTest, ModifyRefusesConflictingConditionsAndLeavesTheTaskAsItWas) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    ClearTask();
    ResetService();
    // The starting task has an alarm and a host condition, so there are both records and an
    // extension value that a failed Modify could damage.
    Startup();
    Host(u"old.local", 22);
    ErrorRecord deployed;
    // Stops the test at once, since a Modify without a deployed task would fail for another
    // reason.
    ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deployed.get()), 1) << std::hex << deployed.code();
    const auto before = Held();

    ClearTask();
    c.build(*this);
    // Without this the requests of the deployment would still be in the log and the check for zero
    // requests could not hold.
    service.ClearLog();
    ErrorRecord error;
    EXPECT_EQ(ScheduleManagementModify(&handle, &task, error.get()), 0);
    const Common::Error refusal = error.error();
    EXPECT_EQ(refusal.Code(), kErrorModifyConditionsFailed);
    // The outer code tells which part of Modify failed; the cause and its "kinds" parameter are
    // one level down.
    EXPECT_EQ(refusal.Reason().Code(), kErrorConvertConditionsToNative);
    const char* kinds = refusal.Reason().GetAnsiParam("kinds");
    EXPECT_STREQ(kinds ? kinds : "<none>", c.kinds);
    EXPECT_EQ(Logged(), 0u);
    // Compares the full state from before, so a partial change of a record or of one extension
    // value is noticed.
    EXPECT_EQ(Held(), before);
  }
}

TEST_F(ConditionConflictTest, ConditionsThatStoreTheSameBytesAreAcceptedAndReadBackAsTheOneTheyStore) {
  for (bool modify : {false, true}) {
    for (const AcceptedCase& c : AcceptedCases()) {
      SCOPED_TRACE(std::string(c.name) + (modify ? ", by Modify" : ", by Deploy"));
      ClearTask();
      ResetService();
      // For Modify the task first exists with the host old.local. No expected list mentions that
      // host, so the comparison below also shows that conditions of the former state are gone.
      if (modify) {
        Startup();
        Host(u"old.local", 22);
        ErrorRecord deployed;
        ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deployed.get()), 1) << std::hex << deployed.code();
        ClearTask();
        // With an alarm: a Modify to a task without alarms clears every Flags bit, the once-a-day
        // condition's among them.
        Startup();
      }
      c.build(*this);
      ErrorRecord error;
      const int32_t done = modify ? ScheduleManagementModify(&handle, &task, error.get())
                                  : ScheduleManagementDeploy(&handle, &task, error.get());
      // ASSERT, because reading back after a failed call would compare the result with an earlier
      // state or with nothing.
      ASSERT_EQ(done, 1) << std::hex << error.code();
      EXPECT_EQ(ReadBack(), c.read_back);
    }
  }
}

// ---- The job create route ----

class CreateRouteConflictTest : public RestRoutesTest {
 protected:
  // Puts two JSON objects into a fixed job. The id is the same for each document, so a test that
  // creates several jobs has to delete in between.
  static std::string Document(const std::string& alarms, const std::string& conditions) {
    return R"({"id": "abcdef01-2345-6789-abcd-ef0123456789", "event": {"type": "POST", "receiver": "backup"},)"
           R"( "schedule": {"alarms": )" + alarms + R"(, "conditions": )" + conditions + "}}";
  }
  // If the body is not strict JSON the value stays null; its members then read as empty strings,
  // so the caller's comparisons fail without a crash.
  static Json::Value Parsed(const RestAnswer& answer) {
    Json::Value value;
    EXPECT_TRUE(Scheduler::ReadJsonStrict(answer.body.data(), answer.body.size(), value, nullptr)) << answer.body;
    return value;
  }
};

TEST_F(CreateRouteConflictTest, ADocumentWithConflictingMembersAnswers400NamingThemAndDeploysNothing) {
  size_t documents = 0;
  for (const RefusedCase& c : RefusedCases()) {
    // Rows with two conditions of one kind have no JSON form and are passed over.
    if (c.conditions_json == nullptr) continue;
    SCOPED_TRACE(c.name);
    ++documents;
    service.ClearLog();
    const RestAnswer answer = Send(Http::HttpMethod::kPost, kJobsPath, Document(c.alarms_json, c.conditions_json));
    EXPECT_EQ(answer.status, 400) << answer.body;
    const Json::Value reply = Parsed(answer);
    // The code is compared as decimal text: 0x2D10001 is "47251457".
    EXPECT_EQ(reply["code"].asString(), std::to_string(0x2D10001));
    const std::string message = reply["debug"]["msg"].asString();
    // The quotes belong to the search text, so a name that is merely part of a longer member path
    // does not count.
    EXPECT_NE(message.find(std::string("'") + c.first_member + "'"), std::string::npos) << message;
    EXPECT_NE(message.find(std::string("'") + c.second_member + "'"), std::string::npos) << message;
    // As with the exports, the refusal has to come before the service is asked for anything.
    EXPECT_TRUE(service.Requests().empty());
  }
  // Guards against a loop that skips everything and passes. Adding a row with JSON means raising
  // this number.
  EXPECT_EQ(documents, 4u);
}

TEST_F(CreateRouteConflictTest, MembersThatStoreTheSameBytesAreDeployedAndReadBack) {
  struct Case {
    const char* alarms;
    const char* conditions;
    const char* read_alarms;      // the members read back
    const char* read_conditions;
  };
  const Case cases[] = {
      {R"({"device_changed": "USB\\VID_1"})", R"({"device_present": "USB\\VID_1"})",
       R"({"device_changed": "USB\\VID_1"})", R"({"device_present": "USB\\VID_1"})"},
      {"{}", R"({"power_cable_plugged_in": true, "min_battery_level_percent": 0})", "{}",
       R"({"power_cable_plugged_in": true})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conditions);
    // Removes the job of the case before, which had the same id. The answer is not checked, as the
    // first pass may have nothing to delete.
    Send(Http::HttpMethod::kDelete, kJobsPath);
    const RestAnswer created = Send(Http::HttpMethod::kPost, kJobsPath, Document(c.alarms, c.conditions));
    ASSERT_EQ(created.status, 201) << created.body;
    // The id is asked for in upper case although the document gave it in lower case; both spell
    // the same GUID.
    const RestAnswer read =
        Send(Http::HttpMethod::kGet, std::string(kJobsPath) + "/ABCDEF01-2345-6789-ABCD-EF0123456789");
    ASSERT_EQ(read.status, 200) << read.body;
    const Json::Value job = Parsed(read);
    Json::Value alarms;
    Json::Value conditions;
    // The expected text is parsed too, so that the comparison works on values and ignores blanks
    // and member order.
    ASSERT_TRUE(Scheduler::ReadJsonStrict(c.read_alarms, std::strlen(c.read_alarms), alarms, nullptr));
    ASSERT_TRUE(Scheduler::ReadJsonStrict(c.read_conditions, std::strlen(c.read_conditions), conditions, nullptr));
    EXPECT_EQ(job["schedule"]["alarms"], alarms) << read.body;
    // In the second case the level 0 has no member of its own in the answer: it stores the same as
    // the power cable and is read back as that.
    EXPECT_EQ(job["schedule"]["conditions"], conditions) << read.body;
  }
}

}  // namespace
