// A message catalogue image built from a few slot texts, made current for the life of the
// object (after the process's first load has run), so tests can compare error texts.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "product/core/common/message.h"

namespace testing_support {

// Lays out a catalogue image as bytes, copies it into storage the object owns and makes it current
// through a raw pointer into that storage. Copying is deleted, so exactly one object owns an image
// and ends its use. The destructor leaves no catalogue current instead of bringing back an earlier
// one, and does so before the storage is freed.
class TestCatalogue {
 public:
  explicit TestCatalogue(const std::map<uint32_t, std::u16string>& texts) {
    Common::LookupMessage(0);  // the first load has run and will not replace this image
    const uint32_t slots = Common::kMessageSlotCount;
    std::vector<uint8_t> bytes(8 + 4 * slots, 0);
    // One shared terminator serves each slot without a text, so those entries all lead to the same
    // two bytes.
    const uint32_t empty = Append(bytes, u"");
    for (uint32_t slot = 0; slot < slots; ++slot) {
      auto found = texts.find(slot);
      const uint32_t at = found == texts.end() ? empty : Append(bytes, found->second);
      // Offsets count from the entry itself. With N slots the shared empty text lies at 8 + 4N, so
      // an unset slot 0 holds 4N and an unset slot 1 holds 4N - 4.
      Put(bytes, 8 + 4 * slot, at - (8 + 4 * slot));
    }
    // Written after the last Append, so the size covers the texts but not the padding added below.
    Put(bytes, 0, uint32_t(bytes.size()));
    Put(bytes, 4, Common::CatalogueId);
    // Rounds up to whole 32-bit words, which gives the image 4-byte alignment; 10 bytes would take
    // 3 words.
    words_.resize((bytes.size() + 3) / 4);
    std::memcpy(words_.data(), bytes.data(), bytes.size());
    Common::detail::SetCurrentCatalogue(reinterpret_cast<const unsigned char*>(words_.data()));
  }
  ~TestCatalogue() { Common::detail::SetCurrentCatalogue(nullptr); }
  TestCatalogue(const TestCatalogue&) = delete;
  TestCatalogue& operator=(const TestCatalogue&) = delete;

 private:
  // Writes the low byte first: 0x01020304 becomes 04 03 02 01. The four bytes must already exist
  // in the vector.
  static void Put(std::vector<uint8_t>& b, uint32_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
  }
  // Returns an offset, not a pointer, because a later push_back can move the buffer.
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
  std::vector<uint32_t> words_;
};

// The English texts of the file layer's messages.
inline const std::map<uint32_t, std::u16string>& FileLayerTexts() {
  static const std::map<uint32_t, std::u16string> texts = {
      {126, u"Access to the file is denied."},
      {127, u"The file (folder) already exists."},
      {129, u"Error occurred while backing up."},
      {132, u"Canceled."},
      {135, u"The file is corrupted."},
      {136, u"Error occurred while creating the file."},
      {139, u"The disk is full."},
      {142, u"The end of the file has been reached."},
      {149, u"Failed to lock the file."},
      {153, u"The specified file does not exist."},
      {155, u"The drive is not ready."},
      {157, u"Error occurred while opening the file."},
      {158, u"Not enough memory to complete the operation."},
      {160, u"The file is read-only."},
      {161, u"Error occurred while reading the file."},
      {162, u"Error occurred while deleting the file."},
      {163, u"Error occurred while renaming the file."},
      {164, u"Error occurred while recovering."},
      {165, u"Security error occurred while opening the file for writing."},
      {166, u"Error occurred while searching in the file."},
      {169, u"The operation is not supported."},
      {174, u"Error occurred while writing the file."},
  };
  return texts;
}

}  // namespace testing_support
