// The POSIX part of backup and restore: extended attributes, inode flags and the named value
// on top of the platform-neutral chunks, and the "BKUP" and "RSTR" requests of a POSIX
// directory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "product/core/file/backup.h"
#include "product/core/file/backup_restore.h"

class posix_dir;
class posix_file;
struct stat;

// Backs up one entry of the directory (null identifier: the directory itself): the chunks of
// CommonBackupFile, then its extended attributes (kind 7), and for files and directories its
// inode flags (kind 8) and named value (kind 10) when they are non-zero. Every property is read
// through the entry's native path, never through its UTF-16 name: native names that are not
// UTF-8 and native names in UTF-8 can look alike in UTF-16.
Common::Error PosixBackupFile(posix_dir& directory, const file_identifier* id, BackupContext& context);

// Restores the entry `name` into the directory from the context's source. directoryPath is
// the directory's GetPath (ending with "/"); without it every chunk fails. A failure comes back
// as "Error occurred while recovering." with the cause as its reason.
Common::Error PosixRestoreFile(ro_dir& directory, const char16_t* directoryPath, const char16_t* name,
                               RestoreContext& context);

// lgetxattr of the attribute into the buffer (null: only the size); size is the value's size.
Common::Error GetXattr(const char* path, const char* name, void* buffer, uint64_t capacity, uint64_t& size);
// The names of the entry's extended attributes, in list order (llistxattr).
Common::Error GetXAttrNameList(const char* path, std::vector<std::string>& names);
// Appends the names of a list as llistxattr and flistxattr give it (each ended by a 0 byte).
void SplitXattrNameList(const char* list, size_t size, std::vector<std::string>& names);

// The restore processor of a POSIX directory: the common chunks, plus the extended attributes
// of a regular file. A regular file is opened without following a symbolic link that stands at
// its name.
class PosixRestoreChunkProcessor : public RestoreHelpers::CommonRestoreChunkProcessor {
 public:
  PosixRestoreChunkProcessor(ro_dir& directory, const char16_t* directoryPath, const char16_t* name);
  ~PosixRestoreChunkProcessor() override;

  Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader, RestoreContext& context) override;

 protected:
  // A new file at the name; over an existing regular file, its replacement beside it, or the
  // old file itself where a replacement cannot end as a write into it would.
  o_file* CreateOutputFile() override;
  // Through the descriptor while the replacement has no name; by name otherwise.
  void SetOwner(uint32_t user, uint32_t group) override;
  void SetPermissions(uint32_t mode) override;
  // Links a replacement without a name under a hidden name of its own.
  bool NameReplacement() override;

 private:
  Common::Error RestoreXattrs(i_file& reader, int descriptor);
  // A new file (without a name where the file system allows it, else under a name that cannot
  // collide) with the existing file's extended attributes, owner and permissions; the target
  // then names it and remembers the old name. Where this process cannot give it the old owner,
  // group and permissions, or the directory refuses its creation or the rename over the old
  // file, the old file opened for writing and emptied. Null (nothing left beside the old file)
  // when the attributes could not be copied for another reason than a lack of rights.
  o_file* CreateReplacement(posix_dir& dir, const std::string& path, const struct stat& existing);
  static bool RenameRefused(posix_dir& dir, const struct stat& existing);
  static posix_file* UnnamedFile(posix_dir& dir);
  static o_file* WrittenInPlace(posix_dir& dir, std::unique_ptr<posix_file> old);
  static std::string HiddenName();
  static std::string ProcPath(int descriptor);
  void SetThroughDescriptor(int result, Common::ErrorLocation location);
  // The file, or null with the directory's failure to open it turned into a failure to create.
  static o_file* CreatedFile(posix_dir& dir, posix_file* file);

  std::u16string directoryPath_;
  std::u16string name_;
  std::unique_ptr<posix_file> replacedFile_;  // the existing file, held locked while it is replaced
};
