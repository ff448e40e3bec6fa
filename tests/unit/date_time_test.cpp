/*
 * Checks a date value that can be set from calendar fields or moved by amounts of time, and that
 * must keep seconds, nanoseconds and fields in step. Most cases build a UTC value through Utc,
 * apply one operation and read the fields back through ExpectFields. The rest cover the ends of
 * the valid range, the invalid state that a value enters beyond them and does not leave by
 * arithmetic, and local time. The local case changes the process's time zone and removes the
 * setting again at its end.
 */
#include "product/core/common/date_time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

namespace {

using Common::DateTime;

struct Ymdhms {
  int year, month, day, hour, minute, second;
};

Ymdhms Read(const DateTime& v) {
  return {v.GetYear(), v.GetMonth(), v.GetDay(), v.GetHour(), v.GetMinute(), v.GetSecond()};
}

void ExpectFields(const DateTime& v, Ymdhms e) {
  const Ymdhms r = Read(v);
  EXPECT_EQ(r.year, e.year);
  EXPECT_EQ(r.month, e.month);
  EXPECT_EQ(r.day, e.day);
  EXPECT_EQ(r.hour, e.hour);
  EXPECT_EQ(r.minute, e.minute);
  EXPECT_EQ(r.second, e.second);
}

// The starting value, second 0 with no nanoseconds, matters because FromFields adds its
// nanoseconds to those already held. The final -1 leaves the daylight-saving state open.
DateTime Utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0) {
  DateTime v(DateTime::kUtc, 0, 0);
  v.FromFields(y, mo, d, h, mi, s, 0, -1);
  return v;
}

TEST(DateTime, FieldsOutsideTheirRangesCarryIntoTheNextUnit) {
  // Months count from 1, so month 0 is December of the year before and month -11 its January. In
  // the last row 60 seconds make a minute, 61 minutes an hour and a minute, and 25 hours a day and
  // an hour: 1 March 01:01:00.
  struct Case {
    Ymdhms in;
    Ymdhms out;
  } cases[] = {
      {{2021, 2, 29, 12, 0, 0}, {2021, 3, 1, 12, 0, 0}},
      {{2020, 13, 1, 0, 0, 0}, {2021, 1, 1, 0, 0, 0}},
      {{2020, 0, 1, 0, 0, 0}, {2019, 12, 1, 0, 0, 0}},
      {{2020, -11, 1, 0, 0, 0}, {2019, 1, 1, 0, 0, 0}},
      {{2020, 2, 29, 24, 60, 60}, {2020, 3, 1, 1, 1, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.in.year << "-" << c.in.month << "-" << c.in.day);
    ExpectFields(Utc(c.in.year, c.in.month, c.in.day, c.in.hour, c.in.minute, c.in.second), c.out);
  }
}

TEST(DateTime, SecondsSince1970FollowTheFields) {
  // calendar.timegm((2020, 1, 1, 0, 0, 0)) == 1577836800
  EXPECT_EQ(Utc(2020, 1, 1).Seconds(), 1577836800);
  // calendar.timegm((1601, 1, 1, 0, 0, 0)) == -11644473600
  EXPECT_EQ(Utc(1601, 1, 1).Seconds(), DateTime::kMinSeconds);
}

TEST(DateTime, AddSecondsCarriesAcrossDaysMonthsAndYears) {
  DateTime v = Utc(2020, 1, 1);
  // 2020 has 366 days, so 365 days on from 1 January is its last day, not the next New Year.
  v.AddSeconds(86400LL * 365);
  ExpectFields(v, {2020, 12, 31, 0, 0, 0});

  DateTime epoch(DateTime::kUtc, 0, 0);
  epoch.AddSeconds(-1);
  ASSERT_TRUE(epoch.IsValid());
  // -1 is an ordinary second here and must not be mistaken for the C library's failure value.
  EXPECT_EQ(epoch.Seconds(), -1);
  ExpectFields(epoch, {1969, 12, 31, 23, 59, 59});
}

TEST(DateTime, LargeDayCountsFoldThroughTheGregorianCycle) {
  DateTime v = Utc(2000, 1, 1);
  // 400 Gregorian years hold 400 * 365 + 97 = 146097 days, so whole cycles change the year and
  // leave month and day alone.
  v.AddSeconds(86400LL * 146097 * 30);  // thirty 400-year cycles
  ExpectFields(v, {14000, 1, 1, 0, 0, 0});
  DateTime w = Utc(2400, 3, 1);
  w.AddSeconds(-86400LL * 146097);
  ExpectFields(w, {2000, 3, 1, 0, 0, 0});
  DateTime before_min = Utc(2000, 3, 1);
  before_min.AddSeconds(-86400LL * 146097);  // 1600-03-01 lies before 1601
  EXPECT_FALSE(before_min.IsValid());
}

TEST(DateTime, LeavingTheValidRangeMakesTheValueInvalid) {
  DateTime below = DateTime::Min();
  ASSERT_TRUE(below.IsValid());
  below.AddSeconds(-1);
  EXPECT_FALSE(below.IsValid());

  DateTime above = DateTime::Max();
  ASSERT_TRUE(above.IsValid());
  ExpectFields(above, {29229671, 12, 31, 23, 59, 59});
  above.AddSeconds(1);
  EXPECT_FALSE(above.IsValid());

  above.AddSeconds(-10);  // an invalid value ignores arithmetic
  EXPECT_FALSE(above.IsValid());
  EXPECT_EQ(above.Nanoseconds(), 0u);
}

TEST(DateTime, DayCountsBeyondAnyDateMakeTheValueInvalid) {
  // The extremes overflow as soon as the day of month, 31, is added or the count is turned into
  // seconds. The two that are 40 short survive the addition of 31, so the later steps must catch
  // them.
  for (int64_t days : {INT64_MAX, INT64_MIN, INT64_MAX - 40, INT64_MIN + 40}) {
    SCOPED_TRACE(days);
    DateTime v = Utc(2020, 1, 31);
    v.AddDays(days);
    EXPECT_FALSE(v.IsValid());
  }
  DateTime v = Utc(2020, 1, 31);
  // 2^31 days are nearly 5.9 million years, well inside the range, though the int tm_mday cannot
  // hold the count.
  v.AddDays(int64_t(INT32_MAX) + 1);  // more days than a day of month holds: folded first
  EXPECT_TRUE(v.IsValid());
  EXPECT_EQ(v.Seconds(), Utc(2020, 1, 31).Seconds() + (int64_t(INT32_MAX) + 1) * 86400);
}

TEST(DateTime, AnInvalidValueIgnoresEveryUnitOfArithmetic) {
  const std::function<void(DateTime&)> steps[] = {
      [](DateTime& v) { v.AddNanoseconds(2000000000); }, [](DateTime& v) { v.AddSeconds(86400); },
      [](DateTime& v) { v.AddMinutes(90); },             [](DateTime& v) { v.AddHours(-5); },
      [](DateTime& v) { v.AddDays(1); }};
  for (const auto& step : steps) {
    DateTime v;
    step(v);
    EXPECT_FALSE(v.IsValid());
    EXPECT_EQ(v.Seconds(), DateTime::kInvalid);
    ExpectFields(v, {1900, 1, 0, 0, 0, 0});
  }
}

TEST(DateTime, InvalidValueReadsAsDayZeroOfJanuary1900) {
  const DateTime v;
  EXPECT_FALSE(v.IsValid());
  EXPECT_EQ(v.Kind(), DateTime::kUtc);
  ExpectFields(v, {1900, 1, 0, 0, 0, 0});
  EXPECT_FALSE(DateTime(DateTime::kUtc, DateTime::kMinSeconds - 1, 0).IsValid());
  EXPECT_FALSE(DateTime(DateTime::kUtc, DateTime::kInvalid, 0).IsValid());
}

TEST(DateTime, AddingZeroSecondsChangesNothing) {
  DateTime v(DateTime::kUtc, 100, 5);
  struct tm before = v.Fields();
  before.tm_wday = 77;  // a marker that a normalisation would overwrite
  // The marker goes into the value's own fields, so it is still there afterwards if adding zero
  // returned early.
  const_cast<struct tm&>(v.Fields()).tm_wday = 77;
  v.AddSeconds(0);
  EXPECT_EQ(v.Fields().tm_wday, before.tm_wday);
  EXPECT_EQ(v.Seconds(), 100);
}

TEST(DateTime, NanosecondsCarryIntoSeconds) {
  DateTime v(DateTime::kUtc, 0, 999999999);
  // The 2 nanoseconds join the 999999999 from the constructor: 1000000001 makes one second and one
  // nanosecond.
  v.FromFields(1970, 1, 1, 0, 0, 0, 2, -1);
  EXPECT_EQ(v.Seconds(), 1);
  EXPECT_EQ(v.Nanoseconds(), 1u);
  DateTime w(DateTime::kUtc, 10, 0);
  // Going below zero borrows a second, so the nanoseconds stay between 0 and 999999999.
  w.AddNanoseconds(-1);
  EXPECT_EQ(w.Seconds(), 9);
  EXPECT_EQ(w.Nanoseconds(), 999999999u);
}

TEST(DateTime, NowIsUtcWithWholeMilliseconds) {
  const DateTime now = DateTime::Now();
  EXPECT_TRUE(now.IsValid());
  EXPECT_EQ(now.Kind(), DateTime::kUtc);
  EXPECT_EQ(now.Nanoseconds() % 1000000u, 0u);
}

TEST(DateTime, LocalTimeFollowsTheSystemDaylightSavingRules) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  DateTime v(DateTime::kLocal, 0, 0);
  v.FromFields(2021, 3, 28, 1, 30, 0, 0, -1);
  // time.mktime((2021, 3, 28, 1, 30, 0, 0, 0, -1)) == 1616891400 under this zone
  EXPECT_EQ(v.Seconds(), 1616891400);
  EXPECT_EQ(v.Fields().tm_isdst, 0);
  // The seconds move on evenly and the fields are read anew: one hour after 01:30 CET the clocks
  // show 03:30 CEST.
  v.AddSeconds(3600);  // across the change: 02:30 does not exist
  ExpectFields(v, {2021, 3, 28, 3, 30, 0});
  EXPECT_EQ(v.Fields().tm_isdst, 1);
  EXPECT_EQ(v.Seconds(), 1616891400 + 3600);
  // TZ belongs to the whole process, so it is removed before other tests convert local times.
  unsetenv("TZ");
  tzset();
}

}  // namespace
