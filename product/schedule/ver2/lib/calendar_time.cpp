#include "product/schedule/ver2/lib/calendar_time.h"

#include <cstring>

#include "product/schedule/ver2/lib/calendar_civil.h"

namespace SchedulerVer3 {

const ScheduleTimeOfDay kMidnight = {0, 0, 0};
const ScheduleTimeOfDay kEndOfDay = {59, 59, 23};

namespace {

bool SecondsToFields(int64_t seconds, bool utc, std::tm& fields, const LocalZone& zone) {
  return utc ? zone.ToUtcFields(seconds, fields) : zone.ToFields(seconds, fields);
}

// Stores seconds and re-derived fields, or makes the value invalid.
void StoreSeconds(ScheduleTime& t, int64_t seconds, const LocalZone& zone) {
  std::tm fields{};
  if (seconds < 0 || !SecondsToFields(seconds, t.Utc != 0, fields, zone)) {
    MakeInvalid(t);
    return;
  }
  PutFields(t, fields);
  t.Seconds = seconds;
  t.Valid = 1;
}

// Seconds of the broken-down time in the value's zone, with the daylight flag left to the C
// library (and the earlier reading of a repeated hour), and the fields read back from them.
// -1 when the conversion fails or the moment lies before 1970.
int64_t ConvertFields(std::tm& fields, bool utc, const LocalZone& zone) {
  return utc ? zone.ConvertUtc(fields) : zone.Convert(fields);
}

// Stores the converted fields, or makes the value invalid.
void StoreFields(ScheduleTime& t, std::tm& fields, const LocalZone& zone) {
  const int64_t seconds = ConvertFields(fields, t.Utc != 0, zone);
  if (seconds < 0) {
    MakeInvalid(t);
    return;
  }
  PutFields(t, fields);
  t.Seconds = seconds;
  t.Valid = 1;
}

}  // namespace

void MakeInvalid(ScheduleTime& t) {
  const uint8_t utc = t.Utc;
  std::memset(&t, 0, sizeof t);
  t.Utc = utc;
}

ScheduleTime InvalidScheduleTime(bool utc) {
  ScheduleTime t;
  std::memset(&t, 0, sizeof t);
  t.Utc = utc ? 1 : 0;
  return t;
}

void NormalizeScheduleTime(ScheduleTime& t, const LocalZone& zone) {
  std::tm fields = GetFields(t);
  StoreFields(t, fields, zone);
}

void SetScheduleTimeSeconds(ScheduleTime& t, int64_t seconds, bool utc, const LocalZone& zone) {
  MakeInvalid(t);
  t.Utc = utc ? 1 : 0;
  StoreSeconds(t, seconds, zone);
}

ScheduleTime ScheduleTimeFromSeconds(int64_t seconds, bool utc, const LocalZone& zone) {
  ScheduleTime t = InvalidScheduleTime(utc);
  StoreSeconds(t, seconds, zone);
  return t;
}

void ConvertScheduleTimeToUtc(ScheduleTime& t, const LocalZone& zone) {
  zone.SyncLibrary();
  const bool was_valid = t.Valid != 0;
  const time_t seconds = static_cast<time_t>(t.Seconds);
  t.Utc = 1;
  std::tm g{};
  std::tm l{};
  if (!was_valid || gmtime_r(&seconds, &g) == nullptr || localtime_r(&seconds, &l) == nullptr) {
    MakeInvalid(t);
    return;
  }
  // Both readings are converted as standard time, so their difference is the zone's offset
  // at that wall-clock reading.
  l.tm_isdst = 0;
  g.tm_isdst = 0;
  const time_t local_as_standard = std::mktime(&l);
  const time_t utc_as_standard = std::mktime(&g);
  if (local_as_standard == static_cast<time_t>(-1) || utc_as_standard == static_cast<time_t>(-1)) {
    MakeInvalid(t);
    return;
  }
  StoreSeconds(t, static_cast<int64_t>(seconds) + (local_as_standard - utc_as_standard), zone);
}

void SetScheduleTimeFromStamp(ScheduleTime& t, const ScheduleTimeStamp& stamp, const LocalZone& zone) {
  std::tm fields{};
  fields.tm_sec = stamp.Second;
  fields.tm_min = stamp.Minute;
  fields.tm_hour = stamp.Hour;
  fields.tm_mday = stamp.Day;
  fields.tm_mon = stamp.Month - 1;
  fields.tm_year = static_cast<int>(stamp.Year) - 1900;
  const bool unknown = stamp.Daylight != SCHEDULE_DAYLIGHT_STANDARD && stamp.Daylight != SCHEDULE_DAYLIGHT_SAVING;
  if (unknown || t.Utc) {
    StoreFields(t, fields, zone);
    return;
  }
  // The reading with the daylight flag the stamp gives, as the C library takes it.
  zone.SyncLibrary();
  fields.tm_isdst = stamp.Daylight == SCHEDULE_DAYLIGHT_SAVING ? 1 : 0;
  const time_t seconds = std::mktime(&fields);
  StoreSeconds(t, seconds < 0 ? -1 : static_cast<int64_t>(seconds), zone);
}

void SetTimeOfDay(ScheduleTime& t, const ScheduleTimeOfDay& time_of_day, const LocalZone& zone) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_sec = time_of_day.Second;
  fields.tm_min = time_of_day.Minute;
  fields.tm_hour = time_of_day.Hour;
  PutFields(t, fields);
  NormalizeScheduleTime(t, zone);
}

void MoveToNextDay(ScheduleTime& t, const LocalZone& zone) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_mday += 1;
  PutFields(t, fields);
  NormalizeScheduleTime(t, zone);
}

int LastDayOfMonth(const ScheduleTime& t) {
  if (!t.Valid) return 0;
  return Civil::DaysInMonth(static_cast<int64_t>(t.Tm.tm_year) + 1900, t.Tm.tm_mon + 1);
}

void MoveToNextMonthStart(ScheduleTime& t, const LocalZone& zone) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_mday = LastDayOfMonth(t) + 1;
  PutFields(t, fields);
  NormalizeScheduleTime(t, zone);
}

int64_t DayNumber(const ScheduleTime& t, const LocalZone& zone) {
  ScheduleTime midnight = t;
  SetTimeOfDay(midnight, kMidnight, zone);
  return midnight.Valid ? midnight.Seconds / 86400 : 0;
}

int64_t GetWeekNumber(const ScheduleTime& t, const LocalZone& zone) {
  ScheduleTime sunday = t;
  SetTimeOfDay(sunday, kMidnight, zone);
  if (!sunday.Valid) return 0;
  SetScheduleTimeSeconds(sunday, sunday.Seconds - static_cast<int64_t>(sunday.Tm.tm_wday) * 86400, sunday.Utc != 0,
                         zone);
  return sunday.Valid ? sunday.Seconds / 604800 : 0;
}

}  // namespace SchedulerVer3
