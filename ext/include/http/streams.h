// Output streams that bodies write their blocks to.
#pragma once

#include <memory>

#include "http/body_block.h"
#include "http/non_copyable.h"
#include "product/core/common/error.h"

namespace Http {
namespace Streams {

// Learns the outcome of one write.
class AsyncWriteHandler : private Common::NonCopyable {
 public:
  virtual ~AsyncWriteHandler();
  virtual void OnWritten(const Common::Error& result) = 0;
};

class AsyncWriteStream : private Common::NonCopyable {
 public:
  virtual ~AsyncWriteStream();
  // Asks the stream to give up the write that runs; the handler learns the outcome from the
  // write's completion.
  virtual Common::Error CancelWrite(const Common::Error& reason) = 0;
  // Writes the blocks (sharing their buffers) and calls the handler's OnWritten once, during
  // the call or later; the stream keeps the handler alive until then.
  virtual void AsyncWrite(const BodyBlocks& blocks, const std::shared_ptr<AsyncWriteHandler>& handler) = 0;
};

// Keeps what is written in memory; every write completes with success before it returns.
class MemoryBlockStream : public AsyncWriteStream {
 public:
  MemoryBlockStream();
  ~MemoryBlockStream() override;

  Common::Error CancelWrite(const Common::Error& reason) override;
  void AsyncWrite(const BodyBlocks& blocks, const std::shared_ptr<AsyncWriteHandler>& handler) override;

  const BodyBlocks& Blocks() const { return blocks_; }

 private:
  BodyBlocks blocks_;
};

}  // namespace Streams
}  // namespace Http
