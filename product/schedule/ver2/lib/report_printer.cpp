// The report's string printer: formatted pieces appended to a caller's ScheduleBuffer.
#include "product/schedule/ver2/lib/report_printer.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "include/schedule_internal/api_utils.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {
namespace {

constexpr char kFormatFailed[] = "Unable to format message";

}  // namespace

void StringPrinter::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(format, args);
  va_end(args);
}

void StringPrinter::PrintLine(const char* format, ...) {
  va_list args;
  va_start(args, format);
  VFormat(format, args);
  va_end(args);
  NewLine();
}

void StringPrinter::NewLine() { Print("\n"); }

void StringPrinter::PutLine(const char* text) {
  if (text != nullptr) Append(text, std::strlen(text));
  NewLine();
}

void StringPrinter::PutChar(char c) { Append(&c, 1); }

// Measures the piece on a copy of the arguments, then formats it into a block with room for
// all its characters and the NUL, and appends the characters.
void StringPrinter::VFormat(const char* format, va_list args) {
  if (format == nullptr) return Append(kFormatFailed, sizeof kFormatFailed - 1);
  va_list measure;
  va_copy(measure, args);
  const int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (n < 0) return Append(kFormatFailed, sizeof kFormatFailed - 1);
  if (n == 0) return;
  std::string piece;
  try {
    piece.resize(static_cast<size_t>(n) + 1);
  } catch (const std::bad_alloc&) {
    return;  // no room for the piece: it is dropped
  }
  const int written = std::vsnprintf(&piece[0], piece.size(), format, args);
  if (written < 0) return Append(kFormatFailed, sizeof kFormatFailed - 1);
  Append(piece.data(), static_cast<size_t>(written < n ? written : n));
}

void StringPrinter::Append(const char* text, size_t count) noexcept {
  if (buffer_ == nullptr || count == 0) return;
  ScheduleBuffer& buffer = *buffer_;
  // The text in use, read as the buffer rules read an inconsistent caller buffer.
  const uint32_t length =
      buffer.data == nullptr ? 0 : (buffer.length > buffer.capacity ? buffer.capacity : buffer.length);
  if (count >= UINT32_MAX - uint64_t(length)) return;  // the text and its NUL would not fit 32 bits
  try {
    ResizeTextBuffer(buffer, length + static_cast<uint32_t>(count));
  } catch (...) {
    return;  // the buffer keeps its previous text
  }
  std::memcpy(buffer.data + length, text, count);
}

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
