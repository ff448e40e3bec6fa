// Defaults of the directory interface for drive size, volume label and link resolution.
#define SCHEDULE_SOURCE_FILE "product/core/file/dir"

#include "file/dir.h"

void i_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // The outputs are cleared so that a caller never reads uninitialized sizes after the error.
  total = 0;
  free = 0;
  available = 0;
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("GetDriveSize")));
}

void i_dir::GetVolumeLabel(char16_t* buffer, uint32_t size) {
  if (size != 0 && buffer != nullptr) buffer[0] = 0;
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("GetVolumeLabel")));
}

std::pair<i_dir*, file_identifier*> i_dir::ResolveSymLinks(const file_identifier* id) {
  i_dir* dir = OpenDir(u".");
  // A null id asks for the directory alone, so a null second member is no failure by itself.
  if (HasError() || id == nullptr) return {dir, nullptr};
  file_identifier* copy = id->Clone();
  if (copy != nullptr) return {dir, copy};
  // The directory was opened here and is not returned on this path, so it must be freed.
  delete dir;
  SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("ResolveSymLinks")));
  return {nullptr, nullptr};
}
