// The small operations of the job-document writer: local time texts, command lines, Wi-Fi
// network lists, string arrays and the time-interval condition.
#include <json/value.h>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

namespace {

// Reads a quoted argument whose opening quote is at `start`; returns the position after it.
size_t ReadQuotedArgument(const std::string& text, size_t start, std::string& argument) {
  // Starts past the opening quote. The caller guarantees that `start` is the position of a quote.
  size_t i = start + 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') return i + 1;
    if (c == '\\' && i + 1 < text.size()) {
      const char next = text[i + 1];
      if (next != '"' && next != '\\') argument += c;
      argument += next;
      i += 2;
      continue;
    }
    argument += c;
    ++i;
  }
  return i;  // unterminated: the argument runs to the end
}

}  // namespace

// Stops at the length or the first NUL, whichever comes first, so a text without a terminator is
// not read past its end. With length 5 and a NUL at index 2, two units are converted.
std::string ToUtf8(const ScheduleManagementString& text) {
  std::string out;
  if (text.data == nullptr || text.length == 0) return out;
  size_t length = 0;
  while (length < text.length && text.data[length] != 0) ++length;
  Common::Utf16ToUtf8(out, reinterpret_cast<const char16_t*>(text.data), length);
  return out;
}

std::string FormatLocalTime(int64_t seconds) {
  const time_t t = static_cast<time_t>(seconds);
  struct tm local {};
  // localtime_r fills the caller's own structure, so concurrent calls share no static buffer.
  if (localtime_r(&t, &local) == nullptr) return std::string();
  char text[64];
  const size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return std::string(text, length);
}

std::vector<std::string> SplitCommandLine(const std::string& text) {
  std::vector<std::string> arguments;
  size_t pos = 0;
  for (;;) {
    const size_t start = text.find_first_not_of(' ', pos);
    if (start == std::string::npos) break;
    std::string argument;
    // An argument that does not begin with a quote runs to the next space, and quotes inside it
    // are ordinary characters: ab"c d" gives ab"c and d".
    if (text[start] != '"') {
      const size_t end = text.find(' ', start);
      if (end == std::string::npos) {
        arguments.push_back(text.substr(start));
        break;
      }
      arguments.push_back(text.substr(start, end - start));
      pos = end + 1;
      continue;
    }
    // A lone quote at the very end counts as an empty argument.
    if (start + 1 == text.size()) {
      arguments.emplace_back();
      break;
    }
    // An empty pair of quotes keeps its place in the list, which matters where arguments are read
    // by position.
    if (text[start + 1] == '"') {
      arguments.emplace_back();
      pos = start + 2;
      continue;
    }
    // Reading resumes right after the closing quote and needs no space there, so "a"b gives a and
    // b.
    pos = ReadQuotedArgument(text, start, argument);
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

std::vector<std::string> SplitWifiNetworks(const std::u16string& text) {
  std::vector<std::string> names;
  if (text.empty()) return names;
  size_t start = 0;
  for (;;) {
    // Empty names are kept: "a;;b" gives three names, and a trailing ';' adds an empty last one.
    const size_t end = text.find(u';', start);
    std::string name;
    Common::Utf16ToUtf8(name, text.data() + start, (end == std::u16string::npos ? text.size() : end) - start);
    names.push_back(std::move(name));
    if (end == std::u16string::npos) break;
    start = end + 1;
  }
  return names;
}

Json::Value StringVectorToJson(const std::vector<std::string>& texts) {
  // Created as an array so that an empty input is written as [] and not as null.
  Json::Value list(Json::arrayValue);
  for (const std::string& text : texts) list.append(text);
  return list;
}

Json::Value StringArrayToJson(const ScheduleManagementConditionIpRanges& condition) {
  Json::Value list(Json::arrayValue);
  const ScheduleManagementStringArray& ranges = condition.ranges;
  // A null item pointer ends the loop at once, whatever the count says.
  for (uint32_t i = 0; ranges.items != nullptr && i < ranges.count; ++i) list.append(ToUtf8(ranges.items[i]));
  return list;
}

Json::Value TimeIntervalToJson(const ScheduleManagementConditionTimeInterval& condition) {
  // Local time throughout; the record's UTC byte is only written back.
  Json::Value interval(Json::objectValue);
  const time_t now = std::time(nullptr);
  struct tm today {};
  bool startValid = false;
  struct tm startTime {};
  time_t start = -1;
  if (localtime_r(&now, &today) != nullptr) {
    // Puts the start's clock time on today's date. With tm_isdst at -1, mktime works out daylight
    // saving itself, and the time is then broken down again, so a clock time skipped by a change
    // appears as the shifted one.
    today.tm_hour = condition.start.Hour;
    today.tm_min = condition.start.Minute;
    today.tm_sec = condition.start.Second;
    today.tm_isdst = -1;
    start = std::mktime(&today);
    startValid = start >= 0 && localtime_r(&start, &startTime) != nullptr;
  }
  if (startValid) {
    ScheduleTimeOfDay from{};
    from.Hour = static_cast<uint8_t>(startTime.tm_hour);
    from.Minute = static_cast<uint8_t>(startTime.tm_min);
    from.Second = static_cast<uint8_t>(startTime.tm_sec);
    interval[kTimeFrom] = WriteTime(from);

    const time_t end = start + static_cast<time_t>(condition.length);
    struct tm endTime {};
    const bool endValid = end >= 0 && localtime_r(&end, &endTime) != nullptr;
    // The limit is the same clock time one calendar day later, not 86400 seconds, so it follows
    // days of 23 or 25 hours. mktime carries a day past the month's end into the next month.
    struct tm nextDayTime = startTime;
    nextDayTime.tm_mday += 1;
    nextDayTime.tm_isdst = -1;
    const time_t nextDay = std::mktime(&nextDayTime);
    // An end is written only for a length above 0 and up to one day. From 22:00:00, a length of
    // 28800 gives 06:00:00, and a full day gives an end equal to the start. A longer span could
    // not be told from a shorter one by clock time, so it gets no end.
    if (endValid && start < end && end <= nextDay) {
      ScheduleTimeOfDay to{};
      to.Hour = static_cast<uint8_t>(endTime.tm_hour);
      to.Minute = static_cast<uint8_t>(endTime.tm_min);
      to.Second = static_cast<uint8_t>(endTime.tm_sec);
      interval[kTimeTo] = WriteTime(to);
    }
  }
  // Days and the UTC flag do not depend on the time calculation and are written even when it
  // fails.
  interval[kDaysOfWeek] = WriteDaysOfWeek(condition.days);
  interval[kUtc] = condition.utc != 0;
  return interval;
}

}  // namespace Rest
}  // namespace Scheduler
