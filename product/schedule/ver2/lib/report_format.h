// Formatting helpers of the local report: times, dates, ordinals, number lists, narrowed
// UTF-16 texts, and the two kinds of line that every section prints (an error, a flag word).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "product/core/common/error.h"
#include "product/schedule/ver2/lib/report_printer.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {

// "%2u:%02u:%02u" of hour, minute and second: a one-digit hour is padded with a blank.
std::string FormatTime(const ScheduleTimeOfDay& time);
// "%02u.%02u.%04u" of day, month and year.
std::string FormatDate(const ScheduleDate& date);
// The stamp's date, one blank, its time of day.
std::string FormatDateTime(const ScheduleTimeStamp& stamp);
// value + 1 with a suffix chosen by value alone: 0 "st", 1 "nd", 2 "rd", any other "th".
std::string FormatOrdinal(uint32_t value);
// For i from 1 to count (at most 32) whose bit i - 1 is clear in mask: " last" when i equals
// last, else " i". last 0 names none.
std::string FormatNumberList(uint32_t mask, uint32_t count, uint32_t last);

// The low byte of each unit, up to the text's NUL and at most max_units units; a null text
// gives the empty text.
std::string NarrowWide(const char16_t* text, size_t max_units = SIZE_MAX);
std::string NarrowWide(const Common::WString& text);
// A text field of a record or a 256-unit answer array: read within its 256 units, whether or
// not it holds a NUL.
inline std::string NarrowField(const char16_t (&field)[SCHEDULE_TEXT_UNITS]) {
  return NarrowWide(field, SCHEDULE_TEXT_UNITS);
}

// "<title>: <error text>" when the record holds a serialized error with a non-zero code;
// nothing otherwise.
void PrintError(Printer& printer, const char* title, const ScheduleErrorBlob* record);
// "<title>: 0x<value> (<condition names>)" when value is not 0.
void PrintFlagsLine(Printer& printer, const char* title, uint32_t value);

// An error-out record of the report's own, whose data is freed when it goes.
class ReportBlob {
 public:
  ReportBlob() = default;
  ~ReportBlob();
  ReportBlob(const ReportBlob&) = delete;
  ReportBlob& operator=(const ReportBlob&) = delete;
  ScheduleErrorBlob* get() { return &blob_; }
  const ScheduleErrorBlob& operator*() const { return blob_; }

 private:
  ScheduleErrorBlob blob_{nullptr, 0};
};

// A ScheduleBuffer of the report's own, freed when it goes.
class ReportBuffer {
 public:
  ReportBuffer() = default;
  ~ReportBuffer();
  ReportBuffer(const ReportBuffer&) = delete;
  ReportBuffer& operator=(const ReportBuffer&) = delete;
  ScheduleBuffer* get() { return &buffer_; }
  // The bytes in use (none when the buffer has no data).
  uint32_t length() const;
  // The text in use, as a C string (stopping at an inner NUL when it has one).
  std::string text() const;

 private:
  ScheduleBuffer buffer_{nullptr, 0, 0};
};

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
