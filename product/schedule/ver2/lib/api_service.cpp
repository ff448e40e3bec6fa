// Exports that read and set the service's state: its status with the capability and state
// flags, and its log flags.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/api_service.h"

namespace SchedulerVer3 {
namespace {

// Masks of the oldest status request, whose reply carries capabilities and state flags in one word.
constexpr uint32_t kOldestCapabilitiesMask = 0xC6B8FF1A;
constexpr uint32_t kOldestFlagsMask = 0x38000005;

// The status requests, newest first; any failure moves on to the next.
constexpr uint32_t kStatusRequests[] = {kRequestGetServiceStatus, kRequestGetServiceStatusOlder,
                                        kRequestGetServiceStatusOldest};

// The service reuses the record's words for the status; the request code tells which are filled.
ScheduleServiceStatus StatusFromReply(const task_parameters& reply, uint32_t code) {
  ScheduleServiceStatus status{};
  status.Capabilities = reply.Flags;
  status.Flags = reply.ExecFlags;
  status.ServiceBuild = reply.Product;
  status.CurrentUserIndex = reply.UserIndex;
  if (code == kRequestGetServiceStatus) {
    status.Capabilities2 = reply.Mutexes;
    status.BatteryLevel = reply.Type;
  } else if (code == kRequestGetServiceStatusOldest) {
    status.Capabilities = reply.Flags & kOldestCapabilitiesMask;
    status.Flags = reply.Flags & kOldestFlagsMask;
  }
  return status;
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleGetServiceStatus(ScheduleConnection** handle, ScheduleServiceStatus* status,
                                                         ScheduleErrorBlob* blob) {
  if (status == nullptr) return RefuseMissingArgument(blob);
  *status = ScheduleServiceStatus{};
  // One lock period for all attempts; each attempt's outcome replaces the record's content.
  return RunLockedExport(handle, blob, true, [&](ScheduleConnection& block) {
    for (const uint32_t code : kStatusRequests) {
      ClearMessage(block.message);
      if (CallService(&block, code, blob, &block.message, kFullMessageLength)) {
        *status = StatusFromReply(block.message.Body.Task, code);
        return 1;
      }
    }
    return 0;
  });
}

extern "C" SCHEDULE_API int32_t ScheduleGetCapabilities(ScheduleConnection** handle, uint32_t* capabilities,
                                                        ScheduleErrorBlob* blob) {
  ScheduleServiceStatus status{};
  const int32_t result = ScheduleGetServiceStatus(handle, capabilities != nullptr ? &status : nullptr, blob);
  if (capabilities != nullptr) *capabilities = result != 0 ? status.Capabilities : 0;
  return result;
}

extern "C" SCHEDULE_API int32_t ScheduleGetLogFlags(ScheduleConnection** handle, uint32_t* flags,
                                                    ScheduleErrorBlob* blob) {
  return RunGetter(
      handle, blob, flags, kRequestGetLogFlags,
      [](ScheduleMessage& message) { message.Body.Task.UserIndex = kAnyUserIndex; },
      [](const ScheduleMessage& reply) -> uint32_t { return reply.Body.Task.Flags; });
}

extern "C" SCHEDULE_API int32_t ScheduleSetLogFlags(ScheduleConnection** handle, uint32_t flags,
                                                    ScheduleErrorBlob* blob) {
  return RunRequest(handle, blob, true, kRequestSetLogFlags, kFullMessageLength, [&](ScheduleMessage& message) {
    message.Body.Task.Flags = flags;
    message.Body.Task.UserIndex = kAnyUserIndex;
  });
}
