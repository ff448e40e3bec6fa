// Exports that need no service: the builds, the operating system and the GUID generator; the
// connection option; and the widening of 8-bit text to UTF-16.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <limits>
#include <new>

#include "product/core/common/random.h"
#include "product/schedule/ver2/lib/api_service.h"

namespace SchedulerVer3 {
namespace {

constexpr uint32_t kLibraryBuild = 11523;
constexpr uint32_t kAgentBuild = 0;
constexpr uint32_t kPlatformLinux = 3;
constexpr uint32_t kWindowsVersion = 0;

constexpr size_t kGuidBytes = 16;

}  // namespace

int32_t SetConnectionOption(ScheduleConnection** handle, uint64_t value, ScheduleErrorBlob* blob) {
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob)) return 0;
    EmptyErrorBlob(blob);
    (*handle)->option = value;
    return 1;
  });
}

void WidenCountedString(char16_t** out, const uint8_t* bytes, int32_t count) {
  const size_t n = count > 0 ? static_cast<size_t>(count) : 0;
  const size_t size = (n + 1) * sizeof(char16_t);
  // The allocator takes 32-bit sizes: the largest count would not fit.
  if (size > std::numeric_limits<uint32_t>::max()) throw std::bad_alloc();
  auto* text = static_cast<char16_t*>(ScheduleAllocMemory(static_cast<uint32_t>(size)));
  for (size_t i = 0; i < n; ++i) text[i] = bytes[i];
  text[n] = 0;
  *out = text;
}

void WidenCString(char16_t** out, const char* text) {
  if (text == nullptr) {
    *out = nullptr;
    return;
  }
  const size_t length = std::strlen(text);
  if (length > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw std::bad_alloc();
  WidenCountedString(out, reinterpret_cast<const uint8_t*>(text), static_cast<int32_t>(length));
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

// None of these reads the handle.

extern "C" SCHEDULE_API int32_t ScheduleGetLibBuild(ScheduleConnection** /*handle*/, uint32_t* build,
                                                    ScheduleErrorBlob* blob) {
  return AnswerLocally(blob, build, kLibraryBuild);
}

extern "C" SCHEDULE_API int32_t ScheduleGetAgentBuild(ScheduleConnection** /*handle*/, uint32_t* build,
                                                      ScheduleErrorBlob* blob) {
  return AnswerLocally(blob, build, kAgentBuild);
}

extern "C" SCHEDULE_API int32_t ScheduleGetComputerOS(ScheduleConnection** /*handle*/, uint32_t* os,
                                                      ScheduleErrorBlob* blob) {
  return AnswerLocally(blob, os, kPlatformLinux);
}

extern "C" SCHEDULE_API int32_t ScheduleGetWinVer(ScheduleConnection** /*handle*/, uint32_t* version,
                                                  ScheduleErrorBlob* blob) {
  return AnswerLocally(blob, version, kWindowsVersion);
}

extern "C" SCHEDULE_API void ScheduleCreateGuid(uint8_t* guid) {
  if (guid == nullptr) return;
  Common::GetRandomBytes(guid, kGuidBytes);
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);  // the variant of RFC 4122
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);  // version 4 in the word at bytes 6 and 7
}
