// Constant-time comparison of tokens.
#include "product/schedule/utils/tolvik_client/token_compare.h"

#include <algorithm>
#include <cstddef>

namespace Scheduler {
namespace Tolvik {

bool TokensEqual(const std::string& presented, const std::string& accepted) noexcept {
  const size_t length = std::max(presented.size(), accepted.size());
  // Volatile keeps the compiler from ending the loop at the first difference.
  volatile unsigned char difference = presented.size() == accepted.size() ? 0 : 1;
  for (size_t i = 0; i < length; ++i) {
    const unsigned char a = i < presented.size() ? static_cast<unsigned char>(presented[i]) : 0;
    const unsigned char b = i < accepted.size() ? static_cast<unsigned char>(accepted[i]) : 0;
    difference = static_cast<unsigned char>(difference | (a ^ b));
  }
  return difference == 0;
}

}  // namespace Tolvik
}  // namespace Scheduler
