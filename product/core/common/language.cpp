// Language selection: the process's language list, read once from "/etc/i18n" or "LANG",
// and the language listeners, kept together in one process-wide settings object.
#include "product/core/common/language.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>

#include "product/core/common/safe_close.h"

namespace Common {
namespace {

// Works out the process's languages on the first use of the settings and keeps them, with the
// listeners, behind one mutex. A raw locale name is read from the file or else the environment,
// reduced to a language name, checked for its characters, then joined by its fallbacks.
// GetLanguages hands out a copy of that stored result, so a later change of LANG does not reach
// it, while BuildLanguageList reads the sources again on each call.
constexpr const char* kSystemLanguageFile = "/etc/i18n";
constexpr size_t kLanguageBufferSize = 32;

struct LocaleRow {
  const char* prefix;
  const char* language;
};

constexpr LocaleRow kLocaleTable[] = {
    {"zh_TW", "zh_TW"}, {"zh_HK", "zh_TW"}, {"zh_MO", "zh_TW"}, {"zh_Hant", "zh_TW"},
    {"en_UK", "en_GB"}, {"es_MX", "es_MX"}, {"pt_BR", "pt_BR"}, {"en_GB", "en_GB"},
};

struct FallbackRow {
  const char* language;
  const char* fallback;
};

constexpr FallbackRow kFallbacks[] = {{"zh_TW", "zh"}, {"es", "es_ES"}, {"pt_BR", "pt"}};

// The process-wide settings. The object is never destroyed, so that a late caller (another
// thread, a static destructor) still finds a usable mutex; the exit handler frees its lists.
struct Settings {
  // Recursive because a listener runs with it held and may itself call GetLanguages or register
  // another listener.
  std::recursive_mutex mutex;
  std::vector<std::string> languages;
  std::vector<LanguageListener> listeners;
  size_t depth = 0;  // registrations whose listener call is still running
};

void ClearSettings();

Settings& TheSettings() {
  static Settings* settings = [] {
    auto* s = new Settings;
    // This runs inside the static's initialization, so ComputeLanguages must not call TheSettings.
    s->languages = detail::ComputeLanguages(kSystemLanguageFile);
    std::atexit(&ClearSettings);
    return s;
  }();
  return *settings;
}

void ClearSettings() {
  Settings& s = TheSettings();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  // Swapping with a temporary frees the storage, which clear() would keep.
  std::vector<std::string>().swap(s.languages);
  std::vector<LanguageListener>().swap(s.listeners);
}

bool ReadLanguageFile(const char* path, char* buffer, size_t size) {
  if (buffer == nullptr || size < 2) return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Seeking past the end of a regular file succeeds, so a short file is caught by the read count:
  // 6 bytes in total leave 1, which is refused.
  if (::lseek(fd, 5, SEEK_SET) != 5) {
    SafeClose(fd);
    return false;
  }
  const ssize_t got = ::read(fd, buffer, size - 1);
  SafeClose(fd);
  if (got < 2) return false;
  buffer[got] = '\0';
  return true;
}

std::vector<std::string> ListFrom(const char* systemFile) {
  char buffer[kLanguageBufferSize];
  // A readable file wins even when its name proves unusable; LANG is then not consulted.
  if (ReadLanguageFile(systemFile, buffer, sizeof buffer) || ReadLangEnvironment(buffer, sizeof buffer)) {
    std::string name = NormalizeLocaleName(buffer);
    // "C.UTF-8" is cut to "C.", whose dot is refused. The list then holds one empty name, which
    // ComputeLanguages skips.
    if (!detail::IsUsableLanguageName(name)) name.clear();
    return {name};
  }
  return {};
}

}  // namespace

std::string NormalizeLocaleName(const char* locale) {
  if (locale == nullptr) return std::string();
  const size_t length = std::strlen(locale);
  if (length < 2) return std::string();
  // The first matching prefix wins and any suffix is ignored: "zh_HK.UTF-8" gives "zh_TW", while
  // "de_DE.UTF-8" matches no row and gives "de".
  for (const LocaleRow& row : kLocaleTable) {
    const size_t prefix = std::strlen(row.prefix);
    if (prefix <= length && std::strncmp(locale, row.prefix, prefix) == 0) return row.language;
  }
  return std::string(locale, 2);
}

bool ReadSystemLanguageFile(char* buffer, size_t size) {
  return ReadLanguageFile(kSystemLanguageFile, buffer, size);
}

bool ReadLangEnvironment(char* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return false;
  const char* value = std::getenv("LANG");
  if (value == nullptr) return false;
  const size_t n = std::min(std::strlen(value), size - 1);
  std::memcpy(buffer, value, n);
  buffer[n] = '\0';
  return true;
}

std::vector<std::string> BuildLanguageList() { return ListFrom(kSystemLanguageFile); }

std::vector<std::string> GetLanguages() {
  Settings& s = TheSettings();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  return s.languages;
}

bool RegisterLanguageListener(LanguageListener listener) {
  if (listener == nullptr) return false;
  Settings& s = TheSettings();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  auto& v = s.listeners;
  if (std::find(v.begin(), v.end(), listener) != v.end()) return false;
  // A registration from inside listeners' first calls goes ahead of those listeners.
  const size_t position = v.size() > s.depth ? v.size() - s.depth : 0;
  v.insert(v.begin() + std::ptrdiff_t(position), listener);
  // Lowers the count even when the listener throws, and does so before the mutex is released,
  // being declared after the lock.
  struct Depth {
    size_t& depth;
    explicit Depth(size_t& d) : depth(d) { ++depth; }
    ~Depth() { --depth; }
  } running(s.depth);
  listener();
  return true;
}

void UnregisterLanguageListener(LanguageListener listener) {
  Settings& s = TheSettings();
  std::lock_guard<std::recursive_mutex> lock(s.mutex);
  auto& v = s.listeners;
  v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

namespace detail {

// The name becomes a folder in the path of a localized file, so "/" and "." must not pass. Fixed
// ranges keep the test independent of the C locale.
bool IsUsableLanguageName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    const bool digit = c >= '0' && c <= '9';
    if (!letter && !digit && c != '_') return false;
  }
  return true;
}

std::vector<std::string> ComputeLanguages(const char* systemFile) {
  std::vector<std::string> names = ListFrom(systemFile);
  // Also true for an empty list, so no source and an unusable name both end in "en".
  if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return !n.empty(); })) {
    names = {"en"};
  }
  std::vector<std::string> expanded;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    expanded.push_back(name);
    for (const FallbackRow& row : kFallbacks) {
      // Compares the whole name, one step deep: "zh_TW" adds "zh", but "es_MX" adds nothing.
      if (name == row.language) expanded.push_back(row.fallback);
    }
  }
  std::vector<std::string> languages;
  for (const std::string& name : expanded) {
    if (std::find(languages.begin(), languages.end(), name) == languages.end()) languages.push_back(name);
  }
  return languages;
}

}  // namespace detail
}  // namespace Common
