// Restore of one directory entry from a backup chunk stream: the chunk processor, which creates
// the entry as soon as a chunk tells what it is, writes its data, remembers attributes, times
// and ownership and applies them when the stream ends, and the copying of data streams.
//
// Nothing in the stream is trusted: every length, count, size and offset is checked against
// what remains and for overflow, and a bad one fails the restore with "The file is corrupted.".
// An entry whose restore failed is removed again, unless it is a directory. An existing file is
// replaced where the replacement can end as a write into it would: the replacement is made beside
// it and takes its name only on success, so a failure leaves the old file as it was. Elsewhere
// the old file is written in place, and a failure removes it like any other entry.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "product/core/file/backup.h"

// The fixed part of a Windows backup stream header (WIN32_STREAM_ID), 20 bytes.
struct WindowsStreamHeader {
  uint32_t id = 0;          // 1 data, 9 sparse block, anything else: not written
  uint32_t attributes = 0;  // not read
  int64_t size = 0;         // bytes of the stream's data
  uint32_t nameSize = 0;    // bytes of the stream's name
};

constexpr uint32_t kWindowsStreamHeaderSize = 20;
constexpr uint32_t kWindowsDataStream = 1;
constexpr uint32_t kWindowsSparseBlock = 9;

namespace RestoreHelpers {

// What a restore makes: the entry, its output file while it is a file, and the first failure.
struct RestoreTarget {
  static constexpr int32_t kNothing = -1;

  int32_t created = kNothing;  // EntryType of what was created
  ro_dir* directory = nullptr;
  const char16_t* name = nullptr;  // where the entry is made
  // While an existing file is replaced: its name, which the caller asked for. The entry is then
  // made under `name` beside it and renamed over it once the whole entry has succeeded.
  const char16_t* replaced = nullptr;
  std::u16string replacement;  // holds `name` while replacing
  // False while the entry is a file without a name in the directory (a replacement not yet
  // linked): there is nothing to remove, and it must get a name before the rename.
  bool named = true;
  std::unique_ptr<o_file> output;
  Common::Error error;  // once it holds an error, the remaining work stops

  bool HasError() const noexcept { return error.Code() != 0; }
  // The name the caller asked for.
  const char16_t* EntryName() const noexcept { return replaced != nullptr ? replaced : name; }
};

class RestoreChunkProcessor {
 public:
  RestoreChunkProcessor() noexcept = default;
  RestoreChunkProcessor(const RestoreChunkProcessor&) = delete;
  RestoreChunkProcessor& operator=(const RestoreChunkProcessor&) = delete;
  virtual ~RestoreChunkProcessor();

  // Handles one chunk; it may take the reader over (leaving the pointer null).
  virtual Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader, RestoreContext& context) = 0;
  // The whole restore: every chunk of the source, then the attributes, times and ownership.
  virtual Common::Error DoRestore(RestoreContext& context) = 0;
  // Lets the processor take over one stream of a Windows backup stream; "The operation is not
  // supported." when it does not.
  virtual Common::Error ProcessWinntStream(i_file& chunk, const WindowsStreamHeader& header,
                                           ChunkStreamCallback* callback) = 0;
};

class CommonRestoreChunkProcessor : public RestoreChunkProcessor {
 public:
  // Restores the entry `name` (not copied) into `directory` (not owned).
  CommonRestoreChunkProcessor(ro_dir& directory, const char16_t* name);
  // Closes the output file and removes the entry when the restore failed and the entry is not
  // a directory.
  ~CommonRestoreChunkProcessor() override;

  Common::Error ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader, RestoreContext& context) override;
  Common::Error DoRestore(RestoreContext& context) override;
  Common::Error ProcessWinntStream(i_file& chunk, const WindowsStreamHeader& header,
                                   ChunkStreamCallback* callback) override;

  const RestoreTarget& Target() const noexcept { return *target_; }

 protected:
  RestoreTarget& target() noexcept { return *target_; }

  // Create the target once; true when it exists with the wanted type afterwards.
  bool MayCreateDirectory();
  bool MayCreateFile();
  bool MayCreateNode(uint32_t type, uint32_t mode, uint32_t majorNumber, uint32_t minorNumber);
  bool MayCreateLink(const char16_t* linkTarget);

  // The output file of a new regular file: Create(name) of the directory. The directory's
  // last error tells why when it gives none. A processor that writes a replacement for an
  // existing file beside it sets the target's `replaced` and `name`.
  virtual o_file* CreateOutputFile();
  // Modification time a (b when a is 0), access time c (a when c is 0), milliseconds since 1970.
  void SetTargetTimes(int64_t a, int64_t b, int64_t c);
  // Owner and permissions from the type record, by name through the directory; each leaves a
  // failure other than "not supported" in the target.
  virtual void SetOwner(uint32_t user, uint32_t group);
  virtual void SetPermissions(uint32_t mode);
  // Gives a replacement without a name (`named` false) a name beside the old file, just before
  // it is renamed over it; false with the target error set when it cannot.
  virtual bool NameReplacement();
  // Puts a failure of owner or permissions to the callback; a SecurityAnswer.
  uint32_t Ask4SecurityWriting(RestoreContext& context);

  // Moves the directory's last error into the target; true when there was none or it had the
  // tolerated code (the target is then left without error).
  bool TakeDirectoryError(uint32_t tolerated);

 private:
  Common::Error ProcessTypeRecord(i_file& reader);
  Common::Error ProcessData(uint8_t kind, std::unique_ptr<i_file>& reader, RestoreContext& context);
  // Reads exactly `length` bytes; on failure the reader's error becomes the target error.
  bool ReadField(i_file& reader, void* buffer, uint64_t length);
  Common::Error Fail(Common::Error error);
  // Attributes, times, owner and permissions, and the named value, once the stream has ended.
  void ApplyMetadata(RestoreContext& context);
  // Renames a replacement that succeeded over the file it replaces.
  void CommitReplacement();

  uint64_t t1_ = 0;
  uint64_t t2_ = 0;
  uint32_t attributes_ = kNoAttribute;
  uint32_t namedValue_ = 0;
  TypeRecordHeader type_{};  // size 0 until a kind-6 chunk comes
  std::unique_ptr<RestoreTarget> target_;
};

}  // namespace RestoreHelpers

// Copies up to `limit` bytes of plain data from the chunk into the file, in pieces of at most
// 16384 bytes, asking the callback about cancellation around every piece.
Common::Error RestorePlainStream(i_file& source, o_file& destination, int64_t limit, ChunkStreamCallback* callback);
// Writes the unnamed data stream and the sparse blocks of a Windows backup stream into the
// file at their offsets (gaps stay holes); every other stream is offered to the processor and
// otherwise skipped.
Common::Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor,
                                   std::unique_ptr<i_file>& reader, ro_file& destination,
                                   ChunkStreamCallback* callback);
