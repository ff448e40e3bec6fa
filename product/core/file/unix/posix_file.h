// The file layer's file on the POSIX file system: random-access reading and writing over one
// descriptor. Its descriptor comes from the byte-range lock manager and goes back to it when
// the object is destroyed; byte-range locks go through the manager too.
#pragma once

#include <cstdint>

#include "file/file.h"
#include "product/core/common/error.h"

// Random-access file over one POSIX descriptor: the sized_file operations on top of the
// seeks (through the virtual table, so a class that overrides the seeks changes them too).
class posix_base_file : public rio_file {
 public:
  // Rewind: SeekBegin(0). GetSize: the position of SeekEnd(0), leaving the position as it was.
  uint64_t Rewind() override;
  uint64_t GetSize() override;
  ~posix_base_file() override;
};

class posix_file : public posix_base_file {
 public:
  // Takes over a descriptor registered with the lock manager. Without sharedAccess the opener
  // holds a whole-file lock through it and the range-lock operations do nothing.
  posix_file(int descriptor, bool sharedAccess) noexcept;
  // Gives the descriptor back to the lock manager (LinuxExClose), which releases its ranges
  // and closes it, or keeps it open while the process holds other locks on the file.
  ~posix_file() override;

  // While the object holds an error, Read and Write move 0 bytes and Flush, Truncate, IOCTL
  // and the lock operations do nothing; the seeks always run.
  void Read(void* buffer, uint64_t length, uint64_t& done) override;
  void LockShared(uint64_t start, uint64_t length, bool wait) override;
  void Write(const void* buffer, uint64_t length, uint64_t& done) override;
  void Flush() override;
  uint64_t SeekBegin(int64_t offset) override;
  uint64_t SeekCurrent(int64_t offset) override;
  uint64_t SeekEnd(int64_t offset) override;
  void Truncate(int64_t length) override;
  void IOCTL(ioctl_request& request) override;
  void LockExclusive(uint64_t start, uint64_t length, bool wait) override;
  void Unlock(uint64_t start, uint64_t length) override;

  int descriptor() const noexcept { return descriptor_; }
  bool sharedAccess() const noexcept { return sharedAccess_; }

 private:
  // lseek; false (with the error stored) when it failed.
  bool Seek(int64_t offset, int whence, uint64_t& position);
  void LockOperation(bool lock, uint32_t kind, uint64_t start, uint64_t length, bool wait);

  int descriptor_;
  bool sharedAccess_;
};

// Takes (lock true, kind Common::Locks::kLockShared or kLockExclusive) or releases a range
// through the lock manager: length 0 means up to the end of the file, growth included. The
// empty error, or "Failed to lock the file." (0x40017) with the system error.
Common::Error DoLockFileHandle(bool lock, int descriptor, uint32_t kind, bool wait,
                               uint64_t start, uint64_t length);

// ---- Request records of the POSIX file ----

// "GSEC": the physical sector of the current position on the device; sector is all ones
// inside a hole. flag is set to 0.
struct gsec_request : ioctl_request {
  uint64_t sector;
  uint64_t sectorsLeft;
  uint8_t flag;
};

// "UIOC": ioctl(descriptor, request, argument); result is stored, and errno when result is
// not 0. No error object is made.
struct uioc_request : ioctl_request {
  int32_t request;
  uint64_t argument;
  int32_t result;
  int32_t error;
};

// "SAMI" has no fields: it switches the descriptor to append mode.

// "GUFL" and "SUFL": the inode flags (FS_IOC_GETFLAGS, FS_IOC_SETFLAGS).
struct gufl_request : ioctl_request {
  uint32_t flags;
};
struct sufl_request : ioctl_request {
  uint32_t flags;
};

// "SFTM": access time = third, modification time = first (milliseconds since 1970); second
// is not used.
struct sftm_request : ioctl_request {
  int64_t first;
  int64_t second;
  int64_t third;
};

// "SDAT": frees [offset, offset + length) without changing the size.
struct sdat_request : ioctl_request {
  int64_t offset;
  int64_t length;
};
