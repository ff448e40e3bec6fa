// The EmulatorToken setting: the bearer token that emulated REST calls carry and that the
// simple agent-core client accepts.
#pragma once

#include <string>

namespace Scheduler {
namespace Tolvik {

// The environment variable that sets the token.
constexpr const char* kEmulatorTokenVariable = "MORVANE_SCHEDULE_EMULATOR_TOKEN";

// The token: the variable's value when it is exactly eight upper-case ASCII letters, else the
// library's default. Read anew on every call; callers read it once per emulated call and hand
// the same value to the client and to the request.
std::string GetEmulatorToken();

// True for exactly eight upper-case ASCII letters.
bool IsValidEmulatorToken(const std::string& token);

}  // namespace Tolvik
}  // namespace Scheduler
