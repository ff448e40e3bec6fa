// The local report's printout of one task record: labelled lines, most of them only when the
// field holds something, with warnings where values are present but the flag that activates
// them is missing.
#include "product/schedule/ver2/lib/print_task.h"

#include <string>

#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_time.h"
#include "product/schedule/ver2/lib/conv_err.h"
#include "product/schedule/ver2/lib/names.h"
#include "product/schedule/ver2/lib/report_format.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {
namespace {

// Bit of Flags. It forces the Time line even when the time of day is unset, and together with a
// nonzero TimeInterval it forces the EndTime line too.
constexpr uint32_t kFlagTime = 0x00000010;
// Compared with the full 32-bit selector, so a weekday selector of 0xFF does not match it and is
// handled as an ordinary byte mask.
constexpr uint32_t kExtraAllDays = 0xFFFFFFFFu;
constexpr uint8_t kAllWeeks = 0xFF;

// Indexed directly by record.Type, so the order must follow the type values and the length must
// match the `< 5` test in PrintCalendar.
const char* const kTypeNames[] = {"daily", "weekly", "monthlydate", "monthlydow", "monthlyex"};

// Indexed directly by record.ShowWindow. The 12 entries match the `< 12` test in
// PrintMiscellaneous, so extend both together.
const char* const kShowWindowNames[] = {
    "SW_HIDE",     "SW_NORMA",           "SW_SHOWMINIMIZED", "SW_MAXIMIZE",
    "SW_SHOWNOACTIVATE", "SW_SHOW",      "SW_MINIMIZE",      "SW_SHOWMINNOACTIVE",
    "SW_SHOWNA",   "SW_RESTORE",         "SW_SHOWDEFAULT",   "SW_FORCEMINIMIZE"};

struct ExecFlagName {
  // A mask tested with `&`, unlike WeekdayName::bit, which is a bit position.
  uint32_t bit;
  const char* name;
};
// In the order the printout names them.
const ExecFlagName kExecFlagNames[] = {
    {0x08000000, "CREATE_NO_WINDOW"},        {0x00000020, "NORMAL_PRIORITY_CLASS"},
    {0x00000040, "IDLE_PRIORITY_CLASS"},     {0x00000080, "HIGH_PRIORITY_CLASS"},
    {0x00000100, "REALTIME_PRIORITY_CLASS"}, {0x00004000, "BELOW_NORMAL_PRIORITY_CLASS"},
    {0x00008000, "ABOVE_NORMAL_PRIORITY_CLASS"}};

// Weekday bits in the order the printout names them: Monday to Saturday, then Sunday.
struct WeekdayName {
  // A position counted from bit 0, used as a shift count by PrintWeekdayMask.
  uint8_t bit;
  // Starts with a blank so that the names can be printed one after another behind " on" without
  // separator logic.
  const char* name;
};
const WeekdayName kWeekdayNames[] = {{1, " monday"},   {2, " tuesday"}, {3, " wednesday"}, {4, " thursday"},
                                     {5, " friday"},   {6, " saturday"}, {0, " sunday"}};

// Looks at the first unit only, so whatever follows a leading NUL is ignored. The reference to an
// array of exactly SCHEDULE_TEXT_UNITS keeps plain pointers and fields of another size from
// compiling.
bool IsTextEmpty(const char16_t (&field)[SCHEDULE_TEXT_UNITS]) { return field[0] == 0; }

// The suffix for the next try, the computed next try and the next retry. It brings its own leading
// blank, so callers append it straight after the time and get nothing extra when the flag is
// clear.
const char* UtcMark(const task_parameters& record) {
  return (record.FlagsEx & kTaskFlagExUtcTime) != 0 ? " UTC" : "";
}

// Prints each line when either the flag or a stored value calls for it, so values left behind
// without the flag still show up.
void PrintTimeLines(Printer& printer, const task_parameters& record) {
  if ((record.Flags & kFlagTime) != 0 || IsTimeOfDaySet(record.Time))
    printer.PrintLine("Time: %s", FormatTime(record.Time).c_str());
  if (record.TimeInterval != 0) printer.PrintLine("TimeInterval: %u", record.TimeInterval);
  // With the time flag and an interval of 30, EndTime is printed even if it is unset, because it
  // bounds the repetition. An interval without the flag does not bring the line; then EndTime
  // itself must be set.
  if (((record.Flags & kFlagTime) != 0 && record.TimeInterval != 0) || IsTimeOfDaySet(record.EndTime))
    printer.PrintLine("EndTime: %s", FormatTime(record.EndTime).c_str());
}

// "Extra: all days disabled!", or the allowed days of a day-of-month mask when it allows any.
void PrintMonthDays(Printer& printer, uint32_t mask) {
  // Only all 32 bits count as disabled. 0x7FFFFFFF still goes to the list below, and a mask of 0
  // or of bit 31 alone prints nothing.
  if (mask == kExtraAllDays) {
    printer.PutLine("Extra: all days disabled!");
  } else if ((mask & 0x7FFFFFFFu) != 0) {
    printer.PrintLine("Extra: on days%s", FormatNumberList(mask, 32, 32).c_str());
  }
}

// MonthlyExMode decides how the two selectors are read: each is either a bit mask or a plain
// interval number. The tests run from the month mask through the combined weekday mode to the day
// mask alone, and the order matters because the modes share bits.
void PrintMonthlyEx(Printer& printer, const ScheduleTriggerMonthlyEx& trigger) {
  const uint8_t mode = trigger.MonthlyExMode;
  // In this mode DaySelector is an interval and MonthSelector a mask. The early return keeps the
  // mask from reaching the last lines, which would print it as an interval: 0x005 would come out
  // as a fifth month.
  if ((mode & kMonthlyExModeMonthMask) != 0) {
    if (trigger.DaySelector != 0)
      printer.PrintLine("Extra: every %s day of month", FormatOrdinal(trigger.DaySelector).c_str());
    PrintMonthMask(printer, trigger.MonthSelector & 0xFFFFu);
    return;
  }
  const uint8_t weekdays = kMonthlyExModeDayMask | kMonthlyExModeWeekdays;
  // Both bits are required. The day mask bit alone means days of the month, and the weekday bit
  // alone falls through to the interval reading of DaySelector.
  if ((mode & weekdays) == weekdays) {
    if (trigger.DaySelector == kExtraAllDays) {
      printer.PutLine("Extra: all days disabled!");
    } else {
      // Only the low byte holds weekdays, with a set bit excluding its day. The higher bits are
      // dropped once the all-ones selector has been ruled out.
      PrintWeekdayMask(printer, static_cast<uint8_t>(trigger.DaySelector & 0xFF));
    }
    if (trigger.MonthWeeks == kAllWeeks) {
      printer.PutLine("Extra: all weeks disabled!");
    } else {
      printer.PrintLine("Extra: on weeks%s", FormatNumberList(trigger.MonthWeeks, 8, 0).c_str());
    }
  } else if ((mode & kMonthlyExModeDayMask) != 0) {
    PrintMonthDays(printer, trigger.DaySelector);
  } else if (trigger.DaySelector != 0) {
    printer.PrintLine("Extra: every %s day of month", FormatOrdinal(trigger.DaySelector).c_str());
  }
  // Reached by every mode except the month mask one, so MonthSelector is an interval here and 0
  // means there is no line.
  if (trigger.MonthSelector != 0)
    printer.PrintLine("Extra: every %s month", FormatOrdinal(trigger.MonthSelector).c_str());
}

// Record.Type selects which member of the trigger is read; the others are not looked at. Begin and
// End belong to no type and are printed for any of them, including an unknown one.
void PrintCalendar(Printer& printer, const task_parameters& record) {
  const ScheduleTrigger& trigger = record.Trigger;
  // The range test protects the table. A type of 5 or more prints "?", and the switch then adds no
  // lines for it.
  printer.PrintLine("Type: %s", record.Type < 5 ? kTypeNames[record.Type] : "?");
  switch (record.Type) {
    case SCHEDULE_TRIGGER_DAILY:
      if (trigger.Daily.DayInterval != 0)
        printer.PrintLine("Extra: every %s day", FormatOrdinal(trigger.Daily.DayInterval).c_str());
      break;
    case SCHEDULE_TRIGGER_WEEKLY:
      if (trigger.Weekly.WeekInterval != 0)
        printer.PrintLine("Extra: every %s week", FormatOrdinal(trigger.Weekly.WeekInterval).c_str());
      PrintWeekdayMask(printer, trigger.Weekly.WeekDays);
      break;
    case SCHEDULE_TRIGGER_MONTHLY_DATE:
      PrintMonthDays(printer, trigger.MonthlyDate.MonthDays);
      PrintMonthMask(printer, trigger.MonthlyDate.Months);
      break;
    case SCHEDULE_TRIGGER_MONTHLY_DOW:
      PrintWeekdayMask(printer, trigger.MonthlyDow.WeekDays);
      // All eight bits set is reported as disabled and 0 prints nothing; any other value is listed
      // as week numbers.
      if (trigger.MonthlyDow.MonthWeeks == kAllWeeks) {
        printer.PutLine("Extra: all weeks disabled!");
      } else if (trigger.MonthlyDow.MonthWeeks != 0) {
        printer.PrintLine("Extra: on weeks%s", FormatNumberList(trigger.MonthlyDow.MonthWeeks, 8, 0).c_str());
      }
      PrintMonthMask(printer, trigger.MonthlyDow.Months);
      break;
    case SCHEDULE_TRIGGER_MONTHLY_EX:
      PrintMonthlyEx(printer, trigger.MonthlyEx);
      break;
    default:
      break;
  }
  if (IsDateSet(record.Begin)) printer.PrintLine("Begin: %s", FormatDate(record.Begin).c_str());
  if (IsDateSet(record.End)) printer.PrintLine("End: %s", FormatDate(record.End).c_str());
}

void PrintCommand(Printer& printer, const task_parameters& record) {
  if (!IsTextEmpty(record.ExecApp)) printer.PrintLine("ExecApp: %s", NarrowField(record.ExecApp).c_str());
  if (!IsTextEmpty(record.ExecCmd)) printer.PrintLine("ExecCmd: %s", NarrowField(record.ExecCmd).c_str());
  // The hexadecimal value comes first because bits absent from the table have no name. For
  // example, 0x28 prints "ExecFlags: 0x28 ( NORMAL_PRIORITY_CLASS )", and the 0x08 is visible only
  // in the number.
  if (record.ExecFlags != 0) {
    printer.Print("ExecFlags: 0x%X (", record.ExecFlags);
    for (const ExecFlagName& flag : kExecFlagNames)
      if ((record.ExecFlags & flag.bit) != 0) printer.Print(" %s", flag.name);
    printer.PutLine(" )");
  }
  if (!IsTextEmpty(record.ExecDir)) printer.PrintLine("ExecDir: %s", NarrowField(record.ExecDir).c_str());
  if (record.Product != 0) printer.PrintLine("Product: %u (%s)", record.Product, ProductName(record.Product));
}

// Keeps the latest run, its error and the previous success in that order, so that LastError is
// read next to the run above it.
void PrintHistory(Printer& printer, const task_parameters& record) {
  if (IsTimeStampSet(record.LastChanged))
    printer.PrintLine("Last changed: %s", FormatDateTime(record.LastChanged).c_str());
  // The line is built in pieces because the run kind is optional. A RunKind without a LastTried
  // time is not printed at all.
  if (IsTimeStampSet(record.LastTried)) {
    printer.Print("Last tried: %s", FormatDateTime(record.LastTried).c_str());
    if (record.RunKind != 0) printer.Print(" as %s", RunKindName(record.RunKind));
    printer.NewLine();
  }
  PrintLastRun(printer, "Last", record.Last);
  if (record.LastError != 0) {
    const std::string text = NarrowWide(ServiceErrorMessage(record.LastError));
    printer.PrintLine("%s%s %u (0x%X) - %s", "LastError", ":", record.LastError, record.LastError, text.c_str());
  }
  PrintLastRun(printer, "PrevSucc.", record.PrevSucc);
  if (record.ReadOnlyFlags != 0)
    printer.PrintLine("R/O Flags: 0x%X (%s)", record.ReadOnlyFlags, ReadOnlyFlagsText(record.ReadOnlyFlags).c_str());
  // State 0 gives no line, and a nonzero state other than waiting or running is shown as "?".
  if (record.State != 0)
    printer.PrintLine("State: %s", record.State == kTaskStateWaiting   ? "waiting"
                                   : record.State == kTaskStateRunning ? "running"
                                                                       : "?");
}

// The next run as the library's own calendar sees it, after `now` read as local time.
void PrintComputedNextTry(Printer& printer, const task_parameters& record, time_t now) {
  const ScheduleTime after = ScheduleTimeFromSeconds(static_cast<int64_t>(now), false);
  const ScheduleTime limit = InvalidScheduleTime(false);
  // Starts out invalid so that a computation that leaves it untouched is recognised below. The
  // validity of this value is the only sign of success used here.
  ScheduleTime out = InvalidScheduleTime(false);
  ComputeNextRunTime(record, after, limit, 1, out);
  // No next run gives no line, so a report may show the stored next try without a computed one.
  if (out.Valid == 0) return;
  const ScheduleTimeStamp stamp = TimeStampFromTm(GetFields(out));
  printer.PrintLine("Computed next try: %s%s", FormatDateTime(stamp).c_str(), UtcMark(record));
}

// Puts the stored next try directly before the freshly computed one, so that a difference between
// the two is easy to spot.
void PrintRunStatus(Printer& printer, const task_parameters& record, time_t now) {
  if (IsTimeStampSet(record.NextTry))
    printer.PrintLine("Task next try: %s%s", FormatDateTime(record.NextTry).c_str(), UtcMark(record));
  PrintComputedNextTry(printer, record, now);
  PrintFlagsLine(printer, "LastTryFailFlags", record.LastTryFailFlags);
  if (record.RunCounter != 0) printer.PrintLine("Run counter: %u", record.RunCounter);
  // A running task gets the line even with process id 0, and a leftover id is shown even when the
  // task is not running.
  if (record.State == kTaskStateRunning || record.ProcessId != 0)
    printer.PrintLine("ProcessId: %u", record.ProcessId);
  const bool retry = IsTimeStampSet(record.NextRetry);
  if (retry) printer.PrintLine("Next retry: %s%s", FormatDateTime(record.NextRetry).c_str(), UtcMark(record));
  // A scheduled retry brings the counter along even at 0, and a nonzero counter is shown without a
  // retry time.
  if (retry || record.RetriesLeft != 0) printer.PrintLine("Task failed retries left: %u", record.RetriesLeft);
  if (record.RemainingAutoEnableDelay != 0)
    printer.PrintLine("Remaining AutoEnableDelay: %u", record.RemainingAutoEnableDelay);
}

// The password's text itself is never printed, only whether there is one.
void PrintAccount(Printer& printer, const task_parameters& record) {
  // Taken from the first unit of the field, so the password is never converted to printable text.
  const bool has_password = !IsTextEmpty(record.Password);
  // With the account flag both lines are printed even if the fields are empty, which shows an
  // account task without a user or password. Without it only the fields that hold something
  // appear.
  if ((record.Flags & kTaskFlagAccount) != 0) {
    printer.PrintLine("User: %s", NarrowField(record.User).c_str());
    printer.PrintLine("Password: %s", has_password ? "yes" : "no");
    return;
  }
  if (!IsTextEmpty(record.User)) printer.PrintLine("User: %s", NarrowField(record.User).c_str());
  if (has_password) printer.PrintLine("Password: %s", "yes");
}

void PrintMiscellaneous(Printer& printer, const task_parameters& record) {
  if (record.Mutexes != 0) printer.PrintLine("Mutexes: 0x%X", record.Mutexes);
  if (!IsTextEmpty(record.Guid)) printer.PrintLine("Guid: %s", NarrowField(record.Guid).c_str());
  if (record.ProductSpecificFlags != 0) printer.PrintLine("ProductSpecificFlags: 0x%X", record.ProductSpecificFlags);
  // Depends on the flag and not on the value, because 0 is itself a valid entry, SW_HIDE.
  if ((record.Flags & kTaskFlagUseShowWindow) != 0) {
    printer.Print("ShowWindow: 0x%X (", unsigned(record.ShowWindow));
    // A value past the table leaves the brackets without a name: 12 prints "ShowWindow: 0xC ( )".
    if (record.ShowWindow < 12) printer.Print(" %s", kShowWindowNames[record.ShowWindow]);
    printer.PutLine(" )");
  }
  if (record.Delay != 0) printer.PrintLine("Delay: %u", unsigned(record.Delay));
  if (record.AutoDeleteDelay != 0) printer.PrintLine("AutoDeleteDelay: %u", record.AutoDeleteDelay);
  // The three values are printed as a group once any of them is nonzero, so zeros among them are
  // meaningful.
  if (record.RepeatInterval != 0 || record.RepeatTimes != 0 || record.RepeatCounter != 0) {
    printer.PrintLine("RepeatInterval: %u", record.RepeatInterval);
    printer.PrintLine("RepeatTimes:    %u", record.RepeatTimes);
    printer.PrintLine("RepeatCounter:  %u", record.RepeatCounter);
  }
}

// Each condition is checked from both sides: the flag that activates it and the values that belong
// to it. Values without their flag are printed with a warning.
void PrintConditions(Printer& printer, const task_parameters& record) {
  // Recurring time interval.
  const bool interval_values = IsTimeOfDaySet(record.RecurringTimeIntervalStart) ||
                               record.RecurringTimeIntervalDuration != 0 ||
                               record.DayMaskForTimeIntervalCondition != 0;
  // The flag alone opens this section even when all values are unset, unlike the sleep section
  // below, which then prints a single line about defaults.
  if ((record.FlagsEx & kTaskFlagExWhenTimeInterval) != 0 || interval_values) {
    printer.PutLine("Recurring time interval parameters");
    // Reached without the flag only when at least one of the interval values is set.
    if ((record.FlagsEx & kTaskFlagExWhenTimeInterval) == 0) printer.PutLine("  WHEN_TIME_INTERVAL flag not set!");
    printer.PrintLine("  RecurringTimeIntervalStart: %s %s ", FormatTime(record.RecurringTimeIntervalStart).c_str(),
                      (record.FlagsEx & kTaskFlagExTimeIntervalInUtc) != 0 ? "UTC" : "local");
    printer.PrintLine("  RecurringTimeIntervalDuration: %u", record.RecurringTimeIntervalDuration);
    PrintWeekdayMask(printer, record.DayMaskForTimeIntervalCondition, "  DayMaskForTimeIntervalCondition",
                     "  Inverted");
  }

  // Prevent from sleep.
  const bool prevent = (record.FlagsEx2 & kTaskFlagEx2PreventFromSleeping) != 0;
  // With all three values unset, the flag decides between the one line about defaults and no
  // output at all.
  if (!IsTimeOfDaySet(record.SleepIntervalStart) && record.SleepIntervalDuration == 0 &&
      record.SleepIntervalMask == 0) {
    if (prevent) printer.PutLine("Prevent from sleep parameters are default");
  } else {
    printer.PutLine("Prevent from sleep parameters");
    if (!prevent) printer.PutLine("  PREVENT_FROM_SLEEPING flag not set!");
    PrintWeekdayMask(printer, record.SleepIntervalMask, "  SleepIntervalMask", "  Inverted");
    printer.PrintLine("  SleepIntervalStart: %s %s ", FormatTime(record.SleepIntervalStart).c_str(),
                      (record.FlagsEx2 & kTaskFlagEx2SleepIntervalInUtc) != 0 ? "UTC" : "local");
    printer.PrintLine("  SleepIntervalDuration: %u", record.SleepIntervalDuration);
  }

  // Battery.
  if ((record.FlagsEx2 & kTaskFlagEx2WhenAc) != 0) {
    // With the flag set, a level of 0 is printed too, since the condition is active; without it
    // only a nonzero level is worth a line.
    printer.PrintLine("BatteryLevel: %u", unsigned(record.BatteryLevel));
  } else if (record.BatteryLevel != 0) {
    printer.PrintLine("BatteryLevel: %u", unsigned(record.BatteryLevel));
    printer.PutLine("  WHEN_AC flag not set!");
  }
  if (record.ExecDelay != 0) printer.PrintLine("ExecDelay: %u", record.ExecDelay);
}

}  // namespace

// Set bits exclude days, so the names printed are those of the clear bits. The mask 0x41 has bits
// 0 and 6 set and gives "Extra: on monday tuesday wednesday thursday friday".
void PrintWeekdayMask(Printer& printer, uint8_t mask, const char* title, const char* inverted_title) {
  printer.Print("%s:", title != nullptr ? title : "Extra");
  // Bit 7 is masked out of both tests because it is the inversion mark and not a day: 0xFF still
  // means all days disabled and 0x80 all days enabled.
  if ((mask & 0x7F) == 0x7F) {
    printer.PutLine(" all days disabled!");
  } else if ((mask & 0x7F) == 0) {
    printer.PutLine(" all days enabled!");
  } else {
    printer.Print(" on");
    for (const WeekdayName& day : kWeekdayNames)
      if (((mask >> day.bit) & 1u) == 0) printer.Print("%s", day.name);
    printer.NewLine();
  }
  // The inversion is only reported. The days listed above are those of the raw mask, so a reader
  // has to combine the two lines.
  if (inverted_title != nullptr)
    printer.PrintLine("%s: %s", inverted_title, (mask & kWeekdayMaskInverted) != 0 ? "yes" : "no");
}

// Bits 16 and up are ignored. Twelve set low bits mean that every month is disabled, whatever bits
// 12 to 15 hold, and a mask of 0 prints nothing.
void PrintMonthMask(Printer& printer, uint32_t mask) {
  if ((mask & 0xFFF) == 0xFFF) {
    printer.PutLine("Extra: all months disabled!");
  } else if ((mask & 0xFFFF) != 0) {
    printer.PrintLine("Extra: on months%s", FormatNumberList(mask & 0xFFFF, 12, 0).c_str());
  }
}

void PrintLastRun(Printer& printer, const char* title, const RunRecord& run) {
  // The start time decides whether there was a run; an exit time or code without it is not shown.
  if (!IsTimeStampSet(run.Started)) return;
  printer.Print("%s result: run on %s", title, FormatDateTime(run.Started).c_str());
  // The exit code is printed only along with an exit time, so a code of 0 is not mistaken for
  // success while the run has no recorded end.
  if (IsTimeStampSet(run.Exited))
    printer.Print(", exited on %s with code %u", FormatDateTime(run.Exited).c_str(), run.ExitCode);
  printer.NewLine();
}

// Reads the clock once and hands it on, so the other form does the whole printout and can be given
// a fixed time.
void PrintTask(Printer& printer, const task_parameters& record, bool losses) {
  PrintTask(printer, record, losses, std::time(nullptr));
}

void PrintTask(Printer& printer, const task_parameters& record, bool losses, time_t now) {
  // An empty record ends the printout here, before the warning about losses.
  if (IsTaskEmpty(record)) {
    printer.PutLine("Task is empty");
    return;
  }
  // Printed even when Flags is 0, unlike the two extended words, so a record that is not empty has
  // at least this line.
  printer.PrintLine("Flags: 0x%X (%s)", record.Flags, TaskFlagsText(record.Flags).c_str());
  if (record.FlagsEx != 0) printer.PrintLine("FlagsEx: 0x%X (%s)", record.FlagsEx, TaskFlagsExText(record.FlagsEx).c_str());
  if (record.FlagsEx2 != 0)
    printer.PrintLine("FlagsEx2: 0x%X (%s)", record.FlagsEx2, TaskFlagsEx2Text(record.FlagsEx2).c_str());
  PrintFlagsLine(printer, "FlagsLater", record.FlagsLater);
  PrintTimeLines(printer, record);
  PrintCalendar(printer, record);
  PrintCommand(printer, record);
  PrintHistory(printer, record);
  // The only step that uses `now`; the rest of the printout depends on the record alone.
  PrintRunStatus(printer, record, now);
  PrintAccount(printer, record);
  PrintMiscellaneous(printer, record);
  PrintConditions(printer, record);
  // Comes last so that it qualifies everything printed above it.
  if (losses) printer.PutLine("Warning: There are losses");
}

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
