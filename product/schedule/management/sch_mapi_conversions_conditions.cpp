// Condition records applied to native records: flag bits and fields of the record and, for the
// kinds that carry data the record has no room for, the per-task extension in the service.
//
// A kind with an extension first writes the record under its id (marked for deletion and stored,
// so that the operation's commit decides whether it stays), since the service keeps an extension
// only beside a task it knows; the device condition sets its extension first and writes the
// record after.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <climits>
#include <string>

#include "product/core/common/text.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_conditions_native.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/ver2/lib/api_extensions.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

using namespace ConditionBits;

// The length argument of a text setter: too long a text gets a length the setter refuses.
int32_t SetterLength(const std::string& text) {
  // The size is compared before the cast, so only a value that fits is narrowed: INT_MAX bytes
  // pass as they are, one byte more becomes -1 instead of a wrapped number.
  return text.size() > static_cast<size_t>(INT_MAX) ? -1 : static_cast<int32_t>(text.size());
}

// Applies the conditions of one kind to one record; the condition record is read only.
class ConditionWriter {
 public:
  // Binds record_ to *entry.record at once, so the entry must already have a record
  // (Condition2TaskParam checks this) and must keep that same record while the writer lives.
  ConditionWriter(const void* condition, NativeTaskEntry& entry, ScheduleManager& manager)
      : condition_(condition), entry_(entry), record_(*entry.record), manager_(manager) {}

  // Bits are only added to the record, so the conditions of a task accumulate in it, while plain
  // fields such as BatteryLevel are overwritten by whichever condition comes last. Any place where
  // two kinds or two conditions meet has to be covered by SlotBytes as well.
  Common::Error Apply(uint32_t kind) {
    switch (kind) {
      case SCHEDULE_CONDITION_ONCE_A_DAY:
        record_.Flags |= kOnceDayRun;
        // The later bit goes with a zero byte at 16 (no_later), so a nonzero one leaves only
        // kOnceDayRun set.
        if (Field<uint8_t>(16) == 0) record_.FlagsLater |= kLaterOnceDay;
        return {};
      case SCHEDULE_CONDITION_USERS_IDLE: return SetEx(kWhenIdle, kLaterIdle);
      case SCHEDULE_CONDITION_HOST_PORT_AVAILABLE: return HostPortAvailable();
      case SCHEDULE_CONDITION_TIME_INTERVAL: return TimeInterval();
      case SCHEDULE_CONDITION_USERS_LOGGED_OFF: return SetEx(kWhenLoggedOff, kLaterLoggedOff);
      case SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE: return TimeSinceLastPolicyUse();
      case SCHEDULE_CONDITION_DEVICE_PRESENT: return DevicePresent();
      case SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN:
        SetEx2(kWhenAc, kLaterAc);
        // Shares flags and field with the minimum battery level. The level is reset to 0
        // explicitly, so a minimum level of 0 stores the same as this condition and the two do not
        // conflict.
        record_.BatteryLevel = 0;
        return {};
      case SCHEDULE_CONDITION_MIN_BATTERY_LEVEL:
        SetEx2(kWhenAc, kLaterAc);
        record_.BatteryLevel = BatteryLevelOf(Field<uint32_t>(16));
        return {};
      case SCHEDULE_CONDITION_IP_RANGES: return IpRanges();
      case SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS:
        // The bits are set before Wifi because Wifi writes the record first, and that write has to
        // carry them.
        SetEx2(kUnlessOnBannedWifi, kLaterBannedWifi);
        return Wifi(&ScheduleSetBannedWiFis);
      case SCHEDULE_CONDITION_NON_METERED_CONNECTION:
        SetEx2(kUnlessOnMeteredConnection, kLaterMeteredConnection);
        return {};
      case SCHEDULE_CONDITION_ON_WIFI_NETWORKS:
        SetEx2(kWhenOnAllowedWifi, kLaterAllowedWifi);
        return Wifi(&SetAllowedWiFis);
      case SCHEDULE_CONDITION_ONLINE:
        SetEx2(kWhenOnline, kLaterOnline);
        return {};
      default:  // once in life has no native form; the rest are unknown
        // An unsupported kind ends here before any bit of the record is changed or anything is
        // sent.
        return ManagementError(kErrorConditionTypeNotSupported, ERROR_HERE("Condition2TaskParam"));
    }
  }

 private:
  using TextSetter = int32_t (*)(ScheduleConnection**, uint64_t, const char*, ScheduleErrorBlob*, int32_t);

  // Offsets count from the start of the condition record: the kind is at 8 and the fields of its
  // own start at 16. Nothing checks that Value matches the field there, so a changed record layout
  // means changing the offsets in this class too.
  template <typename Value>
  Value Field(size_t offset) const {
    return LoadAt<Value>(condition_, offset);
  }

  // Returns an empty error only so that Apply can set the bits and return in one statement.
  Common::Error SetEx(uint32_t ex, uint32_t later) {
    record_.FlagsEx |= ex;
    record_.FlagsLater |= later;
    return {};
  }
  void SetEx2(uint32_t ex2, uint32_t later) {
    record_.FlagsEx2 |= ex2;
    record_.FlagsLater |= later;
  }

  // The record written under its id, marked for deletion and as stored.
  Common::Error WriteRecord() {
    // The marks are set in the record itself before the write, so they are sent with it and remain
    // set for later writes. The write also stores the answered id in the entry, so callers read
    // entry_.id only afterwards for their setters.
    record_.ManagementMarks |= kMarkDelete | kMarkStored;
    Common::Error written = WriteNativeRecord(manager_, entry_);
    if (written) return ManagementError(kErrorCreateTaskApiFailed, ERROR_HERE("Condition2TaskParam"), written);
    return {};
  }

  // The outcome of an extension setter.
  Common::Error Setter(int32_t done, const ClientRecord& client) {
    // Nonzero means success here; the client record is read only after a failure.
    if (done != 0) return {};
    return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Condition2TaskParam"),
                           ClientFailure(client, ERROR_HERE("Condition2TaskParam")));
  }

  Common::Error SetText(TextSetter setter, const std::string& text) {
    ClientRecord client;
    return Setter(setter(Connection(manager_), entry_.id, text.c_str(), client.get(), SetterLength(text)), client);
  }

  Common::Error HostPortAvailable() {
    SetEx(kWhenHostAvailable, kLaterHostAvailable);
    std::string host;
    // Narrowed before the write, so a host that is refused sends nothing for this condition,
    // although its flag bits are already in the record.
    if (Common::Error refused = NarrowUpToNul(Field<String>(16), host, ERROR_HERE("Condition2TaskParam"))) return refused;
    if (Common::Error e = WriteRecord()) return e;
    ClientRecord client;
    return Setter(ScheduleSetHostToBeAvailable(Connection(manager_), entry_.id, host.c_str(), Field<uint32_t>(32),
                                               client.get(), SetterLength(host)),
                  client);
  }

  Common::Error TimeInterval() {
    record_.FlagsEx |= kWhenTimeInterval;
    if (Field<uint8_t>(19) != 0) record_.FlagsEx |= kTimeIntervalInUtc;
    record_.FlagsLater |= kLaterTimeInterval;
    if (Common::Error e = WriteRecord()) return e;
    record_.RecurringTimeIntervalStart = Field<ScheduleTimeOfDay>(16);
    record_.RecurringTimeIntervalDuration = Field<uint32_t>(20);
    // SlotBytes builds the same mask to compare two intervals; a change to either has to be made
    // in both.
    uint8_t mask = Field<uint8_t>(24) & kDayMaskDays;
    if (Field<uint8_t>(25) != 0) mask |= kDayMaskInverted;
    record_.DayMaskForTimeIntervalCondition = mask;
    return {};
  }

  Common::Error TimeSinceLastPolicyUse() {
    SetEx(kWhenTimeSinceLastBackup, kLaterLastBackup);
    if (Common::Error e = WriteRecord()) return e;
    // Two separate calls carry the GUID text and the seconds. When the second fails, the GUID has
    // already been sent.
    if (Common::Error e = SetText(&ScheduleSetTimeSinceLastPolicyUsePolicyGuid, FormatGuidText(Field<TaskGuid>(16))))
      return e;
    ClientRecord client;
    return Setter(ScheduleSetTimeSinceLastPolicyUseSecondsInterval(Connection(manager_), entry_.id,
                                                                   Field<uint32_t>(32), client.get()),
                  client);
  }

  Common::Error DevicePresent() {
    SetEx(kWhenDeviceChanged, kLaterDeviceChanged);
    // The hash and the ID are written also when they are 0 and empty, so that reading them back
    // finds a value.
    {
      ClientRecord client;
      if (Common::Error e = Setter(
              ScheduleSetDeviceChangedHash(Connection(manager_), entry_.id, Field<uint32_t>(32), client.get()), client))
        return e;
    }
    // The error is wrapped here because it does not pass through Setter, which gives the other
    // extension failures this code.
    if (Common::Error e = WriteDeviceChangedId(manager_, entry_, Field<String>(16)))
      return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("Condition2TaskParam"), e);
    // Coming last, this write stores the answered id only after both calls above went out under
    // the id the entry held before.
    return WriteRecord();
  }

  Common::Error IpRanges() {
    SetEx2(kWhenIpRanges, kLaterIpRanges);
    if (Field<uint8_t>(32) != 0) record_.FlagsEx2 |= kExcludeIpRanges;
    std::string joined;
    // Joined before the write, so a range with a unit above U+00FF ends the condition with nothing
    // sent for it.
    if (Common::Error refused = JoinIpRanges(Field<StringArray>(16), joined)) return refused;
    if (Common::Error e = WriteRecord()) return e;
    return SetText(&ScheduleSetIPRanges, joined);
  }

  Common::Error Wifi(TextSetter setter) {
    if (Common::Error e = WriteRecord()) return e;
    // An empty network list is still sent, as a text of length 0.
    return SetText(setter, WifiNetworksText(Field<String>(16)));
  }

  const void* condition_;
  NativeTaskEntry& entry_;
  ::task_parameters& record_;
  ScheduleManager& manager_;
};

}  // namespace

// Only the low byte survives: 300 is stored as 44 and 256 as 0. FindSlotConflict compares this
// stored value, so 44 and 300 count as equal.
uint8_t BatteryLevelOf(uint32_t percent) noexcept { return static_cast<uint8_t>(percent & 0xFF); }

std::string WifiNetworksText(const String& networks) {
  // Null data counts as no units, and the conversion is then skipped. Units "ab", NUL, "cd" give
  // "ab".
  size_t units = 0;
  if (networks.data != nullptr)
    while (units < networks.length && networks.data[units] != 0) ++units;
  std::string text;
  if (units != 0) Common::Utf16ToUtf8(text, networks.data, units);
  return text;
}

Common::Error JoinIpRanges(const StringArray& ranges, std::string& joined) {
  joined.clear();
  // Null items give an empty text whatever the count says.
  for (uint32_t i = 0; ranges.items != nullptr && i < ranges.count; ++i) {
    // The separator is added before the item is looked at, so an item without data leaves an empty
    // piece: three items with the middle one null give first, separator, separator, last. Unlike
    // NarrowUpToNul, an item is taken at its full length, including any NUL in it.
    if (i != 0) joined.push_back(kIpRangeSeparator);
    const String& item = ranges.items[i];
    if (item.data == nullptr) continue;
    if (Common::Error refused = AppendBytes(item.data, item.length, joined, ERROR_HERE("JoinIpRanges"))) return refused;
  }
  return {};
}

Common::Error Condition2TaskParam(const RefPtr& condition, NativeTaskEntry& entry, ScheduleManager& manager) {
  // A reference whose count has dropped below 1 is treated like a null one, and its record is not
  // read.
  if (condition.counter == nullptr || *condition.counter < 1 || condition.record == nullptr)
    return ManagementError(kErrorConditionPointerNull, ERROR_HERE("Condition2TaskParam"));
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("Condition2TaskParam"));
  const auto kind = static_cast<uint32_t>(LoadAt<uint64_t>(condition.record, 8));
  return ConditionWriter(condition.record, entry, manager).Apply(kind);
}

// With conditions A, B in the list and two records, the order is B on the first and second record,
// then A on both. Of two conditions writing one field, the one nearer the front therefore stays.
// FindSlotConflict walks the list in the same direction, which keeps its first and second true to
// this order.
Common::Error Conditions2TaskParams(const List& conditions, NativeTaskList& entries, ScheduleManager& manager) {
  Common::Error failure;
  ForEachNodeReverse(conditions, [&](const ListNode* node) {
    // The walk itself is not stopped, so after a failure the remaining nodes are visited but do
    // nothing.
    if (failure) return;
    const RefPtr& reference = NodeOf<RefNode>(node)->ref;
    for (const SharedEntry& entry : entries) {
      // An empty entry in the list is a failure, not skipped; an empty list of entries applies
      // nothing and succeeds.
      failure = entry ? Condition2TaskParam(reference, *entry, manager)
                      : ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("Condition2TaskParam"));
      if (failure) return;
    }
  });
  if (failure) return ManagementError(kErrorConvertConditionsToNative, ERROR_HERE("Conditions2TaskParams"), failure);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
