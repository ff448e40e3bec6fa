// Operations on ScheduleTime, the date-time value of the trigger calendar.
//
// A ScheduleTime holds a broken-down time (read in UTC or in the process's local time, as its
// Utc flag says) and the same moment in seconds since 1970. Every operation changes the value
// in place; a moment before 1970 or a conversion the C library refuses makes the value
// invalid: broken-down time, seconds and Valid become zero and the Utc flag stays.
//
// The operations that read local time take the zone; callers that convert many times in one
// answer look it up once (LocalZone::Current) and pass it, the others leave the default.
#pragma once

#include <cstdint>
#include <ctime>

#include "product/schedule/ver2/lib/calendar_zone.h"
#include "schedule.h"

namespace SchedulerVer3 {

// 00:00:00 and 23:59:59.
extern const ScheduleTimeOfDay kMidnight;
extern const ScheduleTimeOfDay kEndOfDay;

// The broken-down time of a value (the record is packed, so it is copied out and back).
inline std::tm GetFields(const ScheduleTime& t) { return t.Tm; }
inline void PutFields(ScheduleTime& t, const std::tm& fields) { t.Tm = fields; }

// Zeroes everything but the Utc flag.
void MakeInvalid(ScheduleTime& t);

// An invalid value with the given Utc flag.
ScheduleTime InvalidScheduleTime(bool utc);

// Converts the broken-down fields to seconds as timegm (UTC) or mktime with the daylight flag
// reset (local time) answer them, from the zone's tables, and re-derives them, which also
// carries out-of-range fields (day 32 becomes the next month's first). A wall-clock reading
// that occurs twice (the hour repeated when daylight saving ends) always gives the earlier
// moment, whatever conversions ran before in the process.
void NormalizeScheduleTime(ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// Zeroes the broken-down time, stores the seconds and the Utc flag and derives the fields.
void SetScheduleTimeSeconds(ScheduleTime& t, int64_t seconds, bool utc,
                            const LocalZone& zone = LocalZone::Current());
ScheduleTime ScheduleTimeFromSeconds(int64_t seconds, bool utc, const LocalZone& zone = LocalZone::Current());

// Re-reads the value's wall-clock reading as UTC (the moment moves by the zone offset).
void ConvertScheduleTimeToUtc(ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// Sets a local (Utc flag as the caller left it) value from a stamp, keeping its daylight code.
void SetScheduleTimeFromStamp(ScheduleTime& t, const ScheduleTimeStamp& stamp,
                              const LocalZone& zone = LocalZone::Current());

// Sets the time of day and normalizes; nothing when the value is invalid.
void SetTimeOfDay(ScheduleTime& t, const ScheduleTimeOfDay& time_of_day, const LocalZone& zone = LocalZone::Current());

// Day of month + 1, normalized; the time of day stays (a daylight-saving gap moves it).
void MoveToNextDay(ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// Number of the last day of the value's month; 0 when the value is invalid.
int LastDayOfMonth(const ScheduleTime& t);

// Day 1 of the following month at the same time of day; nothing when the value is invalid.
void MoveToNextMonthStart(ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// Seconds of the value's day at 00:00:00 (in its own zone) divided by 86400; 0 when the value
// is invalid or the conversion fails.
int64_t DayNumber(const ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// Weeks since the week that starts on Sunday 4 January 1970, counted from the Sunday that
// starts the value's week; 0 when that Sunday lies before 1970 or a conversion fails.
int64_t GetWeekNumber(const ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

}  // namespace SchedulerVer3
