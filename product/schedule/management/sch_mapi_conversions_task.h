// Conversions of a whole management task: its schedule settings, run state and run statistics,
// its command, and the task itself, to and from the native records that carry it.
//
// As with the other conversions, every operation returns its outcome as a Common::Error (empty on
// success), the first failure ends it without undoing what it already sent to the service, and
// lack of memory raises std::bad_alloc. The manager is the connection handle of every client call.
#pragma once

#include <cstdint>

#include "product/core/common/error.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// ---- Schedule settings, state and statistics ----

// Writes the schedule settings into the entry's record (flag bits and fields) and, under the
// entry's id, the retry and trigger-delay values kept by the service. 0x90003 without a record,
// 0x90044 (with the client's error) when the service refuses a value.
Common::Error ScheduleToTaskParam(const TaskSchedule& schedule, NativeTaskEntry& entry, ScheduleManager& manager);

// ScheduleToTaskParam on every entry in order; the first failure is 0x9004C with it as reason.
Common::Error ScheduleToTaskParams(const TaskSchedule& schedule, NativeTaskList& entries, ScheduleManager& manager);

// Reads the schedule settings (not the lists) from the first entry; an empty list leaves the
// schedule as it was. A refused request is 0x90044 with the client's error.
Common::Error TaskParams2Schedule(const NativeTaskList& entries, TaskSchedule& schedule, ScheduleManager& manager);

// The management state of the record's run state: 1 idle, 2 waiting, 0 waiting but not yet
// examined, 4 running. 0x90003 without a record, 0x9002F for an unknown native state (`state`
// then keeps its value).
Common::Error TaskParam2State(const NativeTaskEntry& entry, uint8_t& state);

// The run statistics over all records of a task into `statistics` (its old exit-error bytes are
// freed). A failing record is 0x9002E with its error as reason; `statistics` is then unchanged.
Common::Error TaskParams2Statistics(const NativeTaskList& entries, TaskStatistics& statistics,
                                    ScheduleManager& manager);

// Seconds since 1970 of a native local time stamp; 0 for a stamp that is not set (day not 1 to
// 31, month not 1 to 12) or that the C library cannot convert.
int64_t TimeStampToSeconds(const ScheduleTimeStamp& stamp);

// ---- Command ----

// The command line and application of every record: a command line of 255 units or more goes
// to the service's long command-line extension (bytes) and leaves ExecCmd as it was. An
// application longer than 254 units is 0x90009 and a long command line holding a unit above
// U+00FF is 0x90015, both before any record is touched; a refused long command line is the
// client's error unchanged.
Common::Error Cmd2TaskParams(const String& command_line, const String& application, NativeTaskList& entries,
                             ScheduleManager& manager);

// Whether the command line goes to the long command-line extension (255 units or more).
bool IsLongCommandLine(const String& command_line);

// The command fields of one record (the long command line of the service, when it has one,
// takes ExecCmd's place). Failures of the service are ignored.
void TaskParam2Cmd(const NativeTaskEntry& entry, String& command_line, String& application, ScheduleManager& manager);

// TaskParam2Cmd on the first entry; nothing for an empty list.
void TaskParams2Cmd(const NativeTaskList& entries, String& command_line, String& application,
                    ScheduleManager& manager);

// ---- Task ----

// Fills the id of every entry that has none from the service, found by its record's GUID text
// (the entry then holds the record read). Entries the service does not know stay as they are.
void ResolveNativeIds(NativeTaskList& entries, ScheduleManager& manager);

// One new native task per alarm (from the list's last node to its first), created in the service
// with the delete mark and the task's GUID text and appended to `entries` as soon as it exists;
// then conditions, command and schedule applied to every record. Tasks created before a failure
// stay in the service with their delete mark and are all in `entries`, for the caller to delete.
Common::Error Task2TaskParams(const Task& task, NativeTaskList& entries, ScheduleManager& manager);

// Alarms, flag bytes, conditions and schedule settings of `task` from the records. The alarms
// go to the front of the alarm list one by one, so the list reads in the reverse record order.
Common::Error TaskParams2Task(NativeTaskList& entries, Task& task, ScheduleManager& manager);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
