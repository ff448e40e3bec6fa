// Helpers on the native task record and its value types.
#include "product/schedule/ver2/lib/task_record.h"

#include "product/core/common/text.h"

namespace SchedulerVer3 {

// Leftover units behind a text's NUL count too, so a record whose texts all read as empty can
// still be non-empty.
bool IsTaskEmpty(const task_parameters& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (size_t i = 0; i < sizeof record; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

ScheduleTimeStamp TimeStampFromTm(const std::tm& tm) {
  ScheduleTimeStamp stamp{};
  stamp.Second = static_cast<uint8_t>(tm.tm_sec);
  stamp.Minute = static_cast<uint8_t>(tm.tm_min);
  stamp.Hour = static_cast<uint8_t>(tm.tm_hour);
  stamp.Day = static_cast<uint8_t>(tm.tm_mday);
  // tm counts months from 0 and years from 1900: tm_mon 0 and tm_year 124 become month 1 and year
  // 2024.
  stamp.Month = static_cast<uint8_t>(tm.tm_mon + 1);
  stamp.Year = static_cast<uint16_t>(tm.tm_year + 1900);
  stamp.Daylight = tm.tm_isdst > 0    ? SCHEDULE_DAYLIGHT_SAVING
                   : tm.tm_isdst == 0 ? SCHEDULE_DAYLIGHT_STANDARD
                                      : SCHEDULE_DAYLIGHT_UNKNOWN;
  return stamp;
}

// tm_wday and tm_yday stay 0 rather than being computed. An unset, all-zero stamp gives tm_mon -1
// and tm_year -1900, so test IsTimeStampSet first.
std::tm TmFromTimeStamp(const ScheduleTimeStamp& stamp) {
  std::tm tm{};
  tm.tm_sec = stamp.Second;
  tm.tm_min = stamp.Minute;
  tm.tm_hour = stamp.Hour;
  tm.tm_mday = stamp.Day;
  tm.tm_mon = int(stamp.Month) - 1;
  tm.tm_year = int(stamp.Year) - 1900;
  // Any other code becomes -1, which leaves mktime to decide about daylight time.
  tm.tm_isdst = stamp.Daylight == SCHEDULE_DAYLIGHT_STANDARD ? 0 : stamp.Daylight == SCHEDULE_DAYLIGHT_SAVING ? 1 : -1;
  return tm;
}

// A record, and so each of its fields, may lie at an odd address: both sides are reached as
// bytes.
size_t TaskTextLength(const ScheduleWChar (&field)[SCHEDULE_TEXT_UNITS]) {
  return Common::UnalignedTextLength(field, SCHEDULE_TEXT_UNITS - 1);
}

size_t CopyRecordText(void* to, const void* from) {
  const size_t n = from != nullptr ? Common::UnalignedTextLength(from, SCHEDULE_TEXT_UNITS - 1) : 0;
  // memmove allows the two sides to overlap; the test keeps a null source away from it.
  if (n != 0) std::memmove(to, from, n * sizeof(char16_t));
  // The NUL goes in bytewise, as `to` may be odd: for n = 3, bytes 6 and 7. Units behind it keep
  // their old contents.
  std::memset(static_cast<unsigned char*>(to) + n * sizeof(char16_t), 0, sizeof(char16_t));
  return n;
}

size_t SetTaskText(ScheduleWChar (&field)[SCHEDULE_TEXT_UNITS], const char16_t* text) {
  return CopyRecordText(field, text);
}

}  // namespace SchedulerVer3
