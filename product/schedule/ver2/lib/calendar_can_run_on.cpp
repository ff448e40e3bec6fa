// ScheduleCanRunOn: whether a task's time trigger fires on a given day, answered locally.
#include <ctime>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_civil.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"

namespace SchedulerVer3 {

bool CanRunOnDay(const task_parameters* record, const ScheduleDate* date, bool utc, int64_t now) {
  using namespace TriggerFlags;
  if (record == nullptr || date == nullptr) return false;
  const uint32_t flags = record->Flags;
  if ((flags & kEnabled) == 0 || (flags & (kOnce | kExecuted)) == (kOnce | kExecuted) || (flags & kTime) == 0) {
    return false;
  }
  // A date that is not a date (day or month out of range, a day past the month's end, or one
  // the C library cannot convert) is never a day the trigger fires on.
  const ScheduleDate asked = *date;
  if (!IsDateSet(asked) || asked.Day > Civil::DaysInMonth(asked.Year, asked.Month)) return false;
  const LocalZone& zone = LocalZone::Current();
  ScheduleTime day_end = InvalidScheduleTime(utc);
  std::tm fields{};
  fields.tm_mday = asked.Day;
  fields.tm_mon = asked.Month - 1;
  fields.tm_year = static_cast<int>(asked.Year) - 1900;
  fields.tm_hour = kEndOfDay.Hour;
  fields.tm_min = kEndOfDay.Minute;
  fields.tm_sec = kEndOfDay.Second;
  PutFields(day_end, fields);
  NormalizeScheduleTime(day_end, zone);
  if (!day_end.Valid) return false;

  if ((flags & kOnce) == 0) return CanRunOnDate(*record, day_end, zone);

  // A once-only task fires on the day of its next run, if that run comes by the day's end.
  ScheduleTime next = InvalidScheduleTime(utc);
  ComputeNextRunTime(*record, ScheduleTimeFromSeconds(now, utc, zone), day_end, 1, next, zone);
  return next.Valid && next.Tm.tm_mday == asked.Day && next.Tm.tm_mon + 1 == asked.Month &&
         static_cast<uint16_t>(next.Tm.tm_year + 1900) == asked.Year;
}

}  // namespace SchedulerVer3

extern "C" SCHEDULE_API int32_t ScheduleCanRunOn(const task_parameters* record, const ScheduleDate* date,
                                                 int32_t utc) {
  return SchedulerVer3::CanRunOnDay(record, date, utc != 0, static_cast<int64_t>(std::time(nullptr))) ? 1 : 0;
}
