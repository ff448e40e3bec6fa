// The calendar's answers do not depend on conversions other threads make at the same time (the
// C library's mktime keeps a process-wide guess that decides a repeated hour otherwise).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"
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

// Each thread learns the zone's offsets for itself: threads that ask about many years at once
// get the answers one thread gets alone.
TEST_F(CalendarThreads, ThreadsAskingAboutManyYearsAgreeWithOneThread) {
  UseZone("Europe/London");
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

}  // namespace
