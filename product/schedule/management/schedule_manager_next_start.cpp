// The next start of a list of alarms, computed locally: each time and once alarm is written into a
// scratch native record whose next run the trigger calendar computes; the earliest run wins.
#include <cstring>
#include <map>

#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/ver2/lib/calendar.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

constexpr uint32_t kAlarmKindTime = 0x1;
constexpr uint32_t kAlarmKindOnce = 0x400;
constexpr uint32_t kNextRunMode = 1;

void ClearTime(ScheduleTime& time) { std::memset(static_cast<void*>(&time), 0, offsetof(ScheduleTime, Utc)); }

}  // namespace

void GetNextStartTimeImpl(const List& alarms, const ScheduleTime& start, ScheduleTime& out) {
  ClearTime(out);
  if (ListIsEmpty(alarms)) return;
  // By seconds; the first result found for a second stays.
  std::map<int64_t, ScheduleTime> results;
  ForEachNodeReverse(alarms, [&](const ListNode* links) {
    const auto* alarm = static_cast<const Alarm*>(NodeOf<RefNode>(links)->ref.record);
    if (alarm == nullptr) return;
    const uint32_t kind = static_cast<uint32_t>(alarm->kind);
    if (kind != kAlarmKindTime && kind != kAlarmKindOnce) return;
    NativeTaskEntry entry;
    entry.record = NewNativeRecord();
    // A conversion that fails leaves what it wrote before the failure, which is evaluated.
    Alarm2TaskParam(alarm, entry, nullptr);
    entry.record->Flags |= kTaskFlagEnabled;
    ScheduleTime result;
    ScheduleTime second;
    std::memset(static_cast<void*>(&result), 0, sizeof result);
    std::memset(static_cast<void*>(&second), 0, sizeof second);
    ComputeNextRunTime(*entry.record, start, second, kNextRunMode, result);
    if (result.Valid != 0) results.emplace(result.Seconds, result);
  });
  if (!results.empty()) std::memcpy(static_cast<void*>(&out), &results.begin()->second, sizeof out);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
