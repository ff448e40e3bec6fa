// One piece of a message body: a shared byte buffer and its size.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

namespace Http {

struct BodyBlock {
  std::shared_ptr<uint8_t[]> data;  // freed with array delete when the last owner goes
  uint64_t size = 0;
  uint64_t capacity = 0;  // equal to size in every block the library makes
};

using BodyBlocks = std::vector<BodyBlock>;

// A block of `size` new bytes, not initialised. Throws std::bad_alloc.
BodyBlock MakeBodyBlock(uint64_t size);

}  // namespace Http
