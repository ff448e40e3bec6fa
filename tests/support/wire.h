// Offsets of the request message and the task record as the service sees them. Test code states
// them here on its own, so that tests check the library's layout instead of repeating it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ScheduleTest {
namespace Wire {

constexpr uint32_t kMessageSize = 3388;  // 16-byte header + one task record
constexpr uint32_t kRecordSize = 3372;
constexpr uint32_t kHeaderSize = 16;
constexpr uint32_t kShortHeadSize = 20;  // header + high half of a u64 task id

// Header words.
constexpr size_t kLead = 0;       // the constant 4
constexpr size_t kCode = 4;       // request code; in the reply the status
constexpr size_t kParameter = 8;  // parameter word
constexpr size_t kIdLow = 12;     // low half of the task id (or a whole u64 in short forms)
constexpr size_t kBody = 16;      // the record
constexpr size_t kShortArgs = 20;

// Record offsets (from the start of the record) and their message offsets.
constexpr size_t kRecordFlags = 0;
constexpr size_t kRecordType = 4;
constexpr size_t kRecordExecCmd = 28;
constexpr size_t kRecordProduct = 1056;
constexpr size_t kRecordUser = 1224;
constexpr size_t kRecordGuid = 2264;
constexpr size_t kRecordUserIndex = 3296;
constexpr size_t kRecordExecDelay = 3368;
constexpr size_t kTextUnits = 256;

constexpr size_t kMessageGuid = kBody + kRecordGuid;            // 2280
constexpr size_t kMessageUserIndex = kBody + kRecordUserIndex;  // 3312

// Statuses the library interprets.
constexpr uint32_t kStatusMoreData = 24;
constexpr uint32_t kStatusUnsupported = 50;
constexpr uint32_t kStatusWaitTimeout = 1053;
constexpr uint32_t kStatusNotFound = 15000;
constexpr uint32_t kStatusAlreadyRunning = 15001;

// Little-endian access to byte vectors; reads past the end give 0, writes past it grow nothing.
inline uint32_t GetU32(const std::vector<uint8_t>& b, size_t off) {
  uint32_t v = 0;
  if (off + 4 <= b.size()) std::memcpy(&v, b.data() + off, 4);
  return v;
}
inline uint64_t GetU64(const std::vector<uint8_t>& b, size_t off) {
  uint64_t v = 0;
  if (off + 8 <= b.size()) std::memcpy(&v, b.data() + off, 8);
  return v;
}
inline void PutU32(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  if (off + 4 <= b.size()) std::memcpy(b.data() + off, &v, 4);
}
inline void PutU64(std::vector<uint8_t>& b, size_t off, uint64_t v) {
  if (off + 8 <= b.size()) std::memcpy(b.data() + off, &v, 8);
}
inline uint32_t GetU32(const void* p, size_t off) {
  uint32_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 4);
  return v;
}
inline uint64_t GetU64(const void* p, size_t off) {
  uint64_t v;
  std::memcpy(&v, static_cast<const uint8_t*>(p) + off, 8);
  return v;
}
inline void PutU32(void* p, size_t off, uint32_t v) {
  std::memcpy(static_cast<uint8_t*>(p) + off, &v, 4);
}
inline void PutU64(void* p, size_t off, uint64_t v) {
  std::memcpy(static_cast<uint8_t*>(p) + off, &v, 8);
}

// A UTF-16 text field (at most `units` units, up to its NUL).
inline std::u16string GetText16(const uint8_t* p, size_t units = kTextUnits) {
  std::u16string s;
  for (size_t i = 0; i < units; ++i) {
    char16_t c;
    std::memcpy(&c, p + 2 * i, 2);
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}
// Writes the text and a NUL into a field of `units` units; the text is cut to units - 1.
inline void PutText16(uint8_t* p, const std::u16string& text, size_t units = kTextUnits) {
  const size_t n = text.size() < units ? text.size() : units - 1;
  std::memcpy(p, text.data(), 2 * n);
  std::memset(p + 2 * n, 0, 2);
}

}  // namespace Wire
}  // namespace ScheduleTest
