// The texts of a task that the service keeps one byte per unit (the SID of a logon or logoff
// alarm, the channel and source of an event-log alarm, the device ID of a device alarm and
// condition, the host of a host-port condition, the IP ranges): through the exports, one holding
// a unit above U+00FF is refused before any request, so nothing is stored altered and the
// service is left as it was; U+0000 to U+00FF are stored as the byte of the same value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

class ByteTextTest : public TaskWriterTest {
 protected:

  // A task with every kind of one-byte text, each given `text` in the member named `member` and
  // a plain text in the others; `member` empty: plain texts everywhere.
  void BuildTask(const std::string& member, const std::u16string& text) {
    const auto pick = [&](const char* name, const char16_t* plain) {
      return member == name ? text : std::u16string(plain);
    };
    auto& logon = AddAlarm<AlarmLogon>(kAlarmLogon);
    AssignString(logon.user_sid, pick("logon.user_sid", u"S-1-5-21-1").c_str());
    logon.any_user = 1;
    auto& logoff = AddAlarm<AlarmLogoff>(kAlarmLogoff);
    AssignString(logoff.user_sid, pick("logoff.user_sid", u"S-1-5-21-2").c_str());
    logoff.any_user = 1;
    auto& event = AddAlarm<AlarmEventLog>(kAlarmEventLog);
    AssignString(event.log_name, pick("log_name", u"Application").c_str());
    AssignString(event.event_source, pick("event_source", u"Backup").c_str());
    event.event_id = 4711;
    event.event_type = 2;
    // The device condition's ID goes to every record under the same request as the device
    // alarm's, so the two are given the same ID, and the one whose ID is checked comes alone.
    if (member != "device_present") {
      auto& device = AddAlarm<AlarmDeviceChanged>(kAlarmDeviceChanged);
      AssignString(device.device_id, pick("device_changed", u"USB\\VID_1").c_str());
      device.action_type = 1;
    }

    auto& host = AddCondition<ScheduleManagementConditionHostPortAvailable>(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE,
                                                                            &DestroyHostAvailableCondition);
    AssignString(host.host, pick("host", u"backup.local").c_str());
    host.port = 443;
    if (member != "device_changed") {
      auto& present = AddCondition<ScheduleManagementConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                                             &DestroyDevicePresentCondition);
      AssignString(present.device_id, pick("device_present", u"USB\\VID_1").c_str());
    }
    auto& ranges = AddCondition<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES,
                                                                     &DestroyIpRangesCondition);
    for (const std::u16string& range : {std::u16string(u"10.0.0.1-10.0.0.9"), pick("ip_range", u"192.168.0.0/16")}) {
      String item{nullptr, 0, 0};
      AssignString(item, range.c_str());
      StringArrayAppend(ranges.ranges, item);
      FreeString(item);
    }
  }


  // Every byte string the service holds as an extension value.
  std::set<std::string> StoredTexts() {
    std::set<std::string> texts;
    auto lock = service.Lock();
    for (const auto& item : service.values()) texts.emplace(item.second.begin(), item.second.end());
    return texts;
  }
};

struct RefusedCase {
  const char* member;
  uint32_t reason;  // the code of the refusal's reason: the alarm or condition conversion
};

const RefusedCase kRefusedCases[] = {
    {"logon.user_sid", kErrorConvertAlarmsToNative}, {"logoff.user_sid", kErrorConvertAlarmsToNative},
    {"log_name", kErrorConvertAlarmsToNative},       {"event_source", kErrorConvertAlarmsToNative},
    {"device_changed", kErrorConvertAlarmsToNative}, {"host", kErrorConvertConditionsToNative},
    {"device_present", kErrorConvertConditionsToNative}, {"ip_range", kErrorConvertConditionsToNative},
};

// "€" (U+20AC) would be stored as its low byte 0xAC; U+0100 as 0x00, cutting the text short.
const std::u16string kAboveFf[] = {u"a\u20acb", u"\u0100"};

TEST_F(ByteTextTest, DeployRefusesATextAboveU00FFBeforeAnyRequestAndStoresNothing) {
  for (const RefusedCase& c : kRefusedCases) {
    for (const std::u16string& text : kAboveFf) {
      SCOPED_TRACE(c.member);
      ClearTask();
      BuildTask(c.member, text);
      ResetService();
      ErrorRecord error;
      EXPECT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 0);
      EXPECT_EQ(error.code(), kErrorDeployCannotConvertTask);
      EXPECT_EQ(error.error().Reason().Code(), c.reason);
      EXPECT_EQ(Logged(), 0u);
      EXPECT_TRUE(TaskRecords().empty());
    }
  }
}

TEST_F(ByteTextTest, ModifyRefusesATextAboveU00FFBeforeAnyRequestAndLeavesTheTaskAsItWas) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.member);
    ClearTask();
    ResetService();
    SeedRecord(5);
    const auto before = TaskBytes();
    BuildTask(c.member, u"\u20ac");
    service.ClearLog();
    ErrorRecord error;
    EXPECT_EQ(ScheduleManagementModify(&handle, &task, error.get()), 0);
    EXPECT_EQ(error.code(), kErrorDeployCannotConvertTask);
    EXPECT_EQ(error.error().Reason().Code(), c.reason);
    EXPECT_EQ(Logged(), 0u);
    EXPECT_EQ(TaskBytes(), before);
  }
}

TEST_F(ByteTextTest, TextsUpToU00FFAreStoredOneByteEach) {
  BuildTask("", u"");
  ErrorRecord error;
  ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 1) << std::hex << error.code();

  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.member);
    ClearTask();
    ResetService();
    BuildTask(c.member, u"\u00e9t\u00ff\u0001");
    ASSERT_EQ(ScheduleManagementDeploy(&handle, &task, error.get()), 1) << std::hex << error.code();
    const std::set<std::string> stored = StoredTexts();
    const std::string bytes = "\xE9t\xFF\x01";
    const bool found = std::any_of(stored.begin(), stored.end(),
                                   [&](const std::string& s) { return s.find(bytes) != std::string::npos; });
    EXPECT_TRUE(found);
  }
}

}  // namespace
