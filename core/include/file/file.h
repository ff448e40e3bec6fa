// File objects: the common base that holds an object's last error and answers requests,
// the file interfaces, the in-memory output file and the file layer's error codes.
//
// Convention of the whole file layer: an operation returns its natural result (or nothing)
// and returns 0, false or null when it fails; the reason stays in the object's last error
// until somebody takes it out with TakeLastError.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/core/common/message.h"

// ---- Error codes of the file layer (module 4) ----

namespace FileError {
constexpr uint32_t kModule = 4;
constexpr uint32_t kRead = 0x40001;            // "Error occurred while reading the file."
constexpr uint32_t kEndOfFile = 0x40002;       // "The end of the file has been reached."
constexpr uint32_t kWrite = 0x40003;           // "Error occurred while writing the file."
constexpr uint32_t kDiskFull = 0x40004;        // "The disk is full."
constexpr uint32_t kSeek = 0x40005;            // "Error occurred while searching in the file."
constexpr uint32_t kOutOfMemory = 0x40006;     // "Not enough memory to complete the operation."
constexpr uint32_t kOpen = 0x40007;            // "Error occurred while opening the file."
constexpr uint32_t kDelete = 0x40008;          // "Error occurred while deleting the file."
constexpr uint32_t kRename = 0x40009;          // "Error occurred while renaming the file."
constexpr uint32_t kCreate = 0x4000A;          // "Error occurred while creating the file."
constexpr uint32_t kDriveNotReady = 0x4000B;   // "The drive is not ready."
constexpr uint32_t kReadOnly = 0x4000C;        // "The file is read-only."
constexpr uint32_t kCorrupted = 0x4000D;       // "The file is corrupted."
constexpr uint32_t kNotSupported = 0x4000E;    // "The operation is not supported."
constexpr uint32_t kCanceled = 0x4000F;        // "Canceled."
constexpr uint32_t kNotFound = 0x40011;        // "The specified file does not exist."
constexpr uint32_t kAlreadyExists = 0x40013;   // "The file (folder) already exists."
constexpr uint32_t kAccessDenied = 0x40014;    // "Access to the file is denied."
constexpr uint32_t kLockFailed = 0x40017;      // "Failed to lock the file."
constexpr uint32_t kBackup = 0x40019;          // "Error occurred while backing up."
constexpr uint32_t kRecover = 0x4001A;         // "Error occurred while recovering."
constexpr uint32_t kSecurity = 0x40023;        // "Security error occurred while opening the file for writing."
}  // namespace FileError

// The catalogue slot of a file-layer code's message; false for a code outside the table.
bool FileErrorMessageId(uint32_t code, Common::MessageId& id);
// The catalogue text of a file-layer code's message; null for a code outside the table or
// when no catalogue is loaded.
const char16_t* FileErrorMessage(uint32_t code);
// A UTF-16 text error with the code and the code's catalogue message (no system error).
Common::Error MakeFileTextError(uint32_t code, Common::ErrorLocation location);

// The file layer's error from the current errno: the code and message are derived from errno
// where it names a known condition, else the caller's code and message are kept. path1/path2
// are native paths (or null) recorded as the "path" or "path1"/"path2" parameters. The system
// error (errno, also 0) is always attached as the reason.
Common::Error MakeFileError(uint32_t code, const char16_t* message, const char* path1,
                            const char* path2, Common::ErrorLocation location);

// ---- Requests (IOCTL) ----

// A request record: the first field is the request code, four ASCII letters in memory order
// (first letter in the lowest byte) and zeros above. Records of each code derive from this one,
// so their own fields start at offset 8.
struct ioctl_request {
  uint64_t code;
};

constexpr uint64_t IoctlCode(const char (&letters)[5]) {
  return uint64_t(uint8_t(letters[0])) | uint64_t(uint8_t(letters[1])) << 8 |
         uint64_t(uint8_t(letters[2])) << 16 | uint64_t(uint8_t(letters[3])) << 24;
}

constexpr uint64_t kIoctlSetEntryTimes = IoctlCode("STME");     // directory: times of a named entry
constexpr uint64_t kIoctlGetSystemPath = IoctlCode("GSYP");     // directory: device numbers and path
constexpr uint64_t kIoctlGetFileSystemType = IoctlCode("GFST");  // directory: file-system type name
constexpr uint64_t kIoctlBackup = IoctlCode("BKUP");            // directory: back up one entry
constexpr uint64_t kIoctlRestore = IoctlCode("RSTR");           // directory: restore one entry
constexpr uint64_t kIoctlGetSector = IoctlCode("GSEC");         // file: physical sector of the position
constexpr uint64_t kIoctlDeviceControl = IoctlCode("UIOC");     // file: raw device-control pass-through
constexpr uint64_t kIoctlSetAppendMode = IoctlCode("SAMI");     // file: switch to append mode
constexpr uint64_t kIoctlGetInodeFlags = IoctlCode("GUFL");     // file: read the inode flags
constexpr uint64_t kIoctlSetInodeFlags = IoctlCode("SUFL");     // file: set the inode flags
constexpr uint64_t kIoctlSetFileTimes = IoctlCode("SFTM");      // file: modification and access times
constexpr uint64_t kIoctlFreeRange = IoctlCode("SDAT");         // file: free a byte range, keep the size
constexpr uint64_t kIoctlSetNamedValue = IoctlCode("SMFN");     // a 32-bit value of a named entry
constexpr uint64_t kIoctlSetFileValue = IoctlCode("SMUF");      // a 32-bit value of an open file
constexpr uint64_t kIoctlGetNamedValue = IoctlCode("GMFN");     // read a 32-bit value of a named entry

// ---- The common base ----

// Virtual base of every object of the file layer. Not synchronized: one object is used by one
// thread at a time.
class file_object {
 public:
  file_object() noexcept = default;
  file_object(const file_object&) = delete;
  file_object& operator=(const file_object&) = delete;
  virtual ~file_object();

  // Default for every request no class answers: sets "The operation is not supported." unless
  // the object already holds an error, which then stays. The record is not touched.
  virtual void IOCTL(ioctl_request& request);

  // True when the last error has a top node with a non-zero code.
  bool HasError() const noexcept { return lastError.Code() != 0; }
  const Common::Error& LastError() const noexcept { return lastError; }
  void SetLastError(const Common::Error& error) noexcept { lastError = error; }
  void SetLastError(Common::Error&& error) noexcept { lastError = std::move(error); }
  // Sets the last error to the shared empty error.
  void ClearLastError() noexcept { lastError = Common::EmptyError(); }

  friend Common::Error TakeLastError(file_object& object);

 protected:
  Common::Error lastError;
};

// Returns the object's last error and leaves the object without error (its last error becomes
// the shared empty error).
Common::Error TakeLastError(file_object& object);

// ---- File interfaces ----

class i_file : public virtual file_object {
 public:
  // Reads up to length bytes; done is the count moved. A short count without an error is the
  // end of the file.
  virtual void Read(void* buffer, uint64_t length, uint64_t& done) = 0;
  ~i_file() override;
};

class o_file : public virtual file_object {
 public:
  // Writes up to length bytes; done is the count moved. A short count without an error is a
  // full disk.
  virtual void Write(const void* buffer, uint64_t length, uint64_t& done) = 0;
  // Default: does nothing and leaves the last error as it is.
  virtual void Flush();
  ~o_file() override;
};

class sized_file : public virtual file_object {
 public:
  virtual uint64_t Rewind() = 0;  // back to position 0; returns the new position
  virtual uint64_t GetSize() = 0;
  ~sized_file() override;
};

// A sequential input file of known size.
class si_file : public i_file, public virtual sized_file {
 public:
  ~si_file() override;
};

class raccess_file : public virtual sized_file {
 public:
  virtual uint64_t SeekBegin(int64_t offset) = 0;
  virtual uint64_t SeekCurrent(int64_t offset) = 0;
  virtual uint64_t SeekEnd(int64_t offset) = 0;
  virtual void Unlock(uint64_t start, uint64_t length) = 0;
  ~raccess_file() override;
};

class ri_file : public si_file, public virtual raccess_file {
 public:
  virtual void LockShared(uint64_t start, uint64_t length, bool wait) = 0;
  ~ri_file() override;
};

class ro_file : public o_file, public virtual raccess_file {
 public:
  virtual void Truncate(int64_t length) = 0;
  virtual void LockExclusive(uint64_t start, uint64_t length, bool wait) = 0;
  ~ro_file() override;
};

// Random-access read and write.
class rio_file : public ri_file, public ro_file {
 public:
  ~rio_file() override;
};

// ---- The in-memory output file ----

// Collects everything written into `data`; whoever created it reads `data` directly.
// Write never sets an error (exhausted memory raises std::bad_alloc).
template <typename T>
class buf_ofile : public o_file {
  static_assert(sizeof(T) == 1, "buf_ofile collects bytes");

 public:
  std::vector<T> data;

  // Appends the bytes; done = length.
  void Write(const void* buffer, uint64_t length, uint64_t& done) override;
  ~buf_ofile() override = default;
};

// Defined with the file-object base; only this instance exists.
extern template class buf_ofile<unsigned char>;

// ---- Exact-length reading and writing ----

// Reads exactly length bytes. When the file's Read failed, its error stays; a short count
// without an error sets "The end of the file has been reached." on the file. True on success.
inline bool Read(i_file& file, void* buffer, uint64_t length) {
  uint64_t done = 0;
  file.Read(buffer, length, done);
  if (file.HasError()) return false;
  if (done < length) {
    file.SetLastError(MakeFileTextError(
        FileError::kEndOfFile, ERROR_LOCATION("core/include/file/file", "Read", __LINE__)));
    return false;
  }
  return true;
}

// Writes exactly length bytes. When the file's Write failed, its error stays; a short count
// without an error sets "The disk is full." on the file. True on success.
inline bool Write(o_file& file, const void* buffer, uint64_t length) {
  uint64_t done = 0;
  file.Write(buffer, length, done);
  if (file.HasError()) return false;
  if (done < length) {
    file.SetLastError(MakeFileTextError(
        FileError::kDiskFull, ERROR_LOCATION("core/include/file/file", "Write", __LINE__)));
    return false;
  }
  return true;
}

// The same two, under names that member functions called Read or Write do not hide.
inline bool ReadExact(i_file& file, void* buffer, uint64_t length) {
  return Read(file, buffer, length);
}
inline bool WriteExact(o_file& file, const void* buffer, uint64_t length) {
  return Write(file, buffer, length);
}
