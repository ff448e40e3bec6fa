// Wiping of memory that held a secret (a password), so that it does not stay behind in a
// message buffer or in freed heap memory.
#pragma once

#include <cstddef>
#include <cstring>

namespace SchedulerVer3 {

// Zeroes the bytes in a way the compiler does not drop before a free.
inline void WipeSecret(void* bytes, size_t length) noexcept {
  if (bytes != nullptr && length != 0) explicit_bzero(bytes, length);
}

// Wipes a range when it goes out of scope, on every way out.
class SecretWipe {
 public:
  SecretWipe(void* bytes, size_t length) noexcept : bytes_(bytes), length_(length) {}
  ~SecretWipe() { WipeSecret(bytes_, length_); }
  SecretWipe(const SecretWipe&) = delete;
  SecretWipe& operator=(const SecretWipe&) = delete;

 private:
  void* bytes_;
  size_t length_;
};

// Wipes a string's or a vector's elements when it goes out of scope. The container must not grow
// after it held the secret, since growing frees its old storage unwiped.
template <typename Container>
class WipeOnExit {
 public:
  explicit WipeOnExit(Container& container) noexcept : container_(container) {}
  ~WipeOnExit() { WipeSecret(container_.data(), container_.size() * sizeof(typename Container::value_type)); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Container& container_;
};

}  // namespace SchedulerVer3
