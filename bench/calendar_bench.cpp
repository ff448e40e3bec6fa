// The trigger calendar per call, in a zone with daylight saving time.
//
// ScheduleCanRunOn and ComputeNextRunTime run side by side with the C library floor: a minimal
// loop that answers the same question for the same record with one mktime (and one localtime_r
// for a next run time). After the runs the program prints, per record kind and call, the
// library's time divided by the floor's. Records whose steps are huge (the worst the searches
// meet) run without a floor.
//
// Before those runs it times single calls that find nothing learned yet: the first call on a
// new thread (the zone's tables already learned by another thread), and the first call about a
// date in a span of the tables that no call has needed before. Their medians (and 90th
// percentiles) are printed as ratios to one direct mktime in the same zone, and beside the C
// library's own mktime timed in the same place (on a new thread, in a new year).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_civil.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace {

using namespace SchedulerVer3;

constexpr const char* kZone = "CET-1CEST,M3.5.0,M10.5.0/3";

void UseZone() {
  setenv("TZ", kZone, 1);
  tzset();
}

task_parameters Base(uint8_t type) {
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = type;
  r.Time = ScheduleTimeOfDay{0, 0, 8};
  return r;
}

// ---- the four common record kinds, each with its floor ------------------------------------

// The floor's view of a record: what it needs to answer for one date (its fields as mktime
// filled them in and its seconds).
struct FloorDay {
  const std::tm& fields;
  time_t seconds;
};

struct Kind {
  const char* name;
  task_parameters record;
  // Whether the kind fires on the day.
  bool (*fires)(const FloorDay& day);
};

int LastDay(const std::tm& f) { return Civil::DaysInMonth(f.tm_year + 1900, f.tm_mon + 1); }

// Every 2 days from the moment 0.
bool EveryTwoDays(const FloorDay& d) { return (d.seconds / 86400) % 2 == 0; }
// Every 2 weeks on Monday from the week of 7 February 2024 (week 2822).
bool EveryTwoWeeksMonday(const FloorDay& d) {
  const int64_t sunday = d.seconds / 86400 - d.fields.tm_wday;
  return d.fields.tm_wday == 1 && ((sunday - 3) / 7 - 2822) % 2 == 0;
}
bool FifteenthAndLast(const FloorDay& d) { return d.fields.tm_mday == 15 || d.fields.tm_mday == LastDay(d.fields); }
bool LastFriday(const FloorDay& d) { return d.fields.tm_wday == 5 && d.fields.tm_mday > LastDay(d.fields) - 7; }

std::vector<Kind> Kinds() {
  std::vector<Kind> kinds;
  task_parameters daily = Base(SCHEDULE_TRIGGER_DAILY);
  daily.Trigger.Daily.DayInterval = 1;
  kinds.push_back({"every 2 days", daily, EveryTwoDays});
  task_parameters weekly = Base(SCHEDULE_TRIGGER_WEEKLY);
  weekly.Trigger.Weekly.WeekInterval = 1;
  weekly.Trigger.Weekly.WeekDays = 0x7D;  // Monday
  weekly.Begin = ScheduleDate{7, 2, 2024};
  kinds.push_back({"every 2 weeks Monday", weekly, EveryTwoWeeksMonday});
  task_parameters by_date = Base(SCHEDULE_TRIGGER_MONTHLY_DATE);
  by_date.Trigger.MonthlyDate.MonthDays = 0x7FFFBFFF;  // the 15th and the last day
  kinds.push_back({"15th and last day", by_date, FifteenthAndLast});
  task_parameters by_weekday = Base(SCHEDULE_TRIGGER_MONTHLY_DOW);
  by_weekday.Trigger.MonthlyDow.WeekDays = 0x5F;    // Friday
  by_weekday.Trigger.MonthlyDow.MonthWeeks = 0xEF;  // the last seven days
  kinds.push_back({"last Friday", by_weekday, LastFriday});
  return kinds;
}

// The days of 2024 asked about, and moments spread over the year (every 89 hours from 1 January
// 05:00 UTC, so that they fall at every hour of the day and on both sides of the changes).
constexpr int kAskedDays = 366;
constexpr int kMoments = 97;
constexpr int64_t kFirstMoment = 1704085200;

ScheduleDate AskedDay(int i) {
  const Civil::Date d = Civil::CivilFromDays(Civil::DaysFromCivil(2024, 1, 1) + i);
  return ScheduleDate{static_cast<uint8_t>(d.day), static_cast<uint8_t>(d.month), static_cast<uint16_t>(d.year)};
}

int64_t Moment(int i) { return kFirstMoment + static_cast<int64_t>(i) * 89 * 3600; }

void CanRunOnLibrary(benchmark::State& state, const Kind& kind) {
  UseZone();
  int i = 0;
  for (auto _ : state) {
    const ScheduleDate date = AskedDay(i);
    benchmark::DoNotOptimize(ScheduleCanRunOn(&kind.record, &date, 0));
    i = i + 1 == kAskedDays ? 0 : i + 1;
  }
}

void CanRunOnFloor(benchmark::State& state, const Kind& kind) {
  UseZone();
  int i = 0;
  for (auto _ : state) {
    const ScheduleDate date = AskedDay(i);
    std::tm fields{};
    fields.tm_year = date.Year - 1900;
    fields.tm_mon = date.Month - 1;
    fields.tm_mday = date.Day;
    fields.tm_hour = 23;
    fields.tm_min = 59;
    fields.tm_sec = 59;
    fields.tm_isdst = -1;
    const time_t seconds = std::mktime(&fields);
    benchmark::DoNotOptimize(kind.fires(FloorDay{fields, seconds}));
    i = i + 1 == kAskedDays ? 0 : i + 1;
  }
}

void NextRunLibrary(benchmark::State& state, const Kind& kind) {
  UseZone();
  ScheduleTime after;
  std::memset(&after, 0, sizeof after);
  after.Valid = 1;
  ScheduleTime limit;
  std::memset(&limit, 0, sizeof limit);
  ScheduleTime out;
  int i = 0;
  for (auto _ : state) {
    after.Seconds = Moment(i);
    ComputeNextRunTime(kind.record, after, limit, 1, out);
    benchmark::DoNotOptimize(out);
    i = i + 1 == kMoments ? 0 : i + 1;
  }
}

// Today's date from localtime_r, the first later date the kind fires on by date arithmetic
// (the weekday and the day count of a date without a conversion), then one mktime at the
// trigger's time of day.
void NextRunFloor(benchmark::State& state, const Kind& kind) {
  UseZone();
  int i = 0;
  for (auto _ : state) {
    const time_t now = static_cast<time_t>(Moment(i));
    std::tm today{};
    localtime_r(&now, &today);
    int64_t days = Civil::DaysFromCivil(today.tm_year + 1900, today.tm_mon + 1, today.tm_mday);
    if (today.tm_hour >= 8) ++days;
    for (;; ++days) {
      const Civil::Date d = Civil::CivilFromDays(days);
      std::tm f{};
      f.tm_year = static_cast<int>(d.year - 1900);
      f.tm_mon = d.month - 1;
      f.tm_mday = d.day;
      f.tm_wday = Civil::WeekdayOfDays(days);
      if (kind.fires(FloorDay{f, static_cast<time_t>(days * 86400)})) break;
    }
    const Civil::Date d = Civil::CivilFromDays(days);
    std::tm run{};
    run.tm_year = static_cast<int>(d.year - 1900);
    run.tm_mon = d.month - 1;
    run.tm_mday = d.day;
    run.tm_hour = 8;
    run.tm_isdst = -1;
    benchmark::DoNotOptimize(std::mktime(&run));
    i = i + 1 == kMoments ? 0 : i + 1;
  }
}

// ---- records whose steps are huge -----------------------------------------------------------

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

BENCHMARK(BM_StepWithoutLongEnoughMonth);
BENCHMARK(BM_HugeMonthStep);
BENCHMARK(BM_HugeWeekStep);
BENCHMARK(BM_HugeDayStep);
BENCHMARK(BM_MonthlyDateNever);

// ---- single calls that find nothing learned -------------------------------------------------

using Clock = std::chrono::steady_clock;

double NanosecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

// One direct mktime in the zone, on dates spread over 2024: the unit of the ratios below (the
// median of a few batches, as the machine's load may change meanwhile).
double DirectConversionNanoseconds() {
  constexpr int kBatches = 9;
  constexpr int kCalls = 50000;
  std::vector<double> batches;
  for (int b = 0; b < kBatches; ++b) {
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i) {
      std::tm fields{};
      fields.tm_year = 124;
      fields.tm_mday = 1 + i % 366;
      fields.tm_hour = 23;
      fields.tm_isdst = -1;
      benchmark::DoNotOptimize(std::mktime(&fields));
    }
    batches.push_back(NanosecondsSince(start) / kCalls);
  }
  std::sort(batches.begin(), batches.end());
  return batches[kBatches / 2];
}

struct Spread {
  double median;
  double p90;
};

Spread SpreadOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  return Spread{samples[samples.size() / 2], samples[samples.size() * 9 / 10]};
}

// A call about a date of the given year (ScheduleCanRunOn on 15 June, or the next run after
// 15 June 12:00 UTC), timed alone.
double TimeOneCall(const Kind& kind, bool can_run_on, int year) {
  const ScheduleDate date{15, 6, static_cast<uint16_t>(year)};
  ScheduleTime after;
  std::memset(&after, 0, sizeof after);
  after.Valid = 1;
  after.Seconds = Civil::DaysFromCivil(year, 6, 15) * 86400 + 43200;
  ScheduleTime limit;
  std::memset(&limit, 0, sizeof limit);
  ScheduleTime out;
  const Clock::time_point start = Clock::now();
  if (can_run_on) {
    benchmark::DoNotOptimize(ScheduleCanRunOn(&kind.record, &date, 0));
  } else {
    ComputeNextRunTime(kind.record, after, limit, 1, out);
    benchmark::DoNotOptimize(out);
  }
  return NanosecondsSince(start);
}

double TimeOneMktime(int year) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = 5;
  fields.tm_mday = 15;
  fields.tm_isdst = -1;
  const Clock::time_point start = Clock::now();
  benchmark::DoNotOptimize(std::mktime(&fields));
  return NanosecondsSince(start);
}

void PrintFirstCalls(const std::vector<Kind>& kinds) {
  UseZone();
  const double direct = DirectConversionNanoseconds();
  constexpr int kThreads = 1000;
  constexpr int kSpans = 300;
  // The C library alone in the same places: one mktime as the first call on a new thread, and
  // one about a year no call converted before.
  std::vector<double> samples;
  for (int t = 0; t < kThreads; ++t) {
    std::thread([&samples] { samples.push_back(TimeOneMktime(2024)); }).join();
  }
  const Spread direct_on_thread = SpreadOf(samples);
  samples.clear();
  for (int i = 0; i < kSpans; ++i) samples.push_back(TimeOneMktime(2500 + i));
  const Spread direct_in_year = SpreadOf(samples);

  std::printf("one direct mktime: %.1f ns; as the first call on a new thread: median %.1f ns, p90 %.1f ns; "
              "in a new year: median %.1f ns, p90 %.1f ns\n\n",
              direct, direct_on_thread.median, direct_on_thread.p90, direct_in_year.median, direct_in_year.p90);
  std::printf("%-34s %-22s %10s %10s %7s %7s %9s\n", "first call", "record", "median ns", "p90 ns", "ratio",
              "p90 r.", "same pl.");
  // ratio: to one direct mktime; same pl.: the medians' ratio to the C library's in the same place.
  auto print = [direct](const std::string& what, const char* kind, const Spread& spread, const Spread& library) {
    std::printf("%-34s %-22s %10.1f %10.1f %7.2f %7.2f %9.2f\n", what.c_str(), kind, spread.median, spread.p90,
                spread.median / direct, spread.p90 / direct, spread.median / library.median);
  };
  for (const bool can_run_on : {true, false}) {
    const char* call = can_run_on ? "ScheduleCanRunOn" : "next run time";
    for (const Kind& kind : kinds) {
      // The tables of 2024 are learned here; each new thread then asks about 2024 once.
      for (int i = 0; i < 8; ++i) TimeOneCall(kind, can_run_on, 2024);
      samples.clear();
      for (int t = 0; t < kThreads; ++t) {
        std::thread([&] { samples.push_back(TimeOneCall(kind, can_run_on, 2024)); }).join();
      }
      print(std::string(call) + " on a new thread", kind.name, SpreadOf(samples), direct_on_thread);
    }
  }
  // Years no other call asks about: 3000 and on for the first record kind, 4000 and on for the
  // second, and so on; each year's June lies in spans not learned yet.
  int first_year = 3000;
  for (const bool can_run_on : {true, false}) {
    const char* call = can_run_on ? "ScheduleCanRunOn" : "next run time";
    for (const Kind& kind : kinds) {
      samples.clear();
      for (int i = 0; i < kSpans; ++i) samples.push_back(TimeOneCall(kind, can_run_on, first_year + i));
      print(std::string(call) + " in a new span", kind.name, SpreadOf(samples), direct_in_year);
      first_year += 1000;
    }
  }
  std::printf("\n");
}

// ---- the ratios -----------------------------------------------------------------------------

const char* const kLibrary = "library";
const char* const kFloor = "floor";

std::string Name(const char* call, const char* kind, const char* side) {
  return std::string(call) + "/" + kind + "/" + side;
}

// Prints as the console does and keeps each run's time per iteration.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
        nanoseconds_[run.benchmark_name()] = run.GetAdjustedRealTime() * NanosecondsPer(run.time_unit);
      }
    }
  }

  void PrintRatios(const std::vector<Kind>& kinds, const std::vector<const char*>& calls) const {
    std::printf("\n%-20s %-22s %12s %12s %7s\n", "call", "record", "library ns", "floor ns", "ratio");
    for (const char* call : calls) {
      for (const Kind& kind : kinds) {
        const auto library = nanoseconds_.find(Name(call, kind.name, kLibrary));
        const auto floor = nanoseconds_.find(Name(call, kind.name, kFloor));
        if (library == nanoseconds_.end() || floor == nanoseconds_.end() || floor->second <= 0) continue;
        std::printf("%-20s %-22s %12.1f %12.1f %7.2f\n", call, kind.name, library->second, floor->second,
                    library->second / floor->second);
      }
    }
  }

 private:
  static double NanosecondsPer(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kSecond:
        return 1e9;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kMicrosecond:
        return 1e3;
      default:
        return 1;
    }
  }
  std::map<std::string, double> nanoseconds_;
};

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Kind> kinds = Kinds();
  PrintFirstCalls(kinds);
  const char* const can_run_on = "ScheduleCanRunOn";
  const char* const next_run = "next run time";
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark(Name(can_run_on, kind.name, kLibrary).c_str(), CanRunOnLibrary, kind);
    benchmark::RegisterBenchmark(Name(can_run_on, kind.name, kFloor).c_str(), CanRunOnFloor, kind);
  }
  for (const Kind& kind : kinds) {
    benchmark::RegisterBenchmark(Name(next_run, kind.name, kLibrary).c_str(), NextRunLibrary, kind);
    benchmark::RegisterBenchmark(Name(next_run, kind.name, kFloor).c_str(), NextRunFloor, kind);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(kinds, {can_run_on, next_run});
  benchmark::Shutdown();
  return 0;
}
