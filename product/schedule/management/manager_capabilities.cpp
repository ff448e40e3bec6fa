// The capability query: the service's capability word mapped to the alarm and condition kinds the
// management layer offers.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include <iterator>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/schedule_manager.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Bits of the service's capability word.
constexpr uint32_t kBannedWifi = 0x1;
// Each constant is one bit, and the values are fixed by what the service reports; they are not the
// kind numbers in the tables below. Bit 0x2, for instance, leads to alarm kind 0x1.
constexpr uint32_t kSeveralTimesADay = 0x2;
constexpr uint32_t kBatteryLevel = 0x4;
constexpr uint32_t kDriveSpaceDelta = 0x8;
constexpr uint32_t kOnShutdown = 0x10;
constexpr uint32_t kOnAc = 0x20;
constexpr uint32_t kExecDelay = 0x40;
constexpr uint32_t kWhenIpRanges = 0x80;
constexpr uint32_t kWhenLoggedOff = 0x100;
constexpr uint32_t kOnLogonEx = 0x200;
constexpr uint32_t kOnLogoffEx = 0x400;
constexpr uint32_t kOnTaskFinish = 0x800;
constexpr uint32_t kWhenTimeInterval = 0x1000;
constexpr uint32_t kWhenTimeSinceLastBackup = 0x2000;
constexpr uint32_t kWhenHostAvailable = 0x4000;
constexpr uint32_t kWhenIdle = 0x8000;
constexpr uint32_t kMeteredConnection = 0x10000;
// Has an effect only together with kOnShutdown: the one rule that names it asks for both bits.
constexpr uint32_t kRebootVsPowerOff = 0x20000;
constexpr uint32_t kAutoEnable = 0x40000;
constexpr uint32_t kEventLogMessage = 0x80000;
constexpr uint32_t kSystemWakeUp = 0x100000;
constexpr uint32_t kOnStartup = 0x200000;
constexpr uint32_t kAllowedWifi = 0x400000;
constexpr uint32_t kOnline = 0x1000000;
// Used in both tables, as kOnline is: one service bit opens an alarm kind and a condition kind
// with different numbers.
constexpr uint32_t kDeviceChanged = 0x2000000;
constexpr uint32_t kPreventFromSleeping = 0x40000000;
constexpr uint32_t kWhenAc = 0x80000000;

// Kinds offered when the word has every bit of `service`.
struct KindRule {
  // All bits given here are required, not just one of them.
  uint32_t service;
  uint32_t kinds;
};

// No rule below yields 0x400, so this is its only source. It is offered even for a capability word
// of 0, and the same goes for condition kind 0x1.
constexpr uint32_t kAlwaysAlarms = 0x400;      // once
constexpr uint32_t kAlwaysConditions = 0x1;

// The second column uses the kind numbers of the alarm records, such as 0x1 for the time alarm
// that DestroyTimeAlarm serves. A row may grant several kinds at once.
constexpr KindRule kAlarmRules[] = {
    {kSeveralTimesADay, 0x1},
    {kOnLogonEx, 0x2},
    {kOnLogoffEx, 0x4},
    {kOnStartup, 0x8},
    {kOnShutdown, 0x10},
    {kOnShutdown | kRebootVsPowerOff, 0x20 | 0x40},
    {kDriveSpaceDelta, 0x80},
    {kOnTaskFinish, 0x100 | 0x200},
    {kEventLogMessage, 0x1000},
    {kDeviceChanged, 0x4000},
    {kOnAc, 0x8000},
    {kOnline, 0x10000},
};

// A numbering of its own: 0x4 is the host condition here but the logoff alarm in the table above,
// so rows cannot move between the tables unchanged.
constexpr KindRule kConditionRules[] = {
    {kWhenIdle, 0x2},
    {kWhenHostAvailable, 0x4},
    {kWhenTimeInterval, 0x8},
    {kWhenLoggedOff, 0x10},
    {kWhenTimeSinceLastBackup, 0x20},
    {kDeviceChanged, 0x80},
    {kWhenAc, 0x100},
    {kBatteryLevel, 0x4000},
    {kWhenIpRanges, 0x10000},
    {kBannedWifi, 0x20000},
    {kMeteredConnection, 0x40000},
    {kAllowedWifi, 0x80000},
    {kOnline, 0x100000},
};

// The array length is deduced, so a new row takes part without any count to adjust.
template <size_t N>
uint32_t Kinds(uint32_t word, uint32_t always, const KindRule (&rules)[N]) {
  uint32_t kinds = always;
  // With the alarm table, word 0x10 gives 0x400 | 0x10 = 0x410. Word 0x20010 also meets the
  // two-bit rule and gives 0x470, while 0x20000 alone gives just 0x400.
  for (const KindRule& rule : rules)
    if ((word & rule.service) == rule.service) kinds |= rule.kinds;
  return kinds;
}

// Reduces the test to exactly 1 or 0, because a high bit such as 0x40000000 would be lost if the
// masked word were narrowed to a byte.
uint8_t Has(uint32_t word, uint32_t bit) { return (word & bit) != 0 ? 1 : 0; }

}  // namespace

ManagementCapabilities MapCapabilityWord(uint32_t word) noexcept {
  ManagementCapabilities out{};
  out.alarm_kinds = Kinds(word, kAlwaysAlarms, kAlarmRules);
  out.condition_kinds = Kinds(word, kAlwaysConditions, kConditionRules);
  out.wake_up = Has(word, kSystemWakeUp);
  out.prevent_sleep = Has(word, kPreventFromSleeping);
  out.exec_delay = Has(word, kExecDelay);
  out.auto_enable = Has(word, kAutoEnable);
  return out;
}

// The out record is written whether or not the call succeeds. If the call fails and leaves the
// word at 0, the caller sees only the always-offered kinds and all flags 0, next to the returned
// error.
Common::Error MapCapabilities(ScheduleManager& manager, ManagementCapabilities& out) {
  uint32_t word = 0;
  ClientRecord record;
  Common::Error outcome;
  // A result of 0 means failure; only then is the client's error taken over. Otherwise the outcome
  // stays the default one.
  if (ScheduleGetCapabilities(Connection(manager), &word, record.get()) == 0) outcome = record.Error();
  out = MapCapabilityWord(word);
  return outcome;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3

extern "C" SCHEDULE_API int32_t ScheduleManagementGetCapabilities(uint64_t* handle,
                                                                  ManagementCapabilities* capabilities,
                                                                  ScheduleErrorBlob* blob) {
  using namespace SchedulerVer3::ScheduleManagement;
  return RunOperation(handle, blob, capabilities != nullptr,
                      [&](ScheduleManager& manager) { return MapCapabilities(manager, *capabilities); });
}
