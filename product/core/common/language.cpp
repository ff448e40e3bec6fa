// Placeholder listener registry; language selection proper replaces it.
#include "product/core/common/language.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace Common {
namespace {

std::recursive_mutex& ListenerMutex() {
  static std::recursive_mutex m;
  return m;
}

std::vector<LanguageListener>& Listeners() {
  static std::vector<LanguageListener> v;
  return v;
}

}  // namespace

bool RegisterLanguageListener(LanguageListener listener) {
  std::lock_guard<std::recursive_mutex> lock(ListenerMutex());
  auto& v = Listeners();
  if (std::find(v.begin(), v.end(), listener) != v.end()) return false;
  v.push_back(listener);
  listener();
  return true;
}

void UnregisterLanguageListener(LanguageListener listener) {
  std::lock_guard<std::recursive_mutex> lock(ListenerMutex());
  auto& v = Listeners();
  v.erase(std::remove(v.begin(), v.end(), listener), v.end());
}

}  // namespace Common
