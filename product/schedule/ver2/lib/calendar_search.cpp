// The trigger calendar's next-occurrence search.
//
// The search answers the first day after the candidate's day that the day check of its kind
// passes, at the candidate's time of day. It decides on plain dates and jumps over weeks and
// months that cannot qualify (a week or month off the record's step, a month the mask
// excludes, a month too short for the day asked), so that a record with a step of thousands
// of years costs as little as a daily one; moments are computed only where a limit or a day
// number needs one.
#include <algorithm>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace SchedulerVer3 {

namespace {

constexpr int64_t kLastCalendarDay = Civil::DaysFromCivil(kLastCalendarYear, 12, 31);
constexpr int64_t kLastCalendarMonth = Civil::MonthIndex(kLastCalendarYear, 12);

// Remainder in 0 .. divisor-1.
int64_t Mod(int64_t value, int64_t divisor) {
  const int64_t r = value % divisor;
  return r < 0 ? r + divisor : r;
}

bool Excludes(uint32_t mask, int bit) { return ((mask >> bit) & 1u) != 0; }

// What bounds a month-by-month search and what it can skip without looking at days.
struct MonthWalk {
  uint16_t month_mask = 0;
  uint32_t month_step = 1;
  int min_month_length = 0;       // months with fewer days hold no allowed day
  bool day_limit = false;         // the monthly-by-date limit of 2928 days
  bool day_limit_from_candidate = false;
  bool year_limit = false;        // the month-mask every-K-th-day limit of ten years
  bool step_month_limit = false;  // the month-step every-K-th-day limit of 4800 months
};

}  // namespace

int64_t TriggerCalendar::NextAllowedMonth(int64_t index, uint32_t step, uint16_t month_mask) const {
  // A step of 1 (or 0) passes every month: the anchor is not needed then.
  const Anchors* anchors = step > 1 && StepAnchors().step_valid ? &StepAnchors() : nullptr;
  while (index <= kLastCalendarMonth) {
    if (anchors != nullptr) {
      // The next month whose unsigned 32-bit count since the anchor is a multiple of the step;
      // counts of months before the anchor wrap, so their sequence ends at the anchor month.
      const int64_t since = index - anchors->month_index;
      const uint32_t wrapped = static_cast<uint32_t>(since);
      const uint32_t rest = wrapped % step;
      if (rest != 0) {
        const uint64_t ahead = static_cast<uint64_t>(wrapped) + (step - rest);
        index = since < 0 && ahead > UINT32_MAX ? anchors->month_index : index + (step - rest);
        if (index > kLastCalendarMonth) break;
      }
    }
    if (!Excludes(month_mask, static_cast<int>(index % 12))) return index;
    ++index;
  }
  return kLastCalendarMonth + 1;
}

bool TriggerCalendar::StartWithinDay(ScheduleTime& t, const ScheduleTime& ref) const {
  if (record_.TimeInterval == 0 || (record_.Flags & TriggerFlags::kEventTriggers) != 0) return false;
  if (!CanRunOnDate(ref)) return false;
  ScheduleTime start = ScheduleTimeFromSeconds(ref.Seconds, utc_, zone_);
  SetTimeOfDay(start, record_.Time, zone_);
  if (!start.Valid) return false;
  if (ref.Seconds >= start.Seconds) {
    // The first start after ref, and none after the end of the daily window.
    const int64_t interval = record_.TimeInterval;
    const int64_t starts = (ref.Seconds - start.Seconds) / interval + 1;
    SetScheduleTimeSeconds(start, start.Seconds + starts * interval, utc_, zone_);
    ScheduleTime window_end = ref;
    SetTimeOfDay(window_end, record_.EndTime, zone_);
    const int64_t end_seconds = window_end.Valid ? window_end.Seconds : 0;
    if (!start.Valid || start.Seconds > end_seconds) return false;
  }
  if (start.Tm.tm_mday != ref.Tm.tm_mday) return false;
  t = start;
  return true;
}

void TriggerCalendar::NextDailyOccurrence(ScheduleTime& t, const ScheduleTime& ref) const {
  const int64_t interval = static_cast<int64_t>(record_.Trigger.Daily.DayInterval) + 1;
  // The candidate day itself, when it lies a whole number of intervals after the last
  // successful run.
  ScheduleTime candidate = t;
  SetTimeOfDay(candidate, record_.Time, zone_);
  ScheduleTime last_success = InvalidScheduleTime(false);
  GetLastSuccessMoment(record_, last_success, zone_);
  if (candidate.Valid && candidate.Seconds > ref.Seconds && last_success.Valid &&
      candidate.Seconds > last_success.Seconds &&
      IsOnDayStep(static_cast<uint32_t>(interval), last_success, candidate, zone_)) {
    t = candidate;
    return;
  }
  // Otherwise the next day after ref's that lies a whole number of intervals after Begin. Day
  // numbers are midnights divided by 86400 (see CanRunOnDate); they grow by 0 to 2 from one
  // day to the next, so jumping two days short of the arithmetic target never passes a match.
  const ScheduleTime from = ScheduleTimeFromSeconds(ref.Seconds, utc_, zone_);
  if (!from.Valid) {
    t = from;
    return;
  }
  int64_t day = CalendarDay::FromTime(from).days + 1;
  for (;;) {
    if (day > kLastCalendarDay) {
      t = InvalidScheduleTime(utc_);
      return;
    }
    const ScheduleTime midnight = AtDate(day, 0, 0, 0, utc_, zone_);
    const int64_t number = midnight.Valid ? midnight.Seconds / 86400 : 0;
    const int64_t ahead = Mod(DayAnchor() - number, interval);
    if (ahead == 0) break;
    day += ahead > 2 ? ahead - 2 : 1;
  }
  t = AtDate(day, record_.Time.Hour, record_.Time.Minute, record_.Time.Second, utc_, zone_);
}

bool TriggerCalendar::NextWeeklyDay(int64_t from_days, int64_t& found) const {
  const uint8_t excluded = record_.Trigger.Weekly.WeekDays & 0x7F;
  if (excluded == 0x7F) return false;
  const int64_t interval = static_cast<int64_t>(record_.Trigger.Weekly.WeekInterval) + 1;
  int64_t day = from_days;
  while (day <= kLastCalendarDay) {
    const int weekday = Civil::WeekdayOfDays(day);
    const int64_t sunday = day - weekday;
    // GetWeekNumber without conversions: week 0 starts on Sunday 4 January 1970 (day 3), and
    // a week whose Sunday lies before 1970 counts as week 0.
    const int64_t week = sunday >= 3 ? (sunday - 3) / 7 : 0;
    const int64_t ahead = Mod(StepAnchors().week - week, interval);
    if (ahead == 0) {
      for (int w = weekday; w < 7; ++w) {
        if (!Excludes(excluded, w)) {
          found = sunday + w;
          return true;
        }
      }
      day = sunday + 7;
    } else {
      day = std::max(sunday + 7, 3 + 7 * (week + ahead));
    }
  }
  return false;
}

bool TriggerCalendar::NextMonthlyDay(const ScheduleTime& t, int64_t from_days, int64_t& found) const {
  MonthWalk walk;
  const ScheduleTrigger& trigger = record_.Trigger;
  switch (record_.Type) {
    case SCHEDULE_TRIGGER_MONTHLY_DATE:
      if (trigger.MonthlyDate.MonthDays == UINT32_MAX || (trigger.MonthlyDate.Months & 0xFFF) == 0xFFF) return false;
      walk.month_mask = trigger.MonthlyDate.Months;
      walk.day_limit = true;
      walk.day_limit_from_candidate = true;
      break;
    case SCHEDULE_TRIGGER_MONTHLY_DOW:
      if ((trigger.MonthlyDow.WeekDays & 0x7F) == 0x7F || (trigger.MonthlyDow.Months & 0xFFF) == 0xFFF ||
          trigger.MonthlyDow.MonthWeeks == 0xFF) {
        return false;
      }
      walk.month_mask = trigger.MonthlyDow.Months;
      break;
    case SCHEDULE_TRIGGER_MONTHLY_EX: {
      const ScheduleTriggerMonthlyEx ex = trigger.MonthlyEx;
      const uint32_t day_step = ex.DaySelector + 1u;
      const uint8_t weekdays_and_days = kMonthlyExModeDayMask | kMonthlyExModeWeekdays;
      if ((ex.MonthlyExMode & kMonthlyExModeMonthMask) != 0) {
        if ((ex.MonthSelector & 0xFFF) == 0xFFF || day_step > 31) return false;
        walk.month_mask = static_cast<uint16_t>(ex.MonthSelector & 0xFFF);
        walk.min_month_length = static_cast<int>(day_step);
        walk.year_limit = true;
        break;
      }
      walk.month_step = ex.MonthSelector + 1u;
      if ((ex.MonthlyExMode & weekdays_and_days) == weekdays_and_days) {
        if (ex.MonthWeeks == 0xFF || (ex.DaySelector & 0x7F) == 0x7F) return false;
      } else if ((ex.MonthlyExMode & kMonthlyExModeDayMask) != 0) {
        if (ex.DaySelector == UINT32_MAX) return false;
        walk.day_limit = true;
      } else {
        if (day_step > 31) return false;
        walk.min_month_length = static_cast<int>(day_step);
        walk.step_month_limit = true;
      }
      break;
    }
    default:
      found = from_days;  // every day passes
      return true;
  }

  const Civil::Date from = Civil::CivilFromDays(from_days);
  int64_t index = Civil::MonthIndex(from.year, from.month);
  int first_day = from.day;
  const uint16_t start_year = static_cast<uint16_t>(t.Tm.tm_year + 1900);
  int64_t limit_seconds = walk.day_limit_from_candidate ? t.Seconds + kMonthDaySearchSeconds : -1;
  uint32_t step_months = 0;
  for (;; ++index, first_day = 1) {
    const int64_t next = NextAllowedMonth(index, walk.month_step, walk.month_mask);
    if (next != index) {
      index = next;
      first_day = 1;
    }
    if (index > kLastCalendarMonth) return false;
    const int64_t year = index / 12;
    const int month = static_cast<int>(index % 12) + 1;
    if (walk.year_limit &&
        static_cast<uint16_t>(static_cast<uint16_t>(year) - start_year) > kMonthMaskSearchYears) {
      return false;
    }
    if (walk.step_month_limit && step_months++ > kStepMonthSearchLimit) return false;
    const int last_day = Civil::DaysInMonth(year, month);
    if (last_day < walk.min_month_length) continue;
    const int64_t month_start = Civil::DaysFromCivil(year, month, 1);
    if (walk.day_limit) {
      const ScheduleTime start =
          AtDate(month_start + first_day - 1, t.Tm.tm_hour, t.Tm.tm_min, t.Tm.tm_sec, utc_, zone_);
      if (!start.Valid) return false;
      // The month-step search counts its limit from the first day on the step it reaches.
      if (limit_seconds < 0) limit_seconds = start.Seconds + kMonthDaySearchSeconds;
      if (limit_seconds < start.Seconds) return false;
    }
    for (int day = first_day; day <= last_day; ++day) {
      const int64_t days = month_start + day - 1;
      const CalendarDay date{days, year, month, day, Civil::WeekdayOfDays(days), last_day};
      if (DateAllowed(date)) {
        found = days;
        return true;
      }
    }
  }
}

void TriggerCalendar::FindNextOccurrence(ScheduleTime& t, const ScheduleTime& ref) const {
  if (StartWithinDay(t, ref)) return;
  if (record_.Type == SCHEDULE_TRIGGER_DAILY) {
    NextDailyOccurrence(t, ref);
    return;
  }
  if (!t.Valid) return;
  const int64_t from = CalendarDay::FromTime(t).days + 1;
  int64_t found = 0;
  const bool any = record_.Type == SCHEDULE_TRIGGER_WEEKLY ? NextWeeklyDay(from, found)
                                                           : NextMonthlyDay(t, from, found);
  if (!any) {
    MakeInvalid(t);
    return;
  }
  t = AtDate(found, t.Tm.tm_hour, t.Tm.tm_min, t.Tm.tm_sec, t.Utc != 0, zone_);
}

void FindNextOccurrence(const task_parameters& record, ScheduleTime& t, const ScheduleTime& ref) {
  TriggerCalendar(record).FindNextOccurrence(t, ref);
}

}  // namespace SchedulerVer3
