// Memory running out while ScheduleGetServiceStatus refuses a null status pointer: storing the
// missing-argument error fails, and the export answers 0 instead of letting the allocation
// failure through its C interface.
//
// This program puts its own malloc in front of the C library's, so that a test can make the
// allocations of the calling thread fail, the library's ScheduleAllocMemory included. Under a
// sanitizer, which brings its own allocator, the program does not replace malloc and skips.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "schedule.h"
#include "support/error_record.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SCHEDULE_TEST_OWN_MALLOC 0
#else
#define SCHEDULE_TEST_OWN_MALLOC 1
#endif

namespace {

// Allocations of this thread that are still to fail; -1 fails all of them.
thread_local int t_failing_allocations = 0;

}  // namespace

#if SCHEDULE_TEST_OWN_MALLOC
extern "C" void* __libc_malloc(std::size_t size);

extern "C" void* malloc(std::size_t size) {
  if (t_failing_allocations != 0) {
    if (t_failing_allocations > 0) --t_failing_allocations;
    return nullptr;
  }
  return __libc_malloc(size);
}
#endif

namespace {

using ScheduleTest::ErrorRecord;

constexpr uint32_t kMissingArgumentCode = 0x901F6;
constexpr uint32_t kOutOfMemoryCode = 0xFFF2;

struct Outcome {
  bool escaped = false;
  int32_t result = -1;
};

template <typename Call>
Outcome RunFailing(int failing, Call&& call) {
  Outcome outcome;
  t_failing_allocations = failing;
  try {
    outcome.result = call();
  } catch (...) {
    outcome.escaped = true;
  }
  t_failing_allocations = 0;
  return outcome;
}

class StatusOutOfMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SCHEDULE_TEST_OWN_MALLOC) GTEST_SKIP() << "a sanitizer owns the allocator";
  }
};

TEST_F(StatusOutOfMemory, NullStatusWithNoMemoryLeftFailsWithoutAnException) {
  ErrorRecord record;
  record.FillWithOldError();
  const Outcome outcome = RunFailing(-1, [&] { return ScheduleGetServiceStatus(nullptr, nullptr, record.get()); });
  EXPECT_FALSE(outcome.escaped) << "an exception left the C interface";
  EXPECT_EQ(outcome.result, 0);
  // Not even the out-of-memory error could be stored.
  EXPECT_TRUE(record.empty());

  // With memory back the same call stores its error as always.
  EXPECT_EQ(ScheduleGetServiceStatus(nullptr, nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
}

TEST_F(StatusOutOfMemory, NullCapabilitiesWhoseErrorCannotBeStoredGivesTheOutOfMemoryError) {
  // The error node and then its serialized form cannot be allocated; the out-of-memory error
  // still can.
  ErrorRecord record;
  const Outcome outcome = RunFailing(2, [&] { return ScheduleGetCapabilities(nullptr, nullptr, record.get()); });
  EXPECT_FALSE(outcome.escaped) << "an exception left the C interface";
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(record.code(), kOutOfMemoryCode);
}

}  // namespace
