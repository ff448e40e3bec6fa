// The resource archive: found beside or inside the library's own file, opened once per
// process and closed at exit.
#include "product/core/common/resource.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "file/dir.h"
#include "file/file.h"
#include "product/core/common/language.h"
#include "product/core/common/module_path.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/zipfile.h"

namespace Common {
namespace {

// Null until an open succeeds. GetResourceZip publishes the archive here and CloseResourceZip
// takes it out again, so whatever the pointer holds is owned by it.
std::atomic<i_dir*> g_archive{nullptr};
std::once_flag g_closeRegistered;

// Opens `path` for reading as a random-access file through the directory, or null.
ri_file* OpenArchiveFile(i_dir& dir, const std::u16string& path) {
  si_file* file = dir.OpenI(path.c_str(), 1);
  if (file == nullptr) return nullptr;
  // On success the caller takes over the file. One without random access is deleted here, so the
  // caller sees the same null as for a file that did not open.
  if (auto* random = dynamic_cast<ri_file*>(file)) return random;
  delete file;
  return nullptr;
}

}  // namespace

namespace detail {

std::u16string DatPathOf(const std::u16string& libraryPath) {
  const size_t slash = libraryPath.rfind(u'/');
  const size_t dot = libraryPath.rfind(u'.');
  // The dot counts only behind the last slash: "/opt/libx.so" gives "/opt/libx.dat", while in
  // "/opt/v1.2/libx" the last dot belongs to a directory, so the result is "/opt/v1.2/libx.dat".
  const bool hasExtension = dot != std::u16string::npos && dot != 0 &&
                            (slash == std::u16string::npos || dot > slash);
  return (hasExtension ? libraryPath.substr(0, dot) : libraryPath) + u".dat";
}

}  // namespace detail

i_dir* OpenResourceArchive(const char16_t* libraryPath) {
  if (libraryPath == nullptr) return nullptr;
  const std::u16string path(libraryPath);
  std::unique_ptr<i_dir> current(OpenCurrentDir());
  if (!current) return nullptr;
  ri_file* file = OpenArchiveFile(*current, detail::DatPathOf(path));
  if (file == nullptr) file = OpenArchiveFile(*current, path);
  current.reset();
  if (file == nullptr) return nullptr;
  return OpenZipDir(file);
}

void CloseResourceZip() { delete g_archive.exchange(nullptr); }

i_dir* GetResourceZip() {
  if (i_dir* cached = g_archive.load(std::memory_order_acquire)) return cached;
  i_dir* opened = OpenResourceArchive(GetModulePathWide().c_str());
  if (opened == nullptr) return nullptr;
  i_dir* expected = nullptr;
  // Two threads can both find null and open an archive. The loser deletes its own and returns the
  // winner's, which the failed exchange has stored in `expected`.
  if (!g_archive.compare_exchange_strong(expected, opened, std::memory_order_acq_rel)) {
    delete opened;
    return expected;
  }
  // An archive opened after CloseResourceZip wins the exchange again; the flag keeps the handler
  // from being registered a second time.
  std::call_once(g_closeRegistered, [] { std::atexit(&CloseResourceZip); });
  return opened;
}

std::unique_ptr<unsigned char[]> ReadResourceMember(const char* name, uint32_t* size) {
  i_dir* archive = GetResourceZip();
  if (archive == nullptr) return nullptr;
  return ReadLocalizedFile(archive, name, size);
}

}  // namespace Common
