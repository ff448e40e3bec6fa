/* The public header compiled as C99: record sizes and field offsets checked against a table,
   and the memory functions called through the shared library. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <schedule.h>

struct Row {
  const char* name;
  size_t actual;
  size_t expected;
};

#define SIZE(type, bytes) {"sizeof " #type, sizeof(type), bytes}
#define AT(type, field, offset) {#type "." #field, offsetof(type, field), offset}

static const struct Row kRows[] = {
    SIZE(ScheduleErrorBlob, 12),
    SIZE(ScheduleBuffer, 16),
    SIZE(ScheduleMessage, 3388),
    SIZE(task_parameters, 3372),
    SIZE(ScheduleTimeStamp, 8),
    SIZE(ScheduleDate, 4),
    SIZE(ScheduleTimeOfDay, 3),
    SIZE(RunRecord, 44),
    SIZE(ScheduleServiceStatus, 24),
    AT(ScheduleErrorBlob, size, 8),
    AT(ScheduleBuffer, capacity, 8),
    AT(ScheduleBuffer, length, 12),
    AT(ScheduleMessage, Code, 4),
    AT(ScheduleMessage, Parameter, 8),
    AT(ScheduleMessage, TaskIdLow, 12),
    AT(ScheduleMessage, Body, 16),
    AT(ScheduleMessage, Body.Task.UserIndex, 3312),
    AT(ScheduleMessage, Body.Task.Guid, 2280),
    AT(ScheduleTimeStamp, Year, 5),
    AT(ScheduleTimeStamp, Daylight, 7),
    AT(ScheduleDate, Year, 2),
    AT(RunRecord, Exited, 16),
    AT(RunRecord, ExitCode, 32),
    AT(task_parameters, Type, 4),
    AT(task_parameters, Time, 5),
    AT(task_parameters, Begin, 8),
    AT(task_parameters, End, 12),
    AT(task_parameters, Trigger, 16),
    AT(task_parameters, Trigger.Weekly.WeekDays, 18),
    AT(task_parameters, Trigger.MonthlyDate.Months, 20),
    AT(task_parameters, Trigger.MonthlyDow.Months, 18),
    AT(task_parameters, Trigger.MonthlyEx.DaySelector, 20),
    AT(task_parameters, Trigger.MonthlyEx.MonthWeeks, 24),
    AT(task_parameters, Trigger.MonthlyEx.MonthlyExMode, 25),
    AT(task_parameters, ExecCmd, 28),
    AT(task_parameters, ExecFlags, 540),
    AT(task_parameters, ExecDir, 544),
    AT(task_parameters, Product, 1056),
    AT(task_parameters, Last, 1060),
    AT(task_parameters, LastChanged, 1104),
    AT(task_parameters, RemainingAutoEnableDelay, 1112),
    AT(task_parameters, LastTried, 1120),
    AT(task_parameters, LastError, 1136),
    AT(task_parameters, PrevSucc, 1140),
    AT(task_parameters, ReadOnlyFlags, 1184),
    AT(task_parameters, State, 1188),
    AT(task_parameters, RunKind, 1189),
    AT(task_parameters, NextTry, 1192),
    AT(task_parameters, NextRetry, 1200),
    AT(task_parameters, LastTryFailFlags, 1208),
    AT(task_parameters, RunCounter, 1212),
    AT(task_parameters, ProcessId, 1216),
    AT(task_parameters, RetriesLeft, 1220),
    AT(task_parameters, User, 1224),
    AT(task_parameters, Password, 1736),
    AT(task_parameters, Mutexes, 2248),
    AT(task_parameters, FlagsLater, 2260),
    AT(task_parameters, Guid, 2264),
    AT(task_parameters, ExecApp, 2776),
    AT(task_parameters, ProductSpecificFlags, 3288),
    AT(task_parameters, ShowWindow, 3292),
    AT(task_parameters, Delay, 3294),
    AT(task_parameters, UserIndex, 3296),
    AT(task_parameters, AutoDeleteDelay, 3300),
    AT(task_parameters, AlreadySkipped, 3312),
    AT(task_parameters, FlagsEx, 3316),
    AT(task_parameters, TimeInterval, 3320),
    AT(task_parameters, EndTime, 3324),
    AT(task_parameters, ManagementMarks, 3327),
    AT(task_parameters, RepeatInterval, 3328),
    AT(task_parameters, RepeatTimes, 3332),
    AT(task_parameters, RepeatCounter, 3336),
    AT(task_parameters, RecurringTimeIntervalStart, 3340),
    AT(task_parameters, RecurringTimeIntervalDuration, 3343),
    AT(task_parameters, SkipCount, 3347),
    AT(task_parameters, FlagsEx2, 3351),
    AT(task_parameters, DayMaskForTimeIntervalCondition, 3355),
    AT(task_parameters, SleepIntervalMask, 3356),
    AT(task_parameters, SleepIntervalStart, 3357),
    AT(task_parameters, SleepIntervalDuration, 3360),
    AT(task_parameters, BatteryLevel, 3364),
    AT(task_parameters, ExecDelay, 3368),
    AT(ScheduleServiceStatus, Flags, 8),
    AT(ScheduleServiceStatus, BatteryLevel, 20),
};

int main(void) {
  int failures = 0;
  size_t i;
  unsigned char* block;
  for (i = 0; i < sizeof kRows / sizeof kRows[0]; ++i) {
    if (kRows[i].actual != kRows[i].expected) {
      printf("%s: %lu, expected %lu\n", kRows[i].name, (unsigned long)kRows[i].actual,
             (unsigned long)kRows[i].expected);
      ++failures;
    }
  }
  block = (unsigned char*)ScheduleAllocMemory(0);
  if (block == NULL) {
    printf("ScheduleAllocMemory(0) gave null\n");
    ++failures;
  } else {
    block[0] = 1;
  }
  ScheduleFreeMemory(block);
  ScheduleFreeMemory(NULL);
  if (failures == 0) printf("%lu layout checks passed\n", (unsigned long)(sizeof kRows / sizeof kRows[0]));
  return failures == 0 ? 0 : 1;
}
