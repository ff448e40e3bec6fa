// A manager's lifetime against its own observer thread: callbacks set while other threads
// connect, disconnect and destroy the manager, callbacks that try to stop their own manager, many
// managers with observers at once, and managers whose callbacks act on each other. Run under the
// sanitizers, these show that no thread reads what another frees and that no stop waits on
// itself or, through another manager's callback, on a lock that its own stop holds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/hang_watchdog.h"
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
    const uint64_t tasks_before = task_calls.load();
    const uint64_t globals_before = g_global_calls.load();
    // Destroyed while the observer that this registration starts is (or is about to be) running.
    ScheduleManagementSetGlobalStateChangeCallback(&shared, &CountGlobal);
    bool reported = true;
    if (round % 2 == 1) {
      // In odd rounds only once the observer, connected again, has reported changes to both
      // callbacks: the stops and starts of the rounds left it working.
      EXPECT_EQ(ScheduleManagementConnectLocal(&shared, nullptr), 1);
      ScheduleManagementSetTaskStateChangeCallback(&shared, &CountTask, &task_calls);
      const auto deadline = std::chrono::steady_clock::now() + kPatience;
      while ((task_calls.load() == tasks_before || g_global_calls.load() == globals_before) &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GT(task_calls.load(), tasks_before) << "round " << round << ": no task change reached the task callback";
      EXPECT_GT(g_global_calls.load(), globals_before)
          << "round " << round << ": no global change reached the global callback";
      reported = task_calls.load() > tasks_before && g_global_calls.load() > globals_before;
    }
    ScheduleManagementDestroy(&shared);
    EXPECT_EQ(shared, 0u);
    if (!reported) break;  // one silent observer says it all; the others would wait as long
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

// ---- Managers whose callbacks act on each other ----

// A ring of managers whose task callbacks act on the others in turn. A callback registers
// callbacks on and connects any other manager, and stops (disconnects or destroys) only managers
// after its own in the ring: two callbacks that stop each other's managers would each wait for the
// other to return (schedule.h).
enum class Phase { kQuiet, kMix, kDestroy };

struct Ring;

struct Member {
  Ring* ring = nullptr;
  size_t index = 0;
  uint64_t handle = 0;
  std::atomic<bool> claimed{false};  // destroy phase: the one that claims the manager destroys it
  std::atomic<uint64_t> steps{0};    // this manager's task callbacks so far, to pick each one's act
  // The call that the manager's own test thread and its callback are in, for the watchdog.
  std::atomic<const char*> thread_in{nullptr};
  std::atomic<const char*> callback_in{nullptr};
};

struct Ring {
  explicit Ring(size_t n) {
    for (size_t i = 0; i < n; ++i) {
      members.push_back(std::make_unique<Member>());
      members.back()->ring = this;
      members.back()->index = i;
    }
  }

  // The manager that a member's callback acts on at its `step`: each of the others in turn.
  Member& Target(const Member& member, uint64_t step) {
    const size_t n = members.size();
    return *members[(member.index + 1 + step / 4 % (n - 1)) % n];
  }
  static bool MayStop(const Member& member, const Member& target) { return target.index > member.index; }

  std::string Describe() const {
    static const char* const kPhases[] = {"quiet", "mix", "destroy"};
    std::ostringstream out;
    out << members.size() << " managers, round " << round.load() << ", " << kPhases[static_cast<int>(phase.load())]
        << " phase, " << active.load() << " callbacks under way;";
    for (const auto& member : members) {
      const char* thread_in = member->thread_in.load();
      const char* callback_in = member->callback_in.load();
      out << " manager " << member->index << ": its thread in " << (thread_in ? thread_in : "nothing")
          << ", its callback in " << (callback_in ? callback_in : "nothing") << ";";
    }
    return out.str();
  }

  std::vector<std::unique_ptr<Member>> members;
  std::atomic<int> round{0};
  std::atomic<Phase> phase{Phase::kQuiet};
  std::atomic<int> active{0};                  // callbacks between their look at the phase and their end
  std::atomic<uint64_t> acts{0};               // callbacks that acted on another manager in the mix phase
  std::atomic<uint64_t> callback_destroys{0};  // managers destroyed by a callback
  std::atomic<size_t> destroyed{0};            // managers destroyed in this round
  HangWatchdog* watchdog = nullptr;
};

// Marks the call a thread is in for the watchdog's message.
class InCall {
 public:
  InCall(std::atomic<const char*>& where, const char* call) : where_(where) { where_.store(call); }
  ~InCall() { where_.store(nullptr); }
  InCall(const InCall&) = delete;
  InCall& operator=(const InCall&) = delete;

 private:
  std::atomic<const char*>& where_;
};

void ActOnOthers(const ScheduleManagementGuid*, uint8_t, ScheduleErrorBlob*, void* context) {
  Member& self = *static_cast<Member*>(context);
  Ring& ring = *self.ring;
  ring.active.fetch_add(1);
  const Phase phase = ring.phase.load();
  const uint64_t step = self.steps.fetch_add(1);
  Member& next = ring.Target(self, step);
  // A short stay in the callback lets the stops of the managers meet callbacks under way.
  std::this_thread::sleep_for(std::chrono::microseconds(150 * (step % 3)));
  if (phase == Phase::kMix) {
    switch (Ring::MayStop(self, next) ? step % 4 : step % 3) {
      case 0: {
        const InCall in(self.callback_in, "ScheduleManagementSetTaskStateChangeCallback");
        ScheduleManagementSetTaskStateChangeCallback(&next.handle, &ActOnOthers, &next);
        break;
      }
      case 1: {
        const InCall in(self.callback_in, "ScheduleManagementSetGlobalStateChangeCallback");
        ScheduleManagementSetGlobalStateChangeCallback(&next.handle, &CountGlobal);
        break;
      }
      case 2: {
        const InCall in(self.callback_in, "ScheduleManagementConnectLocal");
        EXPECT_EQ(ScheduleManagementConnectLocal(&next.handle, nullptr), 1);
        break;
      }
      default: {
        const InCall in(self.callback_in, "ScheduleManagementDisconnect");
        ErrorRecord record;
        EXPECT_EQ(ScheduleManagementDisconnect(&next.handle, record.get()), 1) << record.code();
        break;
      }
    }
    ring.acts.fetch_add(1);
    ring.watchdog->Progress();
  } else if (phase == Phase::kDestroy && Ring::MayStop(self, next) && !next.claimed.exchange(true)) {
    {
      const InCall in(self.callback_in, "ScheduleManagementDestroy");
      ScheduleManagementDestroy(&next.handle);
    }
    EXPECT_EQ(next.handle, 0u);
    ring.callback_destroys.fetch_add(1);
    ring.destroyed.fetch_add(1);
    ring.watchdog->Progress();
  }
  ring.active.fetch_sub(1);
}

class CrossManagerTest : public ManagerLifetimeTest, public ::testing::WithParamInterface<size_t> {
 protected:
  // Waits, under the watchdog, until `done`.
  template <typename Done>
  static void Await(Done done) {
    while (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  // Ends a phase: no callback acts any more once those under way have returned.
  static void Quieten(Ring& ring) {
    ring.phase.store(Phase::kQuiet);
    Await([&] { return ring.active.load() == 0; });
  }

  // Connects every manager and registers the acting callback, which starts its observer.
  static void ConnectAndRegister(Ring& ring) {
    for (auto& member : ring.members) {
      ASSERT_EQ(ScheduleManagementConnectLocal(&member->handle, nullptr), 1);
      ScheduleManagementSetTaskStateChangeCallback(&member->handle, &ActOnOthers, member.get());
    }
  }
};

TEST_P(CrossManagerTest, CallbacksActOnEachOthersManagersWhileThreadsDisconnectAndDestroyThem) {
  constexpr int kRounds = 16;
  constexpr int kSteps = 15;
  Ring ring(GetParam());
  HangWatchdog watchdog(std::chrono::seconds(5), [&] { return "a call in " + ring.Describe(); });
  ring.watchdog = &watchdog;
  StartPosting();
  for (int round = 0; round < kRounds; ++round) {
    ring.round.store(round);
    for (auto& member : ring.members) {
      member->claimed.store(false);
      ScheduleManagementInit(&member->handle, 7, 0);
      ASSERT_NE(member->handle, 0u);
    }
    ring.destroyed.store(0);

    // Each manager's own thread disconnects, connects and registers again while the callbacks
    // register, connect and disconnect on the other managers.
    ring.phase.store(Phase::kMix);
    ConnectAndRegister(ring);
    OnThreads(ring.members.size(), [&](size_t i) {
      Member& member = *ring.members[i];
      for (int step = 0; step < kSteps; ++step) {
        {
          const InCall in(member.thread_in, "ScheduleManagementDisconnect");
          ErrorRecord record;
          EXPECT_EQ(ScheduleManagementDisconnect(&member.handle, record.get()), 1) << record.code();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 * ((step + i) % 4)));
        {
          const InCall in(member.thread_in, "ScheduleManagementConnectLocal");
          EXPECT_EQ(ScheduleManagementConnectLocal(&member.handle, nullptr), 1);
        }
        {
          const InCall in(member.thread_in, "ScheduleManagementSetTaskStateChangeCallback");
          ScheduleManagementSetTaskStateChangeCallback(&member.handle, &ActOnOthers, &member);
        }
        watchdog.Progress();
        std::this_thread::sleep_for(std::chrono::microseconds(300 * ((step + 2 * i) % 3)));
      }
    });
    Quieten(ring);

    // Each manager is destroyed once: by its own thread or by another manager's callback,
    // whichever claims it first. In odd rounds the threads leave the callbacks a while to come first.
    ConnectAndRegister(ring);
    ring.phase.store(Phase::kDestroy);
    OnThreads(ring.members.size(), [&](size_t i) {
      Member& member = *ring.members[i];
      const auto until = std::chrono::steady_clock::now() +
                         (round % 2 == 1 ? std::chrono::milliseconds(50) : std::chrono::milliseconds((round + i) % 3));
      while (!member.claimed.load() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (member.claimed.exchange(true)) return;
      {
        const InCall in(member.thread_in, "ScheduleManagementDestroy");
        ScheduleManagementDestroy(&member.handle);
      }
      EXPECT_EQ(member.handle, 0u);
      ring.destroyed.fetch_add(1);
      watchdog.Progress();
    });
    // Destroys that callbacks began may still be under way.
    Await([&] { return ring.destroyed.load() == ring.members.size(); });
    ring.phase.store(Phase::kQuiet);
    for (auto& member : ring.members) EXPECT_EQ(member->handle, 0u) << "manager " << member->index;
    watchdog.Progress();
  }
  StopPosting();
  EXPECT_GT(ring.acts.load(), 0u) << "no callback acted on another manager";
  EXPECT_GT(ring.callback_destroys.load(), 0u) << "no callback destroyed another manager";
}

std::string ManagerCountName(const ::testing::TestParamInfo<size_t>& param) {
  return std::to_string(param.param) + "Managers";
}

INSTANTIATE_TEST_SUITE_P(Rings, CrossManagerTest, ::testing::Values(size_t{2}, size_t{4}), ManagerCountName);

}  // namespace
