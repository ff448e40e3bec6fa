// The process's local time zone for the trigger calendar: localtime_r and mktime answered from
// a table of the zone's offsets instead of the C library's zone code.
//
// A search converts dates to moments and back a dozen times per call; glibc takes a lock,
// re-reads TZ and searches its transitions each time, which costs far more than the calendar
// arithmetic around it. The table here is learned from the C library itself: for a span of
// about a year (a chunk of 2^25 seconds) it reads the zone's offset, daylight flag and
// abbreviation once a day and pins every change to its second by bisection. A conversion is
// then a lookup in the chunk and date arithmetic, with the same fields localtime_r gives.
//
// Each thread keeps its own tables (nothing is shared, so nothing is locked), keyed by the
// zone's name as the C library reads it: the TZ variable, or when TZ is not set the file
// /etc/localtime, whose identity and modification time are compared on every lookup as glibc
// does. Whatever the table cannot answer exactly goes to the C library: a wall-clock reading in
// a daylight-saving gap (its choice there is the C library's own), out-of-range seconds, and
// zones whose clocks do not run at 86400 seconds a day (leap seconds).
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

namespace SchedulerVer3 {

class LocalZone {
 public:
  // The zone that the process's TZ (else /etc/localtime) names now, with the calling thread's
  // tables; the reference stays valid for the thread's lifetime.
  static const LocalZone& Current();

  // localtime_r: the broken-down local time of a moment; false when it cannot be converted.
  bool ToFields(int64_t seconds, std::tm& fields) const;

  // mktime with the daylight flag left to the C library, except that a reading that occurs
  // twice (the hour repeated when daylight saving ends) is always its earlier moment: reads the
  // fields (out-of-range ones carry over, tm_isdst is not read) and answers the moment, and
  // rewrites the fields as localtime_r reads that moment. -1 (the fields undefined) when the
  // conversion fails or the moment lies before 1970.
  int64_t Convert(std::tm& fields) const;

  // Whether the conversions so far came from the tables (false once the zone showed a day that
  // the tables cannot follow, such as a leap second).
  bool UsesTables() const;

  LocalZone() = default;
  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

 private:
  struct State {
    long gmtoff;
    int isdst;
    const char* name;
    bool operator==(const State& o) const { return gmtoff == o.gmtoff && isdst == o.isdst && name == o.name; }
    bool operator!=(const State& o) const { return !(*this == o); }
  };
  // The zone's state from `start` to the next segment's start (or the chunk's end).
  struct Segment {
    int64_t start;
    State state;
  };
  struct Chunk {
    std::vector<Segment> segments;  // the first starts at the chunk's start
  };

  // Whether the tables still belong to the zone the C library would read now.
  bool Matches(const char* tz) const;
  void Reset(const char* tz);
  const Chunk* ChunkOf(int64_t seconds) const;
  Chunk Learn(int64_t index) const;
  // The C library's state at a moment; false when it cannot convert it or its fields do not
  // follow from the offset.
  bool Probe(int64_t seconds, State& state) const;
  int64_t LibraryConvert(std::tm& fields) const;

  bool tz_set_ = false;
  std::string tz_;
  // Identity of /etc/localtime when TZ is not set.
  dev_t file_dev_ = 0;
  ino_t file_ino_ = 0;
  time_t file_mtime_ = 0;
  long file_mtime_ns_ = 0;
  bool known_ = false;
  // The table cannot follow the zone: every conversion goes to the C library.
  mutable bool library_only_ = false;
  mutable std::unordered_map<int64_t, Chunk> chunks_;
  mutable int64_t last_index_ = 0;
  mutable const Chunk* last_chunk_ = nullptr;
};

// gmtime_r and timegm by date arithmetic, with the fields gmtime_r gives.
bool UtcFields(int64_t seconds, std::tm& fields);
// Seconds of a broken-down UTC time, out-of-range fields carried over; false when the fields
// are beyond what the arithmetic here takes (the caller asks the C library then).
bool UtcSeconds(const std::tm& fields, int64_t& seconds);

}  // namespace SchedulerVer3
