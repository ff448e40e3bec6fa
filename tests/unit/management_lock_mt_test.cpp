// The manager's mutex in the export frame, seen from a second thread: an operation of the locked
// frame runs with the mutex held (and may take it again), one of the plain frame without it, and
// the mutex is free again once the export returns.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cerrno>
#include <thread>

#include "product/schedule/management/schedule_manager.h"

namespace {

namespace Management = SchedulerVer3::ScheduleManagement;

// The result of pthread_mutex_trylock on the manager's mutex from another thread (which releases
// it again when it got it).
int TryLockElsewhere(Management::ScheduleManager& manager) {
  int result = -1;
  std::thread other([&] {
    result = pthread_mutex_trylock(&manager.mutex);
    if (result == 0) pthread_mutex_unlock(&manager.mutex);
  });
  other.join();
  return result;
}

class ManagerMutex : public ::testing::Test {
 protected:
  void SetUp() override { ScheduleManagementInit(&handle, 3, 0); }
  void TearDown() override { ScheduleManagementDestroy(&handle); }
  uint64_t handle = 0;
};

TEST_F(ManagerMutex, LockedFrameHoldsTheMutexForTheWholeOperation) {
  int during = -1;
  int nested = -1;
  const int32_t result = Management::RunLockedOperation(&handle, nullptr, true, [&](Management::ScheduleManager& m) {
    during = TryLockElsewhere(m);
    // An operation may run another one of the same manager.
    nested = Management::RunLockedOperation(&handle, nullptr, true,
                                            [](Management::ScheduleManager&) { return Common::Error(); });
    return Common::Error();
  });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(during, EBUSY);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(TryLockElsewhere(*Management::ManagerOf(&handle)), 0);
}

TEST_F(ManagerMutex, PlainFrameLeavesTheMutexToTheOperation) {
  int during = -1;
  Management::RunOperation(&handle, nullptr, true, [&](Management::ScheduleManager& m) {
    during = TryLockElsewhere(m);
    return Common::Error();
  });
  EXPECT_EQ(during, 0);
}

TEST_F(ManagerMutex, MutexIsReleasedWhenTheOperationThrows) {
  Management::RunLockedOperation(&handle, nullptr, true,
                                 [](Management::ScheduleManager&) -> Common::Error { throw std::bad_alloc(); });
  EXPECT_EQ(TryLockElsewhere(*Management::ManagerOf(&handle)), 0);
}

}  // namespace
