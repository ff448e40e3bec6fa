// The current local time, answered without the service (the handle is not read).
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/api_run.h"
#include "product/schedule/ver2/lib/api_service.h"

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleGetCurTime(ScheduleConnection** /*handle*/, ScheduleTimeStamp* time,
                                                   ScheduleErrorBlob* blob) {
  return AnswerLocally(blob, time, CurrentLocalTimeStamp());
}
