// The EmulatorToken setting, read from the environment with a built-in default.
#include "product/schedule/utils/tolvik_client/emulator_token.h"

#include <cstdlib>

namespace Scheduler {
namespace Tolvik {
namespace {

constexpr const char* kDefaultEmulatorToken = "EMULATOR";

}  // namespace

bool IsValidEmulatorToken(const std::string& token) {
  if (token.size() != 8) return false;
  for (const char c : token) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

std::string GetEmulatorToken() {
  const char* value = std::getenv(kEmulatorTokenVariable);
  if (value != nullptr) {
    std::string token(value);
    if (IsValidEmulatorToken(token)) return token;
  }
  return kDefaultEmulatorToken;
}

}  // namespace Tolvik
}  // namespace Scheduler
