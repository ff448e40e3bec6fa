// The next start of a list of alarms, computed without a service. The process runs in UTC, so the
// local times of the once alarms are UTC times; expected seconds come from Python's datetime.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "schedule.h"

namespace {

using namespace SchedulerVer3::ScheduleManagement;

constexpr int64_t k2030_03_01_0830 = 1898584200;
constexpr int64_t k2030_05_04_1000 = 1904119200;
constexpr int64_t k2031_01_01_0000 = 1924992000;
constexpr int64_t k2032_02_02_0202 = 1959300120;

class NextStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    InitList(alarms);
  }
  void TearDown() override { ClearRefList(alarms); }

  void AddOnce(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute) {
    auto* once = NewAlarm<AlarmOnce>(0x400);
    once->start_date.Year = year;
    once->start_date.Month = month;
    once->start_date.Day = day;
    once->start_time.Hour = hour;
    once->start_time.Minute = minute;
    Push(once);
  }

  // A time alarm at hh:mm on a calendar of the given kind (0: none).
  void AddTime(uint8_t hour, uint8_t minute, uint64_t calendar_kind, uint8_t utc = 0) {
    auto* alarm = NewAlarm<AlarmTime>(0x1);
    alarm->utc = utc;
    alarm->time_from.Hour = hour;
    alarm->time_from.Minute = minute;
    if (calendar_kind != 0) {
      auto* calendar =
          static_cast<ScheduleManagementCalendar*>(ScheduleAllocMemory(sizeof(ScheduleManagementCalendarDaily)));
      std::memset(static_cast<void*>(calendar), 0, sizeof(ScheduleManagementCalendarDaily));
      calendar->kind = calendar_kind;
      AdoptCalendar(alarm->calendar, calendar);
    }
    Push(alarm);
  }

  void Push(void* alarm) {
    RefPtr ref{nullptr, nullptr};
    AdoptRecord(ref, alarm);
    ListPushFront(alarms, ref);
    ReleaseAlarmRef(ref);
  }

  static ScheduleTime At(int64_t seconds) {
    ScheduleTime t;
    std::memset(&t, 0, sizeof t);
    t.Seconds = seconds;
    t.Valid = 1;
    return t;
  }

  // An out value with every byte set and the UTC flag given.
  static ScheduleTime Garbage(uint8_t utc) {
    ScheduleTime t;
    std::memset(&t, 0x5A, sizeof t);
    t.Utc = utc;
    return t;
  }

  static bool Cleared(const ScheduleTime& t) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(&t);
    for (size_t i = 0; i < offsetof(ScheduleTime, Utc); ++i)
      if (bytes[i] != 0) return false;
    return true;
  }

  List alarms;
};

TEST_F(NextStartTest, AListWithoutTimeAlarmsLeavesTheValueCleared) {
  ScheduleTime out = Garbage(1);
  ScheduleManagementGetNextStartTime(&alarms, &out, nullptr);
  EXPECT_TRUE(Cleared(out));
  EXPECT_EQ(out.Utc, 1);

  Push(NewAlarmRecord(0x8));  // start-up
  out = Garbage(0);
  ScheduleManagementGetNextStartTime(&alarms, &out, nullptr);
  EXPECT_TRUE(Cleared(out));
  EXPECT_EQ(out.Utc, 0);
}

TEST_F(NextStartTest, TheEarliestOnceAlarmWins) {
  AddOnce(2030, 5, 4, 10, 0);
  AddOnce(2030, 3, 1, 8, 30);
  ScheduleTime out = Garbage(0);
  const ScheduleTime start = At(k2030_03_01_0830 - 3600);
  ScheduleManagementGetNextStartTime(&alarms, &out, &start);
  EXPECT_EQ(out.Valid, 1);
  EXPECT_EQ(out.Seconds, k2030_03_01_0830);
}

TEST_F(NextStartTest, AlarmsWithoutARunAfterTheStartAreLeftOut) {
  AddOnce(2030, 3, 1, 8, 30);
  AddOnce(2032, 2, 2, 2, 2);
  ScheduleTime out = Garbage(0);
  const ScheduleTime start = At(k2031_01_01_0000);
  ScheduleManagementGetNextStartTime(&alarms, &out, &start);
  EXPECT_EQ(out.Valid, 1);
  EXPECT_EQ(out.Seconds, k2032_02_02_0202);
}

TEST_F(NextStartTest, ANullStartIsTheZeroStart) {
  AddOnce(2030, 5, 4, 10, 0);
  ScheduleTime by_null = Garbage(0);
  ScheduleManagementGetNextStartTime(&alarms, &by_null, nullptr);
  ScheduleTime by_zero = Garbage(0);
  ScheduleTime zero;
  std::memset(&zero, 0, sizeof zero);
  ScheduleManagementGetNextStartTime(&alarms, &by_zero, &zero);
  EXPECT_EQ(std::memcmp(&by_null, &by_zero, sizeof by_null), 0);
  EXPECT_EQ(by_null.Valid, 1);
  EXPECT_EQ(by_null.Seconds, k2030_05_04_1000);
}

TEST_F(NextStartTest, ATimeAlarmOnACalendarOfUnknownKindFiresEveryDay) {
  // 10:00 on 2030-03-01, then on the next day once that hour has passed.
  AddTime(10, 0, 3);
  ScheduleTime out = Garbage(0);
  const ScheduleTime start = At(k2030_03_01_0830);
  ScheduleManagementGetNextStartTime(&alarms, &out, &start);
  EXPECT_EQ(out.Valid, 1);
  EXPECT_EQ(out.Seconds, k2030_03_01_0830 + 5400);

  const ScheduleTime later = At(k2030_03_01_0830 + 7200);
  ScheduleManagementGetNextStartTime(&alarms, &out, &later);
  EXPECT_EQ(out.Valid, 1);
  EXPECT_EQ(out.Seconds, k2030_03_01_0830 + 5400 + 86400);
}

TEST_F(NextStartTest, TheFirstAlarmWalkedKeepsItsValueOnTheSameSecond) {
  // A daily UTC time alarm (its result carries the UTC flag) and a once alarm in local time (the
  // process's UTC), both at 2030-03-01 10:00: the value of the alarm added first is copied out.
  const ScheduleTime start = At(k2030_03_01_0830);
  for (const bool time_first : {false, true}) {
    ClearRefList(alarms);
    if (!time_first) AddOnce(2030, 3, 1, 10, 0);
    AddTime(10, 0, SCHEDULE_CALENDAR_DAILY, 1);
    if (time_first) AddOnce(2030, 3, 1, 10, 0);
    ScheduleTime out = Garbage(0);
    ScheduleManagementGetNextStartTime(&alarms, &out, &start);
    EXPECT_EQ(out.Valid, 1);
    EXPECT_EQ(out.Seconds, k2030_03_01_0830 + 5400);
    EXPECT_EQ(out.Utc, time_first ? 1 : 0) << time_first;
  }
}

}  // namespace
