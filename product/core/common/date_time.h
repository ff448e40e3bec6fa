// Date-time value with nanoseconds, in local time or UTC, valid from 1601-01-01.
#pragma once

#include <cstdint>
#include <ctime>

namespace Common {

class DateTime {
 public:
  static constexpr int32_t kLocal = 1;
  static constexpr int32_t kUtc = 2;
  static constexpr int64_t kInvalid = INT64_MIN;
  static constexpr int64_t kMinSeconds = -11644473600LL;        // 1601-01-01 00:00:00 UTC
  static constexpr int64_t kMaxSeconds = 922337189107199LL;     // end of year 29 229 671

  // An invalid UTC value.
  DateTime();
  // From seconds since 1970; invalid when out of range or the conversion fails.
  DateTime(int32_t kind, int64_t seconds, uint32_t nanoseconds);

  static DateTime Now();
  static const DateTime& Min();
  static const DateTime& Max();

  // Sets the value from fields in its own kind; out-of-range fields carry.
  void FromFields(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                  int32_t second, int64_t nanoseconds, int32_t dst_hint);
  // Arithmetic with carries into the next unit; an invalid value ignores all of it.
  void AddSeconds(int64_t seconds);
  void AddNanoseconds(int64_t nanoseconds) {
    if (IsValid()) AddNanos(nanoseconds, false);
  }
  void AddMinutes(int64_t minutes) {
    if (IsValid()) AddMinutesStep(minutes);
  }
  void AddHours(int64_t hours) {
    if (IsValid()) AddHoursStep(hours);
  }
  void AddDays(int64_t days) {
    if (IsValid()) AddDaysStep(days);
  }

  bool IsValid() const { return seconds_ != kInvalid; }
  int64_t Seconds() const { return seconds_; }
  uint32_t Nanoseconds() const { return nanoseconds_; }
  int32_t Kind() const { return kind_; }
  const struct tm& Fields() const { return tm_; }

  int32_t GetSecond() const { return tm_.tm_sec; }
  int32_t GetMinute() const { return tm_.tm_min; }
  int32_t GetHour() const { return tm_.tm_hour; }
  int32_t GetDay() const { return tm_.tm_mday; }
  int32_t GetMonth() const { return tm_.tm_mon + 1; }
  int32_t GetYear() const { return tm_.tm_year + 1900; }

 private:
  void AddNanos(int64_t added, bool normalise_always);
  void AddSecondsStep(int64_t added);
  void AddMinutesStep(int64_t added);
  void AddHoursStep(int64_t added);
  void AddDaysStep(int64_t added);
  void Normalise(int dst_hint);
  bool Convert();
  bool FoldDays(int64_t extra_days);
  void MakeInvalid();

  struct tm tm_;
  int64_t seconds_;
  uint32_t nanoseconds_;
  int32_t kind_;
};

}  // namespace Common
