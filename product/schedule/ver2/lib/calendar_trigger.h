// The calendar of one task record's time trigger: its zone, begin and end moments, the anchors
// of its day, week and month steps, the day check and the next-occurrence search.
//
// Every mask of the record excludes with a set bit. The record's dates and times of day are
// wall-clock readings in the trigger's zone: UTC when FlagsEx has UTC_TIME, else the process's
// local time as the C library sees it.
#pragma once

#include <cstdint>

#include "product/schedule/ver2/lib/calendar_civil.h"
#include "product/schedule/ver2/lib/calendar_time.h"
#include "product/schedule/ver2/lib/task_record.h"

namespace SchedulerVer3 {

// Flags bits that the calendar reads.
namespace TriggerFlags {
constexpr uint32_t kEnabled = 0x00000001;
constexpr uint32_t kOnce = 0x00000004;
constexpr uint32_t kExecuted = 0x00000008;
constexpr uint32_t kTime = 0x00000010;
constexpr uint32_t kLogon = 0x00000020;
constexpr uint32_t kStartup = 0x00000100;
constexpr uint32_t kShutdown = 0x00000200;
constexpr uint32_t kReboot = 0x04000000;
constexpr uint32_t kOnceDayRun = 0x08000000;
// Triggers that start the task on an event rather than at a time of day.
constexpr uint32_t kEventTriggers = kLogon | kStartup | kShutdown | kReboot;
}  // namespace TriggerFlags

// Seconds that a monthly-by-date search may move past its starting point (2928 days).
constexpr int64_t kMonthDaySearchSeconds = 252979200;
// Years past its starting year that the every-K-th-day search over a month mask looks at.
constexpr unsigned kMonthMaskSearchYears = 9;
// Months on the step that the every-K-th-day search over a month step looks at beyond its first
// month. Month lengths repeat every 400 Gregorian years (4800 months), so a sequence of months
// on any step meets every month length it will ever meet within that many of its months.
constexpr uint32_t kStepMonthSearchLimit = 4800;
// No search goes past the last day of this year: a ScheduleDate or stamp cannot hold a later
// one, and the month-step arithmetic reads years as 16-bit values.
constexpr int64_t kLastCalendarYear = 65535;

// One date of the calendar with what the masks look at.
struct CalendarDay {
  int64_t days;  // since 1970-01-01
  int64_t year;
  int month;     // 1-12
  int day;       // 1-31
  int weekday;   // 0 Sunday ... 6 Saturday
  int last_day;  // number of the month's last day

  static CalendarDay FromDays(int64_t days);
  // The date of a valid value's broken-down time.
  static CalendarDay FromTime(const ScheduleTime& t);
};

// Week of month: bits 0-3 exclude days 1-7 ... 22-28, bits 4-7 the last seven days of the
// month, the seven before them, and so on; a day passes when one of its two weeks is allowed.
bool WeekOfMonthAllows(uint8_t mask, int day, int last_day);
// Day of month: bit d-1 excludes day d; bit 31 excludes the last day whatever its number.
bool DayOfMonthAllows(uint32_t mask, int day, int last_day);

// The same checks on a value's date (an invalid value has day 0 and last day 0).
bool IsInWeekOfMonth(uint8_t mask, const ScheduleTime& t);
bool IsInDayOfMonthMask(uint32_t mask, const ScheduleTime& t);
// Whether t's day number lies a whole number of n days (n >= 1) after the anchor's (0 for an
// invalid anchor). Day numbers: see DayNumber.
bool IsOnDayStep(uint32_t n, const ScheduleTime& anchor, const ScheduleTime& t,
                 const LocalZone& zone = LocalZone::Current());

class TriggerCalendar {
 public:
  explicit TriggerCalendar(const task_parameters& record, const LocalZone& zone = LocalZone::Current());

  const task_parameters& Record() const { return record_; }
  const LocalZone& Zone() const { return zone_; }
  bool IsUtc() const { return utc_; }
  // Midnight of Begin and 23:59:59 of End in the trigger's zone; null when not set.
  const ScheduleTime* BeginMoment() const { return begin_.Valid ? &begin_ : nullptr; }
  const ScheduleTime* EndMoment() const { return end_.Valid ? &end_ : nullptr; }

  // Whether the trigger can run on t's date (in the trigger's zone) within Begin and End.
  bool CanRunOnDate(const ScheduleTime& t) const;

  // The day checks under CanRunOnDate.
  bool IsOnWeekStep(const ScheduleTime& t, uint32_t weeks) const;
  bool IsOnMonthStep(const ScheduleTime& t, uint32_t months) const;
  bool IsOnMonthStep(int64_t year, int month, uint32_t months) const;

  // Moves t (the candidate, normally at the trigger's time of day) to the trigger's next
  // occurrence after ref; t becomes invalid when there is none.
  void FindNextOccurrence(ScheduleTime& t, const ScheduleTime& ref) const;

 private:
  // The kind-specific part of the day check, on a date in the trigger's zone.
  bool DateAllowed(const CalendarDay& day) const;
  bool StartWithinDay(ScheduleTime& t, const ScheduleTime& ref) const;
  void NextDailyOccurrence(ScheduleTime& t, const ScheduleTime& ref) const;
  bool NextWeeklyDay(int64_t from_days, int64_t& found) const;
  bool NextMonthlyDay(const ScheduleTime& t, int64_t from_days, int64_t& found) const;
  // First month index (year * 12 + month - 1) at or after index that is on the step and not
  // excluded by the month mask; beyond the last calendar month when there is none.
  int64_t NextAllowedMonth(int64_t index, uint32_t step, uint16_t month_mask) const;

  // Anchors of the steps, computed on first use: the begin moment, else (for weeks and months)
  // the moment 0 in local time.
  struct Anchors {
    bool step_valid = false;
    int64_t month_index = 0;  // year * 12 + month - 1 of the anchor
    int64_t week = 0;         // week number of the anchor
  };
  const Anchors& StepAnchors() const;
  int64_t DayAnchor() const;

  const task_parameters& record_;
  const LocalZone& zone_;
  bool utc_;
  ScheduleTime begin_;
  ScheduleTime end_;
  mutable bool anchors_known_ = false;
  mutable Anchors anchors_;
  mutable bool day_anchor_known_ = false;
  mutable int64_t day_anchor_ = 0;
};

// The week and month steps of a record, anchored at its begin moment or the moment 0 in local
// time.
bool IsOnWeekStep(const task_parameters& record, const ScheduleTime& t, uint32_t weeks);
bool IsOnMonthStep(const task_parameters& record, const ScheduleTime& t, uint32_t months);

// The value's date at the given wall-clock time of day, in the given zone (invalid when the
// conversion fails or the moment lies before 1970).
ScheduleTime AtDate(int64_t days, int hour, int minute, int second, bool utc,
                    const LocalZone& zone = LocalZone::Current());

}  // namespace SchedulerVer3
