// Names of flag bits and enumeration values, and flag words as lines of names.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/schedule/ver2/lib/names.h"

namespace {

using namespace SchedulerVer3;

// Pairs a name function with the names it must give, so that the same loops can run over all flag
// words.
struct Column {
  const char* title;
  FlagNameFunction name;
  // The index is the bit position: "TIME" at index 4 of the first column belongs to 0x10. Bits
  // past the end of the list have no name either, so a short list needs no padding.
  std::vector<const char*> bits;  // lowest bit first; null: no name
};

// The name tables, one column per flag word, lowest bit first.
const std::vector<Column>& Columns() {
  // Built once, on the first call, and shared by the tests. The null entries hold places: in the
  // capabilities they stand for bits 28 and 29, and without them "WHEN_AC" would slide from bit 31
  // to 29.
  static const std::vector<Column> columns = {
      {"Flags",
       TaskFlagName,
       {"ENABLED", "AUTODELETE", "ONCE", "EXECUTED", "TIME", "LOGON", "RESERVED1", "OR_LATER", "STARTUP",
        "SHUTDOWN", "ACCOUNT", "HIDDEN", "RESERVED2", "WAIT_SHUTDOWN", "TEMPORARY", "TOKEN", "RESERVED3",
        "RESERVED4", "RESERVED5", "RESERVED6", "RESERVED7", "RESERVED8", "NO_WAIT_LOGOFF", "RESERVED9",
        "USE_SHOW_WINDOW", "DELAY_OR_LOGON", "REBOOT", "ONCE_DAY_RUN", "DEFAULT_PROFILE", "NO_ROAM_PROFILE",
        "JOIN_EXEC_APP", "LOCAL_SYSTEM"}},
      {"FlagsEx",
       TaskFlagExName,
       {"INDIRECT",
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
        "IS_RPC_SERVER"}},
      {"FlagsEx2",
       TaskFlagEx2Name,
       {"PREVENT_FROM_SLEEPING", "ORDERED_RUN_CLIENT", "LOCAL_SERVICE", "NETWORK_SERVICE", "WHEN_AC",
        "SLEEP_INTERVAL_IN_UTC", "UNLESS_ON_BANNED_WIFI", "ON_AC", "WHEN_IP_RANGES", "EXCLUDE_IP_RANGES",
        "UNLESS_ON_METERED_CONNECTION", "WHEN_ON_ALLOWED_WIFI", "ONLINE", "WHEN_ONLINE"}},
      {"conditions",
       ConditionFlagName,
       {"LOGON", "STARTUP", "MUTEXES", "RESERVED1", "PROCESSES", "RESERVED2", "ONCE_DAY", "IDLE", "LOGGED_OFF",
        "TIME_INTERVAL", "HOST_AVAILABLE", "LAST_BACKUP", "DEVICE_CHANGED", "POSTPONE_RUN", "AC", "BANNED_WIFI",
        "EXEC_DELAY", "IP_RANGES", "METERED_CONNECTION", "ALLOWED_WIFI", "ONLINE"}},
      {"ReadOnlyFlags",
       ReadOnlyFlagName,
       {"DELETED", "ELEVATED", "WAITING_STATE_CHECKED", "ORDERED_RUN_NOT_CONFIRMED", "CLONED", "IP_RANGES_MATCHED",
        "BANNED_WIFIS_MATCHED", "ALLOWED_WIFI_MATCHED"}},
      {"capabilities",
       CapabilityName,
       {"BANNED_WIFI",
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
        "WHEN_AC"}},
      {"service status flags",
       ServiceStatusFlagName,
       {"SHUTDOWN", "NO_NETWORK", "PREVENTED_FROM_SLEEP", "ON_METERED_CONNECTION", nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "SUSPEND", "POSTPONE_RUN", "AC"}},
  };
  return columns;
}

TEST(FlagNames, EveryBitOfEveryColumn) {
  for (const Column& column : Columns()) {
    for (unsigned position = 0; position < 32; ++position) {
      // The size is tested first, as a column may hold fewer than 32 names; a null entry and a
      // missing one both expect "?".
      const char* expected = position < column.bits.size() && column.bits[position] != nullptr
                                 ? column.bits[position]
                                 : "?";
      EXPECT_STREQ(column.name(uint64_t(1) << position), expected) << column.title << " bit " << position;
    }
  }
}

TEST(FlagNames, ZeroCombinationsAndWideBitsAreUnknown) {
  for (const Column& column : Columns()) {
    // A name function takes exactly one bit. 0x11 has two, so it has no name although 0x10 and
    // 0x01 each do in the task flags, and bits 32 and 63 must not wrap round to the name of a low
    // bit.
    for (uint64_t value : {uint64_t{0}, uint64_t{0x11}, uint64_t{0x3}, uint64_t{0xFFFFFFFF}, uint64_t{1} << 32,
                           uint64_t{1} << 63}) {
      EXPECT_STREQ(column.name(value), "?") << column.title << " " << value;
    }
  }
  EXPECT_STREQ(TaskFlagName(0x10), "TIME");
}

TEST(ValueNames, RunKindsProductsAndPlatforms) {
  const std::vector<const char*> run_kinds = {
      "NONE",          "MANUAL",         "RESERVED1",    "RESERVED2",         "LOGOFF",       "LOGON_DELAYED",
      "LOGON_NORMAL",  "STARTUP",        "TIME_NORMAL",  "TIME_DELAYED",      "TIME_REPEATED", "DRIVE_SPACE",
      "BARE_METAL",    "TASK_FINISHED",  "RETRY_FAILED", "DEVICE_CHANGED",    "RESERVED3",    "EVENT_LOG_MESSAGE",
      "UNIQUE",        "RESERVED4",      "CUSTOM_ALARM", "SHUTDOWN",          "POSTPONE_RUN", "AC"};
  // Here the value itself is the index, so unlike the flag functions these give zero a name,
  // "NONE".
  for (uint32_t v = 0; v < run_kinds.size(); ++v) EXPECT_STREQ(RunKindName(v), run_kinds[v]) << v;
  const std::vector<const char*> products = {"NONE", "PILOT", "KDM", "FIXER", "QVS", "UJ", "9X"};
  for (uint32_t v = 0; v < products.size(); ++v) EXPECT_STREQ(ProductName(v), products[v]) << v;
  const std::vector<const char*> platforms = {"NONE", "MORVANE", "WINDOWS", "LINUX", "MACOS"};
  for (uint32_t v = 0; v < platforms.size(); ++v) EXPECT_STREQ(PlatformName(v), platforms[v]) << v;
  // The first value past each table, 24, 7 and 5, must be caught by a bounds check, and so must
  // the largest 32-bit value below.
  EXPECT_STREQ(RunKindName(24), "?");
  EXPECT_STREQ(ProductName(7), "?");
  EXPECT_STREQ(PlatformName(5), "?");
  EXPECT_STREQ(RunKindName(0xFFFFFFFF), "?");
}

struct TextCase {
  // The function that turns one particular flag word into text; it takes the value alone, as the
  // name function and width are settled inside it.
  std::string (*binder)(uint64_t);
  uint64_t value;
  const char* text;
};

TEST(FlagsText, Lines) {
  // Names run from the highest bit down, so 0x11 gives "TIME ENABLED". In 0xFFFFFFF0, 28 of 32
  // bits are set, so the four clear ones are listed after "^ " instead. A set bit without a name
  // still takes its place as "?": 0x600000 is bits 21 and 22, just past the 21 condition names,
  // and gives two.
  const TextCase cases[] = {
      {TaskFlagsText, 0x11, "TIME ENABLED"},
      {TaskFlagsText, 0, ""},
      {TaskFlagsText, 0xFFFFFFFF, "all set!"},
      {TaskFlagsText, 0x80000001, "LOCAL_SYSTEM ENABLED"},
      {ReadOnlyFlagsText, 0xFFFFFFF0, "^ ORDERED_RUN_NOT_CONFIRMED WAITING_STATE_CHECKED ELEVATED DELETED"},
      {ReadOnlyFlagsText, 0x100, "?"},
      {ConditionFlagsText, 0x600000, "? ?"},
      {TaskFlagsExText, 0x40, "UTC_TIME"},
      {TaskFlagsEx2Text, 0x21, "SLEEP_INTERVAL_IN_UTC PREVENT_FROM_SLEEPING"},
      {CapabilitiesText, 0x80000000, "WHEN_AC"},
      {ServiceStatusFlagsText, 0x28000001, "AC SUSPEND SHUTDOWN"},
  };
  // The value is added in hexadecimal so that a failure shows which row it came from.
  for (const TextCase& c : cases) EXPECT_EQ(c.binder(c.value), c.text) << std::hex << c.value;
}

TEST(FlagsText, ThreeQuartersIsTheTurningPoint) {
  // 24 bits set: listed; 25 set: the 7 clear bits are listed after "^ ".
  const std::string named = TaskFlagsText(0x00FFFFFF);
  // 24 names are joined by 23 spaces, with none at the end.
  EXPECT_EQ(std::count(named.begin(), named.end(), ' '), 23);
  // With a start position of 0, rfind tests just the beginning of the text. The highest set bit is
  // 23, so "RESERVED9" must lead and not bit 22, "NO_WAIT_LOGOFF".
  EXPECT_EQ(named.rfind("NO_WAIT_LOGOFF", 0), std::string::npos);
  EXPECT_EQ(named.substr(0, 9), "RESERVED9");
  EXPECT_EQ(TaskFlagsText(0x01FFFFFF),
            "^ LOCAL_SYSTEM JOIN_EXEC_APP NO_ROAM_PROFILE DEFAULT_PROFILE ONCE_DAY_RUN REBOOT DELAY_OR_LOGON");
}

TEST(FlagsText, WidthZeroIsAllSet) {
  // The last argument is the number of bits in the word. With none, no bit is clear and the word
  // counts as full, whereas a zero value in a 32-bit word gives an empty text.
  EXPECT_EQ(FlagsToText(0, TaskFlagName, 0), "all set!");
  EXPECT_EQ(FlagsToText(0x3, TaskFlagName, 2), "all set!");
  // One of two bits is half, below the turning point, so the set bit is listed by name.
  EXPECT_EQ(FlagsToText(0x1, TaskFlagName, 2), "ENABLED");
}

}  // namespace
