// Localized files: the file of language L is the name inside the folder L of a directory, and
// the plain name stands for English.
#include <memory>
#include <new>
#include <string>

#include "file/dir.h"
#include "file/file.h"
#include "product/core/common/language.h"
#include "product/core/common/text.h"

namespace Common {

si_file* OpenLocalizedFileForLanguage(i_dir* dir, const char* name, const char* lang) {
  if (dir == nullptr || name == nullptr || lang == nullptr || lang[0] == '\0') return nullptr;
  std::string path = std::string(lang) == "en" ? std::string(name) : std::string(lang) + "/" + name;
  std::u16string wide;
  Utf8ToUtf16(wide, path.c_str());
  return dir->OpenI(wide.c_str(), 0);
}

si_file* OpenLocalizedFile(i_dir* dir, const char* name) {
  if (dir == nullptr || name == nullptr) return nullptr;
  // The list is copied, so nothing is opened while the settings are locked.
  for (const std::string& lang : GetLanguages()) {
    if (si_file* file = OpenLocalizedFileForLanguage(dir, name, lang.c_str())) return file;
  }
  return OpenLocalizedFileForLanguage(dir, name, "en");
}

std::unique_ptr<unsigned char[]> ReadLocalizedFile(i_dir* dir, const char* name, uint32_t* size) {
  if (dir == nullptr) return nullptr;
  std::unique_ptr<si_file> file(OpenLocalizedFile(dir, name));
  if (!file) return nullptr;
  const uint64_t length = file->GetSize();
  if (file->HasError() || length == 0 || length > kMaxLocalizedFileSize) return nullptr;
  std::unique_ptr<unsigned char[]> data(new (std::nothrow) unsigned char[length]);
  if (!data) return nullptr;
  // A short read sets "The end of the file has been reached." on the file.
  if (!ReadExact(*file, data.get(), length)) return nullptr;
  // One more read past the end: a file that checks its data at the end (an archive member's
  // CRC-32) reports damage here instead of handing out wrong bytes.
  unsigned char extra;
  uint64_t done = 0;
  file->Read(&extra, 1, done);
  if (file->HasError()) return nullptr;
  if (size != nullptr) *size = uint32_t(length);
  return data;
}

}  // namespace Common
