// Growth of the caller-owned ScheduleBuffer in which getters hand back texts and bytes.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <algorithm>
#include <cstring>
#include <new>

#include "include/schedule_internal/api_utils.h"

namespace SchedulerVer3 {
namespace {

// Capacities are 32-bit: a size that does not fit cannot be allocated.
uint32_t CheckedCapacity(uint64_t capacity) {
  if (capacity > UINT32_MAX) throw std::bad_alloc();
  return static_cast<uint32_t>(capacity);
}

// Moves the buffer to a new block of `capacity` bytes, keeping the bytes in use.
void Reallocate(ScheduleBuffer& buffer, uint32_t capacity) {
  auto* data = static_cast<uint8_t*>(ScheduleAllocMemory(capacity));
  const uint32_t keep = std::min(buffer.length, capacity);
  if (keep != 0) std::memcpy(data, buffer.data, keep);
  ScheduleFreeMemory(buffer.data);
  buffer.data = data;
  buffer.capacity = capacity;
}

void ByteGrowth(ScheduleBuffer& buffer, uint32_t n) {
  if (n <= buffer.capacity) return;
  const uint64_t grown = uint64_t(buffer.capacity) + buffer.capacity / 2;
  Reallocate(buffer, CheckedCapacity(std::max<uint64_t>(n, grown)));
}

// A caller's buffer whose fields disagree (no data but a capacity, a length past the capacity)
// is read as what it can safely be: no bytes, or the bytes it has room for.
void Normalize(ScheduleBuffer& buffer) {
  if (buffer.data == nullptr) {
    buffer.capacity = 0;
    buffer.length = 0;
  } else if (buffer.length > buffer.capacity) {
    buffer.length = buffer.capacity;
  }
}

}  // namespace

void ReleaseBuffer(ScheduleBuffer& buffer) noexcept {
  ScheduleFreeMemory(buffer.data);
  buffer.data = nullptr;
  buffer.capacity = 0;
  buffer.length = 0;
}

void ResizeTextBuffer(ScheduleBuffer& buffer, uint32_t n) {
  Normalize(buffer);
  if (n == buffer.length && n < buffer.capacity) return;
  if (n >= buffer.capacity) {
    const uint64_t grown = uint64_t(buffer.capacity) + buffer.capacity / 2;
    Reallocate(buffer, CheckedCapacity(n < grown ? grown : uint64_t(n) + 1));
  }
  if (n > buffer.length) std::memset(buffer.data + buffer.length, 0, n - buffer.length);
  buffer.data[n] = 0;
  buffer.length = n;
}

void ResizeByteBuffer(ScheduleBuffer& buffer, uint32_t n) {
  Normalize(buffer);
  const uint32_t old_length = buffer.length;
  ByteGrowth(buffer, n);
  if (n > old_length) std::memset(buffer.data + old_length, 0, n - old_length);
  buffer.length = n;
}

void InsertBufferBytes(ScheduleBuffer& buffer, uint32_t position, const void* bytes, uint32_t count) {
  if (count == 0) return;
  Normalize(buffer);
  const uint32_t length = buffer.length;
  position = std::min(position, length);
  ByteGrowth(buffer, CheckedCapacity(uint64_t(length) + count));
  std::memmove(buffer.data + position + count, buffer.data + position, length - position);
  if (bytes != nullptr) {
    std::memcpy(buffer.data + position, bytes, count);
  } else {
    std::memset(buffer.data + position, 0, count);
  }
  buffer.length = length + count;
}

void AdoptBlobAsBytes(ScheduleBuffer& buffer, ScheduleErrorBlob& blob) {
  ScheduleFreeMemory(buffer.data);
  buffer.data = blob.data;
  buffer.capacity = blob.data != nullptr ? blob.size : 0;
  buffer.length = buffer.capacity;
  blob.data = nullptr;
  blob.size = 0;
}

void AdoptBlobAsText(ScheduleBuffer& buffer, ScheduleErrorBlob& blob) {
  AdoptBlobAsBytes(buffer, blob);
  if (buffer.length != 0 && buffer.data[buffer.length - 1] == 0) {
    --buffer.length;  // the text's own NUL
    return;
  }
  // An empty blob, or one without its NUL: the text is every byte of it, and a NUL follows.
  const uint32_t length = buffer.length;
  if (length >= buffer.capacity) Reallocate(buffer, CheckedCapacity(uint64_t(length) + 1));
  buffer.data[length] = 0;
  buffer.length = length;
}

}  // namespace SchedulerVer3
