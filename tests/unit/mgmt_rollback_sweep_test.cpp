// Deploy, Modify and Remove under a service that fails one request at a time: for every request of
// an operation, a failure there leaves the service exactly as it was (every record byte for byte,
// every extension value of the records there were), except where a failure after the commit is
// reported on purpose (a surplus record of Modify that cannot be deleted) or not at all (the
// deletes of Remove).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

enum class Operation { kDeploy, kModify, kRemove };

// The extension values the service keeps beside its records, with the values never set and
// those set to the setter's empty form (0, the empty text, no volume) alike left out.
struct ValueState {
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> values;
  std::map<uint64_t, uint32_t> ports;
  std::map<std::pair<uint64_t, std::u16string>, std::tuple<uint64_t, uint64_t, uint64_t>> volumes;

  bool operator==(const ValueState& o) const {
    return values == o.values && ports == o.ports && volumes == o.volumes;
  }
};

// The codes a management operation answers with (module 9, the management layer's range).
bool IsManagementCode(uint32_t code) { return code >= 0x90001 && code <= 0x900FF; }

constexpr uint32_t kLongCommandSetCode = 122;
constexpr size_t kValueTextOffset = 20;  // where a text setter's request carries the text

bool Marked(const TaskRecord& bytes) { return (bytes[kMarksOffset] & 0x1) != 0; }

class RollbackSweepTest : public TaskWriterTest {
 protected:
  struct Shape {
    std::string name;
    Operation operation;
    std::function<void()> build;  // the task that the operation is given
    std::function<void()> seed;   // the records and values the service holds at the start
    size_t visible_after;         // records of the task in sight after a run without failure
  };

  int32_t Run(Operation operation, ErrorRecord& error) {
    switch (operation) {
      case Operation::kDeploy:
        return ScheduleManagementDeploy(&handle, &task, error.get());
      case Operation::kModify:
        return ScheduleManagementModify(&handle, &task, error.get());
      case Operation::kRemove: {
        const TaskGuid guid = task.task_guid;
        return ScheduleManagementRemove(&handle, &guid, error.get());
      }
    }
    return 0;
  }

  std::map<uint64_t, TaskRecord> AllRecords() {
    auto lock = service.Lock();
    return service.tasks();
  }

  // The values of the records with the given ids.
  ValueState Values(const std::map<uint64_t, TaskRecord>& records) {
    ValueState state;
    auto lock = service.Lock();
    for (const auto& item : service.values()) {
      if (records.count(item.first.first) == 0) continue;
      const std::vector<uint8_t>& bytes = item.second;
      if (std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; })) continue;
      state.values.insert(item);
    }
    for (const auto& item : extensions->host_ports)
      if (records.count(item.first) != 0 && item.second != 0) state.ports.insert(item);
    for (const auto& task_volumes : services->volumes) {
      if (records.count(task_volumes.first) == 0) continue;
      for (const auto& volume : task_volumes.second)
        state.volumes[{task_volumes.first, volume.first}] =
            std::make_tuple(volume.second.delta, volume.second.current, volume.second.last);
    }
    return state;
  }

  void ClearState() {
    ResetService();
    auto lock = service.Lock();
    extensions->host_ports.clear();
    extensions->time_stamps.clear();
    services->volumes.clear();
  }

  // ---- The task ----

  void AddTaskFinished(uint8_t criteria) {
    auto& alarm = AddAlarm<AlarmTaskFinished>(kAlarmTaskFinished);
    alarm.task_guid = GuidOf(0xFEED0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
    alarm.seconds_interval = 600;
    alarm.criteria = criteria;
  }
  void AddEventLog() {
    auto& alarm = AddAlarm<AlarmEventLog>(kAlarmEventLog);
    AssignString(alarm.log_name, u"Application");
    AssignString(alarm.event_source, u"Backup");
    alarm.event_id = 4711;
    alarm.event_type = 2;
  }
  void AddDeviceChanged() {
    auto& alarm = AddAlarm<AlarmDeviceChanged>(kAlarmDeviceChanged);
    AssignString(alarm.device_id, u"USB\\VID_1");
    alarm.device_hash = 0xABCD;
    alarm.action_type = 1;
  }
  void AddLogonAnyUser() { AddAlarm<AlarmLogon>(kAlarmLogon).any_user = 2; }
  void AddHostCondition() {
    auto& host = AddCondition<ScheduleManagementConditionHostPortAvailable>(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE,
                                                                            &DestroyHostAvailableCondition);
    AssignString(host.host, u"backup.local");
    host.port = 443;
  }
  void AddIpRanges() {
    auto& ranges = AddCondition<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES,
                                                                     &DestroyIpRangesCondition);
    String text{nullptr, 0, 0};
    AssignString(text, u"10.0.0.1-10.0.0.9");
    StringArrayAppend(ranges.ranges, text);
    FreeString(text);
  }
  void AddSinceLastPolicyUse() {
    auto& since = AddCondition<ScheduleManagementConditionTimeSinceLastPolicyUse>(
        SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE);
    since.policy_guid = GuidOf(0xBEEF0001, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
    since.seconds = 3600;
  }
  void AddDevicePresent() {
    auto& device = AddCondition<ScheduleManagementConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                                          &DestroyDevicePresentCondition);
    // The device alarm's hash and ID: beside one, a condition with others is refused.
    AssignString(device.device_id, u"USB\\VID_1");
    device.device_hash = 0xABCD;
  }
  void AddOnWifi() {
    auto& wifi = AddCondition<ScheduleManagementConditionWifiNetworks>(SCHEDULE_CONDITION_ON_WIFI_NETWORKS,
                                                                       &DestroyOnWifiCondition);
    AssignString(wifi.networks, u"office");
  }
  void LongCommandLine() {
    AssignString(task.command_line, std::u16string(300, u'x').c_str());
    AssignString(task.application, u"/usr/bin/backup");
  }

  // ---- The service at the start ----

  // A committed record of the sample task (the running state 2 when `running`), or a marked
  // leftover of an earlier failure.
  uint64_t Seed(uint16_t delay, bool running = false, bool marked = false) {
    return SeedRecord(delay, running ? 2 : 0, 0x1 | kStartupTrigger, marked ? 0x3 : 0x2);
  }

  // Old values of every kind the conversions write, under `id`.
  void SeedValues(uint64_t id) {
    auto lock = service.Lock();
    uint32_t n = 7;
    for (uint32_t code : {33u, 37u, 39u, 45u, 49u, 51u, 53u, 55u, 57u, 59u, 61u}) {
      std::vector<uint8_t> bytes(4);
      Wire::PutU32(bytes, 0, n++);
      service.values()[{id, code}] = bytes;
    }
    for (uint32_t code : {31u, 35u, 41u, 43u, 47u, 63u, 65u, 104u, 109u, 114u, 118u, 122u}) {
      const std::string text = "old-" + std::to_string(code);
      service.values()[{id, code}] = std::vector<uint8_t>(text.begin(), text.end());
    }
    extensions->host_ports[id] = 8080;
    services->volumes[id][u"/a"] = VolumeValues{5, 6, 7};
    services->volumes[id][u"/old"] = VolumeValues{9, 10, 11};
  }

  // Another task, which no operation may touch.
  void SeedOtherTask() {
    const uint64_t other = AddNative(NativeRecord(u"00000000-0000-0000-0000-000000000001"));
    SeedValues(other);
  }

  std::vector<Shape> Shapes() {
    auto seeds = [this](std::vector<std::function<void()>> steps) {
      return [this, steps] {
        ClearState();
        SeedOtherTask();
        for (const auto& step : steps) step();
      };
    };
    auto none = [] {};
    return {
        {"deploy without alarms", Operation::kDeploy, none, seeds({}), 1},
        {"deploy one alarm", Operation::kDeploy, [this] { AddStartupAlarm(10); }, seeds({}), 1},
        {"deploy task-finished alarms", Operation::kDeploy,
         [this] {
           AddTaskFinished(1);
           AddTaskFinished(2);
         },
         seeds({}), 2},
        {"deploy since-last-exec with a next run", Operation::kDeploy,
         [this] {
           auto& since = AddAlarm<AlarmSinceLastExec>(kAlarmSinceLastExec);
           since.task_guid = GuidOf(0xFEED0002, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10});
           since.seconds_interval = 60;
           task.statistics.next_run_time = 1767225600;
         },
         seeds({}), 1},
        {"deploy several kinds with conditions and a policy", Operation::kDeploy,
         [this] {
           AddEventLog();
           AddDeviceChanged();
           AddLogonAnyUser();
           AddDriveSpaceAlarm({u"/a"}, 100);
           AddHostCondition();
           AddIpRanges();
           task.ignore_policy = 1;
           LongCommandLine();
         },
         seeds({}), 4},
        {"modify fewer records than before", Operation::kModify, [this] { AddStartupAlarm(10); },
         seeds({[this] { Seed(1); }, [this] { Seed(2); }, [this] { Seed(3); }}), 1},
        {"modify as many records as before", Operation::kModify,
         [this] {
           AddStartupAlarm(10);
           AddStartupAlarm(20);
         },
         seeds({[this] { Seed(1); }, [this] { Seed(2); }}), 2},
        {"modify more records than before", Operation::kModify,
         [this] {
           AddStartupAlarm(10);
           AddStartupAlarm(20);
           AddStartupAlarm(30);
         },
         seeds({[this] { Seed(1); }}), 3},
        {"modify without alarms", Operation::kModify, none, seeds({[this] { Seed(1); }, [this] { Seed(2); }}), 1},
        {"modify with a running record", Operation::kModify, [this] { AddStartupAlarm(10); },
         seeds({[this] { Seed(1); }, [this] { Seed(2, true); }}), 1},
        {"modify records with values: task-finished, drive space, conditions, command, policy",
         Operation::kModify,
         [this] {
           AddTaskFinished(1);
           AddDriveSpaceAlarm({u"/a", u"/b"}, 100);
           AddHostCondition();
           AddSinceLastPolicyUse();
           AddIpRanges();
           AddOnWifi();
           task.schedule.activation_timeout = 90;
           task.ignore_policy = 1;
           LongCommandLine();
         },
         seeds({[this] { SeedValues(Seed(1)); }, [this] { Seed(2); }, [this] { SeedValues(Seed(3)); }}), 2},
        {"modify records with values: event log, device, logon, device condition", Operation::kModify,
         [this] {
           AddEventLog();
           AddDeviceChanged();
           AddLogonAnyUser();
           AddDevicePresent();
         },
         seeds({[this] { SeedValues(Seed(1)); }, [this] { SeedValues(Seed(2)); }}), 3},
        {"modify records with values: device alarm and condition without a hash or an ID", Operation::kModify,
         [this] {
           AddAlarm<AlarmDeviceChanged>(kAlarmDeviceChanged).action_type = 1;
           AddCondition<ScheduleManagementConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                                  &DestroyDevicePresentCondition);
         },
         seeds({[this] { SeedValues(Seed(1)); }}), 1},
        {"remove one record", Operation::kRemove, none, seeds({[this] { SeedValues(Seed(1)); }}), 0},
        {"remove three records", Operation::kRemove, none,
         seeds({[this] { Seed(1); }, [this] { SeedValues(Seed(2)); }, [this] { Seed(3); }}), 0},
        {"remove beside a marked leftover", Operation::kRemove, none,
         seeds({[this] { Seed(1); }, [this] { Seed(2, false, true); }, [this] { Seed(3); }}), 0},
    };
  }
};

TEST_F(RollbackSweepTest, AFailureAtAnyRequestLeavesTheServiceAsItWas) {
  for (const Shape& shape : Shapes()) {
    SCOPED_TRACE(shape.name);
    ClearManagementTask(task);
    InitManagementTask(task);
    task.task_guid = SampleGuid();
    task.policy_guid = GuidOf(0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01});
    shape.build();

    // Without a failure: the operation succeeds, and every record it creates or writes carries
    // the task's GUID text.
    shape.seed();
    service.ClearLog();
    ErrorRecord clean;
    ASSERT_EQ(Run(shape.operation, clean), 1) << std::hex << clean.code();
    const size_t total = Logged();
    const std::vector<uint64_t> visible_after = VisibleIds();
    EXPECT_EQ(visible_after.size(), shape.visible_after);
    for (const Request& r : service.Requests()) {
      if (r.code() != kCreateCode) continue;
      EXPECT_EQ(FieldText(RecordOf(r.Record()).Guid), kSampleGuidText);
    }

    for (size_t k = 1; k <= total; ++k) {
      SCOPED_TRACE("failing request " + std::to_string(k) + " of " + std::to_string(total));
      shape.seed();
      const auto before = AllRecords();
      const ValueState values_before = Values(before);
      service.ClearLog();
      service.FailNthRequest(k, 1450);
      ErrorRecord error;
      const int32_t ok = Run(shape.operation, error);
      service.ClearFaults();
      const auto after = AllRecords();
      const uint32_t code = ok == 1 ? 0 : error.code();
      const std::vector<Request> requests = service.Requests();
      ASSERT_GE(requests.size(), k);
      const uint32_t failed_request = requests[k - 1].code();

      if (shape.operation == Operation::kRemove && ok == 1) {
        // A delete that fails is not reported: the task is gone from sight all the same, and no
        // record of it is left but the leftover that was there before.
        EXPECT_TRUE(VisibleIds().empty());
        for (const auto& item : TaskBytes()) {
          EXPECT_TRUE(Marked(before.at(item.first))) << item.first;
        }
        continue;
      }
      ASSERT_EQ(ok, 0);
      // Modify passes a refused long command line on unchanged, as the service's error (an empty
      // one clears an old long command line, a step of Modify's own).
      if (shape.operation == Operation::kModify && failed_request == kLongCommandSetCode &&
          !requests[k - 1].Text8(kValueTextOffset).empty())
        EXPECT_EQ(code, ServiceErrorCode(1450));
      else
        EXPECT_TRUE(IsManagementCode(code)) << std::hex << code;
      if (shape.operation == Operation::kModify && code == kErrorModifyDeleteFailed) {
        // After the commit: the task is modified, and the surplus record that could not be
        // deleted stays in sight beside it.
        EXPECT_EQ(VisibleIds().size(), shape.visible_after + 1);
        for (const auto& item : TaskBytes()) {
          EXPECT_FALSE(Marked(item.second)) << item.first;
        }
        continue;
      }
      EXPECT_EQ(after, before) << "records changed; error " << std::hex << code;
      EXPECT_TRUE(Values(before) == values_before) << "values changed; error " << std::hex << code;
    }
  }
}

}  // namespace
