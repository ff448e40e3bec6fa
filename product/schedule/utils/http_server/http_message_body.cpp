// Bodies of shared byte blocks, their write jobs and the in-memory output stream.
#define SCHEDULE_SOURCE_FILE "ext/include/http/utility/body"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

#include "http/body.h"
#include "http/body_block.h"
#include "http/streams.h"
#include "http/utility/body/block_body.h"
#include "product/core/common/error_location.h"

namespace Http {
namespace {

// One write of a body's blocks. The stream reaches it through its handler part, which keeps the
// job alive until the stream has reported; the job passes the outcome on to the body's caller.
class WriteJob : public Async::Job,
                 public std::enable_shared_from_this<WriteJob>,
                 public Streams::AsyncWriteHandler {
 public:
  // The block list is copied, which shares the bytes and keeps them alive for the write. The
  // stream and the handler are held by reference and must outlive the job.
  WriteJob(const BodyBlocks& blocks, Streams::AsyncWriteStream& stream, Streams::AsyncWriteHandler& handler)
      : blocks_(blocks), stream_(stream), handler_(handler) {}

  void OnWritten(const Common::Error& result) override { handler_.OnWritten(result); }

  void Cancel() override {
    // The stream receives the reason, and the result of the cancel request is dropped. The body's
    // caller hears of the end of the write only through OnWritten.
    const Common::Error reason = Common::MakeCodeError(1, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Cancel", 64));
    (void)stream_.CancelWrite(reason);
  }

  const BodyBlocks& Blocks() const { return blocks_; }

 private:
  BodyBlocks blocks_;
  Streams::AsyncWriteStream& stream_;
  Streams::AsyncWriteHandler& handler_;
};

}  // namespace

BodyBlock MakeBodyBlock(uint64_t size) {
  // Where size_t is narrower than 64 bits, the cast below would cut the size and allocate too
  // little, so such a size is reported as lack of memory.
  if (size > std::numeric_limits<size_t>::max()) throw std::bad_alloc();
  BodyBlock block;
  // The bytes are not initialized; the caller has to fill them. Size 0 still gives a non-null
  // pointer.
  block.data = std::shared_ptr<uint8_t[]>(new uint8_t[static_cast<size_t>(size)]);
  block.size = size;
  block.capacity = size;
  return block;
}

Body::~Body() = default;

BlockChainBody::BlockChainBody() = default;
BlockChainBody::BlockChainBody(BodyBlocks blocks) : blocks_(std::move(blocks)) {}
BlockChainBody::~BlockChainBody() = default;

uint64_t BlockChainBody::Size() const {
  uint64_t total = 0;
  for (const BodyBlock& block : blocks_) total += block.size;
  return total;
}

// Returns a pointer to at least min(max, Size()) contiguous bytes, owned by the body. With blocks
// of 4 and 6 bytes, a max of 3 is served from the first block without a copy, while a max of 8
// needs the joined copy of all 10.
const uint8_t* BlockChainBody::Data(uint64_t max) const {
  if (blocks_.empty()) return nullptr;
  const uint64_t total = Size();
  const uint64_t wanted = std::min(max, total);
  if (blocks_.front().size >= wanted) return blocks_.front().data.get();
  // The joined copy holds the whole body, not just the wanted part, so it can serve any later max.
  if (flat_.data) return flat_.data.get();

  BodyBlock copy = MakeBodyBlock(total);
  uint8_t* out = copy.data.get();
  for (const BodyBlock& block : blocks_) {
    // An empty block may carry a null pointer, which memcpy must not be given even for 0 bytes.
    if (block.size == 0) continue;
    std::memcpy(out, block.data.get(), static_cast<size_t>(block.size));
    out += block.size;
  }
  flat_.data = std::move(copy.data);
  flat_.offset = 0;
  flat_.size = total;
  return flat_.data.get();
}

std::shared_ptr<Async::Job> BlockChainBody::AsyncWrite(Streams::AsyncWriteStream& stream,
                                                       Streams::AsyncWriteHandler& handler) {
  // The job has to be owned by a shared_ptr from the start, since shared_from_this below depends
  // on it.
  auto job = std::make_shared<WriteJob>(blocks_, stream, handler);
  // Without blocks the stream is never called, and the handler is told of success before this
  // function returns. A list holding one block of size 0 is not empty and does go to the stream.
  if (job->Blocks().empty()) {
    handler.OnWritten(Common::EmptyError());
    return job;
  }
  {
    std::shared_ptr<WriteJob> self = job->shared_from_this();
    // The stream's handler pointer shares ownership of the job, so the write survives a caller
    // that drops the returned job.
    stream.AsyncWrite(job->Blocks(), std::shared_ptr<Streams::AsyncWriteHandler>(std::move(self)));
  }
  return job;
}

BlockBody::BlockBody(BodyBlock block) : BlockChainBody(BodyBlocks{std::move(block)}) {}

namespace {

// An empty text still gives a block, of size 0, so the body's list has one entry.
BodyBlock CopyText(const std::string& text) {
  BodyBlock block = MakeBodyBlock(text.size());
  if (!text.empty()) std::memcpy(block.data.get(), text.data(), text.size());
  return block;
}

}  // namespace

StringBody::StringBody(const std::string& text) : BlockBody(CopyText(text)) {}

namespace Streams {

AsyncWriteHandler::~AsyncWriteHandler() = default;
AsyncWriteStream::~AsyncWriteStream() = default;

MemoryBlockStream::MemoryBlockStream() = default;
MemoryBlockStream::~MemoryBlockStream() = default;

// AsyncWrite finishes before it returns, so there is never a pending write to stop.
Common::Error MemoryBlockStream::CancelWrite(const Common::Error&) { return Common::Error(); }

void MemoryBlockStream::AsyncWrite(const BodyBlocks& blocks, const std::shared_ptr<AsyncWriteHandler>& handler) {
  // Appends the block entries, not their bytes: the stream shares the data with the body that
  // wrote it.
  blocks_.insert(blocks_.end(), blocks.begin(), blocks.end());
  if (handler) handler->OnWritten(Common::EmptyError());
}

}  // namespace Streams
}  // namespace Http
