// The requests of the POSIX file: physical sector, raw device control, append mode, inode
// flags, file times and freeing a range.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include <fcntl.h>
#include <linux/falloc.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "product/core/file/unix/posix_file.h"

namespace {

Common::Error SystemError(uint32_t code) {
  return MakeFileError(code, FileErrorMessage(code), nullptr, nullptr, ERROR_HERE("IOCTL"));
}

// Physical location of the current position: FIGETBSZ for the block size, FIBMAP for the
// block. The not-supported error when the file system cannot tell.
Common::Error GetSector(int fd, gsec_request& request) {
  int blockSize = 0;
  if (ioctl(fd, FIGETBSZ, &blockSize) != 0) return SystemError(FileError::kNotSupported);
  // The shift turns bytes into 512-byte sectors: 4096 gives 8. A block size under 512 or a
  // negative one gives 0, which must be refused before it is used as a divisor.
  const uint64_t sectorsPerBlock = static_cast<uint64_t>(blockSize > 0 ? blockSize : 0) >> 9;
  if (sectorsPerBlock == 0) {
    return MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL"));
  }
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return SystemError(FileError::kNotSupported);
  // With 4096-byte blocks, position 10000 lies in sector 19 of the file, which is block 2 with
  // remainder 3. If that block is physical block 100, the sector is 100 * 8 + 3 = 803.
  const uint64_t sectorIndex = static_cast<uint64_t>(position) / 512;
  const uint64_t blockIndex = sectorIndex / sectorsPerBlock;
  const uint64_t remainder = sectorIndex % sectorsPerBlock;
  if (blockIndex > static_cast<uint64_t>(INT_MAX)) {
    // FIBMAP takes a 32-bit block number.
    return MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL"));
  }
  int block = static_cast<int>(blockIndex);
  // The same variable carries the file's block number in and the physical block number out. FIBMAP
  // needs a privilege, so an ordinary process usually gets the not-supported error here.
  if (ioctl(fd, FIBMAP, &block) != 0) return SystemError(FileError::kNotSupported);
  const uint32_t physical = static_cast<uint32_t>(block);
  request.sector =
      physical == 0
          ? ~uint64_t(0)  // a hole: no block allocated
          : uint64_t(static_cast<uint32_t>(physical * sectorsPerBlock + remainder));
  // The current sector is included: with 8 sectors per block and remainder 3, 5 are left.
  request.sectorsLeft = sectorsPerBlock - remainder;
  request.flag = 0;
  return Common::EmptyError();
}

void DeviceControl(int fd, uioc_request& request) {
  // The detour through long extends the sign, so a request number with its top bit set fills the
  // upper half with ones where long has 64 bits.
  const unsigned long number = static_cast<unsigned long>(static_cast<long>(request.request));
  request.result = ioctl(fd, number, static_cast<unsigned long>(request.argument));
  // errno means something only after a failure, so with result 0 the field keeps what the caller
  // put there. A positive result also stores errno.
  if (request.result != 0) request.error = errno;
}

Common::Error SetAppendMode(int fd) {
  // F_SETFL replaces the status flags as a whole, so the present ones are read first and O_APPEND
  // is added to them.
  const int flags = fcntl(fd, F_GETFL);
  if (flags != -1 && fcntl(fd, F_SETFL, flags | O_APPEND) != -1) return Common::EmptyError();
  // Saved before the error object is made, since that may change errno. If F_GETFL failed, the
  // second call was skipped and this is still its errno.
  const int error = errno;
  Common::Error result = Common::MakeCodeError(FileError::kWrite, ERROR_HERE("IOCTL"));
  Common::AddPosixError(result, error);
  return result;
}

Common::Error GetInodeFlags(int fd, gufl_request& request) {
  int flags = 0;  // the kernel reads and writes an int, whatever the request's type says
  if (ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) return SystemError(FileError::kWrite);
  request.flags = static_cast<uint32_t>(flags);
  return Common::EmptyError();
}

// The call sets the complete flag set, so a caller changing one flag must start from the value of
// GetInodeFlags.
Common::Error SetInodeFlags(int fd, const sufl_request& request) {
  int flags = static_cast<int>(request.flags);
  if (ioctl(fd, FS_IOC_SETFLAGS, &flags) != 0) return SystemError(FileError::kWrite);
  return Common::EmptyError();
}

// Floored, so that a time before 1970 keeps its microseconds in 0 to 999999.
struct timeval FromMilliseconds(int64_t ms) {
  // Division rounds toward zero, so -1500 first gives -1 and -500. The correction makes that -2
  // seconds and 500 ms, stored as 500000 microseconds.
  int64_t seconds = ms / 1000;
  int64_t rest = ms % 1000;
  if (rest < 0) {
    rest += 1000;
    seconds -= 1;
  }
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = static_cast<suseconds_t>(rest * 1000);
  return tv;
}

Common::Error SetFileTimes(int fd, const sftm_request& request) {
  // futimes expects the access time first and the modification time second, hence third before
  // first.
  const struct timeval times[2] = {FromMilliseconds(request.third),
                                   FromMilliseconds(request.first)};
  if (futimes(fd, times) != 0) return SystemError(FileError::kWrite);
  return Common::EmptyError();
}

Common::Error FreeRange(int fd, const sdat_request& request) {
  // Punching a hole is accepted only together with FALLOC_FL_KEEP_SIZE. The freed range reads as
  // zeros afterwards.
  if (fallocate(fd, FALLOC_FL_KEEP_SIZE | FALLOC_FL_PUNCH_HOLE, static_cast<off_t>(request.offset),
                static_cast<off_t>(request.length)) != 0) {
    return SystemError(FileError::kWrite);
  }
  return Common::EmptyError();
}

}  // namespace

// The code alone selects the record type, and the casts are unchecked: the caller must pass the
// record that belongs to its code, or foreign memory is read and written.
void posix_file::IOCTL(ioctl_request& request) {
  if (HasError()) return;
  const int fd = descriptor();
  Common::Error result;
  switch (request.code) {
    case kIoctlGetSector:
      result = GetSector(fd, static_cast<gsec_request&>(request));
      break;
    case kIoctlDeviceControl:
      DeviceControl(fd, static_cast<uioc_request&>(request));
      // Leaves without touching the last error, because the outcome of this request is in the
      // record itself.
      return;
    case kIoctlSetAppendMode:
      result = SetAppendMode(fd);
      break;
    case kIoctlGetInodeFlags:
      result = GetInodeFlags(fd, static_cast<gufl_request&>(request));
      break;
    case kIoctlSetInodeFlags:
      result = SetInodeFlags(fd, static_cast<sufl_request&>(request));
      break;
    case kIoctlSetFileTimes:
      result = SetFileTimes(fd, static_cast<sftm_request&>(request));
      break;
    case kIoctlFreeRange:
      result = FreeRange(fd, static_cast<sdat_request&>(request));
      break;
    default:
      // Codes without a case go to the base class, which settles the outcome, so nothing is stored
      // here.
      file_object::IOCTL(request);
      return;
  }
  // Only a failure is stored; after success the last error stays empty, as it was on entry.
  if (result) SetLastError(std::move(result));
}
