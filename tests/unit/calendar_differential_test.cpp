// The trigger calendar against the independent model on random records, days and moments in
// zones of the zone database (UTC, Australia/Sydney, Europe/London, and right/ zones whose clocks
// count leap seconds): the cases and the model's answers, from the C library called directly in
// a process of its own, come from tools/calendar/gen_cases.py --random, written at build time.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "product/schedule/ver2/lib/calendar.h"
#include "schedule.h"
#include "support/calendar_fixture.h"

namespace {

using CalendarTest::RecordCase;
using SchedulerVer3::task_parameters;

// Replays generated questions against the calendar and compares each answer, as text, with the
// model's answer stored on the same line. Load sorts the case file into zones, records and
// questions, and the Read overloads fill record fields in file order. The test then switches zone
// when a question's zone index changes, asks CanRunOnDay or ComputeNextRunTime about the indexed
// record, and counts disagreements.
struct Cases {
  std::map<int, std::string> zones;
  std::vector<task_parameters> records;
  std::vector<std::string> questions;  // the D and N lines, zone by zone
};

template <typename T>
void Read(std::istringstream& in, T& value) {
  // Reading through a 64-bit integer matters for byte-sized fields, where the stream would take
  // one character: "8" would become 56. A missing trailing field reads as 0.
  int64_t v = 0;
  in >> v;
  value = static_cast<T>(v);
}

void Read(std::istringstream& in, CalendarTest::DateCase& d) {
  Read(in, d.day);
  Read(in, d.month);
  Read(in, d.year);
}

void Read(std::istringstream& in, CalendarTest::TimeOfDayCase& t) {
  Read(in, t.second);
  Read(in, t.minute);
  Read(in, t.hour);
}

void Read(std::istringstream& in, CalendarTest::StampCase& s) {
  Read(in, s.second);
  Read(in, s.minute);
  Read(in, s.hour);
  Read(in, s.day);
  Read(in, s.month);
  Read(in, s.year);
  Read(in, s.daylight);
}

// A record line: the fields of a table row after its name, in the row's order.
task_parameters ReadRecord(std::istringstream& in) {
  // The reads below must keep the order of the line, because a swapped pair would still parse and
  // silently build a different record.
  RecordCase c{};
  c.name = "";
  Read(in, c.flags);
  Read(in, c.type);
  Read(in, c.time);
  Read(in, c.begin);
  Read(in, c.end);
  Read(in, c.trigger16);
  Read(in, c.trigger20);
  Read(in, c.trigger24);
  Read(in, c.trigger25);
  Read(in, c.flags_ex);
  Read(in, c.time_interval);
  Read(in, c.end_time);
  Read(in, c.repeat_interval);
  Read(in, c.repeat_times);
  Read(in, c.repeat_counter);
  Read(in, c.state);
  Read(in, c.last_error);
  Read(in, c.exit_code);
  Read(in, c.prev_succ_started);
  Read(in, c.last_started);
  Read(in, c.last_exited);
  Read(in, c.last_changed);
  Read(in, c.last_tried);
  return CalendarTest::MakeRecord(c);
}

bool Load(Cases& cases) {
  std::ifstream file(SCHEDULE_CALENDAR_CASES);
  std::string line;
  // A file that cannot be opened yields no lines, so the three lists stay empty and the final
  // check returns false.
  while (std::getline(file, line)) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "Z") {
      int index = 0;
      in >> index;
      in >> cases.zones[index];
    } else if (kind == "R") {
      size_t index = 0;
      in >> index;
      // Questions name records by position, so a gap, a repeat or a changed order in the numbering
      // fails the load.
      if (index != cases.records.size()) return false;
      cases.records.push_back(ReadRecord(in));
    } else if (kind == "D" || kind == "N") {
      cases.questions.push_back(line);
    }
  }
  return !cases.zones.empty() && !cases.records.empty() && !cases.questions.empty();
}

class CalendarDifferential : public CalendarTest::ZoneFixture {};

TEST_F(CalendarDifferential, AnswersAgreeWithTheModel) {
  Cases cases;
  ASSERT_TRUE(Load(cases)) << "no cases in " << SCHEDULE_CALENDAR_CASES;
  for (const auto& zone : cases.zones) {
    struct stat file {};
    // The C library quietly falls back to UTC for a zone it cannot find, which would show up as
    // many false mismatches, so missing files stop the test here.
    ASSERT_EQ(stat(("/usr/share/zoneinfo/" + zone.second).c_str(), &file), 0)
        << "the zone database (Debian package tzdata) has no " << zone.second;
  }
  // No zone has index -1, so the first question always sets its zone.
  int current_zone = -1;
  int mismatches = 0;
  for (const std::string& line : cases.questions) {
    std::istringstream in(line);
    std::string kind;
    int zone = 0;
    size_t record_index = 0;
    in >> kind >> zone >> record_index;
    ASSERT_LT(record_index, cases.records.size()) << line;
    if (zone != current_zone) {
      UseZone(cases.zones.at(zone).c_str());
      current_zone = zone;
    }
    const task_parameters& record = cases.records[record_index];
    std::string got;
    std::string expected;
    if (kind == "D") {
      int utc = 0;
      int day = 0;
      int month = 0;
      int year = 0;
      int64_t now = 0;
      int answer = 0;
      in >> utc >> day >> month >> year >> now >> answer;
      const ScheduleDate date{static_cast<uint8_t>(day), static_cast<uint8_t>(month), static_cast<uint16_t>(year)};
      got = std::to_string(SchedulerVer3::CanRunOnDay(&record, &date, utc != 0, now) ? 1 : 0);
      expected = std::to_string(answer);
    } else {
      int64_t after = 0;
      int64_t limit = 0;
      int64_t seconds = 0;
      int64_t wall = 0;
      int result = 0;
      in >> after >> limit >> seconds >> wall >> result;
      ScheduleTime out;
      // Filled with a non-zero pattern so that IsCleared can tell whether the library wiped the
      // result when there is no run.
      std::memset(&out, 0xA5, sizeof out);
      // A negative limit in the case line stands for no limit.
      const ScheduleTime limit_time = limit >= 0 ? CalendarTest::Valid(limit) : CalendarTest::Unset();
      const bool r = SchedulerVer3::ComputeNextRunTime(record, CalendarTest::Valid(after), limit_time, 1, out);
      // The 0x40 bit marks a trigger kept in UTC. The expected utc flag comes from the record, as
      // the case line has no field for it.
      const bool trigger_utc = (record.FlagsEx & 0x40) != 0;
      if (out.Valid != 0) {
        got = std::to_string(out.Seconds) + " " + std::to_string(CalendarTest::Wall(out)) + " utc " +
              std::to_string(out.Utc);
      } else {
        // The suffix can never match the expected "none", so a result left uncleared counts as a
        // mismatch.
        got = std::string("none") + (CalendarTest::IsCleared(out) ? "" : " (not cleared)");
      }
      got += " result " + std::to_string(r ? 1 : 0);
      expected = seconds >= 0 ? std::to_string(seconds) + " " + std::to_string(wall) + " utc " +
                                    std::to_string(trigger_utc ? 1 : 0)
                              : std::string("none");
      expected += " result " + std::to_string(result);
    }
    // The counter rises on every mismatch, but only the first 20 are printed; the total is checked
    // after the loop.
    if (got != expected && ++mismatches <= 20) {
      ADD_FAILURE() << line << "\n  library: " << got << "\n  model:   " << expected;
    }
  }
  EXPECT_EQ(mismatches, 0) << "of " << cases.questions.size() << " cases";
}

}  // namespace
