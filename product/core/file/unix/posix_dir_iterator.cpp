// Entry cursors of the POSIX directory and the attributes of an entry.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include "product/core/file/unix/posix_dir_iterator.h"

#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "product/core/common/filename.h"
#include "product/core/file/unix/posix_dir_path.h"

namespace {

// The nanoseconds are cut to whole milliseconds: 1 s and 1,999,999 ns give 1001. A time before
// 1970 has a negative tv_sec and wraps modulo 2^64, so it reads correctly only when converted back
// to a signed value.
uint64_t Milliseconds(const timespec& t) {
  return static_cast<uint64_t>(t.tv_sec) * 1000u + static_cast<uint64_t>(t.tv_nsec / 1000000);
}

// S_IFMT strips the permission bits before the comparison. A format without a case is reported as
// a regular file.
uint32_t TypeOfMode(mode_t mode) {
  switch (mode & S_IFMT) {
    case S_IFDIR: return EntryType::kDirectory;
    case S_IFCHR: return EntryType::kCharDevice;
    case S_IFBLK: return EntryType::kBlockDevice;
    case S_IFIFO: return EntryType::kFifo;
    case S_IFSOCK: return EntryType::kSocket;
    case S_IFLNK: return EntryType::kSymLink;
    default: return EntryType::kRegular;
  }
}

// The answer from a directory entry's d_type; false when it says nothing.
bool TypeOfDirent(unsigned char type, uint32_t& out) {
  // DT_UNKNOWN, which some file systems give for every entry, ends in the default case, and the
  // caller must then ask lstat.
  switch (type) {
    case DT_FIFO: out = EntryType::kFifo; return true;
    case DT_CHR: out = EntryType::kCharDevice; return true;
    case DT_DIR: out = EntryType::kDirectory; return true;
    case DT_BLK: out = EntryType::kBlockDevice; return true;
    case DT_REG: out = EntryType::kRegular; return true;
    case DT_LNK: out = EntryType::kSymLink; return true;
    case DT_SOCK: out = EntryType::kSocket; return true;
    default: return false;
  }
}

// The buffer in GetLinkTarget is one byte larger than this, for the terminator that readlink does
// not write.
constexpr size_t kMaxLinkText = 4095;

}  // namespace

// ---- stat_iterator ----

posix_dir::stat_iterator::~stat_iterator() = default;

// lstat describes a symbolic link itself rather than its target, which is what lets the type and
// GetLinkTarget recognise links. Success also clears the last error.
void posix_dir::stat_iterator::DoStat(const std::string& path) {
  if (lstat(path.c_str(), &stat_) == 0) {
    ClearLastError();
    statDone_ = true;
    // A link already read for this entry keeps its text (and the resolved path): the walking
    // iterator lstats at every question, and the text GetLinkTarget handed out must stay
    // valid until the next entry.
    if (S_ISLNK(stat_.st_mode) && linkState_ == 0) linkPath_ = path;
    return;
  }
  statDone_ = false;
  SetLastError(MakeFileError(FileError::kRead, FileErrorMessage(FileError::kRead), path.c_str(), nullptr,
                             ERROR_HERE("DoStat")));
}

// An empty nameCache_ tells GetName to convert again, and linkState_ 0 lets DoStat record a new
// link path. stat_ keeps its old bytes, so it must not be read until statDone_ is true again.
void posix_dir::stat_iterator::ResetEntry() {
  nameCache_.clear();
  linkTargetCache_.clear();
  statDone_ = false;
  linkPath_.clear();
  linkState_ = 0;
  allocatedSize_ = 0;
  allocatedSizeDone_ = false;
}

// An error that was already present also yields false, because both StatFile versions return at
// once in that case. The getters below then answer with their fallback values.
bool posix_dir::stat_iterator::Stat() {
  StatFile();
  return !HasError();
}

// The pointer refers to nameCache_ and stays good until ResetEntry clears it. Without a native
// name the result is an empty string, not null.
const char16_t* posix_dir::stat_iterator::GetName() {
  if (nameCache_.empty()) {
    const char* native = NativeName();
    if (native != nullptr) Common::FileNameFromNative(native, nameCache_);
  }
  return nameCache_.c_str();
}

file_identifier* posix_dir::stat_iterator::GetIdentifier() {
  const char* native = NativeName();
  if (native == nullptr) return nullptr;
  // Called only to fill nameCache_, which the next line reads. The length passed there includes
  // the terminator: "abc" gives 4.
  GetName();
  return new the_identifier(nameCache_.c_str(), native, static_cast<uint32_t>(std::strlen(native) + 1));
}

// An iterator with an error or without an entry counts as hidden. No lstat is needed, as the name
// alone decides.
bool posix_dir::stat_iterator::IsHidden() {
  if (HasError()) return true;
  const char* native = NativeName();
  return native == nullptr || native[0] == '.';
}

uint64_t posix_dir::stat_iterator::GetSize() {
  return Stat() ? static_cast<uint64_t>(stat_.st_size) : 0;
}

uint64_t posix_dir::stat_iterator::GetAllocatedSize() {
  AcquireAllocatedSize();
  return HasError() ? 0 : allocatedSize_;
}

uint32_t posix_dir::stat_iterator::GetType() { return Stat() ? TypeOfMode(stat_.st_mode) : 0; }

uint64_t posix_dir::stat_iterator::GetModificationTime() { return Stat() ? Milliseconds(stat_.st_mtim) : 0; }

uint64_t posix_dir::stat_iterator::GetChangeTime() { return Stat() ? Milliseconds(stat_.st_ctim) : 0; }

uint64_t posix_dir::stat_iterator::GetAccessTime() { return Stat() ? Milliseconds(stat_.st_atim) : 0; }

uint32_t posix_dir::stat_iterator::GetUnixMode() { return Stat() ? stat_.st_mode : kNoAttribute; }

// Failure needs its own value here because 0 is a real owner, root.
uint32_t posix_dir::stat_iterator::GetUnixOwner() { return Stat() ? stat_.st_uid : kNoAttribute; }

uint32_t posix_dir::stat_iterator::GetUnixGroup() { return Stat() ? stat_.st_gid : kNoAttribute; }

uint32_t posix_dir::stat_iterator::GetLinkCount() {
  return Stat() ? static_cast<uint32_t>(stat_.st_nlink) : 1;
}

// st_rdev is the device that a device node stands for, not the device holding the entry, which
// would be st_dev.
uint32_t posix_dir::stat_iterator::GetDeviceMajor() { return Stat() ? major(stat_.st_rdev) : 0; }

uint32_t posix_dir::stat_iterator::GetDeviceMinor() { return Stat() ? minor(stat_.st_rdev) : 0; }

uint64_t posix_dir::stat_iterator::GetInode() { return Stat() ? static_cast<uint64_t>(stat_.st_ino) : 0; }

const char16_t* posix_dir::stat_iterator::GetLinkTarget() {
  if (!Stat() || !S_ISLNK(stat_.st_mode)) return nullptr;
  // After a successful read linkPath_ no longer names the link but its resolved target, so the
  // text has to come from the cache instead of a second readlink.
  if (linkState_ != 0) return linkTargetCache_.c_str();
  // The link's directory is cut off for resolving: "/a/b" gives "/a", while "/b" has its slash at
  // 0 and gives "/".
  const size_t slash = linkPath_.rfind('/');
  if (slash == std::string::npos) return nullptr;
  const std::string dirPart = slash == 0 ? std::string("/") : linkPath_.substr(0, slash);

  std::unique_ptr<char[]> text(new char[kMaxLinkText + 1]);
  const ssize_t length = readlink(linkPath_.c_str(), text.get(), kMaxLinkText);
  // A failed call and an empty target are treated alike. The last error is not set, so the other
  // attributes of the entry can still be read.
  if (length < 1) {
    linkState_ = -1;
    return nullptr;
  }
  text[static_cast<size_t>(length)] = '\0';
  Common::FileNameFromNative(text.get(), linkTargetCache_);
  // A relative target counts from the link's directory: "/a/b/l" holding "../c" becomes "/a/c". An
  // absolute target replaces the directory.
  linkPath_ = PosixPath::Joined(dirPart, text.get());
  ++linkState_;
  return linkTargetCache_.c_str();
}

// ---- iterator ----

posix_dir::iterator::iterator(const std::string& path, DIR* stream)
    : dirPath_(PosixPath::WithSeparator(path)), stream_(stream) {
  // The getters can be used right after construction. For an empty directory the new iterator
  // already holds the end-of-file error.
  Next();
}

posix_dir::iterator::~iterator() {
  if (stream_ != nullptr) closedir(stream_);
}

void posix_dir::iterator::Next() {
  // The end is final, and an error left by an attribute question stops the walk too, until it is
  // cleared.
  if (HasError()) return;
  ResetEntry();
  for (;;) {
    // readdir returns null both at the end and on failure, and leaves errno alone at the end, so
    // an old value must not linger.
    errno = 0;
    entry_ = readdir(stream_);
    if (entry_ == nullptr) break;
    const char* name = entry_->d_name;
    // Only the exact names "." and ".." are skipped; ".x" and "..." are returned as entries.
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    return;
  }
  SetLastError(MakeFileError(FileError::kEndOfFile, FileErrorMessage(FileError::kEndOfFile), dirPath_.c_str(),
                             nullptr, ERROR_HERE("Next")));
}

// The name lies in memory owned by the stream and may be overwritten by the next readdir.
const char* posix_dir::iterator::NativeName() { return entry_ != nullptr ? entry_->d_name : nullptr; }

void posix_dir::iterator::StatFile() {
  if (HasError()) return;
  if (entry_ == nullptr) {
    SetLastError(MakeFileTextError(FileError::kRead, ERROR_HERE("StatFile")));
    return;
  }
  // dirPath_ ends with "/", so plain appending gives a full path. statDone_ is not consulted, so
  // two questions about one entry can see different states of the file.
  DoStat(dirPath_ + entry_->d_name);
}

void posix_dir::iterator::AcquireAllocatedSize() {
  if (HasError()) return;
  if (entry_ == nullptr) {
    SetLastError(MakeFileTextError(FileError::kRead, ERROR_HERE("AcquireAllocatedSize")));
    return;
  }
  if (allocatedSizeDone_) return;
  StatFile();
  if (HasError()) return;
  // st_blocks counts units of 512 bytes whatever the file system's block size: 8 blocks are 4096
  // bytes.
  allocatedSize_ = static_cast<uint64_t>(stat_.st_blocks) * 512u;
  allocatedSizeDone_ = true;
}

uint32_t posix_dir::iterator::GetType() {
  uint32_t type = 0;
  // This avoids an lstat for callers that only need the type. Once statDone_ is set, the fresher
  // stat data wins.
  if (!HasError() && entry_ != nullptr && !statDone_ && TypeOfDirent(entry_->d_type, type)) return type;
  return stat_iterator::GetType();
}

// ---- self_iterator ----

posix_dir::self_iterator::self_iterator(const std::string& path) : fullPath_(path) {
  // "/a/b" gives the name "b", and a path without a slash is its own name. For "/" nothing follows
  // the slash, so the root is named "/".
  const size_t slash = path.rfind('/');
  entryName_ = slash == std::string::npos ? path : path.substr(slash + 1);
  if (entryName_.empty()) entryName_ = "/";
  DoStat(fullPath_);
}

posix_dir::self_iterator::~self_iterator() = default;

void posix_dir::self_iterator::Next() {
  if (HasError()) return;
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("Next")));
}

const char* posix_dir::self_iterator::NativeName() { return entryName_.c_str(); }

void posix_dir::self_iterator::StatFile() {
  // With successful construction data there is nothing to do. The error below is reached only if
  // construction failed and its error was cleared since.
  if (HasError() || statDone_) return;
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("StatFile")));
}

void posix_dir::self_iterator::AcquireAllocatedSize() {
  if (HasError() || allocatedSizeDone_) return;
  // This fetches nothing; it only confirms that the data from construction exists.
  StatFile();
  if (HasError()) return;
  allocatedSize_ = static_cast<uint64_t>(stat_.st_blocks) * 512u;
  allocatedSizeDone_ = true;
}
