// The management exports that pass a call on to the task interface, and those that run a
// management operation through the frame (schedule_manager.h).
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include <cstring>

#include "product/schedule/management/operations.h"
#include "product/schedule/management/schedule_manager.h"

using namespace SchedulerVer3::ScheduleManagement;

// ---- Pass-through ----

extern "C" SCHEDULE_API int32_t ScheduleManagementGetNextWakeTime(uint64_t* handle, uint64_t* wake_time,
                                                                  ScheduleErrorBlob* blob) {
  // The lambda captures its surroundings by reference, wake_time and blob among them, so
  // PassThrough has to call it before it returns and must not keep it. The same blob goes to the
  // frame and to the task interface, so both report errors in one place.
  return PassThrough(handle, blob,
                     [&](ScheduleConnection** connection) { return ScheduleGetNextWakeTime(connection, wake_time, blob); });
}

// Both the return value and the separate answer come back to the caller: the answer is written by
// the task interface through the pointer, while PassThrough gives the result. The texts, the
// password included, travel as the caller's pointers; no copy of them is made at this level.
extern "C" SCHEDULE_API int32_t ScheduleManagementLogonUserWithElevation(uint64_t* handle,
                                                                         const ScheduleWChar* domain,
                                                                         const ScheduleWChar* user,
                                                                         const ScheduleWChar* password,
                                                                         uint32_t* answer, ScheduleErrorBlob* blob) {
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    return ScheduleLogonUserWithElevation(connection, domain, user, password, answer, blob);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSetShutdownText(uint64_t* handle, const ScheduleWChar* text,
                                                                  ScheduleErrorBlob* blob, uint32_t product) {
  // ProductOrManager stands inside the lambda because it dereferences the manager behind the
  // handle. There it runs only once PassThrough has decided to make the call; computed before it,
  // the handle would be used ahead of the frame.
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    // The export takes the product last, the task interface takes it right after the connection.
    // The closing 0 is a fixed argument that callers of this export cannot choose.
    return ScheduleSetShutdownText(connection, ProductOrManager(*ManagerOf(handle), product), text, blob, 0);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSetShutdownTimeout(uint64_t* handle, uint32_t timeout,
                                                                     ScheduleErrorBlob* blob, uint32_t product) {
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    // Product and timeout change places between the export's parameters and this call. Both are
    // plain numbers, so a mix-up would compile without a word.
    return ScheduleSetShutdownTimeout(connection, ProductOrManager(*ManagerOf(handle), product), timeout, blob);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSetTaskExitParams(uint64_t* handle, const void* data, uint32_t size,
                                                                    ScheduleErrorBlob* blob, uint32_t value) {
  // The data is opaque here: pointer and size go on together and must describe the same block.
  // Unlike its neighbours, this call takes its last number as a plain value and does not run it
  // through ProductOrManager.
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    // Task 0: the service knows the task by the calling process.
    return ScheduleSetExitError(connection, static_cast<const uint8_t*>(data), size, blob, 0, value);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementGetPostponeRun(uint64_t* handle, uint32_t* value,
                                                                 ScheduleErrorBlob* blob, uint32_t product) {
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    // The value is an output here and an input in ScheduleManagementSetPostponeRun. Both pick the
    // product by the same rule, so a value set for a product is read back with the same product
    // argument.
    return ScheduleGetPostponeRun(connection, ProductOrManager(*ManagerOf(handle), product), value, blob);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSetPostponeRun(uint64_t* handle, uint32_t value,
                                                                 ScheduleErrorBlob* blob, uint32_t product) {
  // The value is passed by copy and goes on unchanged; no range is enforced at this level, so what
  // counts as a valid value is up to the task interface.
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    return ScheduleSetPostponeRun(connection, ProductOrManager(*ManagerOf(handle), product), value, blob);
  });
}

// ---- Writing tasks ----

extern "C" SCHEDULE_API int32_t ScheduleManagementDeploy(uint64_t* handle, const ScheduleManagementTask* task,
                                                         ScheduleErrorBlob* blob) {
  // The third argument says whether the pointers the operation needs are present. The lambda
  // dereferences task without a test of its own, so every pointer it dereferences has to be
  // covered by that condition.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return Deploy(manager, *task); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementModify(uint64_t* handle, const ScheduleManagementTask* task,
                                                         ScheduleErrorBlob* blob) {
  // Has the same shape as ScheduleManagementDeploy and takes the same record type; only the
  // operation differs. Which task is meant has to come from the record itself, since no separate
  // GUID is passed.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return Modify(manager, *task); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementRemove(uint64_t* handle, const ScheduleManagementGuid* task,
                                                         ScheduleErrorBlob* blob) {
  // Remove goes through RunOperation, not RunLockedOperation, as do ScheduleManagementGetIDs and
  // ScheduleManagementGetCapabilities. The other operations in this group of exports use the
  // locked frame, so keep the difference in mind when copying one of them.
  return RunOperation(handle, blob, task != nullptr, [&](ScheduleManager& manager) { return Remove(manager, *task); });
}

// ---- Reading tasks ----

extern "C" SCHEDULE_API int32_t ScheduleManagementGetIDs(uint64_t* handle, int32_t enabled,
                                                         ScheduleManagementGuidList* ids, ScheduleErrorBlob* blob) {
  // The C flag becomes a bool at this point: 0 asks with false, and 1, 5 or -1 all ask with true.
  // The list is both checked and dereferenced here, so GetIDs receives a reference and needs no
  // null test.
  return RunOperation(handle, blob, ids != nullptr,
                      [&](ScheduleManager& manager) { return GetIDs(manager, enabled != 0, *ids); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementGetList(uint64_t* handle, const ScheduleManagementGuidList* ids,
                                                          ScheduleManagementTaskList* tasks, ScheduleErrorBlob* blob) {
  // Two pointers are dereferenced, so both are in the condition. An empty ids list is not a
  // missing one: it passes this check and reaches GetList.
  return RunLockedOperation(handle, blob, ids != nullptr && tasks != nullptr,
                            [&](ScheduleManager& manager) { return GetList(manager, *ids, *tasks); });
}

// ---- Runs ----

extern "C" SCHEDULE_API int32_t ScheduleManagementRunNow(uint64_t* handle, const ScheduleManagementGuid* task,
                                                         int32_t wait, ScheduleErrorBlob* blob) {
  // Shares RunInt with ScheduleManagementPostponeRunTask; the RunKind tells the two apart. Here
  // the caller decides about waiting, and any non-zero value counts as true.
  return RunLockedOperation(handle, blob, task != nullptr, [&](ScheduleManager& manager) {
    return RunInt(manager, RunKind::kRunNow, *task, wait != 0);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementPostponeRunTask(uint64_t* handle, const ScheduleManagementGuid* task,
                                                                  ScheduleErrorBlob* blob) {
  return RunLockedOperation(handle, blob, task != nullptr, [&](ScheduleManager& manager) {
    // The last argument is the wait flag that ScheduleManagementRunNow takes from its caller. For
    // postponing it is fixed to true, and the export offers no way to change it.
    return RunInt(manager, RunKind::kPostpone, *task, true);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSimulateTaskRunning(uint64_t* handle,
                                                                      const ScheduleManagementGuid* task,
                                                                      const ScheduleTimeStamp* time, uint32_t value,
                                                                      ScheduleErrorBlob* blob) {
  // Only task is required. The time stays a pointer and is left out of the condition, so a null
  // time reaches SimulateTaskRunning, which has to deal with it.
  return RunLockedOperation(handle, blob, task != nullptr, [&](ScheduleManager& manager) {
    return SimulateTaskRunning(manager, *task, time, value);
  });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementStop(uint64_t* handle, const ScheduleManagementGuid* task,
                                                       int32_t mode, ScheduleErrorBlob* blob) {
  // The mode is reduced to a bool, so modes 1 and 2 mean the same to Stop. A third behaviour would
  // need a change in Stop's signature as well as here.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return Stop(manager, *task, mode != 0); });
}

// ---- Single-task requests ----

extern "C" SCHEDULE_API int32_t ScheduleManagementConfirmOrderedRun(uint64_t* handle,
                                                                    const ScheduleManagementGuid* task,
                                                                    ScheduleErrorBlob* blob) {
  // The GUID is the whole request: this export has no output of its own, so the outcome reaches
  // the caller only through the return value and the blob.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return ConfirmOrderedRun(manager, *task); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementCheckIsTaskAccountValid(uint64_t* handle,
                                                                          const ScheduleManagementGuid* task,
                                                                          ScheduleErrorBlob* blob) {
  // The answer to the question is the outcome itself: there is no output parameter, so an account
  // that is not valid can show only as an error from the operation.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return CheckIsTaskAccountValid(manager, *task); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementEnableOrDisableTask(uint64_t* handle,
                                                                      const ScheduleManagementGuid* task,
                                                                      int32_t enable, ScheduleErrorBlob* blob) {
  // One operation serves both directions; 0 disables and every other value enables.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return EnableOrDisableTask(manager, *task, enable != 0); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementSetTaskAutoEnableDelay(uint64_t* handle,
                                                                         const ScheduleManagementGuid* task,
                                                                         uint32_t delay, ScheduleErrorBlob* blob) {
  // The delay goes on as it came, zero included; no unit or limit is applied at this level.
  return RunLockedOperation(handle, blob, task != nullptr,
                            [&](ScheduleManager& manager) { return SetTaskAutoEnableDelay(manager, *task, delay); });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementGetTaskOwnerSid(uint64_t* handle, const ScheduleManagementGuid* task,
                                                                  ScheduleWChar* sid, ScheduleErrorBlob* blob) {
  // The sid is an output buffer and is handed on as a bare pointer. No length goes with it, so the
  // caller has to provide room for the whole text that GetTaskOwnerSid writes.
  return RunLockedOperation(handle, blob, task != nullptr && sid != nullptr,
                            [&](ScheduleManager& manager) { return GetTaskOwnerSid(manager, *task, sid); });
}

// ---- Local calculation ----

extern "C" SCHEDULE_API void ScheduleManagementGetNextStartTime(const ScheduleManagementList* alarms,
                                                                ScheduleTime* next, const ScheduleTime* start) {
  // This export has no handle, blob or return value, so the time in next is the only way to report
  // anything. Without it there is nothing to do.
  if (next == nullptr) return;
  // The value without a time: everything up to and including the valid flag zero, the UTC flag
  // as the caller set it. It stays so when the list is missing or the calculation fails.
  std::memset(static_cast<void*>(next), 0, offsetof(ScheduleTime, Utc));
  // Comes after the clearing on purpose: a caller without a list still gets a defined value
  // instead of whatever its record held before.
  if (alarms == nullptr) return;
  // An all-zero time stands in for a missing start, so the calculation can take a reference in
  // both cases. The start is read only after next was cleared, so start and next must not be the
  // same object.
  const ScheduleTime no_start{};
  // An exception must not leave a function with C linkage that C callers use, so the calculation's
  // failures end here and turn into the value without a time.
  try {
    GetNextStartTimeImpl(*alarms, start != nullptr ? *start : no_start, *next);
  } catch (...) {
    // The calculation writes straight into next and may have filled part of it before it threw.
    // Clearing again keeps a half-written time from passing for a result.
    std::memset(static_cast<void*>(next), 0, offsetof(ScheduleTime, Utc));
  }
}
