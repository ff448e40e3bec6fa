// Per-file range locks: conflicts between descriptors of this process, the operating-system
// calls for the first holder of a range, and the release of what nobody else still needs.
#include "product/core/common/range_lock.h"

#include <fcntl.h>
#include <sys/file.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <optional>
#include <system_error>

#include "product/core/common/lock_trace.h"
#include "product/core/common/safe_close.h"

namespace Common {
namespace Locks {

namespace {

// Error lines of the trace (they identify the failing step).
constexpr int kLineConflict = 477;
constexpr int kLineSysLockNoWait = 514;
constexpr int kLineSysLockWait = 527;
constexpr int kLineNotHeld = 541;

int QueueOf(int flags) {
  if ((flags & O_ACCMODE) == O_RDWR) return 2;
  if ((flags & O_ACCMODE) == O_WRONLY) return 1;
  return 0;
}

// The end of a window, kept inside the offset range.
int64_t EndOf(int64_t start, int64_t length) {
  return length > kMaxOffset - start ? kMaxOffset : start + length;
}

const char* FlockTypeName(short type) {
  switch (type) {
    case F_RDLCK:
      return "F_RDLCK";
    case F_WRLCK:
      return "F_WRLCK";
    case F_UNLCK:
      return "F_UNLCK";
    default:
      return "Unknown";
  }
}

const char* WhenceName(short whence) {
  switch (whence) {
    case SEEK_SET:
      return "SEEK_SET";
    case SEEK_CUR:
      return "SEEK_CUR";
    case SEEK_END:
      return "SEEK_END";
    default:
      return "Unknown";
  }
}

}  // namespace

// A request that waits for a conflicting range. It lives on the waiting thread's stack; the
// releasing thread records the grant (or the refusal) before it signals.
struct FileObject::LockWaiter {
  int64_t start;
  int64_t length;
  int fd;
  uint32_t kind;
  std::condition_variable_any* condition;
  bool done;
  int error;  // 0 granted, else the errno of the refusal
};

bool FileObject::RangeKey::operator<(const RangeKey& other) const {
  if (start != other.start) return start < other.start;
  if (length != other.length) return length < other.length;
  return fd < other.fd;
}

FileObject::FileObject() = default;

FileObject::~FileObject() { CloseFds(); }

template <typename Visit>
void FileObject::ForEachOverlap(int64_t start, int64_t length, Visit visit) const {
  // The set is ordered by start; a range that starts before the window may still reach into
  // it, so the walk begins at the front and stops at the first start past the window.
  const int64_t end = EndOf(start, length);
  for (auto it = held_.begin(); it != held_.end() && it->first.start < end; ++it) {
    if (EndOf(it->first.start, it->first.length) > start) visit(it->first, it->second);
  }
}

bool FileObject::IsRangeFree(int fd, int64_t start, int64_t length, uint32_t kind,
                             bool* ownConflict) const {
  bool isFree = true;
  *ownConflict = false;
  ForEachOverlap(start, length, [&](const RangeKey& key, const Hold& hold) {
    if (kind == kLockExclusive || hold.kind != kLockShared) {
      isFree = false;
      if (key.fd == fd) *ownConflict = true;
    }
  });
  return isFree;
}

std::vector<FileObject::Span> FileObject::OverlapsExcept(int fd, int64_t start,
                                                         int64_t length) const {
  std::vector<Span> result;
  ForEachOverlap(start, length, [&](const RangeKey& key, const Hold&) {
    if (key.start == start && key.length == length && key.fd == fd) return;
    result.push_back(Span{key.start, key.length});
  });
  return result;
}

void FileObject::AddHold(const RangeKey& key, uint32_t kind) {
  Hold& hold = held_[key];
  if (hold.kind == kLockNone) hold.kind = kind;
  ++hold.count;
}

void FileObject::RemoveRangeAndWake(const RangeKey& key) {
  held_.erase(key);
  // Every waiter that can proceed now is granted, front to back, so that compatible shared
  // requests all go on together; a grant made here counts for the waiters behind it.
  for (auto it = waiters_.begin(); it != waiters_.end();) {
    LockWaiter* waiter = *it;
    bool own = false;
    if (IsRangeFree(waiter->fd, waiter->start, waiter->length, waiter->kind, &own)) {
      AddHold(RangeKey{waiter->start, waiter->length, waiter->fd}, waiter->kind);
      waiter->error = 0;
    } else if (own) {
      // Its own descriptor took a conflicting range meanwhile: it would wait forever.
      waiter->error = EDEADLK;
    } else {
      ++it;
      continue;
    }
    waiter->done = true;
    waiter->condition->notify_one();
    it = waiters_.erase(it);
  }
}

int FileObject::LockRegion(int fd, int64_t start, int64_t length, uint32_t kind, bool wait) {
  LockTraceCall("LockRegion", fd);
  std::unique_lock<std::recursive_mutex> lock(mutex_);
  const RangeKey key{start, length, fd};
  bool own = false;
  if (IsRangeFree(fd, start, length, kind, &own)) {
    AddHold(key, kind);
  } else if (!wait || own) {
    // A conflict with a range of this very descriptor can only end by this descriptor's own
    // release, so a waiting request is refused at once instead of sleeping for ever.
    errno = wait ? EDEADLK : EAGAIN;
    LockTraceError("LockRegion", kLineConflict, fd);
    return -1;
  } else {
    std::optional<std::condition_variable_any> condition;
    try {
      condition.emplace();
    } catch (const std::system_error& e) {
      errno = e.code().value();
      return -1;
    }
    LockWaiter waiter{start, length, fd, kind, &*condition, false, 0};
    waiters_.push_back(&waiter);
    condition->wait(lock, [&waiter] { return waiter.done; });
    if (waiter.error != 0) {
      errno = waiter.error;
      LockTraceError("LockRegion", kLineConflict, fd);
      return -1;
    }
  }

  const auto it = held_.find(key);
  if (it != held_.end() && it->second.count > 1) return 0;  // held already through fd

  if (!wait) {
    if (SysLockOp(fd, start, length, kind, false) == 0) return 0;
  } else {
    lock.unlock();
    if (SysLockOp(fd, start, length, kind, true) == 0) return 0;
    const int error = errno;
    lock.lock();
    errno = error;
  }
  const int error = errno;
  RemoveRangeAndWake(key);
  errno = error;
  LockTraceError("LockRegion", wait ? kLineSysLockWait : kLineSysLockNoWait, fd);
  return -1;
}

int FileObject::UnlockRegion(int fd, int64_t start, int64_t length) {
  LockTraceCall("UnlockRegion", fd);
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const RangeKey key{start, length, fd};
  const auto it = held_.find(key);
  if (it == held_.end()) {
    errno = EINVAL;
    LockTraceError("UnlockRegion", kLineNotHeld, fd);
    return -1;
  }
  if (it->second.count > 1) {
    --it->second.count;
    return 0;
  }
  const int error = errno;
  DoUnlockRegion(fd, start, length);
  RemoveRangeAndWake(key);
  errno = error;  // the outcome of the release at the operating system is not reported
  return 0;
}

void FileObject::ReleaseAllHeldBy(int fd) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  std::vector<RangeKey> mine;
  for (const auto& entry : held_) {
    if (entry.first.fd == fd) mine.push_back(entry.first);
  }
  for (const RangeKey& key : mine) {
    DoUnlockRegion(key.fd, key.start, key.length);
    RemoveRangeAndWake(key);
  }
}

bool FileObject::HasHeldRanges() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return !held_.empty();
}

void FileObject::Park(int fd, int flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  parked_[QueueOf(flags)].push_back(Parked{fd, flags});
}

int FileObject::TakeParked(int flags) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  auto& queue = parked_[QueueOf(flags)];
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if ((it->flags & ~O_CLOEXEC) == (flags & ~O_CLOEXEC)) {
      const int fd = it->fd;
      queue.erase(it);
      return fd;
    }
  }
  return -1;
}

void FileObject::CloseFds() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  for (auto& queue : parked_) {
    while (!queue.empty()) {
      const int fd = queue.front().fd;
      LockTraceCall("CloseFds", fd);
      SafeClose(fd);
      queue.pop_front();
    }
  }
}

uint32_t FileObject::HolderCount(int fd, int64_t start, int64_t length) const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  const auto it = held_.find(RangeKey{start, length, fd});
  return it == held_.end() ? 0 : it->second.count;
}

size_t FileObject::WaiterCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return waiters_.size();
}

size_t FileObject::ParkedCount() const {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return parked_[0].size() + parked_[1].size() + parked_[2].size();
}

int FileObject::SysLockOp(int fd, int64_t start, int64_t length, uint32_t kind, bool wait) {
  LockTraceCall("SysLockOp", fd);
  struct flock record = {};
  record.l_type = kind == kLockShared ? F_RDLCK : kind == kLockExclusive ? F_WRLCK : F_UNLCK;
  record.l_whence = SEEK_SET;
  record.l_start = start;
  record.l_len = (start == 0 && length == kMaxOffset) ? 0 : length;
  record.l_pid = 0;
  if (LockTraceLevel() >= 2) {
    LockTraceLine(2, "DumpFlockStruct", "%s: LockType %s, whence %s, start %llu, len %llu\n",
                  "calling fcntl for ", FlockTypeName(record.l_type),
                  WhenceName(record.l_whence), static_cast<unsigned long long>(record.l_start),
                  static_cast<unsigned long long>(record.l_len));
  }
  const int result = fcntl(fd, wait ? F_SETLKW : F_SETLK, &record);
  if (result != 0) {
    const int error = errno;
    struct flock busy = record;
    if (fcntl(fd, F_GETLK, &busy) == 0 && LockTraceLevel() >= 2) {
      LockTraceLine(2, "DumpFlockStructPid",
                    "%s: LockType %s, whence %s, start %llu, len %llu, pid %llu\n",
                    "Lock err, busy lock ", FlockTypeName(busy.l_type), WhenceName(busy.l_whence),
                    static_cast<unsigned long long>(busy.l_start),
                    static_cast<unsigned long long>(busy.l_len),
                    static_cast<unsigned long long>(busy.l_pid));
    }
    errno = error;
  }
  return result;
}

void PosixFileObject::DoUnlockRegion(int fd, int64_t start, int64_t length) {
  LockTraceCall("DoUnlockRegion", fd);
  const std::vector<Span> others = OverlapsExcept(fd, start, length);
  std::vector<Span> gaps;
  if (others.empty()) {
    if (length > 0) gaps.push_back(Span{start, length});
  } else {
    // Walk the covering ranges in ascending start; what lies between them is nobody's.
    const int64_t end = EndOf(start, length);
    int64_t cursor = start;
    for (const Span& other : others) {
      if (cursor >= end) break;
      if (other.start > cursor) gaps.push_back(Span{cursor, std::min(other.start, end) - cursor});
      cursor = std::max(cursor, EndOf(other.start, other.length));
    }
    if (cursor < end) gaps.push_back(Span{cursor, end - cursor});
  }
  for (const Span& gap : gaps) FileObject::SysLockOp(fd, gap.start, gap.length, kLockNone, false);
}

void WindowsFileObject::DoUnlockRegion(int fd, int64_t start, int64_t length) {
  SysLockOp(fd, start, length, kLockNone, false);
}

int WindowsFileObjectNoRanges::SysLockOp(int fd, int64_t start, int64_t length, uint32_t kind,
                                         bool wait) {
  if (start == 0 && length == kMaxOffset) {
    int operation = kind == kLockNone ? LOCK_UN : kind == kLockShared ? LOCK_SH : LOCK_EX;
    if (!wait) operation |= LOCK_NB;
    return flock(fd, operation);
  }
  if (LockTraceLevel() >= 2) {
    LockTraceLine(2, "SysLockOp",
                  "Lock %s not supp name='%s', fd=%d, start=%llu, len=%llu, wait=%d\n",
                  LockKindName(kind), DescriptorName(fd).c_str(), fd,
                  static_cast<unsigned long long>(start), static_cast<unsigned long long>(length),
                  wait ? 1 : 0);
  }
  errno = EOPNOTSUPP;
  return -1;
}

std::unique_ptr<FileObject> CreateFileObject(FileObjectKind kind) {
  switch (kind) {
    case FileObjectKind::kWindows:
      return std::make_unique<WindowsFileObject>();
    case FileObjectKind::kWindowsNoRanges:
      return std::make_unique<WindowsFileObjectNoRanges>();
    case FileObjectKind::kPosix:
    default:
      return std::make_unique<PosixFileObject>();
  }
}

}  // namespace Locks
}  // namespace Common
