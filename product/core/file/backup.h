// Backup chunk streams: one directory entry written as an ordered sequence of typed chunks
// (attributes, data, times, type and ownership, extended attributes, inode flags), handed to a
// sink the caller supplies, and played back from a source the caller supplies to recreate the
// entry. The caller reaches both through the "BKUP" and "RSTR" requests of a POSIX directory.
//
// All integers of the chunk payloads are little-endian; records are packed without alignment.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "file/dir.h"

// ---- Chunk kinds ----

namespace ChunkKind {
constexpr uint32_t kAttributes = 1;     // u32 Windows-style attribute bits (0x10: directory)
constexpr uint32_t kWindowsStream = 2;  // a Windows backup stream (restored only)
constexpr uint32_t kReserved3 = 3;      // nothing defined
constexpr uint32_t kData = 4;           // the file's content
constexpr uint32_t kTimes = 5;          // u64 modification, u64 creation time (ms since 1970)
constexpr uint32_t kType = 6;           // the type record
constexpr uint32_t kXattrs = 7;         // extended-attribute records, back to back
constexpr uint32_t kInodeFlags = 8;     // u32 inode flags
constexpr uint32_t kReserved9 = 9;      // nothing defined
constexpr uint32_t kNamedValue = 10;    // u32 value of the "GMFN" request
}  // namespace ChunkKind

// Flags of BackupContext.
namespace BackupFlag {
constexpr uint32_t kNoData = 0x4;      // no kind-4 chunk
constexpr uint32_t kNoMetadata = 0x8;  // no kind-1, kind-5 and kind-6 chunks
}  // namespace BackupFlag

// Flags of RestoreContext.
namespace RestoreFlag {
constexpr uint32_t kIgnoreTimes = 0x2;  // kind-5 chunks are skipped unread
}  // namespace RestoreFlag

// Answers of ChunkStreamCallback::AskSecurity.
namespace SecurityAnswer {
constexpr uint32_t kFail = 0;  // the restore fails with the error at once
constexpr uint32_t kSkip = 2;  // the entry is given up (removed); also the answer without callback
}  // namespace SecurityAnswer

constexpr uint32_t kDosDirectoryAttribute = 0x10;
// Largest piece of data moved at once.
constexpr size_t kChunkPieceSize = 16384;

// ---- The type record (kind 6) ----

constexpr uint32_t kTypeRecordBaseSize = 20;    // size, type, user, group, mode
constexpr uint32_t kTypeRecordDeviceSize = 28;  // + major, minor
constexpr uint32_t kTypeRecordLinkBaseSize = 24;  // + u16 n, the 0 unit; then 2n bytes of target

// The fixed fields every type record begins with.
struct TypeRecordHeader {
  uint32_t size = 0;
  uint32_t type = 0;
  uint32_t user = kNoAttribute;
  uint32_t group = kNoAttribute;
  uint32_t mode = kNoAttribute;
};

// A zeroed record of the size that fits the type (20; 28 for devices; 24 + 2n for a symbolic
// link whose target has n UTF-16 units) with its size and type fields filled.
std::vector<uint8_t> MakeTypeRecord(uint32_t type, uint64_t n);

// ---- What the caller supplies ----

// An owned byte buffer. `size` is the number of valid bytes of the data area, which begins
// `offset` bytes into `buffer`.
class raw_data {
 public:
  raw_data() noexcept = default;
  // A buffer whose data area holds `size` bytes (raises std::bad_alloc).
  explicit raw_data(uint64_t size);
  raw_data(const raw_data&) = delete;
  raw_data& operator=(const raw_data&) = delete;
  // Frees the buffer.
  virtual ~raw_data();

  uint8_t* Data() noexcept { return buffer + offset; }
  const uint8_t* Data() const noexcept { return buffer + offset; }

  uint8_t* buffer = nullptr;  // from new[]
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Hands out buffers into which the library reads data for a chunk.
class RawDataAllocator {
 public:
  // A new buffer whose data area holds `size` bytes and whose size field is `size`, or null.
  // Default: a plain raw_data.
  virtual std::unique_ptr<raw_data> Allocate(uint64_t size);

 protected:
  ~RawDataAllocator() = default;
};

// One chunk being written. Deleting it ends the chunk; the library does so when the chunk is
// complete and after a failure. Failures are left in the writer's last error.
class BackupChunkWriter : public virtual file_object, public RawDataAllocator {
 public:
  // Appends the buffer's data area to the chunk. It may take the buffer over (leaving the
  // pointer null); otherwise the library destroys the buffer afterwards.
  virtual void WriteData(std::unique_ptr<raw_data>& data) = 0;
  ~BackupChunkWriter() override;
};

// Receives the chunks of a backup. Failures are left in the sink's last error.
class BackupChunkSink : public virtual file_object {
 public:
  // A new writer for one chunk of the kind, owned by the library; null on failure.
  virtual BackupChunkWriter* BeginChunk(uint32_t kind) = 0;
  ~BackupChunkSink() override;
};

// Plays the chunks of a restore back. Failures are left in the source's last error.
class RestoreChunkSource : public virtual file_object {
 public:
  // A new reader of the next chunk's payload, owned by the library, with its kind; null when
  // the stream has ended (or the source failed: then the source holds an error).
  virtual i_file* NextChunk(uint8_t& kind) = 0;
  ~RestoreChunkSource() override;
};

// Progress, cancellation and questions of a backup or restore, called on the caller's thread.
class ChunkStreamCallback {
 public:
  ChunkStreamCallback() noexcept = default;
  ChunkStreamCallback(const ChunkStreamCallback&) = delete;
  ChunkStreamCallback& operator=(const ChunkStreamCallback&) = delete;
  virtual ~ChunkStreamCallback();

  // Backup: the bytes of the entry's data so far. Restore: the bytes of the piece just written.
  virtual void Progress(uint64_t bytes);
  virtual bool IsCanceled();
  // Restore only: owner or permissions of the entry could not be set (`error`, with the cause
  // as its reason) for the entry at `path`. A SecurityAnswer; the default is kSkip.
  virtual uint32_t AskSecurity(Common::Error error, const char16_t* path);
};

struct BackupContext {
  BackupChunkSink* sink;          // required
  ChunkStreamCallback* callback;  // may be null
  uint32_t flags;                 // BackupFlag
};

struct RestoreContext {
  RestoreChunkSource* source;     // required
  ChunkStreamCallback* callback;  // may be null
  uint32_t flags;                 // RestoreFlag
};

// ---- Request records of the POSIX directory ----

// "BKUP": backs up the entry an identifier of this directory names (null: the directory itself)
// into the context's sink. The outcome is the directory's last error.
struct bkup_request : ioctl_request {
  BackupContext context;
  const file_identifier* entry;
};

// "RSTR": restores the named entry into this directory from the context's source. The outcome
// is the directory's last error.
struct rstr_request : ioctl_request {
  RestoreContext context;
  const char16_t* name;
};

// ---- The platform-neutral backup ----

// Writes the chunks 1, 4, 5 and 6 of one entry of the directory (null identifier: the
// directory itself, whose data is never written). A failure of the inner step comes back as
// "Error occurred while backing up." with the directory's path and the entry's name and the
// failure as its reason.
Common::Error CommonBackupFile(i_dir& directory, const file_identifier* id, BackupContext& context);
// The inner step: the chunks 1, 4 (from `file` when given), 5 and 6 of the entry.
Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry, BackupContext& context);
// Copies a file into an open kind-4 chunk, 16384 bytes at a time, in buffers of the writer.
Common::Error BackupPlainStream(i_file& source, BackupChunkWriter& chunk, BackupContext& context);
// Writes one chunk with a small payload. Every chunk begun is ended.
Common::Error WriteSmallChunk(BackupChunkSink& sink, uint32_t kind, const void* payload, size_t size);

// The backup's error kind: a UTF-16 text error with the UTF-16 parameters "path" and "name"
// (either may be null).
Common::Error MakePathNameError(uint32_t code, const char16_t* message, const char16_t* path,
                                const char16_t* name, Common::ErrorLocation location);
