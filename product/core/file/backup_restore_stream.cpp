// Restore of data streams: plain data copied unchanged, and the data and sparse blocks of a
// Windows backup stream written at their offsets so that holes stay holes.
#define SCHEDULE_SOURCE_FILE "product/core/file/backup"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "product/core/file/backup_bytes.h"
#include "product/core/file/backup_restore.h"

namespace {

bool Canceled(ChunkStreamCallback* callback) { return callback != nullptr && callback->IsCanceled(); }

// One 16384-byte buffer per call.
std::unique_ptr<uint8_t[]> PieceBuffer() { return std::make_unique<uint8_t[]>(kChunkPieceSize); }

WindowsStreamHeader ParseHeader(const uint8_t* bytes) {
  WindowsStreamHeader header;
  header.id = BackupBytes::Get<uint32_t>(bytes);
  header.attributes = BackupBytes::Get<uint32_t>(bytes + 4);
  header.size = BackupBytes::Get<int64_t>(bytes + 8);
  header.nameSize = BackupBytes::Get<uint32_t>(bytes + 16);
  return header;
}

// Copies `length` bytes from the chunk into the file.
Common::Error CopyStreamData(i_file& reader, o_file& destination, uint64_t length, uint8_t* buffer,
                             ChunkStreamCallback* callback) {
  while (length > 0) {
    const uint64_t piece = std::min<uint64_t>(length, kChunkPieceSize);
    if (Canceled(callback)) return MakeFileTextError(FileError::kCanceled, ERROR_HERE("RestoreWindowsStream"));
    if (!ReadExact(reader, buffer, piece)) return TakeLastError(reader);
    if (Canceled(callback)) return MakeFileTextError(FileError::kCanceled, ERROR_HERE("RestoreWindowsStream"));
    if (!WriteExact(destination, buffer, piece)) return TakeLastError(destination);
    if (callback != nullptr) callback->Progress(piece);
    length -= piece;
  }
  return Common::Error();
}

// Reads over `length` bytes of the chunk.
Common::Error SkipStream(i_file& reader, uint64_t length, uint8_t* buffer, ChunkStreamCallback* callback) {
  while (length > 0) {
    const uint64_t piece = std::min<uint64_t>(length, kChunkPieceSize);
    if (Canceled(callback)) return MakeFileTextError(FileError::kCanceled, ERROR_HERE("RestoreWindowsStream"));
    if (!ReadExact(reader, buffer, piece)) return TakeLastError(reader);
    length -= piece;
  }
  return Common::Error();
}

// Moves the file's position forward by `distance` (at most INT64_MAX).
Common::Error SeekForward(ro_file& destination, uint64_t distance) {
  destination.SeekCurrent(static_cast<int64_t>(distance));
  if (destination.HasError()) return TakeLastError(destination);
  return Common::Error();
}

}  // namespace

Common::Error RestorePlainStream(i_file& source, o_file& destination, int64_t limit, ChunkStreamCallback* callback) {
  if (limit <= 0) return Common::Error();
  std::unique_ptr<uint8_t[]> buffer = PieceBuffer();
  uint64_t done = 0;
  const auto total = static_cast<uint64_t>(limit);
  while (done < total) {
    if (Canceled(callback)) return MakeFileTextError(FileError::kCanceled, ERROR_HERE("RestorePlainStream"));
    const uint64_t wanted = std::min<uint64_t>(total - done, kChunkPieceSize);
    uint64_t got = 0;
    source.Read(buffer.get(), wanted, got);
    if (source.HasError()) return TakeLastError(source);
    if (got == 0) break;
    if (got > wanted) return MakeFileTextError(FileError::kRead, ERROR_HERE("RestorePlainStream"));
    if (Canceled(callback)) return MakeFileTextError(FileError::kCanceled, ERROR_HERE("RestorePlainStream"));
    if (!WriteExact(destination, buffer.get(), got)) return TakeLastError(destination);
    done += got;
    if (callback != nullptr) callback->Progress(got);
  }
  return Common::Error();
}

Common::Error RestoreWindowsStream(RestoreHelpers::RestoreChunkProcessor& processor, std::unique_ptr<i_file>& reader,
                                   ro_file& destination, ChunkStreamCallback* callback) {
  if (reader == nullptr) return MakeFileTextError(FileError::kRead, ERROR_HERE("RestoreWindowsStream"));
  i_file& chunk = *reader;
  std::unique_ptr<uint8_t[]> buffer = PieceBuffer();
  // Offsets count from the start of the entry's data, and the data of earlier chunks already
  // stands before the file's position: no block may land there.
  uint64_t pos = destination.SeekCurrent(0);  // where the file's position stands
  if (destination.HasError()) return TakeLastError(destination);
  uint64_t end = pos;  // end of the data written or skipped over so far
  for (;;) {
    uint8_t raw[kWindowsStreamHeaderSize];
    uint64_t got = 0;
    chunk.Read(raw, sizeof raw, got);
    if (chunk.HasError()) return TakeLastError(chunk);
    if (got == 0) break;
    if (got != sizeof raw) return MakeFileTextError(FileError::kEndOfFile, ERROR_HERE("RestoreWindowsStream"));
    const WindowsStreamHeader header = ParseHeader(raw);

    Common::Error taken = processor.ProcessWinntStream(chunk, header, callback);
    if (taken.Code() == 0) continue;  // the processor consumed the stream
    if (taken.Code() != FileError::kNotSupported) return taken;

    if (header.size < 0) return MakeFileTextError(FileError::kCorrupted, ERROR_HERE("RestoreWindowsStream"));
    const auto size = static_cast<uint64_t>(header.size);
    uint64_t offset = 0;
    uint64_t length = 0;
    if (header.id == kWindowsDataStream && header.nameSize == 0) {
      length = size;
    } else if (header.id == kWindowsSparseBlock && header.nameSize == 0) {
      if (size < 8) return MakeFileTextError(FileError::kCorrupted, ERROR_HERE("RestoreWindowsStream"));
      uint8_t field[8];
      if (!ReadExact(chunk, field, sizeof field)) return TakeLastError(chunk);
      const auto signedOffset = BackupBytes::Get<int64_t>(field);
      if (signedOffset < 0) return MakeFileTextError(FileError::kCorrupted, ERROR_HERE("RestoreWindowsStream"));
      offset = static_cast<uint64_t>(signedOffset);
      length = size - 8;
    } else {
      // A named stream or one the restore does not write: read over its name and data.
      Common::Error error = SkipStream(chunk, uint64_t(header.nameSize) + size, buffer.get(), callback);
      if (error) return error;
      continue;
    }

    // Data must not start before the end of earlier data, nor end beyond what a file offset holds.
    if (offset < end || length > uint64_t(INT64_MAX) - offset) {
      return MakeFileTextError(FileError::kCorrupted, ERROR_HERE("RestoreWindowsStream"));
    }
    end = offset + length;
    if (length == 0) continue;
    if (pos < offset) {
      Common::Error error = SeekForward(destination, offset - pos);
      if (error) return error;
    }
    Common::Error error = CopyStreamData(chunk, destination, length, buffer.get(), callback);
    if (error) return error;
    pos = end;
  }
  if (pos < end) {
    // The data ended in a gap: one 0 byte at its end gives the file its full length.
    if (end - pos > 1) {
      Common::Error error = SeekForward(destination, end - pos - 1);
      if (error) return error;
    }
    const uint8_t zero = 0;
    if (!WriteExact(destination, &zero, 1)) return TakeLastError(destination);
  }
  return Common::Error();
}
