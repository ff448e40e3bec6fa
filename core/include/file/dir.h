// Directory interfaces of the file layer: reading (i_dir), writing (o_dir), the entry cursor
// (i_dir::iterator) and their refinements, with the defaults an implementation inherits.
//
// Names are NUL-terminated UTF-16 texts relative to the directory. Objects returned by the
// open and iterator operations are new heap objects owned by the caller (delete them).
// Failures return null (or nothing) and leave the reason in the object's last error.
#pragma once

#include <atomic>
#include <cstdint>
#include <utility>

#include "file/file.h"
#include "product/core/common/file_identifier.h"

class i_dir;

// Entry types answered by i_dir::iterator::GetType.
namespace EntryType {
constexpr uint32_t kRegular = 0;
constexpr uint32_t kCharDevice = 1;
constexpr uint32_t kBlockDevice = 2;
constexpr uint32_t kFifo = 3;
constexpr uint32_t kSocket = 4;
constexpr uint32_t kSymLink = 5;
constexpr uint32_t kDirectory = 128;
}  // namespace EntryType

// Kinds of OpenSpecialDir.
namespace SpecialDir {
constexpr int32_t kVarLib = 143;  // "/var/lib"
constexpr int32_t kHome = 144;    // the home directory
constexpr int32_t kHome2 = 145;   // the home directory
constexpr int32_t kTmp = 149;     // "/tmp"
constexpr int32_t kVarLog = 156;  // "/var/log"
}  // namespace SpecialDir

// Answer of the iterator's attribute getters that have nothing to say (DOS attributes, mode,
// owner, group).
constexpr uint32_t kNoAttribute = 0xFFFFFFFFu;

// Values of GetRelation.
constexpr uint32_t kRelationSame = 0;
constexpr uint32_t kRelationInside = 1;
constexpr uint32_t kRelationUnrelated = 2;

// The record of Unix attributes passed to Create, CreateDir and SetAccessRights; null means
// default permissions. Only the permission bits are read by the POSIX directory.
struct file_access {
  uint32_t flags = 0;
  uint32_t permissions = 0;
};

// A change callback of EnableNotification, implemented by the user of the facility. The
// creator holds the first reference; the directory takes one of its own.
class NotificationCallback {
 public:
  NotificationCallback() noexcept = default;
  NotificationCallback(const NotificationCallback&) = delete;
  NotificationCallback& operator=(const NotificationCallback&) = delete;
  // Called once per arming, on the poller thread, with the changed directory.
  virtual void OnChange(i_dir* changed) = 0;
  virtual ~NotificationCallback();

  std::atomic<uint32_t> refs{1};
};

void AddRefCallback(NotificationCallback* callback) noexcept;
// Drops one reference; the last one destroys the callback.
void ReleaseCallback(NotificationCallback* callback) noexcept;

// ---- Reading ----

class i_dir : public virtual file_object {
 public:
  class iterator;

  virtual si_file* OpenI(const char16_t* name, uint8_t sharedAccess) = 0;
  virtual si_file* OpenI(iterator& entry, uint8_t sharedAccess) = 0;
  virtual si_file* OpenI(const file_identifier* id, uint8_t sharedAccess) = 0;
  virtual i_dir* OpenDir(const char16_t* name) = 0;
  virtual i_dir* OpenDir(iterator& entry) = 0;
  virtual i_dir* OpenDir(const file_identifier* id) = 0;
  // The directory part of path; on success path is advanced to its last component.
  virtual i_dir* OpenPathDir(const char16_t*& path) = 0;
  // Default: null, without setting an error.
  virtual i_dir* CloneDir();
  // Default: not supported.
  virtual i_dir* OpenSpecialDir(int32_t kind);
  virtual iterator* GetIterator() = 0;                         // on the first entry
  virtual iterator* GetIterator(const char16_t* name) = 0;     // on that one entry
  virtual iterator* GetIterator(const file_identifier* id) = 0;
  virtual iterator* GetSelfIterator() = 0;                     // the directory as an entry
  // The directory's UTF-16 path, owned by the directory. Default: null, without an error.
  virtual const char16_t* GetPath();
  // kRelationSame, kRelationInside (other lies inside this one) or kRelationUnrelated.
  virtual uint32_t GetRelation(i_dir* other) = 0;
  // 0 when both name the same entry.
  virtual int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) = 0;
  virtual uint32_t GetCapabilities();  // default 0x89
  // Default: all three 0, not supported.
  virtual void GetDriveSize(uint64_t& total, uint64_t& free, uint64_t& available);
  // Default: an empty text when size is non-zero, not supported.
  virtual void GetVolumeLabel(char16_t* buffer, uint32_t size);
  virtual bool IsPathSeparator(char16_t unit);  // default: "/" and "\"
  virtual char16_t GetPathSeparator();          // default: "\"
  virtual bool GetKindFlag();                   // default: false
  // Default: not supported, replacing any error the directory held.
  void IOCTL(ioctl_request& request) override;
  // Default: not supported.
  virtual void EnableNotification(NotificationCallback* callback);
  // Default: does nothing.
  virtual void RearmNotification();
  // A directory and identifier with which the entry is reached once symbolic links are
  // resolved; both owned by the caller. The default resolves nothing: OpenDir(".") and a clone.
  virtual std::pair<i_dir*, file_identifier*> ResolveSymLinks(const file_identifier* id);
  ~i_dir() override;
};

// Cursor over the entries of a directory, with the current entry's attributes. Times are
// milliseconds since 1970-01-01 UTC. The defaults set no error.
class i_dir::iterator : public virtual file_object {
 public:
  ~iterator() override;
  // Steps to the next entry; at the end the last error becomes "The end of the file has been
  // reached.".
  virtual void Next() = 0;
  // A new identifier of the entry, owned by the caller, or null.
  virtual file_identifier* GetIdentifier() = 0;
  virtual const char16_t* GetName() = 0;  // owned by the iterator
  virtual const char16_t* GetAltName() { return GetName(); }
  virtual uint64_t GetSize() = 0;
  virtual uint64_t GetAllocatedSize() { return GetSize(); }
  virtual uint32_t GetType() = 0;  // EntryType
  virtual uint64_t GetModificationTime() { return 0; }
  virtual uint64_t GetChangeTime() { return 0; }
  virtual uint64_t GetCreationTime() { return 0; }
  virtual uint64_t GetAccessTime() { return 0; }
  virtual uint32_t GetDOSAttributes() { return kNoAttribute; }
  virtual uint32_t GetUnixMode() { return kNoAttribute; }
  virtual bool IsHidden() { return false; }
  virtual uint32_t GetUnixOwner() { return kNoAttribute; }
  virtual uint32_t GetUnixGroup() { return kNoAttribute; }
  virtual uint32_t GetLinkCount() { return 1; }
  virtual uint32_t GetDeviceMajor() { return 0; }
  virtual uint32_t GetDeviceMinor() { return 0; }
  virtual uint64_t GetInode() { return 0; }
  // Target of a symbolic link, owned by the iterator; default null.
  virtual const char16_t* GetLinkTarget() { return nullptr; }
};

// Sequential input directory (base of the zip archive directory).
class si_dir : public i_dir {
 public:
  i_dir* OpenSpecialDir(int32_t kind) override;
  ~si_dir() override;
};

// Random-access input directory.
class ri_dir : public si_dir {
 public:
  i_dir* OpenSpecialDir(int32_t kind) override;
  ~ri_dir() override;
};

// ---- Writing ----

class o_dir : public virtual file_object {
 public:
  virtual o_file* OpenO(const char16_t* name, uint8_t sharedAccess) = 0;
  virtual void Remove(const char16_t* name) = 0;
  virtual void Rename(const char16_t* oldName, const char16_t* newName) = 0;
  virtual void CreateHardLink(const char16_t* name, const char16_t* existing);  // not supported
  virtual void CreateSymLink(const char16_t* name, const char16_t* target);     // not supported
  virtual void CreateDir(const char16_t* name, const file_access* access) = 0;
  virtual void RemoveDir(const char16_t* name) = 0;
  virtual void SetAccessRights(const char16_t* name, const file_access* access);  // not supported
  virtual void SetDOSAttributes(const char16_t* name, uint32_t attributes);      // not supported
  virtual void SetUnixPermissions(const char16_t* name, uint32_t mode);          // not supported
  virtual void SetUnixOwner(const char16_t* name, uint32_t user, uint32_t group);  // not supported
  // fileType: EntryType kRegular to kSocket. Default: not supported.
  virtual void CreateDeviceNode(const char16_t* name, uint32_t fileType, uint32_t mode,
                                uint32_t majorNumber, uint32_t minorNumber);
  // Default: not supported, replacing any error the directory held.
  void IOCTL(ioctl_request& request) override;
  virtual o_file* Create(const char16_t* name, uint8_t sharedAccess, const file_access* access) = 0;
  virtual o_dir* OpenDir(const char16_t* name) = 0;
  virtual o_dir* OpenPathDir(const char16_t*& path) = 0;
  ~o_dir() override;
};

class ro_dir : public o_dir {
 public:
  ~ro_dir() override;
};

// ---- Reading and writing (base of the POSIX directory) ----

class rio_dir : public ri_dir, public ro_dir {
 public:
  using ri_dir::OpenDir;  // the iterator and identifier overloads

  // Answer both interfaces' operations of the same name.
  rio_dir* OpenDir(const char16_t* name) override = 0;
  rio_dir* OpenPathDir(const char16_t*& path) override = 0;
  rio_file* Create(const char16_t* name, uint8_t sharedAccess, const file_access* access) override = 0;
  // OpenDir(".").
  rio_dir* CloneDir() override;
  i_dir* OpenSpecialDir(int32_t kind) override;  // not supported
  // One request entry for both interfaces. Default: not supported, replacing any error.
  void IOCTL(ioctl_request& request) override;

  o_file* OpenO(const char16_t* name, uint8_t sharedAccess) override = 0;
  virtual o_file* OpenO(iterator& entry, uint8_t sharedAccess) = 0;
  virtual o_file* OpenO(const file_identifier* id, uint8_t sharedAccess) = 0;
  virtual rio_file* OpenRW(const char16_t* name, uint8_t sharedAccess) = 0;
  virtual rio_file* OpenRW(iterator& entry, uint8_t sharedAccess) = 0;
  virtual rio_file* OpenRW(const file_identifier* id, uint8_t sharedAccess) = 0;
  ~rio_dir() override;
};
