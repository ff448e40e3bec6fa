// Safe close: every descriptor and stream the library closes goes through these wrappers,
// which reach the C library's close and fclose through the dynamic loader.
#include "product/core/common/safe_close.h"

#include <dlfcn.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace Common {
namespace {

using CloseFn = int (*)(int);
using FcloseFn = int (*)(FILE*);

// -1 until read. Read by the static initializer below when the library is loaded; a close
// from another unit's static initializer that runs earlier reads it on the spot.
std::atomic<int> g_mode{-1};

SafeCloseMode Mode() {
  int mode = g_mode.load(std::memory_order_acquire);
  if (mode < 0) {
    mode = int(ParseSafeCloseMode(std::getenv("MORVANE_SAFE_CLOSE")));
    g_mode.store(mode, std::memory_order_release);
  }
  return SafeCloseMode(mode);
}

const SafeCloseMode g_modeAtLoad = Mode();

void DebuggerTrap() {
#if defined(__x86_64__) || defined(__i386__)
  __asm__ volatile("int3");
#else
  std::raise(SIGTRAP);
#endif
}

// The C library's function of that name; stops the process when it cannot be found.
void* ResolveOrDie(const char* name) {
  void* entry = nullptr;
  if (void* handle = dlopen("libc.so.6", RTLD_NOW)) {
    entry = dlsym(handle, name);
    if (entry == nullptr) dlclose(handle);  // the handle stays open while its entry is used
  }
  if (entry == nullptr) {
    if (Mode() == SafeCloseMode::kBreak) DebuggerTrap();
    std::abort();
  }
  return entry;
}

CloseFn CloseEntry() {
  static std::once_flag once;
  static CloseFn entry = nullptr;
  std::call_once(once, [] { entry = reinterpret_cast<CloseFn>(ResolveOrDie("close")); });
  return entry;
}

FcloseFn FcloseEntry() {
  static std::once_flag once;
  static FcloseFn entry = nullptr;
  std::call_once(once, [] { entry = reinterpret_cast<FcloseFn>(ResolveOrDie("fclose")); });
  return entry;
}

// The diagnostic for closing something that is not open; returns when the mode allows it.
void OnBadDescriptor() {
  const int saved = errno;
  switch (Mode()) {
    case SafeCloseMode::kBreak:
      DebuggerTrap();
      break;
    case SafeCloseMode::kAbort:
      std::abort();
    case SafeCloseMode::kIgnore:
      break;
  }
  errno = saved;
}

}  // namespace

SafeCloseMode ParseSafeCloseMode(const char* value) noexcept {
  if (value == nullptr) return SafeCloseMode::kAbort;
  if (std::strstr(value, "break") != nullptr) return SafeCloseMode::kBreak;
  if (std::strstr(value, "abort") != nullptr) return SafeCloseMode::kAbort;
  return SafeCloseMode::kIgnore;
}

SafeCloseMode GetSafeCloseMode() noexcept { return Mode(); }

int SafeClose(int descriptor) noexcept {
  const int result = CloseEntry()(descriptor);
  if (result != 0 && errno == EBADF) OnBadDescriptor();
  return result;
}

int SafeFclose(FILE* stream) noexcept {
  const int result = FcloseEntry()(stream);
  if (result != 0 && errno == EBADF) OnBadDescriptor();
  return result;
}

}  // namespace Common
