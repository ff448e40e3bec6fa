// Catalogue images for the transport's tests.
#include "support/service_catalogue.h"

#include <cstring>

#include "product/core/common/catalogue.h"
#include "product/core/common/message.h"

namespace ScheduleTest {
namespace {

// Builds catalogue images in memory and controls which catalogue the process uses.
// EnsureServiceCatalogue settles once whether the library's own catalogue serves or an image of
// these texts must stand in, and records that choice in Fallback(). Restore reads the choice back,
// both on each later EnsureServiceCatalogue call and when a CatalogueSwap ends.
const std::map<uint32_t, std::u16string>& TransportTexts() {
  static const std::map<uint32_t, std::u16string> texts = {
      {0, u"Morvane"},
      {279, u"Scheduler"},
      {203, u"The task or wait item cannot be found."},
      {208, u"Scheduler has received an unsupported request."},
      {212, u"Scheduling error."},
      {220, u"Failed to connect to the socket."},
      {221, u"Failed to create a socket."},
      {224, u"Failed to receive data from the socket."},
      {225, u"Failed to send data to the socket."},
  };
  return texts;
}

// The fallback image, when the library has no catalogue of its own.
const unsigned char*& Fallback() {
  static const unsigned char* image = nullptr;
  return image;
}

// Makes the catalogue EnsureServiceCatalogue settled on current again.
void Restore() {
  if (Fallback() != nullptr)
    Common::detail::SetCurrentCatalogue(Fallback());
  else
    Common::LoadMessageCatalogue();
}

}  // namespace

// Keys at or above the slot count are never looked up, so their texts are dropped.
std::vector<unsigned char> MakeCatalogueImage(const std::map<uint32_t, std::u16string>& texts) {
  const uint32_t slots = Common::kMessageSlotCount;
  std::vector<unsigned char> image(8 + 4 * slots);
  for (uint32_t i = 0; i < slots; ++i) {
    const uint32_t entry = 8 + 4 * i;
    // The text will start at the current end of the image. With N slots, slot 0 gets 4N; if its
    // text is "Morvane" (16 bytes with the terminator), slot 1 gets 4N + 12.
    const uint32_t offset = uint32_t(image.size()) - entry;
    std::memcpy(image.data() + entry, &offset, 4);
    auto it = texts.find(i);
    const std::u16string text = it == texts.end() ? std::u16string() : it->second;
    const size_t at = image.size();
    image.resize(at + 2 * (text.size() + 1));
    std::memcpy(image.data() + at, text.c_str(), 2 * (text.size() + 1));
  }
  const uint32_t size = uint32_t(image.size());
  std::memcpy(image.data(), &size, 4);
  std::memcpy(image.data() + 4, &Common::CatalogueId, 4);
  return image;
}

bool EnsureServiceCatalogue() {
  static const bool settled = [] {
    const char16_t* maker = Common::LookupMessage(Common::Msg::kMakerName);  // runs the first load
    if (maker == nullptr || *maker == 0) {
      // Static because Fallback() keeps only a pointer into these bytes, which Restore uses again
      // later.
      static const std::vector<unsigned char> fallback = MakeCatalogueImage(TransportTexts());
      Fallback() = fallback.data();
    }
    return true;
  }();
  Restore();
  const char16_t* maker = Common::LookupMessage(Common::Msg::kMakerName);
  return settled && maker != nullptr && *maker != 0;
}

CatalogueSwap::CatalogueSwap(const unsigned char* image) { Common::detail::SetCurrentCatalogue(image); }

// Goes back to the settled catalogue, not to the one current before, so ending an inner swap does
// not bring back an outer swap's image.
CatalogueSwap::~CatalogueSwap() { Restore(); }

}  // namespace ScheduleTest
