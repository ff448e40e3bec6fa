// The writing operations of the POSIX directory: create, remove, rename, links, directories,
// device nodes, permissions and owner. Each forms the entry's native path, makes one system
// call (two for permissions) and leaves the outcome in the directory's last error.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "product/core/common/filename.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/unix/posix_dir_path.h"
#include "product/core/file/unix/posix_file.h"

namespace {

// These modes are still reduced by the process's umask: with umask 027 a directory asked for with
// 0755 is created with 0750.
constexpr uint32_t kDefaultDirMode = 0755;
constexpr uint32_t kDefaultFileMode = 0644;

// The native path of a named entry for a change. A name that is empty or cannot be converted
// to the code page would name the directory itself: it is refused with the operation's error,
// without a system error.
bool FormChangePath(posix_dir& dir, const char16_t* name, std::string& path, uint32_t code,
                    Common::ErrorLocation location) {
  std::string native;
  if (!Common::FileNameToNative(name, native) || native.empty()) {
    dir.SetLastError(MakeFileTextError(code, location));
    return false;
  }
  // Success leaves the last error untouched, unlike FormEntryPath. The calling operation has to
  // set it afterwards, through SetOutcome, an error of its own or Open.
  path = PosixPath::Joined(dir.NativePath(), native.c_str());
  return true;
}

// The outcome of one system call: the empty error, or the file error built from errno.
void SetOutcome(posix_dir& dir, int result, uint32_t code, const std::string& path1, const std::string* path2,
                Common::ErrorLocation location) {
  // The callers make the system call in the argument list, so errno is still that of the call when
  // the error is built. Keep other calls that may change errno out of that gap.
  if (result == 0) {
    dir.ClearLastError();
    return;
  }
  dir.SetLastError(MakeFileError(code, FileErrorMessage(code), path1.c_str(),
                                 path2 != nullptr ? path2->c_str() : nullptr, location));
}

// Types outside this list, such as directories and symbolic links, give false and leave bits
// unchanged.
bool DeviceTypeBits(uint32_t fileType, mode_t& bits) {
  switch (fileType) {
    case EntryType::kRegular: bits = S_IFREG; return true;
    case EntryType::kCharDevice: bits = S_IFCHR; return true;
    case EntryType::kBlockDevice: bits = S_IFBLK; return true;
    case EntryType::kFifo: bits = S_IFIFO; return true;
    case EntryType::kSocket: bits = S_IFSOCK; return true;
    default: return false;
  }
}

}  // namespace

void posix_dir::Remove(const char16_t* name) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kDelete, ERROR_HERE("Remove"))) return;
  // unlink removes a symbolic link itself and leaves its target alone. Directories have to go
  // through RemoveDir.
  SetOutcome(*this, unlink(path.c_str()), FileError::kDelete, path, nullptr, ERROR_HERE("Remove"));
}

void posix_dir::RemoveDir(const char16_t* name) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kDelete, ERROR_HERE("RemoveDir"))) return;
  // rmdir succeeds only for an empty directory; nothing is removed recursively.
  SetOutcome(*this, rmdir(path.c_str()), FileError::kDelete, path, nullptr, ERROR_HERE("RemoveDir"));
}

void posix_dir::Rename(const char16_t* oldName, const char16_t* newName) {
  std::string from;
  std::string to;
  if (!FormChangePath(*this, oldName, from, FileError::kRename, ERROR_HERE("Rename"))) return;
  if (!FormChangePath(*this, newName, to, FileError::kRename, ERROR_HERE("Rename"))) return;
  // An existing file under the new name is replaced in one step, without a warning. The error
  // names both paths, the old one first.
  SetOutcome(*this, rename(from.c_str(), to.c_str()), FileError::kRename, from, &to, ERROR_HERE("Rename"));
}

void posix_dir::CreateHardLink(const char16_t* name, const char16_t* existing) {
  std::string linkPath;
  std::string target;
  if (!FormChangePath(*this, name, linkPath, FileError::kCreate, ERROR_HERE("CreateHardLink"))) return;
  if (!FormChangePath(*this, existing, target, FileError::kCreate, ERROR_HERE("CreateHardLink"))) return;
  // link takes the existing file first and the new name second, the reverse of this method's
  // parameters. The error names the new link first.
  SetOutcome(*this, ::link(target.c_str(), linkPath.c_str()), FileError::kCreate, linkPath, &target,
             ERROR_HERE("CreateHardLink"));
}

void posix_dir::CreateSymLink(const char16_t* name, const char16_t* target) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kCreate, ERROR_HERE("CreateSymLink"))) return;
  // The system resolves a relative target from the directory that holds the link, so joining it to
  // path_ would change its meaning. An empty target is refused before the system call.
  std::string stored;
  if (!Common::FileNameToNative(target, stored) || stored.empty()) {
    SetLastError(MakeFileTextError(FileError::kCreate, ERROR_HERE("CreateSymLink")));
    return;
  }
  SetOutcome(*this, symlink(stored.c_str(), path.c_str()), FileError::kCreate, path, &stored,
             ERROR_HERE("CreateSymLink"));
}

void posix_dir::CreateDir(const char16_t* name, const file_access* access) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kCreate, ERROR_HERE("CreateDir"))) return;
  const uint32_t mode = access != nullptr ? access->permissions : kDefaultDirMode;
  SetOutcome(*this, mkdir(path.c_str(), static_cast<mode_t>(mode)), FileError::kCreate, path, nullptr,
             ERROR_HERE("CreateDir"));
}

void posix_dir::SetAccessRights(const char16_t* name, const file_access* access) {
  // There is no default here, unlike in CreateDir and Create: without a record there are no
  // permissions to set.
  if (access == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("SetUnixPermissions")));
    return;
  }
  SetUnixPermissions(name, access->permissions);
}

void posix_dir::SetUnixPermissions(const char16_t* name, uint32_t mode) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kOpen, ERROR_HERE("SetUnixPermissions"))) return;
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    // The -1 takes SetOutcome's failure branch, which reports the errno left by lstat as a read
    // error.
    SetOutcome(*this, -1, FileError::kRead, path, nullptr, ERROR_HERE("SetUnixPermissions"));
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("SetUnixPermissions")));
    return;
  }
  // chmod follows symbolic links, which is why they are refused above. The umask does not apply
  // here, so the mode is set as given.
  SetOutcome(*this, chmod(path.c_str(), static_cast<mode_t>(mode)), FileError::kAccessDenied, path, nullptr,
             ERROR_HERE("SetUnixPermissions"));
}

void posix_dir::SetUnixOwner(const char16_t* name, uint32_t user, uint32_t group) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kOpen, ERROR_HERE("SetUnixOwner"))) return;
  // An id of 0xFFFFFFFF becomes -1 in the cast, which tells lchown to leave that owner or group as
  // it is.
  SetOutcome(*this, lchown(path.c_str(), static_cast<uid_t>(user), static_cast<gid_t>(group)),
             FileError::kAccessDenied, path, nullptr, ERROR_HERE("SetUnixOwner"));
}

void posix_dir::CreateDeviceNode(const char16_t* name, uint32_t fileType, uint32_t mode, uint32_t majorNumber,
                                 uint32_t minorNumber) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kCreate, ERROR_HERE("CreateDeviceNode"))) return;
  mode_t typeBits = 0;
  if (!DeviceTypeBits(fileType, typeBits)) {
    SetLastError(MakeFileTextError(FileError::kCreate, ERROR_HERE("CreateDeviceNode")));
    return;
  }
  // Type bits in the caller's mode are dropped so that fileType alone decides: mode 0100644 with
  // kFifo becomes 0010644. The system uses the device number only for character and block devices.
  const mode_t fullMode = (static_cast<mode_t>(mode) & ~static_cast<mode_t>(S_IFMT)) | typeBits;
  SetOutcome(*this, mknod(path.c_str(), fullMode, makedev(majorNumber, minorNumber)), FileError::kCreate, path,
             nullptr, ERROR_HERE("CreateDeviceNode"));
}

rio_file* posix_dir::Create(const char16_t* name, uint8_t sharedAccess, const file_access* access) {
  std::string path;
  if (!FormChangePath(*this, name, path, FileError::kCreate, ERROR_HERE("Create"))) return nullptr;
  const uint32_t mode = access != nullptr ? access->permissions : kDefaultFileMode;
  // Open postpones O_TRUNC when sharedAccess is 0, so an existing file keeps its content if its
  // lock is refused.
  posix_file* file = Open(path, O_RDWR | O_CREAT | O_TRUNC, sharedAccess, mode);
  // Open reports failed opens and truncations as kOpen, which is turned into a create error with
  // the first error kept as its reason. A refused lock arrives as kAccessDenied and passes through
  // unchanged, so callers can tell a file in use from one that could not be created.
  if (file == nullptr && LastError().Code() == FileError::kOpen) {
    Common::Error error = MakeFileTextError(FileError::kCreate, ERROR_HERE("Create"));
    Common::AttachReason(error, LastError());
    SetLastError(std::move(error));
  }
  return file;
}
