// File-name conversion from several threads at once, the first opening of the converter
// included.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "product/core/common/filename.h"

namespace {

TEST(FileNameThreadsTest, ConcurrentConversionsWhileTheConverterOpens) {
  Common::SelectNameCodePage("UTF-8");
  // The race is only real if nothing in this process has converted a name needing the code page
  // before.
  ASSERT_FALSE(Common::IsNameConverterOpen());
  const std::u16string ascii = u"plain/name";
  const std::u16string escaped = {u'a', 0xF8FF, u'b'};
  const std::u16string wide = {0x4E2D, u'/', 0xE4};
  // U+4E2D is E4 B8 AD in UTF-8 and U+00E4 is C3 A4.
  const std::string wideNative = "\xE4\xB8\xAD/\xC3\xA4";

  std::atomic<bool> go{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < 200; ++i) {
        // Adding t staggers the work: on the first round threads 2, 3, 6 and 7 need the converter
        // while the others convert ASCII or escapes.
        switch ((t + i) % 4) {
          case 0:
            if (Common::FileNameToNative(ascii.c_str()) != "plain/name") ++wrong;
            break;
          case 1:
            // The literal is split because a hex escape would otherwise take in the b as another
            // digit.
            if (Common::FileNameToNative(escaped.c_str()) != "a\xFF" "b") ++wrong;
            break;
          case 2:
            if (Common::FileNameToNative(wide.c_str()) != wideNative) ++wrong;
            break;
          default:
            if (Common::FileNameFromNative(wideNative.c_str()) != wide) ++wrong;
            break;
        }
      }
    });
  }
  go.store(true);
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_TRUE(Common::IsNameConverterOpen());
}

}  // namespace
