// Condition records read back from a native record: one record per condition that the record's
// flag bits express, with the per-task extensions asked from the service where the kind has one.
// Each record goes to the front of the output list as soon as it is complete.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstring>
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

// A condition record being built; destroyed (its callback, then the block) unless it was handed
// to the list.
template <typename Record>
class NewCondition {
 public:
  // Record has to begin with the Condition header, because kind and destroy are written through a
  // cast to it. The block is zeroed first, so a record dropped halfway hands its destroy callback
  // zeroed fields instead of stray pointers.
  NewCondition(uint32_t kind, DestroyRecordFunction destroy)
      : record_(static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)))) {
    std::memset(static_cast<void*>(record_), 0, sizeof(Record));
    Header().destroy = destroy;
    Header().kind = kind;
  }
  // Covers the early error returns and exceptions of the readers below. After PushFront the
  // pointer is null, so the record now held by the list is not destroyed a second time.
  ~NewCondition() { DestroyRecord(record_); }
  NewCondition(const NewCondition&) = delete;
  NewCondition& operator=(const NewCondition&) = delete;

  Record* operator->() { return record_; }
  Record& get() { return *record_; }

  // Pushes the record to the front of `list` with a reference count of 1.
  void PushFront(List& list) {
    RefPtr reference{nullptr, nullptr};
    void* record = record_;
    // Ownership leaves this object before AdoptRecord runs. Were the pointer still set, a throw
    // there would destroy the record twice, once in AdoptRecord and once in the destructor.
    record_ = nullptr;
    AdoptRecord(reference, record);  // destroys the record when its counter cannot be had
    try {
      ListPushFront(list, reference);
    } catch (...) {
      ReleaseConditionRef(reference);
      throw;
    }
    // The list holds its own reference by now, so dropping the local one leaves the count at 1.
    // The catch block drops it as well, which frees the record when the push failed.
    ReleaseConditionRef(reference);
  }

 private:
  Condition& Header() { return *reinterpret_cast<Condition*>(record_); }
  Record* record_;
};

// A record that is the header alone.
void PushHeaderOnly(List& out, uint32_t kind) { NewCondition<Condition>(kind, nullptr).PushFront(out); }

// Turns one native record into condition records. Read tests the flag bits in a fixed order and
// calls one method per kind. Plain values come from the record itself, while texts and numbers
// kept by the service are asked for under the entry's id. The object holds only references, so
// entry, list and manager must outlive it, and entry.record must not be null because the
// constructor dereferences it.
class ConditionReader {
 public:
  ConditionReader(const NativeTaskEntry& entry, List& out, ScheduleManager& manager)
      : entry_(entry), record_(*entry.record), out_(out), manager_(manager) {}

  // Each push goes to the front, so the list ends up in the reverse of the test order: a record
  // with the idle and online bits gives online first, then idle, then whatever the list held
  // before. An error stops the reading at once and leaves the conditions already pushed in the
  // list.
  Common::Error Read() {
    const uint32_t flags = record_.Flags;
    const uint32_t ex = record_.FlagsEx;
    const uint32_t ex2 = record_.FlagsEx2;
    if ((flags & kOnceDayRun) != 0) {
      NewCondition<ConditionOnceADay> c(SCHEDULE_CONDITION_ONCE_A_DAY, nullptr);
      // The sense is inverted: a set bit in FlagsLater gives no_later 0, a clear bit gives 1.
      c->no_later = (record_.FlagsLater & kLaterOnceDay) == 0 ? 1 : 0;
      c.PushFront(out_);
    }
    if ((ex & kWhenIdle) != 0) PushHeaderOnly(out_, SCHEDULE_CONDITION_USERS_IDLE);
    if ((ex & kWhenHostAvailable) != 0)
      if (Common::Error e = HostPortAvailable()) return e;
    if ((ex & kWhenTimeInterval) != 0) TimeInterval(ex);
    if ((ex & kWhenLoggedOff) != 0) PushHeaderOnly(out_, SCHEDULE_CONDITION_USERS_LOGGED_OFF);
    if ((ex & kWhenTimeSinceLastBackup) != 0)
      if (Common::Error e = TimeSinceLastPolicyUse()) return e;
    if ((ex & kWhenDeviceChanged) != 0)
      if (Common::Error e = DevicePresent()) return e;
    // One bit stands for two kinds of condition; Power picks between them by the battery level.
    if ((ex2 & kWhenAc) != 0) Power();
    if ((ex2 & kUnlessOnBannedWifi) != 0)
      if (Common::Error e = Wifi(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, &DestroyNotOnWifiCondition,
                                 &ScheduleGetBannedWiFis))
        return e;
    if ((ex2 & kWhenOnAllowedWifi) != 0)
      if (Common::Error e = Wifi(SCHEDULE_CONDITION_ON_WIFI_NETWORKS, &DestroyOnWifiCondition, &GetAllowedWiFis))
        return e;
    if ((ex2 & kWhenIpRanges) != 0)
      if (Common::Error e = IpRanges(ex2)) return e;
    if ((ex2 & kUnlessOnMeteredConnection) != 0) PushHeaderOnly(out_, SCHEDULE_CONDITION_NON_METERED_CONNECTION);
    if ((ex2 & kWhenOnline) != 0) PushHeaderOnly(out_, SCHEDULE_CONDITION_ONLINE);
    return {};
  }

 private:
  using TextGetter = int32_t (*)(ScheduleConnection**, uint64_t, ScheduleBuffer*, ScheduleErrorBlob*);

  // The outcome of an extension getter.
  static Common::Error Getter(int32_t done, const ClientRecord& client) {
    // The client functions return nonzero on success. The client record is looked at only after a
    // failure, so callers can pass the call and its record together.
    if (done != 0) return {};
    return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("TaskParam2Conditions"),
                           ClientFailure(client, ERROR_HERE("TaskParam2Conditions")));
  }

  Common::Error HostPortAvailable() {
    NewCondition<ConditionHostPortAvailable> c(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE, &DestroyHostAvailableCondition);
    ClientBuffer host;
    ClientRecord client;
    uint32_t port = 0;
    if (Common::Error e =
            Getter(ScheduleGetHostToBeAvailable(Connection(manager_), entry_.id, host.get(), &port, client.get()),
                   client))
      return e;
    // Bytes are widened one by one, not decoded as UTF-8: byte 0xE9 becomes unit 0x00E9. The Wi-Fi
    // lists take the other route and are decoded.
    const std::u16string wide = WidenBytes(host.bytes(), host.length());
    AssignString(c->host, wide.data(), wide.size());
    c->port = port;
    c.PushFront(out_);
    return {};
  }

  void TimeInterval(uint32_t ex) {
    NewCondition<ConditionTimeInterval> c(SCHEDULE_CONDITION_TIME_INTERVAL, nullptr);
    c->start = record_.RecurringTimeIntervalStart;
    c->utc = (ex & kTimeIntervalInUtc) != 0 ? 1 : 0;
    c->length = record_.RecurringTimeIntervalDuration;
    const uint8_t mask = record_.DayMaskForTimeIntervalCondition;
    // The mask byte carries two values: 0x83 gives days 0x03 and outside 1, while 0x03 gives the
    // same days with outside 0.
    c->days = mask & kDayMaskDays;
    c->outside = (mask & kDayMaskInverted) != 0 ? 1 : 0;
    c.PushFront(out_);
  }

  Common::Error TimeSinceLastPolicyUse() {
    NewCondition<ConditionTimeSinceLastPolicyUse> c(SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE, nullptr);
    {
      // The block gives this call its own error record, so the GUID request below starts with a
      // fresh one.
      ClientRecord client;
      uint32_t seconds = 0;
      if (Common::Error e = Getter(ScheduleGetTimeSinceLastPolicyUseSecondsInterval(Connection(manager_), entry_.id,
                                                                                    &seconds, client.get()),
                                   client))
        return e;
      c->seconds = seconds;
    }
    ClientBuffer text;
    ClientRecord client;
    if (Common::Error e = Getter(
            ScheduleGetTimeSinceLastPolicyUsePolicyGuid(Connection(manager_), entry_.id, text.get(), client.get()),
            client))
      return e;
    // A buffer without data has a null pointer, which std::string must not be given even with
    // length 0, so an empty literal takes its place. The copy also supplies the terminator that
    // c_str() promises, so the client's buffer need not have one.
    const std::string guid(reinterpret_cast<const char*>(text.bytes() == nullptr ? reinterpret_cast<const uint8_t*>("")
                                                                                 : text.bytes()),
                           text.length());
    c->policy_guid = ParseTaskGuidText(guid.c_str());
    c.PushFront(out_);
    return {};
  }

  Common::Error DevicePresent() {
    NewCondition<ConditionDevicePresent> c(SCHEDULE_CONDITION_DEVICE_PRESENT, &DestroyDevicePresentCondition);
    // A hash or ID that was never set (records written without them) reads as 0 and empty.
    {
      ClientRecord client;
      uint32_t hash = 0;
      const bool done = ScheduleGetDeviceChangedHash(Connection(manager_), entry_.id, &hash, client.get()) != 0;
      // Only "not found" is tolerated. Any other failure goes through Getter with 0 as the result,
      // which wraps it just like the failures of the other requests.
      if (!done && !IsNotFoundError(client.Error())) return Getter(0, client);
      c->device_hash = done ? hash : 0;
    }
    Common::Error id = ReadDeviceChangedId(manager_, entry_, c->device_id);
    // The ID follows the same rule as the hash: "not found" leaves device_id as it is and the
    // condition is still pushed; other errors drop the record being built.
    if (id && !IsNotFoundError(id))
      return ManagementError(kErrorConvertRequestFailed, ERROR_HERE("TaskParam2Conditions"), id);
    c.PushFront(out_);
    return {};
  }

  void Power() {
    const uint8_t level = record_.BatteryLevel;
    // Level 0 means no minimum charge was given, so the condition is the plugged-in cable. A level
    // of 30 gives the minimum battery condition with percent 30.
    if (level == 0) return PushHeaderOnly(out_, SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN);
    NewCondition<ConditionMinBatteryLevel> c(SCHEDULE_CONDITION_MIN_BATTERY_LEVEL, nullptr);
    c->percent = level;
    c.PushFront(out_);
  }

  // Shared by the banned and the allowed networks, which differ only in kind, destroy callback and
  // getter.
  Common::Error Wifi(uint32_t kind, DestroyRecordFunction destroy, TextGetter getter) {
    NewCondition<ConditionWifiNetworks> c(kind, destroy);
    ClientBuffer text;
    ClientRecord client;
    if (Common::Error e = Getter(getter(Connection(manager_), entry_.id, text.get(), client.get()), client)) return e;
    std::u16string wide;
    // An empty text skips the decoding and gives an empty network list. Malformed UTF-8 is
    // reported as a conversion error rather than a failed request, since the service did answer.
    if (text.length() != 0 &&
        !Common::Utf8ToUtf16(wide, reinterpret_cast<const char*>(text.bytes()), text.length()))
      return ManagementError(kErrorConvertNativeToConditions, ERROR_HERE("TaskParam2Conditions"));
    AssignString(c->networks, wide.data(), wide.size());
    c.PushFront(out_);
    return {};
  }

  Common::Error IpRanges(uint32_t ex2) {
    NewCondition<ConditionIpRanges> c(SCHEDULE_CONDITION_IP_RANGES, &DestroyIpRangesCondition);
    ClientBuffer text;
    ClientRecord client;
    if (Common::Error e =
            Getter(ScheduleGetIPRanges(Connection(manager_), entry_.id, text.get(), client.get()), client))
      return e;
    const uint8_t* bytes = text.bytes();
    const uint32_t n = text.length();
    uint32_t p = 0;
    // Splits at the separators and skips empty pieces. For "a;;b" (n = 4), p = 0 finds end = 1 and
    // adds "a", p = 2 finds end = 2 and adds nothing, p = 3 finds end = 4 and adds "b", then p = 5
    // ends the loop. A trailing separator therefore adds no empty range.
    while (p < n) {
      uint32_t end = p;
      while (end < n && bytes[end] != static_cast<uint8_t>(kIpRangeSeparator)) ++end;
      if (end > p) {
        const std::u16string wide = WidenBytes(bytes + p, end - p);
        String item{nullptr, 0, 0};
        AssignString(item, wide.data(), wide.size());
        try {
          StringArrayAppend(c->ranges, item);
        } catch (...) {
          FreeString(item);
          throw;
        }
        // The item is a temporary of this loop and is freed whether or not the append succeeded.
        FreeString(item);
      }
      p = end + 1;
    }
    // The ranges bit alone brings the reader here; the exclude bit merely turns the meaning around
    // and has no effect without it.
    c->outside = (ex2 & kExcludeIpRanges) != 0 ? 1 : 0;
    c.PushFront(out_);
    return {};
  }

  const NativeTaskEntry& entry_;
  const ::task_parameters& record_;
  List& out_;
  ScheduleManager& manager_;
};

}  // namespace

Common::Error TaskParam2Conditions(const NativeTaskEntry& entry, List& out, ScheduleManager& manager) {
  // This check has to precede the reader, whose constructor already dereferences the record.
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Conditions"));
  return ConditionReader(entry, out, manager).Read();
}

// Reads the conditions from the first entry only; further entries are not looked at. An empty list
// is a success that leaves `out` untouched.
Common::Error TaskParams2Conditions(const NativeTaskList& entries, List& out, ScheduleManager& manager) {
  if (entries.empty()) return {};
  Common::Error failure =
      entries.front() ? TaskParam2Conditions(*entries.front(), out, manager)
                      : ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Conditions"));
  // The cause, a null entry included, is nested in one outer error, so callers see the same code
  // for each failed conversion.
  if (failure) return ManagementError(kErrorConvertNativeToConditions, ERROR_HERE("TaskParams2Conditions"), failure);
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
