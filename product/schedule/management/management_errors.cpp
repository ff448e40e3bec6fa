// The table of management codes and their catalogue slots, and the helpers that raise them.
#include "product/schedule/management/management_errors.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <new>

#include "product/core/common/text.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Turns a management error code into an error node that carries the code's localized text and the
// place it was raised. A binary search of a constant table gives the code's catalogue slot, and
// the slot gives the text in the current catalogue. Plain errors go through the common text-error
// maker, while kinds with fields of their own get a raw node from NewManagementNode, fill in the
// rest and adopt it. Failures reported by the task interface are rebuilt from their serialized
// blob and attached as the reason.
struct CodeSlot {
  // The search key. Each code occurs once, so a code resolves to at most one slot.
  uint32_t code;
  Common::MessageId slot;
};

// Sorted by code. Two pairs of codes share a text but keep slots of their own.
constexpr CodeSlot kCodeSlots[] = {
    {kErrorSchedulerNotCreated, Common::Msg::kInternalErrorSchedulerWasNotCreated},
    {kErrorAlarmPointerNull, Common::Msg::kInternalErrorAlarmPointerNull},
    {kErrorTaskParametersPointerNull, Common::Msg::kInternalErrorTaskParametersPointerNull},
    {kErrorConditionPointerNull, Common::Msg::kInternalErrorConditionPointerNull},
    {kErrorExecAppTooLarge, Common::Msg::kInternalErrorExecAppValueTooLarge},
    {kErrorTaskIdInvalid, Common::Msg::kFailedConvertTaskIDInvalid},
    {kErrorDeployTaskIdEmpty, Common::Msg::kDeploymentFailedTaskIDEmpty},
    {kErrorDeployTaskExists, Common::Msg::kDeploymentFailedTaskAlreadyExists},
    {kErrorDeployCannotConvertTask, Common::Msg::kDeploymentFailedCannotConvertTaskTask},
    {kErrorRemoveTaskIdEmpty, Common::Msg::kFailedRemoveTaskIDEmpty},
    {kErrorConvertAlarmsToNative, Common::Msg::kFailedConvertErrorOccurredConvertingAlarm},
    {kErrorConvertConditionsToNative, Common::Msg::kFailedConvertErrorOccurredConvertingConditions},
    {kErrorConvertNativeToAlarms, Common::Msg::kFailedConvertErrorOccurredConvertingAlarm67},
    {kErrorConvertNativeToConditions, Common::Msg::kFailedConvertErrorOccurredConvertingConditions69},
    {kErrorConvertNativeToCalendar, Common::Msg::kFailedConvertErrorOccurredConvertingTask68},
    {kErrorConvertCalendarToNative, Common::Msg::kFailedConvertErrorOccurredConvertingCalendar},
    {kErrorCannotScheduleFreeSpaceRun, Common::Msg::kFailedConvertCannotScheduleTaskRun},
    {kErrorCannotReadFreeSpaceValue, Common::Msg::kFailedConvertCannotReadValueFree},
    {kErrorAlarmTypeNotSupported, Common::Msg::kFailedConvertAlarmTypeNotSupported},
    {kErrorConditionTypeNotSupported, Common::Msg::kFailedConvertConditionTypeNotSupported},
    {kErrorTaskTypeNotSupported, Common::Msg::kFailedConvertTaskTypeNotSupported},
    {kErrorCalendarTypeNotSupported, Common::Msg::kFailedConvertCalendarTypeNotSupported},
    {kErrorConvertNativeToStatistics, Common::Msg::kFailedConvertErrorOccurredConvertingTask70},
    {kErrorTaskStateNotSupported, Common::Msg::kFailedConvertTaskStateNotSupported},
    {kErrorGetIdsFailed, Common::Msg::kCannotGetIDsErrorOccurredProcessing},
    {kErrorGetListFailed, Common::Msg::kFailedRetrieveTaskListErrorOccurred},
    {kErrorDeployCreateFailed, Common::Msg::kDeploymentFailedErrorOccurredCreatingTask},
    {kErrorDeployUpdateFailed, Common::Msg::kDeploymentFailedErrorOccurredUpdatingTask},
    {kErrorDeploySendFailed, Common::Msg::kDeploymentFailedErrorOccurredSendingTask},
    {kErrorRemoveUpdateFailed, Common::Msg::kFailedRemoveErrorOccurredUpdatingTask},
    {kErrorModifyDeleteFailed, Common::Msg::kModificationFailedErrorOccurredDeletingTask},
    {kErrorConvertRequestFailed, Common::Msg::kFailedConvertErrorOccurredRequestingScheduler},
    {kErrorRunEnumerateFailed, Common::Msg::kFailedRunTaskErrorOccurredEnumerating},
    {kErrorRunRequestFailed, Common::Msg::kFailedRunTaskErrorOccurredScheduling108},
    {kErrorRunReadFailed, Common::Msg::kFailedRunTaskErrorOccurredScheduling},
    {kErrorSidEmpty, Common::Msg::kFailedConvertSIDEmpty},
    {kErrorConvertScheduleToNative, Common::Msg::kFailedConvertErrorOccurredConvertingSchedule},
    {kErrorConvertNativeToSchedule, Common::Msg::kFailedConvertErrorOccurredConvertingTask},
    {kErrorConfirmNoTask, Common::Msg::kConfirmOrderedRunFailedNoTaskFound},
    {kErrorConfirmRequestFailed, Common::Msg::kConfirmOrderedRunFailedErrorOccurredRequestingScheduler},
    {kErrorDeployPolicyFailed, Common::Msg::kDeploymentFailedErrorOccurredSettingCentralized},
    {kErrorRunAlreadyRunning, Common::Msg::kFailedRunTaskTaskAlreadyRunning},
    {kErrorRunNotExecuted, Common::Msg::kFailedRunTaskTaskNotExecuted},
    {kErrorRunTimeout, Common::Msg::kFailedRunTaskTaskTimeoutOver},
    {kErrorCreateTaskApiFailed, Common::Msg::kFailedCreateTaskErrorOccurredScheduler},
    {kErrorCreateTaskNullId, Common::Msg::kFailedCreateTaskNullTaskID},
    {kErrorModifyNoTask, Common::Msg::kModificationFailedNoTaskModify},
    {kErrorModifyAlarmsFailed, Common::Msg::kModificationFailedErrorOccurredConvertingAlarm},
    {kErrorModifyCreateFailed, Common::Msg::kModificationFailedCannotCreateTask},
    {kErrorModifyConditionsFailed, Common::Msg::kModificationFailedErrorOccurredConvertingConditions},
    {kErrorModifyScheduleFailed, Common::Msg::kModificationFailedErrorOccurredConvertingSchedule},
    {kErrorConditionsNotMet, Common::Msg::kFailedRunScheduledTaskConditionsNot},
    {kErrorUnexpectedConditions, Common::Msg::kFailedRunScheduledTaskUnexpectedConditions},
    {kErrorRunAlreadyWaiting, Common::Msg::kFailedRunScheduledTaskTaskAlready},
    {kErrorRunFailed, Common::Msg::kFailedRunScheduledTaskErrorOccurred},
    {kErrorAnotherTaskRunning, Common::Msg::kFailedRunScheduledTaskAnotherTask},
    {kErrorCannotCancelWaiting, Common::Msg::kFailedRunTaskCannotCancelWaiting},
    {kErrorStopNoTask, Common::Msg::kFailedStopTaskNoTaskFound},
    {kErrorStopUnsupportedMode, Common::Msg::kFailedStopTaskUnsupportedMode},
    {kErrorStopRequestFailed, Common::Msg::kFailedStopTaskErrorOccurredRequesting},
    {kErrorAccountTaskIdEmpty, Common::Msg::kTaskAccountCheckFailedTaskID},
    {kErrorAccountNoTask, Common::Msg::kTaskAccountCheckFailedNoTask},
    {kErrorAccountCredentialsIncorrect, Common::Msg::kTaskAccountCheckFailedCredentialsIncorrect},
    {kErrorModifyEnumerateFailed, Common::Msg::kModificationFailedErrorOccurredEnumeratingTask},
    {kErrorEnableNoTask, Common::Msg::kCannotDisableEnableTaskNoTask},
    {kErrorEnableReadFailed, Common::Msg::kCannotDisableEnableTaskErrorOccurred},
    {kErrorEnableTaskIdEmpty, Common::Msg::kCannotDisableEnableTaskTaskID},
    {kErrorOwnerSidTaskIdEmpty, Common::Msg::kCannotRetrieveUserSSIDTask},
    {kErrorOwnerSidNoTask, Common::Msg::kCannotRetrieveUserSSIDNo},
    {kErrorOwnerSidRequestFailed, Common::Msg::kCannotRetrieveUserSSIDError},
    {kErrorSetPolicyGuidFailed, Common::Msg::kFailedSetPolicyGUIDErrorOccurred},
    {kErrorGetPolicyGuidFailed, Common::Msg::kFailedGetPolicyGUIDErrorOccurred},
    {kErrorDeleteTaskApiFailed, Common::Msg::kFailedDeleteTaskErrorOccurredScheduler},
    {kErrorReadNextTaskFailed, Common::Msg::kFailedReadNextTaskErrorOccurred},
};

// Evaluated at compile time by the assertion below, so a misplaced row stops the build instead of
// making lookups miss at run time.
constexpr bool SortedByCode() {
  // Starts at 1 because each row is compared with the one before it. Equal neighbours fail as well
  // as descending ones, which rules out duplicate codes.
  for (size_t i = 1; i < std::size(kCodeSlots); ++i)
    if (kCodeSlots[i - 1].code >= kCodeSlots[i].code) return false;
  return true;
}
static_assert(SortedByCode(), "the code table is searched by halving");

}  // namespace

// Finds the first row whose code is not below the requested one, then checks that it is an exact
// match. On failure `*slot` is left untouched.
bool ManagementMessageSlot(uint32_t code, Common::MessageId* slot) noexcept {
  const auto* end = std::end(kCodeSlots);
  const auto* found =
      std::lower_bound(std::begin(kCodeSlots), end, code, [](const CodeSlot& e, uint32_t c) { return e.code < c; });
  // The codes have gaps, so landing on a row does not prove a match: 0x90004 lands on the row for
  // 0x90005 and is refused. A code above the last row, 0x9008C, gives `end`, which must be tested
  // before it is dereferenced.
  if (found == end || found->code != code) return false;
  // A caller that only wants to know whether the code is in the table may pass null.
  if (slot != nullptr) *slot = found->slot;
  return true;
}

// Looks the text up anew on each call, so the result follows the catalogue loaded at that moment.
// Callers have to handle null.
const char16_t* ManagementMessage(uint32_t code) noexcept {
  // The zero is only a placeholder; it is not looked up, since a failed search returns null first.
  Common::MessageId slot = 0;
  return ManagementMessageSlot(code, &slot) ? Common::LookupMessage(slot) : nullptr;
}

// The location comes from the caller, so it names the raise site and not this helper. A code
// without text still yields an error with that code.
Common::Error ManagementError(uint32_t code, Common::ErrorLocation location) {
  return Common::MakeWideTextError(code, ManagementMessage(code), location);
}

// Builds the plain error first and then links the reason to it, so code, text and location are the
// same with or without a reason.
Common::Error ManagementError(uint32_t code, Common::ErrorLocation location, const Common::Error& reason) {
  Common::Error error = ManagementError(code, location);
  if (reason) Common::AttachReason(error, reason);
  return error;
}

// Lays out one allocation as the node struct, the copied text if any, then the extra bytes. The
// node starts with one reference, which the caller takes over by adopting it.
Common::ErrorNode* NewManagementNode(uint32_t code, Common::ErrorLocation location, const Common::ErrorNodeOps& ops,
                                     size_t node_size, size_t extra, size_t* extra_at) {
  const char16_t* text = ManagementMessage(code);
  // Text inside the catalogue can be referenced by address; any other text is copied into the node
  // so that it does not depend on outside storage.
  const bool copy = text != nullptr && !Common::IsCatalogueText(text);
  // The added one is the terminator: a text of 5 characters takes (5 + 1) * 2 = 12 bytes.
  // Referenced or absent text takes none.
  const size_t text_bytes = copy ? (Common::UnalignedTextLength(text) + 1) * sizeof(char16_t) : 0;
  const size_t size = node_size + text_bytes + extra;
  void* storage = Common::AllocateErrorNode(size);
  if (storage == nullptr) return nullptr;
  auto* node = static_cast<Common::ErrorNode*>(storage);
  // The storage is raw memory, so the atomic counter has to be constructed in place before anyone
  // counts on it.
  new (&node->refs) std::atomic<uint64_t>(1);
  node->code = code;
  node->reason = nullptr;
  // Only the address is kept, so the operations table must outlive every node that uses it, as a
  // static one does.
  node->ops = &ops;
  node->location = location;
  node->size = static_cast<uint32_t>(size);
  // Zero stands for no text. Otherwise the field holds an offset from the node's start for copied
  // text, or an address for catalogue text.
  node->message = 0;
  if (copy) {
    // Copied as bytes, terminator included, because the source may not be aligned for char16_t.
    std::memcpy(static_cast<unsigned char*>(storage) + node_size, text, text_bytes);
    node->message = node_size;
  } else if (text != nullptr) {
    node->message = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  }
  // With a 64-byte struct and 12 bytes of text the extra part starts at offset 76, so callers
  // should not assume more than 2-byte alignment there.
  if (extra_at != nullptr) *extra_at = node_size + text_bytes;
  return node;
}

// Needs no new node, which is why it can still report a failure when memory has run out.
Common::Error SharedOutOfMemoryError() {
  // The shared node: take a reference of our own on it.
  Common::Error borrowed = Common::Error::Adopt(Common::GetOutOfMemoryErrorNode());
  Common::Error shared = borrowed;
  // The copy above holds the reference that is returned. `borrowed` never owned one, so it must
  // let go of the node without giving a reference back.
  borrowed.Release();
  return shared;
}

// `ops` must belong to a node laid out as NumberParamErrorNode, because its getter casts the
// header back to that struct to read the value.
Common::Error MakeNumberParamError(uint32_t code, uint64_t value, Common::ErrorLocation location,
                                   const Common::ErrorNodeOps& ops) {
  Common::ErrorNode* header = NewManagementNode(code, location, ops, sizeof(NumberParamErrorNode), 0, nullptr);
  if (header == nullptr) return SharedOutOfMemoryError();
  // The cast works because the header is the struct's first member and the full struct size was
  // requested above. The value is set before the node is adopted, as NewManagementNode fills only
  // the header.
  reinterpret_cast<NumberParamErrorNode*>(header)->value = value;
  return Common::Error::Adopt(header);
}

// Only reads the record; freeing the blob stays with the record's owner, such as ClientRecord.
Common::Error ClientError(const ScheduleErrorBlob& record) {
  return Common::DeserializeError(record.data, record.size);
}

// If the record holds no error, the result is the plain management error without a reason.
Common::Error ManagementErrorFromClient(uint32_t code, Common::ErrorLocation location,
                                        const ScheduleErrorBlob& record) {
  return ManagementError(code, location, ClientError(record));
}

// Also run by the destructor, so a record can be cleared between calls and reused.
void ClientRecord::Clear() noexcept {
  ScheduleFreeMemory(blob_.data);
  // Resetting the pointer keeps a later Clear, or the destructor, from freeing the same blob
  // twice.
  blob_.data = nullptr;
  blob_.size = 0;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
