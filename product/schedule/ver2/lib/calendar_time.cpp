#include "product/schedule/ver2/lib/calendar_time.h"

#include <cstring>

#include "product/schedule/ver2/lib/calendar_civil.h"

namespace SchedulerVer3 {

const ScheduleTimeOfDay kMidnight = {0, 0, 0};
const ScheduleTimeOfDay kEndOfDay = {59, 59, 23};

namespace {

// No zone moves its clocks by more than this at once.
constexpr time_t kLongestDaylightShift = 3 * 3600;

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday &&
         a.tm_hour == b.tm_hour && a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// mktime with the daylight flag left to the C library. glibc's choice between the two
// readings of a repeated wall-clock hour depends on the offset of the conversion it made
// before (in any thread), so the earlier reading is taken explicitly: the same record then
// gives the same answer every time.
int64_t LocalSecondsEarliest(std::tm& fields) {
  fields.tm_isdst = -1;
  const time_t first = std::mktime(&fields);
  if (first < 0) return -1;
  // An earlier reading exists only where the offset changed within the hours before.
  const time_t before = first - kLongestDaylightShift;
  std::tm earlier{};
  if (localtime_r(&before, &earlier) != nullptr && earlier.tm_gmtoff == fields.tm_gmtoff) return first;
  std::tm other = fields;
  other.tm_isdst = fields.tm_isdst > 0 ? 0 : 1;
  const time_t second = std::mktime(&other);
  if (second >= 0 && second < first) {
    std::tm back{};
    if (localtime_r(&second, &back) != nullptr && SameWallClock(back, fields)) return second;
  }
  return first;
}

// Seconds of the broken-down time in the value's zone; -1 when the conversion fails or the
// moment lies before 1970. reset_daylight: the C library decides about daylight saving.
int64_t FieldsToSeconds(std::tm& fields, bool utc, bool reset_daylight) {
  if (utc) {
    fields.tm_isdst = 0;
    const time_t seconds = timegm(&fields);
    return seconds < 0 ? -1 : static_cast<int64_t>(seconds);
  }
  if (reset_daylight) return LocalSecondsEarliest(fields);
  const time_t seconds = std::mktime(&fields);
  return seconds < 0 ? -1 : static_cast<int64_t>(seconds);
}

bool SecondsToFields(int64_t seconds, bool utc, std::tm& fields) {
  const time_t t = static_cast<time_t>(seconds);
  return (utc ? gmtime_r(&t, &fields) : localtime_r(&t, &fields)) != nullptr;
}

// Stores seconds and re-derived fields, or makes the value invalid.
void StoreSeconds(ScheduleTime& t, int64_t seconds) {
  std::tm fields{};
  if (seconds < 0 || !SecondsToFields(seconds, t.Utc != 0, fields)) {
    MakeInvalid(t);
    return;
  }
  PutFields(t, fields);
  t.Seconds = seconds;
  t.Valid = 1;
}

void ConvertFields(ScheduleTime& t, bool reset_daylight) {
  std::tm fields = GetFields(t);
  StoreSeconds(t, FieldsToSeconds(fields, t.Utc != 0, reset_daylight));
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

void NormalizeScheduleTime(ScheduleTime& t) { ConvertFields(t, true); }

void SetScheduleTimeSeconds(ScheduleTime& t, int64_t seconds, bool utc) {
  MakeInvalid(t);
  t.Utc = utc ? 1 : 0;
  StoreSeconds(t, seconds);
}

ScheduleTime ScheduleTimeFromSeconds(int64_t seconds, bool utc) {
  ScheduleTime t = InvalidScheduleTime(utc);
  StoreSeconds(t, seconds);
  return t;
}

void ConvertScheduleTimeToUtc(ScheduleTime& t) {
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
  StoreSeconds(t, static_cast<int64_t>(seconds) + (local_as_standard - utc_as_standard));
}

void SetScheduleTimeFromStamp(ScheduleTime& t, const ScheduleTimeStamp& stamp) {
  std::tm fields{};
  fields.tm_sec = stamp.Second;
  fields.tm_min = stamp.Minute;
  fields.tm_hour = stamp.Hour;
  fields.tm_mday = stamp.Day;
  fields.tm_mon = stamp.Month - 1;
  fields.tm_year = static_cast<int>(stamp.Year) - 1900;
  const bool unknown = stamp.Daylight != SCHEDULE_DAYLIGHT_STANDARD && stamp.Daylight != SCHEDULE_DAYLIGHT_SAVING;
  fields.tm_isdst = stamp.Daylight == SCHEDULE_DAYLIGHT_SAVING ? 1 : (unknown ? -1 : 0);
  StoreSeconds(t, FieldsToSeconds(fields, t.Utc != 0, unknown));
}

void SetTimeOfDay(ScheduleTime& t, const ScheduleTimeOfDay& time_of_day) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_sec = time_of_day.Second;
  fields.tm_min = time_of_day.Minute;
  fields.tm_hour = time_of_day.Hour;
  PutFields(t, fields);
  NormalizeScheduleTime(t);
}

void MoveToNextDay(ScheduleTime& t) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_mday += 1;
  PutFields(t, fields);
  NormalizeScheduleTime(t);
}

int LastDayOfMonth(const ScheduleTime& t) {
  if (!t.Valid) return 0;
  return Civil::DaysInMonth(static_cast<int64_t>(t.Tm.tm_year) + 1900, t.Tm.tm_mon + 1);
}

void MoveToNextMonthStart(ScheduleTime& t) {
  if (!t.Valid) return;
  std::tm fields = GetFields(t);
  fields.tm_mday = LastDayOfMonth(t) + 1;
  PutFields(t, fields);
  NormalizeScheduleTime(t);
}

int64_t DayNumber(const ScheduleTime& t) {
  ScheduleTime midnight = t;
  SetTimeOfDay(midnight, kMidnight);
  return midnight.Valid ? midnight.Seconds / 86400 : 0;
}

int64_t GetWeekNumber(const ScheduleTime& t) {
  ScheduleTime sunday = t;
  SetTimeOfDay(sunday, kMidnight);
  if (!sunday.Valid) return 0;
  SetScheduleTimeSeconds(sunday, sunday.Seconds - static_cast<int64_t>(sunday.Tm.tm_wday) * 86400, sunday.Utc != 0);
  return sunday.Valid ? sunday.Seconds / 604800 : 0;
}

}  // namespace SchedulerVer3
