// Next run time of a task record: the next occurrence of its time trigger, or the next repeat
// run after its last successful run, whichever comes first.
#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace SchedulerVer3 {

namespace {

// An unset stamp gives an invalid time, so callers test only Valid.
ScheduleTime LocalStampMoment(const ScheduleTimeStamp& stamp, const LocalZone& zone) {
  ScheduleTime t = InvalidScheduleTime(false);
  if (IsTimeStampSet(stamp)) SetScheduleTimeFromStamp(t, stamp, zone);
  return t;
}

}  // namespace

bool CanRunOnDate(const task_parameters& record, const ScheduleTime& t, const LocalZone& zone) {
  return TriggerCalendar(record, zone).CanRunOnDate(t);
}

ScheduleTime GetLastChangeMoment(const task_parameters& record, const LocalZone& zone) {
  const ScheduleTime changed = LocalStampMoment(record.LastChanged, zone);
  const ScheduleTime tried = LocalStampMoment(record.LastTried, zone);
  // When both stamps are valid and equal, the LastChanged moment is returned; when neither is
  // valid, the invalid `changed` is passed on as the result.
  if (tried.Valid && (!changed.Valid || changed.Seconds < tried.Seconds)) return tried;
  return changed;
}

void GetLastSuccessMoment(const task_parameters& record, ScheduleTime& p, const LocalZone& zone) {
  MakeInvalid(p);
  if (IsTimeStampSet(record.PrevSucc.Started)) SetScheduleTimeFromStamp(p, record.PrevSucc.Started, zone);
  if (!IsTimeStampSet(record.Last.Started)) return;
  const ScheduleTime last = LocalStampMoment(record.Last.Started, zone);
  const bool succeeded = record.LastError == 0 && IsTimeStampSet(record.Last.Exited) && record.Last.ExitCode == 0;
  if (last.Valid && succeeded && !(p.Valid && p.Seconds >= last.Seconds)) {
    // `last` is in local time and the assignment overwrites p's Utc flag, so the flag is saved
    // first and the same seconds are then stored again as UTC.
    const uint8_t utc = p.Utc;
    p = last;
    if (utc) SetScheduleTimeSeconds(p, last.Seconds, true, zone);
  }
}

bool ComputeNextRunTime(const task_parameters& record, const ScheduleTime& after, const ScheduleTime& limit,
                        uint32_t flag, ScheduleTime& out, const LocalZone& zone) {
  using namespace TriggerFlags;
  const TriggerCalendar calendar(record, zone);
  const bool utc = calendar.IsUtc();
  const uint32_t flags = record.Flags;
  // Repeats stop once the counter reaches RepeatTimes: with RepeatTimes 3, counters 0 to 2 still
  // allow one.
  const bool repeat_due =
      record.RepeatInterval != 0 && record.RepeatTimes > record.RepeatCounter && record.State == kTaskStateIdle;

  // Cleared up to its valid flag; the Utc flag stays until a time is stored.
  MakeInvalid(out);
  if ((flags & kEnabled) == 0 || (flags & (kOnce | kExecuted)) == (kOnce | kExecuted)) return false;
  if ((flags & kTime) == 0 && !repeat_due) return false;

  const ScheduleTime now = ScheduleTimeFromSeconds(after.Seconds, utc, zone);
  if (record.State != kTaskStateIdle) {
    // A waiting or running once-only task has its run; a once-a-day task has its day's run.
    if ((flags & kOnce) != 0) return false;
    if ((flags & kOnceDayRun) != 0) {
      // GetLastChangeMoment answers in local time, so it is converted to the trigger's zone before
      // its day is compared with that of `now`; 23:30 at UTC-5 is already the next day in UTC.
      const ScheduleTime last_change =
          ScheduleTimeFromSeconds(GetLastChangeMoment(record, zone).Seconds, utc, zone);
      if (now.Tm.tm_mday == last_change.Tm.tm_mday) return false;
    }
  }

  const ScheduleTime* begin = calendar.BeginMoment();
  // The search starts at the later of `now` and Begin; an invalid `now` also gives way to Begin.
  const ScheduleTime start = begin != nullptr && (!now.Valid || now.Seconds < begin->Seconds) ? *begin : now;
  const ScheduleTime* end = calendar.EndMoment();
  // `end` becomes the earlier of End and `limit`, and bounds both the trigger run and the repeat
  // run below.
  if (limit.Valid && (end == nullptr || end->Seconds > limit.Seconds)) end = &limit;

  if ((flags & kTime) != 0) {
    out = ScheduleTimeFromSeconds(start.Seconds, utc, zone);
    SetTimeOfDay(out, record.Time, zone);
    bool ran_today = false;
    if ((flags & kOnceDayRun) != 0) {
      ScheduleTime success = InvalidScheduleTime(false);
      GetLastSuccessMoment(record, success, zone);
      SetTimeOfDay(success, record.Time, zone);
      // Both values now carry the trigger's time of day, so equal seconds mean the same day: with
      // Time 09:00, a success at 14:05 becomes 09:00.
      ran_today = success.Valid && success.Seconds == out.Seconds;
    }
    if (ran_today) {
      out = InvalidScheduleTime(utc);
    } else if (!(out.Valid && out.Seconds > now.Seconds && calendar.CanRunOnDate(out))) {
      calendar.FindNextOccurrence(out, start);
      // With a TimeInterval the search may return a later start within the day, which resetting
      // the time would lose: Time 09:00, interval 3600 and a start of 10:30 give 11:00.
      if (out.Valid && record.TimeInterval == 0) SetTimeOfDay(out, record.Time, zone);
    }
    if (end != nullptr && out.Valid && out.Seconds > end->Seconds) out = InvalidScheduleTime(utc);
  }

  // `out` may still hold a valid trigger run here; false only says that it is not a repeat run.
  if (!repeat_due) return false;
  ScheduleTime repeat = InvalidScheduleTime(false);
  GetLastSuccessMoment(record, repeat, zone);
  if (!repeat.Valid) return false;
  SetScheduleTimeSeconds(repeat, repeat.Seconds + record.RepeatInterval, false, zone);
  // After a success at 10:00 with RepeatInterval 600, the repeat is 10:10. If `start` is 10:30,
  // flag 1 keeps 10:10, while another value moves it to 10:30.
  if (flag != 1 && start.Valid && start.Seconds > repeat.Seconds) repeat = start;
  if (!repeat.Valid) return false;
  if (end != nullptr && end->Seconds < repeat.Seconds) return false;
  // On a tie the trigger run stays in `out`; the repeat replaces it only when strictly earlier.
  if (out.Valid && out.Seconds <= repeat.Seconds) return false;
  // Reported in the trigger's zone like a time-trigger run.
  out = ScheduleTimeFromSeconds(repeat.Seconds, utc, zone);
  return true;
}

}  // namespace SchedulerVer3
