// The native flag bits of the run conditions, shared by the two directions of the condition
// conversion.
#pragma once

#include <cstdint>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace ConditionBits {

// Flags
constexpr uint32_t kOnceDayRun = 0x8000000;

// FlagsEx
constexpr uint32_t kWhenIdle = 0x20;
constexpr uint32_t kWhenLoggedOff = 0x400;
constexpr uint32_t kWhenTimeInterval = 0x1000;
constexpr uint32_t kWhenTimeSinceLastBackup = 0x2000;
constexpr uint32_t kWhenHostAvailable = 0x4000;
constexpr uint32_t kWhenDeviceChanged = 0x800000;
constexpr uint32_t kTimeIntervalInUtc = 0x2000000;

// FlagsEx2
constexpr uint32_t kWhenAc = 0x10;
constexpr uint32_t kUnlessOnBannedWifi = 0x40;
constexpr uint32_t kWhenIpRanges = 0x100;
constexpr uint32_t kExcludeIpRanges = 0x200;
constexpr uint32_t kUnlessOnMeteredConnection = 0x400;
constexpr uint32_t kWhenOnAllowedWifi = 0x800;
constexpr uint32_t kWhenOnline = 0x2000;

// FlagsLater
constexpr uint32_t kLaterOnceDay = 0x40;
constexpr uint32_t kLaterIdle = 0x80;
constexpr uint32_t kLaterLoggedOff = 0x100;
constexpr uint32_t kLaterTimeInterval = 0x200;
constexpr uint32_t kLaterHostAvailable = 0x400;
constexpr uint32_t kLaterLastBackup = 0x800;
constexpr uint32_t kLaterDeviceChanged = 0x1000;
constexpr uint32_t kLaterAc = 0x4000;
constexpr uint32_t kLaterBannedWifi = 0x8000;
constexpr uint32_t kLaterIpRanges = 0x20000;
constexpr uint32_t kLaterMeteredConnection = 0x40000;
constexpr uint32_t kLaterAllowedWifi = 0x80000;
constexpr uint32_t kLaterOnline = 0x100000;

// The day-mask byte of the time-interval condition: bits 0 to 6 the days, bit 7 inverted.
constexpr uint8_t kDayMaskDays = 0x7F;
constexpr uint8_t kDayMaskInverted = 0x80;

// The separator of the IP-range list text.
constexpr char kIpRangeSeparator = ';';

}  // namespace ConditionBits
}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
