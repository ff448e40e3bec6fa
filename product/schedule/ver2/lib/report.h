// The local report: a readable text about the local scheduler service and every task it keeps.
#pragma once

#include "product/schedule/ver2/lib/report_printer.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {

// The sections of the report (platform, builds, current values, capabilities, all tasks), asked
// through the library's exports on a connected handle. Every failure becomes a line of text.
void PrintReport(Printer& printer, ScheduleConnection** handle);

// The task walk: every native task of every user, each user's tasks under a line naming the user.
void PrintAllTasks(Printer& printer, ScheduleConnection** handle);

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
