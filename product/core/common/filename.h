// File names: UTF-16 above the file layer, native bytes of the process's code page below it.
//
// Conversion goes through one process-wide ICU converter. A native byte that the code page
// cannot decode travels in UTF-16 as the private-use unit 0xF800 | byte (U+F880..U+F8FF) and
// turns back into the same byte on the way out, so no name read from the system is lost.
#pragma once

#include <string>

namespace Common {

// First and last UTF-16 unit of the native-byte escapes.
constexpr char16_t kFirstByteEscape = 0xF880;
constexpr char16_t kLastByteEscape = 0xF8FF;
constexpr char16_t ByteEscape(unsigned char byte) { return static_cast<char16_t>(0xF800u | byte); }
constexpr bool IsByteEscape(char16_t unit) { return unit >= kFirstByteEscape && unit <= kLastByteEscape; }

// The native form of a NUL-terminated UTF-16 name. False when the name holds something the
// code page cannot encode; `out` is then empty. An empty (or null) name converts to an empty
// text and true.
bool FileNameToNative(const char16_t* name, std::string& out);
// As above; an empty result also stands for a failed conversion.
std::string FileNameToNative(const char16_t* name);

// The UTF-16 form of a NUL-terminated native name. False when the conversion failed; `out` is
// then empty. An empty (or null) name converts to an empty text and true.
bool FileNameFromNative(const char* name, std::u16string& out);
// As above; an empty result also stands for a failed conversion.
std::u16string FileNameFromNative(const char* name);

// True once the process-wide converter has been opened (it stays open until exit).
bool IsNameConverterOpen();

// Test hook: the code page to open instead of ICU's default (which some ICU builds fix to
// UTF-8). Has an effect only before the converter is opened; null restores the default.
void SelectNameCodePage(const char* name);

}  // namespace Common
