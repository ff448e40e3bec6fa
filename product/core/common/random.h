// Random bytes from the system's random device, with the C library's generator as fallback.
#pragma once

#include <cstdint>
#include <mutex>

namespace Common {

// Fills `length` bytes from "/dev/urandom"; whatever the device cannot deliver is filled with
// the low bytes of rand() calls (seeded once with the time). Always answers true.
bool GetRandomBytes(uint8_t* buffer, uint32_t length);

namespace detail {

// One random device: opened at most once per object, even when threads race on first use,
// and closed at exit.
class RandomDevice {
 public:
  explicit RandomDevice(const char* path) : path_(path) {}
  RandomDevice(const RandomDevice&) = delete;
  RandomDevice& operator=(const RandomDevice&) = delete;

  // Reads up to length bytes; answers how many arrived before the device failed or ran dry.
  uint32_t Read(uint8_t* buffer, uint32_t length);
  // Number of open attempts so far (0 or 1).
  int OpenAttempts() const { return attempts_; }
  void Close();

 private:
  const char* path_;
  std::once_flag opened_;
  int descriptor_ = -1;
  int attempts_ = 0;
};

// Fills `length` bytes from the device, the rest from rand().
void FillRandom(RandomDevice& device, uint8_t* buffer, uint32_t length);

}  // namespace detail
}  // namespace Common
