// The calendar's zone tables against the C library: random moments read as localtime_r reads
// them, and random wall-clock readings (out-of-range fields included) converted to the earliest
// moment that localtime_r shows at that reading, with the fields localtime_r gives it, in zones from the zone database and POSIX TZ
// strings, across daylight-saving changes, changes of the standard offset and far years.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <random>
#include <string>

#include "product/schedule/ver2/lib/calendar_zone.h"
#include "support/calendar_fixture.h"

namespace {

using SchedulerVer3::LocalZone;

class CalendarZone : public CalendarTest::ZoneFixture {
 protected:
  // Zones from the database are used only where the machine has them.
  static bool Available(const std::string& zone) {
    if (zone.find('/') == std::string::npos) return true;
    struct stat file {};
    return stat(("/usr/share/zoneinfo/" + zone).c_str(), &file) == 0;
  }
};

const char* const kZones[] = {
    "UTC0",
    "CET-1CEST,M3.5.0,M10.5.0/3",
    "EST5EDT,M3.2.0,M11.1.0",
    "<+1030>-10:30<+11>-11,M10.1.0,M4.1.0",  // half-hour daylight shift, south of the equator
    "Europe/London",                          // standard time of UTC+1 until 1971
    "Europe/Berlin",
    "Australia/Sydney",
    "America/Sao_Paulo",  // daylight saving ended for good in 2019
    "Europe/Moscow",      // standard offset moved back by an hour in 2014
    "Australia/Lord_Howe",
    "Pacific/Apia",  // skipped 30 December 2011
};

std::string FieldsText(const std::tm& f) {
  return std::to_string(f.tm_year + 1900) + "-" + std::to_string(f.tm_mon + 1) + "-" + std::to_string(f.tm_mday) +
         " " + std::to_string(f.tm_hour) + ":" + std::to_string(f.tm_min) + ":" + std::to_string(f.tm_sec) +
         " wday " + std::to_string(f.tm_wday) + " yday " + std::to_string(f.tm_yday) + " dst " +
         std::to_string(f.tm_isdst) + " off " + std::to_string(f.tm_gmtoff) + " " +
         (f.tm_zone != nullptr ? f.tm_zone : "(null)");
}

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

// Moments from 1970 to 2100, and a few up to the year 65535.
int64_t RandomMoment(std::mt19937_64& random) {
  if (random() % 64 == 0) return static_cast<int64_t>(random() % 2005000000000ULL);
  return static_cast<int64_t>(random() % 4102444800ULL);
}

TEST_F(CalendarZone, MomentsReadAsLocaltime) {
  std::mt19937_64 random(20240331);
  for (const char* zone : kZones) {
    if (!Available(zone)) continue;
    UseZone(zone);
    const LocalZone& table = LocalZone::Current();
    for (int i = 0; i < 20000; ++i) {
      const int64_t seconds = RandomMoment(random);
      const time_t t = static_cast<time_t>(seconds);
      std::tm expected{};
      ASSERT_NE(localtime_r(&t, &expected), nullptr);
      std::tm got{};
      ASSERT_TRUE(table.ToFields(seconds, got)) << zone << " " << seconds;
      ASSERT_EQ(FieldsText(got), FieldsText(expected)) << zone << " " << seconds;
      ASSERT_EQ(got.tm_zone, expected.tm_zone) << zone << " " << seconds;
    }
    EXPECT_TRUE(table.UsesTables()) << zone;
  }
}

// The earliest moment that localtime_r reads as the (normalized) wall clock; the C library's
// mktime where no moment does (a daylight-saving gap), -1 before 1970.
int64_t ExpectedEarliest(const std::tm& fields) {
  std::tm normal = fields;
  const int64_t wall = static_cast<int64_t>(timegm(&normal));
  int64_t earliest = -1;
  long tried[4] = {};
  int tries = 0;
  for (int64_t probe = wall - 26 * 3600; probe <= wall + 26 * 3600; probe += 1800) {
    const time_t p = static_cast<time_t>(probe);
    std::tm at{};
    localtime_r(&p, &at);
    if (std::find(tried, tried + tries, at.tm_gmtoff) != tried + tries) continue;
    if (tries < 4) tried[tries++] = at.tm_gmtoff;
    const time_t candidate = static_cast<time_t>(wall - at.tm_gmtoff);
    std::tm back{};
    localtime_r(&candidate, &back);
    if (SameWallClock(back, normal) && (earliest < 0 || candidate < earliest)) earliest = candidate;
  }
  if (earliest < 0) {
    std::tm copy = fields;
    copy.tm_isdst = -1;
    earliest = std::mktime(&copy);
  }
  return earliest < 0 ? -1 : earliest;
}

TEST_F(CalendarZone, WallClockReadingsGiveTheirEarliestMoment) {
  std::mt19937_64 random(20241027);
  for (const char* zone : kZones) {
    if (!Available(zone)) continue;
    UseZone(zone);
    const LocalZone& table = LocalZone::Current();
    for (int i = 0; i < 6000; ++i) {
      const time_t near = static_cast<time_t>(RandomMoment(random));
      std::tm fields{};
      gmtime_r(&near, &fields);
      // Readings near the zone's changes, and out-of-range fields that carry over.
      switch (random() % 4) {
        case 0:
          fields.tm_hour = static_cast<int>(random() % 4);
          fields.tm_min = static_cast<int>(random() % 4) * 15;
          break;
        case 1:
          fields.tm_mday = static_cast<int>(random() % 40) - 4;
          fields.tm_mon = static_cast<int>(random() % 30) - 8;
          fields.tm_hour = static_cast<int>(random() % 50);
          break;
        case 2:
          fields.tm_min = static_cast<int>(random() % 200) - 50;
          break;
        default:
          break;
      }
      fields.tm_isdst = static_cast<int>(random() % 3) - 1;  // not read
      const std::tm asked = fields;
      const int64_t expected = ExpectedEarliest(asked);
      const int64_t got = table.Convert(fields);
      ASSERT_EQ(got, expected) << zone << " " << FieldsText(asked);
      if (expected < 0) continue;
      const time_t moment = static_cast<time_t>(expected);
      std::tm read{};
      localtime_r(&moment, &read);
      ASSERT_EQ(FieldsText(fields), FieldsText(read)) << zone << " " << FieldsText(asked);
    }
    EXPECT_TRUE(table.UsesTables()) << zone;
  }
}

// Readings across the boundary of two of the tables' spans, in many far years: every span is
// learned on the way and every answer stays the C library's.
TEST_F(CalendarZone, ReadingsInManyFarYearsAsTheLibrary) {
  UseZone("Europe/London");
  const LocalZone& table = LocalZone::Current();
  std::mt19937_64 random(65535);
  for (int i = 0; i < 1500; ++i) {
    // A boundary of 2^25 seconds (one of the tables' spans too), read as a wall clock an hour
    // before or after it, or 2^24 seconds after it.
    const int64_t boundary = static_cast<int64_t>(random() % 59000 + 1000) << 25;
    const int64_t shift[] = {-3600, 3600, int64_t{1} << 24};
    const time_t near = static_cast<time_t>(boundary + shift[random() % 3]);
    std::tm fields{};
    gmtime_r(&near, &fields);
    const std::tm asked = fields;
    ASSERT_EQ(table.Convert(fields), ExpectedEarliest(asked)) << FieldsText(asked);
  }
  EXPECT_TRUE(table.UsesTables());
}

TEST_F(CalendarZone, TablesFollowTheZoneVariable) {
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  std::tm fields{};
  ASSERT_TRUE(LocalZone::Current().ToFields(1719835200, fields));  // 1 July 2024 12:00 UTC
  EXPECT_EQ(fields.tm_hour, 14);
  setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);  // without tzset, as mktime reads it
  ASSERT_TRUE(LocalZone::Current().ToFields(1719835200, fields));
  EXPECT_EQ(fields.tm_hour, 8);
}

// Zones whose clocks count leap seconds: glibc counts them in gmtime_r and timegm too, so every
// conversion, local and UTC, is the C library's.
TEST_F(CalendarZone, LeapSecondZonesConvertAsTheLibraryInUtcToo) {
  std::mt19937_64 random(2016);
  for (const char* zone : {"right/UTC", "right/Europe/London"}) {
    ASSERT_TRUE(Available(zone)) << "the zone database (Debian package tzdata) has no " << zone;
    UseZone(zone);
    const LocalZone& table = LocalZone::Current();
    EXPECT_FALSE(table.UsesTables()) << zone;
    // 31 December 2016 23:59:60 UTC, then random moments.
    for (int i = 0; i < 2000; ++i) {
      const int64_t seconds = i == 0 ? 1483228826 : RandomMoment(random);
      const time_t t = static_cast<time_t>(seconds);
      std::tm expected{};
      ASSERT_NE(gmtime_r(&t, &expected), nullptr);
      std::tm got{};
      ASSERT_TRUE(table.ToUtcFields(seconds, got));
      ASSERT_EQ(FieldsText(got), FieldsText(expected)) << zone << " " << seconds;
      std::tm back = expected;
      ASSERT_EQ(table.ConvertUtc(back), seconds) << zone << " " << FieldsText(expected);
      ASSERT_NE(localtime_r(&t, &expected), nullptr);
      ASSERT_TRUE(table.ToFields(seconds, got));
      ASSERT_EQ(FieldsText(got), FieldsText(expected)) << zone << " " << seconds;
    }
  }
}

TEST_F(CalendarZone, UtcFieldsAsGmtime) {
  std::mt19937_64 random(1970);
  for (int i = 0; i < 100000; ++i) {
    const int64_t seconds = RandomMoment(random);
    const time_t t = static_cast<time_t>(seconds);
    std::tm expected{};
    gmtime_r(&t, &expected);
    std::tm got{};
    ASSERT_TRUE(SchedulerVer3::UtcFields(seconds, got));
    ASSERT_EQ(FieldsText(got), FieldsText(expected)) << seconds;
    int64_t back = 0;
    ASSERT_TRUE(SchedulerVer3::UtcSeconds(got, back));
    ASSERT_EQ(back, seconds);
  }
}

}  // namespace
