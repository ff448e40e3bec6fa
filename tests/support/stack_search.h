// Searches the stack memory that a call leaves behind for secret byte strings.
//
// The call runs on a thread of its own whose stack is a zero-filled mapping that the test owns,
// so once the thread has ended every byte its frames wrote (copies on the stack that were not
// wiped before their function returned) can still be read and searched.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace ScheduleTest {
namespace StackSearch {

// Enough for the deepest call of the library; a guard page below it turns an overflow into a
// crash instead of a write into other memory.
constexpr size_t kStackBytes = size_t{8} << 20;

// Byte by byte, so that what the address sanitizer thinks of frames that are gone plays no part.
__attribute__((no_sanitize("address"))) inline size_t Occurrences(const unsigned char* bytes, size_t size,
                                                                  const std::string& secret) {
  size_t found = 0;
  if (secret.empty() || secret.size() > size) return 0;
  for (size_t at = 0; at + secret.size() <= size; ++at) {
    size_t i = 0;
    while (i < secret.size() && bytes[at + i] == static_cast<unsigned char>(secret[i])) ++i;
    if (i == secret.size()) ++found;
  }
  return found;
}

inline void* RunCall(void* call) {
  (*static_cast<std::function<void()>*>(call))();
  return nullptr;
}

// Runs `call` on a thread with a stack of the test's own and answers how many times the secrets
// stand in that stack after the thread has ended.
inline int CountAfter(const std::vector<std::string>& secrets, std::function<void()> call) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  void* mapping = mmap(nullptr, page + kStackBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapping == MAP_FAILED) {
    ADD_FAILURE() << "no memory for the searched stack: " << std::strerror(errno);
    return -1;
  }
  auto* base = static_cast<unsigned char*>(mapping);
  int found = -1;
  pthread_attr_t attr;
  pthread_t thread;
  if (mprotect(base, page, PROT_NONE) != 0 || pthread_attr_init(&attr) != 0) {
    ADD_FAILURE() << "the searched stack cannot be set up";
  } else {
    if (pthread_attr_setstack(&attr, base + page, kStackBytes) != 0 ||
        pthread_create(&thread, &attr, &RunCall, &call) != 0) {
      ADD_FAILURE() << "no thread on the searched stack";
    } else {
      pthread_join(thread, nullptr);
      found = 0;
      for (const std::string& secret : secrets)
        found += static_cast<int>(Occurrences(base + page, kStackBytes, secret));
    }
    pthread_attr_destroy(&attr);
  }
  munmap(mapping, page + kStackBytes);
  return found;
}

}  // namespace StackSearch
}  // namespace ScheduleTest
