// The byte-range lock manager.
//
// Why there is a registry at all
// ------------------------------
// POSIX record locks (fcntl F_SETLK/F_SETLKW) belong to the process, not to the descriptor,
// and that has two consequences that make them unusable as they are inside a library:
//
//   1. Two descriptors of the same file in one process never conflict. If one part of the
//      program holds an exclusive range through descriptor A, another part that opened the same
//      file as descriptor B is granted an overlapping lock at once: the operating system sees
//      the same owner and merely converts the lock.
//   2. Closing ANY descriptor of a file drops EVERY lock the process holds on that file, also
//      those taken through other descriptors that are still open. Someone who opens a file just
//      to read its size and closes it again silently releases the locks that a writer elsewhere
//      in the process is relying on.
//
// So the file layer never calls open, fcntl locking or close for its files itself. It goes
// through the three entry points below, and this unit keeps one registry entry per file
// (file system id, device, inode) with a FileObject (range_lock.h) that records which ranges
// are held through which descriptor. That gives per-descriptor semantics:
//
//   - conflicts between descriptors of this process are decided by the FileObject, and the
//     operating system is asked only for what the process as a whole does not hold yet;
//   - a descriptor whose user closes it while the process still holds locks on the file
//     through other descriptors is not closed but parked in the FileObject, because closing
//     it would drop those locks. The parked descriptor is reused by the next open of the same
//     file with the same flags (provided its status flags are still those of its open), and
//     really closed when the last lock on the file is gone (or when the file's last open
//     descriptor is closed).
//
// The registry and the descriptor table are made on the first use and never freed. The
// registry mutex is always taken before a FileObject's own mutex.
#define SCHEDULE_SOURCE_FILE "product/core/common/lock_manager"

#include "product/core/common/lock_manager.h"

#include <limits.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "product/core/common/lock_trace.h"
#include "product/core/common/safe_close.h"

using Common::Locks::FileObject;
using Common::Locks::kMaxOffset;
using Common::Locks::LockTraceCall;
using Common::Locks::LockTraceError;

namespace {

// Error lines of the trace (they identify the failing step).
constexpr int kLineFstat = 923;
constexpr int kLineNotOpen = 978;
constexpr int kLineBadDescriptor = 1002;
constexpr int kLineCloseNoMemory = 1093;
constexpr int kLineNullRecord = 1106;
constexpr int kLineBadCommand = 1114;
constexpr int kLineNegativeStart = 1122;
constexpr int kLineBadLength = 1130;
constexpr int kLineLockNoMemory = 1147;

struct FileKey {
  unsigned char fsid[8];
  uint64_t device;
  uint64_t inode;

  bool operator<(const FileKey& other) const {
    const int c = memcmp(fsid, other.fsid, sizeof fsid);
    if (c != 0) return c < 0;
    if (device != other.device) return device < other.device;
    return inode < other.inode;
  }
};

static_assert(sizeof(fsid_t) == 8, "the file-system id is 8 bytes");

FileKey MakeKey(const struct stat& st, const struct statfs* fs) {
  FileKey key{};
  if (fs != nullptr) memcpy(key.fsid, &fs->f_fsid, sizeof key.fsid);
  key.device = static_cast<uint64_t>(st.st_dev);
  key.inode = static_cast<uint64_t>(st.st_ino);
  return key;
}

struct DescriptorEntry {
  int flags = 0;
  FileKey key{};
  FileObject* file = nullptr;
};

using Registry = std::map<FileKey, std::unique_ptr<FileObject>>;
using DescriptorTable = std::map<int, DescriptorEntry>;

std::mutex registryMutex;

// Both made on first use (under registryMutex) and never freed: descriptors may still be
// closed by other static destructors at exit.
Registry& TheRegistry() {
  static Registry* registry = new Registry;
  return *registry;
}

DescriptorTable& TheTable() {
  static DescriptorTable* table = new DescriptorTable;
  return *table;
}

// Adds fd to the descriptor table and counts it as open; registryMutex is held.
void Register(int fd, int flags, const FileKey& key, FileObject* file) {
  DescriptorEntry& entry = TheTable()[fd];
  entry.flags = flags;
  entry.key = key;
  entry.file = file;
  file->AddOpen();
}

// The open flags fd is parked under: those of its open with the status flags it has now. A user
// may have changed them since (the append request of the file's controls does), and a
// descriptor whose flags no longer are those of its open must not be handed to the next
// opener; as a reusable open asks for none of these flags, such a descriptor then matches no
// open and is kept only for the process's locks.
int FlagsToPark(int fd, int openFlags) {
  constexpr int kStatusFlags = O_APPEND | O_NONBLOCK | O_ASYNC | O_DIRECT | O_NOATIME;
  const int now = fcntl(fd, F_GETFL);
  if (now == -1) return openFlags | O_APPEND;  // unknown: never reused
  return (openFlags & ~kStatusFlags) | (now & kStatusFlags);
}

// A parked descriptor of the file `path` names, already registered, or -1.
int TakeParkedDescriptor(const char* path, int flags, bool* failed) {
  struct stat st;
  if (stat(path, &st) != 0) {
    *failed = true;
    return -1;
  }
  struct statfs fs;
  const bool haveFs = statfs(path, &fs) == 0;
  const FileKey key = MakeKey(st, haveFs ? &fs : nullptr);

  std::lock_guard<std::mutex> lock(registryMutex);
  Registry& registry = TheRegistry();
  const auto it = registry.find(key);
  if (it == registry.end()) return -1;
  FileObject& file = *it->second;
  int fd;
  {
    std::lock_guard<std::recursive_mutex> fileLock(file.mutex());
    fd = file.TakeParked(flags);
    if (fd < 0) return -1;
    lseek(fd, 0, SEEK_SET);
  }
  if ((flags & O_CLOEXEC) != 0) fcntl(fd, F_SETFD, FD_CLOEXEC);
  try {
    Register(fd, flags, key, &file);
  } catch (...) {
    file.Park(fd, flags);  // back where it was; the caller opens anew
    throw;
  }
  return fd;
}

}  // namespace

int GetDescriptor(const char* path, int flags, uint32_t mode) {
  if (path == nullptr) {
    errno = EFAULT;
    return -1;
  }
  if (Common::Locks::IsReusableOpen(flags)) {
    bool failed = false;
    const int reused = TakeParkedDescriptor(path, flags, &failed);
    if (failed) return -1;
    if (reused >= 0) return reused;
  }

  const int fd = open(path, flags, static_cast<mode_t>(mode));
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0) {
    const int error = errno;
    LockTraceError("GetDescriptor", kLineFstat, fd);
    Common::SafeClose(fd);
    errno = error;
    return -1;
  }
  struct statfs fs;
  const bool haveFs = fstatfs(fd, &fs) == 0;
  const uint64_t fsType = haveFs ? static_cast<uint64_t>(fs.f_type) : 0;
  const FileKey key = MakeKey(st, haveFs ? &fs : nullptr);

  try {
    std::lock_guard<std::mutex> lock(registryMutex);
    Registry& registry = TheRegistry();
    auto it = registry.find(key);
    if (it == registry.end()) {
      auto file = Common::Locks::CreateFileObject(Common::Locks::ChooseFileObjectKind(
          fsType, path, Common::Locks::NetworkMountPrefix()));
      it = registry.emplace(key, std::move(file)).first;
    }
    Register(fd, flags, key, it->second.get());
  } catch (...) {
    Common::SafeClose(fd);
    throw;
  }
  return fd;
}

int OpenDescriptorNoThrow(const char* path, int flags, uint32_t mode) noexcept {
  try {
    return GetDescriptor(path, flags, mode);
  } catch (...) {
    errno = ENOMEM;
    return -1;
  }
}

int LinuxExRangeLock(int fd, int command, struct flock* record) noexcept {
  try {
    LockTraceCall("LinuxExRangeLock", fd);
    if (record == nullptr) {
      errno = EFAULT;
      LockTraceError("LinuxExRangeLock", kLineNullRecord, fd);
      return -1;
    }
    if (record->l_whence != SEEK_SET || (command != F_SETLK && command != F_SETLKW)) {
      errno = EOPNOTSUPP;
      LockTraceError("LinuxExRangeLock", kLineBadCommand, fd);
      return -1;
    }
    const int64_t start = record->l_start;
    if (start < 0) {
      errno = EINVAL;
      LockTraceError("LinuxExRangeLock", kLineNegativeStart, fd);
      return -1;
    }
    // 0 means up to the end of the file. A negative length (a range before the start, for
    // fcntl) or one that runs past the largest offset cannot be kept as a range.
    const int64_t length = record->l_len == 0 ? kMaxOffset - start : record->l_len;
    if (length <= 0 || length > kMaxOffset - start) {
      errno = EINVAL;
      LockTraceError("LinuxExRangeLock", kLineBadLength, fd);
      return -1;
    }
    const uint32_t kind = record->l_type == F_RDLCK   ? Common::Locks::kLockShared
                          : record->l_type == F_WRLCK ? Common::Locks::kLockExclusive
                                                      : Common::Locks::kLockNone;

    LockTraceCall("DoLockOp", fd);
    std::unique_lock<std::mutex> lock(registryMutex);
    LockTraceCall("GetFileObject", fd);
    const DescriptorTable& table = TheTable();
    const auto it = table.find(fd);
    if (it == table.end() || it->second.file == nullptr) {
      errno = EBADF;
      LockTraceError("DoLockOp", kLineBadDescriptor, fd);
      return -1;
    }
    FileObject* file = it->second.file;
    if (kind == Common::Locks::kLockNone) return file->UnlockRegion(fd, start, length);
    if (command == F_SETLKW) {
      // The wait happens without the registry mutex, so other files and descriptors stay
      // usable meanwhile. The FileObject lives on: fd is open and counted.
      lock.unlock();
      return file->LockRegion(fd, start, length, kind, true);
    }
    return file->LockRegion(fd, start, length, kind, false);
  } catch (...) {
    errno = ENOMEM;
    LockTraceError("LinuxExRangeLock", kLineLockNoMemory, fd);
    return -1;
  }
}

int LinuxExClose(int fd) noexcept {
  try {
    LockTraceCall("LinuxExClose", fd);
    std::lock_guard<std::mutex> lock(registryMutex);
    DescriptorTable& table = TheTable();
    const auto it = table.find(fd);
    if (it == table.end() || it->second.file == nullptr) {
      errno = EBADF;
      LockTraceError("ReleaseDescriptor", kLineNotOpen, fd);
      return -1;
    }
    FileObject* file = it->second.file;
    uint64_t stillOpen;
    {
      std::lock_guard<std::recursive_mutex> fileLock(file->mutex());
      file->ReleaseAllHeldBy(fd);
      if (file->HasHeldRanges()) {
        // Closing fd now would drop the locks that other descriptors hold.
        file->Park(fd, FlagsToPark(fd, it->second.flags));
      } else {
        file->CloseFds();
        LockTraceCall("ReleaseDescriptor", fd);
        Common::SafeClose(fd);
      }
      stillOpen = file->RemoveOpen();
    }
    if (stillOpen == 0) TheRegistry().erase(it->second.key);  // closes what is still parked
    table.erase(it);
    return 0;
  } catch (...) {
    errno = ENOMEM;
    LockTraceError("LinuxExClose", kLineCloseNoMemory, fd);
    return -1;
  }
}

namespace Common {
namespace Locks {

const std::string& NetworkMountPrefix() {
  static const std::string prefix = [] {
    std::string text = "/var/run";
    if (char* resolved = realpath("/var/run", nullptr)) {
      text = resolved;
      free(resolved);
    }
    return text + "/.mnt_net_";
  }();
  return prefix;
}

bool IsInsideNetworkMount(const char* path, const std::string& prefix) {
  if (path == nullptr || prefix.empty()) return false;
  const size_t length = strlen(path);
  if (length < prefix.size()) return false;
  if (strncmp(path, prefix.c_str(), prefix.size()) != 0) return false;
  return strchr(path + prefix.size(), '/') != nullptr;
}

FileObjectKind ChooseFileObjectKind(uint64_t fsType, const char* path, const std::string& prefix) {
  if (static_cast<uint32_t>(fsType) != kCifsMagic) return FileObjectKind::kPosix;
  return IsInsideNetworkMount(path, prefix) ? FileObjectKind::kWindows
                                            : FileObjectKind::kWindowsNoRanges;
}

bool IsReusableOpen(int flags) {
  return (flags & ~(O_ACCMODE | O_CLOEXEC | O_LARGEFILE)) == 0;
}

size_t RegisteredFileCount() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return TheRegistry().size();
}

size_t RegisteredDescriptorCount() {
  std::lock_guard<std::mutex> lock(registryMutex);
  return TheTable().size();
}

namespace {

template <typename Ask>
size_t AskFileOf(int fd, Ask ask) {
  std::lock_guard<std::mutex> lock(registryMutex);
  const DescriptorTable& table = TheTable();
  const auto it = table.find(fd);
  if (it == table.end() || it->second.file == nullptr) return 0;
  return ask(*it->second.file);
}

}  // namespace

size_t ParkedDescriptorCount(int fd) {
  return AskFileOf(fd, [](const FileObject& file) { return file.ParkedCount(); });
}

size_t WaitingRequestCount(int fd) {
  return AskFileOf(fd, [](const FileObject& file) { return file.WaiterCount(); });
}

}  // namespace Locks
}  // namespace Common
