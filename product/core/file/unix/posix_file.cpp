// The POSIX file: reading, writing, seeking, truncation and byte-range locks over one
// descriptor of the lock manager.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include "product/core/file/unix/posix_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "product/core/common/lock_manager.h"

namespace {

// The largest count handed to one read or write call.
constexpr uint64_t kMaxTransfer = uint64_t(1) << 30;

// The location comes from the caller, so the error points at the failing operation instead of this
// helper.
Common::Error SystemError(uint32_t code, Common::ErrorLocation location) {
  return MakeFileError(code, FileErrorMessage(code), nullptr, nullptr, location);
}

}  // namespace

// ---- posix_base_file ----

uint64_t posix_base_file::Rewind() { return SeekBegin(0); }

// The size is found by really moving the position, so nothing else may use the descriptor's
// position in between. The old position has to be taken before SeekEnd.
uint64_t posix_base_file::GetSize() {
  const uint64_t position = SeekCurrent(0);
  const uint64_t size = SeekEnd(0);
  SeekBegin(static_cast<int64_t>(position));
  return size;
}

posix_base_file::~posix_base_file() = default;

// ---- posix_file ----

posix_file::posix_file(int descriptor, bool sharedAccess) noexcept
    : descriptor_(descriptor), sharedAccess_(sharedAccess) {}

posix_file::~posix_file() {
  if (descriptor_ >= 0) LinuxExClose(descriptor_);
}

// The loop continues after short reads, so a count below length means the end of the file or an
// error. On an error, done still holds the bytes that arrived before it. A 3 GiB request takes at
// least three calls because of kMaxTransfer.
void posix_file::Read(void* buffer, uint64_t length, uint64_t& done) {
  done = 0;
  if (HasError() || length == 0) return;
  char* bytes = static_cast<char*>(buffer);
  while (done < length) {
    const ssize_t n = read(descriptor_, bytes + done, std::min(length - done, kMaxTransfer));
    if (n == 0) return;  // end of the file
    if (n < 0) {
      SetLastError(SystemError(FileError::kRead, ERROR_HERE("Read")));
      return;
    }
    done += static_cast<uint64_t>(n);
  }
}

void posix_file::Write(const void* buffer, uint64_t length, uint64_t& done) {
  done = 0;
  if (HasError() || length == 0) return;
  const char* bytes = static_cast<const char*>(buffer);
  while (done < length) {
    const ssize_t n = write(descriptor_, bytes + done, std::min(length - done, kMaxTransfer));
    // Without this exit a write that makes no progress would loop forever. The caller sees it as a
    // short count.
    if (n == 0) return;
    if (n < 0) {
      // A full disk or a file-size limit ends the write with a short count and no error:
      // the exact-length Write turns that into "The disk is full.".
      if (errno == EFBIG || errno == ENOSPC) return;
      SetLastError(SystemError(FileError::kWrite, ERROR_HERE("Write")));
      return;
    }
    done += static_cast<uint64_t>(n);
  }
}

void posix_file::Flush() {
  if (HasError()) return;
  if (fsync(descriptor_) != 0) SetLastError(SystemError(FileError::kWrite, ERROR_HERE("Flush")));
}

// ftruncate also lengthens a file, filling with zeros, and does not move the position.
void posix_file::Truncate(int64_t length) {
  if (HasError()) return;
  if (ftruncate(descriptor_, static_cast<off_t>(length)) != 0) {
    SetLastError(SystemError(FileError::kWrite, ERROR_HERE("Truncate")));
  }
}

// A failure sets position to 0, so callers must check the last error to tell it from a real offset
// 0. Success does not clear an earlier error.
bool posix_file::Seek(int64_t offset, int whence, uint64_t& position) {
  const off_t result = lseek(descriptor_, static_cast<off_t>(offset), whence);
  if (result < 0) {
    // Building the error may change errno, so it is saved first and put back afterwards.
    const int error = errno;
    SetLastError(SystemError(FileError::kSeek, ERROR_HERE("Seek")));
    errno = error;  // SeekEnd looks at it
    position = 0;
    return false;
  }
  position = static_cast<uint64_t>(result);
  return true;
}

uint64_t posix_file::SeekBegin(int64_t offset) {
  uint64_t position = 0;
  Seek(offset, SEEK_SET, position);
  return position;
}

uint64_t posix_file::SeekCurrent(int64_t offset) {
  uint64_t position = 0;
  Seek(offset, SEEK_CUR, position);
  return position;
}

uint64_t posix_file::SeekEnd(int64_t offset) {
  uint64_t position = 0;
  // errno is examined only when Seek failed, since the left side ends the test otherwise. Failures
  // other than EBADF keep their error and return 0.
  if (Seek(offset, SEEK_END, position) || errno != EBADF) return position;
  // A descriptor that cannot seek from its end still knows its size.
  struct stat st;
  if (fstat(descriptor_, &st) != 0) {
    SetLastError(SystemError(FileError::kSeek, ERROR_HERE("SeekEnd")));
    return 0;
  }
  // Removes the error stored by the failed SEEK_END attempt; otherwise a fallback that works would
  // still look like a failure.
  ClearLastError();
  // With a size of 100 and an offset of -10 this seeks to 90 from the start.
  Seek(static_cast<int64_t>(st.st_size) + offset, SEEK_SET, position);
  return position;
}

void posix_file::LockOperation(bool lock, uint32_t kind, uint64_t start, uint64_t length,
                               bool wait) {
  if (HasError() || !sharedAccess_) return;
  // Success stores the empty error, which hides nothing because an existing error already returned
  // above.
  SetLastError(DoLockFileHandle(lock, descriptor_, kind, wait, start, length));
}

void posix_file::LockShared(uint64_t start, uint64_t length, bool wait) {
  LockOperation(true, Common::Locks::kLockShared, start, length, wait);
}

void posix_file::LockExclusive(uint64_t start, uint64_t length, bool wait) {
  LockOperation(true, Common::Locks::kLockExclusive, start, length, wait);
}

void posix_file::Unlock(uint64_t start, uint64_t length) {
  LockOperation(false, Common::Locks::kLockNone, start, length, false);
}

Common::Error DoLockFileHandle(bool lock, int descriptor, uint32_t kind, bool wait,
                               uint64_t start, uint64_t length) {
  struct flock record = {};
  // The kind is ignored for a release, which is why Unlock can pass kLockNone. When locking, a
  // kind other than kLockShared takes a write lock.
  record.l_type = !lock                                 ? F_UNLCK
                  : kind == Common::Locks::kLockShared ? F_RDLCK
                                                        : F_WRLCK;
  // Ranges count from the start of the file, independent of the current position: start 100 with
  // length 50 covers bytes 100 to 149.
  record.l_whence = SEEK_SET;
  record.l_start = static_cast<off_t>(start);
  record.l_len = static_cast<off_t>(length);
  record.l_pid = 0;
  // F_SETLKW blocks until the range is free, while F_SETLK fails at once on a conflict. A release
  // does not wait, whatever the wait argument says.
  const int command = lock && wait ? F_SETLKW : F_SETLK;
  if (LinuxExRangeLock(descriptor, command, &record) != 0) {
    return SystemError(FileError::kLockFailed, ERROR_HERE("DoLockFileHandle"));
  }
  return Common::EmptyError();
}
