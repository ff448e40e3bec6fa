// UTF-16 <-> UTF-8 conversion and environment variables.
#include "product/core/common/text.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Common::kNoLimit;

// Building from numbers allows zero bytes inside the string and avoids hex escapes that would
// swallow the letters after them.
std::string Bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

std::u16string Units(std::initializer_list<unsigned> list) {
  std::u16string s;
  for (unsigned u : list) s.push_back(static_cast<char16_t>(u));
  return s;
}

// The length is an upper bound in units, not a promise: the text also ends at a zero unit before
// it.
struct ToUtf8Case {
  const char* what;
  std::u16string input;
  size_t length;
  std::string expected;
};

TEST(TextTest, Utf16ToUtf8Table) {
  const ToUtf8Case cases[] = {
      {"one, two and three bytes", Units({0x41, 0xE9, 0x800}), kNoLimit,
       Bytes({0x41, 0xC3, 0xA9, 0xE0, 0xA0, 0x80})},
      {"top of two bytes", Units({0x7F, 0x80, 0x7FF}), kNoLimit, Bytes({0x7F, 0xC2, 0x80, 0xDF, 0xBF})},
      {"surrogate pair", Units({0xD800, 0xDC00}), kNoLimit, Bytes({0xF0, 0x90, 0x80, 0x80})},
      {"last pair", Units({0xDBFF, 0xDFFF}), kNoLimit, Bytes({0xF4, 0x8F, 0xBF, 0xBF})},
      {"lone high surrogate", Units({0xD800}), kNoLimit, Bytes({0xED, 0xA0, 0x80})},
      {"lone low surrogate", Units({0xDC00, 0x41}), kNoLimit, Bytes({0xED, 0xB0, 0x80, 0x41})},
      {"low before high", Units({0xDC00, 0xD800}), kNoLimit,
       Bytes({0xED, 0xB0, 0x80, 0xED, 0xA0, 0x80})},
      {"pair cut by the length", Units({0xD800, 0xDC00}), 1, Bytes({0xED, 0xA0, 0x80})},
      {"top of the BMP", Units({0xFFFF}), kNoLimit, Bytes({0xEF, 0xBF, 0xBF})},
      {"zero unit ends the text", Units({0x41, 0, 0x42}), 3, "A"},
      {"length zero", Units({0x41}), 0, ""},
  };
  for (const ToUtf8Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Old contents must be replaced, not appended to, also when the result is empty.
    std::string out = "stale";
    // The answer is true even for lone surrogates. They are encoded as three bytes, D800 becoming
    // ED A0 80, and are not treated as errors.
    EXPECT_TRUE(Common::Utf16ToUtf8(out, c.input.c_str(), c.length));
    EXPECT_EQ(out, c.expected);
  }
}

// The expected text is given for malformed input too, since the conversion goes on to the end and
// reports the fault only through its result.
struct ToUtf16Case {
  const char* what;
  std::string input;
  size_t length;
  std::u16string expected;
  bool well_formed;
};

// Two kinds of fault are kept apart. An overlong form still yields its value, so C1 81 gives (1 <<
// 6) | 1 = 0x41. A broken or too large sequence gives U+FFFD for its lead byte and resumes at the
// very next byte, which is why F4 90 80 80 produces four of them. Both kinds make the result
// false.
TEST(TextTest, Utf8ToUtf16Table) {
  const ToUtf16Case cases[] = {
      {"two bytes", Bytes({0xC3, 0xA9}), kNoLimit, Units({0xE9}), true},
      {"lead cut by the length", Bytes({0xC3, 0xA9}), 1, Units({0xFFFD}), false},
      {"lead followed by ASCII", Bytes({0xC3, 0x41}), kNoLimit, Units({0xFFFD, 0x41}), false},
      {"three bytes", Bytes({0xE0, 0xA0, 0x80}), kNoLimit, Units({0x800}), true},
      {"encoded lone surrogate", Bytes({0xED, 0xA0, 0x80}), kNoLimit, Units({0xD800}), true},
      {"four bytes", Bytes({0xF0, 0x90, 0x80, 0x80}), kNoLimit, Units({0xD800, 0xDC00}), true},
      {"largest code point", Bytes({0xF4, 0x8F, 0xBF, 0xBF}), kNoLimit, Units({0xDBFF, 0xDFFF}), true},
      {"overlong two-byte zero", Bytes({0xC0, 0x80}), kNoLimit, Units({0}), false},
      {"overlong two-byte A", Bytes({0xC1, 0x81}), kNoLimit, Units({0x41}), false},
      {"overlong three-byte zero", Bytes({0xE0, 0x80, 0x80}), kNoLimit, Units({0}), false},
      {"overlong four-byte zero", Bytes({0xF0, 0x80, 0x80, 0x80}), kNoLimit, Units({0}), false},
      {"overlong four-byte BMP", Bytes({0xF0, 0x8F, 0xBF, 0xBF}), kNoLimit, Units({0xFFFF}), false},
      {"above U+10FFFF", Bytes({0xF4, 0x90, 0x80, 0x80}), kNoLimit,
       Units({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}), false},
      {"stray continuation", Bytes({0x80, 0x41}), kNoLimit, Units({0xFFFD, 0x41}), false},
      {"bytes F8 to FF", Bytes({0xF8, 0xFF, 0x41}), kNoLimit, Units({0xFFFD, 0xFFFD, 0x41}), false},
      {"three-byte lead, one continuation", Bytes({0xE2, 0x82, 0x41}), kNoLimit,
       Units({0xFFFD, 0xFFFD, 0x41}), false},
      {"four-byte lead cut by the length", Bytes({0xF0, 0x90, 0x80, 0x80}), 3,
       Units({0xFFFD, 0xFFFD, 0xFFFD}), false},
      {"zero inside the length ends it", Bytes({0x41, 0x00, 0xFF}), 3, Units({0x41}), true},
      {"zero interrupts a sequence", Bytes({0xC3, 0x00, 0xA9}), 3, Units({0xFFFD}), false},
  };
  for (const ToUtf16Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string out = u"stale";
    // The return value and the text are checked separately, because false does not mean that the
    // output is empty.
    EXPECT_EQ(Common::Utf8ToUtf16(out, c.input.c_str(), c.length), c.well_formed);
    EXPECT_EQ(out, c.expected);
  }
}

// Text that is not valid UTF-16 must survive the trip, which works only while both directions
// accept the three-byte form of a surrogate. Changing one side alone breaks this.
TEST(TextTest, LoneSurrogatesAndPairsRoundTrip) {
  const std::u16string texts[] = {
      Units({0xD800}), Units({0xDFFF, 0x41}), u"caf\u00e9 \U0001F600 \u4e2d", Units({0xDBFF}),
  };
  for (const std::u16string& text : texts) {
    std::string utf8;
    Common::Utf16ToUtf8(utf8, text.c_str());
    std::u16string back;
    EXPECT_TRUE(Common::Utf8ToUtf16(back, utf8.c_str()));
    EXPECT_EQ(back, text);
  }
}

TEST(TextTest, GetEnvVariableAnswersOnlyWellFormedValues) {
  // The final 1 overwrites a value inherited from the caller's environment.
  ASSERT_EQ(::setenv("SCHEDULE_TEXT_TEST_PLAIN", "plain value", 1), 0);
  ASSERT_EQ(::setenv("SCHEDULE_TEXT_TEST_UTF8", "caf\xC3\xA9", 1), 0);
  ASSERT_EQ(::setenv("SCHEDULE_TEXT_TEST_BAD", "ab\xFF", 1), 0);
  ::unsetenv("SCHEDULE_TEXT_TEST_UNSET");
  EXPECT_EQ(Common::GetEnvVariable(u"SCHEDULE_TEXT_TEST_PLAIN"), u"plain value");
  EXPECT_EQ(Common::GetEnvVariable(u"SCHEDULE_TEXT_TEST_UTF8"), u"caf\u00e9");
  // The valid start "ab" is dropped as well. A caller sees the same empty string for a malformed
  // value as for an unset one.
  EXPECT_EQ(Common::GetEnvVariable(u"SCHEDULE_TEXT_TEST_BAD"), u"");
  EXPECT_EQ(Common::GetEnvVariable(u"SCHEDULE_TEXT_TEST_UNSET"), u"");
}

}  // namespace
