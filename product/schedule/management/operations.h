// The management operations behind the ScheduleManagement exports. The exports (schedule_manager
// and management_exports) run the frame around them and store what they return; each operation
// returns its outcome as a Common::Error, empty on success, and may also throw one (or
// std::bad_alloc), which the frame turns into the outcome.
//
// "Under the mutex": the export holds the manager's recursive mutex for the operation's whole run
// (an operation may take it again). "Takes the mutex": the operation takes it itself, after the
// steps that run without it.
#pragma once

#include <cstdint>
#include <mutex>

#include "product/core/common/error.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// ---- Writing tasks ----

// Writes a new task as native records with the delete-mark commit. Under the mutex.
Common::Error Deploy(ScheduleManager& manager, const Task& task);
// Replaces the native records of a task. Under the mutex.
Common::Error Modify(ScheduleManager& manager, const Task& task);
// Deletes the native records of a task. Takes the mutex (after the GUID check).
Common::Error Remove(ScheduleManager& manager, const TaskGuid& task);

// ---- Reading tasks ----

// The GUIDs of the enabled or of the disabled tasks into `out`. Takes the mutex (after emptying
// `out`).
Common::Error GetIDs(ScheduleManager& manager, bool enabled, GuidList& out);
// The tasks of the GUIDs of `guids` into `out`. Under the mutex.
Common::Error GetList(ScheduleManager& manager, const GuidList& guids, TaskList& out);

// ---- Runs ----

enum class RunKind : uint32_t { kRunNow = 0, kPostpone = 1 };

// Runs (or postpones a run of) the task's first native record. Under the mutex.
Common::Error RunInt(ScheduleManager& manager, RunKind kind, const TaskGuid& task, bool wait);
// Simulates a run of the task's first native record at `time` (null: now). Under the mutex.
Common::Error SimulateTaskRunning(ScheduleManager& manager, const TaskGuid& task, const ScheduleTimeStamp* time,
                                  uint32_t value);
// Cancels the waiting runs of every native record of the task. Under the mutex.
Common::Error Stop(ScheduleManager& manager, const TaskGuid& task, bool mode);

// ---- Single-task requests ----  (all under the mutex)

Common::Error ConfirmOrderedRun(ScheduleManager& manager, const TaskGuid& task);
Common::Error CheckIsTaskAccountValid(ScheduleManager& manager, const TaskGuid& task);
Common::Error EnableOrDisableTask(ScheduleManager& manager, const TaskGuid& task, bool enable);
Common::Error SetTaskAutoEnableDelay(ScheduleManager& manager, const TaskGuid& task, uint32_t delay);
// `sid` has room for SCHEDULE_TEXT_UNITS units.
Common::Error GetTaskOwnerSid(ScheduleManager& manager, const TaskGuid& task, char16_t* sid);

// ---- Observer ----

// Called by the callback setters with the lifecycle lock and the mutex held, after storing a
// non-null callback: starts the observer thread unless one exists (also one being stopped).
void StartObserver(ScheduleManager& manager);
// Called by ScheduleManagementDisconnect and ManagerDestruct with `lifecycle` holding the manager's
// lifecycle lock, without the mutex, never on the observer thread: stops a running observer and
// joins it with the lock released, then, under the lock again, deletes its thread object and sets
// the field to null. An observer that another call is stopping is waited for, also without the
// lock. Returns with the lock held and no observer.
void StopObserver(ScheduleManager& manager, std::unique_lock<std::mutex>& lifecycle) noexcept;

// ---- Local calculation ----

// The earliest next run of the time and once alarms of `alarms` after `start` into `out` (its
// first 65 bytes are cleared first; its UTC flag stays). No manager, no lock, no error.
void GetNextStartTimeImpl(const List& alarms, const ScheduleTime& start, ScheduleTime& out);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
