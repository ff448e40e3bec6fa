// The byte-range lock manager: the one way the POSIX file layer opens, locks and closes the
// descriptors of its files, so that POSIX record locks behave per descriptor inside the
// process. Why it exists is explained at the top of lock_manager.cpp.
#pragma once

#include <fcntl.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "product/core/common/range_lock.h"

// Opens path (or hands out a parked descriptor of the same file opened with the same flags)
// and registers the descriptor. The descriptor, or -1 with errno. May throw std::bad_alloc;
// the descriptor it opened is closed first.
int GetDescriptor(const char* path, int flags, uint32_t mode);
// GetDescriptor with an allocation failure turned into -1 and ENOMEM.
int OpenDescriptorNoThrow(const char* path, int flags, uint32_t mode) noexcept;
// Takes (F_RDLCK, F_WRLCK) or releases (F_UNLCK) a range through a registered descriptor.
// Only F_SETLK and F_SETLKW with SEEK_SET are accepted; F_SETLKW may block. 0, or -1 with
// errno (the range lock's own errors, see range_lock.h, and EFAULT, EOPNOTSUPP, EINVAL,
// EBADF for a bad request or descriptor, ENOMEM).
int LinuxExRangeLock(int fd, int command, struct flock* record) noexcept;
// Releases every range held through fd and closes it, or parks it while the process still
// holds locks on the file through other descriptors. 0, or -1 with errno (EBADF: fd was not
// handed out by GetDescriptor or is already closed; it is left alone).
int LinuxExClose(int fd) noexcept;

namespace Common {
namespace Locks {

constexpr uint32_t kCifsMagic = 0xFF534D42;

// The canonical "/var/run" (the text itself when it cannot be resolved) followed by
// "/.mnt_net_"; computed once.
const std::string& NetworkMountPrefix();
// True when path, as written, lies inside a directory below `prefix`'s directory whose name
// begins with the prefix's last component: it begins with the prefix and has a "/" at or after
// the prefix's end. A relative path never matches.
bool IsInsideNetworkMount(const char* path, const std::string& prefix);
// The kind of FileObject for a file on a file system of type fsType (f_type of statfs) opened
// by `path`: CIFS inside a network mount gets byte ranges with exact release, other CIFS files
// whole-file locks only, every other file system POSIX ranges.
FileObjectKind ChooseFileObjectKind(uint64_t fsType, const char* path, const std::string& prefix);

// True when an open with these flags may be served by a parked descriptor: nothing but the
// access mode (and O_CLOEXEC) is asked for, so no truncation, creation, no-follow check or
// other status flag can be skipped by reusing one.
bool IsReusableOpen(int flags);

// ---- Inspection ----
// Files with registered descriptors, and the registered descriptors.
size_t RegisteredFileCount();
size_t RegisteredDescriptorCount();
// Parked descriptors of the file that fd belongs to, and the lock requests waiting on it
// (0 when fd is not registered).
size_t ParkedDescriptorCount(int fd);
size_t WaitingRequestCount(int fd);

}  // namespace Locks
}  // namespace Common
