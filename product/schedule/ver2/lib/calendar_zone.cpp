#include "product/schedule/ver2/lib/calendar_zone.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace SchedulerVer3 {

namespace {

constexpr int64_t kDay = 86400;
// Chunks of 2^25 seconds (388 days).
constexpr int kChunkShift = 25;
constexpr int64_t kChunkSeconds = int64_t{1} << kChunkShift;
// The moments the tables take: from before 1970 (a wall-clock reading on 1 January 1970 east of
// UTC lies there) to beyond the last day of the year 65535. Offsets stay below a day.
constexpr int64_t kFirstSeconds = -(int64_t{1} << 35);
constexpr int64_t kLastSeconds = int64_t{1} << 42;
// Tables of at most this many chunks per thread; a search that wanders further starts afresh.
constexpr size_t kMaxChunks = 1024;
// No zone moves its clocks by more than this at once.
constexpr time_t kLongestDaylightShift = 3 * 3600;
constexpr const char* kZoneFile = "/etc/localtime";

int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t q = value / divisor;
  return q * divisor > value ? q - 1 : q;
}

int64_t ChunkIndex(int64_t seconds) { return FloorDiv(seconds, kChunkSeconds); }

// Days added to make every day count of the tables positive: a whole number of 400-year
// cycles, counted from 1 March of the year 0 (so that a leap day ends its year).
constexpr uint32_t kCycles = 10;
constexpr int64_t kDayBias = 719468 + 146097 * int64_t{kCycles};
static_assert(-(kFirstSeconds / kDay) < 146097 * int64_t{kCycles}, "the bias covers the tables' first day");
constexpr int64_t kSecondBias = kDayBias * kDay;

// The date and time of day of a wall-clock count of seconds since 1970-01-01 00:00, within the
// tables' span (the civil-from-days algorithm in unsigned 32-bit arithmetic on biased counts).
void WallFields(int64_t wall, std::tm& fields) {
  const uint64_t biased = static_cast<uint64_t>(wall + kSecondBias);
  const uint32_t z = static_cast<uint32_t>(biased / kDay);
  const uint32_t second_of_day = static_cast<uint32_t>(biased - uint64_t{z} * kDay);
  const uint32_t era = z / 146097;
  const uint32_t doe = z - era * 146097;
  const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);  // from 1 March
  const uint32_t mp = (5 * doy + 2) / 153;
  const bool january_or_february = mp >= 10;
  const int64_t year = static_cast<int64_t>(yoe) + int64_t{era} * 400 - 400 * int64_t{kCycles} +
                       (january_or_february ? 1 : 0);
  // Whether the calendar year in which this March-based year starts is a leap year.
  const bool leap = yoe % 4 == 0 && (yoe % 100 != 0 || yoe == 0);
  fields.tm_year = static_cast<int>(year - 1900);
  fields.tm_mon = static_cast<int>(january_or_february ? mp - 10 : mp + 2);
  fields.tm_mday = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  fields.tm_hour = static_cast<int>(second_of_day / 3600);
  fields.tm_min = static_cast<int>(second_of_day / 60 % 60);
  fields.tm_sec = static_cast<int>(second_of_day % 60);
  fields.tm_wday = static_cast<int>((z + 3) % 7);
  fields.tm_yday = static_cast<int>(january_or_february ? doy - 306 : doy + 59 + (leap ? 1 : 0));
}

// The wall-clock count of broken-down fields, carrying out-of-range months, days, hours and
// minutes as mktime does; false for seconds outside 0-59 (mktime adds those to the moment it
// finds, not to the reading) and for fields too large to be a date of the tables. normal: the
// fields needed no carrying.
bool WallSeconds(const std::tm& fields, int64_t& wall, bool& normal) {
  constexpr int kLargest = 1 << 24;
  if (fields.tm_sec < 0 || fields.tm_sec > 59) return false;
  for (const int v : {fields.tm_min, fields.tm_hour, fields.tm_mday, fields.tm_mon}) {
    if (v < -kLargest || v > kLargest) return false;
  }
  int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
  int month = fields.tm_mon;  // 0-11 after the carry
  normal = month >= 0 && month <= 11;
  if (!normal) {
    year += FloorDiv(month, 12);
    month -= static_cast<int>(FloorDiv(month, 12) * 12);
  }
  if (year < 1900 || year > 70000) return false;
  // The days-from-civil algorithm on a March-based year, biased like WallFields.
  const uint32_t y = static_cast<uint32_t>(year + 400 * int64_t{kCycles} - (month < 2 ? 1 : 0));
  const uint32_t era = y / 400;
  const uint32_t yoe = y - era * 400;
  const uint32_t mp = month < 2 ? static_cast<uint32_t>(month) + 10 : static_cast<uint32_t>(month) - 2;
  const uint32_t doe = yoe * 365 + yoe / 4 - yoe / 100 + (153 * mp + 2) / 5;
  const int64_t days = int64_t{era} * 146097 + doe - kDayBias + fields.tm_mday - 1;
  wall = days * kDay + static_cast<int64_t>(fields.tm_hour) * 3600 + static_cast<int64_t>(fields.tm_min) * 60 +
         fields.tm_sec;
  if (normal) {
    const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
    constexpr int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int month_days = month == 1 && leap ? 29 : kMonthDays[month];
    normal = fields.tm_mday >= 1 && fields.tm_mday <= month_days && fields.tm_hour >= 0 && fields.tm_hour <= 23 &&
             fields.tm_min >= 0 && fields.tm_min <= 59;
  }
  return wall >= kFirstSeconds + kDay && wall < kLastSeconds - kDay;
}

// Weekday and day of the year of normal fields, from their wall-clock count.
void CompleteFields(int64_t wall, std::tm& fields) {
  constexpr int kYearDays[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const int64_t year = static_cast<int64_t>(fields.tm_year) + 1900;
  const bool leap = year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
  const uint64_t z = static_cast<uint64_t>(wall + kSecondBias) / kDay;
  fields.tm_wday = static_cast<int>((z + 3) % 7);
  fields.tm_yday = kYearDays[fields.tm_mon] + (leap && fields.tm_mon > 1 ? 1 : 0) + fields.tm_mday - 1;
}

bool SameWallClock(const std::tm& a, const std::tm& b) {
  return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
         a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

bool SameFields(const std::tm& a, const std::tm& b) {
  return SameWallClock(a, b) && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday;
}

// The moment of LocalZone::Convert from the C library. glibc's choice between the two readings
// of a repeated wall-clock hour depends on the offset of the conversion it made before (in any
// thread), so the earlier reading is taken explicitly.
int64_t LibraryEarliestSeconds(std::tm fields) {
  fields.tm_isdst = -1;
  const time_t first = std::mktime(&fields);
  if (first < 0) return -1;
  // An earlier reading exists only where the offset changed within the hours before.
  const time_t before = first - kLongestDaylightShift;
  std::tm earlier{};
  if (localtime_r(&before, &earlier) != nullptr && earlier.tm_gmtoff == fields.tm_gmtoff) return first;
  std::tm other = fields;
  other.tm_isdst = fields.tm_isdst > 0 ? 0 : 1;
  const time_t second = std::mktime(&other);
  if (second >= 0 && second < first) {
    std::tm back{};
    if (localtime_r(&second, &back) != nullptr && SameWallClock(back, fields)) return second;
  }
  return first;
}

const char* UtcName() {
  static const char* const name = [] {
    const time_t zero = 0;
    std::tm fields{};
    return gmtime_r(&zero, &fields) != nullptr ? fields.tm_zone : "GMT";
  }();
  return name;
}

}  // namespace

const LocalZone& LocalZone::Current() {
  thread_local LocalZone zone;
  const char* tz = std::getenv("TZ");
  if (!zone.Matches(tz)) zone.Reset(tz);
  return zone;
}

bool LocalZone::Matches(const char* tz) const {
  if (!known_) return false;
  if (tz != nullptr) return tz_set_ && std::strcmp(tz_.c_str(), tz) == 0;
  if (tz_set_) return false;
  struct stat file {};
  if (stat(kZoneFile, &file) != 0) return file_ino_ == 0 && file_dev_ == 0;
  return file.st_dev == file_dev_ && file.st_ino == file_ino_ && file.st_mtim.tv_sec == file_mtime_ &&
         file.st_mtim.tv_nsec == file_mtime_ns_;
}

void LocalZone::Reset(const char* tz) {
  tzset();
  known_ = true;
  tz_set_ = tz != nullptr;
  tz_ = tz != nullptr ? tz : "";
  file_dev_ = 0;
  file_ino_ = 0;
  file_mtime_ = 0;
  file_mtime_ns_ = 0;
  struct stat file {};
  if (tz == nullptr && stat(kZoneFile, &file) == 0) {
    file_dev_ = file.st_dev;
    file_ino_ = file.st_ino;
    file_mtime_ = file.st_mtim.tv_sec;
    file_mtime_ns_ = file.st_mtim.tv_nsec;
  }
  library_only_ = false;
  chunks_.clear();
  last_chunk_ = nullptr;
}

bool LocalZone::UsesTables() const { return !library_only_; }

bool LocalZone::Probe(int64_t seconds, State& state) const {
  const time_t t = static_cast<time_t>(seconds);
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return false;
  state = State{fields.tm_gmtoff, fields.tm_isdst, fields.tm_zone};
  if (fields.tm_gmtoff <= -kDay || fields.tm_gmtoff >= kDay) return false;
  std::tm derived{};
  WallFields(seconds + fields.tm_gmtoff, derived);
  return SameFields(derived, fields);
}

LocalZone::Chunk LocalZone::Learn(int64_t index) const {
  // Read the zone the C library would read now, as mktime does before it converts.
  tzset();
  Chunk chunk;
  const int64_t start = index * kChunkSeconds;
  const int64_t last = start + kChunkSeconds - 1;
  int64_t from = start;
  State from_state{};
  if (!Probe(from, from_state)) {
    library_only_ = true;
    return chunk;
  }
  chunk.segments.push_back(Segment{from, from_state});
  while (from < last) {
    int64_t to = std::min(from + kDay, last);
    State to_state{};
    if (!Probe(to, to_state)) {
      library_only_ = true;
      return chunk;
    }
    if (to_state == from_state) {
      from = to;
      continue;
    }
    // The state changes in (from, to]: find the second it changes at.
    while (to - from > 1) {
      const int64_t mid = from + (to - from) / 2;
      State mid_state{};
      if (!Probe(mid, mid_state)) {
        library_only_ = true;
        return chunk;
      }
      if (mid_state == from_state) {
        from = mid;
      } else {
        to = mid;
        to_state = mid_state;
      }
    }
    chunk.segments.push_back(Segment{to, to_state});
    from = to;
    from_state = to_state;
  }
  return chunk;
}

const LocalZone::Chunk* LocalZone::ChunkOf(int64_t seconds) const {
  const int64_t index = ChunkIndex(seconds);
  if (last_chunk_ != nullptr && index == last_index_) return last_chunk_;
  auto it = chunks_.find(index);
  if (it == chunks_.end()) {
    if (chunks_.size() >= kMaxChunks) chunks_.clear();
    it = chunks_.emplace(index, Learn(index)).first;
  }
  last_index_ = index;
  last_chunk_ = &it->second;
  return last_chunk_;
}

bool LocalZone::ToFields(int64_t seconds, std::tm& fields) const {
  if (!library_only_ && seconds >= kFirstSeconds && seconds < kLastSeconds) {
    const Chunk* chunk = ChunkOf(seconds);
    if (!library_only_) {
      const auto& segments = chunk->segments;
      size_t i = segments.size() - 1;
      while (i > 0 && segments[i].start > seconds) --i;
      const State& state = segments[i].state;
      WallFields(seconds + state.gmtoff, fields);
      fields.tm_isdst = state.isdst;
      fields.tm_gmtoff = state.gmtoff;
      fields.tm_zone = state.name;
      return true;
    }
  }
  const time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &fields) != nullptr;
}

int64_t LocalZone::LibraryConvert(std::tm& fields) const {
  const int64_t seconds = LibraryEarliestSeconds(fields);
  if (seconds < 0 || !ToFields(seconds, fields)) return -1;
  return seconds;
}

int64_t LocalZone::Convert(std::tm& fields) const {
  int64_t wall = 0;
  bool normal = false;
  if (library_only_ || !WallSeconds(fields, wall, normal)) return LibraryConvert(fields);
  // The readings of the wall clock: moments m in a stretch of constant offset o with
  // m + o = wall. Offsets stay below a day, so every reading lies within a day of the wall count.
  int64_t earliest = std::numeric_limits<int64_t>::max();
  int64_t latest = std::numeric_limits<int64_t>::min();
  // By value: learning the next chunk may drop the one it came from.
  State state{};
  bool found = false;
  for (int64_t index = ChunkIndex(wall - kDay); index <= ChunkIndex(wall + kDay); ++index) {
    const Chunk* chunk = ChunkOf(index * kChunkSeconds);
    if (library_only_) return LibraryConvert(fields);
    const auto& segments = chunk->segments;
    for (size_t i = 0; i < segments.size(); ++i) {
      const int64_t end = i + 1 < segments.size() ? segments[i + 1].start : (index + 1) * kChunkSeconds;
      const int64_t moment = wall - segments[i].state.gmtoff;
      if (moment < segments[i].start || moment >= end) continue;
      latest = std::max(latest, moment);
      if (moment < earliest) {
        earliest = moment;
        state = segments[i].state;
        found = true;
      }
    }
  }
  if (found && latest < 0) return -1;  // before 1970
  // No reading (a daylight-saving gap), or readings on both sides of the moment 0: the C
  // library decides.
  if (!found || earliest < 0) return LibraryConvert(fields);
  // The moment reads as the wall clock asked for, carried over where the fields needed it.
  if (normal) {
    CompleteFields(wall, fields);
  } else {
    WallFields(wall, fields);
  }
  fields.tm_isdst = state.isdst;
  fields.tm_gmtoff = state.gmtoff;
  fields.tm_zone = state.name;
  return earliest;
}

bool UtcFields(int64_t seconds, std::tm& fields) {
  if (seconds < kFirstSeconds || seconds >= kLastSeconds) {
    const time_t t = static_cast<time_t>(seconds);
    return gmtime_r(&t, &fields) != nullptr;
  }
  WallFields(seconds, fields);
  fields.tm_isdst = 0;
  fields.tm_gmtoff = 0;
  fields.tm_zone = UtcName();
  return true;
}

bool UtcSeconds(const std::tm& fields, int64_t& seconds) {
  bool normal = false;
  return WallSeconds(fields, seconds, normal);
}

}  // namespace SchedulerVer3
