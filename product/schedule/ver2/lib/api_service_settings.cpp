// Exports of the service's settings per product: the postpone-run value, the shutdown timeout and
// the shutdown text. Requests are 20 bytes: the value in the parameter word and the product index
// as the u64 key at 12 (so 0 at 16); the text follows at 20 in a message of its own.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <limits>
#include <vector>

#include "product/core/common/text.h"
#include "product/schedule/ver2/lib/api_service.h"
#include "product/schedule/ver2/lib/transport.h"

namespace SchedulerVer3 {
namespace {

constexpr size_t kTextOffset = kProductRequestLength;  // the text follows the 20-byte head

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleGetPostponeRun(ScheduleConnection** handle, uint32_t product,
                                                       uint32_t* value, ScheduleErrorBlob* blob) {
  return GetShortValue<ValueInParameterWord>(handle, blob, true, kRequestGetPostponeRun, product, value);
}

extern "C" SCHEDULE_API int32_t ScheduleSetPostponeRun(ScheduleConnection** handle, uint32_t product,
                                                       uint32_t value, ScheduleErrorBlob* blob) {
  return SetShortValue<ValueInParameterWord>(handle, blob, true, kRequestSetPostponeRun, product, value);
}

extern "C" SCHEDULE_API int32_t ScheduleGetShutdownTimeout(ScheduleConnection** handle, uint32_t product,
                                                           uint32_t* timeout, ScheduleErrorBlob* blob) {
  return GetShortValue<ValueInParameterWord>(handle, blob, true, kRequestGetShutdownTimeout, product, timeout);
}

extern "C" SCHEDULE_API int32_t ScheduleSetShutdownTimeout(ScheduleConnection** handle, uint32_t product,
                                                           uint32_t timeout, ScheduleErrorBlob* blob) {
  return SetShortValue<ValueInParameterWord>(handle, blob, true, kRequestSetShutdownTimeout, product, timeout);
}

extern "C" SCHEDULE_API int32_t ScheduleSetShutdownText(ScheduleConnection** handle, uint32_t product,
                                                        const ScheduleWChar* text, ScheduleErrorBlob* blob,
                                                        uint32_t length) {
  // A length of 0 has the text measured; a null text goes only with length 0. The text may lie at
  // an odd address: it is measured and copied as bytes.
  const size_t units = length != 0 || text == nullptr ? length : Common::UnalignedTextLength(text);
  const bool text_present = text != nullptr || units == 0;
  const bool fits = units <= (std::numeric_limits<uint32_t>::max() - kTextOffset) / sizeof(char16_t);
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, text_present, fits)) return 0;
    EmptyErrorBlob(blob);
    // A message of its own, without the connection mutex.
    const auto size = static_cast<uint32_t>(kTextOffset + units * sizeof(char16_t));
    std::vector<uint8_t> message(size);
    StartShortRequest(message.data(), kProductRequestLength, product);
    if (units != 0) std::memcpy(message.data() + kTextOffset, text, units * sizeof(char16_t));
    ServiceReply reply;
    return CallService(*handle, kRequestSetShutdownText, blob, message.data(), size, reply) ? 1 : 0;
  });
}
