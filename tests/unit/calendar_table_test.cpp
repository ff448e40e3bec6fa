// The trigger calendar against tables of expected values from an independent model
// (tools/calendar/gen_cases.py): ScheduleCanRunOn day by day, chains of next run times, and
// once-only tasks at a fixed current time, in four time zones.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>

#include "support/calendar_fixture.h"
#include "product/schedule/ver2/lib/calendar.h"
#include "schedule.h"

namespace {

using SchedulerVer3::task_parameters;
using CalendarTest::DateCase;
using CalendarTest::RecordCase;
using CalendarTest::ZoneCase;

// One stretch of consecutive days checked against one record. answers holds one character per day
// starting at first, '1' where the record may run and '0' where it may not, so its length also
// sets how many days are walked.
struct DayRunCase {
  int zone;
  int record;
  int utc;
  DateCase first;
  const char* answers;
};

struct RunCase {
  int64_t seconds;  // -1: no next run
  int64_t wall;     // YYYYMMDDhhmmss in the trigger's zone
  int result;
};

struct NextRunCase {
  int zone;
  int record;
  int64_t after;
  int64_t limit;  // -1: none
  // Entries left out of a table row are zero-initialized, and the loop takes a run with seconds
  // and wall both 0 as the end of the chain.
  RunCase runs[5];
};

struct OnceCase {
  int zone;
  int record;
  int64_t now;
  int utc;
  DateCase date;
  int answer;
};

#include "unit/calendar_cases.inc"

using ZoneFixture = CalendarTest::ZoneFixture;

std::string Describe(int zone, int record) {
  return std::string(kZones[zone].name) + ", " + kRecords[record].name;
}

TEST_F(ZoneFixture, ScheduleCanRunOnAnswersEveryDayAsTheModel) {
  for (const DayRunCase& c : kDayRuns) {
    UseZone(kZones[c.zone].posix);
    const task_parameters record = CalendarTest::MakeRecord(kRecords[c.record]);
    std::string got;
    std::tm day{};
    day.tm_year = c.first.year - 1900;
    day.tm_mon = c.first.month - 1;
    day.tm_mday = c.first.day;
    for (size_t i = 0; c.answers[i] != '\0'; ++i) {
      std::tm walk = day;
      // Each turn starts again from the first day, so i is the whole offset: from 30 January, i =
      // 3 gives day 33, which timegm turns into 2 February.
      walk.tm_mday += static_cast<int>(i);
      timegm(&walk);  // carries the day into later months
      const ScheduleDate date{static_cast<uint8_t>(walk.tm_mday), static_cast<uint8_t>(walk.tm_mon + 1),
                              static_cast<uint16_t>(walk.tm_year + 1900)};
      got += ScheduleCanRunOn(&record, &date, c.utc) ? '1' : '0';
    }
    // Comparing the whole string at once puts both patterns in the failure message, and the
    // position of the first difference is the offset in days from first.
    EXPECT_EQ(got, c.answers) << Describe(c.zone, c.record) << ", utc " << c.utc << ", from "
                              << int(c.first.day) << "." << int(c.first.month) << "." << c.first.year;
  }
}

TEST_F(ZoneFixture, NextRunTimesFollowTheModel) {
  for (const NextRunCase& c : kNextRuns) {
    UseZone(kZones[c.zone].posix);
    const task_parameters record = CalendarTest::MakeRecord(kRecords[c.record]);
    const bool trigger_utc = (record.FlagsEx & 0x40) != 0;
    ScheduleTime limit = CalendarTest::Unset();
    if (c.limit >= 0) limit = CalendarTest::Valid(c.limit);
    int64_t after = c.after;
    for (const RunCase& run : c.runs) {
      if (run.seconds == 0 && run.wall == 0) break;
      ScheduleTime out;
      // The pattern makes a field that the call leaves unwritten stand out; without it, leftover
      // zeros on the stack could pass for a cleared result.
      std::memset(&out, 0xA5, sizeof out);
      const bool result =
          SchedulerVer3::ComputeNextRunTime(record, CalendarTest::Valid(after), limit, 1, out);
      const std::string what = Describe(c.zone, c.record) + ", after " + std::to_string(after) +
                               (c.limit >= 0 ? ", limit " + std::to_string(c.limit) : "");
      EXPECT_EQ(result, run.result != 0) << what;
      if (run.seconds < 0) {
        EXPECT_EQ(out.Valid, 0) << what << ": got " << out.Seconds << " = " << CalendarTest::Wall(out);
        EXPECT_TRUE(CalendarTest::IsCleared(out)) << what;
        break;
      }
      // An invalid value has no time to compare, and this assertion ends the whole test, not just
      // the current case.
      ASSERT_EQ(out.Valid, 1) << what << ": expected " << run.wall;
      EXPECT_EQ(out.Utc, trigger_utc ? 1 : 0) << what;
      EXPECT_EQ(out.Seconds, run.seconds) << what << ": got " << CalendarTest::Wall(out) << ", expected "
                                          << run.wall;
      EXPECT_EQ(CalendarTest::Wall(out), run.wall) << what;
      if (result) break;
      // The next search starts from the model's time, not from out, so one wrong answer does not
      // shift the rest of the chain.
      after = run.seconds;
    }
  }
}

TEST_F(ZoneFixture, OnceOnlyTasksAnswerForTheDayOfTheirNextRun) {
  for (const OnceCase& c : kOnceRuns) {
    UseZone(kZones[c.zone].posix);
    const task_parameters record = CalendarTest::MakeRecord(kRecords[c.record]);
    const ScheduleDate date{c.date.day, c.date.month, c.date.year};
    // The current time is an argument here, unlike in ScheduleCanRunOn, which lets a once-only
    // task be tested against a fixed table.
    EXPECT_EQ(SchedulerVer3::CanRunOnDay(&record, &date, c.utc != 0, c.now), c.answer != 0)
        << Describe(c.zone, c.record) << ", now " << c.now << ", utc " << c.utc << ", " << int(c.date.day)
        << "." << int(c.date.month) << "." << c.date.year;
  }
}

}  // namespace
