// Alarm records (the triggers of a management task) and their conversion to and from native task
// records.
//
// One alarm is one native record: its trigger flags and time fields say which trigger it is, and
// the triggers with more data (SIDs, task-finished, event-log and device data, drive volumes)
// keep it in the service's per-task extensions, keyed by the record's native id. The conversions
// call the client exports for those with the manager's address as connection handle; without a
// manager those calls fail with the client's parameter error.
#pragma once

#include <cstddef>
#include <cstdint>

#include "product/core/common/error.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

using Alarm = ::ScheduleManagementAlarm;
using AlarmTime = ::ScheduleManagementAlarmTime;
using AlarmOnce = ::ScheduleManagementAlarmOnce;
using AlarmStartup = ::ScheduleManagementAlarmStartup;
using AlarmLogon = ::ScheduleManagementAlarmLogon;
using AlarmLogoff = ::ScheduleManagementAlarmLogoff;
using AlarmTaskFinished = ::ScheduleManagementAlarmTaskFinished;
using AlarmSinceLastExec = ::ScheduleManagementAlarmSinceLastExec;
using AlarmEventLog = ::ScheduleManagementAlarmEventLog;
using AlarmDeviceChanged = ::ScheduleManagementAlarmDeviceChanged;
using AlarmDriveSpace = ::ScheduleManagementAlarmDriveSpace;

// Alarm kinds (the low 32 bits of an alarm's kind).
constexpr uint32_t kAlarmTime = SCHEDULE_ALARM_TIME;
constexpr uint32_t kAlarmLogon = SCHEDULE_ALARM_LOGON;
constexpr uint32_t kAlarmLogoff = SCHEDULE_ALARM_LOGOFF;
constexpr uint32_t kAlarmStartup = SCHEDULE_ALARM_STARTUP;
constexpr uint32_t kAlarmShutdown = SCHEDULE_ALARM_SHUTDOWN;
constexpr uint32_t kAlarmReboot = SCHEDULE_ALARM_REBOOT;
constexpr uint32_t kAlarmShutdownAndReboot = SCHEDULE_ALARM_SHUTDOWN_AND_REBOOT;
constexpr uint32_t kAlarmDriveSpace = SCHEDULE_ALARM_DRIVE_SPACE;
constexpr uint32_t kAlarmTaskFinished = SCHEDULE_ALARM_TASK_FINISHED;
constexpr uint32_t kAlarmSinceLastExec = SCHEDULE_ALARM_SINCE_LAST_EXEC;
constexpr uint32_t kAlarmOnce = SCHEDULE_ALARM_ONCE;
constexpr uint32_t kAlarmEventLog = SCHEDULE_ALARM_EVENT_LOG;
constexpr uint32_t kAlarmDeviceChanged = SCHEDULE_ALARM_DEVICE_CHANGED;
constexpr uint32_t kAlarmOnAcPower = SCHEDULE_ALARM_ON_AC_POWER;
constexpr uint32_t kAlarmOnline = SCHEDULE_ALARM_ONLINE;

// The kind the conversions compare: the low 32 bits.
inline uint32_t AlarmKindOf(const Alarm& alarm) noexcept { return static_cast<uint32_t>(alarm.kind); }

// The record size of a kind, 0 for a kind that is none of the fifteen.
size_t AlarmRecordSize(uint32_t kind) noexcept;

// The destroy callback of a kind (null for the kinds that own nothing and for unknown kinds).
DestroyRecordFunction AlarmDestroyCallback(uint32_t kind) noexcept;

// A new record of the kind from ScheduleAllocMemory: zero-filled, with the kind's destroy
// callback and the kind, and (drive space) an empty volume list. Null for an unknown kind; lack
// of memory raises std::bad_alloc. Free it with DestroyRecord or hand it to AdoptRecord.
Alarm* NewAlarmRecord(uint32_t kind);

template <typename Record>
Record* NewAlarm(uint32_t kind) {
  return reinterpret_cast<Record*>(NewAlarmRecord(kind));
}

// Builds the alarm of one native record (reading the extensions of the triggers that keep data
// there) into `alarm`: on success the reference's old alarm is released and it holds the new one
// with a count of 1. A record with no trigger flag is a drive-space alarm; when the task has no
// volumes it carries no alarm: `alarm` is left as it was and the outcome is empty. On failure
// `alarm` is left as it was.
Common::Error TaskParam2Alarm(const NativeTaskEntry& entry, RefPtr& alarm, ScheduleManager* manager);

// The kind TaskParam2Alarm reads a record as, from its flags alone: a task-finished record is
// kAlarmTaskFinished whichever of the two kinds the service's policy flag makes it, and a record
// with no trigger flag is kAlarmDriveSpace.
uint32_t NativeAlarmKind(const ::task_parameters& record) noexcept;

// Writes one alarm into the entry's native record (changed in place) and, for the triggers that
// keep data in the extensions, into the service under the entry's id. A manager is needed for
// those kinds only; its product is written into the record. A failure leaves what was written
// before it.
Common::Error Alarm2TaskParam(const Alarm* alarm, NativeTaskEntry& entry, ScheduleManager* manager);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
