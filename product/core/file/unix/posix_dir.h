// The file layer's directory on the POSIX file system. An object names one directory by its
// native path; its operations form the native path of an entry, make the system calls and
// report through the object's last error. Everything the library opens on the file system is
// reached from OpenCurrentDir.
#pragma once

#include <dirent.h>

#include <cstdint>
#include <string>

#include "file/dir.h"

class posix_file;
struct NotificationWatch;

class posix_dir : public rio_dir {
 public:
  class stat_iterator;
  class iterator;
  class self_iterator;

  // Does not check that the directory exists; the first operation that touches it does.
  explicit posix_dir(std::string path);
  // A directory object that shares an existing change watch (made by the change poller for
  // the directory it reports).
  posix_dir(std::string path, NotificationWatch* watch);
  ~posix_dir() override;

  // The native path, fixed at construction.
  const std::string& NativePath() const noexcept { return path_; }
  NotificationWatch* Watch() const noexcept { return watch_; }
  void SetWatch(NotificationWatch* watch) noexcept { watch_ = watch; }

  // ---- i_dir ----
  using rio_dir::OpenDir;
  si_file* OpenI(const char16_t* name, uint8_t sharedAccess) override;
  si_file* OpenI(i_dir::iterator& entry, uint8_t sharedAccess) override;
  si_file* OpenI(const file_identifier* id, uint8_t sharedAccess) override;
  posix_dir* OpenDir(const char16_t* name) override;
  posix_dir* OpenDir(i_dir::iterator& entry) override;
  posix_dir* OpenDir(const file_identifier* id) override;
  // The directory up to the last "/" of path (path then points after it), or this directory
  // again when path has none.
  posix_dir* OpenPathDir(const char16_t*& path) override;
  // OpenPathDir under the name the client API uses.
  posix_dir* OpenDirOfPath(const char16_t*& path) { return OpenPathDir(path); }
  posix_dir* CloneDir() override;
  // 143 "/var/lib", 144 and 145 the home directory ("HOME", absolute), 149 "/tmp",
  // 156 "/var/log".
  i_dir* OpenSpecialDir(int32_t kind) override;
  i_dir::iterator* GetIterator() override;
  i_dir::iterator* GetIterator(const char16_t* name) override;
  i_dir::iterator* GetIterator(const file_identifier* id) override;
  i_dir::iterator* GetSelfIterator() override;
  // The UTF-16 path with a trailing "/"; empty when it cannot be converted.
  const char16_t* GetPath() override;
  uint32_t GetRelation(i_dir* other) override;
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;
  uint32_t GetCapabilities() override { return 0x83; }
  void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available) override;
  bool IsPathSeparator(char16_t unit) override { return unit == u'/'; }
  char16_t GetPathSeparator() override { return u'/'; }
  bool GetKindFlag() override { return true; }
  // "STME", "GSYP", "GFST", "BKUP", "RSTR"; anything else is not supported.
  void IOCTL(ioctl_request& request) override;
  void EnableNotification(NotificationCallback* callback) override;
  void RearmNotification() override;

  // ---- o_dir ----
  o_file* OpenO(const char16_t* name, uint8_t sharedAccess) override;
  void Remove(const char16_t* name) override;
  void Rename(const char16_t* oldName, const char16_t* newName) override;
  void CreateHardLink(const char16_t* name, const char16_t* existing) override;
  // The target is stored as given (converted, not joined to the directory).
  void CreateSymLink(const char16_t* name, const char16_t* target) override;
  // Mode: the record's permission bits, 0755 without a record.
  void CreateDir(const char16_t* name, const file_access* access) override;
  void RemoveDir(const char16_t* name) override;
  void SetAccessRights(const char16_t* name, const file_access* access) override;
  // Refuses symbolic links.
  void SetUnixPermissions(const char16_t* name, uint32_t mode) override;
  // Changes a symbolic link itself, not its target.
  void SetUnixOwner(const char16_t* name, uint32_t user, uint32_t group) override;
  void CreateDeviceNode(const char16_t* name, uint32_t fileType, uint32_t mode, uint32_t majorNumber,
                        uint32_t minorNumber) override;
  // Opens read-write, created and truncated; mode: the record's bits, 0644 without a record.
  rio_file* Create(const char16_t* name, uint8_t sharedAccess, const file_access* access) override;

  // ---- rio_dir ----
  o_file* OpenO(i_dir::iterator& entry, uint8_t sharedAccess) override;
  o_file* OpenO(const file_identifier* id, uint8_t sharedAccess) override;
  rio_file* OpenRW(const char16_t* name, uint8_t sharedAccess) override;
  rio_file* OpenRW(i_dir::iterator& entry, uint8_t sharedAccess) override;
  rio_file* OpenRW(const file_identifier* id, uint8_t sharedAccess) override;

  // ---- own operations ----
  // The one place where files are opened: through the lock manager, close-on-exec, locked as
  // a whole unless sharedAccess is set; O_TRUNC is applied only once that lock is held.
  virtual posix_file* Open(const std::string& path, int flags, uint8_t sharedAccess, uint32_t mode);
  // An iterator over an open directory stream, which it takes over.
  virtual iterator* CreateIterator(const std::string& path, DIR* stream);
  // An iterator on the one entry at path.
  virtual self_iterator* CreateSelfIterator(const std::string& path);

  // Native path of a named entry. False (with the directory's error set) when the name cannot
  // be converted to the native code page; otherwise the last error becomes the empty error.
  bool FormEntryPath(const char16_t* name, std::string& path);
  // Native path of the entry an iterator of this directory kind stands on.
  bool FormEntryPath(i_dir::iterator& entry, std::string& path);
  // Native path of the entry an identifier of this directory kind names.
  bool FormEntryPath(const file_identifier* id, std::string& path);

 private:
  template <typename Entry>
  posix_file* OpenEntry(Entry&& entry, int flags, uint8_t sharedAccess);
  template <typename Entry>
  posix_dir* OpenDirEntry(Entry&& entry);
  // Moves a new self iterator's error into the directory; null when it holds one.
  i_dir::iterator* AdoptSelfIterator(self_iterator* it, Common::ErrorLocation location);

  std::string path_;
  std::u16string widePath_;  // cache of GetPath
  NotificationWatch* watch_ = nullptr;
};

// A new directory object on the process's current directory. The directory is read once per
// process ("/" when that fails); a later change of the working directory is not seen.
posix_dir* OpenCurrentDir();

// ---- Request records of the POSIX directory ----

// "STME": sets the named entry's access time to `third` and its modification time to
// `first` (milliseconds since 1970); `second` is not used. Symbolic links are refused.
struct stme_request : ioctl_request {
  const char16_t* name;
  int64_t first;
  int64_t second;
  int64_t third;
};

// "GSYP": the device numbers of the file system holding the directory (its nearest existing
// ancestor when the directory does not exist), and the directory's GetPath.
struct gsyp_request : ioctl_request {
  uint64_t reserved1;
  uint64_t reserved2;
  const char16_t* path;
  uint32_t major;
  uint32_t minor;
};

// "GFST": the file-system type name of the directory in capital letters, NUL-terminated.
struct gfst_request : ioctl_request {
  char16_t name[10];
};

// ---- Hooks for the backup and change-notification units ----

// Answers "BKUP" and "RSTR" for a POSIX directory; the result is the directory's last error.
void PosixBackupRequest(posix_dir& dir, ioctl_request& request);
void PosixRestoreRequest(posix_dir& dir, ioctl_request& request);
// EnableNotification and RearmNotification of a POSIX directory.
void PosixEnableNotification(posix_dir& dir, NotificationCallback* callback);
void PosixRearmNotification(posix_dir& dir);
