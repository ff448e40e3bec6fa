// The platform-neutral backup of one directory entry: the attribute, data, times and type
// chunks, and the objects of the chunk stream.
#define SCHEDULE_SOURCE_FILE "product/core/file/backup"

#include <cstring>
#include <memory>

#include "product/core/file/backup.h"
#include "product/core/file/backup_bytes.h"

// ---- Objects of the chunk stream ----

raw_data::raw_data(uint64_t bytes) : buffer(new uint8_t[bytes > 0 ? bytes : 1]), size(bytes) {}

raw_data::~raw_data() { delete[] buffer; }

std::unique_ptr<raw_data> RawDataAllocator::Allocate(uint64_t size) { return std::make_unique<raw_data>(size); }

BackupChunkWriter::~BackupChunkWriter() = default;
BackupChunkSink::~BackupChunkSink() = default;
RestoreChunkSource::~RestoreChunkSource() = default;

// A callback that overrides none of these defaults ignores progress, never cancels, and answers
// every security question with kSkip.
ChunkStreamCallback::~ChunkStreamCallback() = default;
void ChunkStreamCallback::Progress(uint64_t /*bytes*/) {}
bool ChunkStreamCallback::IsCanceled() { return false; }
uint32_t ChunkStreamCallback::AskSecurity(Common::Error /*error*/, const char16_t* /*path*/) {
  return SecurityAnswer::kSkip;
}

// ---- Records ----

std::vector<uint8_t> MakeTypeRecord(uint32_t type, uint64_t n) {
  // The length depends on the type alone, except for a link, where n counts the target's UTF-16
  // units at two bytes each. For all other types n is ignored.
  uint64_t size = kTypeRecordBaseSize;
  if (type == EntryType::kCharDevice || type == EntryType::kBlockDevice) size = kTypeRecordDeviceSize;
  if (type == EntryType::kSymLink) size = kTypeRecordLinkBaseSize + 2 * n;
  // The zero fill matters: fields a caller does not set, and the unit that ends a link target,
  // read as 0.
  std::vector<uint8_t> record(size, 0);
  BackupBytes::Put<uint32_t>(record.data(), static_cast<uint32_t>(size));
  BackupBytes::Put<uint32_t>(record.data() + 4, type);
  return record;
}

// ---- Writing chunks ----

namespace {

// Without a callback a backup cannot be canceled.
bool Canceled(const BackupContext& context) {
  return context.callback != nullptr && context.callback->IsCanceled();
}

Common::Error CanceledError(Common::ErrorLocation location) {
  return MakeFileTextError(FileError::kCanceled, location);
}

// The sink's error after BeginChunk gave no writer; a sink that failed without saying why
// still fails the backup.
Common::Error SinkError(BackupChunkSink& sink) {
  Common::Error error = TakeLastError(sink);
  if (error.Code() == 0) error = MakeFileTextError(FileError::kWrite, ERROR_HERE("CommonBackupFile"));
  return error;
}

Common::Error OutOfMemory(Common::ErrorLocation location) {
  return MakeFileTextError(FileError::kOutOfMemory, location);
}

}  // namespace

// Writes a whole chunk from one buffer. The writer lives until this function returns, so the chunk
// is finished before the caller begins the next. The payload may be null when size is 0.
Common::Error WriteSmallChunk(BackupChunkSink& sink, uint32_t kind, const void* payload, size_t size) {
  std::unique_ptr<BackupChunkWriter> chunk(sink.BeginChunk(kind));
  if (chunk == nullptr) return SinkError(sink);
  std::unique_ptr<raw_data> buffer = chunk->Allocate(size);
  if (buffer == nullptr) return OutOfMemory(ERROR_HERE("CommonBackupFile"));
  if (size > 0) std::memcpy(buffer->Data(), payload, size);
  // WriteData receives nothing but the buffer, so the byte count has to travel in its size field.
  buffer->size = size;
  chunk->WriteData(buffer);
  buffer.reset();
  if (chunk->HasError()) return TakeLastError(*chunk);
  return Common::Error();
}

// Copies the source into a chunk the caller has already begun, until a read gives 0 bytes. An
// empty source therefore succeeds and leaves the chunk without data.
Common::Error BackupPlainStream(i_file& source, BackupChunkWriter& chunk, BackupContext& context) {
  uint64_t total = 0;
  for (;;) {
    if (Canceled(context)) return CanceledError(ERROR_HERE("BackupPlainStream"));
    // Each round asks for a new buffer, because WriteData gets the owning pointer itself and may
    // keep it.
    std::unique_ptr<raw_data> buffer = chunk.Allocate(kChunkPieceSize);
    if (buffer == nullptr) return OutOfMemory(ERROR_HERE("BackupPlainStream"));
    uint64_t done = 0;
    source.Read(buffer->Data(), buffer->size, done);
    if (source.HasError()) return TakeLastError(source);
    if (done == 0) return Common::Error();
    // A read may come up short; cutting the size to what arrived keeps unread buffer bytes out of
    // the stream.
    buffer->size = done;
    // Asked again because the read may have taken long; a cancel during it stops the piece from
    // being written.
    if (Canceled(context)) return CanceledError(ERROR_HERE("BackupPlainStream"));
    chunk.WriteData(buffer);
    buffer.reset();
    if (chunk.HasError()) return TakeLastError(chunk);
    total += done;
    // The callback gets the running total, not the piece: 40000 bytes read in full pieces report
    // 16384, 32768 and 40000.
    if (context.callback != nullptr) context.callback->Progress(total);
  }
}

// Emits the chunks in a fixed order: attributes, data, times, type record. A null file means no
// data chunk, while kNoMetadata drops the other three. The first failure ends the backup, with the
// earlier chunks already in the sink.
Common::Error CommonBackupFile(i_file* file, i_dir::iterator* entry, BackupContext& context) {
  if (entry == nullptr) return MakeFileTextError(FileError::kOpen, ERROR_HERE("CommonBackupFile"));
  if (context.sink == nullptr) return MakeFileTextError(FileError::kWrite, ERROR_HERE("CommonBackupFile"));
  BackupChunkSink& sink = *context.sink;
  const bool metadata = (context.flags & BackupFlag::kNoMetadata) == 0;
  const uint32_t type = entry->GetType();

  uint32_t attributes = entry->GetDOSAttributes();
  // An entry without DOS attributes gets them from its type. The result also decides below whether
  // times are written, so it is needed even when metadata is off.
  if (attributes == kNoAttribute) attributes = type > 127 ? kDosDirectoryAttribute : 0;
  if (metadata) {
    uint8_t payload[4];
    BackupBytes::Put<uint32_t>(payload, attributes);
    Common::Error error = WriteSmallChunk(sink, ChunkKind::kAttributes, payload, sizeof payload);
    if (error) return error;
  }

  if (file != nullptr) {
    std::unique_ptr<BackupChunkWriter> chunk(sink.BeginChunk(ChunkKind::kData));
    if (chunk == nullptr) return SinkError(sink);
    Common::Error error = BackupPlainStream(*file, *chunk, context);
    if (error) return error;
  }

  if (metadata && (attributes & kDosDirectoryAttribute) == 0) {
    const uint64_t modified = entry->GetModificationTime();
    const uint64_t created = entry->GetCreationTime();
    // One known time is enough to write both, the unknown one as 0; with neither known the chunk
    // is left out.
    if (modified != 0 || created != 0) {
      uint8_t payload[16];
      BackupBytes::Put<uint64_t>(payload, modified);
      BackupBytes::Put<uint64_t>(payload + 8, created);
      Common::Error error = WriteSmallChunk(sink, ChunkKind::kTimes, payload, sizeof payload);
      if (error) return error;
    }
  }

  if (metadata) {
    const uint32_t mode = entry->GetUnixMode();
    // Types from kCharDevice to kSymLink need the record even without a mode, since it carries
    // device numbers or the link target. Other types get one only when they have a mode.
    if ((type >= EntryType::kCharDevice && type <= EntryType::kSymLink) || mode != kNoAttribute) {
      const char16_t* target = type == EntryType::kSymLink ? entry->GetLinkTarget() : nullptr;
      uint64_t units = 0;
      if (target != nullptr) {
        while (target[units] != 0) ++units;
      }
      // The record keeps the unit count in 16 bits: 65535 still fits, but 65536 would be stored as
      // 0.
      if (units > 0xFFFF) return MakeFileTextError(FileError::kRead, ERROR_HERE("CommonBackupFile"));
      std::vector<uint8_t> record = MakeTypeRecord(type, units);
      uint8_t* at = record.data();
      BackupBytes::Put<uint32_t>(at + 8, entry->GetUnixOwner());
      BackupBytes::Put<uint32_t>(at + 12, entry->GetUnixGroup());
      BackupBytes::Put<uint32_t>(at + 16, mode);
      if (type == EntryType::kCharDevice || type == EntryType::kBlockDevice) {
        BackupBytes::Put<uint32_t>(at + 20, entry->GetDeviceMajor());
        BackupBytes::Put<uint32_t>(at + 24, entry->GetDeviceMinor());
      } else if (type == EntryType::kSymLink) {
        BackupBytes::Put<uint16_t>(at + 20, static_cast<uint16_t>(units));
        // A three-unit target fills offsets 22, 24 and 26, leaving the ending 0 at 28.
        for (uint64_t i = 0; i < units; ++i) BackupBytes::Put<uint16_t>(at + 22 + 2 * i, target[i]);
        // The 0 unit after the target is already there.
      }
      Common::Error error = WriteSmallChunk(sink, ChunkKind::kType, record.data(), record.size());
      if (error) return error;
    }
  }
  return Common::Error();
}

// Backs up the entry named by id, or the directory itself when id is null; the latter is never
// opened for data.
Common::Error CommonBackupFile(i_dir& directory, const file_identifier* id, BackupContext& context) {
  std::unique_ptr<i_dir::iterator> entry(id != nullptr ? directory.GetIterator(id) : directory.GetSelfIterator());
  if (entry == nullptr) return TakeLastError(directory);
  const uint32_t type = entry->GetType();
  std::unique_ptr<si_file> file;
  // For entries that fail this test file stays null, which makes the call below skip the data
  // chunk.
  if (id != nullptr && (type == EntryType::kRegular || type == 6) && (context.flags & BackupFlag::kNoData) == 0) {
    file.reset(directory.OpenI(*entry, 1));
    if (file == nullptr) return TakeLastError(directory);
  }
  Common::Error inner = CommonBackupFile(file.get(), entry.get(), context);
  if (inner.Code() == 0) return Common::Error();
  // The outer error names the directory and entry; the original failure stays attached as its
  // reason, so callers looking for a cancel must search the chain.
  Common::Error error = MakePathNameError(FileError::kBackup, FileErrorMessage(FileError::kBackup),
                                          directory.GetPath(), entry->GetName(), ERROR_HERE("CommonBackupFile"));
  Common::AttachReason(error, inner);
  return error;
}
