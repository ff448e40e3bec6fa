/* The public header as a C or C++ program sees it (built as C89, C99, C11 and C++): record sizes
   and field offsets checked against a table, the named values of the records checked against
   theirs, the memory functions called through the shared library, and a GUID made by the library
   read through the GUID record. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include <schedule.h>

/* Two tables of Row pair a number the compiler takes from schedule.h with the number that users of
   the library rely on. main passes both through CheckRows, then calls the library for GUIDs and
   memory, and adds each mismatch to one failure count that decides the exit status. Table entries
   are compile-time constants, so only the GUID and memory steps depend on how the library behaves
   at run time. */
struct Row {
  /* The macros below fill a row by position, so name, actual and expected must keep this order. */
  const char* name;
  size_t actual;
  size_t expected;
};

/* The # operator turns the argument into text unexpanded, so a failure line names the type as it
   is spelled in the table. */
#define SIZE(type, bytes) {"sizeof " #type, sizeof(type), bytes}
/* offsetof also takes a nested path such as Body.Task.Guid, and then counts from the start of the
   outermost record. */
#define AT(type, field, offset) {#type "." #field, offsetof(type, field), offset}

/* Sizes and offsets are in bytes and agree with each other: Body starts at 16 and Guid lies at
   2264 within task_parameters, so Body.Task.Guid is 16 + 2264 = 2280, and the whole message is 16
   + 3372 = 3388. ScheduleErrorBlob shows that the records are packed for 8-byte pointers: 8 + 4 =
   12, where natural alignment would pad it to 16. */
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

/* The parentheses make the cast cover a whole expression such as A | B. Where size_t has 64 bits,
   a top-bit flag defined as a negative int would widen to 0xFFFFFFFF80000000 and fail against
   0x80000000u, so signedness is checked too. */
#define VALUE(name, expected) {#name, (size_t)(name), expected}

/* A sample of every family of named values, with the values the service and the report use. */
static const struct Row kValues[] = {
    VALUE(SCHEDULE_TASK_FLAG_ENABLED | SCHEDULE_TASK_FLAG_TIME, 0x11),
    VALUE(SCHEDULE_TASK_FLAG_ACCOUNT, 0x400),
    VALUE(SCHEDULE_TASK_FLAG_USE_SHOW_WINDOW, 0x1000000),
    VALUE(SCHEDULE_TASK_FLAG_LOCAL_SYSTEM, 0x80000000u),
    VALUE(SCHEDULE_TASK_FLAG_EX_UTC_TIME, 0x40),
    VALUE(SCHEDULE_TASK_FLAG_EX_WHEN_TIME_INTERVAL, 0x1000),
    VALUE(SCHEDULE_TASK_FLAG_EX_SKIP_RUN, 0x8000000),
    VALUE(SCHEDULE_TASK_FLAG_EX2_PREVENT_FROM_SLEEPING, 0x1),
    VALUE(SCHEDULE_TASK_FLAG_EX2_WHEN_AC, 0x10),
    VALUE(SCHEDULE_TASK_FLAG_EX2_WHEN_ONLINE, 0x2000),
    VALUE(SCHEDULE_RUN_CONDITION_ONCE_DAY, 0x40),
    VALUE(SCHEDULE_RUN_CONDITION_ONLINE, 0x100000),
    VALUE(SCHEDULE_READ_ONLY_DELETED, 0x1),
    VALUE(SCHEDULE_READ_ONLY_ALLOWED_WIFI_MATCHED, 0x80),
    VALUE(SCHEDULE_CAPABILITY_WHEN_AC, 0x80000000u),
    VALUE(SCHEDULE_SERVICE_FLAG_NO_NETWORK, 0x2),
    VALUE(SCHEDULE_SERVICE_FLAG_AC, 0x20000000),
    VALUE(SCHEDULE_EXEC_CREATE_NO_WINDOW, 0x8000000),
    VALUE(SCHEDULE_SW_FORCEMINIMIZE, 11),
    VALUE(SCHEDULE_RUN_KIND_AC, 23),
    VALUE(SCHEDULE_PRODUCT_9X, 6),
    VALUE(SCHEDULE_PLATFORM_LINUX, 3),
    VALUE(SCHEDULE_TRIGGER_MONTHLY_EX, 4),
    VALUE(SCHEDULE_WEEKDAY_SUNDAY | SCHEDULE_WEEKDAY_SATURDAY, 0x41),
    VALUE(SCHEDULE_WEEKDAY_ALL, 0x7F),
    VALUE(SCHEDULE_MONTHDAY(1) | SCHEDULE_MONTHDAY(31), 0x40000001),
    VALUE(SCHEDULE_MONTHDAY_LAST, 0x80000000u),
    VALUE(SCHEDULE_MONTH_DECEMBER, 0x800),
    VALUE(SCHEDULE_WEEK_LAST, 0x10),
    VALUE(SCHEDULE_MONTHLY_EX_WEEKDAYS, 6),
    VALUE(SCHEDULE_MANAGEMENT_MARK_DELETE, 1),
    VALUE(SCHEDULE_CHANGE_TIMED_OUT, 219),
    VALUE(SCHEDULE_TASK_STATE_RUNNING, 4),
    VALUE(SCHEDULE_GLOBAL_CHANGE_NO_NETWORK, 0x20),
};

/* Goes on after a mismatch, so one run reports every wrong row. The caller passes the count
   because the array arrives here as a pointer. */
static int CheckRows(const struct Row* rows, size_t count) {
  int failures = 0;
  size_t i;
  for (i = 0; i < count; ++i) {
    if (rows[i].actual != rows[i].expected) {
      /* C89 has no printf format for size_t, hence the casts to unsigned long. */
      printf("%s: %lu, expected %lu\n", rows[i].name, (unsigned long)rows[i].actual,
             (unsigned long)rows[i].expected);
      ++failures;
    }
  }
  return failures;
}

/* The 16 bytes of ScheduleCreateGuid, read as the GUID record: version 4 in the top digit of
   Data3 (its text's third group) and the variant in the top bits of Data4[0]. */
static int CheckGuid(void) {
  ScheduleManagementGuid guid;
  int round;
  /* Random bytes would pass both tests by chance once in 64 tries (1/16 for the version, 1/4 for
     the variant), so a single round would prove little. */
  for (round = 0; round < 16; ++round) {
    ScheduleCreateGuid((uint8_t*)&guid);
    /* Data3 0x4A1B gives 4, and Data4[0] 0xB7 masked with 0xC0 gives 0x80. Data3 is read as an
       integer, so byte order counts: bytes 4A 1B on a little-endian machine read as 0x1B4A and
       fail. */
    if ((guid.Data3 >> 12) != 4 || (guid.Data4[0] & 0xC0) != 0x80) {
      printf("GUID %08X-%04hX-%04hX-%02X%02X-...: not version 4 of RFC 4122\n", (unsigned)guid.Data1,
             guid.Data2, guid.Data3, guid.Data4[0], guid.Data4[1]);
      /* Stops at the first bad GUID, so this check adds at most 1 to the total. */
      return 1;
    }
  }
  return 0;
}

int main(void) {
  int failures = 0;
  unsigned char* block;
  failures += CheckRows(kRows, sizeof kRows / sizeof kRows[0]);
  failures += CheckRows(kValues, sizeof kValues / sizeof kValues[0]);
  failures += CheckGuid();
  /* A request for zero bytes must still give a block; C++ needs the cast. */
  block = (unsigned char*)ScheduleAllocMemory(0);
  if (block == NULL) {
    printf("ScheduleAllocMemory(0) gave null\n");
    ++failures;
  } else {
    /* Writes to the block to show that it has at least one usable byte. */
    block[0] = 1;
  }
  ScheduleFreeMemory(block);
  /* Freeing null must do nothing; a crash here would end the run before the success line. */
  ScheduleFreeMemory(NULL);
  if (failures == 0) printf("layout and value checks passed\n");
  /* The count itself is not returned, since an exit status keeps only its low 8 bits and 256
     failures would look like success. */
  return failures == 0 ? 0 : 1;
}
