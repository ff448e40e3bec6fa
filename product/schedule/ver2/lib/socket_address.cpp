// The service's socket address, built once per process.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_methods_u"

#include "product/schedule/ver2/lib/socket_address.h"

#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "file/dir.h"
#include "product/core/common/message.h"
#include "product/core/common/text.h"
#include "product/core/file/dir_helpers.h"
#include "product/core/file/unix/posix_dir.h"

namespace SchedulerVer3 {
namespace {

// Works out where the service listens and keeps the result for the whole process.
// ServiceSocketAddress is the entry: it has BuildSocketAddress fill a local address, which in turn
// takes the directory from GetSocketDirectory, and publishes it in one shared state. The mutex
// there serialises builders, while the `built` flag lets later callers read the address without
// locking.
constexpr const char* kSocketName = "socket";

// Each UTF-16 unit becomes its low 8 bits.
std::string Narrow(const std::u16string& text) {
  std::string out;
  for (const char16_t unit : text) out.push_back(static_cast<char>(unit & 0xFF));
  return out;
}

// `address` is written only under the mutex and while `built` is false; once a reader sees `built`
// true, it uses the address without the lock.
struct AddressState {
  std::mutex mutex;
  std::atomic<bool> built{false};
  sockaddr_un address{};
};

// A function-local static is constructed on first use, and the language makes that safe when
// several threads arrive together.
AddressState& State() {
  static AddressState state;
  return state;
}

}  // namespace

i_dir* GetSocketDirectory() {
  // Catalogue texts may lie at odd offsets of the image.
  const std::u16string maker = Common::ReadUnalignedText(Common::LookupMessage(Common::Msg::kMakerName));
  const std::u16string service = Common::ReadUnalignedText(Common::LookupMessage(Common::Msg::kServiceDirName));
  if (maker.empty() || service.empty()) return nullptr;
  std::unique_ptr<i_dir> lib;
  {
    // The root directory is needed only to open the library directory and is released at the end
    // of this block.
    std::unique_ptr<posix_dir> root(OpenCurrentDir());
    if (!root) return nullptr;
    lib.reset(root->OpenSpecialDir(SpecialDir::kVarLib));
  }
  if (!lib) return nullptr;
  const std::u16string name = maker + u"/" + service;
  return lib->OpenDir(name.c_str());
}

bool BuildSocketAddress(sockaddr_un& address) {
  // The zeroes also end the path, since the copy below brings no NUL of its own.
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  std::unique_ptr<i_dir> dir(GetSocketDirectory());
  if (!dir) return false;
  {
    // No iterator for the directory itself is taken as a sign that it does not exist. Creation is
    // tried only when the object is also a rio_dir.
    std::unique_ptr<i_dir::iterator> self(dir->GetSelfIterator());
    if (!self) {
      // Missing: create it with its parents. A failure shows at the connect.
      if (auto* writable = dynamic_cast<rio_dir*>(dir.get())) CreateDirRecursive(*writable);
    }
  }
  const char16_t* wide = dir->GetPath();
  // This check also guarantees that `path` is not empty when back() is called on it.
  if (wide == nullptr || *wide == 0) return false;
  std::string path = Narrow(wide);
  // The directory's path ends with its separator.
  if (path.back() != '/') path.push_back('/');
  path += kSocketName;
  // Leaves at least the last byte of the field at zero: with a 108-byte field, a path of 120 bytes
  // is copied for 107.
  const size_t n = path.size() < sizeof address.sun_path - 1 ? path.size() : sizeof address.sun_path - 1;
  std::memcpy(address.sun_path, path.data(), n);
  return true;
}

const sockaddr_un* ServiceSocketAddress() {
  AddressState& state = State();
  if (!state.built.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(state.mutex);
    // Checked again under the lock, because another thread may have finished the build while this
    // one waited.
    if (!state.built.load(std::memory_order_relaxed)) {
      // Built in a local first, so a failure leaves the shared state as it was.
      sockaddr_un address;
      if (!BuildSocketAddress(address)) return nullptr;
      state.address = address;
      // Must follow the copy: the release store, paired with the acquire load above, makes the
      // finished address visible to whoever sees the flag set.
      state.built.store(true, std::memory_order_release);
    }
  }
  return &state.address;
}

namespace detail {

// Only the flag is cleared. The next build overwrites the same object, so pointers handed out
// earlier then show the new address.
void ResetSocketAddress() {
  AddressState& state = State();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.built.store(false, std::memory_order_release);
}

}  // namespace detail
}  // namespace SchedulerVer3
