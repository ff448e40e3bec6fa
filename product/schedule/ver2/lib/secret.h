// Wiping of memory that held a secret (a password), so that it does not stay behind in a
// message buffer or in freed heap memory.
#pragma once

#include <malloc.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace SchedulerVer3 {

// Zeroes the bytes in a way the compiler does not drop before a free.
inline void WipeSecret(void* bytes, size_t length) noexcept {
  if (bytes != nullptr && length != 0) explicit_bzero(bytes, length);
}

// Frees a block of malloc's (ScheduleAllocMemory's) after wiping all of it: its usable size, so
// that the wipe does not depend on what a record says of the block's length.
inline void FreeWiped(void* block) noexcept {
  if (block == nullptr) return;
  WipeSecret(block, malloc_usable_size(block));
  std::free(block);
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

// An allocator that wipes every block before it is released: containers and shared records that
// may hold a secret (a task record with its password) use it, so that no copy outlives them in
// freed memory, whatever way the container gives its storage back (a node erased, a shared
// record's last owner gone, an exception).
template <typename T>
class WipingAllocator {
 public:
  using value_type = T;

  WipingAllocator() noexcept = default;
  template <typename U>
  WipingAllocator(const WipingAllocator<U>&) noexcept {}  // NOLINT(google-explicit-constructor)

  T* allocate(size_t count) { return std::allocator<T>().allocate(count); }
  void deallocate(T* block, size_t count) noexcept {
    WipeSecret(block, count * sizeof(T));
    std::allocator<T>().deallocate(block, count);
  }

  template <typename U>
  bool operator==(const WipingAllocator<U>&) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const WipingAllocator<U>&) const noexcept {
    return false;
  }
};

}  // namespace SchedulerVer3
