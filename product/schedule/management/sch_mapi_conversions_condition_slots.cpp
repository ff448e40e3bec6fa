// The check, before a task's first request, that one native record can hold all of the task's
// conditions as given.
//
// Several conditions keep their value in one place of the native record or of the service's
// per-task extensions: the battery level of the power conditions, the interval fields of the
// time-interval condition, the IP-range text and its exclude bit, the host and port, the Wi-Fi
// lists, the policy of the policy-use condition, and the device hash and ID, which a device alarm
// shares with the device-present condition. The conversions only add flag bits and overwrite
// these values, so two conditions of one such place with different values would be stored as one
// (the exclude or UTC bit of either, the fields of the last) and read back changed. Two that store
// the same bytes (or, for IP ranges, texts that read back as the same ranges) are stored as one
// and read back as that one.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_conditions_native.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

using namespace ConditionBits;

// The shared places of the record; kinds without a value of their own have none.
enum class Slot { kNone, kOnceADay, kHost, kTimeInterval, kPolicyUse, kDevice, kPower, kIpRanges, kBannedWifi,
                  kAllowedWifi };

template <typename Value>
void AppendValue(std::string& bytes, Value value) {
  bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The bytes a device condition or alarm stores: its hash, then its ID one byte per unit. False
// for an ID the service cannot take, which CheckByteTexts refuses instead.
bool DeviceBytes(uint32_t hash, const String& id, std::string& bytes) {
  AppendValue(bytes, hash);
  std::string narrow;
  if (NarrowUpToNul(id, narrow, ERROR_HERE("CheckConditionSlots"))) return false;
  bytes += narrow;
  return true;
}

// The place and the bytes that the condition stores there, as its conversion writes them; false
// for a kind that shares no place, or a value that the record cannot take at all (refused by the
// byte-text check or by the conversion).
bool SlotBytes(const void* condition, Slot& slot, std::string& bytes) {
  bytes.clear();
  switch (static_cast<uint32_t>(LoadAt<uint64_t>(condition, 8))) {
    case SCHEDULE_CONDITION_ONCE_A_DAY:
      slot = Slot::kOnceADay;
      AppendValue<uint8_t>(bytes, LoadAt<uint8_t>(condition, offsetof(ConditionOnceADay, no_later)) == 0 ? 1 : 0);
      return true;
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: {
      slot = Slot::kHost;
      AppendValue(bytes, LoadAt<uint32_t>(condition, offsetof(ConditionHostPortAvailable, port)));
      std::string host;
      if (NarrowUpToNul(LoadAt<String>(condition, offsetof(ConditionHostPortAvailable, host)), host,
                        ERROR_HERE("CheckConditionSlots")))
        return false;
      bytes += host;
      return true;
    }
    case SCHEDULE_CONDITION_TIME_INTERVAL: {
      slot = Slot::kTimeInterval;
      const auto interval = LoadAt<ConditionTimeInterval>(condition, 0);
      AppendValue<uint8_t>(bytes, interval.utc != 0 ? 1 : 0);
      AppendValue(bytes, interval.start);
      AppendValue(bytes, interval.length);
      AppendValue<uint8_t>(bytes, static_cast<uint8_t>((interval.days & kDayMaskDays) |
                                                       (interval.outside != 0 ? kDayMaskInverted : 0)));
      return true;
    }
    case SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE:
      slot = Slot::kPolicyUse;
      AppendValue(bytes, LoadAt<uint32_t>(condition, offsetof(ConditionTimeSinceLastPolicyUse, seconds)));
      bytes += FormatGuidText(LoadAt<TaskGuid>(condition, offsetof(ConditionTimeSinceLastPolicyUse, policy_guid)));
      return true;
    case SCHEDULE_CONDITION_DEVICE_PRESENT:
      slot = Slot::kDevice;
      return DeviceBytes(LoadAt<uint32_t>(condition, offsetof(ConditionDevicePresent, device_hash)),
                         LoadAt<String>(condition, offsetof(ConditionDevicePresent, device_id)), bytes);
    case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN:
      slot = Slot::kPower;
      AppendValue<uint8_t>(bytes, 0);
      return true;
    case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL:
      slot = Slot::kPower;
      AppendValue(bytes, BatteryLevelOf(LoadAt<uint32_t>(condition, offsetof(ConditionMinBatteryLevel, percent))));
      return true;
    case SCHEDULE_CONDITION_IP_RANGES: {
      slot = Slot::kIpRanges;
      AppendValue<uint8_t>(bytes, LoadAt<uint8_t>(condition, offsetof(ConditionIpRanges, outside)) != 0 ? 1 : 0);
      std::string joined;
      if (JoinIpRanges(LoadAt<StringArray>(condition, offsetof(ConditionIpRanges, ranges)), joined)) return false;
      // Reading back drops the empty pieces of the text, so texts that differ only in them hold
      // the same ranges.
      for (size_t p = 0; p <= joined.size();) {
        const size_t end = std::min(joined.find(kIpRangeSeparator, p), joined.size());
        if (end > p) bytes.append(joined, p, end - p).push_back(kIpRangeSeparator);
        p = end + 1;
      }
      return true;
    }
    case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS:
    case SCHEDULE_CONDITION_ON_WIFI_NETWORKS:
      slot = LoadAt<uint64_t>(condition, 8) == SCHEDULE_CONDITION_ON_WIFI_NETWORKS ? Slot::kAllowedWifi
                                                                                     : Slot::kBannedWifi;
      bytes = WifiNetworksText(LoadAt<String>(condition, offsetof(ConditionWifiNetworks, networks)));
      return true;
    default:
      return false;
  }
}

// The name of a condition kind as the parameter of the refusal names it.
const char* ConditionKindName(uint32_t kind) {
  switch (kind) {
    case SCHEDULE_CONDITION_ONCE_A_DAY: return "once_a_day";
    case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: return "host_port_available";
    case SCHEDULE_CONDITION_TIME_INTERVAL: return "time_interval";
    case SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE: return "time_since_last_policy_use";
    case SCHEDULE_CONDITION_DEVICE_PRESENT: return "device_present";
    case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN: return "power_cable_plugged_in";
    case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL: return "min_battery_level_percent";
    case SCHEDULE_CONDITION_IP_RANGES: return "ip_ranges";
    case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS: return "not_on_wifi_networks";
    case SCHEDULE_CONDITION_ON_WIFI_NETWORKS: return "on_wifi_networks";
    default: return "";  // kinds that share no place are never named
  }
}

// A management error node with the 8-bit text parameter "kinds" behind the header: the offset
// of the text inside the node, which follows the code's text when that is copied.
struct KindsErrorNode {
  Common::ErrorNode header;
  uint64_t kinds;
};

const char* GetKindsAnsiParam(const Common::ErrorNode* node, const char* name) {
  if (name != nullptr && std::strcmp(name, "kinds") == 0)
    return reinterpret_cast<const char*>(node) + reinterpret_cast<const KindsErrorNode*>(node)->kinds;
  return Common::DefaultGetAnsiParam(node, name);
}

const char* GetKindsParamNames(const Common::ErrorNode*) { return "kinds,$module"; }

// Nodes are copied by size, so the offsets stay valid in a clone.
const Common::ErrorNodeOps kKindsOps = {
    &Common::DefaultDestroy,        &Common::DefaultClone, &Common::DefaultGetWideMessage,
    &Common::DefaultGetNumberParam, &GetKindsAnsiParam,    &Common::DefaultGetWideParam,
    &GetKindsParamNames,
};

Common::Error MakeKindsError(uint32_t code, const std::string& kinds, Common::ErrorLocation location) {
  size_t at = 0;
  Common::ErrorNode* header =
      NewManagementNode(code, location, kKindsOps, sizeof(KindsErrorNode), kinds.size() + 1, &at);
  if (header == nullptr) return SharedOutOfMemoryError();
  reinterpret_cast<KindsErrorNode*>(header)->kinds = at;
  std::memcpy(reinterpret_cast<unsigned char*>(header) + at, kinds.c_str(), kinds.size() + 1);
  return Common::Error::Adopt(header);
}

}  // namespace

bool FindSlotConflict(const Task& task, SlotConflict& conflict) {
  struct Holder {
    const Condition* condition;
    std::string bytes;
  };
  std::map<Slot, Holder> held;
  bool found = false;
  std::string bytes;
  // In the order in which Conditions2TaskParams applies them.
  ForEachNodeReverse(task.schedule.conditions, [&](const ListNode* node) {
    const auto* condition = static_cast<const Condition*>(NodeOf<RefNode>(node)->ref.record);
    Slot slot = Slot::kNone;
    if (found || condition == nullptr || !SlotBytes(condition, slot, bytes)) return;
    const auto it = held.find(slot);
    if (it == held.end()) {
      held.emplace(slot, Holder{condition, bytes});
    } else if (it->second.bytes != bytes) {
      conflict = SlotConflict{nullptr, it->second.condition, condition};
      found = true;
    }
  });
  if (found) return true;

  // Each device alarm's record also gets the device condition, whose hash and ID are written after
  // the alarm's.
  const auto device = held.find(Slot::kDevice);
  if (device == held.end()) return false;
  ForEachNodeReverse(task.schedule.alarms, [&](const ListNode* node) {
    const auto* alarm = static_cast<const Alarm*>(NodeOf<RefNode>(node)->ref.record);
    if (found || alarm == nullptr || AlarmKindOf(*alarm) != kAlarmDeviceChanged) return;
    bytes.clear();
    if (!DeviceBytes(LoadAt<uint32_t>(alarm, offsetof(AlarmDeviceChanged, device_hash)),
                     LoadAt<String>(alarm, offsetof(AlarmDeviceChanged, device_id)), bytes))
      return;
    if (bytes != device->second.bytes) {
      conflict = SlotConflict{alarm, nullptr, device->second.condition};
      found = true;
    }
  });
  return found;
}

Common::Error CheckConditionSlots(const Task& task) {
  SlotConflict conflict;
  if (!FindSlotConflict(task, conflict)) return {};
  std::string kinds = conflict.alarm != nullptr ? "AlarmDeviceChanged"
                                                : ConditionKindName(static_cast<uint32_t>(conflict.first->kind));
  kinds += ',';
  kinds += ConditionKindName(static_cast<uint32_t>(conflict.second->kind));
  return MakeKindsError(kErrorConvertConditionsToNative, kinds, ERROR_HERE("CheckConditionSlots"));
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
