// Names of the flag bits and enumeration values of the task record and the service status.
#pragma once

#include <cstdint>
#include <string>

namespace SchedulerVer3 {

// Each answers the name of a value that is exactly one named bit of its flag word, else "?".
const char* TaskFlagName(uint64_t bit);           // Flags
const char* TaskFlagExName(uint64_t bit);         // FlagsEx
const char* TaskFlagEx2Name(uint64_t bit);        // FlagsEx2
const char* ConditionFlagName(uint64_t bit);      // FlagsLater, LastTryFailFlags
const char* ReadOnlyFlagName(uint64_t bit);       // ReadOnlyFlags
const char* CapabilityName(uint64_t bit);         // Capabilities of the service status
const char* ServiceStatusFlagName(uint64_t bit);  // Flags of the service status

// Names of values; a value past the table answers "?".
const char* RunKindName(uint32_t value);   // RunKind, 0-23
const char* ProductName(uint32_t value);   // Product, 0-6
const char* PlatformName(uint32_t value);  // operating system of the machine, 0-4

using FlagNameFunction = const char* (*)(uint64_t bit);

// The names of the set bits, highest first, separated by blanks. A word with all `width`
// bits set is "all set!"; one with more than three quarters set is "^ " and the names of
// the clear bits.
std::string FlagsToText(uint64_t value, FlagNameFunction name, uint32_t width);

std::string TaskFlagsText(uint64_t value);
std::string TaskFlagsExText(uint64_t value);
std::string TaskFlagsEx2Text(uint64_t value);
std::string ConditionFlagsText(uint64_t value);
std::string ReadOnlyFlagsText(uint64_t value);
std::string CapabilitiesText(uint64_t value);
std::string ServiceStatusFlagsText(uint64_t value);

}  // namespace SchedulerVer3
