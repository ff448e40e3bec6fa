// The current local time as a ScheduleTimeStamp, for the simulated runs and the current-time
// export.
#include <cstdint>
#include <ctime>

#include "product/schedule/ver2/lib/api_run.h"

namespace SchedulerVer3 {

// Breaks a moment down with localtime_r, which fills a tm on this call's own stack, and narrows
// the fields into a stamp whose preset daylight code is what each early return hands back. The
// current-time variant only feeds it time(nullptr).
ScheduleTimeStamp LocalTimeStamp(time_t moment) {
  ScheduleTimeStamp stamp{};
  stamp.Daylight = SCHEDULE_DAYLIGHT_STANDARD;
  if (moment < 0) return stamp;
  struct tm local {};
  if (localtime_r(&moment, &local) == nullptr) return stamp;
  // tm_year counts from 1900, so 124 means 2024; widening before the addition keeps a huge tm_year
  // from overflowing int ahead of the range check.
  const int64_t year = int64_t(local.tm_year) + 1900;
  if (year < 0 || year > UINT16_MAX) return stamp;
  stamp.Second = static_cast<uint8_t>(local.tm_sec);
  stamp.Minute = static_cast<uint8_t>(local.tm_min);
  stamp.Hour = static_cast<uint8_t>(local.tm_hour);
  stamp.Day = static_cast<uint8_t>(local.tm_mday);
  // tm_mon runs from 0 to 11, so December's 11 is stored as 12.
  stamp.Month = static_cast<uint8_t>(local.tm_mon + 1);
  stamp.Year = static_cast<uint16_t>(year);
  stamp.Daylight = local.tm_isdst > 0    ? SCHEDULE_DAYLIGHT_SAVING
                   : local.tm_isdst == 0 ? SCHEDULE_DAYLIGHT_STANDARD
                                         : SCHEDULE_DAYLIGHT_UNKNOWN;
  return stamp;
}

ScheduleTimeStamp CurrentLocalTimeStamp() { return LocalTimeStamp(time(nullptr)); }

}  // namespace SchedulerVer3
