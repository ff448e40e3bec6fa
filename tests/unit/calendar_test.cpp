// The trigger calendar's time value, masks, day check, searches and ScheduleCanRunOn, case by
// case. Moments are given as seconds since 1970 (checked with Python's calendar.timegm and
// time.mktime under the same POSIX TZ strings); the tables of calendar_table_test cover the
// trigger kinds day by day.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <ctime>
#include <vector>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"
#include "schedule.h"
#include "support/calendar_fixture.h"

namespace {

using namespace SchedulerVer3;
using CalendarTest::Valid;

constexpr const char* kUtc = "UTC0";
// POSIX offsets count westwards, so CET-1 is one hour ahead of UTC and EST5 five hours behind.
// M3.5.0 is the last Sunday of March; a change without a "/hour" part happens at 02:00 local time.
constexpr const char* kCet = "CET-1CEST,M3.5.0,M10.5.0/3";
constexpr const char* kEst = "EST5EDT,M3.2.0,M11.1.0";
constexpr const char* kLondon = "GMT0BST,M3.5.0/1,M10.5.0";

// An enabled daily record with everything else zero. Zero leaves the dates unbounded, and since a
// set mask bit excludes a day, it also excludes nothing. Tests change single fields from here.
// ScheduleTimeOfDay lists seconds first, then minute and hour.
task_parameters Daily(uint8_t hour, uint8_t minute = 0) {
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = SCHEDULE_TRIGGER_DAILY;
  r.Time = ScheduleTimeOfDay{0, minute, hour};
  return r;
}

// Builds a time value from calendar numbers as people write them. The fields may lie outside their
// ranges, because NormalizeScheduleTime carries them over and works out Seconds; a moment before
// 1970 comes back invalid.
ScheduleTime LocalFields(int year, int month, int day, int hour, int minute, int second, bool utc = false) {
  ScheduleTime t = InvalidScheduleTime(utc);
  std::tm f{};
  f.tm_year = year - 1900;
  f.tm_mon = month - 1;
  f.tm_mday = day;
  f.tm_hour = hour;
  f.tm_min = minute;
  f.tm_sec = second;
  PutFields(t, f);
  NormalizeScheduleTime(t);
  return t;
}

// Searches for the first run strictly later than after, with no upper limit. The returned bool is
// handed out through result when the caller asks for it; the repeat test is the one that also
// varies flag.
ScheduleTime NextRun(const task_parameters& record, int64_t after, bool* result = nullptr, uint32_t flag = 1) {
  ScheduleTime out;
  const bool r = ComputeNextRunTime(record, Valid(after), CalendarTest::Unset(), flag, out);
  if (result != nullptr) *result = r;
  return out;
}

class Calendar : public CalendarTest::ZoneFixture {};

// ---- ScheduleTime ----

// Sixty-six packed bytes.
static_assert(sizeof(ScheduleTime) == 66, "ScheduleTime is 66 bytes");
// The offsets leave no room for padding: 56 bytes before Seconds, 8 for Seconds, then one each for
// Valid and Utc make 66. Natural alignment would round the size up to 72.
static_assert(offsetof(ScheduleTime, Seconds) == 56, "ScheduleTime::Seconds at 56");
static_assert(offsetof(ScheduleTime, Valid) == 64, "ScheduleTime::Valid at 64");
static_assert(offsetof(ScheduleTime, Utc) == 65, "ScheduleTime::Utc at 65");

TEST_F(Calendar, NormalizingCarriesDayOverflowIntoTheNextMonth) {
  UseZone(kCet);
  const ScheduleTime t = LocalFields(2024, 1, 32, 10, 0, 0);
  ASSERT_EQ(t.Valid, 1);
  EXPECT_EQ(t.Tm.tm_mon, 1);
  EXPECT_EQ(t.Tm.tm_mday, 1);
  EXPECT_EQ(t.Seconds, 1706778000);  // 2024-02-01 10:00 CET
}

TEST_F(Calendar, MomentsBefore1970AreInvalidAndKeepTheUtcFlag) {
  UseZone(kUtc);
  // One second before 1970 is -1, the same value that mktime and timegm return for failure, so it
  // cannot be told from an error and counts as invalid. Second 0, checked below, is the first
  // valid moment.
  ScheduleTime t = LocalFields(1969, 12, 31, 23, 59, 59, true);
  EXPECT_EQ(t.Valid, 0);
  EXPECT_EQ(t.Utc, 1);
  EXPECT_TRUE(CalendarTest::IsCleared(t));
  SetScheduleTimeSeconds(t, -1, false);
  EXPECT_EQ(t.Valid, 0);
  EXPECT_EQ(t.Utc, 0);
  SetScheduleTimeSeconds(t, 0, true);
  EXPECT_EQ(t.Valid, 1);
  EXPECT_EQ(t.Tm.tm_year, 70);
}

TEST_F(Calendar, RepeatedHourGivesTheEarlierMomentWhateverRanBefore) {
  UseZone(kLondon);
  // 01:30 on 27 October 2024 is 00:30 UTC (BST) and again 01:30 UTC (GMT). The C library's
  // choice depends on its previous conversion; the calendar's does not.
  for (const int primer_month : {1, 7, 10}) {
    std::tm primer{};
    primer.tm_year = 124;
    primer.tm_mon = primer_month - 1;
    primer.tm_mday = 1;
    primer.tm_hour = 12;
    primer.tm_isdst = -1;
    // The result is not used. The call is made for its side effect on the C library's remembered
    // offset: noon on 1 January is GMT, on 1 July and 1 October BST.
    std::mktime(&primer);
    EXPECT_EQ(LocalFields(2024, 10, 27, 1, 30, 0).Seconds, 1729989000) << "after a conversion in month " << primer_month;
  }
}

TEST_F(Calendar, TimeInADaylightSavingGapMovesOn) {
  UseZone(kEst);
  const ScheduleTime t = LocalFields(2024, 3, 10, 2, 30, 0);
  // 02:30 is skipped on this day. Read with the EST offset it is 07:30 UTC, which the clocks show
  // as 03:30 EDT, so the fields change along with Seconds.
  EXPECT_EQ(t.Seconds, 1710055800);
  EXPECT_EQ(t.Tm.tm_hour, 3);
}

// In the repeated hour the stamp's code picks the moment: standard time gives the second 01:30
// (01:30 UTC), daylight time the first (00:30 UTC). An unknown code falls back to the earlier one,
// as for plain fields.
TEST_F(Calendar, StampsKeepTheirDaylightCode) {
  UseZone(kLondon);
  const struct {
    uint8_t code;
    int64_t seconds;
  } cases[] = {{SCHEDULE_DAYLIGHT_STANDARD, 1729992600}, {SCHEDULE_DAYLIGHT_SAVING, 1729989000},
               {SCHEDULE_DAYLIGHT_UNKNOWN, 1729989000}};
  for (const auto& c : cases) {
    ScheduleTime t = InvalidScheduleTime(false);
    SetScheduleTimeFromStamp(t, ScheduleTimeStamp{0, 30, 1, 27, 10, 2024, c.code});
    EXPECT_EQ(t.Seconds, c.seconds) << "daylight code " << int(c.code);
  }
}

TEST_F(Calendar, ConvertingToUtcKeepsTheWallClockReading) {
  UseZone(kCet);
  ScheduleTime t = LocalFields(2024, 7, 1, 10, 0, 0);
  // The fields stay and the moment moves. 10:00 CEST is 1719820800, and the same reading taken as
  // UTC lies 7200 seconds later.
  ConvertScheduleTimeToUtc(t);
  EXPECT_EQ(t.Utc, 1);
  EXPECT_EQ(t.Seconds, 1719828000);  // 2024-07-01 10:00 UTC
  EXPECT_EQ(t.Tm.tm_hour, 10);
}

TEST_F(Calendar, LastDayOfMonthFollowsTheGregorianRules) {
  UseZone(kUtc);
  // 2100 is divisible by 100 but not by 400 and so has no leap day; 2000 is divisible by 400 and
  // has one.
  const struct {
    int year, month, last;
  } cases[] = {{2024, 2, 29}, {2023, 2, 28}, {2100, 2, 28}, {2000, 2, 29}, {2024, 4, 30}, {2024, 12, 31}};
  for (const auto& c : cases) {
    EXPECT_EQ(LastDayOfMonth(LocalFields(c.year, c.month, 10, 0, 0, 0, true)), c.last) << c.year << "-" << c.month;
  }
  // 0 stands for an unknown last day, a value that WeekOfMonthAllows also accepts.
  EXPECT_EQ(LastDayOfMonth(InvalidScheduleTime(true)), 0);
}

TEST_F(Calendar, NextMonthStartKeepsTheTimeOfDay) {
  UseZone(kCet);
  ScheduleTime t = LocalFields(2024, 1, 31, 10, 15, 0);
  // The day has to become 1 together with the month step. Raising the month alone would give 31
  // February, which carries over to 2 March and skips a month.
  MoveToNextMonthStart(t);
  EXPECT_EQ(CalendarTest::Wall(t), 20240201101500);
  ScheduleTime invalid = InvalidScheduleTime(false);
  MoveToNextMonthStart(invalid);
  EXPECT_EQ(invalid.Valid, 0);
}

TEST_F(Calendar, WeekNumbersCountFromSundayFourJanuary1970) {
  UseZone(kUtc);
  EXPECT_EQ(GetWeekNumber(LocalFields(1970, 1, 3, 12, 0, 0, true)), 0);  // its Sunday lies before 1970
  EXPECT_EQ(GetWeekNumber(LocalFields(1970, 1, 4, 0, 0, 0, true)), 0);
  EXPECT_EQ(GetWeekNumber(LocalFields(1970, 1, 10, 23, 0, 0, true)), 0);
  EXPECT_EQ(GetWeekNumber(LocalFields(1970, 1, 11, 0, 0, 0, true)), 1);
  // 6 March 2024 is day 19788 since 1970. Taking off the 3 days before the first Sunday leaves
  // 19785, and 19785 / 7 is 2826 with the rest dropped.
  EXPECT_EQ(GetWeekNumber(LocalFields(2024, 3, 6, 12, 0, 0, true)), 2826);
}

// The expected numbers are those of the local midnights. On 31 March midnight is still GMT,
// exactly 19813 days after 1970; on 1 April it is BST, 23:00 UTC of the day before, which is still
// day 19813. Equal numbers therefore do not prove equal days.
TEST_F(Calendar, LondonSpringChangeGivesTwoDaysOneNumber) {
  UseZone(kLondon);
  EXPECT_EQ(DayNumber(LocalFields(2024, 3, 31, 12, 0, 0)), 19813);
  EXPECT_EQ(DayNumber(LocalFields(2024, 4, 1, 12, 0, 0)), 19813);
  EXPECT_EQ(DayNumber(InvalidScheduleTime(false)), 0);
}

// ---- masks ----

std::vector<int> DaysAllowedByWeeks(uint8_t mask, int last_day) {
  std::vector<int> days;
  for (int d = 1; d <= last_day; ++d) {
    if (WeekOfMonthAllows(mask, d, last_day)) days.push_back(d);
  }
  return days;
}

std::vector<int> DaysAllowedByDayMask(uint32_t mask, int last_day) {
  std::vector<int> days;
  for (int d = 1; d <= last_day; ++d) {
    if (DayOfMonthAllows(mask, d, last_day)) days.push_back(d);
  }
  return days;
}

TEST(CalendarMasks, WeekOfMonthMasks) {
  // A clear bit allows a week. Bits 0 to 3 count weeks from the start of the month, bits 4 to 7
  // from its end. 0xEF clears bit 4, the last seven days: 24 to 30 in a month of 30 days, 22 to 28
  // in one of 28.
  EXPECT_EQ(DaysAllowedByWeeks(0xEF, 30), (std::vector<int>{24, 25, 26, 27, 28, 29, 30}));
  EXPECT_EQ(DaysAllowedByWeeks(0xEF, 28), (std::vector<int>{22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(DaysAllowedByWeeks(0xFE, 31), (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(DaysAllowedByWeeks(0xF7, 31), (std::vector<int>{22, 23, 24, 25, 26, 27, 28}));
  EXPECT_EQ(DaysAllowedByWeeks(0x0F, 31).size(), 28u);  // days 29-31 only through the from-end weeks
  // The start-based weeks cover days 1 to 28. The from-end weeks in the line above cover 28 days
  // too, but in a month of 31 those are days 4 to 31.
  EXPECT_EQ(DaysAllowedByWeeks(0xF0, 31).size(), 28u);
  EXPECT_TRUE(DaysAllowedByWeeks(0xFF, 31).empty());
  EXPECT_FALSE(WeekOfMonthAllows(0x0F, 5, 0));  // unknown last day: no from-end week
  EXPECT_TRUE(WeekOfMonthAllows(0xF0, 5, 0));
}

TEST(CalendarMasks, DayOfMonthMasks) {
  // Bits 0 to 30 stand for days 1 to 31 and bit 31 for the last day of the month, whichever that
  // is; again a clear bit allows. Here bit 31 alone is clear.
  EXPECT_EQ(DaysAllowedByDayMask(0x7FFFFFFF, 29), (std::vector<int>{29}));
  EXPECT_EQ(DaysAllowedByDayMask(0x7FFFFFFF, 31), (std::vector<int>{31}));
  EXPECT_EQ(DaysAllowedByDayMask(0x40000000, 31).size(), 31u);  // the 31st passes as the last day
  // Bit 30 alone is clear, so the 31st is allowed and nothing else. A month of 30 days has no
  // match, because the 31st does not fall back to the last day.
  EXPECT_EQ(DaysAllowedByDayMask(0xBFFFFFFF, 30), std::vector<int>{});
  EXPECT_EQ(DaysAllowedByDayMask(0xBFFFFFFF, 31), (std::vector<int>{31}));
  EXPECT_TRUE(DaysAllowedByDayMask(0xFFFFFFFF, 31).empty());
}

// ---- the day check ----

TEST_F(Calendar, BeginAndEndDaysCountWhole) {
  UseZone(kUtc);
  task_parameters r = Daily(8);
  r.Begin = ScheduleDate{10, 3, 2024};
  r.End = ScheduleDate{20, 3, 2024};
  EXPECT_TRUE(CanRunOnDate(r, LocalFields(2024, 3, 20, 23, 59, 59, true)));
  EXPECT_FALSE(CanRunOnDate(r, LocalFields(2024, 3, 21, 0, 0, 0, true)));
  EXPECT_TRUE(CanRunOnDate(r, LocalFields(2024, 3, 10, 0, 0, 0, true)));
  EXPECT_FALSE(CanRunOnDate(r, LocalFields(2024, 3, 9, 23, 59, 59, true)));
  EXPECT_FALSE(CanRunOnDate(r, InvalidScheduleTime(true)));
}

TEST_F(Calendar, UtcTriggerReadsALocalDateInUtc) {
  UseZone(kCet);
  task_parameters r = Daily(23);
  r.Type = SCHEDULE_TRIGGER_WEEKLY;
  r.Trigger.Weekly.WeekDays = 0x3F;  // Saturday only
  r.FlagsEx = kTaskFlagExUtcTime;
  // Sunday 3 March 2024 00:30 CET is Saturday 23:30 UTC.
  EXPECT_TRUE(CanRunOnDate(r, LocalFields(2024, 3, 3, 0, 30, 0)));
  // 01:30 CET is 00:30 UTC, already Sunday on both clocks, and the bit for Sunday is set.
  EXPECT_FALSE(CanRunOnDate(r, LocalFields(2024, 3, 3, 1, 30, 0)));
}

TEST_F(Calendar, UnknownTriggerKindsPassEveryDay) {
  UseZone(kUtc);
  task_parameters r = Daily(8);
  r.Type = 9;
  // With every bit set, a kind that read these bytes as masks would refuse all days. A pass shows
  // that they are not looked at.
  std::memset(r.Trigger.Bytes, 0xFF, sizeof r.Trigger.Bytes);
  EXPECT_TRUE(CanRunOnDate(r, LocalFields(2024, 3, 6, 12, 0, 0, true)));
  EXPECT_EQ(NextRun(r, 1709726400).Seconds, 1709798400);  // 6 Mar 12:00 -> 7 Mar 08:00
}

// ---- next run ----

TEST_F(Calendar, DailyRunMustBeLaterThanAfter) {
  UseZone(kUtc);
  const task_parameters r = Daily(8);
  EXPECT_EQ(NextRun(r, 1709708400).Seconds, 1709712000);  // 07:00 -> 08:00 the same day
  EXPECT_EQ(NextRun(r, 1709712000).Seconds, 1709798400);  // 08:00 -> 08:00 the next day
}

TEST_F(Calendar, IntervalStartsWithinTheWindow) {
  UseZone(kUtc);
  task_parameters r = Daily(8);
  // With an hourly interval from 08:00 to 12:00 the starts are 08:00, 09:00, 10:00, 11:00 and
  // 12:00. The end itself is a start, and after it the search goes on to the next day.
  r.TimeInterval = 3600;
  r.EndTime = ScheduleTimeOfDay{0, 0, 12};
  EXPECT_EQ(NextRun(r, 1709717400).Seconds, 1709719200);  // 09:30 -> 10:00
  EXPECT_EQ(NextRun(r, 1709724600).Seconds, 1709726400);  // 11:30 -> 12:00, the window's end
  EXPECT_EQ(NextRun(r, 1709726400).Seconds, 1709798400);  // 12:00 -> the next day's 08:00
  EXPECT_EQ(NextRun(r, 1709708400).Seconds, 1709712000);  // 07:00 -> 08:00
}

TEST_F(Calendar, RecordsThatNeverRunGiveAClearedValue) {
  UseZone(kUtc);
  const struct {
    uint32_t flags;
    uint8_t state;
  } cases[] = {{TriggerFlags::kTime, 0},
               {TriggerFlags::kEnabled | TriggerFlags::kTime | TriggerFlags::kOnce | TriggerFlags::kExecuted, 0},
               {TriggerFlags::kEnabled, 0},
               {TriggerFlags::kEnabled | TriggerFlags::kTime | TriggerFlags::kOnce, 1},
               {TriggerFlags::kEnabled | TriggerFlags::kTime | TriggerFlags::kOnce, 2}};
  for (const auto& c : cases) {
    task_parameters r = Daily(8);
    r.Flags = c.flags;
    r.State = c.state;
    // The record asks for UTC while out.Utc holds 0x5A, so a search that set the flag before
    // giving up would change the byte and fail the check below.
    r.FlagsEx = kTaskFlagExUtcTime;
    ScheduleTime out;
    std::memset(&out, 0x5A, sizeof out);
    const bool result = ComputeNextRunTime(r, Valid(1709708400), CalendarTest::Unset(), 1, out);
    EXPECT_FALSE(result);
    EXPECT_EQ(out.Valid, 0) << std::hex << c.flags;
    EXPECT_EQ(out.Utc, 0x5A);  // the caller's flag
    EXPECT_TRUE(CalendarTest::IsCleared(out));
  }
}

TEST_F(Calendar, RepeatRunIsHeldBackToTheStartPointUnlessTheFlagIsOne) {
  UseZone(kUtc);
  task_parameters r = Daily(11);
  r.Begin = ScheduleDate{10, 3, 2024};
  r.RepeatInterval = 600;
  r.RepeatTimes = 3;
  r.RepeatCounter = 1;
  // The last start was 5 March 10:00 and one of three repeats is counted, so the next is due 600
  // seconds later, at 10:10. That lies before Begin, 10 March: flag 1 keeps the time, flag 0 moves
  // it up to Begin. The daily 11:00 is not the answer in either case.
  r.PrevSucc.Started = ScheduleTimeStamp{0, 0, 10, 5, 3, 2024, 0};
  bool result = false;
  EXPECT_EQ(NextRun(r, 1709251200, &result, 1).Seconds, 1709633400);  // 5 Mar 10:10
  EXPECT_TRUE(result);
  EXPECT_EQ(NextRun(r, 1709251200, &result, 0).Seconds, 1710028800);  // 10 Mar 00:00, the begin
  EXPECT_TRUE(result);
}

TEST_F(Calendar, HugeStepsEndTheSearchWithoutARun) {
  UseZone(kCet);
  // A month step of 2^32-1 (or 2^31) counted from February 2024 has no later month on it within
  // any year a date can hold; each mode must say so at once.
  for (const uint8_t mode : {0, 2, 4, 6}) {
    // The selector holds the step less one. Years that fit 16 bits span fewer than 800,000 months,
    // far below either step. In 32-bit arithmetic, adding 2^32-1 equals going back one month, so a
    // wrapped sum would find a false match.
    for (const uint32_t selector : {0xFFFFFFFEu, 0x7FFFFFFFu}) {
      task_parameters r = Daily(8);
      r.Type = SCHEDULE_TRIGGER_MONTHLY_EX;
      r.Begin = ScheduleDate{10, 2, 2024};
      r.Trigger.MonthlyEx.MonthSelector = selector;
      r.Trigger.MonthlyEx.DaySelector = mode == 2 ? 0xFFFFFFFEu : 0;
      r.Trigger.MonthlyEx.MonthWeeks = 0xFE;
      r.Trigger.MonthlyEx.MonthlyExMode = mode;
      // The search starts on 1 March 2024 at 12:00 CET, when February, the one month on the step,
      // is already over.
      EXPECT_EQ(NextRun(r, 1709290800).Valid, 0) << "mode " << int(mode) << " selector " << selector;
    }
  }
}

// ---- ScheduleCanRunOn ----

TEST_F(Calendar, CanRunOnRefusesMissingArgumentsAndRecordsWithoutATimeTrigger) {
  UseZone(kUtc);
  const task_parameters r = Daily(8);
  const ScheduleDate date{6, 3, 2024};
  // The unchanged record and date must pass first, so that each refusal below comes down to the
  // one thing altered.
  EXPECT_EQ(ScheduleCanRunOn(&r, &date, 0), 1);
  EXPECT_EQ(ScheduleCanRunOn(nullptr, &date, 0), 0);
  EXPECT_EQ(ScheduleCanRunOn(&r, nullptr, 0), 0);
  for (const uint32_t flags :
       {TriggerFlags::kTime, TriggerFlags::kEnabled,
        TriggerFlags::kEnabled | TriggerFlags::kTime | TriggerFlags::kOnce | TriggerFlags::kExecuted}) {
    task_parameters other = r;
    other.Flags = flags;
    EXPECT_EQ(ScheduleCanRunOn(&other, &date, 0), 0) << std::hex << flags;
  }
}

TEST_F(Calendar, CanRunOnRefusesDatesThatDoNotExist) {
  UseZone(kUtc);
  const task_parameters r = Daily(8);  // runs every day
  // Carrying is the trap here: 30 February would become 1 March, a day on which this record runs.
  // 1 January 1969 is a real date but lies before the first valid moment.
  const ScheduleDate dates[] = {{0, 3, 2024}, {32, 3, 2024}, {10, 0, 2024}, {10, 13, 2024},
                                {30, 2, 2024}, {29, 2, 2023}, {31, 4, 2024}, {1, 1, 1969}};
  for (const ScheduleDate& d : dates) {
    EXPECT_EQ(ScheduleCanRunOn(&r, &d, 1), 0) << int(d.Day) << "." << int(d.Month) << "." << d.Year;
  }
  const ScheduleDate leap{29, 2, 2024};
  EXPECT_EQ(ScheduleCanRunOn(&r, &leap, 1), 1);
}

TEST_F(Calendar, OnceOnlyTaskAnswersForItsOneNextRun) {
  UseZone(kUtc);
  task_parameters r = Daily(9);
  r.Flags |= TriggerFlags::kOnce;
  const int64_t now = 1709625600;  // 5 Mar 2024 08:00
  const ScheduleDate today{5, 3, 2024};
  const ScheduleDate tomorrow{6, 3, 2024};
  // The task has a single run ahead, the first 09:00 after now. At 08:00 that is today's; at 10:00
  // it is tomorrow's, so the two answers swap.
  EXPECT_TRUE(CanRunOnDay(&r, &today, true, now));
  EXPECT_FALSE(CanRunOnDay(&r, &tomorrow, true, now));
  EXPECT_FALSE(CanRunOnDay(&r, &today, true, now + 7200));  // 10:00: today's run has passed
  EXPECT_TRUE(CanRunOnDay(&r, &tomorrow, true, now + 7200));
  r.State = kTaskStateWaiting;
  EXPECT_FALSE(CanRunOnDay(&r, &today, true, now));
}

}  // namespace
