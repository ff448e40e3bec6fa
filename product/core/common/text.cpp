/*
 * Converts text between UTF-16 and UTF-8, copies UTF-16 text from unaligned addresses, and reads
 * environment variables by converting the name one way and the value the other. Both converters
 * clear the output first, treat null as empty and stop at the first zero unit or at the given
 * length. Malformed input does not stop them; only the UTF-8 reader reports it.
 */
#include "product/core/common/text.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace Common {

size_t UnalignedTextLength(const void* text, size_t limit) {
  const auto* bytes = static_cast<const unsigned char*>(text);
  size_t n = 0;
  for (char16_t unit; n < limit; ++n) {
    // Copying the bytes avoids dereferencing a char16_t pointer at an odd address, which is
    // undefined behaviour.
    std::memcpy(&unit, bytes + n * sizeof unit, sizeof unit);
    if (unit == 0) break;
  }
  return n;
}

std::u16string ReadUnalignedText(const void* text, size_t limit) {
  std::u16string out;
  if (text == nullptr) return out;
  out.resize(UnalignedTextLength(text, limit));
  if (!out.empty()) std::memcpy(&out[0], text, out.size() * sizeof(char16_t));
  return out;
}

bool Utf16ToUtf8(std::string& out, const char16_t* text, size_t length) {
  // The output is emptied before the input is read, so `text` must not point into `out`.
  out.clear();
  if (text == nullptr) return true;
  for (size_t i = 0; i < length && text[i] != 0; ++i) {
    const uint32_t u = text[i];
    if (u < 0x80) {
      out.push_back(static_cast<char>(u));
    } else if (u < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (u >> 6)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else if ((u & 0xFC00) == 0xD800 && i + 1 < length && (text[i + 1] & 0xFC00) == 0xDC00) {
      // The pair D83D DE00 gives 0x10000 + (0xF400 | 0x200) = 0x1F600. The extra step of i below
      // skips the low surrogate.
      const uint32_t c = 0x10000 + (((u & 0x3FF) << 10) | (text[i + 1] & 0x3FFu));
      ++i;
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xE0 | (u >> 12)));
      out.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
  return true;
}

namespace {

// True when the `count` bytes after position i lie inside the limit and are continuation bytes.
bool Continuations(const unsigned char* s, size_t i, size_t length, int count) {
  // Bytes are checked in order and a NUL fails the test, so a sequence cut short by the terminator
  // is not read past it, even without a length limit.
  for (int k = 1; k <= count; ++k) {
    if (i + k >= length) return false;
    const unsigned char c = s[i + k];
    if (c == 0 || (c & 0xC0) != 0x80) return false;
  }
  return true;
}

}  // namespace

bool Utf8ToUtf16(std::u16string& out, const char* text, size_t length) {
  out.clear();
  if (text == nullptr) return true;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  bool well_formed = true;
  size_t i = 0;
  while (i < length && s[i] != 0) {
    const unsigned char b = s[i];
    if (b < 0x80) {
      out.push_back(b);
      i += 1;
    } else if ((b & 0xE0) == 0xC0 && Continuations(s, i, length, 1)) {
      const uint32_t c = ((b & 0x1Fu) << 6) | (s[i + 1] & 0x3Fu);
      // Overlong forms are decoded but flagged: C1 81 yields 0x41, which fits in one byte.
      if (c < 0x80) well_formed = false;
      out.push_back(static_cast<char16_t>(c));
      i += 2;
    } else if ((b & 0xF0) == 0xE0 && Continuations(s, i, length, 2)) {
      // Surrogate values are not flagged, so ED A0 80 comes back as the unit 0xD800, the reverse
      // of what Utf16ToUtf8 writes for an unpaired one.
      const uint32_t c = ((b & 0x0Fu) << 12) | ((s[i + 1] & 0x3Fu) << 6) | (s[i + 2] & 0x3Fu);
      if (c < 0x800) well_formed = false;
      out.push_back(static_cast<char16_t>(c));
      i += 3;
    } else if ((b & 0xF8) == 0xF0 && Continuations(s, i, length, 3) &&
               (((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12)) <= 0x10FFFF) {
      // The branch condition has already ruled out values above 0x10FFFF, for which the first two
      // bytes suffice: F4 90 gives 0x110000.
      const uint32_t c = ((b & 0x07u) << 18) | ((s[i + 1] & 0x3Fu) << 12) |
                         ((s[i + 2] & 0x3Fu) << 6) | (s[i + 3] & 0x3Fu);
      if (c < 0x10000) {
        well_formed = false;
        out.push_back(static_cast<char16_t>(c));
      } else {
        out.push_back(static_cast<char16_t>(0xD800 | ((c - 0x10000) >> 10)));
        out.push_back(static_cast<char16_t>(0xDC00 | (c & 0x3FF)));
      }
      i += 4;
    } else {
      out.push_back(u'\xFFFD');
      well_formed = false;
      // Only the lead byte is consumed, so the bytes after it are examined afresh: C3 41 becomes
      // U+FFFD followed by "A".
      i += 1;
    }
  }
  return well_formed;
}

std::u16string GetEnvVariable(const char16_t* name) {
  std::string narrow;
  Utf16ToUtf8(narrow, name);
  const char* value = std::getenv(narrow.c_str());
  std::u16string result;
  if (value == nullptr) return result;
  if (!Utf8ToUtf16(result, value)) result.clear();
  return result;
}

}  // namespace Common
