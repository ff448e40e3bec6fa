// The native task record as the library's C++ code sees it, with the flag bits that change
// how other fields are read and small helpers on its value types.
#pragma once

#include <cstdint>
#include <cstring>
#include <ctime>

#include "schedule.h"

namespace SchedulerVer3 {

using task_parameters = ::task_parameters;

constexpr uint32_t kTaskRecordSize = sizeof(task_parameters);
constexpr uint32_t kTaskTextUnits = SCHEDULE_TEXT_UNITS;

// Flags
constexpr uint32_t kTaskFlagEnabled = 0x00000001;
constexpr uint32_t kTaskFlagAutoDelete = 0x00000002;
constexpr uint32_t kTaskFlagAccount = 0x00000400;  // runs under User with Password
constexpr uint32_t kTaskFlagUseShowWindow = 0x01000000;  // ShowWindow applies

// FlagsEx
constexpr uint32_t kTaskFlagExUtcTime = 0x00000040;  // Time, Begin, End and EndTime are UTC
constexpr uint32_t kTaskFlagExWhenTimeInterval = 0x00001000;  // recurring time-interval condition
constexpr uint32_t kTaskFlagExTimeIntervalInUtc = 0x02000000;
constexpr uint32_t kTaskFlagExSkipRun = 0x08000000;  // SkipCount and AlreadySkipped apply

// FlagsEx2
constexpr uint32_t kTaskFlagEx2PreventFromSleeping = 0x00000001;  // prevent-from-sleep interval
constexpr uint32_t kTaskFlagEx2WhenAc = 0x00000010;  // power condition with BatteryLevel
constexpr uint32_t kTaskFlagEx2SleepIntervalInUtc = 0x00000020;

// ManagementMarks
constexpr uint8_t kManagementMarkDelete = 0x01;

// Weekday masks of the time-interval and sleep conditions: bit 7 marks the mask as inverted.
constexpr uint8_t kWeekdayMaskInverted = 0x80;

// State
constexpr uint8_t kTaskStateIdle = 0;
constexpr uint8_t kTaskStateWaiting = 1;
constexpr uint8_t kTaskStateRunning = 2;

// MonthlyExMode bits
constexpr uint8_t kMonthlyExModeMonthMask = 0x01;
constexpr uint8_t kMonthlyExModeDayMask = 0x02;
constexpr uint8_t kMonthlyExModeWeekdays = 0x04;

// The 64-bit task id: UserIndex in the high half.
constexpr uint64_t MakeTaskId(uint32_t user_index, uint32_t low) { return (uint64_t(user_index) << 32) | low; }

// True when all 3372 bytes are zero.
bool IsTaskEmpty(const task_parameters& record);

// 00:00:00 counts as not set.
constexpr bool IsTimeOfDaySet(const ScheduleTimeOfDay& time) {
  return time.Second != 0 || time.Minute != 0 || time.Hour != 0;
}

// A date or stamp is set when its day is 1-31 and its month 1-12.
constexpr bool IsDaySet(uint8_t day, uint8_t month) { return day >= 1 && day <= 31 && month >= 1 && month <= 12; }
constexpr bool IsDateSet(const ScheduleDate& date) { return IsDaySet(date.Day, date.Month); }
constexpr bool IsTimeStampSet(const ScheduleTimeStamp& stamp) { return IsDaySet(stamp.Day, stamp.Month); }

// Conversions between a C tm and a stamp (month 1-12, full year, daylight code).
ScheduleTimeStamp TimeStampFromTm(const std::tm& tm);
std::tm TmFromTimeStamp(const ScheduleTimeStamp& stamp);

// Text fields: the units up to the first NUL (at most 255), and a bounded copy that always
// leaves a NUL in the array (returns the units written, without the NUL).
size_t TaskTextLength(const ScheduleWChar (&field)[SCHEDULE_TEXT_UNITS]);
size_t SetTaskText(ScheduleWChar (&field)[SCHEDULE_TEXT_UNITS], const char16_t* text);
// The same copy between a text field, a caller's array of SCHEDULE_TEXT_UNITS units or a caller's
// text (a null one counts as empty) on either side, any of which may lie at an odd address.
size_t CopyRecordText(void* to, const void* from);

}  // namespace SchedulerVer3
