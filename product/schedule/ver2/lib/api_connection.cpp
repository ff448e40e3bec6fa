// Exports that make, query and drop a connection. None of them talks to the service: an
// unreachable service shows first on the first request.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"

namespace {

constexpr const char* kConnectionSource = "product/schedule/ver2/lib/api_methods_u";

}  // namespace

extern "C" SCHEDULE_API int32_t ScheduleConnectLocal(ScheduleConnection** handle, ScheduleErrorBlob* blob,
                                                     uint64_t /*reserved*/) {
  return SchedulerVer3::GuardExport(blob, [&]() -> int32_t {
    if (handle == nullptr) {
      SchedulerVer3::SetApiError(blob, ERROR_LOCATION(kConnectionSource, "ScheduleConnectLocal", 33),
                                 SchedulerVer3::kErrorMissingArgument);
      return 0;
    }
    SchedulerVer3::EmptyErrorBlob(blob);
    SchedulerVer3::CreateConnectionBlock(handle);
    return 1;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleDisconnect(ScheduleConnection** handle, ScheduleErrorBlob* blob) {
  return SchedulerVer3::GuardExport(blob, [&]() -> int32_t {
    if (handle == nullptr) {
      SchedulerVer3::SetApiError(blob, ERROR_LOCATION(kConnectionSource, "ScheduleDisconnect", 50),
                                 SchedulerVer3::kErrorMissingArgument);
      return 0;
    }
    SchedulerVer3::EmptyErrorBlob(blob);
    SchedulerVer3::DestroyConnectionBlock(handle);
    return 1;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleIsConnected(ScheduleConnection** handle) {
  return handle != nullptr && *handle != nullptr ? 1 : 0;
}
