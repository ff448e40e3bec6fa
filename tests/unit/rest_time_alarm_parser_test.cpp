// Time alarms of a job document: one alarm per time of day with its own calendar by schedule
// type, the optional members, and the exact error texts (nothing left behind on failure).
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "support/job_parser_helpers.h"

namespace {

using namespace JobParserTest;
using Scheduler::Rest::ParseTimeAlarms;

// Runs ParseTimeAlarms on small JSON texts and checks the alarms it adds to a list, or the error
// it raises. Parse wraps a text as the "time" member, and this path serves as the prefix of the
// key names in error texts. The references Parse returns do not raise the alarms' counters, so the
// OwnedList passed in must outlive them. Error cases run from a table; the other tests read the
// alarm and its calendar field by field.
const char* const kAlarmsPath = "job.schedule.alarms";

// A packed field read by value.
template <typename T>
T V(T value) {
  // EXPECT_EQ takes its arguments by reference, and a reference cannot be bound to a packed field.
  // Passing by value makes an aligned copy first.
  return value;
}

// The alarms of {"time": <timeText>} under the schedule type, front to back.
std::vector<Mgmt::RefPtr> Parse(OwnedList& out, const std::string& timeText, const std::string& type) {
  const Json::Value alarms = JsonOf("{\"time\": " + timeText + "}");
  ParseTimeAlarms(alarms, kAlarmsPath, type, out.list);
  return RefsOf(out.list);
}

const Mgmt::AlarmTime& Time(const Mgmt::RefPtr& ref) { return As<Mgmt::AlarmTime>(ref); }

// One row: the JSON of the "time" value, the schedule type, the exact message, and the name of the
// function recorded in the error.
struct ErrorCase {
  const char* timeText;
  const char* type;
  const char* text;
  const char* function;
};
// GoogleTest finds this by argument type and prints the row readably; without it a failure would
// show the raw bytes of the struct.
void PrintTo(const ErrorCase& row, std::ostream* os) { *os << row.type << ' ' << row.timeText; }

class TimeAlarmErrors : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(TimeAlarmErrors, FailWithTheTextNamingTheKeyPathAndLeaveNoAlarm) {
  const ErrorCase& c = GetParam();
  OwnedList out;
  const Json::Value alarms = JsonOf(std::string("{\"time\": ") + c.timeText + "}");
  const Raised raised = Catch([&] { ParseTimeAlarms(alarms, kAlarmsPath, c.type, out.list); });
  // Without a raised error the fields below mean nothing, so the test stops here.
  ASSERT_TRUE(raised.raised);
  EXPECT_EQ(raised.code, 0x2D10001u);
  EXPECT_EQ(raised.text, c.text);
  EXPECT_EQ(raised.function, c.function);
  // Matters most for rows with two times: "25:00:00" fails after "08:00:00" was already read, and
  // still no alarm may remain.
  EXPECT_TRUE(Mgmt::ListIsEmpty(out.list));
}

// Several rows fix the order of checks. A "time" of 5 with an empty type is reported as a
// non-object, so the object check precedes the type check. Monthly with "weeks" asks for
// "weekdays", but "weekdays" without "weeks" asks for "monthdays", before the month 13 is looked
// at. Types and day names are matched in lower case only, so "Daily" and "Sun" fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeAlarmErrors,
    ::testing::Values(
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"]}", "Daily", "Invalid job schedule type: Daily", "ParseTimeAlarms"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"]}", "", "Schedule type must be specified with time alarms",
                  "ParseTimeAlarms"},
        ErrorCase{"5", "daily", "Value 'job.schedule.alarms.time' must be object", "ParseObject"},
        ErrorCase{"5", "", "Value 'job.schedule.alarms.time' must be object", "ParseObject"},
        ErrorCase{"{\"repeat_at\": \"08:00:00\"}", "daily", "Value 'job.schedule.alarms.time.repeat_at' must be array",
                  "ParseTimeVector"},
        ErrorCase{"{\"repeat_at\": []}", "weekly", "Array 'job.schedule.alarms.time.repeat_at' must not be empty",
                  "ParseTimeVector"},
        ErrorCase{"{}", "daily", "Json value 'job.schedule.alarms.time.repeat_at' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\", \"25:00:00\"]}", "daily",
                  "Invalid time value 'job.schedule.alarms.time.repeat_at[1]': 25:00:00", "ParseTime"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\", \"09:00:00\"], \"delay\": \"x\"}", "daily",
                  "Invalid duration value 'job.schedule.alarms.time.delay': x", "ParseDuration"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"], \"weeks\": [1]}", "monthly",
                  "Json value 'job.schedule.alarms.time.weekdays' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"]}", "monthly",
                  "Json value 'job.schedule.alarms.time.monthdays' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"], \"weekdays\": [\"sun\"], \"months\": [13]}", "monthly",
                  "Json value 'job.schedule.alarms.time.monthdays' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"], \"weekdays\": [\"Sun\"]}", "weekly",
                  "Invalid day of week value 'job.schedule.alarms.time.weekdays': Sun", "ParseDaysOfWeek"},
        ErrorCase{"{\"time_from\": \"08:00:00\", \"repeat_every\": \"1h\"}", "hourly",
                  "Json value 'job.schedule.alarms.time.time_to' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\"], \"time_to\": \"09:00:00\", \"repeat_every\": \"1h\"}", "hourly",
                  "Json value 'job.schedule.alarms.time.time_from' not found", "GetJsonValue"},
        ErrorCase{"{\"repeat_at\": [\"08:00:00\", \"09:00:00\"], \"run_later\": 1}", "daily",
                  "Value 'job.schedule.alarms.time.run_later' must be boolean", "ParseBool"}));

TEST(TimeAlarms, DailyMakesOneAlarmPerTimeEachWithItsOwnCalendarLastTimeFirst) {
  OwnedList out;
  // A time may be a text or an object with hour, minute and second; the list mixes both forms.
  const auto refs =
      Parse(out, "{\"repeat_at\": [\"08:00:00\", {\"hour\": 20, \"minute\": 0, \"second\": 0}]}", "daily");
  ASSERT_EQ(refs.size(), 2u);
  // The list runs in reverse: the last time of the array comes first.
  EXPECT_EQ(Time(refs[0]).time_from.Hour, 20);
  EXPECT_EQ(Time(refs[1]).time_from.Hour, 8);
  // Separate records, so changing or releasing one alarm's calendar leaves the other's alone.
  EXPECT_NE(Time(refs[0]).calendar.record, Time(refs[1]).calendar.record);
  for (const Mgmt::RefPtr& ref : refs) {
    const Mgmt::AlarmTime& alarm = Time(ref);
    EXPECT_EQ(*ref.counter, 1u);
    EXPECT_EQ(V(alarm.header.kind), uint64_t{SCHEDULE_ALARM_TIME});
    EXPECT_EQ(alarm.header.destroy, &Mgmt::DestroyTimeAlarm);
    EXPECT_EQ(alarm.time_from.Minute, 0);
    EXPECT_EQ(alarm.time_from.Second, 0);
    // The values of a fresh alarm.
    EXPECT_EQ(alarm.run_later, 1);
    EXPECT_EQ(alarm.utc, 0);
    EXPECT_EQ(alarm.wake_on_lan, 0);
    EXPECT_EQ(V(alarm.delay), 0);
    EXPECT_EQ(alarm.date_from.Day, 0);
    EXPECT_EQ(V(alarm.date_to.Year), 0);
    EXPECT_EQ(V(alarm.repeat_every), 0u);
    EXPECT_EQ(V(alarm.skip_run), 0u);
    EXPECT_EQ(alarm.delay_shifts_start, 0);
    ASSERT_NE(alarm.calendar.record, nullptr);
    // A count of 1 means that the alarm is the only holder of its calendar.
    EXPECT_EQ(*alarm.calendar.counter, 1u);
    // The record pointer is untyped, so the cast relies on the schedule type; the kind in the
    // header confirms it.
    const auto& calendar = *static_cast<const Mgmt::CalendarDaily*>(alarm.calendar.record);
    EXPECT_EQ(V(calendar.header.kind), uint64_t{SCHEDULE_CALENDAR_DAILY});
    EXPECT_EQ(V(calendar.day_interval), 0);
  }
}

TEST(TimeAlarms, HourlyReadsItsWindowAndMakesOneAlarmWithoutCalendar) {
  OwnedList out;
  // "repeat_at" and "weekdays" have wrong types on purpose: an hourly schedule does not read them,
  // so they raise nothing.
  const auto refs = Parse(out,
                          "{\"time_from\": \"08:30:15\", \"repeat_every\": \"2h\", \"time_to\": \"18:00:00\","
                          " \"repeat_at\": 5, \"weekdays\": 7}",
                          "hourly");
  ASSERT_EQ(refs.size(), 1u);
  const Mgmt::AlarmTime& alarm = Time(refs[0]);
  EXPECT_EQ(alarm.time_from.Hour, 8);
  EXPECT_EQ(alarm.time_from.Minute, 30);
  EXPECT_EQ(alarm.time_from.Second, 15);
  // Kept in seconds: 2 * 3600 = 7200.
  EXPECT_EQ(V(alarm.repeat_every), 7200u);
  EXPECT_EQ(alarm.time_to.Hour, 18);
  // Hourly alarms have no calendar, so code that walks the alarms must expect a null record and
  // counter.
  EXPECT_EQ(alarm.calendar.record, nullptr);
  EXPECT_EQ(alarm.calendar.counter, nullptr);
}

TEST(TimeAlarms, WeeklyAndMonthlyCalendarsCarryTheirMasks) {
  {
    OwnedList out;
    const auto refs = Parse(out, "{\"repeat_at\": [\"08:00:00\"], \"weekdays\": [\"mon\", \"fri\"], \"weeks\": [1]}",
                            "weekly");
    ASSERT_EQ(refs.size(), 1u);
    const auto& calendar = *static_cast<const Mgmt::CalendarWeekly*>(Time(refs[0]).calendar.record);
    EXPECT_EQ(V(calendar.header.kind), uint64_t{SCHEDULE_CALENDAR_WEEKLY});
    EXPECT_EQ(V(calendar.week_interval), 0);
    // The mask is inverted: a chosen day has its bit cleared. Sunday is bit 0, so Monday (0x02)
    // and Friday (0x20) leave 0x5D. The "weeks" member is not used for a weekly schedule.
    EXPECT_EQ(calendar.weekdays, 0x7F & ~0x02 & ~0x20);
  }
  {
    OwnedList out;
    // "weekdays" together with "weeks" selects the day-of-week calendar, and the malformed
    // "monthdays" is then not read.
    const auto refs =
        Parse(out, "{\"repeat_at\": [\"08:00:00\"], \"weekdays\": [\"sun\"], \"weeks\": [5], \"monthdays\": 1}",
              "monthly");
    ASSERT_EQ(refs.size(), 1u);
    const auto& calendar = *static_cast<const Mgmt::CalendarMonthlyDow*>(Time(refs[0]).calendar.record);
    EXPECT_EQ(V(calendar.header.kind), uint64_t{SCHEDULE_CALENDAR_MONTHLY_DOW});
    EXPECT_EQ(calendar.weekdays, 0x7E);
    // Week 5 clears bit 4: 0xFF without 0x10 is 0xEF.
    EXPECT_EQ(calendar.weeks, 0xEF);
    // Without a "months" member the mask stays 0, which is not the same as the empty array below.
    EXPECT_EQ(V(calendar.months), 0);
  }
  {
    OwnedList out;
    const auto refs = Parse(out, "{\"repeat_at\": [\"08:00:00\"], \"monthdays\": [1, 32], \"months\": []}", "monthly");
    ASSERT_EQ(refs.size(), 1u);
    const auto& calendar = *static_cast<const Mgmt::CalendarMonthlyDate*>(Time(refs[0]).calendar.record);
    EXPECT_EQ(V(calendar.header.kind), uint64_t{SCHEDULE_CALENDAR_MONTHLY_DATE});
    // Days 1 and 32 clear bits 0 and 31, so 32 is an accepted value here.
    EXPECT_EQ(V(calendar.monthdays), 0x7FFFFFFEu);
    // An empty array is allowed, unlike for "repeat_at". It clears nothing, so all twelve month
    // bits stay set.
    EXPECT_EQ(V(calendar.months), 0x0FFF);
  }
  {
    OwnedList out;
    const auto refs = Parse(out, "{\"repeat_at\": [\"08:00:00\"], \"monthdays\": [2], \"months\": [1, 12]}", "monthly");
    const auto& calendar = *static_cast<const Mgmt::CalendarMonthlyDate*>(Time(refs[0]).calendar.record);
    EXPECT_EQ(V(calendar.monthdays), 0xFFFFFFFDu);
    // January clears bit 0 and December bit 11, which leaves 0x7FE.
    EXPECT_EQ(V(calendar.months), 0x0FFF & ~0x001 & ~0x800);
  }
}

TEST(TimeAlarms, DelaysAreSaturatedAtSixteenBits) {
  struct Case {
    const char* members;
    uint16_t delay;
  };
  // One day is 86400 seconds and does not fit in 16 bits; wrapping would give 20864, and 65536
  // would become 0. A random bound of zero still replaces the delay, so "1h" ends as 0 in the last
  // row.
  const Case cases[] = {
      {"\"delay\": \"2h\"", 7200},
      {"\"delay\": \"1d\"", 65535},
      {"\"delay\": {\"type\": \"seconds\", \"count\": 65536}", 65535},
      {"\"rand_max_delay\": \"0s\"", 0},
      {"\"delay\": \"1h\", \"rand_max_delay\": \"0\"", 0},
  };
  for (const Case& c : cases) {
    OwnedList out;
    const auto refs = Parse(out, std::string("{\"repeat_at\": [\"08:00:00\"], ") + c.members + "}", "daily");
    ASSERT_EQ(refs.size(), 1u) << c.members;
    EXPECT_EQ(V(Time(refs[0]).delay), c.delay) << c.members;
  }
}

TEST(TimeAlarms, RandomDelayStaysWithinItsBoundForEveryAlarmAndReplacesTheDelay) {
  OwnedList out;
  const auto refs = Parse(out,
                          "{\"repeat_at\": [\"01:00:00\", \"02:00:00\", \"03:00:00\", \"04:00:00\", \"05:00:00\","
                          " \"06:00:00\", \"07:00:00\", \"08:00:00\"], \"delay\": \"1d\", \"rand_max_delay\": \"2h\"}",
                          "daily");
  ASSERT_EQ(refs.size(), 8u);
  // The values are random, so only the bound can be checked. The fixed delay of one day would be
  // stored as 65535, so a value up to 7200 also shows that it was replaced.
  for (const Mgmt::RefPtr& ref : refs) EXPECT_LE(V(Time(ref).delay), 7200);
}

TEST(TimeAlarms, OptionalMembersReachEveryAlarm) {
  OwnedList out;
  // The three flags are set to the opposite of a fresh alarm's values, so a member that is not
  // read is noticed. Two times are given to show that the members reach both alarms.
  const auto refs = Parse(out,
                          "{\"repeat_at\": [\"08:00:00\", \"09:00:00\"], \"run_later\": false, \"utc\": true,"
                          " \"wake_on_lan\": true, \"date_from\": \"2021-02-31\","
                          " \"date_to\": {\"day\": 5, \"month\": 6, \"year\": 70000}}",
                          "daily");
  ASSERT_EQ(refs.size(), 2u);
  for (const Mgmt::RefPtr& ref : refs) {
    const Mgmt::AlarmTime& alarm = Time(ref);
    EXPECT_EQ(alarm.run_later, 0);
    EXPECT_EQ(alarm.utc, 1);
    EXPECT_EQ(alarm.wake_on_lan, 1);
    // The day is not checked against the month: 31 February is stored as written.
    EXPECT_EQ(alarm.date_from.Day, 31);
    EXPECT_EQ(alarm.date_from.Month, 2);
    EXPECT_EQ(V(alarm.date_from.Year), 2021);
    EXPECT_EQ(alarm.date_to.Day, 5);
    EXPECT_EQ(alarm.date_to.Month, 6);
    // The year is held at the 16-bit maximum; wrapping would turn 70000 into 4464.
    EXPECT_EQ(V(alarm.date_to.Year), 65535);
  }
}

}  // namespace
