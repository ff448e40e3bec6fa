// POSIX restore of one directory entry: the common chunk processor, plus extended attributes
// and a regular file created without following a symbolic link at its name; and the "RSTR"
// request.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posix_backup"

#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/limits.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "product/core/common/filename.h"
#include "product/core/common/random.h"
#include "product/core/file/backup_bytes.h"
#include "product/core/file/dir_helpers.h"
#include "product/core/file/unix/posix_backup.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/unix/posix_dir_path.h"
#include "product/core/file/unix/posix_file.h"

namespace {

constexpr uint64_t kXattrRecordHeader = 10;  // u16 name size, u64 value size
constexpr uint32_t kDefaultFileMode = 0644;
// Names tried for the replacement of an existing file before giving up.
constexpr int kReplacementAttempts = 16;
constexpr char kHexDigits[] = "0123456789abcdef";

// Attributes whose "not supported" only means that the file system has no such thing.
bool MayBeMissing(const char* name) {
  return std::strcmp(name, "security.selinux") == 0 || std::strcmp(name, "trusted.pfcache") == 0;
}

Common::Error Corrupted() { return MakeFileTextError(FileError::kCorrupted, ERROR_HERE("ProcessChunk")); }

// Attributes that grant or vouch for something on the strength of the old content. The kernel
// drops file capabilities when a file is truncated or written, so a rewrite in place lost them
// too; integrity values (IMA, EVM) describe bytes and attributes the replacement does not hold,
// and where the kernel keeps them it computes the replacement's own.
bool BelongsToOldContent(const char* name) {
  return std::strcmp(name, "security.capability") == 0 || std::strcmp(name, "security.ima") == 0 ||
         std::strcmp(name, "security.evm") == 0;
}

// The attribute is not this process's to copy: it may not read or set it, or the file system
// lets nobody set it. A file rewritten in place would have kept it, but the process could not
// have restored it from a stream either.
bool NotCopyable(int error) { return error == EPERM || error == EACCES || error == ENOTSUP; }

// Gives the replacement the extended attributes (POSIX ACLs among them) of the file it
// replaces, before the stream sets its own. What this process may not copy is left out; any
// other failure (no space, quota, I/O) fails the entry, so that nothing is lost unnoticed: the
// old file then stays as it was.
Common::Error CopyXattrs(int from, int to, const std::string& path) {
  // The largest list and value the kernel hands out: one call each, no race with a change.
  std::vector<char> list(XATTR_LIST_MAX);
  const ssize_t size = flistxattr(from, list.data(), list.size());
  if (size < 0) {
    if (errno == ENOTSUP) return Common::Error();  // a file system without attributes
    return MakeFileError(FileError::kRead, FileErrorMessage(FileError::kRead), path.c_str(), nullptr,
                         ERROR_HERE("CopyXattrs"));
  }
  std::vector<std::string> names;
  SplitXattrNameList(list.data(), static_cast<size_t>(size), names);
  std::vector<uint8_t> value(XATTR_SIZE_MAX);
  for (const std::string& name : names) {
    if (BelongsToOldContent(name.c_str())) continue;
    const ssize_t length = fgetxattr(from, name.c_str(), value.data(), value.size());
    if (length < 0) {
      if (errno == ENODATA || NotCopyable(errno)) continue;  // removed since the list, or not ours
      return MakeFileError(FileError::kRead, FileErrorMessage(FileError::kRead), path.c_str(), name.c_str(),
                           ERROR_HERE("CopyXattrs"));
    }
    if (fsetxattr(to, name.c_str(), value.data(), static_cast<size_t>(length), 0) != 0 && !NotCopyable(errno)) {
      return MakeFileError(FileError::kWrite, FileErrorMessage(FileError::kWrite), path.c_str(), name.c_str(),
                           ERROR_HERE("CopyXattrs"));
    }
  }
  return Common::Error();
}

// Whether this process may act on files of others as their owner could (CAP_FOWNER).
bool MayActAsOwner() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_FOWNER)].effective & CAP_TO_MASK(CAP_FOWNER)) != 0;
}

}  // namespace

PosixRestoreChunkProcessor::PosixRestoreChunkProcessor(ro_dir& directory, const char16_t* directoryPath,
                                                       const char16_t* name)
    : CommonRestoreChunkProcessor(directory, name),
      directoryPath_(directoryPath != nullptr ? directoryPath : u""),
      name_(name != nullptr ? name : u"") {}

PosixRestoreChunkProcessor::~PosixRestoreChunkProcessor() = default;

Common::Error PosixRestoreChunkProcessor::ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                                                       RestoreContext& context) {
  if (directoryPath_.empty()) return MakeFileTextError(FileError::kRead, ERROR_HERE("ProcessChunk"));
  Common::Error error = CommonRestoreChunkProcessor::ProcessChunk(kind, reader, context);
  if (error.Code() != 0 || kind != ChunkKind::kXattrs || reader == nullptr) return error;
  auto* file = dynamic_cast<posix_file*>(target().output.get());
  if (file == nullptr) return Common::Error();  // directories, links, nodes: skipped unread
  return RestoreXattrs(*reader, file->descriptor());
}

Common::Error PosixRestoreChunkProcessor::RestoreXattrs(i_file& reader, int descriptor) {
  const std::string native = Common::FileNameToNative((directoryPath_ + name_).c_str());
  std::vector<uint8_t> value;
  for (;;) {
    uint8_t header[kXattrRecordHeader];
    uint64_t got = 0;
    reader.Read(header, sizeof header, got);
    if (reader.HasError()) return TakeLastError(reader);
    if (got == 0) return Common::Error();
    if (got != sizeof header) return MakeFileTextError(FileError::kEndOfFile, ERROR_HERE("ProcessChunk"));
    const uint16_t nameSize = BackupBytes::Get<uint16_t>(header);
    const uint64_t valueSize = BackupBytes::Get<uint64_t>(header + 2);
    // A name of at least one byte and its 0 byte; a value no file system can hold is no value.
    if (nameSize < 2 || valueSize > XATTR_SIZE_MAX) return Corrupted();

    std::string name(nameSize, '\0');
    if (!ReadExact(reader, name.data(), nameSize)) return TakeLastError(reader);
    if (name.back() != '\0' || std::strlen(name.c_str()) != nameSize - 1u) return Corrupted();
    value.resize(valueSize);
    if (valueSize > 0 && !ReadExact(reader, value.data(), valueSize)) return TakeLastError(reader);

    if (fsetxattr(descriptor, name.c_str(), value.data(), valueSize, 0) != 0) {
      Common::Error error = MakeFileError(FileError::kWrite, FileErrorMessage(FileError::kWrite), native.c_str(),
                                          nullptr, ERROR_HERE("SetXattr"));
      if (error.Code() == FileError::kNotSupported && MayBeMissing(name.c_str())) continue;
      return error;
    }
  }
}

o_file* PosixRestoreChunkProcessor::CreateOutputFile() {
  auto* dir = dynamic_cast<posix_dir*>(target().directory);
  if (dir == nullptr) return CommonRestoreChunkProcessor::CreateOutputFile();
  std::string native;
  if (!Common::FileNameToNative(target().name, native) || native.empty()) {
    dir->SetLastError(MakeFileTextError(FileError::kCreate, ERROR_HERE("MayCreate")));
    return nullptr;
  }
  const std::string path = PosixPath::Joined(dir->NativePath(), native.c_str());
  struct stat existing {};
  if (lstat(path.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) return CreateReplacement(*dir, path, existing);
  // O_NOFOLLOW: a symbolic link standing at the name is never written through.
  return CreatedFile(*dir, dir->Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW, 0, kDefaultFileMode));
}

o_file* PosixRestoreChunkProcessor::CreatedFile(posix_dir& dir, posix_file* file) {
  if (file == nullptr && dir.LastError().Code() == FileError::kOpen) {
    Common::Error error = MakeFileTextError(FileError::kCreate, ERROR_HERE("MayCreate"));
    Common::AttachReason(error, dir.LastError());
    dir.SetLastError(std::move(error));
  }
  return file;
}

// A hidden name of its own for a replacement beside the old file.
std::string PosixRestoreChunkProcessor::HiddenName() {
  uint8_t random[8];
  Common::GetRandomBytes(random, sizeof random);
  std::string name = ".restore-";
  for (uint8_t byte : random) {
    name.push_back(kHexDigits[byte >> 4]);
    name.push_back(kHexDigits[byte & 15]);
  }
  return name;
}

// The replacement ends with what a rewrite in place would have left: the old file's owner,
// group, permissions and extended attributes under the stream's own. It is a new inode, though:
// other hard links to the old file keep naming the old content. Where it cannot end so (this
// process may not give it the old owner or group, or the directory refuses its creation or the
// rename over the old file), the old file is written in place instead.
o_file* PosixRestoreChunkProcessor::CreateReplacement(posix_dir& dir, const std::string& path,
                                                      const struct stat& existing) {
  // Opened for writing (not truncated) and locked, as writing into it would have: a file that
  // may not be written, or that another holder has locked, is not replaced either.
  std::unique_ptr<posix_file> old(dir.Open(path, O_WRONLY | O_NOFOLLOW, 0, 0));
  if (old == nullptr) return CreatedFile(dir, nullptr);
  if (RenameRefused(dir, existing)) return WrittenInPlace(dir, std::move(old));

  // Without a name where the file system allows it, so that nothing stays behind whatever ends
  // the process; its owner may write its attributes until it gets the old file's permissions.
  std::string name;
  std::string replacementPath;
  std::unique_ptr<posix_file> file(UnnamedFile(dir));
  if (file == nullptr && dir.LastError().Code() == FileError::kAccessDenied) {
    return WrittenInPlace(dir, std::move(old));
  }
  for (int attempt = 0; file == nullptr; ++attempt) {
    // O_EXCL makes sure it is a new file.
    name = HiddenName();
    replacementPath = PosixPath::Joined(dir.NativePath(), name.c_str());
    file.reset(dir.Open(replacementPath, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0, S_IRUSR | S_IWUSR));
    if (file != nullptr) break;
    const uint32_t code = dir.LastError().Code();
    if (code == FileError::kAlreadyExists && attempt < kReplacementAttempts) continue;
    if (code == FileError::kAccessDenied) return WrittenInPlace(dir, std::move(old));
    return CreatedFile(dir, nullptr);
  }
  auto discard = [&] {
    file.reset();
    if (!name.empty()) unlink(replacementPath.c_str());
  };
  // What the stream does not set stays as the old file had it: the extended attributes, owner
  // and group, then the permissions (which a change of owner may have cleared, and which leave
  // an access ACL copied first as it was).
  Common::Error error = CopyXattrs(old->descriptor(), file->descriptor(), path);
  if (error) {
    discard();
    dir.SetLastError(std::move(error));
    return nullptr;
  }
  if (fchown(file->descriptor(), existing.st_uid, existing.st_gid) != 0 ||
      fchmod(file->descriptor(), existing.st_mode & 07777) != 0) {
    discard();
    return WrittenInPlace(dir, std::move(old));
  }
  replacedFile_ = std::move(old);
  RestoreHelpers::RestoreTarget& t = target();
  t.replacement.assign(name.begin(), name.end());
  t.replaced = t.name;
  t.name = t.replacement.c_str();
  t.named = !name.empty();
  return file.release();
}

// Whether renaming a file of this process over the existing one would be refused although the
// directory may be written: a sticky directory keeps others from replacing a file they do not
// own, and an append-only one keeps everybody from it.
bool PosixRestoreChunkProcessor::RenameRefused(posix_dir& dir, const struct stat& existing) {
  struct stat parent {};
  if (stat(dir.NativePath().c_str(), &parent) != 0) return false;  // the creation beside it tells
  const uid_t self = geteuid();
  if ((parent.st_mode & S_ISVTX) != 0 && existing.st_uid != self && parent.st_uid != self && !MayActAsOwner()) {
    return true;
  }
  uint32_t flags = 0;
  std::unique_ptr<posix_file> itself(dir.Open(dir.NativePath(), O_RDONLY | O_DIRECTORY, 1, 0));
  const bool appendOnly = itself != nullptr && !RequestGUFL(*itself, flags) && (flags & FS_APPEND_FL) != 0;
  TakeLastError(dir);
  return appendOnly;
}

// A new file without a name in the directory, or null with the directory's error: "Access to
// the file is denied." when the directory may not be written, another failure where the file
// system has no such files. One that could not be given a name later is not used.
posix_file* PosixRestoreChunkProcessor::UnnamedFile(posix_dir& dir) {
  std::unique_ptr<posix_file> file(dir.Open(dir.NativePath(), O_TMPFILE | O_RDWR, 0, S_IRUSR | S_IWUSR));
  if (file == nullptr) return nullptr;
  struct stat opened {};
  struct stat linkable {};
  if (fstat(file->descriptor(), &opened) != 0 || stat(ProcPath(file->descriptor()).c_str(), &linkable) != 0 ||
      opened.st_ino != linkable.st_ino || opened.st_dev != linkable.st_dev) {
    dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("MayCreate")));
    return nullptr;
  }
  return file.release();
}

std::string PosixRestoreChunkProcessor::ProcPath(int descriptor) {
  return "/proc/self/fd/" + std::to_string(descriptor);
}

// The old file, emptied, as the output: what a restore into it by name does.
o_file* PosixRestoreChunkProcessor::WrittenInPlace(posix_dir& dir, std::unique_ptr<posix_file> old) {
  old->Truncate(0);
  if (old->HasError()) {
    dir.SetLastError(TakeLastError(*old));
    return nullptr;
  }
  dir.ClearLastError();
  return old.release();
}

bool PosixRestoreChunkProcessor::NameReplacement() {
  RestoreHelpers::RestoreTarget& t = target();
  if (t.named) return true;
  auto* file = dynamic_cast<posix_file*>(t.output.get());
  auto* dir = dynamic_cast<posix_dir*>(t.directory);
  if (file == nullptr || dir == nullptr) return CommonRestoreChunkProcessor::NameReplacement();
  const std::string from = ProcPath(file->descriptor());
  for (int attempt = 0;; ++attempt) {
    const std::string name = HiddenName();
    const std::string path = PosixPath::Joined(dir->NativePath(), name.c_str());
    if (linkat(AT_FDCWD, from.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      t.replacement.assign(name.begin(), name.end());
      t.name = t.replacement.c_str();
      t.named = true;
      return true;
    }
    if (errno == EEXIST && attempt < kReplacementAttempts) continue;
    t.error = MakeFileError(FileError::kCreate, FileErrorMessage(FileError::kCreate), path.c_str(), nullptr,
                            ERROR_HERE("MayCreate"));
    return false;
  }
}

// A replacement without a name takes its owner and permissions through its descriptor, with the
// errors the directory gives for them by name.
void PosixRestoreChunkProcessor::SetOwner(uint32_t user, uint32_t group) {
  auto* file = dynamic_cast<posix_file*>(target().output.get());
  if (target().named || file == nullptr) return CommonRestoreChunkProcessor::SetOwner(user, group);
  SetThroughDescriptor(fchown(file->descriptor(), static_cast<uid_t>(user), static_cast<gid_t>(group)),
                       ERROR_HERE("SetUnixOwner"));
}

void PosixRestoreChunkProcessor::SetPermissions(uint32_t mode) {
  auto* file = dynamic_cast<posix_file*>(target().output.get());
  if (target().named || file == nullptr) return CommonRestoreChunkProcessor::SetPermissions(mode);
  SetThroughDescriptor(fchmod(file->descriptor(), static_cast<mode_t>(mode)), ERROR_HERE("SetUnixPermissions"));
}

void PosixRestoreChunkProcessor::SetThroughDescriptor(int result, Common::ErrorLocation location) {
  RestoreHelpers::RestoreTarget& t = target();
  if (result == 0) return;
  const int cause = errno;
  const std::string path = Common::FileNameToNative((directoryPath_ + name_).c_str());
  errno = cause;
  Common::Error error = MakeFileError(FileError::kAccessDenied, FileErrorMessage(FileError::kAccessDenied),
                                      path.c_str(), nullptr, location);
  if (error.Code() != FileError::kNotSupported) t.error = std::move(error);
}

Common::Error PosixRestoreFile(ro_dir& directory, const char16_t* directoryPath, const char16_t* name,
                               RestoreContext& context) {
  Common::Error result;
  {
    PosixRestoreChunkProcessor processor(directory, directoryPath, name);
    result = processor.DoRestore(context);
    if (result.Code() != 0 && result.Code() != FileError::kRecover) {
      Common::Error wrapped = MakeFileTextError(FileError::kRecover, ERROR_HERE("PosixRestoreFile"));
      Common::AttachReason(wrapped, result);
      result = wrapped;
    }
  }  // the processor removes an entry whose restore failed
  return result;
}

void PosixRestoreRequest(posix_dir& dir, ioctl_request& request) {
  auto& restore = static_cast<rstr_request&>(request);
  dir.SetLastError(PosixRestoreFile(dir, dir.GetPath(), restore.name, restore.context));
}
