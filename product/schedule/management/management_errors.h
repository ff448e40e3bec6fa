// Errors of the task-management layer: the module-9 codes it raises, each with the catalogue
// text of its own slot, and the helpers that raise them.
//
// A management error is one node: the code, the code's catalogue text in the current language
// (referenced, not copied, when it lies in the loaded catalogue; empty when no catalogue is
// loaded) and the raise site's location. A failure of a task-interface export becomes the reason
// of the node, rebuilt from the serialized error the export left in its error-out record:
//
//   #define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_stop"
//   ...
//   ClientRecord record;
//   if (!ScheduleCancelWaitingTask(Connection(manager), id, record.get(), &running))
//     return ManagementErrorFromClient(kErrorStopRequestFailed, ERROR_HERE("Stop"), record);
//
// The location's hash is the source file's constant plus the line (ERROR_HERE), so every raise
// site has a hash of its own.
#pragma once

#include <cstdint>
#include <cstring>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/core/common/message.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// ---- Codes (module 9) ----

// "Internal error: The scheduler was not created."
constexpr uint32_t kErrorSchedulerNotCreated = 0x90001;
// "Internal error: The alarm pointer is null."
constexpr uint32_t kErrorAlarmPointerNull = 0x90002;
// "Internal error: The task parameters pointer is null."
constexpr uint32_t kErrorTaskParametersPointerNull = 0x90003;
// "Internal error: The condition pointer is null."
constexpr uint32_t kErrorConditionPointerNull = 0x90005;
// "Internal error: ExecApp value is too large."
constexpr uint32_t kErrorExecAppTooLarge = 0x90009;
// "Failed to convert: The task ID is invalid."
constexpr uint32_t kErrorTaskIdInvalid = 0x9000A;
// "Deployment has failed: The task ID is empty."
constexpr uint32_t kErrorDeployTaskIdEmpty = 0x90013;
// "Deployment has failed: The task already exists."
constexpr uint32_t kErrorDeployTaskExists = 0x90014;
// "Deployment has failed: Cannot convert the task to a task parameters list."
constexpr uint32_t kErrorDeployCannotConvertTask = 0x90015;
// "Failed to remove: The task ID is empty."
constexpr uint32_t kErrorRemoveTaskIdEmpty = 0x90017;
// "Failed to convert: An error occurred while converting alarm settings to task parameters."
constexpr uint32_t kErrorConvertAlarmsToNative = 0x9001D;
// "Failed to convert: An error occurred while converting conditions to task parameters."
constexpr uint32_t kErrorConvertConditionsToNative = 0x9001E;
// "Failed to convert: An error occurred while converting alarm settings to task parameters."
constexpr uint32_t kErrorConvertNativeToAlarms = 0x90020;
// "Failed to convert: An error occurred while converting conditions to task parameters."
constexpr uint32_t kErrorConvertNativeToConditions = 0x90021;
// "Failed to convert: An error occurred while converting task parameters to calendar settings."
constexpr uint32_t kErrorConvertNativeToCalendar = 0x90022;
// "Failed to convert: An error occurred while converting calendar settings to task parameters."
constexpr uint32_t kErrorConvertCalendarToNative = 0x90023;
// "Failed to convert: Cannot schedule the task to run on free space change."
constexpr uint32_t kErrorCannotScheduleFreeSpaceRun = 0x90025;
// "Failed to convert: Cannot read the value of the free space change event from the scheduler."
constexpr uint32_t kErrorCannotReadFreeSpaceValue = 0x90027;
// "Failed to convert: The alarm type is not supported."
constexpr uint32_t kErrorAlarmTypeNotSupported = 0x9002A;
// "Failed to convert: The condition type is not supported."
constexpr uint32_t kErrorConditionTypeNotSupported = 0x9002B;
// "Failed to convert: The task type is not supported."
constexpr uint32_t kErrorTaskTypeNotSupported = 0x9002C;
// "Failed to convert: The calendar type is not supported."
constexpr uint32_t kErrorCalendarTypeNotSupported = 0x9002D;
// "Failed to convert: An error occurred while converting task parameters to statistics."
constexpr uint32_t kErrorConvertNativeToStatistics = 0x9002E;
// "Failed to convert: The task state is not supported."
constexpr uint32_t kErrorTaskStateNotSupported = 0x9002F;
// "Cannot get IDs: An error occurred while processing the task."
constexpr uint32_t kErrorGetIdsFailed = 0x90037;
// "Failed to retrieve the task list: An error occurred while processing the task."
constexpr uint32_t kErrorGetListFailed = 0x90039;
// "Deployment has failed: An error occurred while creating the task."
constexpr uint32_t kErrorDeployCreateFailed = 0x9003B;
// "Deployment has failed: An error occurred while updating the task."
constexpr uint32_t kErrorDeployUpdateFailed = 0x9003C;
// "Deployment has failed: An error occurred while sending the task."
constexpr uint32_t kErrorDeploySendFailed = 0x9003D;
// "Failed to remove: An error occurred while updating the task."
constexpr uint32_t kErrorRemoveUpdateFailed = 0x9003F;
// "Modification has failed: An error occurred while deleting the task."
constexpr uint32_t kErrorModifyDeleteFailed = 0x90041;
// "Failed to convert: An error occurred while requesting the scheduler."
constexpr uint32_t kErrorConvertRequestFailed = 0x90044;
// "Failed to run the task: An error occurred while enumerating the task."
constexpr uint32_t kErrorRunEnumerateFailed = 0x90047;
// "Failed to run the task: An error occurred while scheduling the task run request."
constexpr uint32_t kErrorRunRequestFailed = 0x90048;
// "Failed to run the task: An error occurred while scheduling the task read request."
constexpr uint32_t kErrorRunReadFailed = 0x90049;
// "Failed to convert: The SID is empty."
constexpr uint32_t kErrorSidEmpty = 0x9004B;
// "Failed to convert: An error occurred while converting the schedule to task parameters."
constexpr uint32_t kErrorConvertScheduleToNative = 0x9004C;
// "Failed to convert: An error occurred while converting task parameters to a schedule."
constexpr uint32_t kErrorConvertNativeToSchedule = 0x9004D;
// "ConfirmOrderedRun failed: No task found."
constexpr uint32_t kErrorConfirmNoTask = 0x90051;
// "ConfirmOrderedRun failed: An error occurred while requesting the scheduler."
constexpr uint32_t kErrorConfirmRequestFailed = 0x90052;
// "Deployment has failed: An error occurred while setting the centralized backup plan."
constexpr uint32_t kErrorDeployPolicyFailed = 0x90056;
// "Failed to run the task: The task is already running."
constexpr uint32_t kErrorRunAlreadyRunning = 0x9005C;
// "Failed to run the task: The task has not been executed."
constexpr uint32_t kErrorRunNotExecuted = 0x9005E;
// "Failed to run the task: The task timeout is over."
constexpr uint32_t kErrorRunTimeout = 0x90060;
// "Failed to create task: An error occurred in the scheduler API."
constexpr uint32_t kErrorCreateTaskApiFailed = 0x90061;
// "Failed to create task: Null task ID obtained."
constexpr uint32_t kErrorCreateTaskNullId = 0x90062;
// "Modification has failed: No task to modify."
constexpr uint32_t kErrorModifyNoTask = 0x90063;
// "Modification has failed: An error occurred while converting alarm settings to task parameters."
constexpr uint32_t kErrorModifyAlarmsFailed = 0x90064;
// "Modification has failed: Cannot create the task."
constexpr uint32_t kErrorModifyCreateFailed = 0x90065;
// "Modification has failed: An error occurred while converting conditions to task parameters."
constexpr uint32_t kErrorModifyConditionsFailed = 0x90066;
// "Modification has failed: An error occurred while converting the schedule to task parameters."
constexpr uint32_t kErrorModifyScheduleFailed = 0x90067;
// "Failed to run the scheduled task: Conditions are not met."
constexpr uint32_t kErrorConditionsNotMet = 0x9006D;
// "Failed to run the scheduled task: Unexpected conditions."
constexpr uint32_t kErrorUnexpectedConditions = 0x9006E;
// "Failed to run the scheduled task: The task is already waiting."
constexpr uint32_t kErrorRunAlreadyWaiting = 0x9006F;
// "Failed to run the scheduled task: An error occurred while trying to run the task."
constexpr uint32_t kErrorRunFailed = 0x90070;
// "Failed to run the scheduled task: Another task is already running."
constexpr uint32_t kErrorAnotherTaskRunning = 0x90071;
// "Failed to run the task: Cannot cancel a waiting task."
constexpr uint32_t kErrorCannotCancelWaiting = 0x90074;
// "Failed to stop the task: No task found."
constexpr uint32_t kErrorStopNoTask = 0x90077;
// "Failed to stop the task: An unsupported mode."
constexpr uint32_t kErrorStopUnsupportedMode = 0x90078;
// "Failed to stop the task: An error occurred while requesting the scheduler."
constexpr uint32_t kErrorStopRequestFailed = 0x90079;
// "Task account check has failed: The task ID is empty."
constexpr uint32_t kErrorAccountTaskIdEmpty = 0x9007A;
// "Task account check has failed: No task found."
constexpr uint32_t kErrorAccountNoTask = 0x9007B;
// "Task account check has failed: The credentials are incorrect."
constexpr uint32_t kErrorAccountCredentialsIncorrect = 0x9007C;
// "Modification has failed: An error occurred while enumerating the task."
constexpr uint32_t kErrorModifyEnumerateFailed = 0x9007E;
// "Cannot disable or enable the task: No task found."
constexpr uint32_t kErrorEnableNoTask = 0x90080;
// "Cannot disable or enable the task: An error occurred while reading the task contents."
constexpr uint32_t kErrorEnableReadFailed = 0x90081;
// "Cannot disable or enable the task: The task ID is empty."
constexpr uint32_t kErrorEnableTaskIdEmpty = 0x90082;
// "Cannot retrieve the user's SID: The task ID is empty."
constexpr uint32_t kErrorOwnerSidTaskIdEmpty = 0x90084;
// "Cannot retrieve the user's SID: No such task in the scheduler."
constexpr uint32_t kErrorOwnerSidNoTask = 0x90086;
// "Cannot retrieve the user's SID: An error occurred while requesting the scheduler."
constexpr uint32_t kErrorOwnerSidRequestFailed = 0x90087;
// "Failed to set a policy GUID: An error occurred in the scheduler API."
constexpr uint32_t kErrorSetPolicyGuidFailed = 0x90089;
// "Failed to get a policy GUID: An error occurred in the scheduler API."
constexpr uint32_t kErrorGetPolicyGuidFailed = 0x9008A;
// "Failed to delete the task: An error occurred in the scheduler API."
constexpr uint32_t kErrorDeleteTaskApiFailed = 0x9008B;
// "Failed to read the next task: An error occurred in the scheduler API."
constexpr uint32_t kErrorReadNextTaskFailed = 0x9008C;

// ---- Raising ----

// The catalogue slot of a management code; false for a code that is not in the table above.
bool ManagementMessageSlot(uint32_t code, Common::MessageId* slot) noexcept;

// The code's text in the current catalogue; null when no catalogue is loaded or the code has none.
const char16_t* ManagementMessage(uint32_t code) noexcept;

// One node with the code, its catalogue text and the location. Out of memory gives the shared
// out-of-memory error instead.
Common::Error ManagementError(uint32_t code, Common::ErrorLocation location);

// The same node with `reason` attached as its reason (an empty reason attaches nothing).
Common::Error ManagementError(uint32_t code, Common::ErrorLocation location, const Common::Error& reason);

// ---- Errors with one numeric parameter ----

// The node of a management error that carries one numeric parameter; the text, when copied, follows
// it.
struct NumberParamErrorNode {
  Common::ErrorNode header;
  uint64_t value;
};

// The operations of such a node: `Param::kName` names the parameter, `Param::kNames` is the list
// the node gives for its parameter names (the parameter and "$module").
template <typename Param>
struct NumberParamNode {
  static uint64_t GetNumberParam(const Common::ErrorNode* node, const char* name) {
    if (name != nullptr && std::strcmp(name, Param::kName) == 0)
      return reinterpret_cast<const NumberParamErrorNode*>(node)->value;
    return Common::DefaultGetNumberParam(node, name);
  }
  static const char* GetParamNames(const Common::ErrorNode*) { return Param::kNames; }
  static constexpr Common::ErrorNodeOps kOps = {
      &Common::DefaultDestroy, &Common::DefaultClone,        &Common::DefaultGetWideMessage,
      &GetNumberParam,         &Common::DefaultGetAnsiParam, &Common::DefaultGetWideParam,
      &GetParamNames,
  };
};

// The node of a management error of a kind of its own: `node_size` bytes (a struct that begins
// with the header), then the code's catalogue text where it has to be copied, then `extra` bytes,
// whose offset in the node goes to `*extra_at` (when given). The header is filled as
// ManagementError fills it, with `ops` and no reason; the caller fills the rest and adopts it.
// Null when out of memory.
Common::ErrorNode* NewManagementNode(uint32_t code, Common::ErrorLocation location, const Common::ErrorNodeOps& ops,
                                     size_t node_size, size_t extra, size_t* extra_at);

// The shared out-of-memory error, with a reference of its own.
Common::Error SharedOutOfMemoryError();

// One node as ManagementError makes it, with the numeric parameter of `ops` (NumberParamNode's
// kOps) holding `value`, and no reason. Out of memory gives the shared out-of-memory error.
Common::Error MakeNumberParamError(uint32_t code, uint64_t value, Common::ErrorLocation location,
                                   const Common::ErrorNodeOps& ops);

// The error a task-interface export left in its error-out record, rebuilt (empty when the record
// holds none, or "no error").
Common::Error ClientError(const ScheduleErrorBlob& record);

// ManagementError with the client export's error, rebuilt from its record, as reason.
Common::Error ManagementErrorFromClient(uint32_t code, Common::ErrorLocation location,
                                        const ScheduleErrorBlob& record);

// An error-out record of an operation's own for the task-interface calls it makes; its blob is
// freed when the record goes and by Clear.
class ClientRecord {
 public:
  ClientRecord() = default;
  ~ClientRecord() { Clear(); }
  ClientRecord(const ClientRecord&) = delete;
  ClientRecord& operator=(const ClientRecord&) = delete;

  ScheduleErrorBlob* get() { return &blob_; }
  const ScheduleErrorBlob& blob() const { return blob_; }
  // The error the last call left, rebuilt (empty for none or "no error").
  Common::Error Error() const { return ClientError(blob_); }
  // Frees the blob and leaves the record empty.
  void Clear() noexcept;

 private:
  ScheduleErrorBlob blob_{nullptr, 0};
};

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
