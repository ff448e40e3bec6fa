// Flag bits and values of the native record that the schedule, state and statistics conversions
// read and write, named as in the service's flag tables.
#pragma once

#include <cstdint>

#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// FlagsEx
constexpr uint32_t kFlagsExRetryFailed = 0x8000;
constexpr uint32_t kFlagsExMaxDelayForTrigger = 0x20000;
constexpr uint32_t kFlagsExUnique = 0x100000;
constexpr uint32_t kFlagsExExclusive = 0x200000;
constexpr uint32_t kFlagsExRunAfterDelay = 0x400000;
// FlagsEx2
constexpr uint32_t kFlagsEx2PreventFromSleeping = 0x1;
constexpr uint32_t kFlagsEx2SleepIntervalInUtc = 0x20;
// FlagsLater: every bit but STARTUP (0x2).
constexpr uint32_t kFlagsLaterDelayed = 0xFFFFFFFDu;
// SleepIntervalMask: days in bits 0 to 6, the inversion in bit 7.
constexpr uint8_t kSleepIntervalInverted = 0x80;
// R/O Flags
constexpr uint32_t kReadOnlyWaitingStateChecked = 0x4;

// Native run states (State) and the management states they give.
constexpr uint8_t kNativeStateIdle = 0;
constexpr uint8_t kNativeStateWaiting = 1;
constexpr uint8_t kNativeStateRunning = 2;
constexpr uint8_t kStateWaitingUnchecked = 0;
constexpr uint8_t kStateIdle = 1;
constexpr uint8_t kStateWaiting = 2;
constexpr uint8_t kStateRunning = 4;

// Schedule settings of the Task record.
constexpr uint32_t kNoActivationTimeout = 0xFFFFFFFFu;
constexpr uint8_t kActivationActionSkip = 1;
constexpr uint8_t kActivationActionRun = 2;

// The management state of a record's State byte; false for a state that is none of the three.
bool ManagementStateOf(const ::task_parameters& record, uint8_t& state) noexcept;

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
