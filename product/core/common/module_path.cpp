// The library's own path: the file name the dynamic loader reports for one of the library's
// functions, taken (and made absolute) when the library is loaded.
#include "product/core/common/module_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstring>

namespace Common {
namespace {

constexpr size_t kPathBufferSize = 4096;

std::string CurrentDirectory(bool& ok) {
  char buffer[kPathBufferSize];
  ok = ::getcwd(buffer, sizeof buffer) != nullptr;
  return ok ? std::string(buffer) : std::string();
}

// The name of the file holding this function, as the loader knows it: relative when the
// library (or program) was loaded by a relative name.
std::string LoaderFileName() {
  Dl_info info;
  std::memset(&info, 0, sizeof info);
  if (::dladdr(reinterpret_cast<void*>(&LoaderFileName), &info) == 0 || info.dli_fname == nullptr) {
    return std::string();
  }
  return info.dli_fname;
}

// Taken once, at load: a relative name is made absolute against the directory current at
// that moment, before the program can change it.
std::string TakeModuleName() {
  std::string name = LoaderFileName();
  if (!name.empty() && name[0] != '/' && name.find('/') != std::string::npos) {
    bool ok = false;
    const std::string cwd = CurrentDirectory(ok);
    if (ok) name = detail::ResolveModuleName(name, cwd.c_str());
  }
  return name;
}

const std::string& CachedModuleName() {
  static const std::string name = TakeModuleName();
  return name;
}

// Fills the cache when the library is loaded.
const bool g_moduleNameTaken = !CachedModuleName().empty() || true;

std::string RunningProgram() {
  char buffer[kPathBufferSize];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 ? std::string(buffer, size_t(n)) : std::string();
}

}  // namespace

void NormalizePath(std::string& base, const char* path) {
  if (path == nullptr) return;
  if (*path == '/') {
    base = "/";
    ++path;
  }
  while (*path != '\0') {
    const char* end = std::strchr(path, '/');
    const size_t length = end != nullptr ? size_t(end - path) : std::strlen(path);
    const std::string component(path, length);
    path += length;
    if (*path == '/') ++path;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      // Back to the last "/", keeping the root; a relative base without one becomes empty.
      const size_t slash = base.rfind('/');
      base.resize(slash == std::string::npos ? 0 : slash == 0 ? 1 : slash);
      continue;
    }
    if (!base.empty() && base.back() != '/') base += '/';
    base += component;
  }
}

std::string GetModulePath() {
  (void)g_moduleNameTaken;
  const std::string& name = CachedModuleName();
  if (name.find('/') != std::string::npos) {
    bool ok = true;
    std::string cwd;
    if (name[0] != '/') cwd = CurrentDirectory(ok);
    if (!ok) return std::string();
    return detail::ResolveModuleName(name, name[0] == '/' ? "" : cwd.c_str());
  }
  return RunningProgram();
}

std::u16string GetModulePathWide() { return detail::WidenPath(GetModulePath()); }

namespace detail {

std::string ResolveModuleName(const std::string& name, const char* cwd) {
  std::string base = name.empty() || name[0] == '/' || cwd == nullptr ? std::string() : std::string(cwd);
  NormalizePath(base, name.c_str());
  return base;
}

std::u16string WidenPath(const std::string& path) {
  std::u16string wide;
  wide.reserve(path.size());
  for (unsigned char c : path) wide.push_back(c < 0x80 ? char16_t(c) : char16_t(0xF800 | c));
  return wide;
}

}  // namespace detail
}  // namespace Common
