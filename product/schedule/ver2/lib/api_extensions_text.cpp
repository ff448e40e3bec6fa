// The per-task extensions that are 8-bit texts: each setter sends the text in one short request
// with its code; each getter gets the text in the reply's blob with its newer code and falls back
// to the two-step read with its older code when the service answers 50. The host to be
// available carries its port in the parameter word both ways.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <cstring>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/api_extensions.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/task_requests.h"

namespace SchedulerVer3 {

int32_t SetTaskText(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob, int32_t length,
                    uint32_t code, uint32_t parameter) {
  // A measured text longer than the limit is measured only as far as the limit and refused.
  const size_t measured =
      length == 0 && text != nullptr ? strnlen(text, kMaxExtensionTextLength + 1) : static_cast<size_t>(length);
  const bool fits = length >= 0 && measured <= kMaxExtensionTextLength;
  const uint32_t n = fits ? static_cast<uint32_t>(measured) : 0;
  const uint32_t request_length = kShortArgumentOffset + n + 1;
  return RunServiceExport(handle, blob, id != 0 && text != nullptr && fits, code, request_length,
                          [&](ScheduleMessage& message) {
                            StartShortRequest(&message, request_length, id);
                            message.Parameter = parameter;
                            // Exactly n bytes of the text; the NUL behind them is already there.
                            std::memcpy(reinterpret_cast<uint8_t*>(&message) + kShortArgumentOffset, text, n);
                          });
}

int32_t SetAllowedWiFis(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob,
                        int32_t length) {
  return SetTaskText(handle, id, text, blob, length, 118);
}

int32_t GetAllowedWiFis(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text, ScheduleErrorBlob* blob) {
  return ReadStringValue(handle, id, text, blob, 120, 119);
}

int32_t SetLongExecCmd(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob,
                       int32_t length) {
  return SetTaskText(handle, id, text, blob, length, 122);
}

int32_t GetLongExecCmd(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text, ScheduleErrorBlob* blob) {
  return ReadStringValue(handle, id, text, blob, 124, 123);
}

}  // namespace SchedulerVer3

using namespace SchedulerVer3;

// Each pair: setter code, getter code, the getter's older code.
#define SCHEDULE_TEXT_EXTENSION(Name, set_code, get_code, older_get_code)                                           \
  extern "C" SCHEDULE_API int32_t ScheduleSet##Name(ScheduleConnection** handle, uint64_t id, const char* text,     \
                                                    ScheduleErrorBlob* blob, int32_t length) {                      \
    return SetTaskText(handle, id, text, blob, length, set_code);                                                   \
  }                                                                                                                 \
  extern "C" SCHEDULE_API int32_t ScheduleGet##Name(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text, \
                                                    ScheduleErrorBlob* blob) {                                      \
    return ReadStringValue(handle, id, text, blob, get_code, older_get_code);                                       \
  }

SCHEDULE_TEXT_EXTENSION(LogonLogoffSid, 31, 96, 32)
SCHEDULE_TEXT_EXTENSION(TaskFinishedTaskGuid, 35, 97, 36)
SCHEDULE_TEXT_EXTENSION(PolicyGuid, 41, 98, 42)
SCHEDULE_TEXT_EXTENSION(TimeSinceLastPolicyUsePolicyGuid, 43, 99, 44)
SCHEDULE_TEXT_EXTENSION(EventLogMessageEventSource, 63, 102, 64)
SCHEDULE_TEXT_EXTENSION(EventLogMessageEventChannel, 65, 101, 66)
SCHEDULE_TEXT_EXTENSION(BannedWiFis, 104, 107, 105)
SCHEDULE_TEXT_EXTENSION(IPRanges, 109, 111, 110)
SCHEDULE_TEXT_EXTENSION(DeviceChangedID, 114, 116, 115)

#undef SCHEDULE_TEXT_EXTENSION

extern "C" SCHEDULE_API int32_t ScheduleSetHostToBeAvailable(ScheduleConnection** handle, uint64_t id, const char* host,
                                                             uint32_t port, ScheduleErrorBlob* blob, int32_t length) {
  return SetTaskText(handle, id, host, blob, length, 47, port);
}

extern "C" SCHEDULE_API int32_t ScheduleGetHostToBeAvailable(ScheduleConnection** handle, uint64_t id,
                                                             ScheduleBuffer* host, uint32_t* port,
                                                             ScheduleErrorBlob* blob) {
  if (port == nullptr) {
    if (host != nullptr) ClearTextBuffer(*host);
    return RefuseMissingArgument(blob);
  }
  return ReadStringValue(handle, id, host, blob, 100, 48, port);
}
