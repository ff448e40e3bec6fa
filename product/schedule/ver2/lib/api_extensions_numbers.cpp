// The per-task extensions that are numbers: each getter and setter is one short request of 24
// bytes (u64 id at 12, the u32 value at 20) with its request code.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"

namespace {

using Number = SchedulerVer3::ValueAfterKey<uint32_t>;

// Every setter generated below ends here and differs from the others only in `code`. The value is
// forwarded as given, with no range check at this level.
int32_t SetNumber(ScheduleConnection** handle, uint64_t id, uint32_t value, ScheduleErrorBlob* blob, uint32_t code) {
  // The condition makes a zero id a refused argument. Code, id and value are all integers, so the
  // compiler would accept them in the wrong order.
  return SchedulerVer3::SetShortValue<Number>(handle, blob, id != 0, code, id, value);
}

// The reading counterpart, without the fallback to an older code that the text getters have.
int32_t GetNumber(ScheduleConnection** handle, uint64_t id, uint32_t* value, ScheduleErrorBlob* blob, uint32_t code) {
  // The condition covers only the id; the `value` pointer goes on to GetShortValue as it came.
  return SchedulerVer3::GetShortValue<Number>(handle, blob, id != 0, code, id, value);
}

}  // namespace

// Each pair: setter code, getter code.
#define SCHEDULE_NUMBER_EXTENSION(Name, set_code, get_code)                                                    \
  extern "C" SCHEDULE_API int32_t ScheduleSet##Name(ScheduleConnection** handle, uint64_t id, uint32_t value,  \
                                                    ScheduleErrorBlob* blob) {                                 \
    return SetNumber(handle, id, value, blob, set_code);                                                       \
  }                                                                                                            \
  extern "C" SCHEDULE_API int32_t ScheduleGet##Name(ScheduleConnection** handle, uint64_t id, uint32_t* value, \
                                                    ScheduleErrorBlob* blob) {                                 \
    return GetNumber(handle, id, value, blob, get_code);                                                       \
  }

// The name is pasted into two exported C symbols, so renaming an entry changes what callers link
// to: this one yields ScheduleSetTaskFinishedCriteria sending 33 and
// ScheduleGetTaskFinishedCriteria sending 34. In each pair the getter's code is the setter's plus
// one; the numbers skipped between 34 and 61 belong to the text extensions.
SCHEDULE_NUMBER_EXTENSION(TaskFinishedCriteria, 33, 34)
SCHEDULE_NUMBER_EXTENSION(TaskFinishedSecondsInterval, 37, 38)
SCHEDULE_NUMBER_EXTENSION(TaskFinishedPolicyFlag, 39, 40)
SCHEDULE_NUMBER_EXTENSION(TimeSinceLastPolicyUseSecondsInterval, 45, 46)
SCHEDULE_NUMBER_EXTENSION(TaskFailedSecondsInterval, 49, 50)
SCHEDULE_NUMBER_EXTENSION(TaskFailedRetriesMax, 51, 52)
SCHEDULE_NUMBER_EXTENSION(MaxDelayForTrigger, 53, 54)
SCHEDULE_NUMBER_EXTENSION(DeviceChangedHash, 55, 56)
SCHEDULE_NUMBER_EXTENSION(DeviceChangedActionType, 57, 58)
SCHEDULE_NUMBER_EXTENSION(EventLogMessageEventID, 59, 60)
SCHEDULE_NUMBER_EXTENSION(EventLogMessageEventType, 61, 62)

#undef SCHEDULE_NUMBER_EXTENSION
