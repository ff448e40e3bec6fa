// Message lookup: every user-visible text is a slot of the message catalogue.
#pragma once

#include "product/core/common/message_ids.h"  // generated: Common::Msg::k... slot constants

namespace Common {

// The text of slot `id` in the current catalogue, or null when none is current.
// The first call loads the catalogue; the result stays valid until the process exits.
const char16_t* LookupMessage(MessageId id) noexcept;

// True when `p` points inside the current catalogue image.
bool IsCatalogueText(const void* p) noexcept;

}  // namespace Common

namespace Common {
namespace detail {
// Used by the catalogue loader: makes `image` (a checked catalogue image that stays valid
// until FreeMessageCatalogues, or null) the current catalogue, published with release order.
void SetCurrentCatalogue(const unsigned char* image);
// Sets the flag that says the first load has run, whatever its outcome.
void SetCatalogueLoaded();
}  // namespace detail
}  // namespace Common
