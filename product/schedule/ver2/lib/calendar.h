// The trigger calendar: whether a task record's time trigger fires on a day and when the task
// runs next, computed inside the library without the service. Nothing here reports errors or
// allocates: a record without a next run, and every conversion that fails on the way, give an
// invalid ScheduleTime. Everything is a pure function of its arguments and the process's time
// zone, and may run on any thread.
#pragma once

#include <cstdint>

#include "product/schedule/ver2/lib/calendar_time.h"
#include "product/schedule/ver2/lib/task_record.h"

namespace SchedulerVer3 {

// Next run of the record after `after` (only its seconds are read), no later than the End date
// and, when `limit` is valid, than `limit`. `out` receives the time in the trigger's zone (its
// Utc flag is the trigger's) or an invalid value when there is none (its first 65 bytes zero;
// a record that cannot run at all leaves the caller's Utc flag). The result is true only
// when `out` holds a repeat run after the last successful one; callers read out.Valid.
// flag: callers pass 1; any other value also holds a repeat run back to the start point.
bool ComputeNextRunTime(const task_parameters& record, const ScheduleTime& after, const ScheduleTime& limit,
                        uint32_t flag, ScheduleTime& out, const LocalZone& zone = LocalZone::Current());

// Moves t, the candidate day (normally at the trigger's time of day), to the trigger's next
// occurrence after ref: a later start within ref's day for a trigger that repeats within the
// day, else the first later day that the trigger's day check passes. t becomes invalid when
// there is none.
void FindNextOccurrence(const task_parameters& record, ScheduleTime& t, const ScheduleTime& ref);

// Whether the trigger can run on t's date (read in the trigger's zone), within Begin and End.
bool CanRunOnDate(const task_parameters& record, const ScheduleTime& t, const LocalZone& zone = LocalZone::Current());

// The later of the LastChanged and LastTried stamps, in local time; invalid when neither is set.
ScheduleTime GetLastChangeMoment(const task_parameters& record, const LocalZone& zone = LocalZone::Current());

// Start of the last successful run (PrevSucc, or Last when it ended with exit code 0 and no
// error and is not older); p keeps the Utc flag the caller gave it. Invalid when none is known.
void GetLastSuccessMoment(const task_parameters& record, ScheduleTime& p,
                          const LocalZone& zone = LocalZone::Current());

// ScheduleCanRunOn with the current time passed in (seconds since 1970).
bool CanRunOnDay(const task_parameters* record, const ScheduleDate* date, bool utc, int64_t now);

}  // namespace SchedulerVer3
