// Message lookup in the current catalogue image, its bounds checks, and error texts that
// reference the catalogue.
#include "product/core/common/message.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "product/core/common/catalogue.h"
#include "product/core/common/error.h"

namespace {

constexpr uint32_t kSlots = 303;
constexpr uint32_t kTableEnd = 8 + 4 * kSlots;

// A catalogue image built by hand: u32 size, u32 id, 303 u32 entries holding the offset of
// the slot's UTF-16LE text counted from the entry itself, then the texts.
class Image {
 public:
  // The text of slot `odd`, when given, starts at an odd offset.
  explicit Image(const std::map<uint32_t, std::u16string>& texts, uint32_t odd = kSlots) {
    std::vector<uint8_t> bytes(kTableEnd, 0);
    const uint32_t empty = Append(bytes, u"");
    for (uint32_t slot = 0; slot < kSlots; ++slot) {
      if (slot == odd && bytes.size() % 2 == 0) bytes.push_back(0xEE);
      auto found = texts.find(slot);
      const uint32_t at = found == texts.end() ? empty : Append(bytes, found->second);
      SetEntry(bytes, slot, at - (8 + 4 * slot));
    }
    Put(bytes, 0, uint32_t(bytes.size()));
    Put(bytes, 4, Common::CatalogueId);
    words_.resize((bytes.size() + 3) / 4);
    std::memcpy(words_.data(), bytes.data(), bytes.size());
  }

  const unsigned char* data() const { return reinterpret_cast<const unsigned char*>(words_.data()); }
  uint32_t size() const { return Get(0); }
  void SetSize(uint32_t size) { Set(0, size); }
  void SetEntry(uint32_t slot, uint32_t offset) { Set(8 + 4 * slot, offset); }
  uint32_t EntryPosition(uint32_t slot) const { return 8 + 4 * slot; }

 private:
  static void Put(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  static void SetEntry(std::vector<uint8_t>& b, uint32_t slot, uint32_t offset) {
    Put(b, 8 + 4 * slot, offset);
  }
  static uint32_t Append(std::vector<uint8_t>& b, const std::u16string& text) {
    const uint32_t at = uint32_t(b.size());
    for (char16_t c : text) {
      b.push_back(uint8_t(c));
      b.push_back(uint8_t(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    return at;
  }
  uint32_t Get(uint32_t at) const {
    uint32_t v;
    std::memcpy(&v, data() + at, 4);
    return v;
  }
  void Set(uint32_t at, uint32_t v) { std::memcpy(reinterpret_cast<unsigned char*>(words_.data()) + at, &v, 4); }

  std::vector<uint32_t> words_;
};

// The English text of `slot` in the checked-in table the catalogue is generated from (lines of
// slot, identifier and UTF-8 text, tab-separated; '#' starts a comment line). Only texts of
// seven-bit characters are asked for, so they widen unit by unit.
std::u16string TableText(uint32_t slot) {
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/../../tools/catalogue/messages.tsv";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string number, identifier, text;
    if (!std::getline(fields, number, '\t') || !std::getline(fields, identifier, '\t')) continue;
    std::getline(fields, text);
    if (number != std::to_string(slot)) continue;
    std::u16string wide;
    for (char c : text) {
      EXPECT_EQ(static_cast<unsigned char>(c) & 0x80, 0) << "slot " << slot << ": " << text;
      wide.push_back(static_cast<char16_t>(c));
    }
    return wide;
  }
  ADD_FAILURE() << "slot " << slot << " is not in " << path;
  return {};
}

const std::map<uint32_t, std::u16string> kTexts = {
    {0, u"Morvane"}, {212, u"Scheduling error."}, {279, u"Scheduler"}, {302, u"last"},
};

class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override { Common::LookupMessage(0); }  // the first load has run
  void TearDown() override { Common::detail::SetCurrentCatalogue(nullptr); }
};

TEST(MessageFirstLookupTest, KeepsErrno) {
  errno = EDOM;
  Common::LookupMessage(Common::Msg::kSchedulingError);
  EXPECT_EQ(errno, EDOM);
  errno = ERANGE;
  Common::LookupMessage(Common::Msg::kSchedulingError);
  EXPECT_EQ(errno, ERANGE);
}

TEST_F(MessageTest, WithoutCatalogueEveryLookupIsNull) {
  Common::detail::SetCurrentCatalogue(nullptr);
  for (uint32_t id = 0; id <= kSlots; ++id) EXPECT_EQ(Common::LookupMessage(id), nullptr) << id;
  EXPECT_FALSE(Common::IsCatalogueText(u"text"));
  Common::Error e = Common::MakeWideTextError(
      0x90001, Common::LookupMessage(Common::Msg::kSchedulingError), ERROR_LOCATION("t", "F", 1));
  EXPECT_EQ(e.Code(), 0x90001u);
  EXPECT_TRUE(e.Message().empty());
}

TEST_F(MessageTest, LooksUpTextsOfTheCurrentImage) {
  Image image(kTexts);
  Common::detail::SetCurrentCatalogue(image.data());
  EXPECT_EQ(std::u16string(Common::LookupMessage(Common::Msg::kSchedulingError)), u"Scheduling error.");
  EXPECT_EQ(std::u16string(Common::LookupMessage(Common::Msg::kMakerName)), u"Morvane");
  EXPECT_EQ(std::u16string(Common::LookupMessage(Common::Msg::kServiceDirName)), u"Scheduler");
  EXPECT_EQ(std::u16string(Common::LookupMessage(302)), u"last");
  EXPECT_EQ(std::u16string(Common::LookupMessage(1)), u"");
  EXPECT_TRUE(Common::IsCatalogueText(Common::LookupMessage(212)));

  // The image the library ships holds the table's text in the same slot.
  Common::LoadMessageCatalogue();
  ASSERT_NE(Common::LookupMessage(212), nullptr);
  EXPECT_EQ(std::u16string(Common::LookupMessage(212)), TableText(212));
  EXPECT_TRUE(Common::IsCatalogueText(Common::LookupMessage(212)));
}

TEST_F(MessageTest, IdentifiersOutsideTheTableAreNull) {
  Image image(kTexts);
  Common::detail::SetCurrentCatalogue(image.data());
  for (uint32_t id : {303u, 304u, 0x3FFFFFFEu, 0x40000000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Common::LookupMessage(id), nullptr) << id;
  }
}

TEST_F(MessageTest, EntriesPointingOutsideTheImageAreNull) {
  Image image(kTexts);
  const uint32_t size = image.size();
  // Offsets that reach the end, pass it, or wrap around in 32 bits back into the image.
  const uint32_t end_offset = size - image.EntryPosition(212);
  image.SetEntry(212, end_offset);
  image.SetEntry(279, end_offset + 100);
  image.SetEntry(0, 0xFFFFFFFFu);
  image.SetEntry(1, size - image.EntryPosition(1) - 2);  // the last unit: still inside
  Common::detail::SetCurrentCatalogue(image.data());
  EXPECT_EQ(Common::LookupMessage(212), nullptr);
  EXPECT_EQ(Common::LookupMessage(279), nullptr);
  EXPECT_EQ(Common::LookupMessage(0), nullptr);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(Common::LookupMessage(1)), image.data() + size - 2);
}

TEST_F(MessageTest, EntriesBeyondTheImageSizeAreNull) {
  Image image(kTexts);
  image.SetSize(image.EntryPosition(100) + 3);  // entry 100 is cut by the size
  Common::detail::SetCurrentCatalogue(image.data());
  EXPECT_EQ(Common::LookupMessage(100), nullptr);
  EXPECT_EQ(Common::LookupMessage(212), nullptr);
}

TEST_F(MessageTest, IsCatalogueTextCoversExactlyTheImage) {
  Image image(kTexts);
  const unsigned char* base = image.data();
  Common::detail::SetCurrentCatalogue(base);
  EXPECT_TRUE(Common::IsCatalogueText(base));
  EXPECT_TRUE(Common::IsCatalogueText(base + image.size() - 1));
  EXPECT_FALSE(Common::IsCatalogueText(base + image.size()));
  EXPECT_FALSE(Common::IsCatalogueText(base - 1));
  EXPECT_FALSE(Common::IsCatalogueText(nullptr));
  Common::detail::SetCurrentCatalogue(nullptr);
  EXPECT_FALSE(Common::IsCatalogueText(base));
}

TEST_F(MessageTest, ErrorsReferenceCatalogueTextsInsteadOfCopying) {
  Image image(kTexts);
  Common::detail::SetCurrentCatalogue(image.data());
  const char16_t* text = Common::LookupMessage(Common::Msg::kSchedulingError);
  const char16_t* const inside = text;
  Common::Error wide = Common::MakeWideTextError(0x90001, text, ERROR_LOCATION("t", "F", 1));
  EXPECT_EQ(wide.head()->message, reinterpret_cast<uintptr_t>(text));
  EXPECT_EQ(wide.head()->size, sizeof(Common::ErrorNode));
  text = nullptr;
  EXPECT_EQ(wide.Message(), u"Scheduling error.");

  // An 8-bit text inside the image is referenced as well: the units 'M' 0 read as "M".
  const char* narrow = reinterpret_cast<const char*>(Common::LookupMessage(Common::Msg::kMakerName));
  Common::Error ansi = Common::MakeTextError(0x90002, narrow, ERROR_LOCATION("t", "F", 2));
  EXPECT_EQ(ansi.head()->message, reinterpret_cast<uintptr_t>(narrow));
  EXPECT_EQ(ansi.Message(), u"M");

  // Without a current catalogue the same text is an ordinary one and is copied.
  Common::detail::SetCurrentCatalogue(nullptr);
  Common::Error copied = Common::MakeWideTextError(0x90001, inside, ERROR_LOCATION("t", "F", 3));
  EXPECT_LT(copied.head()->message, copied.head()->size);
  EXPECT_EQ(copied.Message(), u"Scheduling error.");
}

TEST_F(MessageTest, ATextAtAnOddOffsetIsReadWhole) {
  Image image(kTexts, Common::Msg::kSchedulingError);
  Common::detail::SetCurrentCatalogue(image.data());
  const char16_t* text = Common::LookupMessage(Common::Msg::kSchedulingError);
  ASSERT_EQ(reinterpret_cast<uintptr_t>(text) % 2, 1u);
  const Common::Error referenced = Common::MakeWideTextError(0x90001, text, ERROR_LOCATION("t", "F", 1));
  EXPECT_EQ(referenced.Message(), u"Scheduling error.");

  // No longer in the current catalogue: measured and copied.
  Common::detail::SetCurrentCatalogue(nullptr);
  const Common::Error copied = Common::MakeWideTextError(0x90001, text, ERROR_LOCATION("t", "F", 2));
  EXPECT_EQ(copied.head()->size, sizeof(Common::ErrorNode) + sizeof u"Scheduling error.");
  EXPECT_EQ(copied.Message(), u"Scheduling error.");
}

}  // namespace
