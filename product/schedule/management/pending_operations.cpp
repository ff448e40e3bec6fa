// Management operations that this build does not carry yet. Each answers "The operation is not
// supported." (the catalogue's text for 0x4000E) without touching the service or its arguments.
// An operation moves out of this file when its own unit defines it.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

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

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
