// Writers of the values of a JSON job document.
#include <json/value.h>

#include <cstdint>

#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

namespace {

// Every n from 1 to `last` whose bit n-1 of `mask` is clear, ascending.
Json::Value ClearBitNumbers(uint32_t mask, int last) {
  Json::Value list(Json::arrayValue);
  for (int n = 1; n <= last; ++n) {
    // The shift is unsigned so that n = 32 can test bit 31.
    if ((mask & (1u << (n - 1))) == 0) list.append(n);
  }
  return list;
}

}  // namespace

Json::Value WriteDuration(uint32_t seconds) {
  struct Unit {
    uint32_t size;
    const char* name;
  };
  static const Unit kUnits[] = {{86400, "days"}, {3600, "hours"}, {60, "minutes"}, {1, "seconds"}};
  Json::Value duration(Json::objectValue);
  // The order from large to small picks the largest unit: 5400 leaves a remainder for days and
  // hours and becomes 90 minutes. The last unit divides everything, so both members are always
  // set.
  for (const Unit& unit : kUnits) {
    if (seconds % unit.size == 0) {
      duration["type"] = unit.name;
      // Unsigned because a count in seconds can reach 4294967295, beyond a signed 32-bit integer.
      duration["count"] = Json::UInt(seconds / unit.size);
      break;
    }
  }
  return duration;
}

Json::Value WriteTime(const ScheduleTimeOfDay& time) {
  Json::Value value(Json::objectValue);
  value["hour"] = time.Hour;
  value["minute"] = time.Minute;
  value["second"] = time.Second;
  return value;
}

Json::Value WriteDate(const ScheduleDate& date) {
  Json::Value value(Json::objectValue);
  value["day"] = date.Day;
  value["month"] = date.Month;
  value["year"] = date.Year;
  return value;
}

Json::Value WriteDaysOfWeek(uint8_t mask) {
  static const char* const kNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  Json::Value list(Json::arrayValue);
  // Bit 7 is not looked at; 0x3E gives ["sun", "sat"].
  for (int bit = 0; bit < 7; ++bit) {
    if ((mask & (1u << bit)) == 0) list.append(kNames[bit]);
  }
  return list;
}

Json::Value WriteDayNumbers(uint32_t mask) { return ClearBitNumbers(mask, 32); }
// Widening the mask adds clear bits above bit 7, which would read as listed numbers; the limit of
// 5 stops before them. 0xEE gives [1, 5].
Json::Value WriteWeekNumbers(uint8_t mask) { return ClearBitNumbers(mask, 5); }
Json::Value WriteMonthNumbers(uint16_t mask) { return ClearBitNumbers(mask, 12); }

}  // namespace Rest
}  // namespace Scheduler
