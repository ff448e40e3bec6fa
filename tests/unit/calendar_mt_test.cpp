// The calendar's answers do not depend on conversions other threads make at the same time (the
// C library's mktime keeps a process-wide guess that decides a repeated hour otherwise), nor on
// the zones the process named before or other threads asked in: a call reads the TZ the process
// holds now, as the C library reads it after tzset.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"
#include "product/schedule/ver2/lib/calendar_zone.h"
#include "support/calendar_fixture.h"

namespace {

using namespace SchedulerVer3;

class CalendarThreads : public CalendarTest::ZoneFixture {};

TEST_F(CalendarThreads, RepeatedHourRunIsTheSameWhileOtherThreadsConvert) {
  UseZone("GMT0BST,M3.5.0/1,M10.5.0");
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Time = ScheduleTimeOfDay{0, 30, 1};  // 01:30, twice on 27 October 2024
  const ScheduleTime after = CalendarTest::Valid(1729854000);  // 25 October 12:00 BST

  std::atomic<bool> stop{false};
  std::vector<std::thread> converters;
  for (int i = 0; i < 2; ++i) {
    converters.emplace_back([&stop, i] {
      std::tm fields{};
      fields.tm_year = 124;
      fields.tm_mday = 1;
      fields.tm_hour = 12;
      while (!stop.load()) {
        fields.tm_mon = i == 0 ? 0 : 6;  // winter and summer readings
        fields.tm_isdst = -1;
        std::tm copy = fields;
        std::mktime(&copy);
      }
    });
  }
  std::vector<std::thread> askers;
  std::atomic<int> wrong{0};
  for (int i = 0; i < 4; ++i) {
    askers.emplace_back([&] {
      for (int n = 0; n < 2000; ++n) {
        ScheduleTime first;
        ComputeNextRunTime(r, after, CalendarTest::Unset(), 1, first);
        ScheduleTime second;
        ComputeNextRunTime(r, CalendarTest::Valid(first.Seconds), CalendarTest::Unset(), 1, second);
        // 26 October 01:30 BST, then 27 October 01:30 BST (00:30 UTC), the earlier reading.
        if (first.Seconds != 1729902600 || second.Seconds != 1729989000) ++wrong;
      }
    });
  }
  for (auto& t : askers) t.join();
  stop = true;
  for (auto& t : converters) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The threads share the zone's tables: threads that learn many years of them at once get the
// answers one thread gets alone. The thread alone asks in ":Europe/London", the others in
// "Europe/London": the same zone to the C library, but tables of their own.
TEST_F(CalendarThreads, ThreadsAskingAboutManyYearsAgreeWithOneThread) {
  UseZone(":Europe/London");
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = SCHEDULE_TRIGGER_MONTHLY_DOW;
  r.Time = ScheduleTimeOfDay{0, 30, 1};  // 01:30, repeated on the last Sunday of October
  r.Trigger.MonthlyDow.WeekDays = 0x7E;     // Sunday
  r.Trigger.MonthlyDow.MonthWeeks = 0xEF;   // the last seven days
  constexpr int kMoments = 400;
  auto moment = [](int i) { return CalendarTest::Valid(86400 + static_cast<int64_t>(i) * 5000000); };
  std::vector<int64_t> alone(kMoments);
  std::thread([&] {
    for (int i = 0; i < kMoments; ++i) {
      ScheduleTime out;
      ComputeNextRunTime(r, moment(i), CalendarTest::Unset(), 1, out);
      alone[i] = out.Valid ? out.Seconds : -1;
    }
  }).join();

  UseZone("Europe/London");
  std::atomic<int> wrong{0};
  std::vector<std::thread> askers;
  for (int t = 0; t < 4; ++t) {
    askers.emplace_back([&, t] {
      for (int n = 0; n < kMoments; ++n) {
        const int i = (n * 7 + t * 101) % kMoments;  // each thread in its own order
        ScheduleTime out;
        ComputeNextRunTime(r, moment(i), CalendarTest::Unset(), 1, out);
        if ((out.Valid ? out.Seconds : -1) != alone[i]) ++wrong;
      }
    });
  }
  for (auto& t : askers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_NE(alone[0], -1);
}

// ---- the process's TZ changed between calls, without tzset ----------------------------------

// Zones far east and far west of UTC; null stands for TZ unset (the machine's /etc/localtime).
constexpr const char* kFarEast = "<+14>-14";
constexpr const char* kFarWest = "<-11>11";

void NameZone(const char* tz) {
  if (tz != nullptr) {
    setenv("TZ", tz, 1);
  } else {
    unsetenv("TZ");
  }
}

std::string ZoneName(const char* tz) { return tz != nullptr ? tz : "(TZ unset)"; }

// A UTC trigger every day at 08:00 from 10 to 20 January 2024: its answers are the same in every
// local zone. Failures name the step.
void ExpectUtcTriggerAnswers(const std::string& step) {
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = SCHEDULE_TRIGGER_DAILY;
  r.Trigger.Daily.DayInterval = 0;  // every day
  r.FlagsEx = 0x40;                  // UTC_TIME
  r.Time = ScheduleTimeOfDay{0, 0, 8};
  r.Begin = ScheduleDate{10, 1, 2024};
  r.End = ScheduleDate{20, 1, 2024};
  const struct {
    uint8_t day;
    bool runs;
  } days[] = {{9, false}, {10, true}, {20, true}, {21, false}};
  for (const auto& d : days) {
    const ScheduleDate date{d.day, 1, 2024};
    EXPECT_EQ(CanRunOnDay(&r, &date, true, 0), d.runs) << step << ": " << int{d.day} << " January";
  }
  ScheduleTime out;
  ComputeNextRunTime(r, CalendarTest::Valid(1704067200), CalendarTest::Unset(), 1, out);  // 1 January 00:00 UTC
  EXPECT_TRUE(out.Valid != 0 && out.Seconds == 1704873600) << step << ": next run after 1 January";  // 10 January 08:00
  ComputeNextRunTime(r, CalendarTest::Valid(1705752000), CalendarTest::Unset(), 1, out);  // 20 January 12:00 UTC
  EXPECT_FALSE(out.Valid) << step << ": next run after 20 January noon";
}

// What the program does with the C library between the calendar's calls.
enum class Between { kNothing, kConverts, kAsksOnAnotherThread };

struct SwitchStep {
  const char* tz;
  Between between;  // after naming the zone, before this thread asks
};

struct SwitchCase {
  const char* name;
  std::vector<SwitchStep> steps;
};

class CalendarZoneSwitch : public CalendarTest::ZoneFixture, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(CalendarZoneSwitch, UtcTriggerAnswersFollowTheZoneNamedNow) {
  std::string done;
  for (const SwitchStep& step : GetParam().steps) {
    NameZone(step.tz);  // setenv or unsetenv only, as a program may
    done += (done.empty() ? "" : " -> ") + ZoneName(step.tz);
    if (step.between == Between::kConverts) {
      std::tm fields{};
      fields.tm_year = 124;
      fields.tm_mday = 1;
      fields.tm_isdst = -1;
      std::mktime(&fields);  // the C library now holds this zone
      done += " (the program converts)";
      continue;
    }
    if (step.between == Between::kAsksOnAnotherThread) {
      std::thread([&done] { ExpectUtcTriggerAnswers(done + " on another thread"); }).join();
      continue;
    }
    ExpectUtcTriggerAnswers(done);
  }
}

INSTANTIATE_TEST_SUITE_P(
    OneThreadAndAcrossThreads, CalendarZoneSwitch,
    ::testing::Values(
        SwitchCase{"EastWestEast", {{kFarEast, Between::kNothing}, {kFarWest, Between::kConverts},
                                    {kFarEast, Between::kNothing}}},
        SwitchCase{"EastAskWestEast", {{kFarEast, Between::kNothing}, {kFarWest, Between::kNothing},
                                       {kFarEast, Between::kNothing}}},
        SwitchCase{"UnsetSetUnset", {{nullptr, Between::kNothing}, {kFarWest, Between::kConverts},
                                     {nullptr, Between::kNothing}}},
        SwitchCase{"EastWorkerWestEast", {{kFarEast, Between::kNothing}, {kFarWest, Between::kAsksOnAnotherThread},
                                          {kFarEast, Between::kNothing}}},
        SwitchCase{"UnsetWorkerWestUnset", {{nullptr, Between::kNothing}, {kFarWest, Between::kAsksOnAnotherThread},
                                            {nullptr, Between::kNothing}}}),
    [](const ::testing::TestParamInfo<SwitchCase>& c) { return std::string(c.param.name); });

}  // namespace

// ---- the process's TZ changed by another thread while a call learns -------------------------

// A call holds its zone while another thread names another zone and asks in it (which brings
// the C library to that zone); the spans the call learns afterwards are its own zone's, so the
// zone's answers stay right once the process names it again.
TEST_F(CalendarThreads, SpansLearnedAfterAnotherThreadNamedAnotherZoneAreTheCallersZone) {
  constexpr const char* kHeld = "<+0930>-9:30";
  constexpr const char* kOther = "<-0330>3:30";
  constexpr int64_t kFirst = 8249428800;  // 1 June 2231 12:00 UTC, in spans no other test learns
  constexpr int64_t kOthers = 8312587200;  // 1 June 2233
  constexpr int64_t kLater = 8375659200;   // 1 June 2235
  UseZone(kHeld);
  const LocalZone& held = LocalZone::Current();
  std::tm fields{};
  ASSERT_TRUE(held.ToFields(kFirst, fields));
  std::thread([] {
    setenv("TZ", kOther, 1);
    std::tm other{};
    EXPECT_TRUE(LocalZone::Current().ToFields(kOthers, other));
    EXPECT_EQ(other.tm_gmtoff, -(3 * 3600 + 1800));
  }).join();
  held.ToFields(kLater, fields);  // the held call goes on, in a span not learned yet

  UseZone(kHeld);
  const time_t later = static_cast<time_t>(kLater);
  std::tm expected{};
  ASSERT_NE(localtime_r(&later, &expected), nullptr);
  ASSERT_TRUE(LocalZone::Current().ToFields(kLater, fields));
  EXPECT_EQ(fields.tm_gmtoff, expected.tm_gmtoff);
  EXPECT_EQ(fields.tm_hour, expected.tm_hour);
}
