// Bodies made of a fixed sequence of shared byte blocks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/body.h"
#include "http/body_block.h"

namespace Http {

// Writing and copying share the blocks' buffers; Data answers the first block whenever it
// covers what is asked and otherwise one contiguous copy, made at most once per body.
class BlockChainBody : public Body {
 public:
  BlockChainBody();  // no blocks: size 0, Data answers null
  explicit BlockChainBody(BodyBlocks blocks);
  ~BlockChainBody() override;

  bool IsBuffered() const override { return true; }
  const uint8_t* Data(uint64_t max) const override;
  uint64_t Size() const override;
  std::shared_ptr<Async::Job> AsyncWrite(Streams::AsyncWriteStream& stream,
                                         Streams::AsyncWriteHandler& handler) override;

  const BodyBlocks& Blocks() const { return blocks_; }

 private:
  struct FlatCopy {
    std::shared_ptr<uint8_t[]> data;
    uint64_t offset = 0;
    uint64_t size = 0;
  };

  BodyBlocks blocks_;
  mutable FlatCopy flat_;  // made by the first Data call that the first block does not cover
};

// A body of one block.
class BlockBody : public BlockChainBody {
 public:
  explicit BlockBody(BodyBlock block);
};

// A body holding a copy of a text's bytes in one block of exactly its length.
class StringBody : public BlockBody {
 public:
  explicit StringBody(const std::string& text);
};

}  // namespace Http
