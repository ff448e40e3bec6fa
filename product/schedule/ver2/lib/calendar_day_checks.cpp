// The trigger calendar's day check: begin and end moments, masks and steps.
#include <cstring>

#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace SchedulerVer3 {

namespace {

// Midnight of Begin, or 23:59:59 of End: read with mktime, then re-read as UTC for a UTC
// trigger. Invalid when the date is not set or does not convert.
ScheduleTime RecordDateMoment(const ScheduleDate& date, const ScheduleTimeOfDay& time_of_day, bool utc,
                              const LocalZone& zone) {
  ScheduleTime t = InvalidScheduleTime(false);
  if (!IsDateSet(date)) return t;
  std::tm fields{};
  fields.tm_mday = date.Day;
  fields.tm_mon = date.Month - 1;
  fields.tm_year = static_cast<int>(date.Year) - 1900;
  fields.tm_hour = time_of_day.Hour;
  fields.tm_min = time_of_day.Minute;
  fields.tm_sec = time_of_day.Second;
  PutFields(t, fields);
  NormalizeScheduleTime(t, zone);
  if (t.Valid && utc) ConvertScheduleTimeToUtc(t, zone);
  return t;
}

bool Excludes(uint32_t mask, int bit) { return bit >= 0 && bit < 32 && ((mask >> bit) & 1u) != 0; }

// Day step K of the monthly-extended kinds (DaySelector + 1 in 32 bits): 0 passes every day.
bool OnDayMultiple(uint32_t step, int day) { return step == 0 || day % static_cast<int64_t>(step) == 0; }

}  // namespace

CalendarDay CalendarDay::FromDays(int64_t days) {
  const Civil::Date date = Civil::CivilFromDays(days);
  return CalendarDay{days, date.year, date.month, date.day, Civil::WeekdayOfDays(days),
                     Civil::DaysInMonth(date.year, date.month)};
}

CalendarDay CalendarDay::FromTime(const ScheduleTime& t) {
  const int64_t year = static_cast<int64_t>(t.Tm.tm_year) + 1900;
  return FromDays(Civil::DaysFromCivil(year, t.Tm.tm_mon + 1, t.Tm.tm_mday));
}

ScheduleTime AtDate(int64_t days, int hour, int minute, int second, bool utc, const LocalZone& zone) {
  const Civil::Date date = Civil::CivilFromDays(days);
  ScheduleTime t = InvalidScheduleTime(utc);
  if (date.year > kLastCalendarYear) return t;
  std::tm fields{};
  fields.tm_year = static_cast<int>(date.year - 1900);
  fields.tm_mon = date.month - 1;
  fields.tm_mday = date.day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  PutFields(t, fields);
  NormalizeScheduleTime(t, zone);
  return t;
}

bool WeekOfMonthAllows(uint8_t mask, int day, int last_day) {
  if (day < 1) return false;
  const int from_start = (day - 1) / 7;  // 0-4; days 29-31 (4) pass only by the from-end weeks
  if (from_start >= 0 && from_start < 4 && ((mask >> from_start) & 1) == 0) return true;
  // Signed and truncated: a day past the month's last day (an unknown last day counts as 0)
  // gives a negative week, which no bit allows.
  const int from_end = (last_day - day) / 7;
  if (last_day - day < 0 || from_end > 3) return false;
  return ((mask >> (4 + from_end)) & 1) == 0;
}

bool DayOfMonthAllows(uint32_t mask, int day, int last_day) {
  if (day < 1 || day > 31) return false;
  if (!Excludes(mask, day - 1)) return true;
  if (Excludes(mask, 31)) return false;
  return day == last_day;
}

bool IsInWeekOfMonth(uint8_t mask, const ScheduleTime& t) {
  return WeekOfMonthAllows(mask, t.Tm.tm_mday, LastDayOfMonth(t));
}

bool IsInDayOfMonthMask(uint32_t mask, const ScheduleTime& t) {
  return DayOfMonthAllows(mask, t.Tm.tm_mday, LastDayOfMonth(t));
}

bool IsOnDayStep(uint32_t n, const ScheduleTime& anchor, const ScheduleTime& t, const LocalZone& zone) {
  const int64_t a = anchor.Valid ? DayNumber(anchor, zone) : 0;
  return (DayNumber(t, zone) - a) % static_cast<int64_t>(n == 0 ? 1 : n) == 0;
}

bool IsOnWeekStep(const task_parameters& record, const ScheduleTime& t, uint32_t weeks) {
  return TriggerCalendar(record).IsOnWeekStep(t, weeks);
}

bool IsOnMonthStep(const task_parameters& record, const ScheduleTime& t, uint32_t months) {
  return TriggerCalendar(record).IsOnMonthStep(t, months);
}

TriggerCalendar::TriggerCalendar(const task_parameters& record, const LocalZone& zone)
    : record_(record),
      zone_(zone),
      utc_((record.FlagsEx & kTaskFlagExUtcTime) != 0),
      begin_(RecordDateMoment(record.Begin, kMidnight, utc_, zone)),
      end_(RecordDateMoment(record.End, kEndOfDay, utc_, zone)) {}

const TriggerCalendar::Anchors& TriggerCalendar::StepAnchors() const {
  if (!anchors_known_) {
    anchors_known_ = true;
    const ScheduleTime anchor = begin_.Valid ? begin_ : ScheduleTimeFromSeconds(0, false, zone_);
    if (anchor.Valid) {
      anchors_.step_valid = true;
      // The year is read as a 16-bit value and the month as an 8-bit one.
      const uint16_t year = static_cast<uint16_t>(anchor.Tm.tm_year + 1900);
      anchors_.month_index = Civil::MonthIndex(year, static_cast<uint8_t>(anchor.Tm.tm_mon + 1));
      anchors_.week = GetWeekNumber(anchor, zone_);
    }
  }
  return anchors_;
}

int64_t TriggerCalendar::DayAnchor() const {
  if (!day_anchor_known_) {
    day_anchor_known_ = true;
    day_anchor_ = begin_.Valid ? DayNumber(begin_, zone_) : 0;
  }
  return day_anchor_;
}

bool TriggerCalendar::IsOnWeekStep(const ScheduleTime& t, uint32_t weeks) const {
  if (weeks <= 1) return true;  // every week is on a step of 1
  return (GetWeekNumber(t, zone_) - StepAnchors().week) % static_cast<int64_t>(weeks) == 0;
}

bool TriggerCalendar::IsOnMonthStep(int64_t year, int month, uint32_t months) const {
  if (months <= 1) return true;  // every month is on a step of 1
  const Anchors& anchors = StepAnchors();
  if (!anchors.step_valid) return true;
  // Months since the anchor month in unsigned 32-bit arithmetic: a month before the anchor
  // wraps around and passes only when the wrapped count is a multiple of the step.
  const int64_t index = Civil::MonthIndex(static_cast<uint16_t>(year), static_cast<uint8_t>(month));
  const uint32_t since_anchor = static_cast<uint32_t>(index - anchors.month_index);
  return since_anchor % months == 0;
}

bool TriggerCalendar::IsOnMonthStep(const ScheduleTime& t, uint32_t months) const {
  return IsOnMonthStep(static_cast<int64_t>(t.Tm.tm_year) + 1900, t.Tm.tm_mon + 1, months);
}

bool TriggerCalendar::DateAllowed(const CalendarDay& day) const {
  const ScheduleTrigger& trigger = record_.Trigger;
  switch (record_.Type) {
    case SCHEDULE_TRIGGER_MONTHLY_DATE:
      return DayOfMonthAllows(trigger.MonthlyDate.MonthDays, day.day, day.last_day) &&
             !Excludes(trigger.MonthlyDate.Months, day.month - 1);
    case SCHEDULE_TRIGGER_MONTHLY_DOW:
      return !Excludes(trigger.MonthlyDow.WeekDays, day.weekday) &&
             WeekOfMonthAllows(trigger.MonthlyDow.MonthWeeks, day.day, day.last_day) &&
             !Excludes(trigger.MonthlyDow.Months, day.month - 1);
    case SCHEDULE_TRIGGER_MONTHLY_EX: {
      const ScheduleTriggerMonthlyEx ex = trigger.MonthlyEx;
      const uint32_t day_step = ex.DaySelector + 1u;
      if ((ex.MonthlyExMode & kMonthlyExModeMonthMask) != 0) {
        return !Excludes(ex.MonthSelector, day.month - 1) && OnDayMultiple(day_step, day.day);
      }
      if (!IsOnMonthStep(day.year, day.month, ex.MonthSelector + 1u)) return false;
      const uint8_t weekdays_and_days = kMonthlyExModeDayMask | kMonthlyExModeWeekdays;
      if ((ex.MonthlyExMode & weekdays_and_days) == weekdays_and_days) {
        return WeekOfMonthAllows(ex.MonthWeeks, day.day, day.last_day) &&
               !Excludes(ex.DaySelector & 0xFFu, day.weekday);
      }
      if ((ex.MonthlyExMode & kMonthlyExModeDayMask) != 0) {
        return DayOfMonthAllows(ex.DaySelector, day.day, day.last_day);
      }
      return OnDayMultiple(day_step, day.day);
    }
    default:
      return true;  // a kind the calendar does not know restricts no day
  }
}

bool TriggerCalendar::CanRunOnDate(const ScheduleTime& t) const {
  // A local value asked about a UTC trigger is the same moment read in UTC.
  const ScheduleTime date = utc_ && !t.Utc ? ScheduleTimeFromSeconds(t.Seconds, true, zone_) : t;
  if (!date.Valid) return false;
  if (end_.Valid && date.Seconds > end_.Seconds) return false;
  if (begin_.Valid && date.Seconds < begin_.Seconds) return false;
  const ScheduleTrigger& trigger = record_.Trigger;
  switch (record_.Type) {
    case SCHEDULE_TRIGGER_DAILY: {
      // Days are numbered by the seconds of their midnight divided by 86400, as the service
      // numbers them. Where the zone's offset crosses UTC midnight at a daylight-saving change
      // (UTC+0 in winter, UTC+1 in summer) two days share a number in spring and a number is
      // missing in autumn; the calendar predicts the service's runs, so it keeps that count.
      const int64_t days = static_cast<int64_t>(trigger.Daily.DayInterval) + 1;
      return (DayNumber(date, zone_) - DayAnchor()) % days == 0;  // IsOnDayStep from the begin moment
    }
    case SCHEDULE_TRIGGER_WEEKLY:
      return !Excludes(trigger.Weekly.WeekDays, date.Tm.tm_wday) &&
             IsOnWeekStep(date, static_cast<uint32_t>(trigger.Weekly.WeekInterval) + 1);
    default:
      return DateAllowed(CalendarDay::FromTime(date));
  }
}

}  // namespace SchedulerVer3
