// Catalogue images for the tests of the transport: the socket directory's names are catalogue
// texts (slots 0 and 279), so these tests need a catalogue and sometimes a different one.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace ScheduleTest {

// An image in the catalogue's layout (total size, catalogue id, one entry per slot holding the
// offset of its UTF-16 text counted from the entry) with the given texts; other slots are empty.
std::vector<unsigned char> MakeCatalogueImage(const std::map<uint32_t, std::u16string>& texts);

// Makes sure the catalogue answers the socket directory's names. When the library finds its own
// catalogue nothing changes; otherwise an image with the English texts the transport uses stays
// current for the rest of the process. Answers whether the names are there.
bool EnsureServiceCatalogue();

// Makes `image` current for the object's life (null: no catalogue at all); afterwards the
// catalogue of EnsureServiceCatalogue is current again.
class CatalogueSwap {
 public:
  explicit CatalogueSwap(const unsigned char* image);
  ~CatalogueSwap();
  CatalogueSwap(const CatalogueSwap&) = delete;
  CatalogueSwap& operator=(const CatalogueSwap&) = delete;
};

}  // namespace ScheduleTest
