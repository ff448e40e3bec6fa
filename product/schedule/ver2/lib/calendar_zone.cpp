#include "product/schedule/ver2/lib/calendar_zone.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace SchedulerVer3 {

namespace {

constexpr int64_t kDay = 86400;

// Spans of two UTC days, learned when a conversion first needs them.
constexpr int64_t kSpanSeconds = 2 * kDay;
// The moments the tables take: from before 1970 (a wall-clock reading on 1 January 1970 east of
// UTC lies there) to beyond the last day of the year 65535. Offsets stay below a day.
constexpr int64_t kFirstSeconds = -(int64_t{1} << 35);
constexpr int64_t kLastSeconds = int64_t{1} << 42;
// Spans kept per zone at most (720 years of them); conversions in further spans go to the C
// library.
constexpr size_t kMaxSpans = size_t{1} << 17;
// At most this many changes of the zone's state in one span; a zone with more is converted by
// the C library.
constexpr int kMaxSegments = 4;
// Spans found by one look, by the low bits of their index (22 years without two sharing a
// place); the others through the three levels below.
constexpr size_t kRecentSpans = 4096;
// Zones kept per process (each TZ value, and each version of /etc/localtime, is one); zones
// named after these many are converted by the C library.
constexpr size_t kMaxZones = 64;
// A change of the zone's state is first looked for among the moments on this grid (offsets and
// the wall-clock times of changes are whole quarter hours nearly everywhere), then to the second.
constexpr int64_t kChangeGrid = 900;
// No zone moves its clocks by more than this at once.
constexpr time_t kLongestDaylightShift = 3 * 3600;
constexpr const char* kZoneFile = "/etc/localtime";

int64_t FloorDiv(int64_t value, int64_t divisor) {
  const int64_t q = value / divisor;
  return q * divisor > value ? q - 1 : q;
}

int64_t SpanIndex(int64_t seconds) { return FloorDiv(seconds, kSpanSeconds); }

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

struct State {
  long gmtoff;
  int isdst;
  const char* name;
  bool operator==(const State& o) const { return gmtoff == o.gmtoff && isdst == o.isdst && name == o.name; }
  bool operator!=(const State& o) const { return !(*this == o); }
};

// Whether the C library's own state may still hold another zone than the one the calling
// thread's current call looked up: glibc reads TZ (and /etc/localtime) again only in tzset and
// mktime, and localtime_r and gmtime_r read what it holds. Set by every Current(), cleared by
// the first tzset the call needs.
thread_local bool library_state_stale = true;

// Brings the C library's state to the zone the process names now, once per call.
void SyncLibraryState() {
  if (!library_state_stale) return;
  tzset();
  library_state_stale = false;
}

// The zone's state from `start` to the next segment's start (or the span's end).
struct Segment {
  int64_t start;
  State state;
};

// The C library's state at a moment; false when it cannot convert it or its fields do not
// follow from the offset.
bool Probe(int64_t seconds, State& state) {
  const time_t t = static_cast<time_t>(seconds);
  std::tm fields{};
  if (localtime_r(&t, &fields) == nullptr) return false;
  state = State{fields.tm_gmtoff, fields.tm_isdst, fields.tm_zone};
  if (fields.tm_gmtoff <= -kDay || fields.tm_gmtoff >= kDay) return false;
  std::tm derived{};
  WallFields(seconds + fields.tm_gmtoff, derived);
  return SameFields(derived, fields);
}

// Whether the C library's UTC runs at 86400 seconds a day in the zone it holds now (glibc
// counts a zone's leap seconds in gmtime_r too): looked at beyond the last leap second known
// and far beyond it, since their count only grows.
bool UtcFollowsArithmetic() {
  for (const int64_t seconds : {int64_t{1} << 31, int64_t{1} << 40}) {
    const time_t t = static_cast<time_t>(seconds);
    std::tm library{};
    if (gmtime_r(&t, &library) == nullptr) return false;
    std::tm derived{};
    WallFields(seconds, derived);
    if (!SameFields(derived, library)) return false;
  }
  return true;
}

// Identity of /etc/localtime, as glibc compares it before it reads the file again.
struct FileIdentity {
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  time_t mtime = 0;
  long mtime_ns = 0;

  static FileIdentity Of(const char* path) {
    FileIdentity id;
    struct stat file {};
    if (stat(path, &file) != 0) return id;
    id.exists = true;
    id.dev = file.st_dev;
    id.ino = file.st_ino;
    id.mtime = file.st_mtim.tv_sec;
    id.mtime_ns = file.st_mtim.tv_nsec;
    return id;
  }
  bool operator==(const FileIdentity& o) const {
    return exists == o.exists && dev == o.dev && ino == o.ino && mtime == o.mtime && mtime_ns == o.mtime_ns;
  }
};

// The zone's name as the C library would read it now: TZ, or when TZ is not set the identity of
// /etc/localtime.
struct ZoneName {
  const char* tz;
  FileIdentity file;

  static ZoneName Now() {
    const char* tz = std::getenv("TZ");
    return ZoneName{tz, tz == nullptr ? FileIdentity::Of(kZoneFile) : FileIdentity{}};
  }
};

}  // namespace

struct LocalZone::Span {
  int64_t index;
  Segment segments[kMaxSegments];  // the first starts at the span's start
  int count;
  State end;  // the state at the next span's start
};

namespace {

// The spans of the tables' range, in three levels: a leaf holds 16 spans, a branch 1024 leaves
// (90 years), the root every branch. Leaves and branches are made when a span in them is first
// learned.
constexpr int64_t kFirstSpan = -((-kFirstSeconds + kSpanSeconds - 1) / kSpanSeconds);
constexpr int64_t kLastSpan = (kLastSeconds + kSpanSeconds - 1) / kSpanSeconds;
constexpr int kLeafBits = 4;
constexpr int kBranchBits = 10;
constexpr size_t kRootSize = static_cast<size_t>((kLastSpan - kFirstSpan) >> (kLeafBits + kBranchBits)) + 1;

struct Leaf {
  std::atomic<const LocalZone::Span*> spans[size_t{1} << kLeafBits] = {};
};
struct Branch {
  std::atomic<Leaf*> leaves[size_t{1} << kBranchBits] = {};
};

// The entry of `slot`, made when there is none yet (by this thread or another).
template <typename T>
T* MadeIn(std::atomic<T*>& slot) {
  T* held = slot.load(std::memory_order_acquire);
  if (held != nullptr) return held;
  auto made = std::make_unique<T>();
  if (slot.compare_exchange_strong(held, made.get(), std::memory_order_acq_rel)) return made.release();
  return held;
}

}  // namespace

// One zone's tables, shared by every thread and kept for the process's lifetime, so that the
// spans a conversion holds stay valid whatever other threads learn or the process's TZ becomes.
struct LocalZone::Tables {
  const LocalZone zone{this};
  bool tz_set = false;
  std::string tz;
  FileIdentity file;
  // The tables cannot follow the zone: every conversion goes to the C library.
  std::atomic<bool> library_only{false};

  bool Names(const ZoneName& name) const {
    if (name.tz != nullptr) return tz_set && tz == name.tz;
    return !tz_set && file == name.file;
  }

  // The span of an index (kFirstSpan <= index < kLastSpan), learned from the C library (which
  // holds this zone) when no thread has learned it yet; null when the tables cannot follow the
  // zone there, or hold enough spans.
  const Span* Find(int64_t index) {
    std::atomic<const Span*>& place = recent[static_cast<uint64_t>(index) % kRecentSpans];
    const Span* span = place.load(std::memory_order_acquire);
    if (span != nullptr && span->index == index) return span;
    span = FindOrLearn(index);
    if (span != nullptr) place.store(span, std::memory_order_release);
    return span;
  }

 private:
  const Span* FindOrLearn(int64_t index) {
    const Span* span = Known(index);
    if (span != nullptr) return span;
    if (count.load(std::memory_order_relaxed) >= kMaxSpans) return nullptr;
    // Another thread may have brought the C library to another zone since this call's tzset:
    // a span is learned after a tzset of its own, and kept only if the process names this zone
    // still once it is learned.
    tzset();
    std::unique_ptr<Span> learned = Learn(index);
    if (!Names(ZoneName::Now())) return nullptr;
    if (!learned) {
      library_only.store(true, std::memory_order_relaxed);
      return nullptr;
    }
    const uint64_t offset = static_cast<uint64_t>(index - kFirstSpan);
    Branch* branch = MadeIn(root[offset >> (kLeafBits + kBranchBits)]);
    Leaf* leaf = MadeIn(branch->leaves[(offset >> kLeafBits) & ((1u << kBranchBits) - 1)]);
    std::atomic<const Span*>& slot = leaf->spans[offset & ((1u << kLeafBits) - 1)];
    // Another thread may have learned the same span meanwhile; its copy is the one kept.
    const Span* held = nullptr;
    if (!slot.compare_exchange_strong(held, learned.get(), std::memory_order_acq_rel)) return held;
    count.fetch_add(1, std::memory_order_relaxed);
    return learned.release();
  }

  // The span of an index if a thread learned it.
  const Span* Known(int64_t index) const {
    if (index < kFirstSpan || index >= kLastSpan) return nullptr;
    const uint64_t offset = static_cast<uint64_t>(index - kFirstSpan);
    const Branch* branch = root[offset >> (kLeafBits + kBranchBits)].load(std::memory_order_acquire);
    if (branch == nullptr) return nullptr;
    const auto& leaf_place = branch->leaves[(offset >> kLeafBits) & ((1u << kBranchBits) - 1)];
    const Leaf* leaf = leaf_place.load(std::memory_order_acquire);
    if (leaf == nullptr) return nullptr;
    return leaf->spans[offset & ((1u << kLeafBits) - 1)].load(std::memory_order_acquire);
  }

  // The state at a span's boundary: from the neighbouring span when one is learned, else read.
  bool BoundaryState(int64_t seconds, const Span* next, const Span* previous, State& state) const {
    if (next != nullptr) {
      state = next->segments[0].state;
      return true;
    }
    if (previous != nullptr) {
      state = previous->end;
      return true;
    }
    return Probe(seconds, state);
  }

  // The second in (from, to] at which the state changes from `from_state` to `to_state`, the
  // state at `to`; to - from is at most a day. False when a probe fails.
  static bool PinChange(int64_t from, const State& from_state, int64_t& to, State& to_state) {
    // The moments on the grid first: the change lies at or before the first of them whose
    // state differs.
    int64_t low = FloorDiv(from, kChangeGrid) + 1;  // grid indices, from < low * grid
    int64_t high = FloorDiv(to - 1, kChangeGrid);   // high * grid < to
    while (low <= high) {
      const int64_t mid = low + (high - low) / 2;
      State mid_state{};
      if (!Probe(mid * kChangeGrid, mid_state)) return false;
      if (mid_state == from_state) {
        from = mid * kChangeGrid;
        low = mid + 1;
      } else {
        to = mid * kChangeGrid;
        to_state = mid_state;
        high = mid - 1;
      }
    }
    // Then to the second: nearly always the change is on the grid point itself.
    if (to - from > 1 && to % kChangeGrid == 0) {
      State before{};
      if (!Probe(to - 1, before)) return false;
      if (before == from_state) return true;
    }
    while (to - from > 1) {
      const int64_t mid = from + (to - from) / 2;
      State mid_state{};
      if (!Probe(mid, mid_state)) return false;
      if (mid_state == from_state) {
        from = mid;
      } else {
        to = mid;
        to_state = mid_state;
      }
    }
    return true;
  }

  // The zone's state at the span's start, once a day within it and at the next span's start
  // (the boundaries from the neighbouring spans where they are learned), and every change
  // between them pinned to its second.
  std::unique_ptr<Span> Learn(int64_t index) const {
    auto span = std::make_unique<Span>();
    span->index = index;
    const int64_t start = index * kSpanSeconds;
    const int64_t end = start + kSpanSeconds;
    State from_state{};
    if (!BoundaryState(start, nullptr, Known(index - 1), from_state) ||
        !BoundaryState(end, Known(index + 1), nullptr, span->end)) {
      return nullptr;
    }
    span->segments[0] = Segment{start, from_state};
    span->count = 1;
    int64_t from = start;
    while (from < end) {
      int64_t to = std::min(from + kDay, end);
      State to_state = span->end;
      if (to < end && !Probe(to, to_state)) return nullptr;
      if (to_state == from_state) {
        from = to;
        continue;
      }
      if (!PinChange(from, from_state, to, to_state)) return nullptr;
      if (to == end) break;  // the change starts the next span
      if (span->count == kMaxSegments) return nullptr;
      span->segments[span->count++] = Segment{to, to_state};
      from = to;
      from_state = to_state;
    }
    return span;
  }

  std::atomic<const Span*> recent[kRecentSpans] = {};
  std::atomic<Branch*> root[kRootSize] = {};
  std::atomic<size_t> count{0};
};

namespace {

// Every zone the process has named; never freed, since threads may hold their spans.
struct Registry {
  std::mutex mutex;
  std::vector<LocalZone::Tables*> zones;
  std::atomic<LocalZone::Tables*> last{nullptr};
};

Registry& Zones() {
  static Registry* const registry = new Registry;
  return *registry;
}

// The tables of the zone the process names now; null when no more zones are kept.
LocalZone::Tables* TablesNow() {
  const ZoneName name = ZoneName::Now();
  Registry& registry = Zones();
  LocalZone::Tables* last = registry.last.load(std::memory_order_acquire);
  if (last != nullptr && last->Names(name)) return last;
  std::lock_guard<std::mutex> lock(registry.mutex);
  LocalZone::Tables* found = nullptr;
  for (LocalZone::Tables* zone : registry.zones) {
    if (zone->Names(name)) {
      found = zone;
      break;
    }
  }
  if (found == nullptr) {
    if (registry.zones.size() >= kMaxZones) return nullptr;
    SyncLibraryState();
    found = new LocalZone::Tables;
    found->tz_set = name.tz != nullptr;
    found->tz = name.tz != nullptr ? name.tz : "";
    found->file = name.file;
    found->library_only.store(!UtcFollowsArithmetic(), std::memory_order_relaxed);
    registry.zones.push_back(found);
  }
  registry.last.store(found, std::memory_order_release);
  return found;
}

}  // namespace

const LocalZone& LocalZone::Current() {
  static const LocalZone library_only(nullptr);
  library_state_stale = true;
  const Tables* tables = TablesNow();
  return tables != nullptr ? tables->zone : library_only;
}

void LocalZone::SyncLibrary() const { SyncLibraryState(); }

bool LocalZone::UsesTables() const {
  return tables_ != nullptr && !tables_->library_only.load(std::memory_order_relaxed);
}

const LocalZone::Span* LocalZone::SpanOf(int64_t seconds) const {
  if (!UsesTables() || seconds < kFirstSeconds || seconds >= kLastSeconds) return nullptr;
  return tables_->Find(SpanIndex(seconds));
}

bool LocalZone::ToFields(int64_t seconds, std::tm& fields) const {
  const Span* span = SpanOf(seconds);
  if (span != nullptr) {
    const Segment* segments = span->segments;
    int i = span->count - 1;
    while (i > 0 && segments[i].start > seconds) --i;
    const State& state = segments[i].state;
    WallFields(seconds + state.gmtoff, fields);
    fields.tm_isdst = state.isdst;
    fields.tm_gmtoff = state.gmtoff;
    fields.tm_zone = state.name;
    return true;
  }
  SyncLibraryState();
  const time_t t = static_cast<time_t>(seconds);
  return localtime_r(&t, &fields) != nullptr;
}

int64_t LocalZone::LibraryConvert(std::tm& fields) const {
  SyncLibraryState();
  const int64_t seconds = LibraryEarliestSeconds(fields);
  if (seconds < 0 || !ToFields(seconds, fields)) return -1;
  return seconds;
}

int64_t LocalZone::Convert(std::tm& fields) const {
  int64_t wall = 0;
  bool normal = false;
  if (!UsesTables() || !WallSeconds(fields, wall, normal)) return LibraryConvert(fields);
  // The readings of the wall clock: moments m in a stretch of constant offset o with
  // m + o = wall. Offsets stay below a day, so every reading lies within a day of the wall count.
  int64_t earliest = std::numeric_limits<int64_t>::max();
  int64_t latest = std::numeric_limits<int64_t>::min();
  State state{};
  bool found = false;
  for (int64_t index = SpanIndex(wall - kDay); index <= SpanIndex(wall + kDay); ++index) {
    const Span* span = SpanOf(index * kSpanSeconds);
    if (span == nullptr) return LibraryConvert(fields);
    const Segment* segments = span->segments;
    for (int i = 0; i < span->count; ++i) {
      const int64_t end = i + 1 < span->count ? segments[i + 1].start : (index + 1) * kSpanSeconds;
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

bool LocalZone::ToUtcFields(int64_t seconds, std::tm& fields) const {
  if (UsesTables() && seconds >= kFirstSeconds && seconds < kLastSeconds) return UtcFields(seconds, fields);
  SyncLibraryState();
  const time_t t = static_cast<time_t>(seconds);
  return gmtime_r(&t, &fields) != nullptr;
}

int64_t LocalZone::ConvertUtc(std::tm& fields) const {
  int64_t seconds = 0;
  if (!UsesTables() || !UtcSeconds(fields, seconds)) {
    SyncLibraryState();
    fields.tm_isdst = 0;
    seconds = static_cast<int64_t>(timegm(&fields));
  }
  return seconds < 0 || !ToUtcFields(seconds, fields) ? -1 : seconds;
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
