// Little-endian fields of the chunk payloads, read and written byte by byte so that records
// need no alignment.
#pragma once

#include <cstddef>
#include <cstdint>

namespace BackupBytes {

template <typename T>
inline void Put(uint8_t* at, T value) {
  for (size_t i = 0; i < sizeof(T); ++i) at[i] = static_cast<uint8_t>(static_cast<uint64_t>(value) >> (8 * i));
}

template <typename T>
inline T Get(const uint8_t* at) {
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(at[i]) << (8 * i);
  return static_cast<T>(value);
}

}  // namespace BackupBytes
