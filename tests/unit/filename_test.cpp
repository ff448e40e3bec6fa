// File-name conversion between UTF-16 and the process's code page.
//
// The converter is process-wide and opened once with ICU's default code page, so every case
// runs in a child process that picks its code page before the first conversion.
#include "product/core/common/filename.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Common::FileNameFromNative;
using Common::FileNameToNative;

// Runs `body` in a fresh child whose converter is still closed and will open `codepage`.
template <class Body>
void InChild(const char* codepage, Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    Common::SelectNameCodePage(codepage);
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failures reported by the child above";
}

std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s.push_back(static_cast<char>(v));
  return s;
}

std::u16string Units(std::initializer_list<char16_t> values) { return std::u16string(values); }

TEST(FileNameTest, AsciiAndEscapesConvertWithoutOpeningTheConverter) {
  InChild("ISO-8859-1", [] {
    EXPECT_EQ(FileNameToNative(u""), "");
    EXPECT_EQ(FileNameToNative(nullptr), "");
    EXPECT_EQ(FileNameToNative(u"abc"), "abc");
    EXPECT_EQ(FileNameToNative(Units({0x61, 0xF8E9}).c_str()), Bytes({0x61, 0xE9}));
    EXPECT_EQ(FileNameToNative(Units({0xF880, 0xF8FF, 0x2F}).c_str()), Bytes({0x80, 0xFF, 0x2F}));
    EXPECT_FALSE(Common::IsNameConverterOpen());

    // The first name that needs the code page opens it; from then on ASCII goes through it too.
    EXPECT_EQ(FileNameToNative(Units({0xE9}).c_str()), Bytes({0xE9}));
    EXPECT_TRUE(Common::IsNameConverterOpen());
    EXPECT_EQ(FileNameToNative(u"abc"), "abc");
    EXPECT_EQ(FileNameToNative(Units({0x61, 0xF8E9}).c_str()), Bytes({0x61, 0xE9}));
  });
}

TEST(FileNameTest, ReadingANameOpensTheConverter) {
  InChild("UTF-8", [] {
    std::u16string out = u"x";
    EXPECT_TRUE(FileNameFromNative("", out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(Common::IsNameConverterOpen());
    EXPECT_EQ(FileNameFromNative(nullptr), u"");
    EXPECT_EQ(FileNameToNative(u"abc"), "abc");
  });
}

struct NativeCase {
  const char* codepage;
  std::string native;
  std::u16string wide;
};

// Native bytes -> UTF-16 and back: undecodable bytes travel as 0xF800 | byte.
TEST(FileNameTest, UndecodableBytesSurviveARoundTrip) {
  const std::vector<NativeCase> cases = {
      {"UTF-8", "plain", u"plain"},
      {"UTF-8", Bytes({0x61, 0xFF, 0x62}), Units({0x61, 0xF8FF, 0x62})},
      {"UTF-8", Bytes({0xE2, 0x82, 0x41}), Units({0xF8E2, 0xF882, 0x41})},
      {"UTF-8", Bytes({0xC3, 0xA4, 0x80, 0xC3, 0xA4}), Units({0xE4, 0xF880, 0xE4})},
      {"UTF-8", Bytes({0xFE, 0xFF}), Units({0xF8FE, 0xF8FF})},
      {"UTF-8", Bytes({0xE4, 0xB8, 0xAD, 0x2F, 0xE9}), Units({0x4E2D, 0x2F, 0xF8E9})},
      {"UTF-8", Bytes({0xC0, 0xAF}), Units({0xF8C0, 0xF8AF})},  // overlong "/" is not a "/"
      {"US-ASCII", Bytes({0x61, 0xE9, 0x62}), Units({0x61, 0xF8E9, 0x62})},
      {"ISO-8859-1", Bytes({0x61, 0xE9, 0xFF}), Units({0x61, 0xE9, 0xFF})},
  };
  for (const NativeCase& c : cases) {
    SCOPED_TRACE(std::string(c.codepage) + " case of " + std::to_string(c.native.size()) + " bytes");
    InChild(c.codepage, [&c] {
      std::u16string wide;
      ASSERT_TRUE(FileNameFromNative(c.native.c_str(), wide));
      EXPECT_EQ(wide, c.wide);
      std::string back;
      ASSERT_TRUE(FileNameToNative(wide.c_str(), back));
      EXPECT_EQ(back, c.native);
    });
  }
}

TEST(FileNameTest, EveryNonNulByteSurvivesARoundTrip) {
  for (const char* codepage : {"UTF-8", "US-ASCII"}) {
    SCOPED_TRACE(codepage);
    InChild(codepage, [] {
      // Each byte alone between ASCII letters, so no two bytes form a valid sequence.
      for (int b = 1; b < 256; ++b) {
        const std::string native = Bytes({'a', b, 'z'});
        const std::u16string wide = FileNameFromNative(native.c_str());
        const char16_t expected = b < 0x80 ? static_cast<char16_t>(b) : static_cast<char16_t>(0xF800 | b);
        EXPECT_EQ(wide, Units({u'a', expected, u'z'})) << "byte " << b;
        EXPECT_EQ(FileNameToNative(wide.c_str()), native) << "byte " << b;
      }
    });
  }
}

TEST(FileNameTest, EscapesAtTheEdgesAndInARowNeedNoEmptyRuns) {
  InChild("UTF-8", [] {
    EXPECT_EQ(FileNameToNative(Units({0xE4, 0xF8FF}).c_str()), Bytes({0xC3, 0xA4, 0xFF}));
    EXPECT_EQ(FileNameToNative(Units({0xF8FF, 0xE4}).c_str()), Bytes({0xFF, 0xC3, 0xA4}));
    EXPECT_EQ(FileNameToNative(Units({0xE4, 0xF8C3, 0xF8A4, 0xE4}).c_str()),
              Bytes({0xC3, 0xA4, 0xC3, 0xA4, 0xC3, 0xA4}));
    EXPECT_EQ(FileNameToNative(Units({0xF880, 0xF881, 0xF882}).c_str()), Bytes({0x80, 0x81, 0x82}));
  });
}

TEST(FileNameTest, ACharacterTheCodePageCannotEncodeFailsTheConversion) {
  InChild("ISO-8859-1", [] {
    std::string out = "stale";
    EXPECT_FALSE(FileNameToNative(Units({0x61, 0x4E2D}).c_str(), out));
    EXPECT_EQ(out, "");
    EXPECT_EQ(FileNameToNative(Units({0x4E2D}).c_str()), "");
    // An escape next to it does not rescue the run that fails.
    EXPECT_FALSE(FileNameToNative(Units({0xF8E9, 0x4E2D}).c_str(), out));
    EXPECT_EQ(out, "");
    // The same character is fine where the code page has it.
    EXPECT_TRUE(FileNameToNative(Units({0xE9, 0x62}).c_str(), out));
    EXPECT_EQ(out, Bytes({0xE9, 0x62}));
  });
  InChild("UTF-8", [] {
    std::string out;
    EXPECT_FALSE(FileNameToNative(Units({0x61, 0xD800, 0x62}).c_str(), out));  // lone surrogate
    EXPECT_EQ(out, "");
    EXPECT_TRUE(FileNameToNative(Units({0xD83D, 0xDE00}).c_str(), out));
    EXPECT_EQ(out, Bytes({0xF0, 0x9F, 0x98, 0x80}));
  });
}

TEST(FileNameTest, GenuinePrivateUseCharactersComeOutAsSingleBytes) {
  InChild("UTF-8", [] {
    // U+F8E9 read from its own UTF-8 encoding cannot be told from the escape of 0xE9.
    const std::u16string wide = FileNameFromNative(Bytes({0xEF, 0xA3, 0xA9}).c_str());
    EXPECT_EQ(wide, Units({0xF8E9}));
    EXPECT_EQ(FileNameToNative(wide.c_str()), Bytes({0xE9}));
  });
}

TEST(FileNameTest, ACodePageThatCannotBeOpenedFailsOnlyTheNamesThatNeedIt) {
  InChild("no-such-code-page", [] {
    std::u16string wide = u"stale";
    EXPECT_FALSE(FileNameFromNative("abc", wide));
    EXPECT_EQ(wide, u"");
    EXPECT_EQ(FileNameToNative(Units({0xE9}).c_str()), "");
    EXPECT_EQ(FileNameToNative(Units({0x61, 0xF8E9}).c_str()), Bytes({0x61, 0xE9}));
    EXPECT_FALSE(Common::IsNameConverterOpen());
  });
}

}  // namespace
