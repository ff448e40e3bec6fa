// Loading the message catalogue "schedule.msg" from the resource archive.
#pragma once

namespace Common {

// Reads, checks and makes current the catalogue of the user's language.
void LoadMessageCatalogue();
// The language listener that the first lookup registers: loads, then sets the loaded flag.
void ReloadMessageCatalogue();
// At-exit handlers.
void UnregisterCatalogueLoader();
void FreeMessageCatalogues();

}  // namespace Common
