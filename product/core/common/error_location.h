// Where an error was raised: recorded in every error node the library makes.
#pragma once

#include <cstdint>

namespace Common {

struct ErrorLocation {
  uint64_t hash;         // identifier of the raise site, fixed at build time
  const char* file;      // logical source name, e.g. "product/core/common/error"
  const char* function;  // plain name of the raising function
  uint32_t line;         // source line, 0 when none
};

// 64-bit FNV-1a of a source name: the per-file constant of the location hashes.
constexpr uint64_t SourceFileHash(const char* name) {
  uint64_t h = 0xcbf29ce484222325ull;
  for (; *name != '\0'; ++name) {
    h ^= static_cast<unsigned char>(*name);
    h *= 0x100000001b3ull;
  }
  return h;
}

// A raise site's location. The hash is the file's constant plus the line, evaluated at
// compile time, so the same site has the same hash in every build and every binary.
template <uint64_t Hash>
struct LocationHash {
  static constexpr uint64_t value = Hash;
};

}  // namespace Common

// ERROR_LOCATION("product/core/file/zipfile", "ReadDirectory", 120): a location with a fixed line.
#define ERROR_LOCATION(file, function, line)                                             \
  ::Common::ErrorLocation {                                                              \
    ::Common::LocationHash<::Common::SourceFileHash(file) + uint64_t(line)>::value, file, \
        function, uint32_t(line)                                                         \
  }

// ERROR_HERE("ReadDirectory"): the location of this line in the unit's own source name, which
// each .cpp file names once with `#define SCHEDULE_SOURCE_FILE "product/core/file/zipfile"`.
#define ERROR_HERE(function) ERROR_LOCATION(SCHEDULE_SOURCE_FILE, function, __LINE__)
