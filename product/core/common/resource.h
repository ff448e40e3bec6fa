// The library's resource archive: the zip archive in the library file's own ".zip" section,
// or a file named like the library with the extension ".dat" beside it, which takes its place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class i_dir;

namespace Common {

// The archive, opened once per process and owned by the process (callers must not destroy
// it); null when none can be opened, in which case a later call tries again.
i_dir* GetResourceZip();
// The whole member `name` (UTF-8) in the user's language, or null; its size goes to `size`.
std::unique_ptr<unsigned char[]> ReadResourceMember(const char* name, uint32_t* size);
// A new directory over the archive for the library at `libraryPath` (UTF-16, escape form):
// its ".dat" file when that opens, else the library file itself; null when the file that
// opened holds no readable archive.
i_dir* OpenResourceArchive(const char16_t* libraryPath);
// The at-exit handler: closes the cached archive.
void CloseResourceZip();

namespace detail {
// The ".dat" path of a library path: its last extension (a "." behind the last "/", not the
// path's first character) replaced by ".dat", or ".dat" appended.
std::u16string DatPathOf(const std::u16string& libraryPath);
}  // namespace detail

}  // namespace Common
