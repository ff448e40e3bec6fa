// Loading the message catalogue "schedule.msg" from the resource archive.
#pragma once

#include <cstdint>
#include <memory>

namespace Common {

// Reads, checks and makes current the catalogue of the user's language.
void LoadMessageCatalogue();
// The language listener that the first lookup registers: loads, then sets the loaded flag.
void ReloadMessageCatalogue();
// At-exit handlers. FreeMessageCatalogues makes no catalogue current; the images stay in
// memory until the process ends, since error objects point into them.
void UnregisterCatalogueLoader();
void FreeMessageCatalogues();

namespace detail {
// A copy of a catalogue image that passes the checks (size word, catalogue id), with zero
// padding behind it; null when it fails them.
std::unique_ptr<unsigned char[]> CheckCatalogueImage(const unsigned char* data, uint32_t size);
// Keeps the image until the process ends and makes it current.
bool InstallCatalogueImage(std::unique_ptr<unsigned char[]> image);
// Test hook: a function that LoadMessageCatalogue calls before it reads the archive.
void SetCatalogueLoadHook(void (*hook)());
}  // namespace detail

}  // namespace Common
