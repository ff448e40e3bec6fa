// Exports of the drive-space volumes a task watches: add, delete, clear, read one and walk them.
// A volume is named by its text in the record's ExecDir field; its three 64-bit values (the delta
// given when it was added, the current and the last value) travel at message offsets 16, 24, 32.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/api_service.h"
#include "product/schedule/ver2/lib/transport.h"

namespace SchedulerVer3 {
namespace {

constexpr size_t kDeltaOffset = 16;
constexpr size_t kCurrentOffset = 24;
constexpr size_t kLastOffset = 32;

// The caller's optional value outputs: zeroed on entry, filled from a successful reply.
struct VolumeValues {
  uint64_t* delta;
  uint64_t* current;
  uint64_t* last;

  void Clear() const {
    for (uint64_t* out : {delta, current, last})
      if (out != nullptr) *out = 0;
  }
  void Fill(const ScheduleMessage& reply) const {
    if (delta != nullptr) *delta = GetU64(&reply, kDeltaOffset);
    if (current != nullptr) *current = GetU64(&reply, kCurrentOffset);
    if (last != nullptr) *last = GetU64(&reply, kLastOffset);
  }
};

// A volume request: the id split and, when given, the volume text.
void WriteVolumeRequest(ScheduleMessage& message, uint64_t id, const ScheduleWChar* volume) {
  WriteTaskIdSplit(message, id);
  if (volume != nullptr) CopyRecordText(message.Body.Task.ExecDir, volume);
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleDrvSpaceAddVolume(ScheduleConnection** handle, uint64_t id,
                                                          const ScheduleWChar* volume, uint64_t delta,
                                                          ScheduleErrorBlob* blob) {
  return RunRequest(handle, blob, id != 0 && volume != nullptr, kRequestAddVolume, kFullMessageLength,
                    [&](ScheduleMessage& message) {
                      WriteVolumeRequest(message, id, volume);
                      PutU64(&message, kDeltaOffset, delta);
                    });
}

extern "C" SCHEDULE_API int32_t ScheduleDrvSpaceDelVolume(ScheduleConnection** handle, uint64_t id,
                                                          const ScheduleWChar* volume, ScheduleErrorBlob* blob) {
  return RunRequest(handle, blob, id != 0 && volume != nullptr, kRequestDelVolume, kFullMessageLength,
                    [&](ScheduleMessage& message) { WriteVolumeRequest(message, id, volume); });
}

extern "C" SCHEDULE_API int32_t ScheduleDrvSpaceClearVolumes(ScheduleConnection** handle, uint64_t id,
                                                             ScheduleErrorBlob* blob) {
  return RunRequest(handle, blob, id != 0, kRequestClearVolumes, kFullMessageLength,
                    [&](ScheduleMessage& message) { WriteVolumeRequest(message, id, nullptr); });
}

extern "C" SCHEDULE_API int32_t ScheduleDrvSpaceReadVolume(ScheduleConnection** handle, uint64_t id,
                                                           const ScheduleWChar* volume, uint64_t* delta,
                                                           uint64_t* current, uint64_t* last,
                                                           ScheduleErrorBlob* blob) {
  const VolumeValues values{delta, current, last};
  values.Clear();
  return RunServiceExport(
      handle, blob, id != 0 && volume != nullptr, kRequestReadVolume, kFullMessageLength,
      [&](ScheduleMessage& message) {
        ClearMessage(message);
        WriteVolumeRequest(message, id, volume);
      },
      [&](const ScheduleMessage& reply, bool ok) {
        if (ok) values.Fill(reply);
        return ok ? 1 : 0;
      });
}

extern "C" SCHEDULE_API int32_t ScheduleDrvSpaceReadNextVolume(ScheduleConnection** handle, uint64_t id,
                                                               uint32_t* end, ScheduleWChar* volume,
                                                               uint64_t* delta, uint64_t* current, uint64_t* last,
                                                               ScheduleErrorBlob* blob) {
  const VolumeValues values{delta, current, last};
  values.Clear();
  if (end != nullptr) *end = 0;
  return RunServiceRequest(
      handle, blob, id != 0 && volume != nullptr, kRequestReadNextVolume, kFullMessageLength,
      [&](ScheduleMessage& message) {
        ClearMessage(message);
        // The caller's text is the cursor: empty for the first volume.
        WriteVolumeRequest(message, id, volume);
      },
      [&](const ScheduleMessage& reply, const ServiceReply& outcome) {
        if (end != nullptr) *end = outcome.Is(kStatusNotFound) ? 1 : 0;
        if (!outcome.Succeeded()) return 0;
        CopyRecordText(volume, reply.Body.Task.ExecDir);
        values.Fill(reply);
        return 1;
      });
}
