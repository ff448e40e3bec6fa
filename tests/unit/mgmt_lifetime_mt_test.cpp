// A manager's lifetime against its own observer thread: callbacks set while other threads
// connect, disconnect and destroy the manager, callbacks that try to stop their own manager, and
// many managers with observers at once. Run under the sanitizers, these show that no thread
// reads what another frees and that no stop waits on itself.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "support/mgmt_ops_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr auto kPatience = std::chrono::seconds(20);
constexpr uint32_t kGlobalChange = 10;
constexpr uint32_t kTaskChange = 3;

std::atomic<uint64_t> g_global_calls{0};

void CountGlobal(uint32_t) { g_global_calls.fetch_add(1); }

void CountTask(const ScheduleManagementGuid*, uint8_t, ScheduleErrorBlob*, void* context) {
  static_cast<std::atomic<uint64_t>*>(context)->fetch_add(1);
}

// Runs `body` on `n` threads that start together; joins them.
template <typename Body>
void OnThreads(size_t n, Body body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (size_t i = 0; i < n; ++i)
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      body(i);
    });
  go.store(true);
  for (std::thread& t : threads) t.join();
}

class ManagerLifetimeTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    task_id = AddNative(NativeRecord(kSampleGuidText));
  }

  void TearDown() override {
    StopPosting();
    ManagementServiceTest::TearDown();
  }

  // Posts a change to every wait id the service has handed out, keeping at most two changes
  // queued per id (ids whose observer has gone are never waited on again).
  void PostToEveryWait(uint32_t type) {
    {
      auto lock = service.Lock();
      for (uint32_t id : run->wait_ids) {
        auto& queue = run->changes[id];
        if (queue.size() >= 2) continue;
        Change change;
        change.key = task_id;
        change.type = type;
        queue.push_back(change);
      }
    }
    service.Notify();
  }

  // A thread that keeps posting task and global changes until StopPosting.
  void StartPosting() {
    posting.store(true);
    poster = std::thread([this] {
      for (uint32_t n = 0; posting.load(); ++n) {
        PostToEveryWait(n % 2 == 0 ? kTaskChange : kGlobalChange);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }

  void StopPosting() {
    posting.store(false);
    if (poster.joinable()) poster.join();
  }

  uint64_t task_id = 0;
  std::atomic<bool> posting{false};
  std::thread poster;
};

TEST_F(ManagerLifetimeTest, CallbacksSetWhileOtherThreadsConnectDisconnectAndDestroy) {
  constexpr int kRounds = 10;
  constexpr int kSteps = 50;
  std::atomic<uint64_t> task_calls{0};
  StartPosting();
  for (int round = 0; round < kRounds; ++round) {
    uint64_t shared = 0;
    ScheduleManagementInit(&shared, 7, 0);
    ASSERT_NE(shared, 0u);
    ASSERT_EQ(ScheduleManagementConnectLocal(&shared, nullptr), 1);
    OnThreads(3, [&](size_t role) {
      for (int step = 0; step < kSteps; ++step) {
        switch (role) {
          case 0:
            ScheduleManagementSetTaskStateChangeCallback(&shared, step % 3 == 2 ? nullptr : &CountTask, &task_calls);
            ScheduleManagementSetGlobalStateChangeCallback(&shared, &CountGlobal);
            break;
          case 1: {
            ErrorRecord record;
            EXPECT_EQ(ScheduleManagementDisconnect(&shared, record.get()), 1);
            break;
          }
          default:
            EXPECT_EQ(ScheduleManagementConnectLocal(&shared, nullptr), 1);
            break;
        }
        // Uneven gaps let the observer get into its requests and waits between the calls.
        std::this_thread::sleep_for(std::chrono::microseconds(400 * ((step + role) % 4)));
      }
    });
    // Destroyed while the observer that this registration starts is (or is about to be) running.
    ScheduleManagementSetGlobalStateChangeCallback(&shared, &CountGlobal);
    ScheduleManagementDestroy(&shared);
    EXPECT_EQ(shared, 0u);
  }
  StopPosting();
}

TEST_F(ManagerLifetimeTest, ManyManagersWithObserversAtOnce) {
  constexpr size_t kManagers = 6;
  constexpr int kCycles = 3;
  std::vector<std::atomic<uint64_t>> calls(kManagers);
  StartPosting();
  OnThreads(kManagers, [&](size_t i) {
    for (int cycle = 0; cycle < kCycles; ++cycle) {
      uint64_t own = 0;
      ScheduleManagementInit(&own, 7, 0);
      ASSERT_NE(own, 0u);
      const uint64_t before = calls[i].load();
      // Registered before the connect, the observer first finds no connection and retries.
      const bool callback_first = (cycle + i) % 2 == 0;
      if (!callback_first) {
        ASSERT_EQ(ScheduleManagementConnectLocal(&own, nullptr), 1);
      }
      ScheduleManagementSetTaskStateChangeCallback(&own, &CountTask, &calls[i]);
      ScheduleManagementSetGlobalStateChangeCallback(&own, &CountGlobal);
      if (callback_first) {
        ASSERT_EQ(ScheduleManagementConnectLocal(&own, nullptr), 1);
      }
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while (calls[i].load() == before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GT(calls[i].load(), before) << "manager " << i << ", cycle " << cycle;
      if (cycle % 2 == 0) {
        ErrorRecord record;
        EXPECT_EQ(ScheduleManagementDisconnect(&own, record.get()), 1);
      }
      ScheduleManagementDestroy(&own);
      EXPECT_EQ(own, 0u);
    }
  });
  StopPosting();
}

// What a callback that acts on its own manager did, reported to the test thread.
struct OwnCall {
  enum class Act { kDestroy, kDisconnect, kRegisterAndConnect };
  Act act = Act::kDestroy;
  uint64_t* handle = nullptr;
  std::mutex mutex;
  std::condition_variable cv;
  bool entered = false;
  bool disconnect_started = false;
  int calls = 0;
  uint64_t handle_after = 0;
  int32_t result = -1;
  uint32_t code = 0;

  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  bool Entered() {
    std::lock_guard<std::mutex> lock(mutex);
    return entered;
  }
};

void ActOnOwnManager(const ScheduleManagementGuid*, uint8_t, ScheduleErrorBlob*, void* context) {
  auto* own = static_cast<OwnCall*>(context);
  int32_t result = -1;
  uint32_t code = 0;
  switch (own->act) {
    case OwnCall::Act::kDestroy:
      ScheduleManagementDestroy(own->handle);
      break;
    case OwnCall::Act::kDisconnect: {
      ErrorRecord record;
      result = ScheduleManagementDisconnect(own->handle, record.get());
      code = record.code();
      break;
    }
    case OwnCall::Act::kRegisterAndConnect: {
      // Uses the manager the way a callback may while the test thread stops this observer: the
      // stop waits for the callback, and nothing the callback calls waits for the stop.
      {
        std::unique_lock<std::mutex> lock(own->mutex);
        own->entered = true;
        own->cv.notify_all();
        own->cv.wait_for(lock, kPatience, [&] { return own->disconnect_started; });
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the stop is under way by now
      ScheduleManagementSetGlobalStateChangeCallback(own->handle, &CountGlobal);
      ScheduleManagementSetTaskStateChangeCallback(own->handle, &ActOnOwnManager, own);
      result = ScheduleManagementConnectLocal(own->handle, nullptr);
      break;
    }
  }
  std::lock_guard<std::mutex> lock(own->mutex);
  ++own->calls;
  own->handle_after = *own->handle;
  own->result = result;
  own->code = code;
  own->cv.notify_all();
}

class OwnCallbackTest : public ManagerLifetimeTest {
 protected:
  // Registers the acting callback and posts task changes until `done`.
  template <typename Done>
  bool PostUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      PostToEveryWait(kTaskChange);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  void Register(OwnCall::Act act) {
    own.act = act;
    own.handle = &handle;
    ScheduleManagementSetTaskStateChangeCallback(&handle, &ActOnOwnManager, &own);
  }

  OwnCall own;
};

TEST_F(OwnCallbackTest, DestroyFromTheManagersOwnCallbackIsRefused) {
  const uint64_t before = handle;
  Register(OwnCall::Act::kDestroy);
  // A second change shows the observer still runs on a live manager after the first call.
  ASSERT_TRUE(PostUntil([&] { return own.Calls() >= 2; }));
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    EXPECT_EQ(own.handle_after, before);
  }
  EXPECT_EQ(ScheduleManagementIsConnected(&handle), 1);
  // The fixture's own Destroy, from this thread, stops the observer and frees the manager.
}

TEST_F(OwnCallbackTest, DisconnectFromTheManagersOwnCallbackFailsWithTheArgumentError) {
  Register(OwnCall::Act::kDisconnect);
  ASSERT_TRUE(PostUntil([&] { return own.Calls() >= 2; }));
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    EXPECT_EQ(own.result, 0);
    EXPECT_EQ(own.code, SchedulerVer3::kErrorMissingArgument);
  }
  EXPECT_EQ(ScheduleManagementIsConnected(&handle), 1);
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementDisconnect(&handle, record.get()), 1);
  EXPECT_EQ(manager().observer, nullptr);
  EXPECT_EQ(ScheduleManagementIsConnected(&handle), 0);
}

TEST_F(OwnCallbackTest, ACallbackRegistersAndConnectsWhileAnotherThreadDisconnects) {
  Register(OwnCall::Act::kRegisterAndConnect);
  ASSERT_TRUE(PostUntil([&] { return own.Entered(); }));
  {
    std::lock_guard<std::mutex> lock(own.mutex);
    own.disconnect_started = true;
    own.cv.notify_all();
  }
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementDisconnect(&handle, record.get()), 1);
  EXPECT_EQ(manager().observer, nullptr);
  std::lock_guard<std::mutex> lock(own.mutex);
  EXPECT_EQ(own.calls, 1);
  EXPECT_EQ(own.result, 1);
}

}  // namespace
