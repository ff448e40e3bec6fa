// Loading the message catalogue "schedule.msg" from the resource archive.
//
// An image is accepted when its first word is its size and its second the catalogue id. It is
// kept with four zero bytes behind it, so that a text running up to the image's end still
// ends before anything else; lookups keep their bounds at the size word.
#include "product/core/common/catalogue.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "product/core/common/language.h"
#include "product/core/common/message.h"
#include "product/core/common/resource.h"

namespace Common {
namespace {

constexpr const char* kCatalogueMember = "schedule.msg";
constexpr uint32_t kPadding = 4;

// Every image loaded so far. Error objects point into them, so they stay until the process
// ends; the list itself is never destroyed.
std::mutex g_imagesMutex;
std::vector<std::unique_ptr<unsigned char[]>>& Images() {
  static auto* images = new std::vector<std::unique_ptr<unsigned char[]>>;
  return *images;
}
std::once_flag g_freeRegistered;
std::atomic<void (*)()> g_loadHook{nullptr};

uint32_t Word(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

}  // namespace

namespace detail {

std::unique_ptr<unsigned char[]> CheckCatalogueImage(const unsigned char* data, uint32_t size) {
  if (data == nullptr || size < 8 || Word(data) != size || Word(data + 4) != CatalogueId) return nullptr;
  std::unique_ptr<unsigned char[]> image(new (std::nothrow) unsigned char[uint64_t(size) + kPadding]);
  if (!image) return nullptr;
  std::memcpy(image.get(), data, size);
  std::memset(image.get() + size, 0, kPadding);
  return image;
}

bool InstallCatalogueImage(std::unique_ptr<unsigned char[]> image) {
  if (!image) return false;
  std::call_once(g_freeRegistered, [] { std::atexit(&FreeMessageCatalogues); });
  const unsigned char* current = image.get();
  {
    std::lock_guard<std::mutex> lock(g_imagesMutex);
    Images().push_back(std::move(image));
  }
  SetCurrentCatalogue(current);
  return true;
}

void SetCatalogueLoadHook(void (*hook)()) { g_loadHook.store(hook); }

}  // namespace detail

void LoadMessageCatalogue() {
  try {
    if (auto hook = g_loadHook.load()) hook();
    uint32_t size = 0;
    std::unique_ptr<unsigned char[]> data = ReadResourceMember(kCatalogueMember, &size);
    if (!data) return;
    detail::InstallCatalogueImage(detail::CheckCatalogueImage(data.get(), size));
  } catch (const std::bad_alloc&) {
    // No catalogue: errors go without texts.
  }
}

void ReloadMessageCatalogue() {
  LoadMessageCatalogue();
  detail::SetCatalogueLoaded();
}

void UnregisterCatalogueLoader() { UnregisterLanguageListener(&ReloadMessageCatalogue); }

// The images themselves stay: texts handed out earlier remain readable until the process ends.
void FreeMessageCatalogues() { detail::SetCurrentCatalogue(nullptr); }

}  // namespace Common
