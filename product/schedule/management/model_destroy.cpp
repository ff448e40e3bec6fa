// Destroy callbacks of the alarm and condition records that own storage. Each record keeps its
// owned parts at fixed offsets of its layout; the callbacks free those parts and leave them empty.
#include <cstddef>

#include "product/schedule/management/model.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// The records are byte-packed: a part at any offset is reached through the packed types of
// schedule.h, whose alignment is 1.
template <typename Part>
Part& PartAt(void* record, size_t offset) {
  static_assert(alignof(Part) == 1, "record parts are packed");
  return *reinterpret_cast<Part*>(static_cast<unsigned char*>(record) + offset);
}

void FreeStringAt(void* record, size_t offset) {
  if (record != nullptr) FreeString(PartAt<String>(record, offset));
}

}  // namespace

void DestroyTimeAlarm(void* alarm) {
  if (alarm != nullptr) ReleaseCalendarRef(PartAt<RefPtr>(alarm, 32));
}

void DestroyLogonAlarm(void* alarm) { FreeStringAt(alarm, 16); }

void DestroyLogoffAlarm(void* alarm) { FreeStringAt(alarm, 16); }

void DestroyDriveSpaceAlarm(void* alarm) {
  if (alarm == nullptr) return;
  ClearList(PartAt<List>(alarm, 16), [](ListNode* node) {
    FreeString(NodeOf<VolumeNode>(node)->volume);
    ScheduleFreeMemory(node);
  });
}

void DestroyEventLogAlarm(void* alarm) {
  FreeStringAt(alarm, 16);
  FreeStringAt(alarm, 32);
}

void DestroyDeviceChangedAlarm(void* alarm) { FreeStringAt(alarm, 16); }

void DestroyHostAvailableCondition(void* condition) { FreeStringAt(condition, 16); }

void DestroyDevicePresentCondition(void* condition) { FreeStringAt(condition, 16); }

void DestroyIpRangesCondition(void* condition) {
  if (condition != nullptr) FreeStringArray(PartAt<StringArray>(condition, 16));
}

void DestroyNotOnWifiCondition(void* condition) { FreeStringAt(condition, 16); }

void DestroyOnWifiCondition(void* condition) { FreeStringAt(condition, 16); }

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
