// Exports that make, query and drop a connection. None of them talks to the service: an
// unreachable service shows first on the first request.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"

namespace {

constexpr const char* kConnectionSource = "product/schedule/ver2/lib/api_methods_u";

// The frame of the connect and disconnect exports: a null handle stores 0x901F6 at the export's
// own location; otherwise the record is emptied and `act`(handle) runs.
template <typename Act>
int32_t RunConnectionExport(ScheduleConnection** handle, ScheduleErrorBlob* blob, Common::ErrorLocation null_handle,
                            Act&& act) {
  return SchedulerVer3::GuardExport(blob, [&]() -> int32_t {
    if (handle == nullptr) {
      SchedulerVer3::SetApiError(blob, null_handle, SchedulerVer3::kErrorMissingArgument);
      return 0;
    }
    SchedulerVer3::EmptyErrorBlob(blob);
    act(handle);
    return 1;
  });
}

}  // namespace

extern "C" SCHEDULE_API int32_t ScheduleConnectLocal(ScheduleConnection** handle, ScheduleErrorBlob* blob,
                                                     uint64_t /*reserved*/) {
  return RunConnectionExport(handle, blob, ERROR_LOCATION(kConnectionSource, "ScheduleConnectLocal", 33),
                             SchedulerVer3::CreateConnectionBlock);
}

extern "C" SCHEDULE_API int32_t ScheduleDisconnect(ScheduleConnection** handle, ScheduleErrorBlob* blob) {
  return RunConnectionExport(handle, blob, ERROR_LOCATION(kConnectionSource, "ScheduleDisconnect", 50),
                             SchedulerVer3::DestroyConnectionBlock);
}

extern "C" SCHEDULE_API int32_t ScheduleIsConnected(ScheduleConnection** handle) {
  return handle != nullptr && *handle != nullptr ? 1 : 0;
}
