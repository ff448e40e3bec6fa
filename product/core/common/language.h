// Language selection: the user's languages, decided once per process from "/etc/i18n" or
// "LANG", the listeners told about them, and localized files (the file of language L is the
// name inside the folder L; the plain name stands for English).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class i_dir;
class si_file;

namespace Common {

using LanguageListener = void (*)();

// Adds the listener unless it is registered already; when it adds it, calls it at once,
// holding the language settings' recursive mutex. Answers true when it was added.
// A listener registered from inside another listener's first call goes ahead of it.
bool RegisterLanguageListener(LanguageListener listener);
void UnregisterLanguageListener(LanguageListener listener);

// The language name of an 8-bit locale name (may be null): a few locales map to a language of
// their own (zh_HK to zh_TW, en_UK to en_GB, ...), every other one to its first two characters;
// empty for a null name or one shorter than 2 characters.
std::string NormalizeLocaleName(const char* locale);

// The text of "/etc/i18n" after its first 5 bytes, at most size - 1 bytes, terminated; false
// when the file cannot be read or holds fewer than 2 bytes there.
bool ReadSystemLanguageFile(char* buffer, size_t size);
// The value of "LANG", at most size - 1 bytes, terminated; false when it is not set.
bool ReadLangEnvironment(char* buffer, size_t size);
// The system's language list: the name from "/etc/i18n", else from "LANG", else nothing.
std::vector<std::string> BuildLanguageList();

// The process's languages in the order they are tried (never empty; "en" when the system
// names none), with their fallbacks.
std::vector<std::string> GetLanguages();

// The file `name` (UTF-8) of language `lang` inside `dir`, opened for reading, or null (the
// reason is the directory's last error).
si_file* OpenLocalizedFileForLanguage(i_dir* dir, const char* name, const char* lang);
// The file `name` of the first of the process's languages that has it, else the plain name.
si_file* OpenLocalizedFile(i_dir* dir, const char* name);

// Files larger than this are not read whole.
constexpr uint32_t kMaxLocalizedFileSize = 16u << 20;

// The whole localized file `name`, or null when it cannot be opened, is empty, larger than
// kMaxLocalizedFileSize, or fails to read (a short read, a read error, or data that fail their
// check at the end, such as an archive member's CRC). Stores its size in `size` when given.
std::unique_ptr<unsigned char[]> ReadLocalizedFile(i_dir* dir, const char* name, uint32_t* size);

namespace detail {
// The language list computed from a language file at `path` (read like "/etc/i18n") and the
// current "LANG", as the settings would build it.
std::vector<std::string> ComputeLanguages(const char* systemFile);
// True when a name of the system's list may be used: letters, digits and underscores only.
bool IsUsableLanguageName(const std::string& name);
}  // namespace detail

}  // namespace Common
