// Text sinks of the local report. The report is 8-bit text whose lines end with a single line
// feed; it is collected through a Printer, and the one printer the library has appends to a
// caller's ScheduleBuffer.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "schedule.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {

// An abstract text sink.
class Printer {
 public:
  virtual ~Printer() = default;
  // Appends the printf-style formatted text, no line end. A format that cannot be expanded
  // appends "Unable to format message" in place of its text.
  __attribute__((format(printf, 2, 3))) virtual void Print(const char* format, ...) = 0;
  // Print, then NewLine.
  __attribute__((format(printf, 2, 3))) virtual void PrintLine(const char* format, ...) = 0;
  // Appends one line feed.
  virtual void NewLine() = 0;
  // Appends the text unchanged (no formatting), then NewLine.
  virtual void PutLine(const char* text) = 0;
  // Appends one character.
  virtual void PutChar(char c) = 0;

 protected:
  Printer() = default;
  Printer(const Printer&) = default;
  Printer& operator=(const Printer&) = default;
};

// Appends at the current length of a caller's buffer (data from ScheduleAllocMemory), keeping a
// NUL behind the text, so the data is always a C string of `length` characters. A buffer that
// cannot grow drops the piece being appended and keeps its previous text. The buffer belongs
// to the caller: the printer never frees it.
class StringPrinter final : public Printer {
 public:
  explicit StringPrinter(ScheduleBuffer* buffer) : buffer_(buffer) {}
  ~StringPrinter() override = default;
  StringPrinter(const StringPrinter&) = delete;
  StringPrinter& operator=(const StringPrinter&) = delete;

  __attribute__((format(printf, 2, 3))) void Print(const char* format, ...) override;
  __attribute__((format(printf, 2, 3))) void PrintLine(const char* format, ...) override;
  void NewLine() override;
  void PutLine(const char* text) override;
  void PutChar(char c) override;

 private:
  __attribute__((format(printf, 2, 0))) void VFormat(const char* format, va_list args);
  void Append(const char* text, size_t count) noexcept;

  ScheduleBuffer* buffer_;
};

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
