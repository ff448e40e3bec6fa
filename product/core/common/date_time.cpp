// Date-time arithmetic through the C library's own conversions (mktime for local time,
// timegm for UTC), so month lengths, leap years and daylight-saving rules are the system's.
#include "product/core/common/date_time.h"

#include <sys/time.h>

#include <climits>
#include <cstring>

namespace Common {
namespace {

constexpr int64_t kNanosPerSecond = 1000000000;

bool InRange(int64_t seconds) {
  // A time before the lower bound wraps to a huge unsigned value, so one comparison rejects both
  // ends: -11644473600 is the first second accepted, 922337189107200 the first one refused.
  return static_cast<uint64_t>(seconds) + 11644473600ULL < 922348833580800ULL;
}

// Floored division and remainder.
int64_t FloorDiv(int64_t a, int64_t b) {
  // C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -10 by
  // 60 gives -1, and FloorMod then gives 50, a valid clock field.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
int64_t FloorMod(int64_t a, int64_t b) { return a - FloorDiv(a, b) * b; }

bool IsLeap(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335}};

// Days from 1970-01-01 to the first day of `year` (proleptic Gregorian).
int64_t DaysToYear(int64_t year) {
  // Counts the leap days up to the end of the previous year, less those up to 1969. For 1973 that
  // is 3 * 365 + (478 - 477) = 1096.
  const int64_t y = year - 1;
  return 365 * (year - 1970) + (FloorDiv(y, 4) - FloorDiv(y, 100) + FloorDiv(y, 400)) -
         (1969 / 4 - 1969 / 100 + 1969 / 400);
}

}  // namespace

DateTime::DateTime() : tm_(), seconds_(kInvalid), nanoseconds_(0), kind_(kUtc) {}

DateTime::DateTime(int32_t kind, int64_t seconds, uint32_t nanoseconds)
    : tm_(), seconds_(seconds), nanoseconds_(nanoseconds), kind_(kind) {
  // kInvalid is tested by name, so it gives an invalid object whatever the range check says of it.
  if (seconds == kInvalid || !InRange(seconds)) {
    MakeInvalid();
    return;
  }
  const time_t t = static_cast<time_t>(seconds);
  const struct tm* ok = kind == kLocal ? localtime_r(&t, &tm_) : gmtime_r(&t, &tm_);
  if (ok == nullptr) MakeInvalid();
}

DateTime DateTime::Now() {
  struct timeval tv;
  int64_t seconds;
  uint32_t millis = 0;
  if (gettimeofday(&tv, nullptr) == 0) {
    // The fraction is cut to whole milliseconds: 123456 microseconds become 123000000 nanoseconds.
    // The fallback clock leaves it at 0.
    seconds = tv.tv_sec;
    millis = static_cast<uint32_t>(tv.tv_usec / 1000);
  } else {
    const time_t t = time(nullptr);
    seconds = t == static_cast<time_t>(-1) ? kInvalid : static_cast<int64_t>(t);
  }
  return DateTime(kUtc, seconds, millis * 1000000u);
}

const DateTime& DateTime::Min() {
  static const DateTime v(kUtc, kMinSeconds, 0);
  return v;
}

const DateTime& DateTime::Max() {
  static const DateTime v(kUtc, kMaxSeconds, 999999999);
  return v;
}

void DateTime::MakeInvalid() {
  std::memset(&tm_, 0, sizeof tm_);
  seconds_ = kInvalid;
  nanoseconds_ = 0;
}

// Day and time fields may lie outside their usual ranges, since the C library folds them during
// conversion. Only the month is carried by hand: month 14 of 2023 gives m = 13, so tm_mon 1
// (February) and one more year, 2024.
void DateTime::FromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                          int32_t second, int64_t nanoseconds, int32_t dst_hint) {
  tm_.tm_mday = day;
  tm_.tm_hour = hour;
  tm_.tm_min = minute;
  tm_.tm_sec = second;
  tm_.tm_isdst = dst_hint;
  const int64_t m = int64_t(month) - 1;
  tm_.tm_mon = static_cast<int>(FloorMod(m, 12));
  const int64_t years = int64_t(year) - 1900 + FloorDiv(m, 12);
  if (years < INT_MIN || years > INT_MAX) {
    MakeInvalid();
    return;
  }
  tm_.tm_year = static_cast<int>(years);
  // Forces a conversion even without a carry, because seconds_ does not yet match the fields just
  // written.
  AddNanos(nanoseconds, true);
}

void DateTime::AddSeconds(int64_t seconds) {
  if (!IsValid() || seconds == 0) return;
  AddSecondsStep(seconds);
}

// Splitting `added` before the sum keeps it from overflowing. With 200000000 held and -300000000
// added, n is -100000000, so 900000000 stays and -1 second is carried.
void DateTime::AddNanos(int64_t added, bool normalise_always) {
  const int64_t n = int64_t(nanoseconds_) + added % kNanosPerSecond;
  nanoseconds_ = static_cast<uint32_t>(FloorMod(n, kNanosPerSecond));
  const int64_t carry = added / kNanosPerSecond + FloorDiv(n, kNanosPerSecond);
  if (carry != 0) {
    AddSecondsStep(carry);
  } else if (normalise_always) {
    Normalise(tm_.tm_isdst);
  }
}

// Adds to the broken-down fields, passing on a carry only while there is one; whichever step ends
// the chain normalises once. From second 30, adding -100 gives s = -10, so second 50 and a carry
// of -2 minutes.
void DateTime::AddSecondsStep(int64_t added) {
  const int64_t s = int64_t(tm_.tm_sec) + added % 60;
  tm_.tm_sec = static_cast<int>(FloorMod(s, 60));
  const int64_t carry = added / 60 + FloorDiv(s, 60);
  if (carry == 0) {
    // The present tm_isdst goes along as the hint, telling mktime which offset the fields were
    // expressed in.
    Normalise(tm_.tm_isdst);
  } else {
    AddMinutesStep(carry);
  }
}

void DateTime::AddMinutesStep(int64_t added) {
  const int64_t m = int64_t(tm_.tm_min) + added % 60;
  tm_.tm_min = static_cast<int>(FloorMod(m, 60));
  const int64_t carry = added / 60 + FloorDiv(m, 60);
  if (carry == 0) {
    Normalise(tm_.tm_isdst);
  } else {
    AddHoursStep(carry);
  }
}

void DateTime::AddHoursStep(int64_t added) {
  const int64_t h = int64_t(tm_.tm_hour) + added % 24;
  tm_.tm_hour = static_cast<int>(FloorMod(h, 24));
  const int64_t carry = added / 24 + FloorDiv(h, 24);
  if (carry == 0) {
    Normalise(tm_.tm_isdst);
  } else {
    AddDaysStep(carry);
  }
}

void DateTime::AddDaysStep(int64_t added) {
  int64_t d = 0;
  // The day may run past the month's end, as the conversion folds it. A sum that does not fit an
  // int goes through FoldDays instead, which needs tm_mday still unchanged.
  if (!__builtin_add_overflow(int64_t(tm_.tm_mday), added, &d) && d >= INT_MIN && d <= INT_MAX) {
    tm_.tm_mday = static_cast<int>(d);
  } else if (!FoldDays(added)) {
    MakeInvalid();
    return;
  }
  Normalise(tm_.tm_isdst);
}

bool DateTime::Convert() {
  // -1 is also the valid time one second before 1970. A successful conversion sets tm_wday to 0
  // through 6, so a -1 left there marks real failure.
  tm_.tm_wday = -1;
  tm_.tm_yday = -1;
  const time_t t = kind_ == kLocal ? mktime(&tm_) : timegm(&tm_);
  if (t == static_cast<time_t>(-1) && tm_.tm_wday == -1) return false;
  seconds_ = static_cast<int64_t>(t);
  return true;
}

void DateTime::Normalise(int dst_hint) {
  tm_.tm_isdst = dst_hint;
  if (Convert()) {
    if (!InRange(seconds_)) MakeInvalid();
    return;
  }
  // A failed conversion gets one retry with the surplus days moved into the year. If the year
  // stays the same, folding gained nothing and the date is invalid.
  const int year_before = tm_.tm_year;
  if (!FoldDays(0) || tm_.tm_year == year_before) {
    MakeInvalid();
    return;
  }
  // Set again because the failed attempt may have changed tm_isdst.
  tm_.tm_isdst = dst_hint;
  if (!Convert() || !InRange(seconds_)) MakeInvalid();
}

// Rewrites the date as a day of January counted from the year's start, which the conversion turns
// back into month and day: 1 March 2024 has count 60 and becomes January 61. After a false return
// the fields may be half changed, so callers invalidate the object.
bool DateTime::FoldDays(int64_t extra_days) {
  const int64_t year = int64_t(tm_.tm_year) + 1900;
  const int64_t mon = FloorMod(tm_.tm_mon, 12);
  int64_t count = int64_t(tm_.tm_mday) - 1 + kDaysBefore[IsLeap(year) ? 1 : 0][mon];
  if (__builtin_add_overflow(count, extra_days, &count)) return false;

  int64_t carry = FloorDiv(tm_.tm_sec, 60);
  tm_.tm_sec = static_cast<int>(FloorMod(tm_.tm_sec, 60));
  const int64_t minutes = int64_t(tm_.tm_min) + carry;
  tm_.tm_min = static_cast<int>(FloorMod(minutes, 60));
  const int64_t hours = int64_t(tm_.tm_hour) + FloorDiv(minutes, 60);
  tm_.tm_hour = static_cast<int>(FloorMod(hours, 24));
  if (__builtin_add_overflow(count, FloorDiv(hours, 24), &count)) return false;

  if (count >= 0 && count < (IsLeap(year) ? 366 : 365)) {
    tm_.tm_yday = static_cast<int>(count);
    tm_.tm_mday = static_cast<int>(count + 1);
    tm_.tm_mon = 0;
    return true;
  }
  int64_t days;  // days since 1970-01-01
  if (__builtin_add_overflow(DaysToYear(year), count, &days)) return false;
  // Allows a day of slack at each end, leaving the exact limit to InRange, and keeps the sums
  // below far from overflow.
  if (days < -134775 || days > 10675198948LL) return false;

  // Proleptic Gregorian: shift to 0000-03-01 based eras of 146097 days.
  const int64_t z = days + 719468;
  // Years starting in March put the leap day last. For days = 0: era 4, doe 135080, yoe 369,
  // doy_march 306, mp 10, hence month 1 and year 369 + 1600 + 1 = 1970.
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy_march = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy_march + 2) / 153;
  const int64_t month = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const int64_t yday = days - DaysToYear(y);
  if (y - 1900 < INT_MIN || y - 1900 > INT_MAX) return false;
  tm_.tm_year = static_cast<int>(y - 1900);
  tm_.tm_yday = static_cast<int>(yday);
  tm_.tm_mday = static_cast<int>(yday + 1);
  tm_.tm_mon = 0;
  return true;
}

}  // namespace Common
