// Strings and string arrays of the management model. A string may hold a password, so every
// buffer of one is wiped when it is freed or replaced.
#include <algorithm>
#include <cstring>
#include <functional>
#include <new>

#include "product/schedule/management/model.h"
#include "product/schedule/ver2/lib/secret.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// The largest capacity whose byte size ScheduleAllocMemory can be asked for.
constexpr uint64_t kMaxUnits = UINT32_MAX / sizeof(char16_t);
constexpr uint64_t kMaxItems = UINT32_MAX / sizeof(String);

// Growth of a string that needs n units: capacity + capacity / 2 (u32 arithmetic) when n is
// below that, else n + 1 (room for the NUL).
uint64_t GrownCapacity(uint32_t capacity, uint64_t n) {
  const uint32_t grown = capacity + capacity / 2;
  return n < grown ? grown : n + 1;
}

// n units from `units` (which may lie anywhere, also in the target's own buffer) and a NUL. A
// string without room for them gets a new buffer by the growth rule; the old one is freed only
// after the copy. On failure nothing changes.
void AssignUnits(String& target, const char16_t* units, uint64_t n) {
  if (n == 0) {
    target.length = 0;
    return;
  }
  if (target.data == nullptr || n >= target.capacity) {
    const uint64_t capacity = GrownCapacity(target.data == nullptr ? 0 : target.capacity, n);
    if (capacity > kMaxUnits) throw std::bad_alloc();
    auto* data = static_cast<char16_t*>(ScheduleAllocMemory(static_cast<uint32_t>(capacity * sizeof(char16_t))));
    std::memcpy(data, units, n * sizeof(char16_t));
    FreeWiped(target.data);
    target.data = data;
    target.capacity = static_cast<uint32_t>(capacity);
  } else {
    std::memmove(target.data, units, n * sizeof(char16_t));
  }
  target.data[n] = 0;
  target.length = static_cast<uint32_t>(n);
}

// The units a reader may use: none when the data is missing.
uint64_t UsableLength(const String& text) { return text.data == nullptr ? 0 : text.length; }

// Keeps n units from unit p of the target's own text, moved to the front.
void KeepOwnUnits(String& target, uint64_t p, uint64_t n) {
  if (n != 0) {
    if (p != 0) std::memmove(target.data, target.data + p, n * sizeof(char16_t));
    target.data[n] = 0;
  }
  target.length = static_cast<uint32_t>(n);
}

bool PointsInto(const String& target, const char16_t* text) {
  if (target.data == nullptr || text == nullptr) return false;
  const std::less<const char16_t*> before;
  return !before(text, target.data) && before(text, target.data + target.length);
}

}  // namespace

String& AssignSubstring(String& target, const String& source, uint64_t position, uint64_t count) {
  const uint64_t length = UsableLength(source);
  const uint64_t p = std::min<uint64_t>(position, length);
  const uint64_t n = std::min<uint64_t>(length - p, count);
  if (&target == &source) {
    KeepOwnUnits(target, p, n);
  } else {
    AssignUnits(target, n == 0 ? nullptr : source.data + p, n);
  }
  return target;
}

String& AssignString(String& target, const char16_t* text, uint64_t length) {
  if (PointsInto(target, text)) {
    const uint64_t p = static_cast<uint64_t>(text - target.data);
    KeepOwnUnits(target, p, std::min<uint64_t>(length, target.length - p));
  } else {
    AssignUnits(target, text, text == nullptr ? 0 : length);
  }
  return target;
}

String& AssignString(String& target, const char16_t* text) {
  uint64_t length = 0;
  if (text != nullptr)
    while (text[length] != 0) ++length;
  return AssignString(target, text, length);
}

void CopyString(String& target, const String& source) {
  String copy{nullptr, 0, 0};
  AssignSubstring(copy, source, 0, UsableLength(source));
  target = copy;
}

void FreeString(String& text) noexcept {
  FreeWiped(text.data);
  text = String{nullptr, 0, 0};
}

std::u16string ToU16String(const String& text) {
  if (UsableLength(text) == 0) return {};
  return std::u16string(text.data, text.length);
}

std::string NarrowCopy(const char16_t* units, int32_t count) {
  std::string out(count > 0 ? static_cast<size_t>(count) : 0, '\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(units[i] & 0xFF);
  return out;
}

std::u16string WidenCopy(const uint8_t* bytes, int32_t count) {
  std::u16string out(count > 0 ? static_cast<size_t>(count) : 0, u'\0');
  for (size_t i = 0; i < out.size(); ++i) out[i] = bytes[i];
  return out;
}

// ---- String arrays ----

void StringArrayAppend(StringArray& array, const String& text) {
  // An array without items holds nothing, whatever its counts say.
  const uint32_t count = array.items == nullptr ? 0 : array.count;
  const uint32_t capacity = array.items == nullptr ? 0 : array.capacity;
  const uint64_t needed = uint64_t(count) + 1;
  if (needed <= capacity) {
    CopyString(array.items[count], text);
    array.count = static_cast<uint32_t>(needed);
    return;
  }
  const uint32_t grown = capacity + capacity / 2;
  const uint64_t new_capacity = needed < grown ? grown : needed;
  if (new_capacity > kMaxItems) throw std::bad_alloc();
  const uint32_t bytes = static_cast<uint32_t>(new_capacity * sizeof(String));
  auto* items = static_cast<String*>(ScheduleAllocMemory(bytes));
  std::memset(static_cast<void*>(items), 0, bytes);
  uint32_t copied = 0;
  try {
    for (; copied < count; ++copied) CopyString(items[copied], array.items[copied]);
    CopyString(items[copied], text);
  } catch (...) {
    for (uint32_t i = 0; i < copied; ++i) FreeString(items[i]);
    FreeWiped(items);
    throw;
  }
  for (uint32_t i = 0; i < count; ++i) FreeWiped(array.items[i].data);
  FreeWiped(array.items);
  array.items = items;
  array.capacity = static_cast<uint32_t>(new_capacity);
  array.count = static_cast<uint32_t>(needed);
}

void FreeStringArray(StringArray& array) noexcept {
  if (array.items != nullptr)
    for (uint32_t i = 0; i < array.count; ++i) FreeWiped(array.items[i].data);
  FreeWiped(array.items);
  array = StringArray{nullptr, 0, 0};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
