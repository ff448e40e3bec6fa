// Readers of the values of a JSON job document.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/json_parser"

#include <json/value.h>

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

namespace {

// Turns members of an already parsed JSON object into the typed values of the scheduler records,
// throwing at the first value that does not fit. The readers that take a parent and a name fetch
// the member through GetJsonValue, check its JSON type and then convert it. Text forms of
// durations, times and dates go to Read helpers that only answer true or false; the calling reader
// turns false into an error with the key path. Object forms hand their own path down to ParseInt
// and ParseString, so a missing or mistyped inner member is named by its full path.
constexpr uint32_t kMaxSeconds = std::numeric_limits<uint32_t>::max();

// ParseDuration, ParseTime and ParseDate end in a call to Raise with no return after it, which
// relies on the noreturn mark. The caller supplies the location, so the error points at the
// failing reader and not at this helper.
[[noreturn]] void Raise(const std::string& text, Common::ErrorLocation location) {
  throw Common::MakeTextError(Scheduler::kRestErrorInvalidDocument, text.c_str(), location);
}

// Adds the blank and the quotes itself, while `after` brings its own leading blank or colon:
// "Value", "job.name" and " must be string" give "Value 'job.name' must be string".
std::string Quoted(const char* before, const std::string& path, const char* after) {
  std::string text(before);
  text += " '";
  text += path;
  text += "'";
  text += after;
  return text;
}

// Clamps instead of letting the cast wrap. The comparison is made in 64 bits, so callers have to
// multiply in int64_t before calling.
uint32_t Saturate(int64_t value) {
  if (value < 0) return 0;
  if (value > static_cast<int64_t>(kMaxSeconds)) return kMaxSeconds;
  return static_cast<uint32_t>(value);
}

// strtol in base 10 over the whole of `text`, limited to 32-bit signed values.
bool ReadInteger(const std::string& text, int64_t& value) {
  const char* begin = text.c_str();
  char* end = nullptr;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would reject
  // a good number.
  errno = 0;
  long result = std::strtol(begin, &end, 10);
  // Without digits strtol leaves `end` at the start, which also covers an empty text.
  if (end == begin || errno == ERANGE) return false;
  // Where long has 64 bits, ERANGE alone would let larger values through. The limit also keeps the
  // later multiplication by 86400 far inside int64_t.
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max()) return false;
  value = result;
  return true;
}

// One duration token: a number with an optional unit letter; false when it cannot be read.
bool ReadDurationToken(std::string token, int64_t& seconds) {
  int64_t factor = 1;
  // back() needs a non-empty token; ParseDuration ensures that by starting a token only at a
  // character other than a blank. Factor 0 marks "no unit letter": the last character then stays
  // in the token and the number counts as seconds.
  switch (token.back()) {
    case 'd': factor = 86400; break;
    case 'h': factor = 3600; break;
    case 'm': factor = 60; break;
    case 's': factor = 1; break;
    default: factor = 0; break;
  }
  if (factor != 0) {
    token.pop_back();
  } else {
    factor = 1;
  }
  int64_t count = 0;
  // A lone unit letter such as "h" is empty after pop_back() and fails here.
  if (!ReadInteger(token, count)) return false;
  seconds = count * factor;
  return true;
}

// Reads exactly `digits` decimal digits at `pos`.
bool ReadDigits(const std::string& text, size_t& pos, int digits, int& value) {
  // Builds the number digit by digit: "59" goes 0, 5, 59. On success `pos` stands behind the last
  // digit, ready for the separator; after a failure it may stand midway, so callers give up at
  // once.
  value = 0;
  for (int i = 0; i < digits; ++i, ++pos) {
    // The length test has to come first. The cast is needed because isdigit is undefined for
    // negative char values.
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return false;
    value = value * 10 + (text[pos] - '0');
  }
  return true;
}

bool ReadSeparator(const std::string& text, size_t& pos, char separator) {
  if (pos >= text.size() || text[pos] != separator) return false;
  ++pos;
  return true;
}

size_t SkipSpace(const std::string& text) {
  size_t pos = 0;
  while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  return pos;
}

// "HH:MM:SS" after optional white space; what follows the seconds is ignored.
bool ReadTimeText(const std::string& text, ScheduleTimeOfDay& time) {
  size_t pos = SkipSpace(text);
  int hour = 0;
  int minute = 0;
  int second = 0;
  // The order matters: each call moves `pos` for the next, and each range test uses the number
  // just read. For "07:30:15" `pos` goes 0, 2, 3, 5, 6, 8. "7:30:15" fails, as ':' is not a digit.
  if (!ReadDigits(text, pos, 2, hour) || hour > 23 || !ReadSeparator(text, pos, ':') ||
      !ReadDigits(text, pos, 2, minute) || minute > 59 || !ReadSeparator(text, pos, ':') ||
      !ReadDigits(text, pos, 2, second) || second > 60) {
    return false;
  }
  // Stored only after all checks, so a refused text leaves `time` as it was.
  time.Second = static_cast<uint8_t>(second);
  time.Minute = static_cast<uint8_t>(minute);
  time.Hour = static_cast<uint8_t>(hour);
  return true;
}

// "YYYY-MM-DD" after optional white space; what follows the day is ignored.
bool ReadDateText(const std::string& text, ScheduleDate& date) {
  size_t pos = SkipSpace(text);
  int year = 0;
  int month = 0;
  int day = 0;
  // The first separator also refuses longer years: in "12024-01-05" the character after "1202" is
  // '4', not '-'.
  if (!ReadDigits(text, pos, 4, year) || !ReadSeparator(text, pos, '-') || !ReadDigits(text, pos, 2, month) ||
      month < 1 || month > 12 || !ReadSeparator(text, pos, '-') || !ReadDigits(text, pos, 2, day) || day < 1 ||
      day > 31) {
    return false;
  }
  date.Day = static_cast<uint8_t>(day);
  date.Month = static_cast<uint8_t>(month);
  date.Year = static_cast<uint16_t>(year);
  return true;
}

// An integer member checked against [low, high]; outside it raises "<Name> value '<path>' must
// be between <low> and <high> but is <n>".
int32_t ParseRangedInt(const Json::Value& parent, const char* member, const std::string& path, const char* name,
                       int32_t low, int32_t high, const char* function) {
  // A missing or non-integer member is reported by ParseInt under path + "." + member. The range
  // error below names only `path` and leaves it to `name` to tell which member is meant.
  int32_t value = ParseInt(parent, member, path);
  if (value < low || value > high) {
    Raise(Quoted(name, path, " must be between ") + std::to_string(low) + " and " + std::to_string(high) +
              " but is " + std::to_string(value),
          ERROR_LOCATION(SCHEDULE_SOURCE_FILE, function, __LINE__));
  }
  return value;
}

// The texts and range of one number-list reader.
struct NumberList {
  // Goes into the error location, so that it names the public reader and not the shared
  // ParseNumberList.
  const char* function;
  const char* arrayName;    // "Day numbers value"
  const char* elementName;  // "Day number value"
  int32_t high;
};

uint32_t ParseNumberList(const Json::Value& parent, const char* name, const std::string& keyPath,
                         const NumberList& list) {
  const std::string path = JoinKeyPath(name, keyPath);
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  if (!value.isArray()) {
    Raise(Quoted(list.arrayName, path, " must be array"), ERROR_LOCATION(SCHEDULE_SOURCE_FILE, list.function, __LINE__));
  }
  // Starts with nothing listed, so an empty array returns all bits set. [1, 3, 32] clears bits 0,
  // 2 and 31 and gives 0x7FFFFFFA.
  uint32_t mask = 0xFFFFFFFFu;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const Json::Value& element = value[i];
    if (!element.isInt()) {
      Raise(Quoted(list.elementName, path, " must be integer"),
            ERROR_LOCATION(SCHEDULE_SOURCE_FILE, list.function, __LINE__));
    }
    const int32_t n = element.asInt();
    // This check also guards the shift below: n - 1 stays between 0 and 31 as long as `high` is at
    // most 32.
    if (n < 1 || n > list.high) {
      Raise(Quoted(list.elementName, path, " must be between 1 and ") + std::to_string(list.high) + " but is " +
                std::to_string(n),
            ERROR_LOCATION(SCHEDULE_SOURCE_FILE, list.function, __LINE__));
    }
    // Clearing a bit twice changes nothing, so duplicates and the order of the elements do not
    // matter.
    mask &= ~(1u << (n - 1));
  }
  return mask;
}

}  // namespace

std::string JoinKeyPath(const std::string& name, const std::string& keyPath) {
  if (keyPath.empty()) return name;
  return keyPath + "." + name;
}

Json::Value GetJsonValue(const Json::Value& parent, const char* name, const std::string& keyPath) {
  // find() may only be called on an object or null value, so any other parent is treated like one
  // without the member.
  const Json::Value* found = parent.isObject() ? parent.find(name, name + std::char_traits<char>::length(name)) : nullptr;
  if (found == nullptr || found->isNull()) {
    Raise(Quoted("Json value", JoinKeyPath(name, keyPath), " not found"), ERROR_HERE("GetJsonValue"));
  }
  return *found;
}

Json::Value ParseObject(const Json::Value& parent, const char* name, const std::string& keyPath) {
  Json::Value value = GetJsonValue(parent, name, keyPath);
  if (!value.isObject()) Raise(Quoted("Value", JoinKeyPath(name, keyPath), " must be object"), ERROR_HERE("ParseObject"));
  return value;
}

bool ParseBool(const Json::Value& parent, const char* name, const std::string& keyPath) {
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  // Nothing is converted: 1 and "true" are refused although JsonCpp could turn a number into a
  // boolean.
  if (!value.isBool()) Raise(Quoted("Value", JoinKeyPath(name, keyPath), " must be boolean"), ERROR_HERE("ParseBool"));
  return value.asBool();
}

int32_t ParseInt(const Json::Value& parent, const char* name, const std::string& keyPath) {
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  if (!value.isInt()) Raise(Quoted("Value", JoinKeyPath(name, keyPath), " must be integer"), ERROR_HERE("ParseInt"));
  return value.asInt();
}

std::string ParseString(const Json::Value& parent, const char* name, const std::string& keyPath) {
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  // The type is tested first because asString() would also turn numbers and booleans into text.
  if (!value.isString()) Raise(Quoted("Value", JoinKeyPath(name, keyPath), " must be string"), ERROR_HERE("ParseString"));
  return value.asString();
}

uint32_t ParseDuration(const Json::Value& parent, const char* name, const std::string& keyPath) {
  const std::string path = JoinKeyPath(name, keyPath);
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  if (value.isString()) {
    const std::string text = value.asString();
    int64_t total = 0;
    size_t pos = 0;
    // Walks the tokens between blanks. "1d 2h 30m" adds 86400 + 7200 + 1800 = 95400; an empty or
    // all-blank text has no token and yields 0.
    while (pos < text.size()) {
      if (text[pos] == ' ') {
        ++pos;
        continue;
      }
      size_t end = text.find(' ', pos);
      if (end == std::string::npos) end = text.size();
      int64_t part = 0;
      if (!ReadDurationToken(text.substr(pos, end - pos), part)) {
        Raise(Quoted("Invalid duration value", path, ": ") + text, ERROR_HERE("ParseDuration"));
      }
      // Each part is clamped before it is added, so a negative one counts as 0 and does not reduce
      // the sum: "1h -30m" gives 3600. Clamping the total as well keeps it within the result type
      // however many tokens follow.
      total += Saturate(part);
      if (total > static_cast<int64_t>(kMaxSeconds)) total = kMaxSeconds;
      pos = end;
    }
    return static_cast<uint32_t>(total);
  }
  if (value.isObject()) {
    const std::string type = ParseString(value, "type", path);
    // Held in 64 bits so that the products below cannot overflow. 49710 days are 4294944000
    // seconds and still fit; 49711 days are 4295030400 and saturate.
    const int64_t count = ParseInt(value, "count", path);
    if (type == "seconds") return Saturate(count);
    if (type == "minutes") return Saturate(count * 60);
    if (type == "hours") return Saturate(count * 3600);
    if (type == "days") return Saturate(count * 86400);
    Raise(Quoted("Invalid duration value", path, " type: ") + type, ERROR_HERE("ParseDuration"));
  }
  Raise(Quoted("Duration value", path, " must be object or string"), ERROR_HERE("ParseDuration"));
}

// Works on a value already fetched, so `valuePath` is the path of the value itself and not of its
// parent. The overload below fetches a named member and passes its joined path here.
ScheduleTimeOfDay ParseTime(const Json::Value& value, const std::string& valuePath) {
  ScheduleTimeOfDay time{};
  if (value.isString()) {
    const std::string text = value.asString();
    if (!ReadTimeText(text, time)) Raise(Quoted("Invalid time value", valuePath, ": ") + text, ERROR_HERE("ParseTime"));
    return time;
  }
  if (value.isObject()) {
    // The casts to uint8_t lose nothing because ParseRangedInt has already thrown for values
    // outside the range.
    time.Hour = static_cast<uint8_t>(ParseRangedInt(value, "hour", valuePath, "Hour value", 0, 23, "ParseTime"));
    time.Minute = static_cast<uint8_t>(ParseRangedInt(value, "minute", valuePath, "Minute value", 0, 59, "ParseTime"));
    time.Second = static_cast<uint8_t>(ParseRangedInt(value, "second", valuePath, "Second value", 0, 59, "ParseTime"));
    return time;
  }
  Raise(Quoted("Time value", valuePath, " must be object or string"), ERROR_HERE("ParseTime"));
}

ScheduleTimeOfDay ParseTime(const Json::Value& parent, const char* name, const std::string& keyPath) {
  return ParseTime(GetJsonValue(parent, name, keyPath), JoinKeyPath(name, keyPath));
}

ScheduleDate ParseDate(const Json::Value& parent, const char* name, const std::string& keyPath) {
  const std::string path = JoinKeyPath(name, keyPath);
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  ScheduleDate date{};
  if (value.isString()) {
    const std::string text = value.asString();
    if (!ReadDateText(text, date)) Raise(Quoted("Invalid date value", path, ": ") + text, ERROR_HERE("ParseDate"));
    return date;
  }
  if (value.isObject()) {
    date.Day = static_cast<uint8_t>(ParseRangedInt(value, "day", path, "Day value", 1, 31, "ParseDate"));
    date.Month = static_cast<uint8_t>(ParseRangedInt(value, "month", path, "Month value", 1, 12, "ParseDate"));
    const int32_t year = ParseInt(value, "year", path);
    // Unlike day and month, a year out of range is clamped to the 16-bit field and not refused: -5
    // becomes 0 and 70000 becomes 65535.
    date.Year = static_cast<uint16_t>(year < 0 ? 0 : (year > 65535 ? 65535 : year));
    return date;
  }
  Raise(Quoted("Date value", path, " must be object or string"), ERROR_HERE("ParseDate"));
}

uint8_t ParseDaysOfWeek(const Json::Value& parent, const char* name, const std::string& keyPath) {
  static const char* const kNames[7] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  const std::string path = JoinKeyPath(name, keyPath);
  const Json::Value value = GetJsonValue(parent, name, keyPath);
  if (!value.isArray()) Raise(Quoted("Days of week value", path, " must be array"), ERROR_HERE("ParseDaysOfWeek"));
  uint8_t mask = 0xFF;
  for (Json::ArrayIndex i = 0; i < value.size(); ++i) {
    const Json::Value& element = value[i];
    if (!element.isString()) Raise(Quoted("Day of week value", path, " must be string"), ERROR_HERE("ParseDaysOfWeek"));
    const std::string day = element.asString();
    int bit = -1;
    for (int b = 0; b < 7; ++b) {
      // The comparison is exact, so "Sun" or "sunday" leaves `bit` at -1 and raises the error
      // below.
      if (day == kNames[b]) bit = b;
    }
    if (bit < 0) Raise(Quoted("Invalid day of week value", path, ": ") + day, ERROR_HERE("ParseDaysOfWeek"));
    mask = static_cast<uint8_t>(mask & ~(1u << bit));
  }
  // Bit 7 belongs to no day and is cleared here. ["sun", "sat"] clears bits 0 and 6, giving 0xBE,
  // and the result is 0x3E.
  return static_cast<uint8_t>(mask & 0x7F);
}

uint32_t ParseDayNumbers(const Json::Value& parent, const char* name, const std::string& keyPath) {
  static const NumberList kList{"ParseDayNumbers", "Day numbers value", "Day number value", 32};
  return ParseNumberList(parent, name, keyPath, kList);
}

// [1, 5] gives 0xFFFFFFEE, of which the low byte 0xEE holds all five weeks.
uint32_t ParseWeekNumbers(const Json::Value& parent, const char* name, const std::string& keyPath) {
  static const NumberList kList{"ParseWeekNumbers", "Week numbers value", "Week number value", 5};
  return ParseNumberList(parent, name, keyPath, kList);
}

uint16_t ParseMonthNumbers(const Json::Value& parent, const char* name, const std::string& keyPath) {
  static const NumberList kList{"ParseMonthNumbers", "Month numbers value", "Month number value", 12};
  // Drops the bits above December that ParseNumberList leaves set: [1, 12] gives 0xFFFFF7FE and is
  // returned as 0x07FE.
  return static_cast<uint16_t>(ParseNumberList(parent, name, keyPath, kList) & 0x0FFFu);
}

}  // namespace Rest
}  // namespace Scheduler
