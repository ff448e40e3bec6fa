// Memory running out while the transport stores its own error: the export fails with the
// out-of-memory error instead of letting the exception through its C interface, and the
// exchange's socket and the block's mutex are released on the way out all the same.
//
// This program replaces the global allocation functions, so that a test can make the next
// allocations of any code (the library's included) fail.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "schedule.h"
#include "support/service_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

std::atomic<int> g_failing_allocations{0};

void* Allocate(std::size_t size) {
  int pending = g_failing_allocations.load();
  while (pending > 0) {
    if (g_failing_allocations.compare_exchange_weak(pending, pending - 1)) throw std::bad_alloc();
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* block) noexcept { std::free(block); }
void operator delete[](void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete[](void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { std::free(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { std::free(block); }

namespace {

using namespace ScheduleTest;

constexpr uint32_t kConnectFailedCode = 0x90000 + 15005 + 2000;

int LowestFreeDescriptor() {
  const int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

class TransportOutOfMemoryTest : public ServiceTest {
  bool StartService() const override { return false; }
};

TEST_F(TransportOutOfMemoryTest, SocketAndLockAreReleasedWhenStoringTheTransportErrorRunsOutOfMemory) {
  ErrorRecord record;
  // A first request builds the socket address and loads the catalogue texts, so that the next
  // allocation after the failed connect is the one that stores its error.
  ASSERT_EQ(ScheduleDeleteTask(handle(), 5, record.get()), 0);
  ASSERT_EQ(record.code(), kConnectFailedCode);
  const int lowest = LowestFreeDescriptor();
  ASSERT_GE(lowest, 0);

  bool escaped = false;
  int32_t result = 1;
  g_failing_allocations.store(1);
  try {
    result = ScheduleDeleteTask(handle(), 5, record.get());
  } catch (...) {
    escaped = true;
  }
  g_failing_allocations.store(0);

  EXPECT_FALSE(escaped) << "an exception left the C interface";
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record.code(), 0xFFF2u);
  EXPECT_EQ(LowestFreeDescriptor(), lowest) << "the socket of the failed exchange is still open";
  // The block's mutex was released: the next request on the handle runs.
  EXPECT_EQ(ScheduleDeleteTask(handle(), 5, record.get()), 0);
  EXPECT_EQ(record.code(), kConnectFailedCode);
}

}  // namespace
