// Schedule settings of a management task to and from its native records, and the management run
// state of a record.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstdint>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_schedule_flags.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

using NumberSetter = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t, ScheduleErrorBlob*);
using NumberGetter = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t*, ScheduleErrorBlob*);

// One value of the service under the entry's id; a refusal is 0x90044 with the client's error.
Common::Error SendNumber(ScheduleManager& manager, uint64_t id, NumberSetter setter, uint32_t value,
                         Common::ErrorLocation location) {
  ClientRecord record;
  // The setter returns 0 on failure. The same location goes into both the outer error and the
  // fallback that ClientFailure may build, so the report names the calling conversion, not this
  // helper.
  if (setter(Connection(manager), id, value, record.get()) == 0)
    return ManagementError(kErrorConvertRequestFailed, location, ClientFailure(record, location));
  return {};
}

// Writes `value` only when the service answered; after a failure the caller's variable keeps what
// it had.
Common::Error AskNumber(ScheduleManager& manager, uint64_t id, NumberGetter getter, uint32_t& value,
                        Common::ErrorLocation location) {
  ClientRecord record;
  uint32_t answer = 0;
  if (getter(Connection(manager), id, &answer, record.get()) == 0)
    return ManagementError(kErrorConvertRequestFailed, location, ClientFailure(record, location));
  value = answer;
  return {};
}

}  // namespace

// The settings go to two places: retry count, retry interval and activation timeout are sent to
// the service under entry.id, the rest is stored in the record. Flag bits are only added, so bits
// already set in the record stay set. A refused request returns at once, with the earlier changes
// still in place.
Common::Error ScheduleToTaskParam(const TaskSchedule& schedule, NativeTaskEntry& entry, ScheduleManager& manager) {
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("ScheduleToTaskParam"));
  ::task_parameters& record = *entry.record;
  const bool delayed = schedule.activation_timeout != kNoActivationTimeout;

  if (schedule.retry_failed != 0) record.FlagsEx |= kFlagsExRetryFailed;
  // Both retry numbers are sent even when retrying is off, and TaskParams2Schedule likewise asks
  // for them without testing the flag.
  if (Common::Error e = SendNumber(manager, entry.id, &ScheduleSetTaskFailedRetriesMax, schedule.retry_count,
                                   ERROR_HERE("ScheduleToTaskParam")))
    return e;
  if (Common::Error e = SendNumber(manager, entry.id, &ScheduleSetTaskFailedSecondsInterval, schedule.retry_interval,
                                   ERROR_HERE("ScheduleToTaskParam")))
    return e;
  // Only 0xFFFFFFFF means no timeout, so a timeout of 0 still sets the flag and is sent. The
  // action is stored only along with a timeout; without one, a Run action leaves no trace in the
  // record.
  if (delayed) {
    record.FlagsEx |= kFlagsExMaxDelayForTrigger;
    if (schedule.activation_action == kActivationActionRun) record.FlagsEx |= kFlagsExRunAfterDelay;
    if (Common::Error e = SendNumber(manager, entry.id, &ScheduleSetMaxDelayForTrigger, schedule.activation_timeout,
                                     ERROR_HERE("ScheduleToTaskParam")))
      return e;
  }
  if (schedule.prevent_sleep != 0) record.FlagsEx2 |= kFlagsEx2PreventFromSleeping;
  if (schedule.sleep_interval_utc != 0) record.FlagsEx2 |= kFlagsEx2SleepIntervalInUtc;
  record.SleepIntervalDuration = schedule.sleep_interval_duration;
  record.SleepIntervalStart = schedule.sleep_interval_start;
  // The plain assignment must come before the inversion bit is added, or it would wipe that bit.
  // Days 0x1F with inversion are stored as 0x9F.
  record.SleepIntervalMask = schedule.sleep_interval_days;
  if (schedule.sleep_interval_inverted != 0) record.SleepIntervalMask |= kSleepIntervalInverted;
  // Every trigger and condition bit but the start-up one waits for the activation timeout.
  if (delayed) record.FlagsLater |= kFlagsLaterDelayed;
  // Each call adds one of the two bits. Reading back tests the unique bit alone.
  record.FlagsEx |= schedule.unique_run != 0 ? kFlagsExUnique : kFlagsExExclusive;
  record.ExecDelay = schedule.exec_delay;
  return {};
}

// Gives the same schedule to each entry and stops at the first failure; entries before it keep
// their new settings. An empty list succeeds without doing anything.
Common::Error ScheduleToTaskParams(const TaskSchedule& schedule, NativeTaskList& entries, ScheduleManager& manager) {
  for (const SharedEntry& entry : entries) {
    Common::Error failure = entry ? ScheduleToTaskParam(schedule, *entry, manager)
                                  : ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("ScheduleToTaskParams"));
    if (failure) return ManagementError(kErrorConvertScheduleToNative, ERROR_HERE("ScheduleToTaskParams"), failure);
  }
  return {};
}

// Takes the first entry as the source for the whole list, which matches ScheduleToTaskParams
// writing the same settings to each entry. With no entries the schedule keeps its previous values
// and the result is a success.
Common::Error TaskParams2Schedule(const NativeTaskList& entries, TaskSchedule& schedule, ScheduleManager& manager) {
  if (entries.empty()) return {};
  const SharedEntry& entry = entries.front();
  if (!entry || !entry->record)
    return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParams2Schedule"));
  const ::task_parameters& record = *entry->record;
  const uint32_t flags_ex = record.FlagsEx;
  const uint32_t flags_ex2 = record.FlagsEx2;

  if ((flags_ex & kFlagsExRetryFailed) != 0) schedule.retry_failed = 1;
  // Both answers are collected in locals first, so the count and the interval change together or
  // not at all.
  uint32_t retries = 0;
  uint32_t interval = 0;
  if (Common::Error e = AskNumber(manager, entry->id, &ScheduleGetTaskFailedRetriesMax, retries,
                                  ERROR_HERE("TaskParams2Schedule")))
    return e;
  if (Common::Error e = AskNumber(manager, entry->id, &ScheduleGetTaskFailedSecondsInterval, interval,
                                  ERROR_HERE("TaskParams2Schedule")))
    return e;
  schedule.retry_count = retries;
  schedule.retry_interval = interval;

  // The service is asked for the timeout only when the flag says there is one. Otherwise the field
  // gets 0xFFFFFFFF, the value ScheduleToTaskParam takes as not delayed.
  if ((flags_ex & kFlagsExMaxDelayForTrigger) != 0) {
    uint32_t timeout = 0;
    if (Common::Error e = AskNumber(manager, entry->id, &ScheduleGetMaxDelayForTrigger, timeout,
                                    ERROR_HERE("TaskParams2Schedule")))
      return e;
    schedule.activation_timeout = timeout;
  } else {
    schedule.activation_timeout = kNoActivationTimeout;
  }
  // The run bit decides alone; a record without it reads as Skip, also when it has no timeout.
  schedule.activation_action = (flags_ex & kFlagsExRunAfterDelay) != 0 ? kActivationActionRun : kActivationActionSkip;
  schedule.unique_run = (flags_ex & kFlagsExUnique) != 0 ? 1 : 0;
  schedule.prevent_sleep = (flags_ex2 & kFlagsEx2PreventFromSleeping) != 0 ? 1 : 0;
  schedule.sleep_interval_utc = (flags_ex2 & kFlagsEx2SleepIntervalInUtc) != 0 ? 1 : 0;
  schedule.sleep_interval_start = record.SleepIntervalStart;
  schedule.sleep_interval_duration = record.SleepIntervalDuration;
  schedule.exec_delay = record.ExecDelay;
  // Undoes the packing of ScheduleToTaskParam: 0x9F gives days 0x1F and inverted 1. The complement
  // is computed as an int, hence the cast back to a byte.
  schedule.sleep_interval_days = static_cast<uint8_t>(record.SleepIntervalMask & ~kSleepIntervalInverted);
  schedule.sleep_interval_inverted = (record.SleepIntervalMask & kSleepIntervalInverted) != 0 ? 1 : 0;
  return {};
}

// The two numberings differ, so the byte cannot be copied: native 0 gives 1, native 2 gives 4, and
// native 1 gives 2 or 0.
bool ManagementStateOf(const ::task_parameters& record, uint8_t& state) noexcept {
  switch (record.State) {
    case kNativeStateIdle:
      state = kStateIdle;
      return true;
    case kNativeStateWaiting:
      // Waiting splits in two by a bit of the read-only flags: with 0x4 set the state is 2,
      // without it 0. A result of 0 is thus a real state, not a sign of failure.
      state = (record.ReadOnlyFlags & kReadOnlyWaitingStateChecked) != 0 ? kStateWaiting : kStateWaitingUnchecked;
      return true;
    case kNativeStateRunning:
      state = kStateRunning;
      return true;
    // `state` is left unwritten here, so callers must test the result before using it.
    default:
      return false;
  }
}

// Tells the two failures apart by code: a missing record, and a State byte that ManagementStateOf
// does not know. In both cases `state` is not changed.
Common::Error TaskParam2State(const NativeTaskEntry& entry, uint8_t& state) {
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2State"));
  if (!ManagementStateOf(*entry.record, state))
    return ManagementError(kErrorTaskStateNotSupported, ERROR_HERE("TaskParam2State"));
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
