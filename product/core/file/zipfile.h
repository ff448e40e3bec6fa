// Read-only access to a zip archive that lies in an opened file: a plain zip file, or an ELF
// file (the library itself) that carries the archive in a section named ".zip".
//
// The archive is offered through the file layer's interfaces: the archive is a directory
// (zip_file_impl), its entries are walked with an iterator (zip_iterator) and named by
// identifiers (zip_identifier), and a member opens as an input file (file_in_zip). The archive
// is flat: members are found by their full stored names, which may contain "/".
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "file/dir.h"
#include "file/file.h"

struct z_stream_s;

namespace Zip {

constexpr uint32_t kEndRecordSignature = 0x06054b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kEndRecordSize = 22;
constexpr uint32_t kCentralHeaderSize = 46;
constexpr uint32_t kLocalHeaderSize = 30;

// Little-endian reads from bytes the caller has checked to be there.
inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// The central directory as read from the archive: never changed after opening.
struct CentralDirectory {
  std::vector<uint8_t> bytes;
  uint32_t entries = 0;

  // True when a whole central header (with its name, extra field and comment) starts at
  // `offset` inside the bytes and carries the central-header signature.
  bool HeaderAt(uint64_t offset) const;
  // Bytes from the header at `offset` to the next one; the header must be valid.
  uint64_t HeaderLength(uint64_t offset) const;
  const uint8_t* Header(uint64_t offset) const { return bytes.data() + offset; }
};

// The state of one open archive, shared by every directory object over it and every member
// file opened from it; the archive file is destroyed with the last of them.
struct zip_file_state {
  explicit zip_file_state(ri_file* archive) : file(archive) {}

  std::unique_ptr<ri_file> file;  // every read of the archive goes through it
  uint64_t base = 0;              // file position of the archive's start
  std::shared_ptr<const CentralDirectory> central;
  std::recursive_mutex mutex;     // held around every positioning and read of the file

  // Positions the archive file at `position` and reads exactly `length` bytes, under the
  // mutex. On failure the archive file's error is taken out of it into `reason`.
  bool ReadAt(uint64_t position, void* buffer, uint64_t length, Common::Error& reason);
};

// Finds the file position of the end record: through the ".zip" section of an ELF file, else
// by searching backwards from the file's end. False with the error when there is none.
bool LocateEndOfCentralDir(zip_file_state& state, uint64_t& position, Common::Error& error);

// The end position of the ".zip" section of an ELF file whose header (at least 64 bytes) is
// `header`; false when the file is no suitable ELF file or has no such section.
bool GetElfZipSection(zip_file_state& state, const uint8_t* header, uint64_t& sectionEnd);

}  // namespace Zip

class zip_iterator;

// The archive as a read-only directory.
class zip_file_impl : public si_dir {
 public:
  explicit zip_file_impl(std::shared_ptr<Zip::zip_file_state> state) : state_(std::move(state)) {}
  ~zip_file_impl() override;

  // Opens the archive in the state's file; the object holds the error when that fails.
  void Open();

  si_file* OpenI(const char16_t* name, uint8_t sharedAccess) override;
  si_file* OpenI(iterator& entry, uint8_t sharedAccess) override;
  si_file* OpenI(const file_identifier* id, uint8_t sharedAccess) override;
  i_dir* OpenDir(const char16_t* name) override;
  i_dir* OpenDir(iterator& entry) override;
  i_dir* OpenDir(const file_identifier* id) override;
  i_dir* OpenPathDir(const char16_t*& path) override;
  iterator* GetIterator() override;
  iterator* GetIterator(const char16_t* name) override;
  iterator* GetIterator(const file_identifier* id) override;
  iterator* GetSelfIterator() override;
  uint32_t GetRelation(i_dir* other) override;
  int32_t CompareIdentifiers(const file_identifier* a, const file_identifier* b) override;

  const std::shared_ptr<Zip::zip_file_state>& State() const { return state_; }

 private:
  // The central-header position of an entry named by an iterator or identifier of this very
  // archive; false for one of another archive or kind, or one that names no valid header.
  bool EntryOf(iterator& entry, uint64_t& offset) const;
  bool EntryOf(const file_identifier* id, uint64_t& offset, uint32_t& left) const;
  si_file* OpenMember(uint64_t offset);
  zip_iterator* NewIterator(uint64_t offset, uint32_t left);

  std::shared_ptr<Zip::zip_file_state> state_;
};

// Cursor over the entries of an archive. It keeps the central-directory bytes alive, but not
// the archive file.
class zip_iterator : public i_dir::iterator {
 public:
  zip_iterator(std::shared_ptr<const Zip::CentralDirectory> central, uint64_t offset, uint32_t left);
  ~zip_iterator() override;

  void Next() override;
  file_identifier* GetIdentifier() override;
  const char16_t* GetName() override { return name_.c_str(); }
  uint64_t GetSize() override;
  uint64_t GetAllocatedSize() override;
  uint32_t GetType() override { return EntryType::kRegular; }

  const Zip::CentralDirectory* Central() const { return central_.get(); }
  uint64_t Offset() const { return offset_; }
  uint32_t Left() const { return left_; }

 private:
  void TakeName();

  std::shared_ptr<const Zip::CentralDirectory> central_;
  uint64_t offset_;  // of the current central header inside the central-directory bytes
  uint32_t left_;    // entries left, counting the current one
  std::u16string name_;
};

// Names one entry of an archive: the position of its central header and the entries left from
// it. It holds no reference to the archive; the archive it is used with checks it.
class zip_identifier : public file_identifier {
 public:
  zip_identifier(const Zip::CentralDirectory* archive, uint64_t offset, uint32_t left)
      : archive_(archive), offset_(offset), left_(left) {}
  ~zip_identifier() override;
  zip_identifier* Clone() const override;

  const Zip::CentralDirectory* Archive() const { return archive_; }
  uint64_t Offset() const { return offset_; }
  uint32_t Left() const { return left_; }

 private:
  const Zip::CentralDirectory* archive_;  // compared only, never read through
  uint64_t offset_;
  uint32_t left_;
};

// A member of an archive as a sequential input file: stored (method 0) or raw deflate
// (method 8). The data are checked against the CRC-32 of the central header when the reader
// asks for more after the last byte.
class file_in_zip : public si_file {
 public:
  file_in_zip(std::shared_ptr<Zip::zip_file_state> state, uint64_t headerOffset);
  ~file_in_zip() override;

  // Reads the local header and prepares reading; the object holds the error when that fails.
  void ReadLocalHeader();

  void Read(void* buffer, uint64_t length, uint64_t& done) override;
  uint64_t Rewind() override;  // not supported
  uint64_t GetSize() override { return size_; }

 private:
  uint64_t ReadStored(uint8_t* buffer, uint32_t count);
  uint64_t ReadDeflated(uint8_t* buffer, uint32_t count);
  void SetReadError(const Common::Error& reason, Common::ErrorLocation where);

  std::shared_ptr<Zip::zip_file_state> state_;
  uint64_t headerOffset_;  // of the central header inside the central-directory bytes
  uint16_t method_ = 0;
  uint32_t expectedCrc_ = 0;
  std::unique_ptr<z_stream_s> stream_;
  bool streamStarted_ = false;
  std::unique_ptr<uint8_t[]> input_;
  uint64_t localHeader_ = 0;
  uint64_t dataPosition_ = 0;
  uint32_t crc_ = 0;
  uint32_t compressedLeft_ = 0;
  uint32_t uncompressedLeft_ = 0;
  uint64_t size_ = 0;
};

// Takes ownership of an opened random-access input file and answers the archive in it as a
// directory, or null when the file holds no readable archive (the file is then destroyed).
i_dir* OpenZipDir(ri_file* file);
// The same, answering the reason of a failure.
i_dir* OpenZipDir(ri_file* file, Common::Error& error);
