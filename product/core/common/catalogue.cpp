// Placeholder until the resource archive can be read: no catalogue is ever found.
#include "product/core/common/catalogue.h"

#include "product/core/common/language.h"
#include "product/core/common/message.h"

namespace Common {

void LoadMessageCatalogue() {}

void ReloadMessageCatalogue() {
  LoadMessageCatalogue();
  detail::SetCatalogueLoaded();
}

void UnregisterCatalogueLoader() { UnregisterLanguageListener(&ReloadMessageCatalogue); }

void FreeMessageCatalogues() { detail::SetCurrentCatalogue(nullptr); }

}  // namespace Common
