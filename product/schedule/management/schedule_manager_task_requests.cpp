// The single-task requests: enable or disable, auto-enable delay, ordered-run confirmation,
// account check and owner SID. Each finds the task's unmarked native records and sends its
// request for each record in ascending id order.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_enumeration.h"
#include "product/schedule/ver2/lib/task_record.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// Each function here looks up the native records behind one task GUID and sends one kind of
// service request for them under the manager's mutex. The lock is taken before the lookup and held
// until the last request returns, so other mutex holders cannot come between the two. The failure
// paths differ: most functions stop at the first refused request, and records already handled keep
// their change, while the confirmation goes through all records. A refused request becomes a
// management error built from the client's record, and an empty lookup is an error of its own.
Common::Error EnableOrDisableTask(ScheduleManager& manager, const TaskGuid& task, bool enable) {
  const ManagerLock lock(manager);
  if (IsNullGuid(task)) return ManagementError(kErrorEnableTaskIdEmpty, ERROR_HERE("EnableOrDisableTask"));
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, false);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorEnableNoTask, ERROR_HERE("EnableOrDisableTask"));
  for (const auto& element : map) {
    // A fresh record for each pass, so nothing read for one id is carried into the record sent for
    // the next.
    SharedRecord record = NewNativeRecord();
    {
      ClientRecord client;
      if (!ScheduleReadTask(Connection(manager), element.first, record.get(), client.get(), nullptr, nullptr, 0))
        return ManagementErrorFromClient(kErrorEnableReadFailed, ERROR_HERE("EnableOrDisableTask"), client.blob());
    }
    // Only the enabled bit changes. The rest of the record goes back as it was just read, which is
    // why the read has to come first.
    const uint32_t flags = enable ? (record->Flags | kTaskFlagEnabled) : (record->Flags & ~kTaskFlagEnabled);
    // A record already in the wanted state is not sent again, so repeating the call costs only the
    // reads.
    if (flags == record->Flags) continue;
    record->Flags = flags;
    // The call takes a pointer to the id, and the map's key is const, so it gets a local copy.
    uint64_t id = element.first;
    ClientRecord client;
    if (!ScheduleCreateTask(Connection(manager), &id, record.get(), client.get()))
      return ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("EnableOrDisableTask"), client.blob());
  }
  return Common::Error();
}

// The delay is handed on unchanged and without a range check here. Unlike enabling, this needs no
// read of the record first, because the request carries just the id and the delay.
Common::Error SetTaskAutoEnableDelay(ScheduleManager& manager, const TaskGuid& task, uint32_t delay) {
  const ManagerLock lock(manager);
  if (IsNullGuid(task)) return ManagementError(kErrorEnableTaskIdEmpty, ERROR_HERE("SetTaskAutoEnableDelay"));
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, false);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorEnableNoTask, ERROR_HERE("SetTaskAutoEnableDelay"));
  for (const auto& element : map) {
    ClientRecord client;
    if (!ScheduleSetAutoEnableDelay(Connection(manager), element.first, delay, client.get()))
      return ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("SetTaskAutoEnableDelay"),
                                       client.blob());
  }
  return Common::Error();
}

Common::Error ConfirmOrderedRun(ScheduleManager& manager, const TaskGuid& task) {
  const ManagerLock lock(manager);
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, false);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorConfirmNoTask, ERROR_HERE("ConfirmOrderedRun"));
  // Keeps the failure of the lowest id that was refused, and stays empty when every request
  // succeeds.
  Common::Error first_failure;
  for (const auto& element : map) {
    ClientRecord client;
    // The request must stand left of the && so that it is sent for every record. With the operands
    // swapped, the first failure would suppress the remaining requests. If ids 5, 7 and 9 exist
    // and 7 and 9 are refused, 9 is still tried and the error for 7 is returned.
    if (!ScheduleConfirmOrderedRun(Connection(manager), element.first, client.get()) && !first_failure)
      first_failure =
          ManagementErrorFromClient(kErrorConfirmRequestFailed, ERROR_HERE("ConfirmOrderedRun"), client.blob());
  }
  return first_failure;
}

Common::Error CheckIsTaskAccountValid(ScheduleManager& manager, const TaskGuid& task) {
  const ManagerLock lock(manager);
  if (IsNullGuid(task)) return ManagementError(kErrorAccountTaskIdEmpty, ERROR_HERE("CheckIsTaskAccountValid"));
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, false);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorAccountNoTask, ERROR_HERE("CheckIsTaskAccountValid"));
  for (const auto& element : map) {
    ClientRecord client;
    // Any refusal gets this one management code, whatever its cause; the details are in the
    // client's record.
    if (!ScheduleCheckAccountByTaskID(Connection(manager), element.first, client.get()))
      return ManagementErrorFromClient(kErrorAccountCredentialsIncorrect, ERROR_HERE("CheckIsTaskAccountValid"),
                                       client.blob());
  }
  return Common::Error();
}

Common::Error GetTaskOwnerSid(ScheduleManager& manager, const TaskGuid& task, char16_t* sid) {
  const ManagerLock lock(manager);
  // Done ahead of every check, so the early returns below do not leave the caller's old text in
  // place.
  CopyRecordText(sid, nullptr);  // the caller's array may lie at an odd address
  if (IsNullGuid(task)) return ManagementError(kErrorOwnerSidTaskIdEmpty, ERROR_HERE("GetTaskOwnerSid"));
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, task, map, true);
  if (error) return error;
  if (map.empty()) return ManagementError(kErrorOwnerSidNoTask, ERROR_HERE("GetTaskOwnerSid"));
  // One record is enough here: the map is ordered, so this is the lowest id, and the check above
  // guarantees that there is one.
  const uint64_t id = map.begin()->first;
  ClientRecord client;
  // The request takes only the upper half of the id: 0x0000001200000005 sends 0x12.
  if (!ScheduleGetUserSid(Connection(manager), sid, client.get(), uint32_t(id >> 32)))
    return ManagementErrorFromClient(kErrorOwnerSidRequestFailed, ERROR_HERE("GetTaskOwnerSid"), client.blob());
  return Common::Error();
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
