// The service's socket address, built once per process.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_methods_u"

#include "product/schedule/ver2/lib/socket_address.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "product/core/common/message.h"

namespace SchedulerVer3 {
namespace {

constexpr const char* kServiceRoot = "/var/lib/";
constexpr const char* kSocketName = "socket";

// Each UTF-16 unit becomes its low 8 bits.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (; *text != 0; ++text) out.push_back(static_cast<char>(*text & 0xFF));
  return out;
}

// Makes every missing level of `path` (absolute, ending with "/"); an existing level is fine.
void CreateMissingLevels(const std::string& path) {
  for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string level = path.substr(0, slash);
    struct stat st {};
    if (::stat(level.c_str(), &st) == 0) continue;
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return;
  }
}

struct AddressState {
  std::mutex mutex;
  std::atomic<bool> built{false};
  sockaddr_un address{};
};

AddressState& State() {
  static AddressState state;
  return state;
}

}  // namespace

bool GetSocketDirectory(std::string& path) {
  path.clear();
  const char16_t* maker = Common::LookupMessage(Common::Msg::kMakerName);
  const char16_t* service = Common::LookupMessage(Common::Msg::kServiceDirName);
  if (maker == nullptr || service == nullptr || *maker == 0 || *service == 0) return false;
  path = kServiceRoot + Narrow(maker) + "/" + Narrow(service) + "/";
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) CreateMissingLevels(path);
  return true;
}

bool BuildSocketAddress(sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::string path;
  if (!GetSocketDirectory(path) || path.empty()) return false;
  // The directory's path ends with its separator.
  if (path.back() != '/') path.push_back('/');
  path += kSocketName;
  const size_t n = path.size() < sizeof address.sun_path - 1 ? path.size() : sizeof address.sun_path - 1;
  std::memcpy(address.sun_path, path.data(), n);
  return true;
}

const sockaddr_un* ServiceSocketAddress() {
  AddressState& state = State();
  if (!state.built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.built.load(std::memory_order_relaxed)) {
      sockaddr_un address;
      if (!BuildSocketAddress(address)) return nullptr;
      state.address = address;
      state.built.store(true, std::memory_order_release);
    }
  }
  return &state.address;
}

namespace detail {

void ResetSocketAddress() {
  AddressState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.built.store(false, std::memory_order_release);
}

}  // namespace detail
}  // namespace SchedulerVer3
