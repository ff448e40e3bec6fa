// The process's local time zone for the trigger calendar: localtime_r and mktime (and gmtime_r
// and timegm) answered from tables of the zone's offsets instead of the C library's zone code.
//
// A search converts dates to moments and back a dozen times per call; glibc takes a lock,
// re-reads TZ and searches its transitions each time, which costs far more than the calendar
// arithmetic around it. The tables are learned from the C library itself, two UTC days at a
// time, when a conversion first needs them: the zone's offset, daylight flag and abbreviation
// are read at the span's start, once a day within it and at its end (a reading that
// neighbouring spans share), and every change is pinned to its second. A conversion is then a
// lookup of the span and date arithmetic, with the fields the C library gives.
//
// The tables are shared by the threads of the process, as the zone is: one set per zone, keyed
// by the zone's name as the C library reads it (the TZ variable, or when TZ is not set the
// identity and modification time of /etc/localtime), kept for the process's lifetime. A span
// once learned is found without a lock. Before the first conversion of a call that the tables
// leave to the C library (and before learning), tzset brings the C library's own state to the
// zone the process names now. Whatever the tables cannot answer exactly goes to the C library:
// a wall-clock reading in a daylight-saving gap (its choice there is the C library's own),
// out-of-range seconds, and zones whose clocks do not run at 86400 seconds a day (leap
// seconds), where every local and UTC conversion is the C library's.
#pragma once

#include <cstdint>
#include <ctime>

namespace SchedulerVer3 {

class LocalZone {
 public:
  // The zone that the process's TZ (else /etc/localtime) names now, as the C library reads it
  // after tzset; the reference stays valid for the process's lifetime.
  static const LocalZone& Current();

  // localtime_r: the broken-down local time of a moment; false when it cannot be converted.
  bool ToFields(int64_t seconds, std::tm& fields) const;

  // mktime with the daylight flag left to the C library, except that a reading that occurs
  // twice (the hour repeated when daylight saving ends) is always its earlier moment: reads the
  // fields (out-of-range ones carry over, tm_isdst is not read) and answers the moment, and
  // rewrites the fields as localtime_r reads that moment. -1 (the fields undefined) when the
  // conversion fails or the moment lies before 1970.
  int64_t Convert(std::tm& fields) const;

  // gmtime_r, and timegm with the fields rewritten as gmtime_r reads the moment (-1 when the
  // conversion fails or the moment lies before 1970), as the C library answers them in this
  // zone (which counts leap seconds in UTC too where the zone has them).
  bool ToUtcFields(int64_t seconds, std::tm& fields) const;
  int64_t ConvertUtc(std::tm& fields) const;

  // Brings the C library's own state (which localtime_r and gmtime_r read) to this zone, once
  // per Current() on the calling thread: before a conversion by the C library directly.
  void SyncLibrary() const;

  // Whether the conversions come from the tables (false for a zone that the tables cannot
  // follow, such as one with leap seconds).
  bool UsesTables() const;

  LocalZone(const LocalZone&) = delete;
  LocalZone& operator=(const LocalZone&) = delete;

  // The tables of a zone, and one span of them (defined with the conversions).
  struct Tables;
  struct Span;

 private:
  // tables: null for a zone converted by the C library alone.
  explicit LocalZone(Tables* tables) : tables_(tables) {}

  // The span holding a moment; null when the conversion goes to the C library.
  const Span* SpanOf(int64_t seconds) const;
  int64_t LibraryConvert(std::tm& fields) const;

  Tables* const tables_;
};

// gmtime_r and timegm by date arithmetic, with the fields gmtime_r gives.
bool UtcFields(int64_t seconds, std::tm& fields);
// Seconds of a broken-down UTC time, out-of-range fields carried over; false when the fields
// are beyond what the arithmetic here takes (the caller asks the C library then).
bool UtcSeconds(const std::tm& fields, int64_t& seconds);

}  // namespace SchedulerVer3
