// Helpers of the trigger-calendar tests: a fixture that switches the process's time zone to a
// POSIX TZ string (and back), task records built from the rows of the case tables, and
// ScheduleTime values as callers build them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "product/schedule/ver2/lib/task_record.h"
#include "schedule.h"

namespace CalendarTest {

struct ZoneCase {
  const char* name;
  const char* posix;
};

struct DateCase {
  uint8_t day;
  uint8_t month;
  uint16_t year;
};

struct TimeOfDayCase {
  uint8_t second;
  uint8_t minute;
  uint8_t hour;
};

struct StampCase {
  uint8_t second, minute, hour, day, month;
  uint16_t year;
  uint8_t daylight;
};

// One record of the tables; the trigger area as the little-endian words at record offsets 16
// and 20 and the bytes at 24 and 25.
struct RecordCase {
  const char* name;
  uint32_t flags;
  uint8_t type;
  TimeOfDayCase time;
  DateCase begin;
  DateCase end;
  uint32_t trigger16;
  uint32_t trigger20;
  uint8_t trigger24;
  uint8_t trigger25;
  uint32_t flags_ex;
  uint32_t time_interval;
  TimeOfDayCase end_time;
  uint32_t repeat_interval;
  uint32_t repeat_times;
  uint32_t repeat_counter;
  uint8_t state;
  uint32_t last_error;
  uint32_t exit_code;
  StampCase prev_succ_started;
  StampCase last_started;
  StampCase last_exited;
  StampCase last_changed;
  StampCase last_tried;
};

inline ScheduleTimeStamp Stamp(const StampCase& s) {
  return ScheduleTimeStamp{s.second, s.minute, s.hour, s.day, s.month, s.year, s.daylight};
}

inline SchedulerVer3::task_parameters MakeRecord(const RecordCase& c) {
  SchedulerVer3::task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = c.flags;
  r.Type = c.type;
  r.Time = ScheduleTimeOfDay{c.time.second, c.time.minute, c.time.hour};
  r.Begin = ScheduleDate{c.begin.day, c.begin.month, c.begin.year};
  r.End = ScheduleDate{c.end.day, c.end.month, c.end.year};
  for (int i = 0; i < 4; ++i) {
    r.Trigger.Bytes[i] = static_cast<uint8_t>(c.trigger16 >> (8 * i));
    r.Trigger.Bytes[4 + i] = static_cast<uint8_t>(c.trigger20 >> (8 * i));
  }
  r.Trigger.Bytes[8] = c.trigger24;
  r.Trigger.Bytes[9] = c.trigger25;
  r.FlagsEx = c.flags_ex;
  r.TimeInterval = c.time_interval;
  r.EndTime = ScheduleTimeOfDay{c.end_time.second, c.end_time.minute, c.end_time.hour};
  r.RepeatInterval = c.repeat_interval;
  r.RepeatTimes = c.repeat_times;
  r.RepeatCounter = c.repeat_counter;
  r.State = c.state;
  r.LastError = c.last_error;
  r.Last.ExitCode = c.exit_code;
  r.PrevSucc.Started = Stamp(c.prev_succ_started);
  r.Last.Started = Stamp(c.last_started);
  r.Last.Exited = Stamp(c.last_exited);
  r.LastChanged = Stamp(c.last_changed);
  r.LastTried = Stamp(c.last_tried);
  return r;
}

// A time value as a caller passes it: only the seconds and the valid flag are filled.
inline ScheduleTime Valid(int64_t seconds) {
  ScheduleTime t;
  std::memset(&t, 0, sizeof t);
  t.Seconds = seconds;
  t.Valid = 1;
  return t;
}

inline ScheduleTime Unset() {
  ScheduleTime t;
  std::memset(&t, 0, sizeof t);
  return t;
}

// The broken-down time as YYYYMMDDhhmmss.
inline int64_t Wall(const ScheduleTime& t) {
  const std::tm f = t.Tm;
  return ((((static_cast<int64_t>(f.tm_year) + 1900) * 100 + f.tm_mon + 1) * 100 + f.tm_mday) * 100 + f.tm_hour) *
             10000 +
         f.tm_min * 100 + f.tm_sec;
}

// An invalid value: every byte before the Utc flag is zero.
inline bool IsCleared(const ScheduleTime& t) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&t);
  for (size_t i = 0; i + 1 < sizeof t; ++i) {
    if (bytes[i] != 0) return false;
  }
  return true;
}

// Runs each test in the zones it picks and restores the process's TZ afterwards.
class ZoneFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    had_tz_ = tz != nullptr;
    if (had_tz_) saved_tz_ = tz;
  }
  void TearDown() override {
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void UseZone(const char* posix) {
    setenv("TZ", posix, 1);
    tzset();
  }

 private:
  bool had_tz_ = false;
  std::string saved_tz_;
};

}  // namespace CalendarTest
