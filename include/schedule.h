/*
 * schedule.h: C interface of the client library of the local task-scheduler service.
 *
 * Conventions
 *  1. Functions that talk to the service take the connection handle (a ScheduleConnection**,
 *     the address of the caller's pointer; "connected" means the pointer is non-null) first.
 *     Every function that can fail takes a ScheduleErrorBlob* (the error-out record), in the
 *     place its declaration shows (usually last). A null record is allowed: the error is then
 *     not stored and the result alone tells failure.
 *  2. Before it stores an error the library frees whatever data the record holds; after a
 *     failure the record holds a serialized error chain (a single byte 1 means "no error").
 *     The caller frees the last data with ScheduleFreeMemory. To keep an error, take its data
 *     out of the record before the next call fills it. Reading a chain (all numbers
 *     little-endian and unaligned): byte 0 is the version 1; then one node after another, the
 *     error first and each of its reasons behind it, with no count and no end marker. A node is
 *     its u32 code (module << 16 | error), a u64 location hash, its UTF-8 message up to a zero
 *     byte, then named records up to an empty name (a lone zero byte): each record is a name up
 *     to a zero byte, a tag byte and a value: 'A' or 'W' a UTF-8 text up to a zero byte, 'N' a
 *     u64. "$file", "$func" and "$line" give the raise site, "$module" the library. The chain
 *     ends where fewer than 12 bytes remain or the next code is 0. A code-only error (such as
 *     0x901F6 and 0x901F7) has an empty message: its text is the code's entry in the error
 *     table of the documentation (errors.md), which lists every code with its text.
 *  3. Functions return 1 on success and 0 on failure unless their comment says otherwise.
 *     A null handle or a null required argument fails with 0x901F6, a handle that is not
 *     connected with 0x901F7.
 *  4. Every buffer the library hands out (error blobs, ScheduleBuffer contents) comes from
 *     ScheduleAllocMemory and is released with ScheduleFreeMemory (the C heap's free also
 *     releases it). A ScheduleBuffer that holds text keeps a NUL byte behind its length.
 *  5. Records that cross the interface are byte-packed and little-endian; several fields lie
 *     at odd offsets. Their sizes and offsets are fixed and checked at compile time below.
 *  6. Texts are UTF-16 in ScheduleWChar units (char16_t in C++, uint16_t in C) unless a
 *     function says otherwise; text fields of records hold at most 255 units and a NUL.
 */
#ifndef SCHEDULE_H
#define SCHEDULE_H

#include <stddef.h>
#include <stdint.h>
#include <time.h>

#if defined(SCHEDULE_BUILDING_LIBRARY)
#define SCHEDULE_API __attribute__((visibility("default")))
#else
#define SCHEDULE_API
#endif

/* Compile-time assertion that C99 (no _Static_assert) and C++ both accept. */
#if defined(__cplusplus)
#define SCHEDULE_STATIC_ASSERT(condition, name) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define SCHEDULE_STATIC_ASSERT(condition, name) _Static_assert(condition, #name)
#else
#define SCHEDULE_STATIC_ASSERT(condition, name) typedef char schedule_assert_##name[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Records ---- */

#if defined(__cplusplus)
typedef char16_t ScheduleWChar;
#else
typedef uint16_t ScheduleWChar;
#endif

/* Number of UTF-16 units of every text field of the task record (255 units and a NUL). */
#define SCHEDULE_TEXT_UNITS 256

/* The connection block behind a handle; its content is private to the library. */
typedef struct ScheduleConnection ScheduleConnection;

#pragma pack(push, 1)

/* Error-out record: data from ScheduleAllocMemory (or null) and its size in bytes. */
typedef struct ScheduleErrorBlob {
  uint8_t* data;
  uint32_t size;
} ScheduleErrorBlob;

#pragma pack(pop)

/* Growable buffer of the getters: data from ScheduleAllocMemory (or null), bytes allocated
   and bytes in use. Text keeps a NUL behind length. */
typedef struct ScheduleBuffer {
  uint8_t* data;
  uint32_t capacity;
  uint32_t length;
} ScheduleBuffer;

#pragma pack(push, 1)

/* Time of day; 00:00:00 counts as "not set" where a time is shown. */
typedef struct ScheduleTimeOfDay {
  uint8_t Second; /* 0-59 */
  uint8_t Minute; /* 0-59 */
  uint8_t Hour;   /* 0-23 */
} ScheduleTimeOfDay;

/* Calendar date; set when Day is 1-31 and Month 1-12. */
typedef struct ScheduleDate {
  uint8_t Day;   /* 1-31 */
  uint8_t Month; /* 1-12 */
  uint16_t Year; /* e.g. 2024 */
} ScheduleDate;

/* Daylight codes of ScheduleTimeStamp. */
#define SCHEDULE_DAYLIGHT_UNKNOWN 0
#define SCHEDULE_DAYLIGHT_STANDARD 1
#define SCHEDULE_DAYLIGHT_SAVING 2

/* Broken-down local or UTC time; set under the rule of ScheduleDate. */
typedef struct ScheduleTimeStamp {
  uint8_t Second;
  uint8_t Minute;
  uint8_t Hour;
  uint8_t Day;      /* 1-31 */
  uint8_t Month;    /* 1-12 */
  uint16_t Year;    /* full year, not an offset from 1900 */
  uint8_t Daylight; /* SCHEDULE_DAYLIGHT_... */
} ScheduleTimeStamp;

/* One run of a task. */
typedef struct RunRecord {
  ScheduleTimeStamp Started; /* unset: no such run */
  uint8_t Reserved1[8];
  ScheduleTimeStamp Exited; /* unset while running or when unknown */
  uint8_t Reserved2[8];
  uint32_t ExitCode;
  uint8_t Reserved3[8];
} RunRecord;

/* Trigger kinds (the Type byte of the task record); any other value restricts no day. The
   report names them "daily", "weekly", "monthlydate", "monthlydow" and "monthlyex". */
#define SCHEDULE_TRIGGER_DAILY 0
#define SCHEDULE_TRIGGER_WEEKLY 1
#define SCHEDULE_TRIGGER_MONTHLY_DATE 2
#define SCHEDULE_TRIGGER_MONTHLY_DOW 3
#define SCHEDULE_TRIGGER_MONTHLY_EX 4

/* Calendar data of the trigger, one view per kind. Every mask excludes with a set bit.
   Intervals are stored minus one (0 = every day, week or month). */
typedef struct ScheduleTriggerDaily {
  uint16_t DayInterval;
  uint8_t Reserved[10];
} ScheduleTriggerDaily;

typedef struct ScheduleTriggerWeekly {
  uint16_t WeekInterval;
  uint8_t WeekDays; /* SCHEDULE_WEEKDAY_...; a set bit excludes the day */
  uint8_t Reserved[9];
} ScheduleTriggerWeekly;

typedef struct ScheduleTriggerMonthlyDate {
  uint32_t MonthDays; /* SCHEDULE_MONTHDAY(d), SCHEDULE_MONTHDAY_LAST; a set bit excludes the day */
  uint16_t Months;    /* SCHEDULE_MONTH_...; a set bit excludes the month */
  uint8_t Reserved[6];
} ScheduleTriggerMonthlyDate;

typedef struct ScheduleTriggerMonthlyDow {
  uint8_t WeekDays;   /* SCHEDULE_WEEKDAY_...; a set bit excludes the day */
  uint8_t MonthWeeks; /* SCHEDULE_WEEK_...; a set bit excludes the week */
  uint16_t Months;    /* SCHEDULE_MONTH_...; a set bit excludes the month */
  uint8_t Reserved[8];
} ScheduleTriggerMonthlyDow;

/* MonthlyExMode chooses how the selectors are read: SCHEDULE_MONTHLY_EX_MONTH_MASK set:
   MonthSelector is a month mask and DaySelector the day step minus one (the task runs on the
   days of the month divisible by the step); SCHEDULE_MONTHLY_EX_WEEKDAYS (both bits 1 and 2):
   MonthSelector is the month interval minus one, DaySelector's low byte a weekday mask and
   MonthWeeks a week mask; SCHEDULE_MONTHLY_EX_DAYS alone: month interval minus one and a
   day-of-month mask; any other value: month interval minus one and the day step minus one.
   Every mask among them excludes with a set bit. */
typedef struct ScheduleTriggerMonthlyEx {
  uint32_t MonthSelector; /* month mask (a set bit excludes) or month interval minus one */
  uint32_t DaySelector;   /* day step minus one, or a day or weekday mask (a set bit excludes) */
  uint8_t MonthWeeks;     /* SCHEDULE_WEEK_...; a set bit excludes the week */
  uint8_t MonthlyExMode;  /* SCHEDULE_MONTHLY_EX_... */
  uint8_t Reserved[2];
} ScheduleTriggerMonthlyEx;

typedef union ScheduleTrigger {
  ScheduleTriggerDaily Daily;
  ScheduleTriggerWeekly Weekly;
  ScheduleTriggerMonthlyDate MonthlyDate;
  ScheduleTriggerMonthlyDow MonthlyDow;
  ScheduleTriggerMonthlyEx MonthlyEx;
  uint8_t Bytes[12];
} ScheduleTrigger;

/* The service's native task record (3372 bytes). Fields from Last to RetriesLeft are the
   run status the service keeps; the library never writes them. The task starts the program
   in ExecApp with the command line in ExecCmd, in the directory ExecDir, under User and
   Password when Flags has SCHEDULE_TASK_FLAG_ACCOUNT. The names of the flag bits are those
   that the local report prints. */
typedef struct task_parameters {
  uint32_t Flags; /* SCHEDULE_TASK_FLAG_... */
  uint8_t Type;   /* SCHEDULE_TRIGGER_... */
  ScheduleTimeOfDay Time;
  ScheduleDate Begin;
  ScheduleDate End;
  ScheduleTrigger Trigger;
  ScheduleWChar ExecCmd[SCHEDULE_TEXT_UNITS]; /* the command line given to ExecApp (its arguments) */
  uint32_t ExecFlags;                         /* SCHEDULE_EXEC_... */
  ScheduleWChar ExecDir[SCHEDULE_TEXT_UNITS]; /* working directory */
  uint32_t Product;                           /* SCHEDULE_PRODUCT_... */
  RunRecord Last;
  ScheduleTimeStamp LastChanged;
  uint32_t RemainingAutoEnableDelay;
  uint8_t Reserved1[4];
  ScheduleTimeStamp LastTried;
  uint8_t Reserved2[8];
  uint32_t LastError; /* service status of the last run, 0 none */
  RunRecord PrevSucc;
  uint32_t ReadOnlyFlags; /* SCHEDULE_READ_ONLY_... */
  uint8_t State;          /* SCHEDULE_STATE_... */
  uint8_t RunKind;        /* SCHEDULE_RUN_KIND_... */
  uint8_t Reserved3[2];
  ScheduleTimeStamp NextTry;
  ScheduleTimeStamp NextRetry;
  uint32_t LastTryFailFlags; /* SCHEDULE_RUN_CONDITION_...: the conditions not met at the last try */
  uint32_t RunCounter;
  uint32_t ProcessId;
  uint32_t RetriesLeft;
  ScheduleWChar User[SCHEDULE_TEXT_UNITS];
  ScheduleWChar Password[SCHEDULE_TEXT_UNITS];
  uint32_t Mutexes;
  uint8_t Reserved4[8];
  uint32_t FlagsLater;                        /* SCHEDULE_RUN_CONDITION_...: the run conditions */
  ScheduleWChar Guid[SCHEDULE_TEXT_UNITS];    /* GUID text, shared by a management task's records */
  ScheduleWChar ExecApp[SCHEDULE_TEXT_UNITS]; /* the program to start (its path) */
  uint32_t ProductSpecificFlags;              /* bits only the owning product reads; no names */
  uint16_t ShowWindow;                        /* SCHEDULE_SHOW_...; with SCHEDULE_TASK_FLAG_USE_SHOW_WINDOW */
  uint16_t Delay;
  uint32_t UserIndex; /* high half of the 64-bit task id */
  uint32_t AutoDeleteDelay;
  uint8_t Reserved5[8];
  uint32_t AlreadySkipped;
  uint32_t FlagsEx;      /* SCHEDULE_TASK_FLAG_EX_... */
  uint32_t TimeInterval; /* seconds between runs within a day, from Time up to EndTime */
  ScheduleTimeOfDay EndTime;
  uint8_t ManagementMarks; /* SCHEDULE_MANAGEMENT_MARK_... */
  uint32_t RepeatInterval;
  uint32_t RepeatTimes;
  uint32_t RepeatCounter;
  ScheduleTimeOfDay RecurringTimeIntervalStart;
  uint32_t RecurringTimeIntervalDuration;
  uint32_t SkipCount;
  uint32_t FlagsEx2;                       /* SCHEDULE_TASK_FLAG_EX2_... */
  uint8_t DayMaskForTimeIntervalCondition; /* SCHEDULE_WEEKDAY_... (a set bit excludes), SCHEDULE_MASK_INVERTED */
  uint8_t SleepIntervalMask;               /* SCHEDULE_WEEKDAY_... (a set bit excludes), SCHEDULE_MASK_INVERTED */
  ScheduleTimeOfDay SleepIntervalStart;
  uint32_t SleepIntervalDuration;
  uint8_t BatteryLevel; /* of the power condition, with SCHEDULE_TASK_FLAG_EX2_WHEN_AC */
  uint8_t Reserved6[3];
  uint32_t ExecDelay;
} task_parameters;

/* Body of a request or reply: a whole task record, or a short request's small arguments. */
typedef union ScheduleMessageBody {
  task_parameters Task;
  uint8_t Bytes[3372];
} ScheduleMessageBody;

/* The unit exchanged with the service (3388 bytes). A short request's 64-bit task id lies at
   offset 12, over TaskIdLow and the first body bytes. */
typedef struct ScheduleMessage {
  uint32_t Marker;    /* the constant 4 */
  uint32_t Code;      /* request code; in the reply the service's status (0 = success) */
  uint32_t Parameter; /* a request argument; in the reply a result word */
  uint32_t TaskIdLow; /* low half of the 64-bit task id */
  ScheduleMessageBody Body;
} ScheduleMessage;

#pragma pack(pop)

/* Service status of ScheduleGetServiceStatus. */
typedef struct ScheduleServiceStatus {
  uint32_t Capabilities; /* SCHEDULE_CAPABILITY_... */
  uint32_t Capabilities2;
  uint32_t Flags; /* SCHEDULE_SERVICE_FLAG_... */
  uint32_t ServiceBuild;
  uint32_t CurrentUserIndex;
  uint32_t BatteryLevel;
} ScheduleServiceStatus;

/* Compile-time checks of the record layouts. */
#define SCHEDULE_CHECK_SIZE(type, bytes) SCHEDULE_STATIC_ASSERT(sizeof(type) == (bytes), size_of_##type)
#define SCHEDULE_CHECK_OFFSET(type, field, at) \
  SCHEDULE_STATIC_ASSERT(offsetof(type, field) == (at), offset_of_##type##_##field)

SCHEDULE_CHECK_SIZE(ScheduleErrorBlob, 12);
SCHEDULE_CHECK_OFFSET(ScheduleErrorBlob, data, 0);
SCHEDULE_CHECK_OFFSET(ScheduleErrorBlob, size, 8);
SCHEDULE_CHECK_SIZE(ScheduleBuffer, 16);
SCHEDULE_CHECK_OFFSET(ScheduleBuffer, data, 0);
SCHEDULE_CHECK_OFFSET(ScheduleBuffer, capacity, 8);
SCHEDULE_CHECK_OFFSET(ScheduleBuffer, length, 12);
SCHEDULE_CHECK_SIZE(ScheduleTimeOfDay, 3);
SCHEDULE_CHECK_OFFSET(ScheduleTimeOfDay, Second, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTimeOfDay, Minute, 1);
SCHEDULE_CHECK_OFFSET(ScheduleTimeOfDay, Hour, 2);
SCHEDULE_CHECK_SIZE(ScheduleDate, 4);
SCHEDULE_CHECK_OFFSET(ScheduleDate, Day, 0);
SCHEDULE_CHECK_OFFSET(ScheduleDate, Month, 1);
SCHEDULE_CHECK_OFFSET(ScheduleDate, Year, 2);
SCHEDULE_CHECK_SIZE(ScheduleTimeStamp, 8);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Second, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Minute, 1);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Hour, 2);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Day, 3);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Month, 4);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Year, 5);
SCHEDULE_CHECK_OFFSET(ScheduleTimeStamp, Daylight, 7);
SCHEDULE_CHECK_SIZE(RunRecord, 44);
SCHEDULE_CHECK_OFFSET(RunRecord, Started, 0);
SCHEDULE_CHECK_OFFSET(RunRecord, Exited, 16);
SCHEDULE_CHECK_OFFSET(RunRecord, ExitCode, 32);
SCHEDULE_CHECK_SIZE(ScheduleTrigger, 12);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerDaily, DayInterval, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerWeekly, WeekInterval, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerWeekly, WeekDays, 2);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyDate, MonthDays, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyDate, Months, 4);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyDow, WeekDays, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyDow, MonthWeeks, 1);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyDow, Months, 2);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyEx, MonthSelector, 0);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyEx, DaySelector, 4);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyEx, MonthWeeks, 8);
SCHEDULE_CHECK_OFFSET(ScheduleTriggerMonthlyEx, MonthlyExMode, 9);
SCHEDULE_CHECK_SIZE(task_parameters, 3372);
SCHEDULE_CHECK_OFFSET(task_parameters, Flags, 0);
SCHEDULE_CHECK_OFFSET(task_parameters, Type, 4);
SCHEDULE_CHECK_OFFSET(task_parameters, Time, 5);
SCHEDULE_CHECK_OFFSET(task_parameters, Begin, 8);
SCHEDULE_CHECK_OFFSET(task_parameters, End, 12);
SCHEDULE_CHECK_OFFSET(task_parameters, Trigger, 16);
SCHEDULE_CHECK_OFFSET(task_parameters, ExecCmd, 28);
SCHEDULE_CHECK_OFFSET(task_parameters, ExecFlags, 540);
SCHEDULE_CHECK_OFFSET(task_parameters, ExecDir, 544);
SCHEDULE_CHECK_OFFSET(task_parameters, Product, 1056);
SCHEDULE_CHECK_OFFSET(task_parameters, Last, 1060);
SCHEDULE_CHECK_OFFSET(task_parameters, LastChanged, 1104);
SCHEDULE_CHECK_OFFSET(task_parameters, RemainingAutoEnableDelay, 1112);
SCHEDULE_CHECK_OFFSET(task_parameters, LastTried, 1120);
SCHEDULE_CHECK_OFFSET(task_parameters, LastError, 1136);
SCHEDULE_CHECK_OFFSET(task_parameters, PrevSucc, 1140);
SCHEDULE_CHECK_OFFSET(task_parameters, ReadOnlyFlags, 1184);
SCHEDULE_CHECK_OFFSET(task_parameters, State, 1188);
SCHEDULE_CHECK_OFFSET(task_parameters, RunKind, 1189);
SCHEDULE_CHECK_OFFSET(task_parameters, NextTry, 1192);
SCHEDULE_CHECK_OFFSET(task_parameters, NextRetry, 1200);
SCHEDULE_CHECK_OFFSET(task_parameters, LastTryFailFlags, 1208);
SCHEDULE_CHECK_OFFSET(task_parameters, RunCounter, 1212);
SCHEDULE_CHECK_OFFSET(task_parameters, ProcessId, 1216);
SCHEDULE_CHECK_OFFSET(task_parameters, RetriesLeft, 1220);
SCHEDULE_CHECK_OFFSET(task_parameters, User, 1224);
SCHEDULE_CHECK_OFFSET(task_parameters, Password, 1736);
SCHEDULE_CHECK_OFFSET(task_parameters, Mutexes, 2248);
SCHEDULE_CHECK_OFFSET(task_parameters, FlagsLater, 2260);
SCHEDULE_CHECK_OFFSET(task_parameters, Guid, 2264);
SCHEDULE_CHECK_OFFSET(task_parameters, ExecApp, 2776);
SCHEDULE_CHECK_OFFSET(task_parameters, ProductSpecificFlags, 3288);
SCHEDULE_CHECK_OFFSET(task_parameters, ShowWindow, 3292);
SCHEDULE_CHECK_OFFSET(task_parameters, Delay, 3294);
SCHEDULE_CHECK_OFFSET(task_parameters, UserIndex, 3296);
SCHEDULE_CHECK_OFFSET(task_parameters, AutoDeleteDelay, 3300);
SCHEDULE_CHECK_OFFSET(task_parameters, AlreadySkipped, 3312);
SCHEDULE_CHECK_OFFSET(task_parameters, FlagsEx, 3316);
SCHEDULE_CHECK_OFFSET(task_parameters, TimeInterval, 3320);
SCHEDULE_CHECK_OFFSET(task_parameters, EndTime, 3324);
SCHEDULE_CHECK_OFFSET(task_parameters, ManagementMarks, 3327);
SCHEDULE_CHECK_OFFSET(task_parameters, RepeatInterval, 3328);
SCHEDULE_CHECK_OFFSET(task_parameters, RepeatTimes, 3332);
SCHEDULE_CHECK_OFFSET(task_parameters, RepeatCounter, 3336);
SCHEDULE_CHECK_OFFSET(task_parameters, RecurringTimeIntervalStart, 3340);
SCHEDULE_CHECK_OFFSET(task_parameters, RecurringTimeIntervalDuration, 3343);
SCHEDULE_CHECK_OFFSET(task_parameters, SkipCount, 3347);
SCHEDULE_CHECK_OFFSET(task_parameters, FlagsEx2, 3351);
SCHEDULE_CHECK_OFFSET(task_parameters, DayMaskForTimeIntervalCondition, 3355);
SCHEDULE_CHECK_OFFSET(task_parameters, SleepIntervalMask, 3356);
SCHEDULE_CHECK_OFFSET(task_parameters, SleepIntervalStart, 3357);
SCHEDULE_CHECK_OFFSET(task_parameters, SleepIntervalDuration, 3360);
SCHEDULE_CHECK_OFFSET(task_parameters, BatteryLevel, 3364);
SCHEDULE_CHECK_OFFSET(task_parameters, ExecDelay, 3368);
SCHEDULE_CHECK_SIZE(ScheduleMessage, 3388);
SCHEDULE_CHECK_OFFSET(ScheduleMessage, Marker, 0);
SCHEDULE_CHECK_OFFSET(ScheduleMessage, Code, 4);
SCHEDULE_CHECK_OFFSET(ScheduleMessage, Parameter, 8);
SCHEDULE_CHECK_OFFSET(ScheduleMessage, TaskIdLow, 12);
SCHEDULE_CHECK_OFFSET(ScheduleMessage, Body, 16);
SCHEDULE_CHECK_SIZE(ScheduleServiceStatus, 24);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, Capabilities, 0);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, Capabilities2, 4);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, Flags, 8);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, ServiceBuild, 12);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, CurrentUserIndex, 16);
SCHEDULE_CHECK_OFFSET(ScheduleServiceStatus, BatteryLevel, 20);

/* Date-time value of the trigger calendar: the C library's broken-down time (Tm, read in UTC
   when Utc is 1, in the process's local time when 0) and the same moment in Seconds since
   1970-01-01 00:00:00 UTC. Valid is 1 when both describe one moment at or after 1970; a value
   whose Valid is 0 stands for no time (its Tm, Seconds and Valid are zero). */
#pragma pack(push, 1)
typedef struct ScheduleTime {
  struct tm Tm;
  int64_t Seconds;
  uint8_t Valid;
  uint8_t Utc;
} ScheduleTime;
#pragma pack(pop)

SCHEDULE_CHECK_SIZE(ScheduleTime, 66);
SCHEDULE_CHECK_OFFSET(ScheduleTime, Seconds, 56);
SCHEDULE_CHECK_OFFSET(ScheduleTime, Valid, 64);
SCHEDULE_CHECK_OFFSET(ScheduleTime, Utc, 65);

/* ---- Named values of the records ---- */

/* Masks. Every day, week and month mask of the records (task record, calendars, conditions,
   schedule settings) excludes with a set bit and allows with a clear one: 0 allows every day,
   week or month, and a mask with all its bits set allows none (a task with such a mask never
   runs). To allow only Monday and Friday, set every other weekday bit. */
#define SCHEDULE_WEEKDAY_SUNDAY 0x01u
#define SCHEDULE_WEEKDAY_MONDAY 0x02u
#define SCHEDULE_WEEKDAY_TUESDAY 0x04u
#define SCHEDULE_WEEKDAY_WEDNESDAY 0x08u
#define SCHEDULE_WEEKDAY_THURSDAY 0x10u
#define SCHEDULE_WEEKDAY_FRIDAY 0x20u
#define SCHEDULE_WEEKDAY_SATURDAY 0x40u
#define SCHEDULE_WEEKDAY_ALL 0x7Fu /* every weekday excluded */
/* Bit 7 of DayMaskForTimeIntervalCondition and SleepIntervalMask: the mask is inverted. The
   calendar weekday masks leave it clear. */
#define SCHEDULE_MASK_INVERTED 0x80u

/* Day-of-month masks (u32): bit d-1 stands for day d (1-31), bit 31 for the last day of the
   month, whatever its number. 0xFFFFFFFF excludes every day. */
#define SCHEDULE_MONTHDAY(day) (1u << ((day) - 1u))
#define SCHEDULE_MONTHDAY_LAST 0x80000000u
#define SCHEDULE_MONTHDAY_ALL 0xFFFFFFFFu /* every day excluded */

/* Month masks (u16): bit m-1 stands for month m; bits 12-15 are unused. */
#define SCHEDULE_MONTH_JANUARY 0x001u
#define SCHEDULE_MONTH_FEBRUARY 0x002u
#define SCHEDULE_MONTH_MARCH 0x004u
#define SCHEDULE_MONTH_APRIL 0x008u
#define SCHEDULE_MONTH_MAY 0x010u
#define SCHEDULE_MONTH_JUNE 0x020u
#define SCHEDULE_MONTH_JULY 0x040u
#define SCHEDULE_MONTH_AUGUST 0x080u
#define SCHEDULE_MONTH_SEPTEMBER 0x100u
#define SCHEDULE_MONTH_OCTOBER 0x200u
#define SCHEDULE_MONTH_NOVEMBER 0x400u
#define SCHEDULE_MONTH_DECEMBER 0x800u
#define SCHEDULE_MONTH_ALL 0xFFFu /* every month excluded */

/* Week-of-month masks (u8): bits 0-3 the first to fourth seven days counted from the first day
   of the month (days 1-7, 8-14, 15-21, 22-28), bits 4-7 the last, second-to-last,
   third-to-last and fourth-to-last seven days counted back from its last day. */
#define SCHEDULE_WEEK_FIRST 0x01u
#define SCHEDULE_WEEK_SECOND 0x02u
#define SCHEDULE_WEEK_THIRD 0x04u
#define SCHEDULE_WEEK_FOURTH 0x08u
#define SCHEDULE_WEEK_LAST 0x10u
#define SCHEDULE_WEEK_SECOND_TO_LAST 0x20u
#define SCHEDULE_WEEK_THIRD_TO_LAST 0x40u
#define SCHEDULE_WEEK_FOURTH_TO_LAST 0x80u
#define SCHEDULE_WEEK_ALL 0xFFu /* every week excluded */

/* MonthlyExMode bits: see ScheduleTriggerMonthlyEx. */
#define SCHEDULE_MONTHLY_EX_MONTH_MASK 0x1u
#define SCHEDULE_MONTHLY_EX_DAYS 0x2u
#define SCHEDULE_MONTHLY_EX_WEEKDAYS 0x6u

/* ManagementMarks of the task record. */
#define SCHEDULE_MANAGEMENT_MARK_DELETE 0x1u   /* the operation that wrote it has not committed */
#define SCHEDULE_MANAGEMENT_MARK_STORED 0x2u   /* the record is stored under a native id */
#define SCHEDULE_MANAGEMENT_MARK_NO_ALARM 0x4u /* the one record of a task without alarms */

/* State of the task record. */
#define SCHEDULE_STATE_IDLE 0
#define SCHEDULE_STATE_WAITING 1
#define SCHEDULE_STATE_RUNNING 2

/* Flags of the task record. */
#define SCHEDULE_TASK_FLAG_ENABLED 0x1u
#define SCHEDULE_TASK_FLAG_AUTODELETE 0x2u
#define SCHEDULE_TASK_FLAG_ONCE 0x4u
#define SCHEDULE_TASK_FLAG_EXECUTED 0x8u
#define SCHEDULE_TASK_FLAG_TIME 0x10u
#define SCHEDULE_TASK_FLAG_LOGON 0x20u
#define SCHEDULE_TASK_FLAG_RESERVED1 0x40u
#define SCHEDULE_TASK_FLAG_OR_LATER 0x80u
#define SCHEDULE_TASK_FLAG_STARTUP 0x100u
#define SCHEDULE_TASK_FLAG_SHUTDOWN 0x200u
#define SCHEDULE_TASK_FLAG_ACCOUNT 0x400u
#define SCHEDULE_TASK_FLAG_HIDDEN 0x800u
#define SCHEDULE_TASK_FLAG_RESERVED2 0x1000u
#define SCHEDULE_TASK_FLAG_WAIT_SHUTDOWN 0x2000u
#define SCHEDULE_TASK_FLAG_TEMPORARY 0x4000u
#define SCHEDULE_TASK_FLAG_TOKEN 0x8000u
#define SCHEDULE_TASK_FLAG_RESERVED3 0x10000u
#define SCHEDULE_TASK_FLAG_RESERVED4 0x20000u
#define SCHEDULE_TASK_FLAG_RESERVED5 0x40000u
#define SCHEDULE_TASK_FLAG_RESERVED6 0x80000u
#define SCHEDULE_TASK_FLAG_RESERVED7 0x100000u
#define SCHEDULE_TASK_FLAG_RESERVED8 0x200000u
#define SCHEDULE_TASK_FLAG_NO_WAIT_LOGOFF 0x400000u
#define SCHEDULE_TASK_FLAG_RESERVED9 0x800000u
#define SCHEDULE_TASK_FLAG_USE_SHOW_WINDOW 0x1000000u
#define SCHEDULE_TASK_FLAG_DELAY_OR_LOGON 0x2000000u
#define SCHEDULE_TASK_FLAG_REBOOT 0x4000000u
#define SCHEDULE_TASK_FLAG_ONCE_DAY_RUN 0x8000000u
#define SCHEDULE_TASK_FLAG_DEFAULT_PROFILE 0x10000000u
#define SCHEDULE_TASK_FLAG_NO_ROAM_PROFILE 0x20000000u
#define SCHEDULE_TASK_FLAG_JOIN_EXEC_APP 0x40000000u
#define SCHEDULE_TASK_FLAG_LOCAL_SYSTEM 0x80000000u

/* FlagsEx of the task record. */
#define SCHEDULE_TASK_FLAG_EX_INDIRECT 0x1u
#define SCHEDULE_TASK_FLAG_EX_SHELL 0x2u
#define SCHEDULE_TASK_FLAG_EX_SHELL_AUTO 0x4u
#define SCHEDULE_TASK_FLAG_EX_LOGON_SERVICE 0x8u
#define SCHEDULE_TASK_FLAG_EX_VISTA_LIMITED 0x10u
#define SCHEDULE_TASK_FLAG_EX_WHEN_IDLE 0x20u
#define SCHEDULE_TASK_FLAG_EX_UTC_TIME 0x40u
#define SCHEDULE_TASK_FLAG_EX_BARE_METAL 0x80u
#define SCHEDULE_TASK_FLAG_EX_LOGON_EX 0x100u
#define SCHEDULE_TASK_FLAG_EX_LOGOFF_EX 0x200u
#define SCHEDULE_TASK_FLAG_EX_WHEN_LOGGED_OFF 0x400u
#define SCHEDULE_TASK_FLAG_EX_TASK_FINISH 0x800u
#define SCHEDULE_TASK_FLAG_EX_WHEN_TIME_INTERVAL 0x1000u
#define SCHEDULE_TASK_FLAG_EX_WHEN_TIME_SINCE_LAST_BACKUP 0x2000u
#define SCHEDULE_TASK_FLAG_EX_WHEN_HOST_AVAILABLE 0x4000u
#define SCHEDULE_TASK_FLAG_EX_RETRY_FAILED 0x8000u
#define SCHEDULE_TASK_FLAG_EX_ON_DEVICE_CHANGED 0x10000u
#define SCHEDULE_TASK_FLAG_EX_MAX_DELAY_FOR_TRIGGER 0x20000u
#define SCHEDULE_TASK_FLAG_EX_EVENT_LOG_MESSAGE 0x40000u
#define SCHEDULE_TASK_FLAG_EX_RESERVED1 0x80000u
#define SCHEDULE_TASK_FLAG_EX_UNIQUE 0x100000u
#define SCHEDULE_TASK_FLAG_EX_EXCLUSIVE 0x200000u
#define SCHEDULE_TASK_FLAG_EX_RUN_AFTER_DELAY 0x400000u
#define SCHEDULE_TASK_FLAG_EX_WHEN_DEVICE_CHANGED 0x800000u
#define SCHEDULE_TASK_FLAG_EX_SYSTEM_WAKE_UP 0x1000000u
#define SCHEDULE_TASK_FLAG_EX_TIME_INTERVAL_IN_UTC 0x2000000u
#define SCHEDULE_TASK_FLAG_EX_CLEAR_LATER_MUTEXES_AFTER_RUN 0x4000000u
#define SCHEDULE_TASK_FLAG_EX_SKIP_RUN 0x8000000u
#define SCHEDULE_TASK_FLAG_EX_HAS_POLICY_DISABLE_FEATURE 0x10000000u
#define SCHEDULE_TASK_FLAG_EX_IGNORE_POLICY 0x20000000u
#define SCHEDULE_TASK_FLAG_EX_RESERVED2 0x40000000u
#define SCHEDULE_TASK_FLAG_EX_IS_RPC_SERVER 0x80000000u

/* FlagsEx2 of the task record. */
#define SCHEDULE_TASK_FLAG_EX2_PREVENT_FROM_SLEEPING 0x1u
#define SCHEDULE_TASK_FLAG_EX2_ORDERED_RUN_CLIENT 0x2u
#define SCHEDULE_TASK_FLAG_EX2_LOCAL_SERVICE 0x4u
#define SCHEDULE_TASK_FLAG_EX2_NETWORK_SERVICE 0x8u
#define SCHEDULE_TASK_FLAG_EX2_WHEN_AC 0x10u
#define SCHEDULE_TASK_FLAG_EX2_SLEEP_INTERVAL_IN_UTC 0x20u
#define SCHEDULE_TASK_FLAG_EX2_UNLESS_ON_BANNED_WIFI 0x40u
#define SCHEDULE_TASK_FLAG_EX2_ON_AC 0x80u
#define SCHEDULE_TASK_FLAG_EX2_WHEN_IP_RANGES 0x100u
#define SCHEDULE_TASK_FLAG_EX2_EXCLUDE_IP_RANGES 0x200u
#define SCHEDULE_TASK_FLAG_EX2_UNLESS_ON_METERED_CONNECTION 0x400u
#define SCHEDULE_TASK_FLAG_EX2_WHEN_ON_ALLOWED_WIFI 0x800u
#define SCHEDULE_TASK_FLAG_EX2_ONLINE 0x1000u
#define SCHEDULE_TASK_FLAG_EX2_WHEN_ONLINE 0x2000u

/* Run conditions: FlagsLater and LastTryFailFlags of the task record. */
#define SCHEDULE_RUN_CONDITION_LOGON 0x1u
#define SCHEDULE_RUN_CONDITION_STARTUP 0x2u
#define SCHEDULE_RUN_CONDITION_MUTEXES 0x4u
#define SCHEDULE_RUN_CONDITION_RESERVED1 0x8u
#define SCHEDULE_RUN_CONDITION_PROCESSES 0x10u
#define SCHEDULE_RUN_CONDITION_RESERVED2 0x20u
#define SCHEDULE_RUN_CONDITION_ONCE_DAY 0x40u
#define SCHEDULE_RUN_CONDITION_IDLE 0x80u
#define SCHEDULE_RUN_CONDITION_LOGGED_OFF 0x100u
#define SCHEDULE_RUN_CONDITION_TIME_INTERVAL 0x200u
#define SCHEDULE_RUN_CONDITION_HOST_AVAILABLE 0x400u
#define SCHEDULE_RUN_CONDITION_LAST_BACKUP 0x800u
#define SCHEDULE_RUN_CONDITION_DEVICE_CHANGED 0x1000u
#define SCHEDULE_RUN_CONDITION_POSTPONE_RUN 0x2000u
#define SCHEDULE_RUN_CONDITION_AC 0x4000u
#define SCHEDULE_RUN_CONDITION_BANNED_WIFI 0x8000u
#define SCHEDULE_RUN_CONDITION_EXEC_DELAY 0x10000u
#define SCHEDULE_RUN_CONDITION_IP_RANGES 0x20000u
#define SCHEDULE_RUN_CONDITION_METERED_CONNECTION 0x40000u
#define SCHEDULE_RUN_CONDITION_ALLOWED_WIFI 0x80000u
#define SCHEDULE_RUN_CONDITION_ONLINE 0x100000u

/* ReadOnlyFlags of the task record, kept by the service. */
#define SCHEDULE_READ_ONLY_DELETED 0x1u
#define SCHEDULE_READ_ONLY_ELEVATED 0x2u
#define SCHEDULE_READ_ONLY_WAITING_STATE_CHECKED 0x4u
#define SCHEDULE_READ_ONLY_ORDERED_RUN_NOT_CONFIRMED 0x8u
#define SCHEDULE_READ_ONLY_CLONED 0x10u
#define SCHEDULE_READ_ONLY_IP_RANGES_MATCHED 0x20u
#define SCHEDULE_READ_ONLY_BANNED_WIFIS_MATCHED 0x40u
#define SCHEDULE_READ_ONLY_ALLOWED_WIFI_MATCHED 0x80u

/* Capabilities of ScheduleServiceStatus. */
#define SCHEDULE_CAPABILITY_BANNED_WIFI 0x1u
#define SCHEDULE_CAPABILITY_SEVERAL_TIMES_A_DAY 0x2u
#define SCHEDULE_CAPABILITY_BATTERY_LEVEL 0x4u
#define SCHEDULE_CAPABILITY_DRIVE_SPACE_DELTA 0x8u
#define SCHEDULE_CAPABILITY_ON_SHUTDOWN 0x10u
#define SCHEDULE_CAPABILITY_ON_AC 0x20u
#define SCHEDULE_CAPABILITY_EXEC_DELAY 0x40u
#define SCHEDULE_CAPABILITY_WHEN_IP_RANGES 0x80u
#define SCHEDULE_CAPABILITY_WHEN_LOGGED_OFF 0x100u
#define SCHEDULE_CAPABILITY_ON_LOGON_EX 0x200u
#define SCHEDULE_CAPABILITY_ON_LOGOFF_EX 0x400u
#define SCHEDULE_CAPABILITY_ON_TASK_FINISH 0x800u
#define SCHEDULE_CAPABILITY_WHEN_TIME_INTERVAL 0x1000u
#define SCHEDULE_CAPABILITY_WHEN_TIME_SINCE_LAST_BACKUP 0x2000u
#define SCHEDULE_CAPABILITY_WHEN_HOST_AVAILABLE 0x4000u
#define SCHEDULE_CAPABILITY_WHEN_IDLE 0x8000u
#define SCHEDULE_CAPABILITY_METERED_CONNECTION 0x10000u
#define SCHEDULE_CAPABILITY_REBOOT_VS_POWER_OFF 0x20000u
#define SCHEDULE_CAPABILITY_AUTO_ENABLE 0x40000u
#define SCHEDULE_CAPABILITY_EVENT_LOG_MESSAGE 0x80000u
#define SCHEDULE_CAPABILITY_SYSTEM_WAKE_UP 0x100000u
#define SCHEDULE_CAPABILITY_ON_STARTUP 0x200000u
#define SCHEDULE_CAPABILITY_ALLOWED_WIFI 0x400000u
#define SCHEDULE_CAPABILITY_SECONDS 0x800000u
#define SCHEDULE_CAPABILITY_ONLINE 0x1000000u
#define SCHEDULE_CAPABILITY_DEVICE_CHANGED 0x2000000u
#define SCHEDULE_CAPABILITY_CUSTOM_ALARM 0x4000000u
#define SCHEDULE_CAPABILITY_DEVICE_CHANGED_EX 0x8000000u
#define SCHEDULE_CAPABILITY_PREVENT_FROM_SLEEPING 0x40000000u
#define SCHEDULE_CAPABILITY_WHEN_AC 0x80000000u

/* Flags of ScheduleServiceStatus. */
#define SCHEDULE_SERVICE_FLAG_SHUTDOWN 0x1u
#define SCHEDULE_SERVICE_FLAG_NO_NETWORK 0x2u
#define SCHEDULE_SERVICE_FLAG_PREVENTED_FROM_SLEEP 0x4u
#define SCHEDULE_SERVICE_FLAG_ON_METERED_CONNECTION 0x8u
#define SCHEDULE_SERVICE_FLAG_SUSPEND 0x8000000u
#define SCHEDULE_SERVICE_FLAG_POSTPONE_RUN 0x10000000u
#define SCHEDULE_SERVICE_FLAG_AC 0x20000000u

/* ExecFlags of the task record: process-creation flags of the command. */
#define SCHEDULE_EXEC_NORMAL_PRIORITY_CLASS 0x20u
#define SCHEDULE_EXEC_IDLE_PRIORITY_CLASS 0x40u
#define SCHEDULE_EXEC_HIGH_PRIORITY_CLASS 0x80u
#define SCHEDULE_EXEC_REALTIME_PRIORITY_CLASS 0x100u
#define SCHEDULE_EXEC_BELOW_NORMAL_PRIORITY_CLASS 0x4000u
#define SCHEDULE_EXEC_ABOVE_NORMAL_PRIORITY_CLASS 0x8000u
#define SCHEDULE_EXEC_CREATE_NO_WINDOW 0x8000000u

/* ShowWindow values of the task record (the report prints value 1 as "SW_NORMA"). */
#define SCHEDULE_SW_HIDE 0
#define SCHEDULE_SW_NORMAL 1
#define SCHEDULE_SW_SHOWMINIMIZED 2
#define SCHEDULE_SW_MAXIMIZE 3
#define SCHEDULE_SW_SHOWNOACTIVATE 4
#define SCHEDULE_SW_SHOW 5
#define SCHEDULE_SW_MINIMIZE 6
#define SCHEDULE_SW_SHOWMINNOACTIVE 7
#define SCHEDULE_SW_SHOWNA 8
#define SCHEDULE_SW_RESTORE 9
#define SCHEDULE_SW_SHOWDEFAULT 10
#define SCHEDULE_SW_FORCEMINIMIZE 11
/* RunKind of the task record: what started the last try. */
#define SCHEDULE_RUN_KIND_NONE 0
#define SCHEDULE_RUN_KIND_MANUAL 1
#define SCHEDULE_RUN_KIND_RESERVED1 2
#define SCHEDULE_RUN_KIND_RESERVED2 3
#define SCHEDULE_RUN_KIND_LOGOFF 4
#define SCHEDULE_RUN_KIND_LOGON_DELAYED 5
#define SCHEDULE_RUN_KIND_LOGON_NORMAL 6
#define SCHEDULE_RUN_KIND_STARTUP 7
#define SCHEDULE_RUN_KIND_TIME_NORMAL 8
#define SCHEDULE_RUN_KIND_TIME_DELAYED 9
#define SCHEDULE_RUN_KIND_TIME_REPEATED 10
#define SCHEDULE_RUN_KIND_DRIVE_SPACE 11
#define SCHEDULE_RUN_KIND_BARE_METAL 12
#define SCHEDULE_RUN_KIND_TASK_FINISHED 13
#define SCHEDULE_RUN_KIND_RETRY_FAILED 14
#define SCHEDULE_RUN_KIND_DEVICE_CHANGED 15
#define SCHEDULE_RUN_KIND_RESERVED3 16
#define SCHEDULE_RUN_KIND_EVENT_LOG_MESSAGE 17
#define SCHEDULE_RUN_KIND_UNIQUE 18
#define SCHEDULE_RUN_KIND_RESERVED4 19
#define SCHEDULE_RUN_KIND_CUSTOM_ALARM 20
#define SCHEDULE_RUN_KIND_SHUTDOWN 21
#define SCHEDULE_RUN_KIND_POSTPONE_RUN 22
#define SCHEDULE_RUN_KIND_AC 23

/* Product of the task record, and the product of ScheduleManagementInit and of the per-product
   settings. */
#define SCHEDULE_PRODUCT_NONE 0
#define SCHEDULE_PRODUCT_PILOT 1
#define SCHEDULE_PRODUCT_KDM 2
#define SCHEDULE_PRODUCT_FIXER 3
#define SCHEDULE_PRODUCT_QVS 4
#define SCHEDULE_PRODUCT_UJ 5
#define SCHEDULE_PRODUCT_9X 6

/* Platforms: the value of ScheduleGetComputerOS. */
#define SCHEDULE_PLATFORM_NONE 0
#define SCHEDULE_PLATFORM_MORVANE 1
#define SCHEDULE_PLATFORM_WINDOWS 2
#define SCHEDULE_PLATFORM_LINUX 3
#define SCHEDULE_PLATFORM_MACOS 4

/* Change types of ScheduleWaitChanges and ScheduleWaitChangesEx. The service's types are 0 to
   18; the management observer reads those below, and treats every other type as a change of
   the task whose id the wait reports. */
#define SCHEDULE_CHANGE_CONDITIONS_NOT_MET 5
#define SCHEDULE_CHANGE_UNEXPECTED_CONDITIONS 7
#define SCHEDULE_CHANGE_GLOBAL_10 10
#define SCHEDULE_CHANGE_GLOBAL_11 11
#define SCHEDULE_CHANGE_POWER_SOURCE 13
#define SCHEDULE_CHANGE_NETWORK 14
#define SCHEDULE_CHANGE_TIMED_OUT 219 /* not the service's: the wait's time limit passed */

/* ---- Connection and memory ---- */

/* A block of size bytes (1 byte for a size of 0) from the library's allocator, which is the
   C heap; it never returns null. ScheduleFreeMemory ignores null. */
SCHEDULE_API void* ScheduleAllocMemory(uint32_t size);
SCHEDULE_API void ScheduleFreeMemory(void* block);

/* Puts a fresh, zero-filled connection block into *handle; a handle that is connected already
   keeps its block. Talks to no service: an unreachable service shows on the first request.
   The third argument is not read. */
SCHEDULE_API int32_t ScheduleConnectLocal(ScheduleConnection** handle, ScheduleErrorBlob* blob,
                                          uint64_t reserved);
/* Frees the handle's block (if any) and sets *handle to null. No request may be running on
   the handle. */
SCHEDULE_API int32_t ScheduleDisconnect(ScheduleConnection** handle, ScheduleErrorBlob* blob);
/* 1 when handle and *handle are both non-null, else 0. */
SCHEDULE_API int32_t ScheduleIsConnected(ScheduleConnection** handle);

/* ---- Task records ---- */

/* A task is one task_parameters record in the service, named by a 64-bit id whose high half
   travels in the record's UserIndex word. The optional flags are written only when given:
   not_found (end for the walks) is 1 when the service answered "not found" (15000), more is 1
   when it answered "message too short" (24), which counts as success with the record
   delivered and the error-out record empty. */

/* Creates (id 0) or rewrites the task; *id becomes the service's id of the task, whatever
   the outcome. The record's UserIndex is replaced by the id's high half. */
SCHEDULE_API int32_t ScheduleCreateTask(ScheduleConnection** handle, uint64_t* id,
                                        const task_parameters* record, ScheduleErrorBlob* blob);
/* id must not be 0. */
SCHEDULE_API int32_t ScheduleDeleteTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob);
/* Reads the task (id not 0) into *out, which receives the reply's record after every exchange.
   flag 0 sends the read request 3, any other flag the service's other read variant, request 28;
   what the service answers differently to it is the service's (the management layer always
   passes 0). */
SCHEDULE_API int32_t ScheduleReadTask(ScheduleConnection** handle, uint64_t id, task_parameters* out,
                                      ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more,
                                      int32_t flag);
SCHEDULE_API int32_t ScheduleReadTaskIndirect(ScheduleConnection** handle, uint64_t id, task_parameters* out,
                                              ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more);
/* One step of a walk over the service's tasks: *cursor (start with SCHEDULE_FIRST_TASK_CURSOR)
   becomes the id of the record delivered in *out. The walk's last call returns 0 with *end set
   to 1 and *cursor to 0; a failure returns 0 with *end 0. */
SCHEDULE_API int32_t ScheduleReadNextTask(ScheduleConnection** handle, uint64_t* cursor, task_parameters* out,
                                          ScheduleErrorBlob* blob, uint32_t* end, uint32_t* more);
/* Reads the first task whose Guid text is guid (at most 255 units are sent). On success *id and
   *out are the task's; on failure *id is 0 and *out is left alone. flag 0 sends the read request
   19, any other flag the service's other read variant, request 20. */
SCHEDULE_API int32_t ScheduleReadTaskByGuid(ScheduleConnection** handle, uint64_t* id, task_parameters* out,
                                            const ScheduleWChar* guid, ScheduleErrorBlob* blob,
                                            uint32_t* not_found, uint32_t* more, uint32_t flag);
/* One step of a walk over the tasks with that Guid text, as ScheduleReadNextTask; on failure
   *cursor becomes 0. */
SCHEDULE_API int32_t ScheduleReadNextTaskByGuid(ScheduleConnection** handle, uint64_t* cursor,
                                                task_parameters* out, const ScheduleWChar* guid,
                                                ScheduleErrorBlob* blob, uint32_t* end, uint32_t* more);
/* Copies the task `task`; *id (in: the target, 0 for a new task) becomes the copy's id, 0 on
   failure. */
SCHEDULE_API int32_t ScheduleCopyTask(ScheduleConnection** handle, uint64_t task, uint64_t* id,
                                      ScheduleErrorBlob* blob);

/* The start cursor of ScheduleReadNextTask walks: low half 0, high half 0xFFFFFFFF. */
#define SCHEDULE_FIRST_TASK_CURSOR 0xFFFFFFFF00000000ull

/* ---- Running tasks ---- */

/* The run requests act on a task's runs; every id must not be 0. The library passes the run
   argument, run result, run reason, simulate value, wake time, delay and flag through as the
   service gives or takes them. */

/* Starts a run of the task now. argument travels in the record's Product word of the request;
   its meaning is the service's (the management layer passes 40000). *run_result (optional, 0 on
   entry) is the reply's Type byte and *run_reason (optional, 0 on entry) its FlagsLater word,
   read after every exchange, successful or not: the service's outcome of the run and its
   reason. The management layer (ScheduleManagementRunNow) reads the run result as 0, 3, 4, 5 or
   above 8: success; 1: the task is already running; 2: it is already waiting; 6: it has not
   been run, and the reason word holds the flags that failed; 7: another task is running, the
   run waits; 8: the task's time-out is over. */
SCHEDULE_API int32_t ScheduleRunTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob,
                                     uint32_t argument, uint32_t* run_result, uint32_t* run_reason);
SCHEDULE_API int32_t SchedulePostponeRunTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob,
                                             uint32_t argument);
SCHEDULE_API int32_t ScheduleTerminateTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob);
/* Cancels a waiting run. Fails with *already_running (optional) set to 1 when the run has
   already started ("The requested task is already running."), else it is 0. */
SCHEDULE_API int32_t ScheduleCancelWaitingTask(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob,
                                               uint32_t* already_running);
/* Makes the service believe that the task runs; *time is the run's time stamp (the current local
   time when null). */
SCHEDULE_API int32_t ScheduleSimulateTaskRunning(ScheduleConnection** handle, uint64_t id,
                                                 const ScheduleTimeStamp* time, uint32_t value,
                                                 ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleConfirmOrderedRun(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob);
/* The serialized error of the task's last run goes into *last_run_error (required); it stays
   empty when the task has none, and then blob holds the service's answer. "Not found" (15000)
   counts as success. */
SCHEDULE_API int32_t ScheduleGetLastRunError(ScheduleConnection** handle, uint64_t id,
                                             ScheduleErrorBlob* last_run_error, ScheduleErrorBlob* blob);
/* *wake_time (required) is the service's next wake time, 0 on failure. */
SCHEDULE_API int32_t ScheduleGetNextWakeTime(ScheduleConnection** handle, uint64_t* wake_time, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetAutoEnableDelay(ScheduleConnection** handle, uint64_t id, uint32_t delay,
                                                ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTimeTestingFlag(ScheduleConnection** handle, uint32_t flag, ScheduleErrorBlob* blob);

/* ---- Change notification ---- */

/* A wait id lives in the service from ScheduleGetWaitID until ScheduleStopWaitChanges. A wait
   uses a message of its own and holds up no other request on the same handle, so another
   thread may stop it (ScheduleStopWaitChanges) while it is pending. */

/* *wait_id (required) is the service's new wait id, read after every exchange. */
SCHEDULE_API int32_t ScheduleGetWaitID(ScheduleConnection** handle, uint32_t* wait_id, ScheduleErrorBlob* blob);
/* Blocks until the service reports a change for wait_id (not 0) or the time limit runs out.
   The time limit, the product and the low half of *key (optional, 0 when null) are passed to
   the service unchanged: their unit and meaning are the service's (the management observer
   passes its manager's product, 0xFFFFFFFF as the limit and the key of the last change). A
   limit of 0 sends the wait without a time limit (request 18), any other limit the wait with
   one (93; with data 117 first). *key becomes the reply's key, the id of the changed task.
   *change_type (optional) is the service's change type 0-18, or 219 for a wait that timed out,
   which then counts as success; *reason (optional) is the reply's reason word.
   With data the change data come back in it (empty when the service does not send them). */
SCHEDULE_API int32_t ScheduleWaitChangesEx(ScheduleConnection** handle, uint32_t wait_id, uint64_t* key,
                                           uint32_t* change_type, uint32_t* reason, ScheduleBuffer* data,
                                           ScheduleErrorBlob* blob, uint32_t product, uint32_t limit);
/* ScheduleWaitChangesEx without change data. */
SCHEDULE_API int32_t ScheduleWaitChanges(ScheduleConnection** handle, uint32_t wait_id, uint64_t* key,
                                         uint32_t* change_type, uint32_t* reason, ScheduleErrorBlob* blob,
                                         uint32_t product, uint32_t limit);
/* Ends the pending wait of wait_id (not 0). */
SCHEDULE_API int32_t ScheduleStopWaitChanges(ScheduleConnection** handle, uint32_t wait_id, ScheduleErrorBlob* blob);

/* ---- Per-task extensions ---- */

/* Values the service keeps beside a task's record, each moved by one request; the task id must
   not be 0. Getters clear their outputs first; a number getter's value stays 0 on failure.
   Texts are 8-bit and NUL-terminated; a text getter returns the text in *text (required) with
   a NUL behind its length. A text setter sends the text's first `length` bytes (length 0:
   the text's own length) and refuses a null text, a negative length and one above 3367. */

SCHEDULE_API int32_t ScheduleGetLogonLogoffSid(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                               ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetLogonLogoffSid(ScheduleConnection** handle, uint64_t id, const char* text,
                                               ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetTaskFinishedCriteria(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                     ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFinishedCriteria(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                     ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetTaskFinishedTaskGuid(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                                     ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFinishedTaskGuid(ScheduleConnection** handle, uint64_t id, const char* text,
                                                     ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetTaskFinishedSecondsInterval(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFinishedSecondsInterval(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetTaskFinishedPolicyFlag(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                       ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFinishedPolicyFlag(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                       ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetPolicyGuid(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                           ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetPolicyGuid(ScheduleConnection** handle, uint64_t id, const char* text,
                                           ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetTimeSinceLastPolicyUsePolicyGuid(ScheduleConnection** handle, uint64_t id,
                                                                 ScheduleBuffer* text, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTimeSinceLastPolicyUsePolicyGuid(ScheduleConnection** handle, uint64_t id,
                                                                 const char* text, ScheduleErrorBlob* blob,
                                                                 int32_t length);
SCHEDULE_API int32_t ScheduleGetTimeSinceLastPolicyUseSecondsInterval(ScheduleConnection** handle, uint64_t id,
                                                                      uint32_t* value, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTimeSinceLastPolicyUseSecondsInterval(ScheduleConnection** handle, uint64_t id,
                                                                      uint32_t value, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetTaskFailedSecondsInterval(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                          ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFailedSecondsInterval(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                          ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetTaskFailedRetriesMax(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                     ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetTaskFailedRetriesMax(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                     ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetMaxDelayForTrigger(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                   ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetMaxDelayForTrigger(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                   ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetDeviceChangedHash(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                  ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetDeviceChangedHash(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                  ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetDeviceChangedActionType(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                        ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetDeviceChangedActionType(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                        ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetDeviceChangedID(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                                ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetDeviceChangedID(ScheduleConnection** handle, uint64_t id, const char* text,
                                                ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetEventLogMessageEventID(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                       ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetEventLogMessageEventID(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                       ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetEventLogMessageEventType(ScheduleConnection** handle, uint64_t id, uint32_t* value,
                                                         ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetEventLogMessageEventType(ScheduleConnection** handle, uint64_t id, uint32_t value,
                                                         ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetEventLogMessageEventSource(ScheduleConnection** handle, uint64_t id,
                                                           ScheduleBuffer* text, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetEventLogMessageEventSource(ScheduleConnection** handle, uint64_t id, const char* text,
                                                           ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetEventLogMessageEventChannel(ScheduleConnection** handle, uint64_t id,
                                                            ScheduleBuffer* text, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetEventLogMessageEventChannel(ScheduleConnection** handle, uint64_t id, const char* text,
                                                            ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetBannedWiFis(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetBannedWiFis(ScheduleConnection** handle, uint64_t id, const char* text,
                                            ScheduleErrorBlob* blob, int32_t length);
SCHEDULE_API int32_t ScheduleGetIPRanges(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text,
                                         ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetIPRanges(ScheduleConnection** handle, uint64_t id, const char* text,
                                         ScheduleErrorBlob* blob, int32_t length);

/* The host to be available and its port. The getter requires host and port. */
SCHEDULE_API int32_t ScheduleGetHostToBeAvailable(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* host,
                                                  uint32_t* port, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetHostToBeAvailable(ScheduleConnection** handle, uint64_t id, const char* host,
                                                  uint32_t port, ScheduleErrorBlob* blob, int32_t length);

/* The serialized error that a task's process reports about its run, with a value beside it.
   The setter sends size bytes (null only with size 0); with task 0 the service knows the task
   by the calling process. The getter stores the error in *exit_error (required; empty when
   there is none); *not_found (optional) is 1 when the task has no exit error, which counts as
   success. */
SCHEDULE_API int32_t ScheduleSetExitError(ScheduleConnection** handle, const uint8_t* bytes, uint32_t size,
                                          ScheduleErrorBlob* blob, uint64_t task, uint32_t value);
SCHEDULE_API int32_t ScheduleGetExitError(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* exit_error,
                                          ScheduleErrorBlob* blob, uint32_t* not_found);

/* Binary data of a task, one blob per 32-bit type. The setter stores size bytes (size not 0),
   or with null bytes and size 0 drops the data of that type. The getter fails with *not_found
   (optional) set to 1 for a type the task does not have; *data (required) is then empty. */
SCHEDULE_API int32_t ScheduleSetBinaryData(ScheduleConnection** handle, uint64_t id, uint32_t type,
                                           const uint8_t* bytes, uint32_t size, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetBinaryData(ScheduleConnection** handle, uint64_t id, uint32_t type,
                                           ScheduleBuffer* data, ScheduleErrorBlob* blob, uint32_t* not_found);

/* ---- Service and machine ---- */

/* The service's status. All six words are zeroed first (a null status fails with 0x901F6 and
   nothing else); the newest status request the service knows fills them: with an older service
   Capabilities2 and BatteryLevel stay 0, and with the oldest one Capabilities and Flags come
   from one word. */
SCHEDULE_API int32_t ScheduleGetServiceStatus(ScheduleConnection** handle, ScheduleServiceStatus* status,
                                              ScheduleErrorBlob* blob);
/* The status's Capabilities, 0 when the status cannot be read; the result is that of
   ScheduleGetServiceStatus. */
SCHEDULE_API int32_t ScheduleGetCapabilities(ScheduleConnection** handle, uint32_t* capabilities,
                                             ScheduleErrorBlob* blob);
/* The service's log flags (*flags is 0 on failure), and setting them. */
SCHEDULE_API int32_t ScheduleGetLogFlags(ScheduleConnection** handle, uint32_t* flags, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetLogFlags(ScheduleConnection** handle, uint32_t flags, ScheduleErrorBlob* blob);

/* Answered by the library itself: they do not read the handle, empty the error-out record when
   one is given, store their value when the pointer is given, and always return 1. The library's
   build is 11523, the agent's 0, the operating system 3 (Linux), the Windows version 0; the
   time is the current local time. */
SCHEDULE_API int32_t ScheduleGetLibBuild(ScheduleConnection** handle, uint32_t* build, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetAgentBuild(ScheduleConnection** handle, uint32_t* build, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetComputerOS(ScheduleConnection** handle, uint32_t* os, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetWinVer(ScheduleConnection** handle, uint32_t* version, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetCurTime(ScheduleConnection** handle, ScheduleTimeStamp* time,
                                        ScheduleErrorBlob* blob);

/* Settings per product index, passed through as the service keeps them. The getters zero their
   required output first. */
SCHEDULE_API int32_t ScheduleGetPostponeRun(ScheduleConnection** handle, uint32_t product, uint32_t* value,
                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetPostponeRun(ScheduleConnection** handle, uint32_t product, uint32_t value,
                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleGetShutdownTimeout(ScheduleConnection** handle, uint32_t product, uint32_t* timeout,
                                                ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleSetShutdownTimeout(ScheduleConnection** handle, uint32_t product, uint32_t timeout,
                                                ScheduleErrorBlob* blob);
/* Sends length units of text (length 0: the text is measured up to its NUL; a null text only
   with length 0). */
SCHEDULE_API int32_t ScheduleSetShutdownText(ScheduleConnection** handle, uint32_t product,
                                             const ScheduleWChar* text, ScheduleErrorBlob* blob, uint32_t length);

/* ---- Accounts ---- */

/* The name, or the SID text, of the service's user with that index, into an array of
   SCHEDULE_TEXT_UNITS units (at most 255 units and a NUL). The array receives the reply's text
   after every exchange, also a failed one. */
SCHEDULE_API int32_t ScheduleGetUserName(ScheduleConnection** handle, ScheduleWChar* name, ScheduleErrorBlob* blob,
                                         uint32_t user_index);
SCHEDULE_API int32_t ScheduleGetUserSid(ScheduleConnection** handle, ScheduleWChar* sid, ScheduleErrorBlob* blob,
                                        uint32_t user_index);
/* Checks of an account's credentials: the task's (id not 0), the record's User and Password
   texts, or the given ones. The result is the service's answer. No password stays in the
   library's memory after the call. */
SCHEDULE_API int32_t ScheduleCheckAccountByTaskID(ScheduleConnection** handle, uint64_t id,
                                                  ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleCheckAccountByTaskParams(ScheduleConnection** handle, const task_parameters* record,
                                                      ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleCheckAccountByCredentials(ScheduleConnection** handle, const ScheduleWChar* user,
                                                       const ScheduleWChar* password, ScheduleErrorBlob* blob);
/* Asks the service to log the user on with elevated rights for the calling process. domain, user
   and password are required (empty texts are allowed). *answer is set to 0 first and becomes the
   service's answer when it gave one. Returns 0 in every case: the outcome is *answer and the
   error-out record. Takes no lock of the handle. */
SCHEDULE_API int32_t ScheduleLogonUserWithElevation(ScheduleConnection** handle, const ScheduleWChar* domain,
                                                    const ScheduleWChar* user, const ScheduleWChar* password,
                                                    uint32_t* answer, ScheduleErrorBlob* blob);

/* ---- Drive-space volumes ---- */

/* The volumes whose free space a task (id not 0) watches, named by texts of at most 255 units.
   A volume has three values: the delta given when it was added, the current and the last value.
   The value outputs are optional and zeroed first. */
SCHEDULE_API int32_t ScheduleDrvSpaceAddVolume(ScheduleConnection** handle, uint64_t id, const ScheduleWChar* volume,
                                               uint64_t delta, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleDrvSpaceDelVolume(ScheduleConnection** handle, uint64_t id, const ScheduleWChar* volume,
                                               ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleDrvSpaceClearVolumes(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleDrvSpaceReadVolume(ScheduleConnection** handle, uint64_t id, const ScheduleWChar* volume,
                                                uint64_t* delta, uint64_t* current, uint64_t* last,
                                                ScheduleErrorBlob* blob);
/* One step of a walk over the task's volumes: volume (an array of SCHEDULE_TEXT_UNITS units)
   holds the previous volume, empty to start, and becomes the next one. The walk's last call
   returns 0 with *end set to 1. */
SCHEDULE_API int32_t ScheduleDrvSpaceReadNextVolume(ScheduleConnection** handle, uint64_t id, uint32_t* end,
                                                    ScheduleWChar* volume, uint64_t* delta, uint64_t* current,
                                                    uint64_t* last, ScheduleErrorBlob* blob);

/* ---- Local calculations and report ---- */

/* 1 when the record's time trigger fires on the date, else 0. utc non-zero: the date is meant
   in UTC, else in local time. The answer is 0 unless Flags holds both SCHEDULE_TASK_FLAG_ENABLED
   and SCHEDULE_TASK_FLAG_TIME, and 0 for a once-only task (SCHEDULE_TASK_FLAG_ONCE) that holds
   SCHEDULE_TASK_FLAG_EXECUTED. A null argument, or a date that does not exist (such as 31 April),
   gives 0. Talks to no service and takes no error-out record. */
SCHEDULE_API int32_t ScheduleCanRunOn(const task_parameters* record, const ScheduleDate* date, int32_t utc);

/* Appends a readable report about the local scheduler service to *out: the platform, the builds,
   the current user, time and service status, the capabilities, and every task of every user with
   its record and extensions. The report is 8-bit text (UTF-16 texts narrowed to the low byte of
   each unit) whose lines end with a line feed; every failing request shows as a line of text.
   Pass an empty buffer and free its data with ScheduleFreeMemory; a null out does nothing. */
SCHEDULE_API void ScheduleCreateLocalReport(ScheduleBuffer* out);

/* Fills the 16 bytes with a random GUID of version 4 (RFC 4122), in the memory layout of
   ScheduleManagementGuid: bytes 0-3 Data1, 4-5 Data2 and 6-7 Data3, each little-endian, then
   the eight bytes of Data4 in text order. So the version digit 4 is the high half of byte 7 (the
   first digit of the third group of the text), and the variant lies in the top bits of byte 8.
   Pass the address of a ScheduleManagementGuid to get one. A null pointer is ignored. */
SCHEDULE_API void ScheduleCreateGuid(uint8_t* guid);

/* ---- Functions that do nothing on this platform ---- */

/* They exist so that callers written for other platforms link. On this platform they take no
   parameters and do nothing; those with a result return 0. */
SCHEDULE_API int32_t ScheduleSetupCheckAccess(void);
SCHEDULE_API int32_t ScheduleSetupInstall(void);
SCHEDULE_API int32_t ScheduleSetupIsInstalled(void);
SCHEDULE_API int32_t ScheduleSetupIsStarted(void);
SCHEDULE_API int32_t ScheduleSetupStart(void);
SCHEDULE_API int32_t ScheduleSetupStop(void);
SCHEDULE_API int32_t ScheduleSetupUninstall(void);
SCHEDULE_API void ScheduleSetupSetNeedEraseAllTasks(void);
SCHEDULE_API int32_t ScheduleRDCounterGetHashByLetter(void);
SCHEDULE_API int32_t ScheduleRDCounterGetHashByPath(void);
SCHEDULE_API void ScheduleRDCounterGetAllDrivesHashes(void);

/* ---- Management records ---- */

/* The records of the task-management layer (the ScheduleManagement... functions). Callers build,
   read and free them directly: every record, list node, reference counter and text buffer comes
   from ScheduleAllocMemory and goes back with ScheduleFreeMemory, on either side of the
   interface. They are byte-packed and little-endian (a list may begin at an offset that is not a
   multiple of 8); sizes and offsets are checked below. No function locks a record: one thread at
   a time uses it.

   Ownership:
   - Whoever holds a record frees what it owns; the library never keeps a pointer into a
     caller's record after a call (Deploy and Modify copy what they need), and it never frees
     what the caller passes in, except where a function says it replaces a list's nodes.
   - A string owns its data: free data, then set data null and capacity and length 0.
   - A list owns its nodes. To empty one, free each node (and what the node owns) and point
     head.next and head.prev back at head with count 0. To add a node, allocate it, link it
     between two neighbours and add one to count. A list is never copied by value: its empty
     head points at itself, so a copy would point at the original.
   - A reference (ScheduleManagementRefPtr) shares its record: the counter holds the number of
     references. A new reference needs a record and a counter block (sizeof(uint32_t)) set to 1;
     copying a reference adds 1. Dropping a reference subtracts 1; the one that brings it to 0
     calls the record's destroy callback (alarms and conditions, when not null) with the record,
     then frees the record and the counter.
   - A destroy callback frees only what the record owns (its strings' data, a volume list's nodes
     and their texts, an IP range array and its texts, a time alarm's calendar reference, which
     it drops as above) and not the record itself. Records made by the library carry the
     library's own callbacks; a caller may give its own or null for a record that owns nothing.
   - A task node or a task list from ScheduleManagementGetList, and a GUID list from
     ScheduleManagementGetIDs, belong to the caller, who frees them as above. */

#pragma pack(push, 1)

/* A task GUID: a u32, two u16 and eight bytes, each number little-endian in memory. Its text
   form (the Guid text of the native records, the "id" of a job document) is 36 characters of
   upper-case hexadecimal digits, printf("%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X",
   Data1, Data2, Data3, Data4[0], ..., Data4[7]): Data1 as 8 digits, Data2 and Data3 as 4
   digits each, then Data4[0] and Data4[1], then Data4[2] to Data4[7], groups joined by "-".
   Readers of the text accept either letter case. All zero: no GUID. */
typedef struct ScheduleManagementGuid {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
} ScheduleManagementGuid;

/* A UTF-16 text: data holds capacity units (the terminating NUL's included), of which length are
   in use; data[length] is 0 when length is not 0. data is null in a string that never held text.
   Readers go by length: the buffer of an empty string may still hold older text. */
typedef struct ScheduleManagementString {
  ScheduleWChar* data;
  uint32_t capacity;
  uint32_t length;
} ScheduleManagementString;

/* What an alarm or condition record owns is freed by the destroy callback in its first 8 bytes
   (null when it owns nothing), called with the record when its last reference goes; the record
   itself is freed after it. Calendar records have no destroy callback. */
typedef void (*ScheduleManagementDestroyRecord)(void* record);

/* A shared reference to an alarm, condition or calendar record: the record and its reference
   counter, a plain u32 block of its own. Both are null in an empty reference. */
typedef struct ScheduleManagementRefPtr {
  void* record;
  uint32_t* counter;
} ScheduleManagementRefPtr;

/* The links at the start of every list node; the node's payload follows them. */
typedef struct ScheduleManagementListNode {
  struct ScheduleManagementListNode* next;
  struct ScheduleManagementListNode* prev;
} ScheduleManagementListNode;

/* A circular doubly linked list whose head is its own sentinel: head.next is the first node and
   head.prev the last; in an empty list both point at head. count is the number of nodes. */
typedef struct ScheduleManagementList {
  ScheduleManagementListNode head;
  uint32_t count;
} ScheduleManagementList;

/* Node of the alarm and condition lists of a task: one reference to the record. */
typedef struct ScheduleManagementRefNode {
  ScheduleManagementListNode links;
  ScheduleManagementRefPtr ref;
} ScheduleManagementRefNode;

/* Node of a list of task GUIDs (ScheduleManagementGetIDs, ScheduleManagementGetList). */
typedef struct ScheduleManagementGuidNode {
  ScheduleManagementListNode links;
  ScheduleManagementGuid guid;
} ScheduleManagementGuidNode;

/* Node of the volume list of a drive-space alarm: the free-space change value and the volume. */
typedef struct ScheduleManagementVolumeNode {
  ScheduleManagementListNode links;
  uint64_t value;
  ScheduleManagementString volume;
} ScheduleManagementVolumeNode;

/* A list of ScheduleManagementGuidNode. Its owner frees each node with ScheduleFreeMemory. */
typedef ScheduleManagementList ScheduleManagementGuidList;

/* An array of texts: items holds capacity strings, of which count are in use (null: none). */
typedef struct ScheduleManagementStringArray {
  ScheduleManagementString* items;
  uint32_t capacity;
  uint32_t count;
} ScheduleManagementStringArray;

/* Run statistics of a task read back from the service (Task bytes 32 to 91). Times are seconds
   since 1970, 0 for none. */
typedef struct ScheduleManagementTaskStatistics {
  int64_t last_run_time;    /* start of the latest run over the task's records */
  int64_t next_run_time;    /* earliest next run; also read by Deploy for alarms of kind 0x200 */
  int64_t next_retry_time;  /* next retry of a failed run */
  uint32_t retries_left;    /* sum over the records */
  uint8_t reserved1[4];
  ScheduleErrorBlob exit_error; /* exit-error bytes of the latest run (data null: none) */
  uint32_t last_exit_code;
  uint8_t last_result;      /* 0 none, 1 never ran, 2 succeeded, 8 failed or unfinished, 16 not started */
  uint8_t state;            /* SCHEDULE_TASK_STATE_... */
  uint8_t reserved2[6];
  uint32_t failed_conditions; /* condition kinds (and extra bits) that failed at the last try */
} ScheduleManagementTaskStatistics;

/* Alarms, conditions and schedule settings of a task (Task bytes 168 to 263). */
typedef struct ScheduleManagementTaskSchedule {
  ScheduleManagementList alarms;     /* ScheduleManagementRefNode; empty: one record without trigger */
  ScheduleManagementList conditions; /* ScheduleManagementRefNode */
  uint32_t activation_timeout;       /* maximum trigger delay in seconds; 0xFFFFFFFF: none */
  uint8_t activation_action;         /* past the timeout: 2 run, 1 skip */
  uint8_t retry_failed;
  uint8_t unique_run;                /* non-zero unique, zero exclusive */
  uint8_t prevent_sleep;
  uint32_t retry_interval;           /* seconds between retries of a failed run */
  uint32_t retry_count;              /* maximum retries of a failed run */
  uint8_t reserved1[4];
  uint32_t exec_delay;
  ScheduleTimeOfDay sleep_interval_start;
  uint8_t sleep_interval_utc;
  uint32_t sleep_interval_duration;
  uint8_t sleep_interval_days;       /* SCHEDULE_WEEKDAY_...; a set bit excludes the day */
  uint8_t sleep_interval_inverted;
  uint8_t reserved2[22];
} ScheduleManagementTaskSchedule;

/* A management task (328 bytes): one task of a product, kept by the service as one native record
   per alarm, all with the task's GUID text. A new record is all zero except: statistics.state 1,
   ordered_run 2, both lists empty (their head pointing at itself), schedule.activation_timeout
   0xFFFFFFFF, schedule.activation_action 2 and schedule.prevent_sleep 1. The record owns the data
   of its four strings, the exit-error bytes and its two lists (their nodes and one reference each
   on the records they hold). Reserved bytes are only carried. */
typedef struct ScheduleManagementTask {
  ScheduleManagementGuid task_guid;   /* all zero: the task has no ID */
  ScheduleManagementGuid policy_guid;
  ScheduleManagementTaskStatistics statistics;
  uint8_t reserved1[20];
  uint8_t ignore_policy;
  uint8_t logon_as_service;
  uint8_t run_as_local_system;
  uint8_t run_as_local_service;
  uint8_t run_as_network_service;
  uint8_t visible;
  uint8_t delete_after_run;
  uint8_t no_mutex;
  uint8_t ordered_run;                /* 0 none, 1 ordered-run client, 2 automatic */
  uint8_t limited_rights;
  uint8_t reserved2[6];
  ScheduleManagementString user_name; /* empty: no account */
  ScheduleManagementString password;  /* never read back */
  uint8_t reserved3[8];
  ScheduleManagementTaskSchedule schedule;
  ScheduleManagementString application;
  ScheduleManagementString command_line;
  uint8_t reserved4[32];
} ScheduleManagementTask;

/* Node of a task list (ScheduleManagementGetList): a whole task, owning what a task owns. */
typedef struct ScheduleManagementTaskNode {
  ScheduleManagementListNode links;
  ScheduleManagementTask task;
} ScheduleManagementTaskNode;

/* A list of ScheduleManagementTaskNode. */
typedef ScheduleManagementList ScheduleManagementTaskList;

/* Alarms: the triggers of a task (schedule.alarms). Every alarm record begins with a
   ScheduleManagementAlarm header (its destroy callback, null for the kinds that own nothing, and
   its kind; only the kind's low 32 bits count) and is allocated with ScheduleAllocMemory at the
   size of its kind, reserved bytes zero. The shutdown, reboot, shutdown-and-reboot, on-AC and
   online alarms are the header alone (16 bytes). Times of day are second, minute, hour. */
#define SCHEDULE_ALARM_TIME 0x1u
#define SCHEDULE_ALARM_LOGON 0x2u
#define SCHEDULE_ALARM_LOGOFF 0x4u
#define SCHEDULE_ALARM_STARTUP 0x8u
#define SCHEDULE_ALARM_SHUTDOWN 0x10u
#define SCHEDULE_ALARM_REBOOT 0x20u
#define SCHEDULE_ALARM_SHUTDOWN_AND_REBOOT 0x40u
#define SCHEDULE_ALARM_DRIVE_SPACE 0x80u
#define SCHEDULE_ALARM_TASK_FINISHED 0x100u
#define SCHEDULE_ALARM_SINCE_LAST_EXEC 0x200u
#define SCHEDULE_ALARM_ONCE 0x400u
#define SCHEDULE_ALARM_EVENT_LOG 0x1000u
#define SCHEDULE_ALARM_DEVICE_CHANGED 0x4000u
#define SCHEDULE_ALARM_ON_AC_POWER 0x8000u
#define SCHEDULE_ALARM_ONLINE 0x10000u

typedef struct ScheduleManagementAlarm {
  ScheduleManagementDestroyRecord destroy;
  uint64_t kind; /* SCHEDULE_ALARM_... */
} ScheduleManagementAlarm;

/* A time of day on a calendar (68 bytes). Destroy callback: drops the calendar reference. */
typedef struct ScheduleManagementAlarmTime {
  ScheduleManagementAlarm header;
  uint8_t wake_on_lan;       /* wake the system for the run */
  uint8_t run_later;         /* a run missed while the machine was off starts later */
  uint8_t utc;               /* times and dates are UTC, else local time */
  ScheduleTimeOfDay time_from;
  uint16_t delay;            /* seconds */
  ScheduleDate date_from;
  ScheduleDate date_to;
  ScheduleManagementRefPtr calendar; /* calendar record; may be empty */
  uint32_t repeat_every;     /* seconds between repetitions, 0 none */
  ScheduleTimeOfDay time_to;
  uint8_t reserved1;
  uint32_t skip_run;         /* 0: none */
  uint8_t delay_shifts_start; /* the delay moves the start time instead of delaying the run */
  uint8_t reserved2[7];
} ScheduleManagementAlarmTime;

/* One date and time (24 bytes). */
typedef struct ScheduleManagementAlarmOnce {
  ScheduleManagementAlarm header;
  ScheduleDate start_date;
  ScheduleTimeOfDay start_time;
  uint8_t wake_on_lan;
} ScheduleManagementAlarmOnce;

/* System start-up (20 bytes). */
typedef struct ScheduleManagementAlarmStartup {
  ScheduleManagementAlarm header;
  uint16_t delay; /* seconds */
  uint8_t reserved[2];
} ScheduleManagementAlarmStartup;

/* Logon or logoff (36 bytes). Destroy callback: frees user_sid. */
typedef struct ScheduleManagementAlarmLogon {
  ScheduleManagementAlarm header;
  ScheduleManagementString user_sid;
  uint8_t any_user; /* 1 only the user of user_sid, 2 any user */
  uint8_t reserved[3];
} ScheduleManagementAlarmLogon;
typedef ScheduleManagementAlarmLogon ScheduleManagementAlarmLogoff;

/* The end of another task (40 bytes). */
typedef struct ScheduleManagementAlarmTaskFinished {
  ScheduleManagementAlarm header;
  ScheduleManagementGuid task_guid;
  uint32_t seconds_interval;
  uint8_t criteria;
  uint8_t reserved[3];
} ScheduleManagementAlarmTaskFinished;

/* A time since the last run of a task (36 bytes). */
typedef struct ScheduleManagementAlarmSinceLastExec {
  ScheduleManagementAlarm header;
  ScheduleManagementGuid task_guid;
  uint32_t seconds_interval;
} ScheduleManagementAlarmSinceLastExec;

/* An event-log message (56 bytes). Destroy callback: frees both texts. */
typedef struct ScheduleManagementAlarmEventLog {
  ScheduleManagementAlarm header;
  ScheduleManagementString log_name; /* the event channel */
  ScheduleManagementString event_source;
  uint32_t event_id;
  uint8_t event_type;
  uint8_t reserved[3];
} ScheduleManagementAlarmEventLog;

/* A device change (40 bytes). Destroy callback: frees device_id. */
typedef struct ScheduleManagementAlarmDeviceChanged {
  ScheduleManagementAlarm header;
  ScheduleManagementString device_id;
  uint32_t device_hash;
  uint8_t action_type;
  uint8_t reserved[3];
} ScheduleManagementAlarmDeviceChanged;

/* A change of free drive space (36 bytes): a list of ScheduleManagementVolumeNode, each with a
   volume and its free-space change value. Destroy callback: frees every node and its text. */
typedef struct ScheduleManagementAlarmDriveSpace {
  ScheduleManagementAlarm header;
  ScheduleManagementList volumes;
} ScheduleManagementAlarmDriveSpace;

/* What the service supports (ScheduleManagementGetCapabilities): the alarm kinds and condition
   kinds as bit sets of kind values, and four yes (1) or no (0) bytes. */
typedef struct ManagementCapabilities {
  uint32_t alarm_kinds;
  uint32_t condition_kinds;
  uint8_t wake_up;        /* the service can wake the system up */
  uint8_t prevent_sleep;  /* it can keep the system from sleeping */
  uint8_t exec_delay;     /* it supports a delayed start of the command */
  uint8_t auto_enable;    /* it supports automatic re-enabling */
} ManagementCapabilities;

/* Calendars: the days on which a time alarm fires (its calendar reference). Every calendar record
   begins with its kind (only the low 32 bits count) and is allocated with ScheduleAllocMemory at
   exactly the size of its kind; it owns nothing. Masks exclude with a set bit: weekdays bit 0
   Sunday to bit 6 Saturday; months bit 0 January to bit 11 December; monthdays bit d-1 day d and
   bit 31 the last day of the month; weeks bits 0-3 the weeks from the first day of the month,
   bits 4-7 the weeks counted back from its last day. Intervals hold the step minus one. */
#define SCHEDULE_CALENDAR_DAILY 0x1u
#define SCHEDULE_CALENDAR_WEEKLY 0x2u
#define SCHEDULE_CALENDAR_MONTHLY_DATE 0x4u
#define SCHEDULE_CALENDAR_MONTHLY_DOW 0x8u
#define SCHEDULE_CALENDAR_MONTHLY_EX_DAY_STEP 0x10u
#define SCHEDULE_CALENDAR_MONTHLY_EX_DAYS 0x20u
#define SCHEDULE_CALENDAR_MONTHLY_EX_WEEKDAYS 0x40u
#define SCHEDULE_CALENDAR_MONTHLY_EX_MONTHS_DAY_STEP 0x80u

typedef struct ScheduleManagementCalendar {
  uint64_t kind; /* SCHEDULE_CALENDAR_... */
} ScheduleManagementCalendar;

/* Every day_interval + 1 days (10 bytes). */
typedef struct ScheduleManagementCalendarDaily {
  ScheduleManagementCalendar header;
  uint16_t day_interval;
} ScheduleManagementCalendarDaily;

/* On the weekdays not excluded, every week_interval + 1 weeks (11 bytes). */
typedef struct ScheduleManagementCalendarWeekly {
  ScheduleManagementCalendar header;
  uint16_t week_interval;
  uint8_t weekdays; /* SCHEDULE_WEEKDAY_...; a set bit excludes the day */
} ScheduleManagementCalendarWeekly;

/* On the days of the month not excluded, in the months not excluded (14 bytes). */
typedef struct ScheduleManagementCalendarMonthlyDate {
  ScheduleManagementCalendar header;
  uint32_t monthdays; /* SCHEDULE_MONTHDAY(d), SCHEDULE_MONTHDAY_LAST; a set bit excludes the day */
  uint16_t months;    /* SCHEDULE_MONTH_...; a set bit excludes the month */
} ScheduleManagementCalendarMonthlyDate;

/* On the weekdays of the weeks not excluded, in the months not excluded (12 bytes). */
typedef struct ScheduleManagementCalendarMonthlyDow {
  ScheduleManagementCalendar header;
  uint8_t weekdays; /* SCHEDULE_WEEKDAY_...; a set bit excludes the day */
  uint8_t weeks;    /* SCHEDULE_WEEK_...; a set bit excludes the week */
  uint16_t months;  /* SCHEDULE_MONTH_...; a set bit excludes the month */
} ScheduleManagementCalendarMonthlyDow;

/* Every month_interval + 1 months (counted from the alarm's date_from), on the days whose day
   of the month is divisible by day_interval + 1 (16 bytes). */
typedef struct ScheduleManagementCalendarMonthlyExDayStep {
  ScheduleManagementCalendar header;
  uint32_t month_interval;
  uint32_t day_interval;
} ScheduleManagementCalendarMonthlyExDayStep;

/* Every month_interval + 1 months, on the days of the month not excluded (16 bytes). */
typedef struct ScheduleManagementCalendarMonthlyExDays {
  ScheduleManagementCalendar header;
  uint32_t month_interval;
  uint32_t monthdays; /* SCHEDULE_MONTHDAY(d), SCHEDULE_MONTHDAY_LAST; a set bit excludes the day */
} ScheduleManagementCalendarMonthlyExDays;

/* Every month_interval + 1 months, on the weekdays (low 8 bits) of the weeks not excluded
   (17 bytes). */
typedef struct ScheduleManagementCalendarMonthlyExWeekdays {
  ScheduleManagementCalendar header;
  uint32_t month_interval;
  uint32_t weekdays; /* SCHEDULE_WEEKDAY_... in the low 8 bits; a set bit excludes the day */
  uint8_t weeks;     /* SCHEDULE_WEEK_...; a set bit excludes the week */
} ScheduleManagementCalendarMonthlyExWeekdays;

/* In the months (low 12 bits) not excluded, on the days whose day of the month is divisible by
   day_interval + 1 (16 bytes). */
typedef struct ScheduleManagementCalendarMonthlyExMonthsDayStep {
  ScheduleManagementCalendar header;
  uint32_t months; /* SCHEDULE_MONTH_... in the low 12 bits; a set bit excludes the month */
  uint32_t day_interval;
} ScheduleManagementCalendarMonthlyExMonthsDayStep;

/* Conditions: what must hold for a triggered task to run (schedule.conditions). Every condition
   record begins with a ScheduleManagementCondition header (its destroy callback, null for the
   kinds that own nothing, and its kind; only the kind's low 32 bits count) and is allocated with
   ScheduleAllocMemory at the size of its kind, reserved bytes zero. The users-idle,
   users-logged-off, once-in-life, power-cable, non-metered and online conditions are the header
   alone (16 bytes). The once-in-life condition cannot be stored in the service. */
#define SCHEDULE_CONDITION_ONCE_A_DAY 0x1u
#define SCHEDULE_CONDITION_USERS_IDLE 0x2u
#define SCHEDULE_CONDITION_HOST_PORT_AVAILABLE 0x4u
#define SCHEDULE_CONDITION_TIME_INTERVAL 0x8u
#define SCHEDULE_CONDITION_USERS_LOGGED_OFF 0x10u
#define SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE 0x20u
#define SCHEDULE_CONDITION_ONCE_IN_LIFE 0x40u
#define SCHEDULE_CONDITION_DEVICE_PRESENT 0x80u
#define SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN 0x100u
#define SCHEDULE_CONDITION_MIN_BATTERY_LEVEL 0x4000u
#define SCHEDULE_CONDITION_IP_RANGES 0x10000u
#define SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS 0x20000u
#define SCHEDULE_CONDITION_NON_METERED_CONNECTION 0x40000u
#define SCHEDULE_CONDITION_ON_WIFI_NETWORKS 0x80000u
#define SCHEDULE_CONDITION_ONLINE 0x100000u

typedef struct ScheduleManagementCondition {
  ScheduleManagementDestroyRecord destroy;
  uint64_t kind; /* SCHEDULE_CONDITION_... */
} ScheduleManagementCondition;

/* At most one run a day (17 bytes). no_later 0: a run missed that day may start later. */
typedef struct ScheduleManagementConditionOnceADay {
  ScheduleManagementCondition header;
  uint8_t no_later;
} ScheduleManagementConditionOnceADay;

/* A host answers on a port (36 bytes). Destroy callback: frees host. */
typedef struct ScheduleManagementConditionHostPortAvailable {
  ScheduleManagementCondition header;
  ScheduleManagementString host;
  uint32_t port;
} ScheduleManagementConditionHostPortAvailable;

/* Inside (or, with outside, outside) a daily time interval (32 bytes). */
typedef struct ScheduleManagementConditionTimeInterval {
  ScheduleManagementCondition header;
  ScheduleTimeOfDay start;
  uint8_t utc;      /* the start is UTC, else local time */
  uint32_t length;  /* seconds */
  uint8_t days;     /* SCHEDULE_WEEKDAY_...; a set bit excludes the day: 0 every day, 0x7F none */
  uint8_t outside;
  uint8_t reserved[6];
} ScheduleManagementConditionTimeInterval;

/* A time since the last use of a policy (36 bytes). */
typedef struct ScheduleManagementConditionTimeSinceLastPolicyUse {
  ScheduleManagementCondition header;
  ScheduleManagementGuid policy_guid;
  uint32_t seconds;
} ScheduleManagementConditionTimeSinceLastPolicyUse;

/* A device is present (36 bytes). Destroy callback: frees device_id. */
typedef struct ScheduleManagementConditionDevicePresent {
  ScheduleManagementCondition header;
  ScheduleManagementString device_id;
  uint32_t device_hash; /* 0: none */
} ScheduleManagementConditionDevicePresent;

/* On mains power or with at least this battery level (20 bytes). */
typedef struct ScheduleManagementConditionMinBatteryLevel {
  ScheduleManagementCondition header;
  uint32_t percent;
} ScheduleManagementConditionMinBatteryLevel;

/* Inside (or, with outside, outside) one of the IP ranges (33 bytes). Destroy callback: frees
   each range text and the array. */
typedef struct ScheduleManagementConditionIpRanges {
  ScheduleManagementCondition header;
  ScheduleManagementStringArray ranges;
  uint8_t outside;
} ScheduleManagementConditionIpRanges;

/* Not on one of the banned Wi-Fi networks, or on one of the allowed ones (32 bytes): the network
   names as one text, carried whole. Destroy callback: frees networks. */
typedef struct ScheduleManagementConditionWifiNetworks {
  ScheduleManagementCondition header;
  ScheduleManagementString networks;
} ScheduleManagementConditionWifiNetworks;

#pragma pack(pop)

SCHEDULE_CHECK_SIZE(ScheduleManagementCalendar, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarDaily, 10);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarDaily, day_interval, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarWeekly, 11);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarWeekly, week_interval, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarWeekly, weekdays, 10);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyDate, 14);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyDate, monthdays, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyDate, months, 12);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyDow, 12);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyDow, weekdays, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyDow, weeks, 9);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyDow, months, 10);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyExDayStep, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExDayStep, month_interval, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExDayStep, day_interval, 12);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyExDays, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExDays, month_interval, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExDays, monthdays, 12);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyExWeekdays, 17);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExWeekdays, month_interval, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExWeekdays, weekdays, 12);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExWeekdays, weeks, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementCalendarMonthlyExMonthsDayStep, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExMonthsDayStep, months, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCalendarMonthlyExMonthsDayStep, day_interval, 12);
SCHEDULE_CHECK_SIZE(ScheduleManagementCondition, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementCondition, kind, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionOnceADay, 17);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionOnceADay, no_later, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionHostPortAvailable, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionHostPortAvailable, host, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionHostPortAvailable, port, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionTimeInterval, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeInterval, start, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeInterval, utc, 19);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeInterval, length, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeInterval, days, 24);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeInterval, outside, 25);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionTimeSinceLastPolicyUse, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeSinceLastPolicyUse, policy_guid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionTimeSinceLastPolicyUse, seconds, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionDevicePresent, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionDevicePresent, device_id, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionDevicePresent, device_hash, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionMinBatteryLevel, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionMinBatteryLevel, percent, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionIpRanges, 33);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionIpRanges, ranges, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionIpRanges, outside, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementConditionWifiNetworks, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementConditionWifiNetworks, networks, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementGuid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementGuid, Data2, 4);
SCHEDULE_CHECK_OFFSET(ScheduleManagementGuid, Data3, 6);
SCHEDULE_CHECK_OFFSET(ScheduleManagementGuid, Data4, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementString, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementString, data, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementString, capacity, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementString, length, 12);
SCHEDULE_CHECK_SIZE(ScheduleManagementRefPtr, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementRefPtr, record, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementRefPtr, counter, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementListNode, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementListNode, next, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementListNode, prev, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementList, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementList, head, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementList, count, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementRefNode, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementRefNode, ref, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementGuidNode, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementGuidNode, guid, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementVolumeNode, 40);
SCHEDULE_CHECK_OFFSET(ScheduleManagementVolumeNode, value, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementVolumeNode, volume, 24);
SCHEDULE_CHECK_SIZE(ScheduleManagementStringArray, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementStringArray, items, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementStringArray, capacity, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementStringArray, count, 12);
/* Offsets inside the statistics and the schedule; +32 and +168 give the offsets in the task. */
SCHEDULE_CHECK_SIZE(ScheduleManagementTaskStatistics, 60);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, last_run_time, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, next_run_time, 8);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, next_retry_time, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, retries_left, 24);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, exit_error, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, last_exit_code, 44);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, last_result, 48);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, state, 49);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskStatistics, failed_conditions, 56);
SCHEDULE_CHECK_SIZE(ScheduleManagementTaskSchedule, 96);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, alarms, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, conditions, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, activation_timeout, 40);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, activation_action, 44);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, retry_failed, 45);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, unique_run, 46);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, prevent_sleep, 47);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, retry_interval, 48);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, retry_count, 52);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, exec_delay, 60);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, sleep_interval_start, 64);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, sleep_interval_utc, 67);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, sleep_interval_duration, 68);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, sleep_interval_days, 72);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskSchedule, sleep_interval_inverted, 73);
SCHEDULE_CHECK_SIZE(ScheduleManagementTask, 328);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, task_guid, 0);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, policy_guid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, statistics, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, ignore_policy, 112);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, logon_as_service, 113);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, run_as_local_system, 114);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, run_as_local_service, 115);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, run_as_network_service, 116);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, visible, 117);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, delete_after_run, 118);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, no_mutex, 119);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, ordered_run, 120);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, limited_rights, 121);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, user_name, 128);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, password, 144);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, schedule, 168);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, application, 264);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, command_line, 280);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTask, reserved4, 296);
SCHEDULE_CHECK_SIZE(ScheduleManagementTaskNode, 344);
SCHEDULE_CHECK_OFFSET(ScheduleManagementTaskNode, task, 16);
SCHEDULE_CHECK_SIZE(ManagementCapabilities, 12);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, alarm_kinds, 0);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, condition_kinds, 4);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, wake_up, 8);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, prevent_sleep, 9);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, exec_delay, 10);
SCHEDULE_CHECK_OFFSET(ManagementCapabilities, auto_enable, 11);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarm, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarm, kind, 8);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmTime, 68);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, wake_on_lan, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, run_later, 17);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, utc, 18);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, time_from, 19);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, delay, 22);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, date_from, 24);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, date_to, 28);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, calendar, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, repeat_every, 48);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, time_to, 52);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, skip_run, 56);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTime, delay_shifts_start, 60);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmOnce, 24);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmOnce, start_date, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmOnce, start_time, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmOnce, wake_on_lan, 23);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmStartup, 20);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmStartup, delay, 16);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmLogon, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmLogon, user_sid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmLogon, any_user, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmTaskFinished, 40);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTaskFinished, task_guid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTaskFinished, seconds_interval, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmTaskFinished, criteria, 36);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmSinceLastExec, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmSinceLastExec, task_guid, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmSinceLastExec, seconds_interval, 32);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmEventLog, 56);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmEventLog, log_name, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmEventLog, event_source, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmEventLog, event_id, 48);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmEventLog, event_type, 52);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmDeviceChanged, 40);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmDeviceChanged, device_id, 16);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmDeviceChanged, device_hash, 32);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmDeviceChanged, action_type, 36);
SCHEDULE_CHECK_SIZE(ScheduleManagementAlarmDriveSpace, 36);
SCHEDULE_CHECK_OFFSET(ScheduleManagementAlarmDriveSpace, volumes, 16);

/* ---- Management ---- */

/* A product keeps one manager per product. The handle is a slot of the caller's that holds the
   manager's address (0: none): ScheduleManagementInit fills it, ScheduleManagementDestroy frees
   the manager and sets it to 0. The manager is connected by ScheduleManagementConnectLocal.

   The functions that run a management operation (result "operation" below) fail with 0x901F6
   for a null handle pointer or a null required pointer and with 0x901F7 for an empty slot. They
   store the outcome in the error-out record when one is given (the serialized "no error" on
   success) and return 1 on success and 0 on failure. The functions that pass a call on to the
   task interface (result "passed on") run the same checks and then return the result of that
   call, made with the manager's connection; a product argument of 0 means the manager's own
   product. Booleans are non-zero for true. The operations of one manager are serialized by the
   manager's lock, which its observer never holds while it calls a callback. */

/* Management states of a task (ScheduleManagementTaskStatistics.state and the state of
   TaskStateChangeCallback). */
#define SCHEDULE_TASK_STATE_NOT_EXAMINED 0
#define SCHEDULE_TASK_STATE_IDLE 1
#define SCHEDULE_TASK_STATE_WAITING 2
#define SCHEDULE_TASK_STATE_RUNNING 4

/* Changes of GlobalStateChangeCallback: 1 and 2 report the service's change types 10 and 11,
   the others the power source and the network as the service status tells them. */
#define SCHEDULE_GLOBAL_CHANGE_1 0x1u
#define SCHEDULE_GLOBAL_CHANGE_2 0x2u
#define SCHEDULE_GLOBAL_CHANGE_ON_AC 0x4u
#define SCHEDULE_GLOBAL_CHANGE_ON_BATTERY 0x8u
#define SCHEDULE_GLOBAL_CHANGE_NETWORK 0x10u
#define SCHEDULE_GLOBAL_CHANGE_NO_NETWORK 0x20u

/* Called by the manager's observer thread, never with the manager's lock held. change is 1, 2,
   4 (on mains power), 8 (on battery), 0x10 (network up) or 0x20 (no network). */
typedef void (*GlobalStateChangeCallback)(uint32_t change);
/* task and error belong to the observer and are valid during the call only; error holds a
   serialized error chain ("no error" when there is none); state is the task's management state
   (0 waiting, not yet examined; 1 idle; 2 waiting; 4 running). */
typedef void (*TaskStateChangeCallback)(const ScheduleManagementGuid* task, uint8_t state,
                                        ScheduleErrorBlob* error, void* context);

/* Creates a manager for the product into *handle (nothing happens for a null pointer or a slot
   that holds a manager already); it is not connected. mode 2 selects the product's own default
   (on for product 4, SCHEDULE_PRODUCT_QVS, off for every other), any other non-zero mode on, 0
   off. The mode is read by Deploy and Modify only: while it is off and a task's no_mutex byte is
   0, they set the bit 0x2 in the Mutexes word of the task's native records. */
SCHEDULE_API void ScheduleManagementInit(uint64_t* handle, uint32_t product, int32_t mode);
/* Stops the observer, disconnects and frees the manager, and empties the slot. A null pointer or
   an empty slot is ignored. Called from a state-change callback of that manager (its observer
   thread, which cannot stop itself) it is refused: nothing happens. */
SCHEDULE_API void ScheduleManagementDestroy(uint64_t* handle);
/* Passed on: ScheduleConnectLocal. */
SCHEDULE_API int32_t ScheduleManagementConnectLocal(uint64_t* handle, ScheduleErrorBlob* blob);
/* 1 when the slot holds a connected manager, else 0. */
SCHEDULE_API int32_t ScheduleManagementIsConnected(uint64_t* handle);
/* Stops the observer, then passed on: ScheduleDisconnect. The callbacks stay registered. Called
   from a state-change callback of that manager it is refused: it fails with 0x901F6 and the
   manager stays connected. */
SCHEDULE_API int32_t ScheduleManagementDisconnect(uint64_t* handle, ScheduleErrorBlob* blob);
/* The manager's product, 0 for a null pointer or an empty slot. */
SCHEDULE_API uint32_t ScheduleManagementGetProduct(uint64_t* handle);
/* Operation: *capabilities (required) from the service's capability word; it is filled also when
   the service cannot be asked (then with alarm kinds 0x400 and condition kinds 0x1 alone). */
SCHEDULE_API int32_t ScheduleManagementGetCapabilities(uint64_t* handle, ManagementCapabilities* capabilities,
                                                       ScheduleErrorBlob* blob);

/* The state-change callbacks. A null pointer or an empty slot makes the getters return null and
   the setters do nothing. Setting a non-null callback starts the manager's observer thread (one
   per manager), whether or not the manager is connected; setting null stops nothing: only
   ScheduleManagementDisconnect and ScheduleManagementDestroy stop it. The observer takes a wait
   id from the service when it starts and reports only the changes the service posts after
   that, at most one call per change (an operation that writes several records can report one
   state more than once). Each of those two stops waits for a callback under way to return, so
   a callback must not disconnect or destroy another manager whose callbacks may at the same
   time disconnect or destroy its own manager, directly or through further managers: each stop
   would wait for the other. */
SCHEDULE_API GlobalStateChangeCallback ScheduleManagementGetGlobalStateChangeCallback(uint64_t* handle);
SCHEDULE_API void ScheduleManagementSetGlobalStateChangeCallback(uint64_t* handle,
                                                                 GlobalStateChangeCallback callback);
SCHEDULE_API TaskStateChangeCallback ScheduleManagementGetTaskStateChangeCallback(uint64_t* handle);
SCHEDULE_API void ScheduleManagementSetTaskStateChangeCallback(uint64_t* handle, TaskStateChangeCallback callback,
                                                               void* context);

/* Passed on: ScheduleGetNextWakeTime, ScheduleLogonUserWithElevation, ScheduleSetShutdownText
   (the text up to its NUL), ScheduleSetShutdownTimeout, ScheduleSetExitError (for the calling
   process), ScheduleGetPostponeRun and ScheduleSetPostponeRun. */
SCHEDULE_API int32_t ScheduleManagementGetNextWakeTime(uint64_t* handle, uint64_t* wake_time,
                                                       ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementLogonUserWithElevation(uint64_t* handle, const ScheduleWChar* domain,
                                                              const ScheduleWChar* user,
                                                              const ScheduleWChar* password, uint32_t* answer,
                                                              ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementSetShutdownText(uint64_t* handle, const ScheduleWChar* text,
                                                       ScheduleErrorBlob* blob, uint32_t product);
SCHEDULE_API int32_t ScheduleManagementSetShutdownTimeout(uint64_t* handle, uint32_t timeout,
                                                          ScheduleErrorBlob* blob, uint32_t product);
SCHEDULE_API int32_t ScheduleManagementSetTaskExitParams(uint64_t* handle, const void* data, uint32_t size,
                                                         ScheduleErrorBlob* blob, uint32_t value);
SCHEDULE_API int32_t ScheduleManagementGetPostponeRun(uint64_t* handle, uint32_t* value, ScheduleErrorBlob* blob,
                                                      uint32_t product);
SCHEDULE_API int32_t ScheduleManagementSetPostponeRun(uint64_t* handle, uint32_t value, ScheduleErrorBlob* blob,
                                                      uint32_t product);

/* Operations on management tasks; the task and GUID pointers are required. */

/* Writes the task as new native records, all or nothing; its GUID must be set and unused. */
SCHEDULE_API int32_t ScheduleManagementDeploy(uint64_t* handle, const ScheduleManagementTask* task,
                                              ScheduleErrorBlob* blob);
/* Replaces the native records of the task with those of the new form, all or nothing. A GUID
   without native records fails with 0x90063 ("Modification has failed: No task to modify."). */
SCHEDULE_API int32_t ScheduleManagementModify(uint64_t* handle, const ScheduleManagementTask* task,
                                              ScheduleErrorBlob* blob);
/* Deletes every native record of the task. A GUID without native records succeeds: there is
   nothing to delete. */
SCHEDULE_API int32_t ScheduleManagementRemove(uint64_t* handle, const ScheduleManagementGuid* task,
                                              ScheduleErrorBlob* blob);
/* Replaces the nodes of *ids (required; a list, possibly empty, that the caller owns) by the GUIDs
   of the enabled (enabled non-zero) or disabled tasks; empty on failure. */
SCHEDULE_API int32_t ScheduleManagementGetIDs(uint64_t* handle, int32_t enabled, ScheduleManagementGuidList* ids,
                                              ScheduleErrorBlob* blob);
/* Replaces the nodes of *tasks (required) by the tasks of the GUIDs of *ids (required) that still
   exist; *tasks is left as it was on failure. */
SCHEDULE_API int32_t ScheduleManagementGetList(uint64_t* handle, const ScheduleManagementGuidList* ids,
                                               ScheduleManagementTaskList* tasks, ScheduleErrorBlob* blob);
/* Runs the task now; with wait non-zero a run that has to wait stays waiting. */
SCHEDULE_API int32_t ScheduleManagementRunNow(uint64_t* handle, const ScheduleManagementGuid* task, int32_t wait,
                                              ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementPostponeRunTask(uint64_t* handle, const ScheduleManagementGuid* task,
                                                       ScheduleErrorBlob* blob);
/* Makes the service believe that the task runs at *time (null: now, local time). */
SCHEDULE_API int32_t ScheduleManagementSimulateTaskRunning(uint64_t* handle, const ScheduleManagementGuid* task,
                                                           const ScheduleTimeStamp* time, uint32_t value,
                                                           ScheduleErrorBlob* blob);
/* Cancels the waiting runs of every native record of the task; a record whose run has already
   started is passed over. Mode 0 is refused (0x90078), any other mode cancels. */
SCHEDULE_API int32_t ScheduleManagementStop(uint64_t* handle, const ScheduleManagementGuid* task, int32_t mode,
                                            ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementConfirmOrderedRun(uint64_t* handle, const ScheduleManagementGuid* task,
                                                         ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementCheckIsTaskAccountValid(uint64_t* handle, const ScheduleManagementGuid* task,
                                                               ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementEnableOrDisableTask(uint64_t* handle, const ScheduleManagementGuid* task,
                                                           int32_t enable, ScheduleErrorBlob* blob);
SCHEDULE_API int32_t ScheduleManagementSetTaskAutoEnableDelay(uint64_t* handle, const ScheduleManagementGuid* task,
                                                              uint32_t delay, ScheduleErrorBlob* blob);
/* The SID text of the user who owns the task into sid (required, SCHEDULE_TEXT_UNITS units); its
   content counts only on success. */
SCHEDULE_API int32_t ScheduleManagementGetTaskOwnerSid(uint64_t* handle, const ScheduleManagementGuid* task,
                                                       ScheduleWChar* sid, ScheduleErrorBlob* blob);

/* The earliest next run, after *start, of the time and once alarms of the list (a task's
   schedule.alarms), computed locally; *next gets no valid time when none fires. A null start is
   the all-zero time: it counts from 0 seconds since 1970 (1970-01-01 00:00:00 UTC), not from
   now, so pass the current time to learn the next run from now. Takes no manager and reports no
   error. */
SCHEDULE_API void ScheduleManagementGetNextStartTime(const ScheduleManagementList* alarms, ScheduleTime* next,
                                                     const ScheduleTime* start);

/* ---- REST job service ---- */

/* Puts one request to the scheduler's job routes inside the process, with the library's own
   bearer token, and answers its HTTP status. method must be exactly "GET" and path (the request
   target, optionally with "?" and a query) must begin with "/api/scheduler/", else the answer is
   415; body is the request body text. *size (optional) receives the response body's size in
   bytes (0 when there is no response); when capacity is less than that size the answer is 0 and
   nothing is copied, otherwise the body (not NUL-terminated) is copied into buffer (optional).
   A JSON body ends with a line feed, which *size counts.
   The routes and their answers are described in the documentation (jobs.md): 200 with a JSON
   array of job documents or one document, 204 without body for an empty list, 404 without
   body for an unknown job or a path no route matches, 500 with the JSON error body
   {"code": decimal code text, "debug": {"msg": text}, "domain": "schedul2"} when the service
   fails, also when no service runs (connecting talks to no service, so the first query fails).
   Only a failure to build the REST server in the process answers a negative number: minus the
   low 16 bits of the error's code. */
SCHEDULE_API int32_t ScheduleRestEmulateSend(const char* method, const char* path, const char* body, uint64_t* size,
                                             int64_t capacity, void* buffer);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* SCHEDULE_H */
