// Comparison of secrets whose time does not tell where they differ.
#pragma once

#include <string>

namespace Scheduler {
namespace Tolvik {

// True when the two texts are equal byte for byte. Every byte of the longer text is looked at
// whatever the contents, so the time depends on the lengths only.
bool TokensEqual(const std::string& presented, const std::string& accepted) noexcept;

}  // namespace Tolvik
}  // namespace Scheduler
