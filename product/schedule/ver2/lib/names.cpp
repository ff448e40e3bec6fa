// Names of the flag bits and enumeration values of the task record and the service status.
#include "product/schedule/ver2/lib/names.h"

#include <cstddef>

namespace SchedulerVer3 {
namespace {

// Translates flag words and enumeration values into constant names for display. Single-bit lookups
// go through tables indexed by bit position, enumeration lookups through tables indexed by the
// value itself, and both answer "?" for what they cannot name. The text functions pair one of the
// bit lookups with a shared formatter that walks a word from bit 31 down and joins the names with
// spaces. The tables are constant, so the functions share no changing state, and the names
// returned as pointers are string literals that need no freeing.
constexpr const char* kUnknown = "?";

// One name per bit position, lowest bit first; null where a bit has no name.
using BitNames = const char* const[32];

// Position is meaning: the entry at index n names bit 1 << n, so inserting or removing a line
// renames each bit after it. RESERVED entries hold places; here RESERVED1 is bit 6 and keeps
// OR_LATER at bit 7.
constexpr BitNames kTaskFlags = {
    "ENABLED",
    "AUTODELETE",
    "ONCE",
    "EXECUTED",
    "TIME",
    "LOGON",
    "RESERVED1",
    "OR_LATER",
    "STARTUP",
    "SHUTDOWN",
    "ACCOUNT",
    "HIDDEN",
    "RESERVED2",
    "WAIT_SHUTDOWN",
    "TEMPORARY",
    "TOKEN",
    "RESERVED3",
    "RESERVED4",
    "RESERVED5",
    "RESERVED6",
    "RESERVED7",
    "RESERVED8",
    "NO_WAIT_LOGOFF",
    "RESERVED9",
    "USE_SHOW_WINDOW",
    "DELAY_OR_LOGON",
    "REBOOT",
    "ONCE_DAY_RUN",
    "DEFAULT_PROFILE",
    "NO_ROAM_PROFILE",
    "JOIN_EXEC_APP",
    "LOCAL_SYSTEM",
};

constexpr BitNames kTaskFlagsEx = {
    "INDIRECT",
    "SHELL",
    "SHELL_AUTO",
    "LOGON_SERVICE",
    "VISTA_LIMITED",
    "WHEN_IDLE",
    "UTC_TIME",
    "BARE_METAL",
    "LOGON_EX",
    "LOGOFF_EX",
    "WHEN_LOGGED_OFF",
    "TASK_FINISH",
    "WHEN_TIME_INTERVAL",
    "WHEN_TIME_SINCE_LAST_BACKUP",
    "WHEN_HOST_AVAILABLE",
    "RETRY_FAILED",
    "ON_DEVICE_CHANGED",
    "MAX_DELAY_FOR_TRIGGER",
    "EVENT_LOG_MESSAGE",
    "RESERVED1",
    "UNIQUE",
    "EXCLUSIVE",
    "RUN_AFTER_DELAY",
    "WHEN_DEVICE_CHANGED",
    "SYSTEM_WAKE_UP",
    "TIME_INTERVAL_IN_UTC",
    "CLEAR_LATER_MUTEXES_AFTER_RUN",
    "SKIP_RUN",
    "HAS_POLICY_DISABLE_FEATURE",
    "IGNORE_POLICY",
    "RESERVED2",
    "IS_RPC_SERVER",
};

// Lists 14 names, for bits 0 to 13. The language fills the rest of the 32 entries with null, so
// bits 14 to 31 read as "?", and a new name can be appended without touching the others.
constexpr BitNames kTaskFlagsEx2 = {
    "PREVENT_FROM_SLEEPING",
    "ORDERED_RUN_CLIENT",
    "LOCAL_SERVICE",
    "NETWORK_SERVICE",
    "WHEN_AC",
    "SLEEP_INTERVAL_IN_UTC",
    "UNLESS_ON_BANNED_WIFI",
    "ON_AC",
    "WHEN_IP_RANGES",
    "EXCLUDE_IP_RANGES",
    "UNLESS_ON_METERED_CONNECTION",
    "WHEN_ON_ALLOWED_WIFI",
    "ONLINE",
    "WHEN_ONLINE",
};

// Names bits 0 to 20; the numbering is separate from that of the task flags, so LOGON is bit 0
// here but bit 5 in kTaskFlags.
constexpr BitNames kConditionFlags = {
    "LOGON",
    "STARTUP",
    "MUTEXES",
    "RESERVED1",
    "PROCESSES",
    "RESERVED2",
    "ONCE_DAY",
    "IDLE",
    "LOGGED_OFF",
    "TIME_INTERVAL",
    "HOST_AVAILABLE",
    "LAST_BACKUP",
    "DEVICE_CHANGED",
    "POSTPONE_RUN",
    "AC",
    "BANNED_WIFI",
    "EXEC_DELAY",
    "IP_RANGES",
    "METERED_CONNECTION",
    "ALLOWED_WIFI",
    "ONLINE",
};

// Names bits 0 to 7 only.
constexpr BitNames kReadOnlyFlags = {
    "DELETED",
    "ELEVATED",
    "WAITING_STATE_CHECKED",
    "ORDERED_RUN_NOT_CONFIRMED",
    "CLONED",
    "IP_RANGES_MATCHED",
    "BANNED_WIFIS_MATCHED",
    "ALLOWED_WIFI_MATCHED",
};

// The two nulls stand for bits 28 and 29 and keep the last two names at bits 30 and 31.
constexpr BitNames kCapabilities = {
    "BANNED_WIFI",
    "SEVERAL_TIMES_A_DAY",
    "BATTERY_LEVEL",
    "DRIVE_SPACE_DELTA",
    "ON_SHUTDOWN",
    "ON_AC",
    "EXEC_DELAY",
    "WHEN_IP_RANGES",
    "WHEN_LOGGED_OFF",
    "ON_LOGON_EX",
    "ON_LOGOFF_EX",
    "ON_TASK_FINISH",
    "WHEN_TIME_INTERVAL",
    "WHEN_TIME_SINCE_LAST_BACKUP",
    "WHEN_HOST_AVAILABLE",
    "WHEN_IDLE",
    "METERED_CONNECTION",
    "REBOOT_VS_POWER_OFF",
    "AUTO_ENABLE",
    "EVENT_LOG_MESSAGE",
    "SYSTEM_WAKE_UP",
    "ON_STARTUP",
    "ALLOWED_WIFI",
    "SECONDS",
    "ONLINE",
    "DEVICE_CHANGED",
    "CUSTOM_ALARM",
    "DEVICE_CHANGED_EX",
    nullptr,
    nullptr,
    "PREVENT_FROM_SLEEPING",
    "WHEN_AC",
};

// Four bits to a row: the nulls put SUSPEND at bit 27, POSTPONE_RUN at 28 and AC at 29.
constexpr BitNames kServiceStatusFlags = {
    "SHUTDOWN", "NO_NETWORK", "PREVENTED_FROM_SLEEP", "ON_METERED_CONNECTION",
    nullptr,    nullptr,      nullptr,                nullptr,
    nullptr,    nullptr,      nullptr,                nullptr,
    nullptr,    nullptr,      nullptr,                nullptr,
    nullptr,    nullptr,      nullptr,                nullptr,
    nullptr,    nullptr,      nullptr,                nullptr,
    nullptr,    nullptr,      nullptr,                "SUSPEND",
    "POSTPONE_RUN", "AC",     nullptr,                nullptr,
};

// Indexed by value, not by bit: 0 is NONE, 8 is TIME_NORMAL and 23, the last, is AC. Unlike the
// bit tables, these must have no null entries, because ValueName returns an entry without testing
// it.
constexpr const char* kRunKinds[] = {
    "NONE",          "MANUAL",        "RESERVED1",     "RESERVED2",    "LOGOFF",       "LOGON_DELAYED",
    "LOGON_NORMAL",  "STARTUP",       "TIME_NORMAL",   "TIME_DELAYED", "TIME_REPEATED", "DRIVE_SPACE",
    "BARE_METAL",    "TASK_FINISHED", "RETRY_FAILED",  "DEVICE_CHANGED", "RESERVED3",  "EVENT_LOG_MESSAGE",
    "UNIQUE",        "RESERVED4",     "CUSTOM_ALARM",  "SHUTDOWN",     "POSTPONE_RUN", "AC",
};

constexpr const char* kProducts[] = {"NONE", "PILOT", "KDM", "FIXER", "QVS", "UJ", "9X"};

constexpr const char* kPlatforms[] = {"NONE", "MORVANE", "WINDOWS", "LINUX", "MACOS"};

// The name of a value that is exactly one bit of the table's 32.
const char* BitName(const BitNames& names, uint64_t bit) {
  // These tests also protect the search below. Zero would pass the one-bit test and never match a
  // shifted 1, and the upper limit keeps the position within 0 to 31, the bounds of the table.
  if (bit == 0 || bit > 0x80000000u || (bit & (bit - 1)) != 0) return kUnknown;
  unsigned position = 0;
  while ((uint64_t(1) << position) != bit) ++position;
  return names[position] != nullptr ? names[position] : kUnknown;
}

// The table's length is deduced from the array, so adding a name at the end widens the accepted
// range by itself. With the five platforms, 4 gives MACOS and 5 gives "?".
template <size_t N>
const char* ValueName(const char* const (&names)[N], uint32_t value) {
  return value < N ? names[value] : kUnknown;
}

unsigned CountBits(uint64_t value) {
  unsigned n = 0;
  // Each step clears the lowest set bit, so the loop runs once per set bit: 12 becomes 8, then 0,
  // which counts 2.
  for (; value != 0; value &= value - 1) ++n;
  return n;
}

}  // namespace

// These wrappers share one signature so that FlagsToText can take them as its name function. An
// argument with several bits set gives "?", not a list.
const char* TaskFlagName(uint64_t bit) { return BitName(kTaskFlags, bit); }
const char* TaskFlagExName(uint64_t bit) { return BitName(kTaskFlagsEx, bit); }
const char* TaskFlagEx2Name(uint64_t bit) { return BitName(kTaskFlagsEx2, bit); }
const char* ConditionFlagName(uint64_t bit) { return BitName(kConditionFlags, bit); }
const char* ReadOnlyFlagName(uint64_t bit) { return BitName(kReadOnlyFlags, bit); }
const char* CapabilityName(uint64_t bit) { return BitName(kCapabilities, bit); }
const char* ServiceStatusFlagName(uint64_t bit) { return BitName(kServiceStatusFlags, bit); }

const char* RunKindName(uint32_t value) { return ValueName(kRunKinds, value); }
const char* ProductName(uint32_t value) { return ValueName(kProducts, value); }
const char* PlatformName(uint32_t value) { return ValueName(kPlatforms, value); }

// Gives an empty string for 0. With the task flags, 0x5 gives "ONCE ENABLED", highest bit first.
std::string FlagsToText(uint64_t value, FlagNameFunction name, uint32_t width) {
  const unsigned set = CountBits(value);
  if (set >= width) return "all set!";
  std::string text;
  uint64_t bits = value;
  // When more than three quarters of the bits are set, the clear ones are listed instead, marked
  // by "^ ". At width 32 this starts with 25 set bits (100 > 96), while 24 are still listed
  // directly. For the task flags 0xFFFFFFFE gives "^ ENABLED".
  if (4ull * set > 3ull * width) {
    text = "^ ";
    bits = ~value;
  }
  bool first = true;
  // Starting at bit 31 also discards the upper half of the word, which the 64-bit complement above
  // may have filled with ones.
  for (uint64_t bit = 0x80000000u; bit != 0; bit >>= 1) {
    if ((bits & bit) == 0) continue;
    if (!first) text += ' ';
    text += name(bit);
    first = false;
  }
  return text;
}

// The width of 32 used by these functions matches both the table size and the bits that
// FlagsToText walks. A set bit without a name still takes its place in the list, as "?": 0x101 as
// read-only flags gives "? DELETED".
std::string TaskFlagsText(uint64_t value) { return FlagsToText(value, TaskFlagName, 32); }
std::string TaskFlagsExText(uint64_t value) { return FlagsToText(value, TaskFlagExName, 32); }
std::string TaskFlagsEx2Text(uint64_t value) { return FlagsToText(value, TaskFlagEx2Name, 32); }
std::string ConditionFlagsText(uint64_t value) { return FlagsToText(value, ConditionFlagName, 32); }
std::string ReadOnlyFlagsText(uint64_t value) { return FlagsToText(value, ReadOnlyFlagName, 32); }
std::string CapabilitiesText(uint64_t value) { return FlagsToText(value, CapabilityName, 32); }
std::string ServiceStatusFlagsText(uint64_t value) { return FlagsToText(value, ServiceStatusFlagName, 32); }

}  // namespace SchedulerVer3
