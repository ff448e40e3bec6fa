// Request codes and shared routines of the run-control and change-notification exports, and the
// current local time as a ScheduleTimeStamp.
#pragma once

#include <cstdint>
#include <ctime>

#include "product/schedule/ver2/lib/transport.h"
#include "schedule.h"

namespace SchedulerVer3 {

// Run control.
constexpr uint32_t kRequestRunTask = 4;
constexpr uint32_t kRequestTerminateTask = 5;
constexpr uint32_t kRequestCancelWaitingTask = 6;
constexpr uint32_t kRequestGetNextWakeTime = 69;
constexpr uint32_t kRequestGetLastRunError = 83;
constexpr uint32_t kRequestConfirmOrderedRun = 84;
constexpr uint32_t kRequestPostponeRunTask = 88;
constexpr uint32_t kRequestSetTimeTestingFlag = 89;
constexpr uint32_t kRequestSetAutoEnableDelay = 112;
constexpr uint32_t kRequestSimulateTaskRunning = 113;

// Change notification.
constexpr uint32_t kRequestGetWaitId = 7;
constexpr uint32_t kRequestStopWaitChanges = 9;
constexpr uint32_t kRequestWaitChanges = 18;           // without a time limit
constexpr uint32_t kRequestWaitChangesLimited = 93;    // with a time limit
constexpr uint32_t kRequestWaitChangesWithData = 117;  // with change data in the blob

// The change type a timed-out wait reports; the service's own types are below kChangeTypeLimit.
constexpr uint32_t kChangeTypeTimedOut = 219;
constexpr uint32_t kChangeTypeLimit = 19;

// The login-session number the run requests carry: this library has no login session.
constexpr uint32_t kNoLoginSession = 0xFFFFFFFF;

// The ScheduleTimeStamp of a moment in the local calendar: daylight code 2 in daylight-saving
// time, 1 outside it, 0 when the calendar cannot tell. A negative moment, one the calendar
// cannot convert or one whose year the stamp cannot hold gives the zero stamp with daylight
// code 1.
ScheduleTimeStamp LocalTimeStamp(time_t moment);

// LocalTimeStamp of the current time.
ScheduleTimeStamp CurrentLocalTimeStamp();

// The read of an error the service keeps for a task (the last run error, the exit error): a
// 20-byte request with `code` (u64 id at 12, parameter word 0) whose blob lands in `value`. A
// reply whose parameter word is 0 carries no such error: its blob is the outcome of the request
// and moves into `blob` (or is freed), and `value` stays empty; so does a failed exchange. Runs
// the whole export frame (checks of the id, `value` and the handle, on whose failure `value` is
// emptied too; the lock for the exchange). `outcome` tells how the exchange ended. Returns 1
// when the request succeeded or the service answered "not found" (15000), else 0.
int32_t ReadTaskErrorValue(ScheduleConnection** handle, uint64_t id, ScheduleErrorBlob* value, ScheduleErrorBlob* blob,
                           uint32_t code, ServiceReply& outcome);

// Moves the data of `from` into `to` (whose old data is freed), or frees it when `to` is null;
// `from` is left empty.
void MoveErrorBlob(ScheduleErrorBlob& from, ScheduleErrorBlob* to) noexcept;

}  // namespace SchedulerVer3
