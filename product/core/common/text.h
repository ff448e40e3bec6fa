// UTF-16 <-> UTF-8 conversion, texts at any address, and environment variables.
#pragma once

#include <cstddef>
#include <string>

namespace Common {

constexpr size_t kNoLimit = static_cast<size_t>(-1);

// Always true; unpaired surrogates are kept as their three-byte forms.
bool Utf16ToUtf8(std::string& out, const char16_t* text, size_t length = kNoLimit);
// True when the input was well-formed shortest-form UTF-8; out holds the best effort otherwise.
bool Utf8ToUtf16(std::u16string& out, const char* text, size_t length = kNoLimit);
// Texts that may lie at an odd address (catalogue texts, the text fields of a caller's packed
// records) are read unit by unit through copies, never through a char16_t pointer.
// The units before the first NUL unit, at most `limit`.
size_t UnalignedTextLength(const void* text, size_t limit = kNoLimit);
// Those units as a string of their own; empty for a null text.
std::u16string ReadUnalignedText(const void* text, size_t limit = kNoLimit);

// The variable's value, or empty when unset or not well-formed UTF-8.
std::u16string GetEnvVariable(const char16_t* name);

}  // namespace Common
