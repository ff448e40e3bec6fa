// The record walks that find the native records of management tasks in the service. Records
// that carry the delete mark enter no result but FindMarkedNativeTasksByGuid's. None of these
// takes the manager's mutex: their callers hold it.
#pragma once

#include <cstdint>

#include "product/core/common/error.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// Every unmarked record of the service into `map` (entries are added, none removed; an id met
// twice keeps the record read last).
Common::Error GetNativeTasks(ScheduleManager& manager, NativeTaskMap& map);

// The unmarked records whose Guid text is `guid_text`; with `first_only` the walk ends after the
// first record it stored.
Common::Error EnumerateTasks(ScheduleManager& manager, const String& guid_text, NativeTaskMap& map,
                             bool first_only);

// EnumerateTasks with the GUID's text.
Common::Error FindNativeTasksByGuid(ScheduleManager& manager, const TaskGuid& guid, NativeTaskMap& map,
                                    bool first_only);

// Only the records of the GUID that carry the delete mark (what an unfinished write left).
Common::Error FindMarkedNativeTasksByGuid(ScheduleManager& manager, const TaskGuid& guid, NativeTaskMap& map);

// The id of the first unmarked record of the task; 0x9000A when there is none.
Common::Error GetFirstSchedTaskIDFromTaskGuid(ScheduleManager& manager, const TaskGuid& guid, uint64_t* id);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
