// ComputeNextRunTime per call for the common trigger kinds and for records whose steps are
// huge (the worst the calendar meets), in a zone with daylight saving time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace {

using namespace SchedulerVer3;

task_parameters Base(uint8_t type) {
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = type;
  r.Time = ScheduleTimeOfDay{0, 0, 8};
  return r;
}

void UseZone() {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
}

void Run(benchmark::State& state, const task_parameters& record) {
  UseZone();
  ScheduleTime after;
  std::memset(&after, 0, sizeof after);
  after.Seconds = 1709985600;  // 9 March 2024 12:00 UTC
  after.Valid = 1;
  ScheduleTime limit;
  std::memset(&limit, 0, sizeof limit);
  ScheduleTime out;
  for (auto _ : state) {
    ComputeNextRunTime(record, after, limit, 1, out);
    benchmark::DoNotOptimize(out);
  }
}

void BM_Daily(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_DAILY);
  r.Trigger.Daily.DayInterval = 2;
  Run(state, r);
}

void BM_Weekly(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_WEEKLY);
  r.Trigger.Weekly.WeekInterval = 1;
  r.Trigger.Weekly.WeekDays = 0x7D;  // Monday
  r.Begin = ScheduleDate{7, 2, 2024};
  Run(state, r);
}

void BM_MonthlyDate(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_MONTHLY_DATE);
  r.Trigger.MonthlyDate.MonthDays = 0x7FFFBFFF;  // the 15th and the last day
  Run(state, r);
}

void BM_MonthlyDayOfWeek(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_MONTHLY_DOW);
  r.Trigger.MonthlyDow.WeekDays = 0x5F;    // Friday
  r.Trigger.MonthlyDow.MonthWeeks = 0xEF;  // the last seven days
  Run(state, r);
}

// Every 12th month from February, day 31: no month on the step is long enough, which the
// search learns only after a whole 400-year cycle of Februaries.
void BM_StepWithoutLongEnoughMonth(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_MONTHLY_EX);
  r.Begin = ScheduleDate{5, 2, 2024};
  r.Trigger.MonthlyEx.MonthSelector = 11;
  r.Trigger.MonthlyEx.DaySelector = 30;
  Run(state, r);
}

// A month step of 2^32-1: no month after the anchor is on it.
void BM_HugeMonthStep(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_MONTHLY_EX);
  r.Begin = ScheduleDate{10, 2, 2024};
  r.Trigger.MonthlyEx.MonthSelector = 0xFFFFFFFE;
  Run(state, r);
}

// Every 65536th week and every 65536th day: runs centuries ahead.
void BM_HugeWeekStep(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_WEEKLY);
  r.Trigger.Weekly.WeekInterval = 0xFFFF;
  r.Trigger.Weekly.WeekDays = 0x7B;  // Tuesday
  r.Begin = ScheduleDate{1, 2, 2024};
  Run(state, r);
}

void BM_HugeDayStep(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_DAILY);
  r.Trigger.Daily.DayInterval = 0xFFFF;
  r.Begin = ScheduleDate{1, 2, 2024};
  Run(state, r);
}

// Day 30 of February only: the monthly-by-date search runs to its 2928-day limit.
void BM_MonthlyDateNever(benchmark::State& state) {
  task_parameters r = Base(SCHEDULE_TRIGGER_MONTHLY_DATE);
  r.Trigger.MonthlyDate.MonthDays = 0xDFFFFFFF;
  r.Trigger.MonthlyDate.Months = 0xFFD;
  Run(state, r);
}

}  // namespace

BENCHMARK(BM_Daily);
BENCHMARK(BM_Weekly);
BENCHMARK(BM_MonthlyDate);
BENCHMARK(BM_MonthlyDayOfWeek);
BENCHMARK(BM_StepWithoutLongEnoughMonth);
BENCHMARK(BM_HugeMonthStep);
BENCHMARK(BM_HugeWeekStep);
BENCHMARK(BM_HugeDayStep);
BENCHMARK(BM_MonthlyDateNever);
