// Message lookup in the current catalogue image.
//
// Image layout: u32 total size, u32 catalogue id, then 303 u32 entries; the entry of slot i
// lies at 8 + 4*i and holds the offset of the slot's UTF-16 text counted from the entry.
#include "product/core/common/message.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "product/core/common/catalogue.h"
#include "product/core/common/language.h"

namespace Common {
namespace {

std::atomic<const unsigned char*> g_current{nullptr};
std::atomic<bool> g_loaded{false};
std::once_flag g_atexit_once;

uint32_t ReadU32(const unsigned char* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof v);
  return v;  // little-endian host
}

// Runs the first load; false when it failed with an exception.
bool LoadOnFirstLookup() noexcept {
  const int saved_errno = errno;
  bool loaded = true;
  try {
    RegisterLanguageListener(&ReloadMessageCatalogue);
    std::call_once(g_atexit_once, [] { std::atexit(&UnregisterCatalogueLoader); });
  } catch (...) {
    // A failed first load leaves the process without texts; it is never retried.
    g_loaded.store(true, std::memory_order_release);
    loaded = false;
  }
  errno = saved_errno;
  return loaded;
}

}  // namespace

const char16_t* LookupMessage(MessageId id) noexcept {
  if (!g_loaded.load(std::memory_order_acquire) && !LoadOnFirstLookup()) return nullptr;
  const unsigned char* image = g_current.load(std::memory_order_acquire);
  if (image == nullptr || id >= kMessageSlotCount) return nullptr;
  const uint64_t size = ReadU32(image);
  const uint64_t entry = 8 + 4 * uint64_t(id);
  if (entry + 4 > size) return nullptr;
  const uint64_t text = entry + ReadU32(image + entry);
  if (text >= size) return nullptr;
  return reinterpret_cast<const char16_t*>(image + text);
}

bool IsCatalogueText(const void* p) noexcept {
  const unsigned char* image = g_current.load(std::memory_order_acquire);
  if (image == nullptr || p == nullptr) return false;
  const auto addr = reinterpret_cast<uintptr_t>(p);
  const auto base = reinterpret_cast<uintptr_t>(image);
  return addr >= base && addr - base < ReadU32(image);
}

namespace detail {

void SetCurrentCatalogue(const unsigned char* image) {
  g_current.store(image, std::memory_order_release);
}

void SetCatalogueLoaded() { g_loaded.store(true, std::memory_order_release); }

}  // namespace detail
}  // namespace Common
