// Helpers of the alarm conversions for their client calls: each call gets the manager's
// connection (null without a manager), the entry's native id and an error-out record of its own,
// and answers the client's error (empty on success).
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "product/core/common/error.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
// Native record bits of the alarm triggers, as the service's flag tables name them.
namespace AlarmBits {
constexpr uint32_t kFlagOnce = 0x4;
constexpr uint32_t kFlagTime = 0x10;
constexpr uint32_t kFlagLogon = 0x20;
constexpr uint32_t kFlagStartup = 0x100;
constexpr uint32_t kFlagShutdown = 0x200;
constexpr uint32_t kFlagHidden = 0x800;
constexpr uint32_t kFlagOnline = 0x1000;  // RESERVED2
constexpr uint32_t kFlagToken = 0x8000;
constexpr uint32_t kFlagReboot = 0x4000000;
constexpr uint32_t kLaterStartup = 0x2;
constexpr uint32_t kLaterMutexes = 0x4;
constexpr uint32_t kExShellAuto = 0x4;
constexpr uint32_t kExUtcTime = 0x40;
constexpr uint32_t kExLogon = 0x100;
constexpr uint32_t kExLogoff = 0x200;
constexpr uint32_t kExTaskFinish = 0x800;
constexpr uint32_t kExDeviceChanged = 0x10000;
constexpr uint32_t kExEventLog = 0x40000;
constexpr uint32_t kExWakeUp = 0x1000000;
constexpr uint32_t kExSkipRun = 0x8000000;
constexpr uint32_t kEx2OnAc = 0x80;
}  // namespace AlarmBits

namespace AlarmClient {

inline ScheduleConnection** ConnectionOf(ScheduleManager* manager) {
  return manager != nullptr ? Connection(*manager) : nullptr;
}

// Runs call(ScheduleErrorBlob*) -> non-zero on success; the error it left when it failed.
template <typename Call>
Common::Error Run(Call&& call) {
  ClientRecord record;
  if (std::forward<Call>(call)(record.get()) != 0) return Common::Error();
  return record.Error();
}

// A text getter's bytes up to the first NUL, each widened to one unit.
template <typename Getter>
Common::Error ReadText(Getter getter, ScheduleManager* manager, uint64_t id, std::u16string& out) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  Common::Error error = Run([&](ScheduleErrorBlob* blob) { return getter(ConnectionOf(manager), id, &buffer, blob); });
  out.clear();
  if (buffer.data != nullptr)
    for (uint32_t i = 0; i < buffer.length && buffer.data[i] != 0; ++i) out.push_back(char16_t(buffer.data[i]));
  ScheduleFreeMemory(buffer.data);
  return error;
}

// A 32-bit getter's value (0 when the call failed).
template <typename Getter>
Common::Error ReadNumber(Getter getter, ScheduleManager* manager, uint64_t id, uint32_t& out) {
  out = 0;
  return Run([&](ScheduleErrorBlob* blob) { return getter(ConnectionOf(manager), id, &out, blob); });
}

// Sends a text to a text setter with its byte length (the empty text as "").
template <typename Setter>
Common::Error WriteText(Setter setter, ScheduleManager* manager, uint64_t id, const std::string& text) {
  return Run([&](ScheduleErrorBlob* blob) {
    return setter(ConnectionOf(manager), id, text.c_str(), blob, static_cast<int32_t>(text.size()));
  });
}

template <typename Setter>
Common::Error WriteNumber(Setter setter, ScheduleManager* manager, uint64_t id, uint32_t value) {
  return Run([&](ScheduleErrorBlob* blob) { return setter(ConnectionOf(manager), id, value, blob); });
}

// The units of a text up to its first NUL, as a String's new content.
inline void AssignUnits(String& target, const std::u16string& units) {
  AssignString(target, units.data(), units.size());
}

}  // namespace AlarmClient
}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
