// Exports that exist so that callers written for other platforms link; on this platform they do
// nothing. They take no parameters here; those with a result answer 0.
#include "schedule.h"

extern "C" {

SCHEDULE_API int32_t ScheduleSetupCheckAccess(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupInstall(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupIsInstalled(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupIsStarted(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupStart(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupStop(void) { return 0; }
SCHEDULE_API int32_t ScheduleSetupUninstall(void) { return 0; }
SCHEDULE_API void ScheduleSetupSetNeedEraseAllTasks(void) {}

SCHEDULE_API int32_t ScheduleRDCounterGetHashByLetter(void) { return 0; }
SCHEDULE_API int32_t ScheduleRDCounterGetHashByPath(void) { return 0; }
SCHEDULE_API void ScheduleRDCounterGetAllDrivesHashes(void) {}

}  // extern "C"
