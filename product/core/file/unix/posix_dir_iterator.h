// Entry cursors of the POSIX directory: `iterator` walks a directory stream, `self_iterator`
// stands on one named entry. Both answer attribute questions from the entry's lstat data,
// fetched when an attribute is first asked for.
#pragma once

#include <dirent.h>
#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "product/core/file/unix/posix_dir.h"

class posix_dir::stat_iterator : public i_dir::iterator {
 public:
  stat_iterator() = default;
  ~stat_iterator() override;

  // The current entry's native name, or null when there is none.
  virtual const char* NativeName() = 0;
  // Makes the stat data current (or leaves an error).
  virtual void StatFile() = 0;
  // Computes the allocated size (or leaves an error).
  virtual void AcquireAllocatedSize() = 0;

  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override;
  bool IsHidden() override;
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override;
  uint64_t GetModificationTime() override;
  uint64_t GetChangeTime() override;
  uint64_t GetAccessTime() override;
  uint32_t GetUnixMode() override;
  uint32_t GetUnixOwner() override;
  uint32_t GetUnixGroup() override;
  uint32_t GetLinkCount() override;
  uint32_t GetDeviceMajor() override;
  uint32_t GetDeviceMinor() override;
  uint64_t GetInode() override;
  // The link as stored (not resolved); read at most once per entry.
  const char16_t* GetLinkTarget() override;

 protected:
  // lstat of path into the stat data; the result becomes the last error.
  void DoStat(const std::string& path);
  // Forgets everything known about the current entry.
  void ResetEntry();
  // Runs StatFile; true when the stat data may be used.
  bool Stat();

  std::u16string nameCache_;
  std::u16string linkTargetCache_;
  bool statDone_ = false;
  struct stat stat_ {};
  std::string linkPath_;
  int32_t linkState_ = 0;  // 0 not read, -1 reading failed, > 0 read
  uint64_t allocatedSize_ = 0;
  bool allocatedSizeDone_ = false;
};

class posix_dir::iterator : public posix_dir::stat_iterator {
 public:
  // Takes the stream over and steps onto the first entry (or the end).
  iterator(const std::string& path, DIR* stream);
  ~iterator() override;

  // Skips "." and ".."; at the end the last error becomes "The end of the file has been
  // reached." with the directory path.
  void Next() override;
  const char* NativeName() override;
  void StatFile() override;
  void AcquireAllocatedSize() override;
  // From the entry's d_type while no lstat was made, else from lstat.
  uint32_t GetType() override;

 private:
  std::string dirPath_;  // with a trailing "/"
  DIR* stream_;
  dirent* entry_ = nullptr;
};

class posix_dir::self_iterator : public posix_dir::stat_iterator {
 public:
  // Examines the entry at once; the outcome is the new iterator's last error.
  explicit self_iterator(const std::string& path);
  ~self_iterator() override;

  // There is exactly one entry: not supported.
  void Next() override;
  const char* NativeName() override;
  // The data of the construction is never refreshed.
  void StatFile() override;
  void AcquireAllocatedSize() override;

 private:
  std::string entryName_;
  std::string fullPath_;
};
