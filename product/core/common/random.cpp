// Random bytes: "/dev/urandom", opened once per process, else the C library's generator.
#include "product/core/common/random.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "product/core/common/safe_close.h"

namespace Common {
namespace detail {
namespace {

// Shared by all devices, so a later short read continues the rand() sequence instead of seeding it
// again.
std::once_flag g_seeded;

}  // namespace

uint32_t RandomDevice::Read(uint8_t* buffer, uint32_t length) {
  // A failed open is final: descriptor_ stays negative and later calls return 0. The flag also
  // stays used after Close, so a closed device is not reopened.
  std::call_once(opened_, [this] {
    ++attempts_;
    const int fd = ::open(path_, O_RDONLY);
    if (fd >= 0) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    descriptor_ = fd;
  });
  if (descriptor_ < 0) return 0;
  uint32_t filled = 0;
  while (filled < length) {
    // Short reads resume where the last one ended: with length 16 and 10 bytes received, the next
    // call asks for 6 at buffer + 10.
    const ssize_t got = ::read(descriptor_, buffer + filled, length - filled);
    if (got > 0) {
      filled += uint32_t(got);
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;  // a failure, or a device that delivers nothing
    }
  }
  return filled;
}

void RandomDevice::Close() {
  if (descriptor_ >= 0) {
    SafeClose(descriptor_);
    descriptor_ = -1;
  }
}

void FillRandom(RandomDevice& device, uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr || length == 0) return;
  uint32_t filled = device.Read(buffer, length);
  if (filled == length) return;
  std::call_once(g_seeded, [] { std::srand(unsigned(std::time(nullptr))); });
  for (; filled < length; ++filled) buffer[filled] = uint8_t(std::rand());
}

}  // namespace detail

namespace {

detail::RandomDevice& Urandom() {
  static detail::RandomDevice* device = [] {
    // Nothing deletes this object, so a call made during exit, after Close, still finds it, reads
    // 0 bytes and takes the rand() path.
    auto* d = new detail::RandomDevice("/dev/urandom");
    std::atexit([] { Urandom().Close(); });
    return d;
  }();
  return *device;
}

}  // namespace

bool GetRandomBytes(uint8_t* buffer, uint32_t length) {
  detail::FillRandom(Urandom(), buffer, length);
  return true;
}

}  // namespace Common
