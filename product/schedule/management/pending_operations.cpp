// Management operations that this build does not carry yet. Each answers "The operation is not
// supported." (the catalogue's text for 0x4000E) without touching the service or its arguments;
// the observer stays off. An operation moves out of this file when its own unit defines it.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include <cstring>

#include "product/core/common/message.h"
#include "product/schedule/management/operations.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

constexpr uint32_t kOperationNotSupported = 0x4000E;

Common::Error NotSupported(Common::ErrorLocation location) {
  return Common::MakeWideTextError(kOperationNotSupported, Common::LookupMessage(Common::Msg::kOperationNotSupported),
                                   location);
}

}  // namespace

Common::Error Deploy(ScheduleManager&, const Task&) { return NotSupported(ERROR_HERE("Deploy")); }

Common::Error Modify(ScheduleManager&, const Task&) { return NotSupported(ERROR_HERE("Modify")); }

Common::Error Remove(ScheduleManager&, const TaskGuid&) { return NotSupported(ERROR_HERE("Remove")); }

Common::Error GetIDs(ScheduleManager&, bool, GuidList&) { return NotSupported(ERROR_HERE("GetIDs")); }

Common::Error GetList(ScheduleManager&, const GuidList&, TaskList&) { return NotSupported(ERROR_HERE("GetList")); }

Common::Error RunInt(ScheduleManager&, RunKind, const TaskGuid&, bool) { return NotSupported(ERROR_HERE("RunInt")); }

Common::Error SimulateTaskRunning(ScheduleManager&, const TaskGuid&, const ScheduleTimeStamp*, uint32_t) {
  return NotSupported(ERROR_HERE("SimulateTaskRunning"));
}

Common::Error Stop(ScheduleManager&, const TaskGuid&, bool) { return NotSupported(ERROR_HERE("Stop")); }

Common::Error ConfirmOrderedRun(ScheduleManager&, const TaskGuid&) {
  return NotSupported(ERROR_HERE("ConfirmOrderedRun"));
}

Common::Error CheckIsTaskAccountValid(ScheduleManager&, const TaskGuid&) {
  return NotSupported(ERROR_HERE("CheckIsTaskAccountValid"));
}

Common::Error EnableOrDisableTask(ScheduleManager&, const TaskGuid&, bool) {
  return NotSupported(ERROR_HERE("EnableOrDisableTask"));
}

Common::Error SetTaskAutoEnableDelay(ScheduleManager&, const TaskGuid&, uint32_t) {
  return NotSupported(ERROR_HERE("SetTaskAutoEnableDelay"));
}

Common::Error GetTaskOwnerSid(ScheduleManager&, const TaskGuid&, char16_t*) {
  return NotSupported(ERROR_HERE("GetTaskOwnerSid"));
}

void StartObserver(ScheduleManager&) {}

void StopObserver(ScheduleManager& manager) noexcept {
  delete manager.observer;
  manager.observer = nullptr;
}

void GetNextStartTimeImpl(const List&, const ScheduleTime&, ScheduleTime& out) {
  std::memset(static_cast<void*>(&out), 0, offsetof(ScheduleTime, Utc));
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
