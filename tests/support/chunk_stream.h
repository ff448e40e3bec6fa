// Backup chunk streams in memory: a sink that keeps every chunk it is handed, a source that
// plays a list of chunks back, and a callback that records what it is told. Failures can be
// injected at chosen points to exercise the error paths.
#pragma once

#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "product/core/file/backup.h"
#include "tests/support/memory_file.h"

namespace Testing {

struct Chunk {
  uint32_t kind = 0;
  std::vector<uint8_t> bytes;
  std::vector<uint64_t> pieces;  // sizes of the WriteData calls
  bool ended = false;
};

inline Common::Error InjectedError(uint32_t code) {
  return MakeFileTextError(code, ERROR_LOCATION("tests/chunk_stream", "Injected", 1));
}

class MemoryChunkSink : public BackupChunkSink {
 public:
  class Writer : public BackupChunkWriter {
   public:
    Writer(MemoryChunkSink& sink, size_t index) : sink_(sink), index_(index) {}
    ~Writer() override { sink_.chunks[index_].ended = true; }
    void WriteData(std::unique_ptr<raw_data>& data) override {
      Chunk& chunk = sink_.chunks[index_];
      if (sink_.failWritesOfKind == chunk.kind) {
        SetLastError(InjectedError(FileError::kDiskFull));
        return;
      }
      chunk.pieces.push_back(data->size);
      chunk.bytes.insert(chunk.bytes.end(), data->Data(), data->Data() + data->size);
      if (sink_.keepBuffers) sink_.kept.push_back(std::move(data));  // taking the buffer over
    }

   private:
    MemoryChunkSink& sink_;
    size_t index_;
  };

  BackupChunkWriter* BeginChunk(uint32_t kind) override {
    if (kind == refuseKind) {
      SetLastError(InjectedError(FileError::kWrite));
      return nullptr;
    }
    chunks.push_back(Chunk{kind, {}, {}, false});
    return new Writer(*this, chunks.size() - 1);
  }

  std::vector<uint32_t> Kinds() const {
    std::vector<uint32_t> kinds;
    for (const Chunk& c : chunks) kinds.push_back(c.kind);
    return kinds;
  }
  const Chunk* Find(uint32_t kind) const {
    for (const Chunk& c : chunks) {
      if (c.kind == kind) return &c;
    }
    return nullptr;
  }

  std::vector<Chunk> chunks;
  uint32_t refuseKind = 0;         // BeginChunk of this kind fails (0: none)
  uint32_t failWritesOfKind = 0;   // writes into chunks of this kind fail (0: none)
  bool keepBuffers = false;
  std::vector<std::unique_ptr<raw_data>> kept;
};

// Plays chunks back; each reader is a MemoryFile over the chunk's bytes.
class MemoryChunkSource : public RestoreChunkSource {
 public:
  MemoryChunkSource() = default;
  explicit MemoryChunkSource(std::vector<Chunk> list) : chunks(std::move(list)) {}

  i_file* NextChunk(uint8_t& kind) override {
    if (next >= chunks.size()) return nullptr;
    if (next == failAt) {
      SetLastError(InjectedError(FileError::kRead));
      return nullptr;
    }
    const Chunk& chunk = chunks[next++];
    kind = static_cast<uint8_t>(chunk.kind);
    auto* reader = new MemoryFile(chunk.bytes);
    if (next - 1 == failReadsOfChunk) reader->FailReadsFrom(failReadsFrom);
    return reader;
  }

  std::vector<Chunk> chunks;
  size_t next = 0;
  size_t failAt = std::numeric_limits<size_t>::max();            // NextChunk fails at this index
  size_t failReadsOfChunk = std::numeric_limits<size_t>::max();  // reads of this chunk fail ...
  uint64_t failReadsFrom = 0;                                    // ... from this byte on
};

class RecordingCallback : public ChunkStreamCallback {
 public:
  void Progress(uint64_t bytes) override { progress.push_back(bytes); }
  bool IsCanceled() override { return ++cancelQuestions > cancelAfter; }
  uint32_t AskSecurity(Common::Error error, const char16_t* path) override {
    questions.push_back(error);
    paths.emplace_back(path != nullptr ? path : u"");
    return answer;
  }

  std::vector<uint64_t> progress;
  uint64_t cancelQuestions = 0;
  uint64_t cancelAfter = std::numeric_limits<uint64_t>::max();  // IsCanceled answers true after this many
  uint32_t answer = SecurityAnswer::kSkip;
  std::vector<Common::Error> questions;
  std::vector<std::u16string> paths;
};

// ---- Building payloads ----

class Bytes {
 public:
  template <typename T>
  Bytes& Put(T value) {
    for (size_t i = 0; i < sizeof(T); ++i) data.push_back(uint8_t(uint64_t(value) >> (8 * i)));
    return *this;
  }
  Bytes& Text(const std::string& text) {
    data.insert(data.end(), text.begin(), text.end());
    return *this;
  }
  Bytes& Fill(size_t count, uint8_t value) {
    data.insert(data.end(), count, value);
    return *this;
  }
  Chunk As(uint32_t kind) const { return Chunk{kind, data, {}, true}; }

  std::vector<uint8_t> data;
};

template <typename T>
T GetLittleEndian(const std::vector<uint8_t>& bytes, size_t at) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= uint64_t(bytes.at(at + i)) << (8 * i);
  return T(value);
}

}  // namespace Testing
