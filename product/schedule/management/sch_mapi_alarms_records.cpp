// Sizes, destroy callbacks and construction of the alarm records.
#include <cstring>
#include <new>

#include "product/schedule/management/sch_mapi_alarms.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// One table row per alarm kind holds the record's size and destroy callback, and the lookups and
// the constructor all find their row by a linear search on the kind. A kind without a row can be
// neither built by NewAlarmRecord nor written by Alarm2TaskParam, which takes size 0 as
// unsupported.
struct AlarmShape {
  uint32_t kind;
  size_t size;
  DestroyRecordFunction destroy;
};

// Kinds with no payload of their own use the size of the bare Alarm.
constexpr AlarmShape kShapes[] = {
    {kAlarmTime, sizeof(AlarmTime), DestroyTimeAlarm},
    {kAlarmLogon, sizeof(AlarmLogon), DestroyLogonAlarm},
    {kAlarmLogoff, sizeof(AlarmLogoff), DestroyLogoffAlarm},
    {kAlarmStartup, sizeof(AlarmStartup), nullptr},
    {kAlarmShutdown, sizeof(Alarm), nullptr},
    {kAlarmReboot, sizeof(Alarm), nullptr},
    {kAlarmShutdownAndReboot, sizeof(Alarm), nullptr},
    {kAlarmDriveSpace, sizeof(AlarmDriveSpace), DestroyDriveSpaceAlarm},
    {kAlarmTaskFinished, sizeof(AlarmTaskFinished), nullptr},
    {kAlarmSinceLastExec, sizeof(AlarmSinceLastExec), nullptr},
    {kAlarmOnce, sizeof(AlarmOnce), nullptr},
    {kAlarmEventLog, sizeof(AlarmEventLog), DestroyEventLogAlarm},
    {kAlarmDeviceChanged, sizeof(AlarmDeviceChanged), DestroyDeviceChangedAlarm},
    {kAlarmOnAcPower, sizeof(Alarm), nullptr},
    {kAlarmOnline, sizeof(Alarm), nullptr},
};

const AlarmShape* ShapeOf(uint32_t kind) noexcept {
  for (const AlarmShape& shape : kShapes)
    if (shape.kind == kind) return &shape;
  return nullptr;
}

}  // namespace

// 0 is unambiguous, since each row's size is a sizeof.
size_t AlarmRecordSize(uint32_t kind) noexcept {
  const AlarmShape* shape = ShapeOf(kind);
  return shape != nullptr ? shape->size : 0;
}

// Null does not tell an unknown kind from a known one such as kAlarmStartup; AlarmRecordSize does.
DestroyRecordFunction AlarmDestroyCallback(uint32_t kind) noexcept {
  const AlarmShape* shape = ShapeOf(kind);
  return shape != nullptr ? shape->destroy : nullptr;
}

Alarm* NewAlarmRecord(uint32_t kind) {
  const AlarmShape* shape = ShapeOf(kind);
  if (shape == nullptr) return nullptr;
  void* block = ScheduleAllocMemory(static_cast<uint32_t>(shape->size));
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 0, shape->size);
  Alarm* alarm = static_cast<Alarm*>(block);
  // Set before any field is filled, so a conversion that fails halfway can already destroy the
  // record.
  alarm->destroy = shape->destroy;
  alarm->kind = kind;
  // FillDriveSpace links nodes into this list without initialising it.
  if (kind == kAlarmDriveSpace) InitList(reinterpret_cast<AlarmDriveSpace*>(alarm)->volumes);
  return alarm;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
