// Request methods, numbered in the order of RFC 7231 section 4.1.
#pragma once

#include <cstdint>

namespace Http {

// One byte; values other than the named ones may occur and are kept as they are.
enum class HttpMethod : uint8_t {
  kGet = 0,
  kHead = 1,
  kPost = 2,
  kPut = 3,
  kDelete = 4,
  kConnect = 5,
  kOptions = 6,
  kTrace = 7,
  kUnknown = 16,  // no method has it; the server emulator answers it 400
};

}  // namespace Http
