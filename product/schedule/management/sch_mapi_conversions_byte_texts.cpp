// The check, before a task's first request, of the texts its conversions send one byte per unit:
// Deploy and Modify refuse a task that could not be stored unchanged before they touch the
// service, rather than undoing what the conversions sent before the refusal.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstddef>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// The text at `offset` of a record, narrowed as its conversion narrows it (the narrowed bytes are
// dropped).
Common::Error CheckTextAt(const void* record, size_t offset) {
  std::string narrow;
  return NarrowUpToNul(LoadAt<String>(record, offset), narrow, ERROR_HERE("CheckByteTexts"));
}

Common::Error CheckAlarm(const Alarm* alarm) {
  if (alarm == nullptr) return {};
  switch (AlarmKindOf(*alarm)) {
    case kAlarmLogon:
    case kAlarmLogoff:
      // The SID of an alarm for any user is not sent.
      if (LoadAt<uint8_t>(alarm, offsetof(AlarmLogon, any_user)) == 2) return {};
      return CheckTextAt(alarm, offsetof(AlarmLogon, user_sid));
    case kAlarmEventLog:
      if (Common::Error refused = CheckTextAt(alarm, offsetof(AlarmEventLog, log_name))) return refused;
      return CheckTextAt(alarm, offsetof(AlarmEventLog, event_source));
    case kAlarmDeviceChanged:
      return CheckTextAt(alarm, offsetof(AlarmDeviceChanged, device_id));
    default:
      return {};
  }
}

Common::Error CheckCondition(const void* condition) {
  if (condition == nullptr) return {};
  switch (static_cast<uint32_t>(LoadAt<uint64_t>(condition, 8))) {
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE:
      return CheckTextAt(condition, offsetof(ConditionHostPortAvailable, host));
    case SCHEDULE_CONDITION_DEVICE_PRESENT:
      return CheckTextAt(condition, offsetof(ConditionDevicePresent, device_id));
    case SCHEDULE_CONDITION_IP_RANGES: {
      std::string joined;
      return JoinIpRanges(LoadAt<StringArray>(condition, offsetof(ConditionIpRanges, ranges)), joined);
    }
    default:
      return {};
  }
}

}  // namespace

Common::Error CheckByteTexts(const Task& task) {
  Common::Error failure;
  ForEachNode(task.schedule.alarms, [&](const ListNode* node) {
    if (!failure) failure = CheckAlarm(static_cast<const Alarm*>(NodeOf<RefNode>(node)->ref.record));
  });
  if (failure) return ManagementError(kErrorConvertAlarmsToNative, ERROR_HERE("CheckByteTexts"), failure);
  ForEachNode(task.schedule.conditions, [&](const ListNode* node) {
    if (!failure) failure = CheckCondition(NodeOf<RefNode>(node)->ref.record);
  });
  if (failure) return ManagementError(kErrorConvertConditionsToNative, ERROR_HERE("CheckByteTexts"), failure);
  if (IsLongCommandLine(task.command_line)) {
    std::string narrow;
    if (Common::Error refused = NarrowUpToNul(task.command_line, narrow, ERROR_HERE("CheckByteTexts")))
      return ManagementError(kErrorDeployCannotConvertTask, ERROR_HERE("CheckByteTexts"), refused);
  }
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
