// Proleptic Gregorian calendar arithmetic on plain dates, without time zones.
//
// The trigger calendar decides on dates (weekday, day of month, month lengths, months since an
// anchor month) with these functions and converts a date to a moment only where a moment is
// needed, so that long searches jump over months and weeks instead of stepping through them.
#pragma once

#include <cstdint>

namespace SchedulerVer3 {
namespace Civil {

constexpr bool IsLeapYear(int64_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// Days in a month (1-12) of a year.
constexpr int DaysInMonth(int64_t year, int month) {
  constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// Days since 1970-01-01 of a date (month 1-12, day 1-31).
constexpr int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = month <= 2 ? year - 1 : year;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t mp = (month + 9) % 12;
  const int64_t doy = (153 * mp + 2) / 5 + day - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

struct Date {
  int64_t year;
  int month;  // 1-12
  int day;    // 1-31
};

// The date of a day count since 1970-01-01.
constexpr Date CivilFromDays(int64_t days) {
  const int64_t z = days + 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  return Date{yoe + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// Weekday (0 Sunday ... 6 Saturday) of a day count; 1970-01-01 was a Thursday.
constexpr int WeekdayOfDays(int64_t days) {
  const int64_t w = (days + 4) % 7;
  return static_cast<int>(w < 0 ? w + 7 : w);
}

// Months since January of year 0 (a linear month index).
constexpr int64_t MonthIndex(int64_t year, int month) { return year * 12 + (month - 1); }

static_assert(DaysFromCivil(1970, 1, 1) == 0, "epoch");
static_assert(DaysFromCivil(2000, 3, 1) == 11017, "2000-03-01");
static_assert(CivilFromDays(11017).month == 3, "2000-03-01");
static_assert(WeekdayOfDays(DaysFromCivil(2024, 2, 29)) == 4, "29 February 2024 was a Thursday");

}  // namespace Civil
}  // namespace SchedulerVer3
