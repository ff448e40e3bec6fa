// A random-access input file over bytes in memory, for tests and fuzz targets that hand
// archives to the file layer without touching the disk. Reads can be made to fail from a
// given position on, to exercise the readers' error paths.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "file/file.h"

namespace Testing {

class MemoryFile : public ri_file {
 public:
  explicit MemoryFile(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

  // Every read that touches a byte at or after `position` fails with a read error.
  void FailReadsFrom(uint64_t position) { FailReadsIn(position, std::numeric_limits<uint64_t>::max()); }
  // Every read that touches a byte in [from, to) fails with a read error.
  void FailReadsIn(uint64_t from, uint64_t to) {
    failFrom_ = from;
    failTo_ = to;
  }
  // Number of Read calls so far.
  uint64_t Reads() const { return reads_; }

  void Read(void* buffer, uint64_t length, uint64_t& done) override {
    ++reads_;
    done = 0;
    if (HasError()) return;
    const uint64_t size = bytes_.size();
    const uint64_t start = std::min(position_, size);
    const uint64_t n = std::min(length, size - start);
    if (n > 0 && start + n > failFrom_ && start < failTo_) {
      SetLastError(MakeFileTextError(FileError::kRead, ERROR_LOCATION("tests/memory_file", "Read", 1)));
      return;
    }
    if (n > 0) std::memcpy(buffer, bytes_.data() + start, n);
    position_ = start + n;
    done = n;
  }
  uint64_t Rewind() override { return position_ = 0; }
  uint64_t GetSize() override { return bytes_.size(); }
  uint64_t SeekBegin(int64_t offset) override { return Seek(0, offset); }
  uint64_t SeekCurrent(int64_t offset) override { return Seek(position_, offset); }
  uint64_t SeekEnd(int64_t offset) override { return Seek(bytes_.size(), offset); }
  void Unlock(uint64_t, uint64_t) override {}
  void LockShared(uint64_t, uint64_t, bool) override {}

 private:
  uint64_t Seek(uint64_t from, int64_t offset) {
    if (offset < 0 && uint64_t(-(offset + 1)) + 1 > from) {
      SetLastError(MakeFileTextError(FileError::kSeek, ERROR_LOCATION("tests/memory_file", "Seek", 2)));
      return 0;
    }
    position_ = from + uint64_t(offset);
    return position_;
  }

  std::vector<uint8_t> bytes_;
  uint64_t position_ = 0;
  uint64_t failFrom_ = std::numeric_limits<uint64_t>::max();
  uint64_t failTo_ = std::numeric_limits<uint64_t>::max();
  uint64_t reads_ = 0;
};

}  // namespace Testing
