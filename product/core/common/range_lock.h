// Per-file range locks: the bookkeeping behind the byte-range lock manager.
//
// One FileObject stands for one open file (one inode) of the process. It records which byte
// ranges are held through which descriptor and in which mode, decides conflicts between
// descriptors of this process itself (the operating system never reports them, its record locks
// belong to the process), asks the operating system only for the first holder of a range, and on
// release gives back only what no other holder still needs. It also keeps the descriptors that
// their users closed while the process still held locks on the file ("parked" descriptors); see
// lock_manager.cpp for why they exist.
//
// The kinds differ in how they talk to the operating system:
//   PosixFileObject            fcntl record locks; a release gives back only the parts of the
//                              range that no other held range covers
//   WindowsFileObject          fcntl record locks; a release gives back exactly the range
//                              (CIFS mounts under the network-mount directory)
//   WindowsFileObjectNoRanges  whole-file flock only; any other range fails with EOPNOTSUPP
//                              (other CIFS mounts)
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Common {
namespace Locks {

// Lock kinds.
constexpr uint32_t kLockNone = 0;
constexpr uint32_t kLockShared = 1;
constexpr uint32_t kLockExclusive = 2;

// Ranges are {start, length} with both non-negative. Up to the end of the file is stored with
// length = kMaxOffset - start; the whole file is {0, kMaxOffset}.
constexpr int64_t kMaxOffset = INT64_MAX;

enum class FileObjectKind { kPosix, kWindows, kWindowsNoRanges };

class FileObject {
 public:
  FileObject();
  FileObject(const FileObject&) = delete;
  FileObject& operator=(const FileObject&) = delete;
  // Closes every parked descriptor.
  virtual ~FileObject();

  // The operating-system call for one range: kind kLockNone releases. 0, or -1 with errno.
  virtual int SysLockOp(int fd, int64_t start, int64_t length, uint32_t kind, bool wait);
  // Gives a released range back to the operating system. The released range is still in the
  // set of held ranges while this runs.
  virtual void DoUnlockRegion(int fd, int64_t start, int64_t length) = 0;

  // Takes the range through fd: kind kLockShared or kLockExclusive. 0, or -1 with errno:
  //   EAGAIN   the range conflicts and wait is false
  //   EDEADLK  wait is true but a conflicting range is held through fd itself: only this
  //            descriptor could release it, so the wait would never end
  //   other    the operating system refused the lock
  // With wait set the caller must not hold mutex(): the call sleeps until the range is free.
  int LockRegion(int fd, int64_t start, int64_t length, uint32_t kind, bool wait);
  // Releases one hold of exactly this range taken through fd. 0, or -1 with EINVAL when no
  // such range is held (ranges are never split or merged).
  int UnlockRegion(int fd, int64_t start, int64_t length);
  // Closes every parked descriptor and forgets it.
  void CloseFds();

  // ---- For the lock manager (callers hold mutex()) ----
  std::recursive_mutex& mutex() { return mutex_; }
  // Releases every range held through fd completely, whatever its holder count.
  void ReleaseAllHeldBy(int fd);
  bool HasHeldRanges() const;
  // Keeps fd (opened with these open flags) for reuse.
  void Park(int fd, int flags);
  // The oldest parked descriptor that was opened with the same flags (O_CLOEXEC aside), taken
  // out of its queue; -1 when there is none.
  int TakeParked(int flags);
  uint64_t OpenCount() const { return openCount_; }
  void AddOpen() { ++openCount_; }
  uint64_t RemoveOpen() { return --openCount_; }

  // ---- Inspection ----
  // Holder count of exactly this range through fd; 0 when not held.
  uint32_t HolderCount(int fd, int64_t start, int64_t length) const;
  size_t WaiterCount() const;
  size_t ParkedCount() const;

 private:
  struct Hold {
    uint32_t kind = kLockNone;
    uint32_t count = 0;
  };
  struct LockWaiter;
  struct Parked {
    int fd;
    int flags;
  };

 protected:
  struct Span {
    int64_t start;
    int64_t length;
  };
  // Every held range overlapping [start, start + length) except the record {start, length,
  // fd} itself, in set order (ascending start).
  std::vector<Span> OverlapsExcept(int fd, int64_t start, int64_t length) const;

 private:
  struct RangeKey {
    int64_t start;
    int64_t length;
    int fd;
    bool operator<(const RangeKey& other) const;
  };
  using HeldMap = std::map<RangeKey, Hold>;

  // Whether the window can be granted now. *ownConflict tells whether one of the conflicting
  // ranges is held through fd itself.
  bool IsRangeFree(int fd, int64_t start, int64_t length, uint32_t kind, bool* ownConflict) const;
  void AddHold(const RangeKey& key, uint32_t kind);
  // Erases the record, whatever its count, and wakes every waiter that can proceed now.
  void RemoveRangeAndWake(const RangeKey& key);
  // Calls visit(key, hold) for every held range overlapping the window, in set order.
  template <typename Visit>
  void ForEachOverlap(int64_t start, int64_t length, Visit visit) const;

  mutable std::recursive_mutex mutex_;
  std::deque<Parked> parked_[3];  // read-only, write-only, read-write
  HeldMap held_;
  std::deque<LockWaiter*> waiters_;
  uint64_t openCount_ = 0;
};

class PosixFileObject : public FileObject {
 public:
  void DoUnlockRegion(int fd, int64_t start, int64_t length) override;
};

class WindowsFileObject : public FileObject {
 public:
  void DoUnlockRegion(int fd, int64_t start, int64_t length) override;
};

class WindowsFileObjectNoRanges : public WindowsFileObject {
 public:
  int SysLockOp(int fd, int64_t start, int64_t length, uint32_t kind, bool wait) override;
};

std::unique_ptr<FileObject> CreateFileObject(FileObjectKind kind);

}  // namespace Locks
}  // namespace Common
