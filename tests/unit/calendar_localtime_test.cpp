// With TZ unset, the calendar's local time is /etc/localtime as the C library reads it: a file
// replaced under the running process is seen by the next call, as glibc sees it after tzset.
// The program runs in a mount namespace of its own with a tmpfs over /etc, so the machine's
// /etc/localtime is never touched.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_trigger.h"
#include "support/calendar_fixture.h"
#include "support/service_namespace.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace SchedulerVer3;

constexpr const char* kZoneDirectory = "/usr/share/zoneinfo/";

class CalendarLocaltimeFile : public CalendarTest::ZoneFixture {
 protected:
  void SetUp() override {
    CalendarTest::ZoneFixture::SetUp();
    SCHEDULE_REQUIRE_PRIVATE_SERVICE_DIR();
    for (const char* zone : {"Asia/Tokyo", "America/Phoenix"}) {
      struct stat file {};
      ASSERT_EQ(stat((std::string(kZoneDirectory) + zone).c_str(), &file), 0)
          << "the zone database (Debian package tzdata) has no " << zone;
    }
    // Only in this process's mount namespace.
    ASSERT_EQ(mount("none", "/etc", "tmpfs", 0, nullptr), 0) << "tmpfs over /etc: " << std::strerror(errno);
    mounted_ = true;
    unsetenv("TZ");
  }
  void TearDown() override {
    if (mounted_) umount2("/etc", MNT_DETACH);
    CalendarTest::ZoneFixture::TearDown();
  }

  // Replaces /etc/localtime by a link to the zone's file, as a change of the machine's zone does.
  static void InstallZone(const char* zone) {
    const std::string target = std::string(kZoneDirectory) + zone;
    unlink("/etc/localtime.new");
    ASSERT_EQ(symlink(target.c_str(), "/etc/localtime.new"), 0) << std::strerror(errno);
    ASSERT_EQ(rename("/etc/localtime.new", "/etc/localtime"), 0) << std::strerror(errno);
  }

 private:
  bool mounted_ = false;
};

struct ZoneAnswer {
  const char* zone;
  long offset;       // of 1 January 2024 in that zone, from the zone database
  int64_t next_run;  // 08:00 local after 1 January 2024 00:00 UTC
};

TEST_F(CalendarLocaltimeFile, ReplacedFileIsReadByTheNextCall) {
  task_parameters r;
  std::memset(&r, 0, sizeof r);
  r.Flags = TriggerFlags::kEnabled | TriggerFlags::kTime;
  r.Type = SCHEDULE_TRIGGER_DAILY;
  r.Time = ScheduleTimeOfDay{0, 0, 8};  // local time
  constexpr int64_t kNewYear = 1704067200;  // 1 January 2024 00:00 UTC
  const ZoneAnswer answers[] = {
      {"Asia/Tokyo", 9 * 3600, kNewYear + 23 * 3600},        // 2 January 08:00 JST
      {"America/Phoenix", -7 * 3600, kNewYear + 15 * 3600},  // 1 January 08:00 MST
      {"Asia/Tokyo", 9 * 3600, kNewYear + 23 * 3600},        // and back
  };
  for (const ZoneAnswer& answer : answers) {
    InstallZone(answer.zone);
    if (HasFatalFailure()) return;
    // No tzset of its own: the library's call reads the zone as the process names it now.
    ScheduleTime out;
    ComputeNextRunTime(r, CalendarTest::Valid(kNewYear), CalendarTest::Unset(), 1, out);
    ASSERT_TRUE(out.Valid) << answer.zone;
    EXPECT_EQ(out.Seconds, answer.next_run) << "/etc/localtime now links to " << answer.zone;
    EXPECT_EQ(out.Tm.tm_hour, 8) << answer.zone;
    EXPECT_EQ(out.Tm.tm_gmtoff, answer.offset) << answer.zone;

    // The C library itself, after tzset, reads the new file too.
    tzset();
    const time_t moment = static_cast<time_t>(kNewYear);
    std::tm direct{};
    ASSERT_NE(localtime_r(&moment, &direct), nullptr);
    EXPECT_EQ(direct.tm_gmtoff, answer.offset) << "glibc does not read the replaced /etc/localtime";
  }
}

}  // namespace
