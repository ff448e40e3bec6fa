// The local report's printout of one native task: the fields of its record, then every
// per-task extension the service keeps beside it.
#pragma once

#include <cstdint>
#include <ctime>

#include "product/schedule/ver2/lib/report_printer.h"
#include "product/schedule/ver2/lib/task_record.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {

// The record's lines; `losses` is the more flag of the read (the service had more of the task
// than the record holds). The computed next try is sought after `now` (seconds since 1970);
// the form without it uses the current time.
void PrintTask(Printer& printer, const task_parameters& record, bool losses);
void PrintTask(Printer& printer, const task_parameters& record, bool losses, time_t now);

// The days of a weekday mask (a set bit excludes the day) on one line behind the title, and,
// with an inverted title, a line telling whether bit 7 (inverted) is set.
void PrintWeekdayMask(Printer& printer, uint8_t mask, const char* title = "Extra",
                      const char* inverted_title = nullptr);
// The months of a month mask, when it names any.
void PrintMonthMask(Printer& printer, uint32_t mask);
// "<title> result: run on ..." when the run has started.
void PrintLastRun(Printer& printer, const char* title, const RunRecord& run);

// The extension sections of one task, asked from the service on `handle`; `record` is the
// task's record, read for its flag words and its skip fields.
void PrintTaskExtras(Printer& printer, ScheduleConnection** handle, uint64_t task_id,
                     const task_parameters& record);

// One task of the report: its title between rules, the record and the extensions.
void PrintTaskEntry(Printer& printer, ScheduleConnection** handle, uint64_t task_id,
                    const task_parameters& record, bool losses);

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
