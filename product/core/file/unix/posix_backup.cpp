// POSIX backup of one directory entry: the platform-neutral chunks, then the extended
// attributes, the inode flags and the named value; and the "BKUP" request.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posix_backup"

#include "product/core/file/unix/posix_backup.h"

#include <fcntl.h>
#include <sys/types.h>
#include <sys/xattr.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "product/core/file/backup_bytes.h"
#include "product/core/file/dir_helpers.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/unix/posix_file.h"

namespace {

constexpr uint64_t kXattrRecordHeader = 10;  // u16 name size, u64 value size

Common::Error SinkError(BackupChunkSink& sink) {
  Common::Error error = TakeLastError(sink);
  if (error.Code() == 0) error = MakeFileTextError(FileError::kWrite, ERROR_HERE("PosixBackupFile"));
  return error;
}

// One attribute record: header, name with its 0 byte, value.
Common::Error WriteXattrRecord(BackupChunkWriter& chunk, const std::string& path, const std::string& name) {
  uint64_t size = 0;
  Common::Error error = GetXattr(path.c_str(), name.c_str(), nullptr, 0, size);
  if (error) return error;
  const uint64_t nameSize = name.size() + 1;
  std::unique_ptr<raw_data> buffer = chunk.Allocate(kXattrRecordHeader + nameSize + size);
  if (buffer == nullptr) return MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("PosixBackupFile"));
  uint8_t* at = buffer->Data();
  uint64_t actual = 0;
  error = GetXattr(path.c_str(), name.c_str(), at + kXattrRecordHeader + nameSize, size, actual);
  if (error) return error;
  BackupBytes::Put<uint16_t>(at, static_cast<uint16_t>(nameSize));
  BackupBytes::Put<uint64_t>(at + 2, actual);
  std::memcpy(at + kXattrRecordHeader, name.c_str(), nameSize);
  buffer->size = kXattrRecordHeader + nameSize + actual;
  chunk.WriteData(buffer);
  buffer.reset();
  if (chunk.HasError()) return TakeLastError(chunk);
  return Common::Error();
}

Common::Error WriteXattrChunk(BackupChunkSink& sink, const std::string& path) {
  std::unique_ptr<BackupChunkWriter> chunk(sink.BeginChunk(ChunkKind::kXattrs));
  if (chunk == nullptr) return SinkError(sink);
  std::vector<std::string> names;
  if (GetXAttrNameList(path.c_str(), names)) return Common::Error();  // no list: an empty chunk
  for (const std::string& name : names) {
    Common::Error error = WriteXattrRecord(*chunk, path, name);
    if (error) return error;
  }
  return Common::Error();
}

// A non-zero 32-bit value as a chunk of its own; failing to write it is ignored, a sink that
// gives no writer is not.
Common::Error WriteValueChunk(BackupChunkSink& sink, uint32_t kind, uint32_t value) {
  if (value == 0) return Common::Error();
  std::unique_ptr<BackupChunkWriter> chunk(sink.BeginChunk(kind));
  if (chunk == nullptr) return SinkError(sink);
  std::unique_ptr<raw_data> buffer = chunk->Allocate(4);
  if (buffer == nullptr) return Common::Error();
  BackupBytes::Put<uint32_t>(buffer->Data(), value);
  buffer->size = 4;
  chunk->WriteData(buffer);
  TakeLastError(*chunk);
  return Common::Error();
}

}  // namespace

Common::Error GetXattr(const char* path, const char* name, void* buffer, uint64_t capacity, uint64_t& size) {
  const ssize_t result = lgetxattr(path, name, buffer, buffer != nullptr ? capacity : 0);
  if (result < 0 || (buffer != nullptr && static_cast<uint64_t>(result) > capacity)) {
    // A value that grew between the two calls does not fit the buffer: as if too small.
    if (result >= 0) errno = ERANGE;
    size = static_cast<uint64_t>(-1);
    return MakeFileError(FileError::kRead, FileErrorMessage(FileError::kRead), path, name, ERROR_HERE("GetXattr"));
  }
  size = static_cast<uint64_t>(result);
  return Common::Error();
}

Common::Error GetXAttrNameList(const char* path, std::vector<std::string>& names) {
  names.clear();
  const ssize_t size = llistxattr(path, nullptr, 0);
  if (size < 0) {
    return MakeFileError(FileError::kNotSupported, FileErrorMessage(FileError::kNotSupported), path, nullptr,
                         ERROR_HERE("GetXAttrNameList"));
  }
  if (size == 0) return Common::Error();
  std::vector<char> list(static_cast<size_t>(size));
  const ssize_t again = llistxattr(path, list.data(), list.size());
  if (again != size) {
    if (again >= 0) errno = ERANGE;
    return MakeFileError(FileError::kNotSupported, FileErrorMessage(FileError::kNotSupported), path, nullptr,
                         ERROR_HERE("GetXAttrNameList"));
  }
  SplitXattrNameList(list.data(), list.size(), names);
  return Common::Error();
}

void SplitXattrNameList(const char* list, size_t size, std::vector<std::string>& names) {
  for (size_t at = 0; at < size;) {
    const size_t length = strnlen(list + at, size - at);
    if (length > 0) names.emplace_back(list + at, length);
    at += length + 1;
  }
}

Common::Error PosixBackupFile(posix_dir& directory, const file_identifier* id, BackupContext& context) {
  Common::Error error = CommonBackupFile(directory, id, context);
  if (error) return error;

  std::unique_ptr<i_dir::iterator> entry(id != nullptr ? directory.GetIterator(id) : directory.GetSelfIterator());
  if (entry == nullptr) return TakeLastError(directory);
  // The path the data was read through: the directory's own, or the iterator's native name in it.
  std::string native = directory.NativePath();
  if (id != nullptr && !directory.FormEntryPath(*entry, native)) return TakeLastError(directory);

  BackupChunkSink& sink = *context.sink;  // CommonBackupFile refused a missing sink
  error = WriteXattrChunk(sink, native);
  if (error) return error;

  const uint32_t type = entry->GetType();
  if (type != EntryType::kRegular && type != EntryType::kDirectory) return Common::Error();
  uint32_t flags = 0;
  std::unique_ptr<posix_file> file(directory.Open(native, O_RDONLY, 1, 0));
  if (file != nullptr && !RequestGUFL(*file, flags)) {
    error = WriteValueChunk(sink, ChunkKind::kInodeFlags, flags);
    if (error) return error;
  }
  file.reset();
  TakeLastError(directory);
  // The named value travels by name; a POSIX directory answers it with nothing.
  const std::u16string name = id != nullptr ? std::u16string(entry->GetName()) : std::u16string(u".");
  uint32_t value = 0;
  if (!RequestGMFN(directory, name.c_str(), value)) {
    error = WriteValueChunk(sink, ChunkKind::kNamedValue, value);
    if (error) return error;
  }
  return Common::Error();
}

void PosixBackupRequest(posix_dir& dir, ioctl_request& request) {
  auto& backup = static_cast<bkup_request&>(request);
  dir.SetLastError(PosixBackupFile(dir, backup.entry, backup.context));
}
