// Searches every heap block that the calling thread releases for secret byte strings.
//
// Include this header in exactly one source file of a test program: it replaces the global
// allocation functions and, outside the sanitizer builds (whose runtimes own malloc and free),
// free itself. While a search is armed on a thread, every block that thread releases through
// operator delete or free is searched for the secrets before it goes back to the allocator.
// Threads of the fake service are never armed, so what the service frees is not searched.
#pragma once

#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCHEDULE_TEST_SEARCHES_FREE 0
#else
#define SCHEDULE_TEST_SEARCHES_FREE 1
extern "C" void __libc_free(void* block);
#endif

namespace ScheduleTest {
namespace FreedBlocks {

// The byte strings searched for in freed blocks of this thread; null: no search.
inline thread_local const std::vector<std::string>* t_secrets = nullptr;
inline thread_local int t_found = 0;

inline void Search(void* block) noexcept {
  if (block == nullptr || t_secrets == nullptr) return;
  const size_t size = malloc_usable_size(block);
  for (const std::string& secret : *t_secrets) {
    if (memmem(block, size, secret.data(), secret.size()) != nullptr) {
      ++t_found;
      return;
    }
  }
}

inline void* Allocate(std::size_t size) {
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

inline void* AllocateOrNull(std::size_t size) noexcept { return std::malloc(size == 0 ? 1 : size); }

inline void Release(void* block) noexcept {
#if SCHEDULE_TEST_SEARCHES_FREE
  std::free(block);  // searched by the replacement of free below
#else
  Search(block);
  std::free(block);
#endif
}

// Runs `call` with the search armed for `secrets`; answers how many released blocks held one.
template <typename Call>
int CountWhile(const std::vector<std::string>& secrets, Call&& call) {
  t_found = 0;
  t_secrets = &secrets;
  call();
  t_secrets = nullptr;
  return t_found;
}

}  // namespace FreedBlocks
}  // namespace ScheduleTest

void* operator new(std::size_t size) { return ScheduleTest::FreedBlocks::Allocate(size); }
void* operator new[](std::size_t size) { return ScheduleTest::FreedBlocks::Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return ScheduleTest::FreedBlocks::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return ScheduleTest::FreedBlocks::AllocateOrNull(size);
}
void operator delete(void* block) noexcept { ScheduleTest::FreedBlocks::Release(block); }
void operator delete[](void* block) noexcept { ScheduleTest::FreedBlocks::Release(block); }
void operator delete(void* block, std::size_t) noexcept { ScheduleTest::FreedBlocks::Release(block); }
void operator delete[](void* block, std::size_t) noexcept { ScheduleTest::FreedBlocks::Release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { ScheduleTest::FreedBlocks::Release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { ScheduleTest::FreedBlocks::Release(block); }

#if SCHEDULE_TEST_SEARCHES_FREE
// Blocks that the library frees with free (its C-level allocations) are searched too.
extern "C" void free(void* block) noexcept {
  ScheduleTest::FreedBlocks::Search(block);
  __libc_free(block);
}
#endif
