// The catalogue checks, and the first lookup of a test program answering the English texts
// from the archive beside it.
#include "product/core/common/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "file/file.h"
#include "product/core/common/message.h"

namespace {

// Builds an image of length bytes, zero apart from its two leading words in the machine's byte
// order. A word that does not fit is left out: length 7 gets the size word but no id.
std::vector<unsigned char> Image(uint32_t sizeWord, uint32_t id, size_t length) {
  std::vector<unsigned char> bytes(length, 0);
  if (length >= 4) std::memcpy(bytes.data(), &sizeWord, 4);
  if (length >= 8) std::memcpy(bytes.data() + 4, &id, 4);
  return bytes;
}

// An image passes when its first word equals its real length, its second is 307 and it holds at
// least those 8 bytes. Nothing needs to follow them.
TEST(CatalogueImage, OnlyImagesCarryingTheirSizeAndTheCatalogueIdPass) {
  struct Case {
    const char* what;
    std::vector<unsigned char> bytes;
    bool accepted;
  };
  // 1222 bytes: the two words, four bytes for each of 303 slots, and two more.
  const uint32_t full = 8 + 4 * 303 + 2;
  const std::vector<Case> table = {
      {"well-formed", Image(full, 307, full), true},
      {"size word one more than the size", Image(full + 1, 307, full), false},
      {"size word one less", Image(full - 1, 307, full), false},
      {"catalogue id 308", Image(full, 308, full), false},
      {"only the two words", Image(8, 307, 8), true},
      {"shorter than the two words", Image(7, 307, 7), false},
      {"empty", {}, false},
  };
  for (const Case& c : table) {
    // An empty case is passed as a null pointer with size 0, which must be refused without being
    // read.
    auto image = Common::detail::CheckCatalogueImage(c.bytes.empty() ? nullptr : c.bytes.data(), uint32_t(c.bytes.size()));
    EXPECT_EQ(bool(image), c.accepted) << c.what;
    if (image) {
      EXPECT_EQ(std::memcmp(image.get(), c.bytes.data(), c.bytes.size()), 0);
      // Zero bytes behind the image end any text that runs up to its end.
      for (size_t i = 0; i < 4; ++i) EXPECT_EQ(image[c.bytes.size() + i], 0) << c.what;
    }
  }
}

TEST(CatalogueLookup, TheFirstLookupAnswersTheEnglishTexts) {
  const std::vector<std::pair<Common::MessageId, std::u16string>> table = {
      {Common::Msg::kSchedulingError, u"Scheduling error."},
      {Common::Msg::kMakerName, u"Morvane"},
      {Common::Msg::kServiceDirName, u"Scheduler"},
      {Common::Msg::kFileCorrupted, u"The file is corrupted."},
      {Common::Msg::kLabelSuccess, u"Success"},
  };
  for (const auto& [slot, text] : table) {
    const char16_t* found = Common::LookupMessage(slot);
    // Building a u16string from a null pointer is undefined, so the test has to stop here.
    ASSERT_NE(found, nullptr) << slot;
    EXPECT_EQ(std::u16string(found), text);
    EXPECT_TRUE(Common::IsCatalogueText(found));
  }
  EXPECT_EQ(Common::LookupMessage(1), std::u16string(u""));  // a slot without a text
  // Slots run from 0 to 302. One past the end gives null, whereas a slot without a text gives an
  // empty string.
  EXPECT_EQ(Common::LookupMessage(303), nullptr);
}

TEST(CatalogueLookup, ErrorsMadeByTheLibraryCarryTheirText) {
  Common::Error error = MakeFileTextError(FileError::kCorrupted, ERROR_LOCATION("test", "Test", 1));
  EXPECT_EQ(error.Message(), u"The file is corrupted.");
}

}  // namespace
