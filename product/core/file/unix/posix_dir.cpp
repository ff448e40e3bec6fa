// The POSIX directory: entry paths, opening files and directories, iterators, well-known and
// current directories, relations, drive size and the directory's requests.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include "product/core/file/unix/posix_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "product/core/common/filename.h"
#include "product/core/common/fs_type_names.h"
#include "product/core/common/lock_manager.h"
#include "product/core/file/unix/posix_dir_iterator.h"
#include "product/core/file/unix/posix_dir_path.h"
#include "product/core/file/unix/posix_file.h"

namespace {

// Error builders like this one read errno, so call it straight after the failing system call,
// before a close or other cleanup can overwrite the value.
Common::Error FileErrorWithPath(uint32_t code, const std::string& path, Common::ErrorLocation location) {
  return MakeFileError(code, FileErrorMessage(code), path.c_str(), nullptr, location);
}

// A path error that carries no system error (a condition the system did not report).
Common::Error PathErrorWithoutSystemError(uint32_t code, const std::string& path, Common::ErrorLocation location) {
  // errno is cleared first so that a stale value from an earlier call is not reported. A reason
  // node that is still attached is then cut off, but only while this error is the sole holder of
  // its head node, since a shared node must not change under another holder.
  errno = 0;
  Common::Error error = FileErrorWithPath(code, path, location);
  Common::ErrorNode* head = error.head();
  if (head != nullptr && head->code == code && head->refs.load() == 1 && head->reason != nullptr) {
    Common::ReleaseErrorChain(head->reason);
    head->reason = nullptr;
  }
  return error;
}

// Writing a file past the size limit must fail the write, not kill the process.
void IgnoreFileSizeSignalOnce() {
  // The setting holds for the whole process. It is made once, so a handler the program installs
  // afterwards is not overwritten by later opens.
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

// A null pointer, an identifier of another directory kind and one without a blob all come back as
// null, so callers need a single check before they use BlobName.
const the_identifier* PosixIdentifier(const file_identifier* id) {
  const auto* posix = dynamic_cast<const the_identifier*>(id);
  return posix != nullptr && posix->Blob() != nullptr ? posix : nullptr;
}

// The blob is read as a NUL-terminated native name. Pass an identifier that came through
// PosixIdentifier, because neither the pointer nor the blob is checked here.
const char* BlobName(const the_identifier* id) { return reinterpret_cast<const char*>(id->Blob()); }

// Well-known directories of OpenSpecialDir; null for a kind that has none.
const char* SpecialDirPath(int32_t kind) {
  switch (kind) {
    case SpecialDir::kVarLib: return "/var/lib";
    case SpecialDir::kTmp: return "/tmp";
    case SpecialDir::kVarLog: return "/var/log";
    default: return nullptr;
  }
}

}  // namespace

// ---- Construction ----

posix_dir::posix_dir(std::string path) : path_(std::move(path)) {}

posix_dir::posix_dir(std::string path, NotificationWatch* watch) : path_(std::move(path)), watch_(watch) {}

posix_dir::~posix_dir() {
  // Inside a destructor the call resolves to this class's own EnableNotification, even for an
  // object of a derived class. A null callback is passed while path_ and watch_ still exist.
  if (watch_ != nullptr) EnableNotification(nullptr);
}

// ---- Entry paths ----

bool posix_dir::FormEntryPath(const char16_t* name, std::string& path) {
  std::string native;
  if (!Common::FileNameToNative(name, native)) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("GetPath")));
    return false;
  }
  path = PosixPath::Joined(path_, native.c_str());
  ClearLastError();
  return true;
}

bool posix_dir::FormEntryPath(i_dir::iterator& entry, std::string& path) {
  // The cast accepts any iterator built on stat_iterator and yields null for another directory
  // kind. An iterator in error has no entry to name, so it is refused in the same way.
  auto* posix = dynamic_cast<stat_iterator*>(&entry);
  const char* name = posix != nullptr && !posix->HasError() ? posix->NativeName() : nullptr;
  if (name == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("GetPath")));
    return false;
  }
  path = PosixPath::Joined(path_, name);
  ClearLastError();
  return true;
}

bool posix_dir::FormEntryPath(const file_identifier* id, std::string& path) {
  const the_identifier* posix = PosixIdentifier(id);
  if (posix == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("GetPath")));
    return false;
  }
  path = PosixPath::Joined(path_, BlobName(posix));
  ClearLastError();
  return true;
}

// ---- Opening files ----

posix_file* posix_dir::Open(const std::string& path, int flags, uint8_t sharedAccess, uint32_t mode) {
  // With sharedAccess 0 the truncation is held back: O_RDWR | O_CREAT | O_TRUNC goes to the system
  // as O_RDWR | O_CREAT. Otherwise a file that someone else has locked would lose its content
  // before the lock is refused. With shared access no lock is taken, and O_TRUNC stays in the
  // flags.
  const bool truncate = sharedAccess == 0 && (flags & O_TRUNC) != 0;
  if (truncate) flags &= ~O_TRUNC;  // only once the whole-file lock is held
  const bool readOnly = (flags & O_ACCMODE) == O_RDONLY;
  if (!readOnly) IgnoreFileSizeSignalOnce();

  const int fd = OpenDescriptorNoThrow(path.c_str(), flags | O_CLOEXEC, mode);
  if (fd == -1) {
    SetLastError(FileErrorWithPath(FileError::kOpen, path, ERROR_HERE("Open")));
    return nullptr;
  }
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) == -1) {
    // The error is built before the descriptor is closed, because closing may change errno.
    Common::Error error = FileErrorWithPath(FileError::kOpen, path, ERROR_HERE("Open"));
    LinuxExClose(fd);
    SetLastError(std::move(error));
    return nullptr;
  }
  if (sharedAccess == 0) {
    // A read-only open asks for a shared lock and one that can write asks for an exclusive lock. A
    // refusal is reported as access denied, with the lock manager's error attached as the reason.
    const Common::Error lock =
        DoLockFileHandle(true, fd, readOnly ? Common::Locks::kLockShared : Common::Locks::kLockExclusive, false, 0, 0);
    if (lock) {
      Common::Error error = MakeFileTextError(FileError::kAccessDenied, ERROR_HERE("Open"));
      Common::AttachReason(error, lock);
      LinuxExClose(fd);
      SetLastError(std::move(error));
      return nullptr;
    }
  }
  posix_file* file = nullptr;
  // Until the file object exists, this method must close the descriptor itself, also when the
  // allocation or the constructor throws.
  try {
    file = new posix_file(fd, sharedAccess != 0);
  } catch (...) {
    LinuxExClose(fd);
    throw;
  }
  // The lock is held by now, so the postponed truncation can run. From here on a failure deletes
  // the file object instead of closing fd, and the object's error is attached before the object
  // goes away.
  if (truncate) {
    file->Truncate(0);
    if (file->HasError()) {
      Common::Error error = FileErrorWithPath(FileError::kOpen, path, ERROR_HERE("Open"));
      Common::AttachReason(error, file->LastError());
      delete file;
      SetLastError(std::move(error));
      return nullptr;
    }
  }
  ClearLastError();
  return file;
}

template <typename Entry>
posix_file* posix_dir::OpenEntry(Entry&& entry, int flags, uint8_t sharedAccess) {
  // The type of entry (name, iterator or identifier) selects the FormEntryPath overload. Mode 0 is
  // enough because the flags passed by the OpenI, OpenO and OpenRW methods do not contain O_CREAT,
  // so no file is created here.
  std::string path;
  if (!FormEntryPath(entry, path)) return nullptr;
  return Open(path, flags, sharedAccess, 0);
}

si_file* posix_dir::OpenI(const char16_t* name, uint8_t sharedAccess) {
  return OpenEntry(name, O_RDONLY, sharedAccess);
}
si_file* posix_dir::OpenI(i_dir::iterator& entry, uint8_t sharedAccess) {
  return OpenEntry(entry, O_RDONLY, sharedAccess);
}
si_file* posix_dir::OpenI(const file_identifier* id, uint8_t sharedAccess) {
  return OpenEntry(id, O_RDONLY, sharedAccess);
}
o_file* posix_dir::OpenO(const char16_t* name, uint8_t sharedAccess) {
  return OpenEntry(name, O_WRONLY, sharedAccess);
}
o_file* posix_dir::OpenO(i_dir::iterator& entry, uint8_t sharedAccess) {
  return OpenEntry(entry, O_WRONLY, sharedAccess);
}
o_file* posix_dir::OpenO(const file_identifier* id, uint8_t sharedAccess) {
  return OpenEntry(id, O_WRONLY, sharedAccess);
}
rio_file* posix_dir::OpenRW(const char16_t* name, uint8_t sharedAccess) {
  return OpenEntry(name, O_RDWR, sharedAccess);
}
rio_file* posix_dir::OpenRW(i_dir::iterator& entry, uint8_t sharedAccess) {
  return OpenEntry(entry, O_RDWR, sharedAccess);
}
rio_file* posix_dir::OpenRW(const file_identifier* id, uint8_t sharedAccess) {
  return OpenEntry(id, O_RDWR, sharedAccess);
}

// ---- Opening directories ----

template <typename Entry>
posix_dir* posix_dir::OpenDirEntry(Entry&& entry) {
  // Only the path is formed, with no system call, so a missing directory still gives an object.
  // Null means that the entry could not be turned into a path.
  std::string path;
  if (!FormEntryPath(entry, path)) return nullptr;
  return new posix_dir(std::move(path));
}

posix_dir* posix_dir::OpenDir(const char16_t* name) { return OpenDirEntry(name); }
posix_dir* posix_dir::OpenDir(i_dir::iterator& entry) { return OpenDirEntry(entry); }
posix_dir* posix_dir::OpenDir(const file_identifier* id) { return OpenDirEntry(id); }

posix_dir* posix_dir::CloneDir() { return OpenDir(u"."); }

posix_dir* posix_dir::OpenPathDir(const char16_t*& path) {
  // A null path is treated like one without a separator: the result is this directory again and
  // path stays as it was.
  if (path == nullptr) return OpenDir(u".");
  const char16_t* last = nullptr;
  for (const char16_t* p = path; *p != 0; ++p) {
    if (*p == u'/') last = p;
  }
  if (last == nullptr) return OpenDir(u".");
  // The part keeps its separator. For "a/b/c" the last "/" is at index 3, so part is "a/b/" (4
  // units) and path moves on to "c". For "/x" part is "/", and for "a/" path ends up on the
  // terminating NUL.
  const std::u16string part(path, static_cast<size_t>(last - path) + 1);
  posix_dir* dir = OpenDir(part.c_str());
  // path moves only on success, so after a failure the caller still has the full text.
  if (dir != nullptr) path = last + 1;
  return dir;
}

i_dir* posix_dir::OpenSpecialDir(int32_t kind) {
  if (kind == SpecialDir::kHome || kind == SpecialDir::kHome2) {
    const char* home = std::getenv("HOME");
    // An unset or relative HOME is refused, since a relative one would depend on the current
    // working directory.
    if (home == nullptr || home[0] != '/') {
      SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("OpenSpecialDir")));
      return nullptr;
    }
    return new posix_dir(PosixPath::Joined("/", home));
  }
  const char* path = SpecialDirPath(kind);
  if (path == nullptr) {
    SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("OpenSpecialDir")));
    return nullptr;
  }
  return new posix_dir(path);
}

posix_dir* OpenCurrentDir() {
  static char current[4096];
  static std::once_flag once;
  // call_once lets concurrent first callers wait until the buffer is filled; after that it is only
  // read. The buffer has room for 4095 bytes and the NUL, and a longer path makes getcwd fail and
  // gives "/".
  std::call_once(once, [] {
    if (getcwd(current, sizeof current) == nullptr) std::strcpy(current, "/");
  });
  return new posix_dir(current);
}

// ---- Iterators ----

posix_dir::iterator* posix_dir::CreateIterator(const std::string& path, DIR* stream) {
  // The iterator takes over the stream once it has been built. An override must keep to this,
  // because GetIterator closes the stream itself only when this method throws or returns null.
  return new iterator(path, stream);
}

posix_dir::self_iterator* posix_dir::CreateSelfIterator(const std::string& path) { return new self_iterator(path); }

i_dir::iterator* posix_dir::GetIterator() {
  DIR* stream = opendir(path_.c_str());
  if (stream == nullptr) {
    SetLastError(FileErrorWithPath(FileError::kOpen, path_, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  iterator* it = nullptr;
  try {
    it = CreateIterator(path_, stream);
  } catch (...) {
    closedir(stream);
    throw;
  }
  if (it == nullptr) {
    closedir(stream);
    SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  ClearLastError();
  return it;
}

i_dir::iterator* posix_dir::AdoptSelfIterator(self_iterator* it, Common::ErrorLocation location) {
  if (it == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOutOfMemory, location));
    return nullptr;
  }
  // Moving the iterator's error also covers success, as an empty error replaces the directory's
  // old one. The check that follows therefore sees the outcome of this iterator. One that failed
  // is deleted here, and a good one goes to the caller, who then owns it.
  SetLastError(TakeLastError(*it));
  if (HasError()) {
    delete it;
    return nullptr;
  }
  return it;
}

i_dir::iterator* posix_dir::GetIterator(const char16_t* name) {
  std::string path;
  if (!FormEntryPath(name, path)) return nullptr;
  if (path.empty()) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  return AdoptSelfIterator(CreateSelfIterator(path), ERROR_HERE("GetIterator"));
}

i_dir::iterator* posix_dir::GetIterator(const file_identifier* id) {
  const the_identifier* posix = PosixIdentifier(id);
  if (posix == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  std::string path = path_;
  // The root already ends in the separator: "/" and "a" give "/a", while "/tmp" and "a" give
  // "/tmp/a".
  if (path.size() > 1) path.push_back('/');
  path += BlobName(posix);
  return AdoptSelfIterator(CreateSelfIterator(path), ERROR_HERE("GetIterator"));
}

i_dir::iterator* posix_dir::GetSelfIterator() {
  return AdoptSelfIterator(CreateSelfIterator(path_), ERROR_HERE("GetSelfIterator"));
}

// ---- Questions about the directory ----

const char16_t* posix_dir::GetPath() {
  // The text is built on the first call and then reused, which is possible because path_ does not
  // change. "/tmp" becomes "/tmp/", while "/" has size 1 and gets no second separator. The
  // returned pointer refers to this object's cache and must not outlive the directory.
  if (widePath_.empty() && Common::FileNameFromNative(path_.c_str(), widePath_) && !widePath_.empty() &&
      path_.size() != 1) {
    widePath_.push_back(u'/');
  }
  return widePath_.c_str();
}

uint32_t posix_dir::GetRelation(i_dir* other) {
  auto* posix = dynamic_cast<posix_dir*>(other);
  // A null pointer or a directory of another kind fails the cast and counts as unrelated. The same
  // object is answered without looking at the paths.
  if (posix == nullptr) return kRelationUnrelated;
  if (posix == this) return kRelationSame;
  return PosixPath::Relation(path_, posix->path_);
}

int32_t posix_dir::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  const the_identifier* first = PosixIdentifier(a);
  const the_identifier* second = PosixIdentifier(b);
  // Here 1 means "not comparable" rather than "greater". For two usable identifiers the result is
  // the byte order of their native names, so case matters.
  if (first == nullptr || second == nullptr) return 1;
  return std::strcmp(BlobName(first), BlobName(second));
}

void posix_dir::GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) {
  // The results are cleared first, so a caller that gets an error reads zeros and no leftover
  // values.
  total = free = available = 0;
  struct statfs info {};
  if (statfs(path_.c_str(), &info) != 0) {
    SetLastError(FileErrorWithPath(FileError::kRead, path_, ERROR_HERE("GetDriveSize")));
    return;
  }
  if (info.f_bsize == 0) {
    // statfs succeeded here, so errno holds nothing that belongs to this failure and must not
    // appear as its reason.
    SetLastError(PathErrorWithoutSystemError(FileError::kRead, path_, ERROR_HERE("GetDriveSize")));
    return;
  }
  // The block size is widened before multiplying so that the byte counts are computed in 64 bits:
  // 2,000,000 blocks of 4096 bytes are 8,192,000,000 bytes, more than 32 bits can hold. f_bavail
  // leaves out blocks reserved for privileged users, so available can be smaller than free.
  const auto size = static_cast<uint64_t>(info.f_bsize);
  total = static_cast<uint64_t>(info.f_blocks) * size;
  free = static_cast<uint64_t>(info.f_bfree) * size;
  available = static_cast<uint64_t>(info.f_bavail) * size;
  ClearLastError();
}

// ---- Requests ----

namespace {

void SetEntryTimes(posix_dir& dir, stme_request& request) {
  std::string path;
  if (!dir.FormEntryPath(request.name, path)) return;
  struct stat info {};
  // lstat looks at the link itself. utimes follows links, so without this check the times of the
  // link's target would be changed.
  if (lstat(path.c_str(), &info) != 0) {
    dir.SetLastError(FileErrorWithPath(FileError::kRead, path, ERROR_HERE("IOCTL")));
    return;
  }
  if (S_ISLNK(info.st_mode)) {
    dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL")));
    return;
  }
  // Floored, so that a time before 1970 keeps its microseconds in 0 to 999999.
  auto toTimeval = [](int64_t ms) {
    int64_t seconds = ms / 1000;
    int64_t rest = ms % 1000;
    // Division rounds toward zero, so -1500 ms first gives -1 second and a rest of -500. The
    // correction makes this -2 seconds and 500 ms, stored as 500000 microseconds.
    if (rest < 0) {
      rest += 1000;
      seconds -= 1;
    }
    timeval t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_usec = static_cast<suseconds_t>(rest * 1000);
    return t;
  };
  // utimes expects the access time first and the modification time second, hence third before
  // first.
  const timeval times[2] = {toTimeval(request.third), toTimeval(request.first)};
  if (utimes(path.c_str(), times) != 0) {
    dir.SetLastError(MakeFileTextError(FileError::kWrite, ERROR_HERE("IOCTL")));
    return;
  }
  dir.ClearLastError();
}

void GetSystemPath(posix_dir& dir, gsyp_request& request) {
  std::string path = PosixPath::WithSeparator(dir.NativePath());
  for (;;) {
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
      request.major = major(info.st_dev);
      request.minor = minor(info.st_dev);
      // The record receives a pointer into the directory's GetPath cache, so it is valid only
      // while the directory object lives.
      request.path = dir.GetPath();
      dir.ClearLastError();
      return;
    }
    // Only a missing component or one that is not a directory sends the search upwards; another
    // error, such as a denied access, ends it. A path shorter than 3 characters, such as "/", has
    // no parent left to try.
    if ((errno != ENOENT && errno != ENOTDIR) || path.size() < 3) break;
    // The search starts in front of the last component and its trailing separator. "/a/b/" has
    // size 5, so rfind starts at index 2 and the path becomes "/a/"; the next round gives "/".
    path.resize(path.rfind('/', path.size() - 3) + 1);  // the nearest ancestor answers
  }
  dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL")));
}

void GetFileSystemType(posix_dir& dir, gfst_request& request) {
  const std::string path = PosixPath::WithSeparator(dir.NativePath());
  struct statfs info {};
  if (statfs(path.c_str(), &info) != 0) {
    dir.SetLastError(FileErrorWithPath(FileError::kNotSupported, path, ERROR_HERE("IOCTL")));
    return;
  }
  const char* name = GetFileSystemTypeName(static_cast<uint32_t>(info.f_type));
  const size_t capacity = sizeof request.name / sizeof request.name[0];
  size_t i = 0;
  // One unit is kept for the NUL, so with the 10 units of name at most 9 characters are copied and
  // a longer name is cut. The cast to unsigned char is needed because toupper is undefined for
  // negative values.
  for (; i + 1 < capacity && name[i] != '\0'; ++i) {
    request.name[i] = static_cast<char16_t>(std::toupper(static_cast<unsigned char>(name[i])));
  }
  request.name[i] = 0;
}

}  // namespace

void posix_dir::IOCTL(ioctl_request& request) {
  // The code alone decides which record type the request is cast to, and the cast is not checked.
  // The caller must pass the record that belongs to the code.
  switch (request.code) {
    case kIoctlSetEntryTimes:
      SetEntryTimes(*this, static_cast<stme_request&>(request));
      return;
    case kIoctlGetSystemPath:
      GetSystemPath(*this, static_cast<gsyp_request&>(request));
      return;
    case kIoctlGetFileSystemType:
      GetFileSystemType(*this, static_cast<gfst_request&>(request));
      return;
    case kIoctlBackup:
      PosixBackupRequest(*this, request);
      return;
    case kIoctlRestore:
      PosixRestoreRequest(*this, request);
      return;
    default:
      rio_dir::IOCTL(request);
      return;
  }
}

// ---- Change notification ----

void posix_dir::EnableNotification(NotificationCallback* callback) { PosixEnableNotification(*this, callback); }

void posix_dir::RearmNotification() { PosixRearmNotification(*this); }
