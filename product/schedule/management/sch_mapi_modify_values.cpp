// The extension values of the records a Modify reuses: listed from the new task as the
// conversions will send them, read before the first write and written back after a failure.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_modify"

#include "product/schedule/management/sch_mapi_modify_values.h"

#include <algorithm>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions_conditions_native.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_schedule_flags.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "product/schedule/ver2/lib/api_extensions.h"
#include "product/schedule/ver2/lib/conv_err.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

using Value = SavedValues::Value;
using Kind = Value::Kind;
using NumberGetter = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t*, ScheduleErrorBlob*);
using NumberSetter = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t, ScheduleErrorBlob*);
using TextGetter = int32_t (*)(ScheduleConnection**, uint64_t, ScheduleBuffer*, ScheduleErrorBlob*);
using TextSetter = int32_t (*)(ScheduleConnection**, uint64_t, const char*, ScheduleErrorBlob*, int32_t);

// The error code of a getter whose value the service does not hold (status 15000).
constexpr uint32_t kValueNotHeld = ServiceStatusCode(15000);
// The command line length from which Cmd2TaskParams sends it to the long command-line extension,
// and the application length beyond which it fails before sending anything.
constexpr uint32_t kLongCommandLine = 255;
constexpr uint32_t kMaxApplicationUnits = 254;

// One row ties a value code to its getter and setter, so reading, restoring and clearing cannot
// use different calls for the same code. A code that ListRecord or ListLeftOver lists as a number
// needs a row in kNumbers.
struct NumberAccess {
  uint32_t code;
  NumberGetter get;
  NumberSetter set;
};
// The same pairing for text values; the setter also takes the byte length, which WriteBack gets
// from TextLength.
struct TextAccess {
  uint32_t code;
  TextGetter get;
  TextSetter set;
};

// These two codes have no table row: the host carries a text and a number together and a volume is
// keyed by its name as well, so ReadValue and WriteBack call their functions directly by kind.
constexpr uint32_t kHostCode = 47;
constexpr uint32_t kVolumeCode = 22;

const NumberAccess kNumbers[] = {
    {33, &ScheduleGetTaskFinishedCriteria, &ScheduleSetTaskFinishedCriteria},
    {37, &ScheduleGetTaskFinishedSecondsInterval, &ScheduleSetTaskFinishedSecondsInterval},
    {39, &ScheduleGetTaskFinishedPolicyFlag, &ScheduleSetTaskFinishedPolicyFlag},
    {45, &ScheduleGetTimeSinceLastPolicyUseSecondsInterval, &ScheduleSetTimeSinceLastPolicyUseSecondsInterval},
    {49, &ScheduleGetTaskFailedSecondsInterval, &ScheduleSetTaskFailedSecondsInterval},
    {51, &ScheduleGetTaskFailedRetriesMax, &ScheduleSetTaskFailedRetriesMax},
    {53, &ScheduleGetMaxDelayForTrigger, &ScheduleSetMaxDelayForTrigger},
    {55, &ScheduleGetDeviceChangedHash, &ScheduleSetDeviceChangedHash},
    {57, &ScheduleGetDeviceChangedActionType, &ScheduleSetDeviceChangedActionType},
    {59, &ScheduleGetEventLogMessageEventID, &ScheduleSetEventLogMessageEventID},
    {61, &ScheduleGetEventLogMessageEventType, &ScheduleSetEventLogMessageEventType},
};

const TextAccess kTexts[] = {
    {31, &ScheduleGetLogonLogoffSid, &ScheduleSetLogonLogoffSid},
    {35, &ScheduleGetTaskFinishedTaskGuid, &ScheduleSetTaskFinishedTaskGuid},
    {41, &ScheduleGetPolicyGuid, &ScheduleSetPolicyGuid},
    {43, &ScheduleGetTimeSinceLastPolicyUsePolicyGuid, &ScheduleSetTimeSinceLastPolicyUsePolicyGuid},
    {63, &ScheduleGetEventLogMessageEventSource, &ScheduleSetEventLogMessageEventSource},
    {65, &ScheduleGetEventLogMessageEventChannel, &ScheduleSetEventLogMessageEventChannel},
    {104, &ScheduleGetBannedWiFis, &ScheduleSetBannedWiFis},
    {109, &ScheduleGetIPRanges, &ScheduleSetIPRanges},
    {114, &ScheduleGetDeviceChangedID, &ScheduleSetDeviceChangedID},
    {118, &GetAllowedWiFis, &SetAllowedWiFis},
    {122, &GetLongExecCmd, &SetLongExecCmd},
};

// The code must be in the table, since the search result is dereferenced without a test against
// the end. A new code therefore needs its row before anything lists it.
template <typename Access, size_t N>
const Access& Find(const Access (&table)[N], uint32_t code) {
  return *std::find_if(std::begin(table), std::end(table), [code](const Access& a) { return a.code == code; });
}

// Sets only the identity of a value and the step that will write it. The old content and the held
// mark are filled in later by Read, or by WalkVolumes for volumes it finds.
Value Listed(Kind kind, uint32_t code, uint64_t id, ValueStep step) {
  Value value;
  value.kind = kind;
  value.code = code;
  value.id = id;
  value.step = step;
  return value;
}

// The length excludes the terminating zero.
int32_t TextLength(const std::string& text) { return static_cast<int32_t>(text.size()); }

// The text ends at the first zero byte or at the buffer's length, whichever comes first, so a
// buffer that counts its terminator gives the same text as one that does not. Null bytes give an
// empty text.
std::string BufferText(const ClientBuffer& buffer) {
  const uint8_t* bytes = buffer.bytes();
  std::string text;
  for (uint32_t i = 0; bytes != nullptr && i < buffer.length() && bytes[i] != 0; ++i)
    text.push_back(static_cast<char>(bytes[i]));
  return text;
}

// Reads one value; false with the client's error when the service failed for another reason
// than not holding it.
bool ReadValue(ScheduleManager& manager, Value& value, Common::Error& failure) {
  ScheduleConnection** connection = Connection(manager);
  ClientRecord client;
  ClientBuffer buffer;
  int32_t done = 0;
  switch (value.kind) {
    case Kind::kNumber:
      done = Find(kNumbers, value.code).get(connection, value.id, &value.number, client.get());
      break;
    case Kind::kText:
      done = Find(kTexts, value.code).get(connection, value.id, buffer.get(), client.get());
      if (done != 0) value.text = BufferText(buffer);
      break;
    case Kind::kHost:
      done = ScheduleGetHostToBeAvailable(connection, value.id, buffer.get(), &value.number, client.get());
      if (done != 0) value.text = BufferText(buffer);
      break;
    case Kind::kVolume:
      // Only the delta is asked for, because it is all that WriteBack needs to add the volume
      // again.
      done = ScheduleDrvSpaceReadVolume(connection, value.id, value.volume.c_str(), &value.delta, nullptr, nullptr,
                                        client.get());
      break;
  }
  value.held = done != 0;
  if (done != 0) return true;
  const Common::Error error = client.Error();
  // A failed call may have left something in the outputs. They are reset because WriteBack sends a
  // number, text or host without looking at the held mark: a value that was not held is restored
  // as zero or an empty text.
  value.number = 0;
  value.text.clear();
  value.delta = 0;
  if (error.Code() == kValueNotHeld) return true;
  failure = ClientFailure(client, ERROR_HERE("Modify"));
  return false;
}

// Writes one old value back; the client's error when the service refuses it.
Common::Error WriteBack(ScheduleManager& manager, const Value& value) {
  ScheduleConnection** connection = Connection(manager);
  ClientRecord client;
  int32_t done = 0;
  switch (value.kind) {
    case Kind::kNumber:
      done = Find(kNumbers, value.code).set(connection, value.id, value.number, client.get());
      break;
    case Kind::kText:
      done = Find(kTexts, value.code).set(connection, value.id, value.text.c_str(), client.get(),
                                          TextLength(value.text));
      break;
    case Kind::kHost:
      done = ScheduleSetHostToBeAvailable(connection, value.id, value.text.c_str(), value.number, client.get(),
                                          TextLength(value.text));
      break;
    case Kind::kVolume:
      // A volume is restored by its presence, not by an empty value: one that was held is added
      // again with its old delta, and one that was not held is deleted. Clear uses the second
      // branch to remove left-over volumes.
      if (value.held) {
        done = ScheduleDrvSpaceAddVolume(connection, value.id, value.volume.c_str(), value.delta, client.get());
      } else {
        // A volume that the failed step did not reach yet is not there to delete.
        done = ScheduleDrvSpaceDelVolume(connection, value.id, value.volume.c_str(), client.get());
        if (done == 0 && client.Error().Code() == kValueNotHeld) done = 1;
      }
      break;
  }
  if (done != 0) return {};
  return ClientFailure(client, ERROR_HERE("Modify"));
}

// The empty form a left-over value is cleared with: held in another form than that.
bool HeldInEmptyForm(const Value& value) {
  switch (value.kind) {
    case Kind::kNumber:
      return value.number == 0;
    case Kind::kText:
      return value.text.empty();
    case Kind::kHost:
      return value.text.empty() && value.number == 0;
    // A held volume has no empty form: even with a delta of zero it is still an entry on the
    // record, so it stays listed and is deleted by Clear.
    case Kind::kVolume:
      break;
  }
  return false;
}

}  // namespace

// The code, record id and volume name together identify a value. For example, a device-changed
// alarm and a device-present condition both list codes 55 and 114; the alarm's entries win, so the
// old values are written back even when the failure comes before the conditions are converted.
// Keeping both entries would also restore the same value twice.
void SavedValues::Add(Value value) {
  // A value that two steps send is kept once, with the earlier step.
  for (const Value& known : values_)
    if (known.code == value.code && known.id == value.id && known.volume == value.volume) return;
  values_.push_back(std::move(value));
}

// This list must match what the conversions really send: a value missing here is not read
// beforehand and cannot be restored. A null alarm marks a record beyond the new alarms, which
// still gets the conditions, schedule, command and policy entries because those steps run over
// every record.
void SavedValues::ListRecord(const Task& task, uint64_t id, const Alarm* alarm) {
  auto number = [&](uint32_t code, ValueStep step) { Add(Listed(Kind::kNumber, code, id, step)); };
  auto text = [&](uint32_t code, ValueStep step) { Add(Listed(Kind::kText, code, id, step)); };

  // Alarm2TaskParam: the kinds that keep data in the service.
  if (alarm != nullptr) {
    constexpr ValueStep step = ValueStep::kAlarm;
    switch (AlarmKindOf(*alarm)) {
      case kAlarmLogon:
      case kAlarmLogoff:
        text(31, step);
        break;
      case kAlarmTaskFinished:
        // The finished-task alarm sends 33 and then the three values below, which the
        // since-last-execution alarm sends without it.
        number(33, step);
        [[fallthrough]];
      case kAlarmSinceLastExec:
        text(35, step);
        number(37, step);
        number(39, step);
        break;
      case kAlarmEventLog:
        number(59, step);
        number(61, step);
        text(65, step);
        text(63, step);
        break;
      case kAlarmDeviceChanged:
        number(55, step);
        text(114, step);
        number(57, step);
        break;
      case kAlarmDriveSpace:
        // Each volume is a separate entry told apart by its name, since all share one code and
        // record id.
        ForEachNodeReverse(reinterpret_cast<const AlarmDriveSpace*>(alarm)->volumes, [&](const ListNode* links) {
          Value volume = Listed(Kind::kVolume, kVolumeCode, id, step);
          volume.volume = ToU16String(NodeOf<VolumeNode>(links)->volume);
          Add(std::move(volume));
        });
        break;
      default:
        break;
    }
  }

  // Conditions2TaskParams: every condition on every record.
  ForEachNodeReverse(task.schedule.conditions, [&](const ListNode* node) {
    const void* condition = NodeOf<RefNode>(node)->ref.record;
    if (condition == nullptr) return;
    constexpr ValueStep step = ValueStep::kConditions;
    // The condition kind is the low 32 bits of the 64-bit word at offset 8 of the condition.
    switch (static_cast<uint32_t>(LoadAt<uint64_t>(condition, 8))) {
      case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE:
        Add(Listed(Kind::kHost, kHostCode, id, step));
        break;
      case SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE:
        text(43, step);
        number(45, step);
        break;
      case SCHEDULE_CONDITION_DEVICE_PRESENT:
        number(55, step);
        text(114, step);
        break;
      case SCHEDULE_CONDITION_IP_RANGES:
        text(109, step);
        break;
      case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS:
        text(104, step);
        break;
      case SCHEDULE_CONDITION_ON_WIFI_NETWORKS:
        text(118, step);
        break;
      default:
        break;
    }
  });

  // ScheduleToTaskParam.
  number(51, ValueStep::kSchedule);
  number(49, ValueStep::kSchedule);
  if (task.schedule.activation_timeout != kNoActivationTimeout) number(53, ValueStep::kSchedule);

  // Cmd2TaskParams.
  const auto units = [](const String& s) { return s.data == nullptr ? 0u : s.length; };
  // A command line of 255 units with an application of 254 is listed; one of 254 units is not, as
  // it fits the record. With an application of 255 units the conversion fails before sending, so
  // there is nothing to undo.
  if (units(task.command_line) >= kLongCommandLine && units(task.application) <= kMaxApplicationUnits)
    text(122, ValueStep::kCommand);

  // The marked rewrite sets the policy where the record holds another one.
  text(kPolicyGuidCode, ValueStep::kRewrite);
}

// Two orders matter here. The record must still hold the old task's fields, so this runs before
// Modify empties the flags and ExecCmd. It also runs after ListRecord, because Add drops what is
// already listed: if a finished-task trigger becomes a since-last-execution one, 35, 37 and 39
// keep their alarm step and only 33 is added for clearing.
void SavedValues::ListLeftOver(const Task& task, uint64_t id, const ::task_parameters& old) {
  constexpr ValueStep step = ValueStep::kClear;
  auto number = [&](uint32_t code) { Add(Listed(Kind::kNumber, code, id, step)); };
  auto text = [&](uint32_t code) { Add(Listed(Kind::kText, code, id, step)); };

  // The old trigger, as TaskParam2Alarm reads the record.
  switch (NativeAlarmKind(old)) {
    case kAlarmLogon:
    case kAlarmLogoff:
      text(31);
      break;
    case kAlarmTaskFinished:
      number(33);
      text(35);
      number(37);
      number(39);
      break;
    case kAlarmEventLog:
      number(59);
      number(61);
      text(65);
      text(63);
      break;
    case kAlarmDeviceChanged:
      number(55);
      text(114);
      number(57);
      break;
    case kAlarmDriveSpace:
      // The volume names are not taken from the record, so only the id is noted and Read walks the
      // service's list later.
      volume_walks_.push_back(id);
      break;
    default:
      break;
  }

  // The old conditions, as TaskParam2Conditions reads the record.
  using namespace ConditionBits;
  const uint32_t ex = old.FlagsEx;
  const uint32_t ex2 = old.FlagsEx2;
  // Each test pairs a flag of the old record with the values its condition keeps in the service. A
  // condition the new task also has was listed by ListRecord, so it is not cleared after being
  // sent.
  if ((ex & kWhenHostAvailable) != 0) Add(Listed(Kind::kHost, kHostCode, id, step));
  if ((ex & kWhenTimeSinceLastBackup) != 0) {
    text(43);
    number(45);
  }
  if ((ex & kWhenDeviceChanged) != 0) {
    number(55);
    text(114);
  }
  if ((ex2 & kUnlessOnBannedWifi) != 0) text(104);
  if ((ex2 & kWhenOnAllowedWifi) != 0) text(118);
  if ((ex2 & kWhenIpRanges) != 0) text(109);

  // The activation delay, read only with its flag.
  if ((ex & kFlagsExMaxDelayForTrigger) != 0) number(53);

  // A command line that did not fit leaves ExecCmd empty (a deploy's record is zero there, and
  // Modify empties it), so only then can the long command-line value hold one.
  if (!IsLongCommandLine(task.command_line) && old.ExecCmd[0] == 0) text(122);
}

Common::Error SavedValues::WalkVolumes(ScheduleManager& manager, uint64_t id) {
  // The buffer lives outside the loop because it carries the position: it starts empty and each
  // call gets the volume name the previous one left in it.
  char16_t cursor[SCHEDULE_TEXT_UNITS] = {};
  for (;;) {
    uint32_t end = 0;
    uint64_t delta = 0, current = 0, last = 0;
    ClientRecord client;
    const int32_t done = ScheduleDrvSpaceReadNextVolume(Connection(manager), id, &end, cursor, &delta, &current,
                                                        &last, client.get());
    // The end is tested before the result, so a call that reports the end finishes the walk
    // whatever it returns.
    if (end != 0) return {};
    // A step that failed without reaching the end is no volume: the walk would never end.
    if (done == 0) return ClientFailure(client, ERROR_HERE("Modify"));
    // The last unit is forced to zero so that copying the name stops inside the buffer.
    cursor[SCHEDULE_TEXT_UNITS - 1] = 0;
    // A volume the new alarm names is listed already, with its own step.
    Value volume = Listed(Kind::kVolume, kVolumeCode, id, ValueStep::kClear);
    volume.volume = cursor;
    // Marked as held here because Read has already finished its loop over the listed values and
    // will not visit this one.
    volume.held = true;
    volume.delta = delta;
    Add(std::move(volume));
  }
}

Common::Error SavedValues::Read(ScheduleManager& manager) {
  for (Value& value : values_) {
    Common::Error failure;
    if (!ReadValue(manager, value, failure)) return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Modify"), failure);
  }
  // The walks come after the loop above because they append to values_, which would invalidate its
  // iteration.
  for (uint64_t id : volume_walks_)
    if (Common::Error failure = WalkVolumes(manager, id))
      return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Modify"), failure);
  // Left-over values that the service does not hold, or holds in the empty form, stay as they are.
  values_.erase(std::remove_if(values_.begin(), values_.end(),
                               [](const Value& value) {
                                 return value.step == ValueStep::kClear && (!value.held || HeldInEmptyForm(value));
                               }),
                values_.end());
  return {};
}

// Must run after the conversions were started and before the commit; Modify undoes the task if it
// fails.
Common::Error SavedValues::Clear(ScheduleManager& manager) {
  for (Value& value : values_) {
    if (value.step != ValueStep::kClear) continue;
    // Set before the write, so that a value whose clearing fails is restored too.
    value.cleared = true;
    // Relies on a fresh Value being the empty form: number zero, text empty and not held, the last
    // of which sends a volume to the delete branch of WriteBack.
    Value empty;
    empty.kind = value.kind;
    empty.code = value.code;
    empty.id = value.id;
    empty.volume = value.volume;
    if (Common::Error failed = WriteBack(manager, empty))
      return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Modify"), failed);
  }
  return {};
}

// Tells whether the rewrite has to send the text, and as a side effect forgets the saved value
// when it does not. An unlisted or unheld value counts as changed, even against an empty text.
bool SavedValues::Changes(uint32_t code, uint64_t id, const std::string& text) {
  const auto it = std::find_if(values_.begin(), values_.end(), [&](const Value& value) {
    return value.kind == Kind::kText && value.code == code && value.id == id;
  });
  if (it == values_.end() || !it->held || it->text != text) return true;
  // The rewrite will not touch this value, so Restore has nothing to write back for it.
  values_.erase(it);
  return false;
}

// Call it before the step's first write, so that a step failing halfway is undone as well. Alarms
// are tracked per record because they are converted one record at a time; for the other steps the
// id is ignored and the highest step reached is kept.
void SavedValues::Started(ValueStep step, uint64_t id) {
  if (step == ValueStep::kAlarm)
    alarms_started_.insert(id);
  else
    started_ = std::max(started_, static_cast<int>(step));
}

bool SavedValues::HasStarted(const Value& value) const {
  if (value.step == ValueStep::kClear) return value.cleared;
  // If the second of three alarm conversions fails, the alarm values of the first two records are
  // restored and those of the third, still untouched, are left alone.
  if (value.step == ValueStep::kAlarm && alarms_started_.count(value.id) != 0) return true;
  return started_ >= static_cast<int>(value.step) && started_ >= 0;
}

// A failed write does not stop the loop: the remaining values are still restored, and each failure
// is added to the chain with the id of its record.
Common::Error SavedValues::Restore(ScheduleManager& manager) const {
  Common::Error failures;
  for (const Value& value : values_) {
    if (!HasStarted(value)) continue;
    const Common::Error failed = WriteBack(manager, value);
    if (!failed) continue;
    const Common::Error node = ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Modify"), failed);
    failures = WithUndoFailure(failures, WithRecordId(node, value.id));
  }
  return failures;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
