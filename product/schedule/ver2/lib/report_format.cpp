// Formatting helpers of the local report.
#include "product/schedule/ver2/lib/report_format.h"

#include <cstdio>

#include "product/schedule/ver2/lib/conv_err.h"
#include "product/schedule/ver2/lib/names.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {

// Turns the report's raw values into 8-bit text and owns the memory that the exports hand back.
// Error lines take the longest path: the serialized record is rebuilt as an error, formatted as
// UTF-16, narrowed and then printed. The line helpers stay silent when there is nothing to tell,
// so callers need not test first, and the two holder classes free their data in their destructors.
std::string FormatTime(const ScheduleTimeOfDay& time) {
  char text[16];
  std::snprintf(text, sizeof text, "%2u:%02u:%02u", unsigned(time.Hour), unsigned(time.Minute),
                unsigned(time.Second));
  return text;
}

std::string FormatDate(const ScheduleDate& date) {
  char text[24];
  std::snprintf(text, sizeof text, "%02u.%02u.%04u", unsigned(date.Day), unsigned(date.Month),
                unsigned(date.Year));
  return text;
}

std::string FormatDateTime(const ScheduleTimeStamp& stamp) {
  // Both initialisers are positional, and the time of day starts with the seconds. A stamp of 5
  // March 2024, 9:07:00 gives "05.03.2024  9:07:00", where the second blank is the hour's padding.
  const ScheduleDate date{stamp.Day, stamp.Month, stamp.Year};
  const ScheduleTimeOfDay time{stamp.Second, stamp.Minute, stamp.Hour};
  return FormatDate(date) + " " + FormatTime(time);
}

std::string FormatOrdinal(uint32_t value) {
  static const char* const kSuffixes[] = {"st", "nd", "rd"};
  char text[24];
  std::snprintf(text, sizeof text, "%u%s", unsigned(value + 1u), value < 3 ? kSuffixes[value] : "th");
  return text;
}

std::string FormatNumberList(uint32_t mask, uint32_t count, uint32_t last) {
  std::string text;
  // The limit of 32 keeps the shift below the width of the mask. A set bit leaves its number out:
  // mask 0x5, count 4 and last 4 skip 1 and 3 and give " 2 last".
  for (uint32_t i = 1; i <= count && i <= 32; ++i) {
    if ((mask >> (i - 1)) & 1u) continue;
    if (i == last) {
      text += " last";
    } else {
      text += ' ';
      text += std::to_string(i);
    }
  }
  return text;
}

std::string NarrowWide(const char16_t* text, size_t max_units) {
  std::string narrow;
  if (text == nullptr) return narrow;
  // The index is tested before the unit is read, so a field without a NUL ends at max_units. Units
  // above 0xFF lose their high byte: 0x0416 becomes 0x16.
  for (size_t i = 0; i < max_units && text[i] != 0; ++i) narrow += static_cast<char>(text[i] & 0xFF);
  return narrow;
}

std::string NarrowWide(const Common::WString& text) { return NarrowWide(text.c_str(), text.size()); }

void PrintError(Printer& printer, const char* title, const ScheduleErrorBlob* record) {
  // A call that failed without filling its record leaves no line at all, and the same holds for a
  // record whose error code is 0.
  if (record == nullptr || record->data == nullptr || record->size == 0) return;
  const Common::Error error = Common::DeserializeError(record->data, record->size);
  if (error.Code() == 0) return;
  printer.PrintLine("%s%s %s", title, ":", NarrowWide(FormatErrorChainText(error)).c_str());
}

void PrintFlagsLine(Printer& printer, const char* title, uint32_t value) {
  if (value == 0) return;
  printer.PrintLine("%s%s 0x%X (%s)", title, ":", value, ConditionFlagsText(value).c_str());
}

ReportBlob::~ReportBlob() { ScheduleFreeMemory(blob_.data); }

ReportBuffer::~ReportBuffer() { ScheduleFreeMemory(buffer_.data); }

uint32_t ReportBuffer::length() const {
  if (buffer_.data == nullptr) return 0;
  // A length beyond the capacity is cut to it, so a buffer claiming 10 bytes in a block of 8 is
  // read for 8.
  return buffer_.length < buffer_.capacity ? buffer_.length : buffer_.capacity;
}

std::string ReportBuffer::text() const {
  const uint32_t n = length();
  if (n == 0) return std::string();
  // The inner string copies at most n bytes and supplies the closing NUL; going through c_str()
  // then cuts at the first NUL inside, so the five bytes "ab", NUL, "cd" give "ab".
  return std::string(reinterpret_cast<const char*>(buffer_.data), n).c_str();
}

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
