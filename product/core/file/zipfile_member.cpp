// Members of a zip archive as input files: stored or raw-deflate data, checked against the
// CRC-32 of the central header once the reader asks for more after the last byte.
#define SCHEDULE_SOURCE_FILE "product/core/file/zipfile"

#include <zlib.h>

#include <algorithm>
#include <new>

#include "product/core/file/zipfile.h"

namespace {

constexpr uint32_t kInputBufferSize = 32768;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;

}  // namespace

file_in_zip::file_in_zip(std::shared_ptr<Zip::zip_file_state> state, uint64_t headerOffset)
    : state_(std::move(state)), headerOffset_(headerOffset) {
  // Reading the header without a check relies on the offset having been validated by EntryOf
  // before OpenMember was called.
  const uint8_t* h = state_->central->Header(headerOffset_);
  method_ = Zip::Get16(h + 10);
  expectedCrc_ = Zip::Get32(h + 16);
  size_ = Zip::Get32(h + 24);
}

file_in_zip::~file_in_zip() {
  // The flag is set once inflateInit2 has succeeded, so a stream that was never started is not
  // ended.
  if (streamStarted_) inflateEnd(stream_.get());
}

void file_in_zip::SetReadError(const Common::Error& reason, Common::ErrorLocation where) {
  Common::Error error = MakeFileTextError(FileError::kRead, where);
  Common::AttachReason(error, reason);
  SetLastError(std::move(error));
}

void file_in_zip::ReadLocalHeader() {
  using namespace Zip;
  const uint8_t* central = state_->central->Header(headerOffset_);
  const uint32_t compressedSize = Get32(central + 20);
  {
    // ReadAt takes the same mutex again inside this block, which works because it is recursive.
    std::lock_guard<std::recursive_mutex> lock(state_->mutex);
    // Clearing bit 3, whose value is 8, leaves zero for methods 0 and 8 alone; method 12 leaves 4
    // and is refused.
    if ((method_ & ~kFlagDataDescriptor) != 0) {
      SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("ReadLocalHeader")));
      return;
    }
    localHeader_ = state_->base + Get32(central + 42);
    uint8_t local[kLocalHeaderSize];
    Common::Error reason;
    if (!state_->ReadAt(localHeader_, local, sizeof local, reason)) {
      SetReadError(reason, ERROR_HERE("ReadLocalHeader"));
      return;
    }
    const uint16_t flags = Get16(local + 6);
    bool same = Get32(local) == kLocalHeaderSignature && Get16(local + 8) == method_;
    // With the flag set, the writer may have put the CRC and sizes behind the data instead of in
    // the local header, so they are compared only when it is clear. The central header's values
    // are used in both cases.
    if (same && (flags & kFlagDataDescriptor) == 0) {
      same = Get32(local + 14) == expectedCrc_ && Get32(local + 18) == compressedSize &&
             Get32(local + 22) == Get32(central + 24);
    }
    if (!same) {
      SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("ReadLocalHeader")));
      return;
    }
    // The lengths come from the local header because its extra field may differ from the central
    // one. A local header at 1000 with a 9-byte name and 4 extra bytes puts the data at 1043.
    dataPosition_ = localHeader_ + kLocalHeaderSize + Get16(local + 26) + Get16(local + 28);
  }
  if (method_ == kMethodDeflate) {
    input_.reset(new (std::nothrow) uint8_t[kInputBufferSize]);
    // Value-initialized: zlib then uses its own allocators.
    stream_.reset(new (std::nothrow) z_stream());
    // The negative window size selects raw deflate, since zip members carry no zlib header or
    // trailer.
    if (!input_ || !stream_ || inflateInit2(stream_.get(), -MAX_WBITS) != Z_OK) {
      SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("file_in_zip")));
      return;
    }
    streamStarted_ = true;
  }
  crc_ = 0;
  compressedLeft_ = compressedSize;
  uncompressedLeft_ = Get32(central + 24);
}

uint64_t file_in_zip::ReadStored(uint8_t* buffer, uint32_t count) {
  // Zero is possible while Read still expects bytes, when the compressed size is smaller than the
  // uncompressed one; Read then reports the member as corrupted.
  const uint32_t n = std::min(count, compressedLeft_);
  if (n == 0) return 0;
  Common::Error reason;
  if (!state_->ReadAt(dataPosition_, buffer, n, reason)) {
    SetReadError(reason, ERROR_HERE("Read"));
    return 0;
  }
  dataPosition_ += n;
  compressedLeft_ -= n;
  return n;
}

uint64_t file_in_zip::ReadDeflated(uint8_t* buffer, uint32_t count) {
  z_stream& stream = *stream_;
  stream.next_out = buffer;
  stream.avail_out = count;
  int result = Z_OK;
  // The loop refills the input whenever inflate has used it up and ends when the output is full or
  // inflate returns something other than Z_OK. Bytes produced before a data error or a cut-off
  // stream are still returned; the following Read gets none and reports the failure.
  do {
    if (stream.avail_in == 0 && compressedLeft_ > 0) {
      const uint32_t chunk = std::min(compressedLeft_, kInputBufferSize);
      Common::Error reason;
      if (state_->ReadAt(dataPosition_, input_.get(), chunk, reason)) {
        stream.next_in = input_.get();
        stream.avail_in = chunk;
        dataPosition_ += chunk;
        compressedLeft_ -= chunk;
      } else if (!HasError()) {
        // Inflating goes on with what it has; the first failure is kept.
        SetReadError(reason, ERROR_HERE("Read"));
      }
    }
    result = inflate(&stream, Z_SYNC_FLUSH);
  } while (result == Z_OK && stream.avail_out > 0);
  return count - stream.avail_out;
}

void file_in_zip::Read(void* buffer, uint64_t length, uint64_t& done) {
  done = 0;
  if (length == 0 || HasError()) return;
  std::lock_guard<std::recursive_mutex> lock(state_->mutex);
  if (uncompressedLeft_ == 0) {
    // An empty member comes here on its first non-empty read, with crc_ still 0.
    if (crc_ != expectedCrc_) {
      SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("Read")));
    }
    return;
  }
  // Clamping comes before narrowing: a request of 5 GiB with 300 bytes left becomes 300, and the
  // result fits 32 bits because uncompressedLeft_ does.
  const uint32_t n = uint32_t(std::min<uint64_t>(length, uncompressedLeft_));
  auto* bytes = static_cast<uint8_t*>(buffer);
  const uint64_t produced = method_ == kMethodStored ? ReadStored(bytes, n) : ReadDeflated(bytes, n);
  if (produced > 0) {
    uncompressedLeft_ -= uint32_t(produced);
    crc_ = uint32_t(crc32(crc_, bytes, uInt(produced)));
    done = produced;
  } else if (!HasError()) {
    // No bytes while some are still due means broken data; the error keeps a caller from taking it
    // for the end.
    SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("Read")));
  }
}

uint64_t file_in_zip::Rewind() {
  // An earlier error is kept. Otherwise the error set here also stops further reads, as Read
  // returns at once on an object with an error.
  if (!HasError()) {
    SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("Rewind")));
  }
  return 0;
}
