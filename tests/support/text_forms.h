// Texts in the forms tests compare and search: UTF-8 of a UTF-16 text, lower-case hex of bytes.
#pragma once

#include <string>

#include "product/core/common/text.h"

namespace ScheduleTest {

inline std::string Utf8(const std::u16string& text) {
  std::string out;
  Common::Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

inline std::string Hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out.push_back(digits[c >> 4]);
    out.push_back(digits[c & 15]);
  }
  return out;
}

}  // namespace ScheduleTest
