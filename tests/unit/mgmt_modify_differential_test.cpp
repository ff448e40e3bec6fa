// Modify against Deploy: a task deployed as A and modified to B reads back exactly as B deployed
// on an empty service, through ScheduleManagementGetList and through the job read route of
// ScheduleRestEmulateSend, and its records hold the same extension values as B's, record by
// record. The tasks cover every alarm kind, every condition kind and every value kept beside the
// records. A second table fails two requests of a Deploy or a Modify, the second one in the undo
// of the first failure: whatever the undo leaves behind is named in the error chain by its id.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

constexpr const char* kJobPath = "/api/scheduler/jobs/0A0B0C0D-0102-0304-0506-0708090A0B0C";
// The parameter of a node that names the native record an undo step left behind.
constexpr const char* kRecordIdParam = "taskId";

using TaskBuild = std::function<void()>;

struct Shape {
  std::string name;
  TaskBuild build;
};

class ModifyDifferentialTest : public TaskWriterTest {
 protected:
  // ---- The tasks ----

  void Command(size_t units) {
    AssignString(task.command_line, std::u16string(units, u'c').c_str());
    AssignString(task.application, u"/usr/bin/backup");
  }
  template <typename Record>
  Record& Condition(uint32_t kind, DestroyRecordFunction destroy = nullptr) {
    return AddCondition<Record>(kind, destroy);
  }
  struct HeaderOnly {
    ScheduleManagementCondition header;
  };
  void Header(uint32_t kind) { Condition<HeaderOnly>(kind); }
  void Wifi(uint32_t kind, DestroyRecordFunction destroy, const char16_t* names) {
    AssignString(Condition<ScheduleManagementConditionWifiNetworks>(kind, destroy).networks, names);
  }
  void IpRanges(const char16_t* range, uint8_t outside) {
    auto& c = Condition<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES, &DestroyIpRangesCondition);
    String text{nullptr, 0, 0};
    AssignString(text, range);
    StringArrayAppend(c.ranges, text);
    FreeString(text);
    c.outside = outside;
  }
  void DevicePresent(const char16_t* id, uint32_t hash) {
    auto& c = Condition<ScheduleManagementConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                                   &DestroyDevicePresentCondition);
    AssignString(c.device_id, id);
    c.device_hash = hash;
  }

  std::vector<Shape> Shapes() {
    return {
        {"no alarms, short command", [this] { Command(10); }},
        {"start-up, long command", [this] {
           AddStartupAlarm(5);
           Command(300);
         }},
        {"no alarms, long command, host and allowed Wi-Fi", [this] {
           Command(300);
           auto& host = Condition<ScheduleManagementConditionHostPortAvailable>(
               SCHEDULE_CONDITION_HOST_PORT_AVAILABLE, &DestroyHostAvailableCondition);
           AssignString(host.host, u"backup.local");
           host.port = 443;
           Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, &DestroyOnWifiCondition, u"office");
         }},
        {"drive space /a", [this] { AddDriveSpaceAlarm({u"/a"}, 100); }},
        {"drive space /b and /c", [this] { AddDriveSpaceAlarm({u"/b", u"/c"}, 200); }},
        {"drive space /a and /b, other values", [this] { AddDriveSpaceAlarm({u"/a", u"/b"}, 300); }},
        {"task finished, retries, activation delay", [this] {
           auto& alarm = AddAlarm<AlarmTaskFinished>(kAlarmTaskFinished);
           alarm.task_guid = GuidOf(0xFEED0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
           alarm.seconds_interval = 600;
           alarm.criteria = 2;
           task.schedule.retry_count = 3;
           task.schedule.retry_interval = 120;
           task.schedule.activation_timeout = 90;
         }},
        {"since last run", [this] {
           auto& alarm = AddAlarm<AlarmSinceLastExec>(kAlarmSinceLastExec);
           alarm.task_guid = GuidOf(0xFEED0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
           alarm.seconds_interval = 60;
         }},
        {"logon of a SID and logoff of any user", [this] {
           auto& logon = AddAlarm<AlarmLogon>(kAlarmLogon);
           AssignString(logon.user_sid, u"S-1-5-21-1");
           logon.any_user = 1;
           AddAlarm<AlarmLogoff>(kAlarmLogoff).any_user = 2;
         }},
        {"event log", [this] {
           auto& alarm = AddAlarm<AlarmEventLog>(kAlarmEventLog);
           AssignString(alarm.log_name, u"Application");
           AssignString(alarm.event_source, u"Backup");
           alarm.event_id = 4711;
           alarm.event_type = 2;
         }},
        {"device changed", [this] {
           auto& alarm = AddAlarm<AlarmDeviceChanged>(kAlarmDeviceChanged);
           AssignString(alarm.device_id, u"USB\\VID_1");
           alarm.device_hash = 0xABCD;
           alarm.action_type = 1;
         }},
        {"once, time, shutdown, reboot, both, online, AC power", [this] {
           auto& once = AddAlarm<AlarmOnce>(kAlarmOnce);
           once.start_date = ScheduleDate{2, 3, 2030};
           once.start_time = ScheduleTimeOfDay{0, 30, 8};
           auto& time = AddAlarm<AlarmTime>(kAlarmTime);
           time.time_from = ScheduleTimeOfDay{0, 0, 9};
           time.date_from = ScheduleDate{1, 1, 2030};
           time.repeat_every = 3600;
           for (uint32_t kind : {kAlarmShutdown, kAlarmReboot, kAlarmShutdownAndReboot, kAlarmOnline, kAlarmOnAcPower})
             AddAlarm<Alarm>(kind);
         }},
        {"start-up; once a day, idle, host, interval, logged off, policy use, device present", [this] {
           AddStartupAlarm(7);
           Condition<ScheduleManagementConditionOnceADay>(SCHEDULE_CONDITION_ONCE_A_DAY).no_later = 1;
           Header(SCHEDULE_CONDITION_USERS_IDLE);
           auto& host = Condition<ScheduleManagementConditionHostPortAvailable>(
               SCHEDULE_CONDITION_HOST_PORT_AVAILABLE, &DestroyHostAvailableCondition);
           AssignString(host.host, u"nas.local");
           host.port = 445;
           auto& interval = Condition<ScheduleManagementConditionTimeInterval>(SCHEDULE_CONDITION_TIME_INTERVAL);
           interval.start = ScheduleTimeOfDay{0, 0, 22};
           interval.length = 7200;
           interval.days = 0x41;
           Header(SCHEDULE_CONDITION_USERS_LOGGED_OFF);
           auto& since = Condition<ScheduleManagementConditionTimeSinceLastPolicyUse>(
               SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE);
           since.policy_guid = GuidOf(0xBEEF0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
           since.seconds = 3600;
           DevicePresent(u"disk-1", 0x1234);
         }},
        {"two start-ups; power cable, banned and allowed Wi-Fi, IP ranges, unmetered, online", [this] {
           AddStartupAlarm(1);
           AddStartupAlarm(2);
           Header(SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN);
           Wifi(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, &DestroyNotOnWifiCondition, u"cafe");
           Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, &DestroyOnWifiCondition, u"home");
           IpRanges(u"10.0.0.1-10.0.0.9", 0);
           Header(SCHEDULE_CONDITION_NON_METERED_CONNECTION);
           Header(SCHEDULE_CONDITION_ONLINE);
         }},
        {"reboot; battery level, IP ranges outside, device present without hash", [this] {
           AddAlarm<Alarm>(kAlarmReboot);
           Condition<ScheduleManagementConditionMinBatteryLevel>(SCHEDULE_CONDITION_MIN_BATTERY_LEVEL).percent = 30;
           IpRanges(u"192.0.2.1-192.0.2.9", 1);
           DevicePresent(u"disk-2", 0);
         }},
        {"no alarms; once a day", [this] {
           Condition<ScheduleManagementConditionOnceADay>(SCHEDULE_CONDITION_ONCE_A_DAY).no_later = 0;
         }},
        {"no alarms; limited rights, no mutex, ignore policy, another policy", [this] {
           task.limited_rights = 1;
           task.no_mutex = 1;
           task.ignore_policy = 1;
           task.policy_guid = GuidOf(0x55667788, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
         }},
        {"start-up; ordered run 1, limited rights", [this] {
           AddStartupAlarm(3);
           task.ordered_run = 1;
           task.limited_rights = 1;
         }},
        {"two start-ups; ordered run 0, no mutex, another policy", [this] {
           AddStartupAlarm(4);
           AddStartupAlarm(6);
           task.ordered_run = 0;
           task.no_mutex = 1;
           task.policy_guid = GuidOf(0x55667788, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
         }},
        {"start-up; ignore policy", [this] {
           AddStartupAlarm(8);
           task.ignore_policy = 1;
         }},
        {"time with a skipped run", [this] {
           auto& time = AddAlarm<AlarmTime>(kAlarmTime);
           time.time_from = ScheduleTimeOfDay{0, 15, 6};
           time.date_from = ScheduleDate{1, 1, 2030};
           time.skip_run = 2;
         }},
    };
  }

  void Build(const Shape& shape) {
    ClearManagementTask(task);
    InitManagementTask(task);
    task.task_guid = SampleGuid();
    task.policy_guid = GuidOf(0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01});
    shape.build();
  }

  void ClearState() {
    ResetService();
    auto lock = service.Lock();
    extensions->host_ports.clear();
    services->volumes.clear();
  }

  // ---- What the service holds and what a caller reads ----

  // Per record of the task in id order: its values (the empty form left out, as never set), its
  // host port and its volumes.
  using RecordValues = std::tuple<std::map<uint32_t, std::vector<uint8_t>>, uint32_t,
                                  std::map<std::u16string, std::tuple<uint64_t, uint64_t, uint64_t>>>;
  std::vector<RecordValues> Values() {
    std::vector<RecordValues> out;
    const std::vector<uint64_t> ids = VisibleIds();
    auto lock = service.Lock();
    for (uint64_t id : ids) {
      RecordValues values;
      for (const auto& item : service.values()) {
        if (item.first.first != id) continue;
        const std::vector<uint8_t>& bytes = item.second;
        if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) continue;
        std::get<0>(values)[item.first.second] = bytes;
      }
      const auto port = extensions->host_ports.find(id);
      std::get<1>(values) = port == extensions->host_ports.end() ? 0 : port->second;
      const auto volumes = services->volumes.find(id);
      if (volumes != services->volumes.end())
        for (const auto& volume : volumes->second)
          std::get<2>(values)[volume.first] =
              std::make_tuple(volume.second.delta, volume.second.current, volume.second.last);
      out.push_back(values);
    }
    return out;
  }

  // The task as ScheduleManagementGetList reads it: its job document, its command line and
  // program, and per alarm its kind and, for drive space, each volume with its value.
  std::string Listed() {
    GuidList guids{};
    TaskList tasks{};
    InitList(guids);
    InitList(tasks);
    GuidListPushFront(guids, SampleGuid());
    ErrorRecord error;
    std::string out;
    if (ScheduleManagementGetList(&handle, &guids, &tasks, error.get()) != 1 || tasks.count != 1) {
      out = "GetList failed";
    } else {
      const Task& read = NodeOf<TaskNode>(tasks.head.next)->task;
      Json::StreamWriterBuilder writer;
      writer["indentation"] = "";
      out = Json::writeString(writer, Scheduler::Rest::JobToJson(read, true));
      auto narrow = [](const String& s) {
        std::string text;
        for (uint32_t i = 0; s.data != nullptr && i < s.length; ++i) text.push_back(static_cast<char>(s.data[i]));
        return text;
      };
      out += "\ncommand " + narrow(read.command_line) + "\napplication " + narrow(read.application);
      // What the job document leaves out: the policy and the flag bytes read back.
      out += "\npolicy " + FormatGuidText(read.policy_guid) + "\nuser " + narrow(read.user_name);
      for (uint8_t flag : {read.ignore_policy, read.logon_as_service, read.run_as_local_system,
                           read.run_as_local_service, read.run_as_network_service, read.visible,
                           read.delete_after_run, read.ordered_run, read.limited_rights})
        out += " " + std::to_string(flag);
      ForEachNode(read.schedule.alarms, [&](const ListNode* node) {
        const auto* alarm = static_cast<const Alarm*>(NodeOf<RefNode>(node)->ref.record);
        out += "\nalarm " + std::to_string(AlarmKindOf(*alarm));
        if (AlarmKindOf(*alarm) != kAlarmDriveSpace) return;
        ForEachNode(reinterpret_cast<const AlarmDriveSpace*>(alarm)->volumes, [&](const ListNode* links) {
          const VolumeNode* volume = NodeOf<VolumeNode>(links);
          out += " " + narrow(volume->volume) + "=" + std::to_string(volume->value);
        });
      });
    }
    ClearGuidList(guids);
    ClearTaskList(tasks);
    return out;
  }

  // The job read route's answer: its status and body.
  std::string JobRead() {
    std::vector<char> buffer(1 << 20);
    uint64_t size = 0;
    const int32_t status = ScheduleRestEmulateSend("GET", kJobPath, "", &size, static_cast<int64_t>(buffer.size()),
                                                   buffer.data());
    return std::to_string(status) + " " + std::string(buffer.data(), std::min<size_t>(size, buffer.size()));
  }

  // The volumes of every record: name and value.
  std::map<uint64_t, std::map<std::u16string, uint64_t>> VolumesById() {
    std::map<uint64_t, std::map<std::u16string, uint64_t>> out;
    auto lock = service.Lock();
    for (const auto& task_volumes : services->volumes)
      for (const auto& volume : task_volumes.second) out[task_volumes.first][volume.first] = volume.second.delta;
    return out;
  }

  // Per record of the task in id order: the flag words the writers set, as the local report
  // prints them, and the management byte; then the offsets of the record's other bytes that are
  // not zero, with their values (the run status the service keeps and the user index, which is
  // part of the id, left out).
  std::vector<std::string> NativeFlags() {
    std::vector<std::string> out;
    const auto records = TaskRecords();
    for (uint64_t id : VisibleIds()) {
      const task_parameters& t = records.at(id);
      char line[160];
      std::snprintf(line, sizeof line, "Flags %X FlagsEx %X FlagsEx2 %X FlagsLater %X Mutexes %X marks %X", t.Flags,
                    t.FlagsEx, t.FlagsEx2, t.FlagsLater, t.Mutexes, unsigned(t.ManagementMarks));
      std::string text = line;
      task_parameters rest = t;
      std::memset(reinterpret_cast<uint8_t*>(&rest) + offsetof(task_parameters, Last), 0,
                  offsetof(task_parameters, User) - offsetof(task_parameters, Last));
      rest.UserIndex = 0;
      const auto* bytes = reinterpret_cast<const uint8_t*>(&rest);
      for (size_t offset = 0; offset < sizeof rest; ++offset)
        if (bytes[offset] != 0) text += " " + std::to_string(offset) + "=" + std::to_string(bytes[offset]);
      out.push_back(text);
    }
    return out;
  }

  struct ReadBack {
    std::string listed;
    std::string job;
    std::vector<RecordValues> values;
    std::vector<std::string> flags;
  };
  ReadBack Read() { return ReadBack{Listed(), JobRead(), Values(), NativeFlags()}; }

  // Every pair of `shapes`: deploy A, modify to B, read back as B deployed on an empty service.
  void ExpectModifyReadsBackAsDeploy(const std::vector<Shape>& shapes) {
    std::vector<ReadBack> deployed;
    for (const Shape& b : shapes) {
      SCOPED_TRACE(b.name);
      ClearState();
      Build(b);
      ErrorRecord error;
      ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 1) << std::hex << error.code();
      deployed.push_back(Read());
      ASSERT_NE(deployed.back().listed, "GetList failed");
    }
    for (size_t a = 0; a < shapes.size(); ++a) {
      for (size_t b = 0; b < shapes.size(); ++b) {
        SCOPED_TRACE("deploy " + shapes[a].name + ", modify to " + shapes[b].name);
        ClearState();
        Build(shapes[a]);
        ErrorRecord deploy;
        ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deploy.get()), 1) << std::hex << deploy.code();
        Build(shapes[b]);
        ErrorRecord modify;
        ASSERT_EQ(ScheduleManagementModify(&handle, &task, modify.get()), 1) << std::hex << modify.code();
        const ReadBack read = Read();
        EXPECT_EQ(read.listed, deployed[b].listed);
        EXPECT_EQ(read.job, deployed[b].job);
        EXPECT_TRUE(read.values == deployed[b].values) << "extension values differ";
        EXPECT_EQ(read.flags, deployed[b].flags);
      }
    }
  }
};

TEST_F(ModifyDifferentialTest, ModifyToBReadsBackAsBDeployedOnAnEmptyService) {
  ExpectModifyReadsBackAsDeploy(Shapes());
}

// A manager of product 4, whose records a Modify once gave the ordered-run flag whatever the task
// said.
TEST_F(ModifyDifferentialTest, ModifyToBReadsBackAsBDeployedForProductFour) {
  ScheduleManagementDestroy(&handle);
  ScheduleManagementInit(&handle, 4, 0);
  ASSERT_NE(handle, 0u);
  ASSERT_EQ(ScheduleManagementConnectLocal(&handle, nullptr), 1);
  const std::vector<Shape> all = Shapes();
  std::vector<Shape> shapes;
  for (const Shape& shape : all)
    if (shape.name.find("ordered run") != std::string::npos || shape.name.rfind("no alarms", 0) == 0 ||
        shape.name == "start-up, long command")
      shapes.push_back(shape);
  ExpectModifyReadsBackAsDeploy(shapes);
}

// A Modify between tasks that leave nothing behind for each other sends what it sent before the
// left-over values were cleared: no request beyond those of the conversions.
TEST_F(ModifyDifferentialTest, ModifyWithoutLeftOversSendsNoRequestOfItsOwn) {
  const std::vector<Shape> shapes = Shapes();
  ClearState();
  Build(shapes[12]);  // start-up with conditions
  ErrorRecord deploy;
  ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deploy.get()), 1);
  service.ClearLog();
  ErrorRecord modify;
  ASSERT_EQ(ScheduleManagementModify(&handle, &task, modify.get()), 1) << std::hex << modify.code();
  // Walk (2 and 27 reads), value reads, the conversions' setters, the rewrites and commits: no
  // volume walk (25), no clearing write of the long command line (122).
  for (const Request& r : service.Requests()) {
    EXPECT_NE(r.code(), 25u);
    EXPECT_NE(r.code(), 122u);
  }
}

// ---- Two failures: the second in the undo of the first ----

// A value in the setter's empty form (0 or the empty text), which reads as never set.
bool EmptyForm(const std::vector<uint8_t>& bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// The native ids named by the chain's nodes.
std::set<uint64_t> NamedIds(const Common::Error& chain) {
  std::set<uint64_t> ids;
  for (Common::Error e = chain; e; e = e.Reason()) {
    const std::string names = e.GetParamNames() != nullptr ? e.GetParamNames() : "";
    if (names.find(kRecordIdParam) != std::string::npos) ids.insert(e.GetNumberParam(kRecordIdParam));
  }
  return ids;
}

TEST_F(ModifyDifferentialTest, AFailedUndoStepNamesTheRecordItLeaves) {
  const std::vector<Shape> shapes = Shapes();
  struct Case {
    std::string name;
    size_t before;  // the shape deployed first (none for a deploy)
    size_t after;   // the shape deployed or modified to
  };
  const size_t none = shapes.size();
  const std::vector<Case> cases = {
      {"deploy without alarms", none, 2},
      {"deploy of two records", none, 13},
      {"modify to more records, with values", 3, 13},
      {"modify to fewer records, leaving volumes and a long command line", 5, 1},
      {"modify to no alarms", 13, 0},
  };
  size_t pairs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool modify = c.before != none;
    auto start = [&] {
      ClearState();
      if (!modify) return;
      Build(shapes[c.before]);
      ErrorRecord deploy;
      ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deploy.get()), 1);
    };
    auto operate = [&](ErrorRecord& error) {
      Build(shapes[c.after]);
      service.ClearLog();
      return modify ? ScheduleManagementModify(&handle, &task, error.get())
                    : ScheduleManagementDeploy(&handle, &task, error.get());
    };
    start();
    ErrorRecord clean;
    ASSERT_EQ(operate(clean), 1);
    const size_t total = Logged();

    for (size_t k = 1; k <= total; ++k) {
      // The requests that follow the k-th failure are its undo (and the rest of a commit).
      start();
      Build(shapes[c.after]);
      service.ClearLog();
      service.FailNthRequest(k, 1450);
      ErrorRecord single;
      const int32_t single_ok = operate(single);
      service.ClearFaults();
      const size_t single_total = Logged();
      if (single_ok == 1) continue;
      for (size_t l = k + 1; l <= single_total; ++l) {
        SCOPED_TRACE("failing requests " + std::to_string(k) + " and " + std::to_string(l));
        start();
        const auto before = TaskBytes();
        std::map<uint64_t, std::map<uint32_t, std::vector<uint8_t>>> values_then;
        {
          auto lock = service.Lock();
          for (const auto& item : service.values())
            if (!EmptyForm(item.second)) values_then[item.first.first][item.first.second] = item.second;
        }
        const auto volumes_then = VolumesById();
        Build(shapes[c.after]);
        service.ClearLog();
        service.FailNthRequest(k, 1450);
        service.FailNthRequest(l, 1451);
        ErrorRecord error;
        const int32_t ok = operate(error);
        service.ClearFaults();
        const std::vector<Request> requests = service.Requests();
        ++pairs;
        if (ok == 1) continue;  // a failure the operation reports after its commit, or none
        const std::set<uint64_t> named = NamedIds(error.error());
        // Every record that is not as it was, and every record whose values are not, is named.
        std::set<uint64_t> left;
        for (const auto& item : TaskBytes()) {
          const auto it = before.find(item.first);
          if (it == before.end() || it->second != item.second) left.insert(item.first);
        }
        {
          auto lock = service.Lock();
          std::map<uint64_t, std::map<uint32_t, std::vector<uint8_t>>> values_now;
          for (const auto& item : service.values())
            if (!EmptyForm(item.second)) values_now[item.first.first][item.first.second] = item.second;
          for (const auto& item : values_now)
            if (before.count(item.first) != 0 && values_then[item.first] != item.second) left.insert(item.first);
        }
        auto volumes_now = VolumesById();
        for (const auto& item : before)
          if (volumes_now[item.first] != (volumes_then.count(item.first) != 0 ? volumes_then.at(item.first)
                                                                               : std::map<std::u16string, uint64_t>()))
            left.insert(item.first);
        for (uint64_t id : left) EXPECT_EQ(named.count(id), 1u) << "record " << id << " left unnamed";
        // A delete of the undo that failed names the record it was for.
        if (requests[l - 1].code() == kDeleteCode) {
          EXPECT_EQ(named.count(requests[l - 1].ShortId()), 1u);
        }
      }
    }
  }
  EXPECT_GT(pairs, 0u);
}

}  // namespace

// ---- One failure, over the pairs that leave values behind ----

namespace {

// Everything the service holds: every record byte, every value that is not in the empty form,
// every host port and every volume with its three values.
struct HeldState {
  std::map<uint64_t, TaskRecord> records;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> values;
  std::map<uint64_t, uint32_t> ports;
  std::map<std::pair<uint64_t, std::u16string>, std::tuple<uint64_t, uint64_t, uint64_t>> volumes;
  bool operator==(const HeldState& o) const {
    return records == o.records && values == o.values && ports == o.ports && volumes == o.volumes;
  }
};

}  // namespace

TEST_F(ModifyDifferentialTest, AFailureAtAnyRequestOfAModifyBetweenShapesLeavesTheServiceAsItWas) {
  const std::vector<Shape> shapes = Shapes();
  auto state = [this] {
    HeldState s;
    auto lock = service.Lock();
    s.records = service.tasks();
    // The values of records the service holds; those of a deleted record are left out.
    for (const auto& item : service.values())
      if (!EmptyForm(item.second) && s.records.count(item.first.first) != 0) s.values.insert(item);
    for (const auto& item : extensions->host_ports)
      if (item.second != 0 && s.records.count(item.first) != 0) s.ports.insert(item);
    for (const auto& task_volumes : services->volumes)
      if (s.records.count(task_volumes.first) != 0)
        for (const auto& volume : task_volumes.second)
        s.volumes[{task_volumes.first, volume.first}] =
            std::make_tuple(volume.second.delta, volume.second.current, volume.second.last);
    return s;
  };
  // Every shape modified to tasks that leave most of it behind: no alarms, another drive space,
  // a start-up alarm with a long command line.
  for (size_t a = 0; a < shapes.size(); ++a) {
    for (size_t b : {size_t{0}, size_t{4}, size_t{1}}) {
      if (a == b) continue;
      SCOPED_TRACE("deploy " + shapes[a].name + ", modify to " + shapes[b].name);
      auto start = [&] {
        ClearState();
        Build(shapes[a]);
        ErrorRecord deploy;
        ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, deploy.get()), 1);
        Build(shapes[b]);
        service.ClearLog();
      };
      start();
      ErrorRecord clean;
      ASSERT_EQ(ScheduleManagementModify(&handle, &task, clean.get()), 1) << std::hex << clean.code();
      const size_t total = Logged();
      for (size_t k = 1; k <= total; ++k) {
        SCOPED_TRACE("failing request " + std::to_string(k) + " of " + std::to_string(total));
        start();
        const HeldState before = state();
        service.FailNthRequest(k, 1450);
        ErrorRecord error;
        const int32_t ok = ScheduleManagementModify(&handle, &task, error.get());
        service.ClearFaults();
        ASSERT_EQ(ok, 0);
        if (error.code() == kErrorModifyDeleteFailed) continue;  // after the commit, on purpose
        const HeldState after = state();
        EXPECT_TRUE(after.records == before.records) << "records changed; error " << std::hex << error.code();
        EXPECT_TRUE(after.values == before.values) << "values changed; error " << std::hex << error.code();
        EXPECT_TRUE(after.ports == before.ports) << "ports changed; error " << std::hex << error.code();
        EXPECT_TRUE(after.volumes == before.volumes) << "volumes changed; error " << std::hex << error.code();
      }
    }
  }
}
