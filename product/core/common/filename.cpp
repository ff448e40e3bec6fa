#include "product/core/common/filename.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_cb.h>
#include <unicode/unistr.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>

namespace Common {

namespace {

// Opened once, on the first conversion that needs it, and never closed. Written under the
// mutex; the lock-free fast path of FileNameToNative reads it with acquire order.
std::atomic<UConverter*> g_name_converter{nullptr};
bool g_open_failed = false;  // under the mutex: ICU could not open its default converter
const char* g_code_page = nullptr;  // under the mutex: null is ICU's default

// The converter is stateful: opening it and every conversion through it run under this.
std::recursive_mutex& NameConverterMutex() {
  static std::recursive_mutex mutex;
  return mutex;
}
// Built at load, before any caller can convert a name from another thread.
[[maybe_unused]] const bool g_mutex_ready = (NameConverterMutex(), true);

// Undecodable bytes become escapes: 0xF800 | byte for 0x80..0xFF, the byte itself below.
void ToUnicodeEscapeCallback(const void* /*context*/, UConverterToUnicodeArgs* args, const char* units,
                             int32_t length, UConverterCallbackReason reason, UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED && reason != UCNV_ILLEGAL && reason != UCNV_IRREGULAR) return;
  *status = U_ZERO_ERROR;
  for (int32_t i = 0; i < length && U_SUCCESS(*status); ++i) {
    const auto byte = static_cast<unsigned char>(units[i]);
    const UChar unit = byte >= 0x80 ? ByteEscape(byte) : static_cast<UChar>(byte);
    ucnv_cbToUWriteUChars(args, &unit, 1, 0, status);
  }
}

// An escape that the code page does not know as a character turns back into its byte;
// anything else it cannot encode stays an error.
void FromUnicodeEscapeCallback(const void* /*context*/, UConverterFromUnicodeArgs* args, const UChar* /*units*/,
                               int32_t /*length*/, UChar32 code_point, UConverterCallbackReason reason,
                               UErrorCode* status) {
  if (reason != UCNV_UNASSIGNED || code_point < kFirstByteEscape || code_point > kLastByteEscape) return;
  *status = U_ZERO_ERROR;
  const char byte = static_cast<char>(code_point & 0xFF);
  ucnv_cbFromUWriteBytes(args, &byte, 1, 0, status);
}

// Called with the mutex held. Null when ICU cannot give its default converter.
UConverter* OpenNameConverter() {
  UConverter* converter = g_name_converter.load(std::memory_order_relaxed);
  if (converter != nullptr || g_open_failed) return converter;
  UErrorCode status = U_ZERO_ERROR;
  converter = ucnv_open(g_code_page, &status);
  if (U_FAILURE(status) || converter == nullptr) {
    if (converter != nullptr) ucnv_close(converter);
    g_open_failed = true;
    return nullptr;
  }
  ucnv_setFromUCallBack(converter, FromUnicodeEscapeCallback, nullptr, nullptr, nullptr, &status);
  ucnv_setToUCallBack(converter, ToUnicodeEscapeCallback, nullptr, nullptr, nullptr, &status);
  if (U_FAILURE(status)) {
    ucnv_close(converter);
    g_open_failed = true;
    return nullptr;
  }
  g_name_converter.store(converter, std::memory_order_release);
  return converter;
}

// Converts `count` units (none of them an escape) and appends the bytes to `out`.
bool ConvertRunToNative(UConverter* converter, const char16_t* units, size_t count, std::string& out) {
  const icu::UnicodeString run(false, units, static_cast<int32_t>(count));
  UErrorCode status = U_ZERO_ERROR;
  const int32_t needed = run.extract(nullptr, 0, converter, status);
  if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) return false;
  if (needed < 0) return false;
  std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(needed) + 1]);
  status = U_ZERO_ERROR;
  run.extract(buffer.get(), needed + 1, converter, status);
  if (U_FAILURE(status)) return false;
  buffer[static_cast<size_t>(needed)] = '\0';
  out.append(buffer.get(), std::strlen(buffer.get()));
  return true;
}

// Until some name needs the code page, ASCII and escapes are narrowed without the converter.
// False when the name holds anything else.
bool NarrowWithoutConverter(const char16_t* name, std::string& out) {
  size_t length = 0;
  for (; name[length] != 0; ++length) {
    const char16_t unit = name[length];
    if (unit >= 0x80 && !IsByteEscape(unit)) return false;
  }
  out.resize(length);
  for (size_t i = 0; i < length; ++i) out[i] = static_cast<char>(name[i] & 0xFF);
  return true;
}

}  // namespace

bool FileNameToNative(const char16_t* name, std::string& out) {
  out.clear();
  if (name == nullptr || name[0] == 0) return true;
  if (g_name_converter.load(std::memory_order_acquire) == nullptr && NarrowWithoutConverter(name, out)) {
    return true;
  }
  out.clear();

  std::lock_guard<std::recursive_mutex> lock(NameConverterMutex());
  UConverter* converter = OpenNameConverter();
  if (converter == nullptr) return false;
  const char16_t* run = name;
  const char16_t* p = name;
  bool ok = true;
  for (; ok && *p != 0; ++p) {
    if (!IsByteEscape(*p)) continue;
    if (p != run) ok = ConvertRunToNative(converter, run, static_cast<size_t>(p - run), out);
    out.push_back(static_cast<char>(*p & 0xFF));
    run = p + 1;
  }
  if (ok && p != run) ok = ConvertRunToNative(converter, run, static_cast<size_t>(p - run), out);
  if (!ok) out.clear();
  return ok;
}

std::string FileNameToNative(const char16_t* name) {
  std::string out;
  FileNameToNative(name, out);
  return out;
}

bool FileNameFromNative(const char* name, std::u16string& out) {
  out.clear();
  std::lock_guard<std::recursive_mutex> lock(NameConverterMutex());
  UConverter* converter = OpenNameConverter();
  if (name == nullptr || name[0] == '\0') return true;
  if (converter == nullptr) return false;
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString text(name, -1, converter, status);
  if (U_FAILURE(status) || text.isBogus()) return false;
  out.assign(text.getBuffer(), static_cast<size_t>(text.length()));
  return true;
}

std::u16string FileNameFromNative(const char* name) {
  std::u16string out;
  FileNameFromNative(name, out);
  return out;
}

void SelectNameCodePage(const char* name) {
  std::lock_guard<std::recursive_mutex> lock(NameConverterMutex());
  g_code_page = name;
}

bool IsNameConverterOpen() { return g_name_converter.load(std::memory_order_acquire) != nullptr; }

}  // namespace Common
