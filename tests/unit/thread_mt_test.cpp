// Events (automatic and manual reset, waiter order, time-outs, cancelled waiters), recursive
// mutexes and Common::Thread (exit codes, waits, termination, signal mask, priorities).
#include "product/core/common/thread.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "support/temp_tree.h"

namespace {

using Common::Thread;

// Polls until pred holds; fails (instead of hanging) after a generous bound.
template <typename Pred>
bool Eventually(Pred pred) {
  // 200000 rounds of at least 50 microseconds make a bound of 10 seconds or more.
  for (int i = 0; i < 200000; ++i) {
    if (pred()) return true;
    timespec pause{0, 50000};
    nanosleep(&pause, nullptr);
  }
  // One last look, since the condition may have become true during the final sleep.
  return pred();
}

// Each test chooses the reset mode itself through Init, so the event is not created in SetUp. The
// flag keeps TearDown from destroying an event that was never initialised.
class EventTest : public ::testing::Test {
 protected:
  void Init(bool manual, bool signalled) {
    InitEvent(event_, manual, signalled);
    initialised_ = true;
  }
  void TearDown() override {
    if (initialised_) DestroyEvent(event_);
  }
  Event event_{};
  bool initialised_ = false;
};

// A zero wait is a pure poll, which other tests here use to ask whether a signal is pending. On an
// automatic event that poll also consumes the signal.
TEST_F(EventTest, ZeroWaitOnUnsignalledEventAnswersFalseWithoutListingAWaiter) {
  Init(false, false);
  EXPECT_FALSE(WaitEvent(event_, 0));
  EXPECT_EQ(event_.waiters, nullptr);
}

TEST_F(EventTest, AutomaticResetEventIsConsumedByOneWait) {
  Init(false, true);
  EXPECT_TRUE(WaitEvent(event_, 0));
  EXPECT_FALSE(WaitEvent(event_, 0));
}

TEST_F(EventTest, ManualResetEventStaysSignalledUntilReset) {
  Init(true, true);
  EXPECT_TRUE(WaitEvent(event_, 0));
  EXPECT_TRUE(WaitEvent(event_, 0));
  ResetEvent(event_);
  EXPECT_FALSE(WaitEvent(event_, 0));
}

TEST_F(EventTest, SettingASignalledEventChangesNothing) {
  Init(false, false);
  SetEvent(event_);
  SetEvent(event_);
  EXPECT_TRUE(WaitEvent(event_, 0));
  EXPECT_FALSE(WaitEvent(event_, 0));  // the second set was not counted
}

TEST_F(EventTest, SignalWithoutWaitersIsKeptForTheNextWait) {
  Init(false, false);
  SetEvent(&event_);
  // Returns at once because the signal was stored. If it were lost, this line would hang, as no
  // other thread could set the event.
  EXPECT_TRUE(WaitEventInfinite(&event_));
  EXPECT_FALSE(WaitEvent(&event_, 0));
}

TEST_F(EventTest, TimedWaitWithoutSignalAnswersFalseAndLeavesNoWaiter) {
  Init(false, false);
  EXPECT_FALSE(WaitEvent(event_, 20));
  // A waiter left in the list after its time-out would swallow the next signal on behalf of a call
  // that has already returned.
  EXPECT_EQ(Common::EventWaiterCount(event_), 0u);
  SetEvent(event_);  // the timed-out waiter does not take it
  EXPECT_TRUE(WaitEvent(event_, 0));
}

// A thread that waits on an event and records whether it was woken.
struct Waiter {
  // The object is shared by address with the running thread, so it must outlive the body; the
  // tests wait for the thread before it goes out of scope.
  Event* event = nullptr;
  uint32_t milliseconds = Common::kInfinite;
  std::atomic<int> result{-1};  // -1 still waiting, 0 false, 1 true

  static uint32_t Body(void* p) {
    auto* self = static_cast<Waiter*>(p);
    // The result is stored only after the wait returns, so -1 proves that the thread is still
    // blocked or has not started.
    self->result = WaitEvent(*self->event, self->milliseconds) ? 1 : 0;
    return 0;
  }
};

TEST_F(EventTest, AutomaticResetHandsEachSignalToTheLongestWaitingWaiter) {
  Init(false, false);
  Waiter waiters[3];
  std::vector<std::unique_ptr<Thread>> threads;
  for (size_t i = 0; i < 3; ++i) {
    waiters[i].event = &event_;
    threads.push_back(std::make_unique<Thread>(&Waiter::Body, &waiters[i]));
    // The next thread starts only once this one is listed. Without this step the order in the
    // queue would be up to the system scheduler, and the test could not say who waited longest.
    ASSERT_TRUE(Eventually([&] { return Common::EventWaiterCount(event_) == i + 1; }));
  }
  for (size_t i = 0; i < 3; ++i) {
    SetEvent(event_);
    // Waits for thread i in particular, so a signal given to any other waiter ends in a time-out
    // here.
    ASSERT_TRUE(threads[i]->Wait(30000)) << "waiter " << i << " was not the one woken";
    EXPECT_EQ(waiters[i].result.load(), 1);
    for (size_t j = i + 1; j < 3; ++j) EXPECT_EQ(waiters[j].result.load(), -1) << j;
    // After the first signal (i = 0) two waiters remain, and after the last one none.
    EXPECT_EQ(Common::EventWaiterCount(event_), 2 - i);
    // A signal both handed to a waiter and kept on the event would let this poll succeed and would
    // count twice.
    EXPECT_FALSE(WaitEvent(event_, 0)) << "the signal was handed over, not kept";
  }
}

TEST_F(EventTest, ManualResetWakesEveryWaiterAndStaysSignalled) {
  Init(true, false);
  Waiter waiters[3];
  std::vector<std::unique_ptr<Thread>> threads;
  for (size_t i = 0; i < 3; ++i) {
    waiters[i].event = &event_;
    threads.push_back(std::make_unique<Thread>(&Waiter::Body, &waiters[i]));
  }
  // One check for all three is enough, since the order of waiters does not matter when everyone is
  // woken. All must be listed first, or a late one would pass on the stored signal and prove
  // nothing about waking.
  ASSERT_TRUE(Eventually([&] { return Common::EventWaiterCount(event_) == 3; }));
  SetEvent(event_);
  for (size_t i = 0; i < 3; ++i) {
    ASSERT_TRUE(threads[i]->Wait(30000));
    EXPECT_EQ(waiters[i].result.load(), 1);
  }
  EXPECT_TRUE(WaitEvent(event_, 0));
  ResetEvent(event_);
  EXPECT_FALSE(WaitEvent(event_, 0));
}

// Sets the event around the moment a one-millisecond wait expires. Whichever side wins, the signal
// must end up either with the waiter or on the event.
TEST_F(EventTest, SignalRacingWithATimeoutIsTakenExactlyOnce) {
  Init(false, false);
  for (int round = 0; round < 200; ++round) {
    Waiter waiter;
    waiter.event = &event_;
    waiter.milliseconds = 1;
    Thread thread(&Waiter::Body, &waiter);
    // Yielding in even rounds gives the new thread a chance to reach its wait first; odd rounds
    // tend to signal earlier.
    if (round % 2 == 0) sched_yield();
    SetEvent(event_);
    ASSERT_TRUE(thread.Wait(30000));
    const bool waiterGotIt = waiter.result.load() == 1;
    // Besides checking, this poll takes a leftover signal away, so that the next round starts with
    // an unsignalled event.
    const bool eventKeptIt = WaitEvent(event_, 0);
    // Both true means that one signal was delivered twice, both false that it was lost.
    ASSERT_NE(waiterGotIt, eventKeptIt) << "round " << round;
    ASSERT_EQ(Common::EventWaiterCount(event_), 0u);
  }
}

// The setter uses the pointer form while the waiter uses the reference form, so both have to act
// on the same event.
TEST_F(EventTest, EventsMayBeUsedThroughPointers) {
  Init(false, false);
  Waiter waiter;
  waiter.event = &event_;
  Thread thread(&Waiter::Body, &waiter);
  ASSERT_TRUE(Eventually([&] { return Common::EventWaiterCount(event_) == 1; }));
  SetEvent(&event_);
  ASSERT_TRUE(thread.Wait(30000));
  EXPECT_EQ(waiter.result.load(), 1);
}

// ---- Recursive mutexes ----

TEST(RecursiveMutexTest, OwnerRelocksWhileOthersAreKeptOut) {
  pthread_mutex_t mutex;
  ASSERT_EQ(InitRecursiveMutex(&mutex), 0);
  ASSERT_EQ(LockMutex(&mutex), 0);
  // The second lock by the owner is the point of the test: an ordinary mutex would block here or
  // report an error.
  ASSERT_EQ(LockMutex(&mutex), 0);
  std::atomic<int> tryResult{-1};
  // It captures nothing, so it converts to the plain function pointer that Thread takes. The mutex
  // and the result therefore travel through the one void pointer.
  auto probe = [](void* p) -> uint32_t {
    auto* args = static_cast<std::pair<pthread_mutex_t*, std::atomic<int>*>*>(p);
    const int r = pthread_mutex_trylock(args->first);
    // A mutex has to be released by the thread that locked it, and it must be free again before
    // the test destroys it.
    if (r == 0) pthread_mutex_unlock(args->first);
    args->second->store(r);
    return 0;
  };
  std::pair<pthread_mutex_t*, std::atomic<int>*> args{&mutex, &tryResult};
  {
    // The probe needs its own thread, because a try by the owner would succeed on a recursive
    // mutex.
    Thread other(probe, &args);
    other.Join();
    EXPECT_NE(tryResult.load(), 0);
  }
  // Two locks need two unlocks. The second probe runs only after both, when the count is back to
  // zero.
  EXPECT_EQ(UnlockMutex(&mutex), 0);
  EXPECT_EQ(UnlockMutex(&mutex), 0);
  {
    Thread other(probe, &args);
    other.Join();
    EXPECT_EQ(tryResult.load(), 0);
  }
  EXPECT_EQ(DestroyMutex(&mutex), 0);
}

// ---- Threads ----

// A body that waits for a go signal and then returns a chosen code.
struct Gate {
  // Holds a body at a known point, so a test can inspect a thread that is certain not to have
  // finished. The event is manual and stays set, so opening the gate before the thread reaches its
  // wait works too.
  Event go{};
  uint32_t code = 0;
  Gate() { InitEvent(go, true, false); }
  ~Gate() { DestroyEvent(go); }
  // The body holds the address of this object and its event, so a copy would be a different gate.
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  static uint32_t Body(void* p) {
    auto* self = static_cast<Gate*>(p);
    WaitEventInfinite(self->go);
    return self->code;
  }
};

TEST(ThreadTest, ExitCodeIsUnsetWhileRunningAndTheBodysResultAfterwards) {
  Gate gate;
  gate.code = 7;
  Thread thread(&Gate::Body, &gate);
  // The gate is still closed, so this reads a running thread. The same value is returned for a
  // terminated thread and for one that never started, so it does not say which case applies.
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
  // A timed-out wait must leave the thread joinable, otherwise the infinite wait below could not
  // succeed.
  EXPECT_FALSE(thread.Wait(50));
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
  SetEvent(gate.go);
  EXPECT_TRUE(thread.Wait(Common::kInfinite));
  EXPECT_EQ(thread.GetExitCode(), 7u);
  EXPECT_EQ(thread.GetNativeHandle(), pthread_t(0)) << "a successful wait joins";
  thread.Join();  // nothing left to join
  // Waiting again on a joined thread succeeds at once and does not touch the old handle.
  EXPECT_TRUE(thread.Wait(0));
}

TEST(ThreadTest, JoinWaitsForTheBody) {
  Gate gate;
  gate.code = 0xABCDu;
  Thread thread(&Gate::Body, &gate);
  EXPECT_NE(thread.GetNativeHandle(), pthread_t(0));
  SetEvent(gate.go);
  // After Join the exit code can be read and the handle is cleared, the same end state as after a
  // successful Wait.
  thread.Join();
  EXPECT_EQ(thread.GetExitCode(), 0xABCDu);
  EXPECT_EQ(thread.GetNativeHandle(), pthread_t(0));
}

struct MaskProbe {
  sigset_t mask;
  static uint32_t Body(void* p) {
    // With a null new set the call changes nothing and only reports the mask of the calling
    // thread. The test reads it after Join, so no lock is needed.
    pthread_sigmask(SIG_SETMASK, nullptr, &static_cast<MaskProbe*>(p)->mask);
    return 0;
  }
};

TEST(ThreadTest, StartsWithEverySignalBlockedAndRestoresTheCallersMask) {
  sigset_t before;
  pthread_sigmask(SIG_SETMASK, nullptr, &before);
  MaskProbe probe;
  // A new thread inherits the mask of its creator. That is why the test looks at both sides: the
  // mask the body sees, and the caller's mask after construction.
  Thread thread(&MaskProbe::Body, &probe);
  thread.Join();
  // SIGKILL and SIGSTOP are left out because the system does not let them be blocked.
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGCHLD, SIGPIPE}) {
    EXPECT_TRUE(sigismember(&probe.mask, sig)) << sig;
  }
  sigset_t after;
  pthread_sigmask(SIG_SETMASK, nullptr, &after);
  // Compared signal by signal, since sigset_t has no portable comparison of its own.
  for (int sig = 1; sig < NSIG; ++sig) EXPECT_EQ(sigismember(&before, sig), sigismember(&after, sig)) << sig;
}

// Shared with a body that outlives its Thread object.
struct Detached {
  // Once the Thread object is gone nobody can join the body, so a second event, done, reports its
  // end.
  Event go{};
  Event done{};
  std::atomic<bool> finished{false};
  Detached() {
    InitEvent(go, true, false);
    InitEvent(done, true, false);
  }
  ~Detached() {
    DestroyEvent(go);
    DestroyEvent(done);
  }
  Detached(const Detached&) = delete;
  Detached& operator=(const Detached&) = delete;
  static uint32_t Body(void* p) {
    auto* self = static_cast<Detached*>(p);
    WaitEventInfinite(self->go);
    // Stored before done is set, so a test that has waited for done is certain to see it as true.
    self->finished = true;
    SetEvent(self->done);
    return 0;
  }
};

TEST(ThreadTest, DestroyingTheObjectOfARunningThreadDetachesIt) {
  Detached shared;
  {
    Thread thread(&Detached::Body, &shared);
  }  // does not wait for the body
  // The gate is still closed, so the body cannot have finished. A destructor that waited for it
  // would have hung before this line.
  EXPECT_FALSE(shared.finished.load());
  SetEvent(shared.go);
  EXPECT_TRUE(WaitEventInfinite(shared.done));
  EXPECT_TRUE(shared.finished.load());
  // The thread drops the last reference on the state; the leak checker sees it freed.
}

// Records whether its destructor ran (the stack of a cancelled thread is unwound).
struct UnwindFlag {
  // Placed as a local variable in a thread body, it tells whether cancellation runs destructors on
  // that stack or simply drops it.
  std::atomic<bool>* flag;
  ~UnwindFlag() { flag->store(true); }
};

struct Blocked {
  // The two flags tell the outcomes apart: unwound becomes true however the body ends, while
  // pastWait becomes true only if the wait returned normally.
  Event never{};
  std::atomic<bool> unwound{false};
  std::atomic<bool> pastWait{false};
  Blocked() { InitEvent(never, false, false); }
  ~Blocked() { DestroyEvent(never); }
  Blocked(const Blocked&) = delete;
  Blocked& operator=(const Blocked&) = delete;
  static uint32_t Body(void* p) {
    auto* self = static_cast<Blocked*>(p);
    UnwindFlag flag{&self->unwound};
    WaitEventInfinite(self->never);
    self->pastWait = true;
    return 5;
  }
};

TEST(ThreadTest, TerminateFromAnotherThreadEndsABlockedThread) {
  Blocked blocked;
  Thread thread(&Blocked::Body, &blocked);
  // Makes sure the thread is inside the wait, so that the cancellation really hits a listed
  // waiter.
  ASSERT_TRUE(Eventually([&] { return Common::EventWaiterCount(blocked.never) == 1; }));
  thread.Terminate();
  // A zero wait already succeeds, so Terminate does not return until the thread has ended.
  EXPECT_TRUE(thread.Wait(0));
  // The body would have returned 5; a terminated thread has no result of its own and keeps the
  // unset code.
  EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
  EXPECT_TRUE(blocked.unwound.load());
  EXPECT_FALSE(blocked.pastWait.load());
  // The waiter has to be taken off the list during unwinding. A stale entry would refer to a wait
  // that no longer exists.
  EXPECT_EQ(Common::EventWaiterCount(blocked.never), 0u) << "the cancelled wait left the event";
  EXPECT_EQ(thread.GetPriority(), 2u);
  thread.Terminate();  // already finished: nothing
}

TEST(ThreadTest, TerminatedWaiterPassesOnASignalItWasHanded) {
  // A cancelled waiter that was chosen just before the cancellation took effect must not lose
  // the signal; a waiter that was not chosen leaves the event as it was. Either way exactly
  // one signal remains to be taken.
  for (int round = 0; round < 50; ++round) {
    Blocked blocked;
    Thread thread(&Blocked::Body, &blocked);
    ASSERT_TRUE(Eventually([&] { return Common::EventWaiterCount(blocked.never) == 1; }));
    // The signal and the cancellation follow each other directly, so over the rounds the thread
    // may be caught before or after it leaves the wait.
    SetEvent(blocked.never);
    thread.Terminate();
    ASSERT_TRUE(thread.Wait(0));
    const bool bodyTookIt = blocked.pastWait.load();
    const bool eventKeptIt = WaitEvent(blocked.never, 0);
    // Both false would mean that the cancelled waiter took the signal with it.
    ASSERT_NE(bodyTookIt, eventKeptIt) << "round " << round;
  }
}

struct SelfTerminating {
  Event go{};
  // Filled in only after the Thread has been constructed, while the body may already be running.
  // The body therefore waits for go before it reads the pointer.
  Thread* self = nullptr;
  std::atomic<bool> pastTerminate{false};
  std::atomic<bool> unwound{false};
  SelfTerminating() { InitEvent(go, true, false); }
  ~SelfTerminating() { DestroyEvent(go); }
  SelfTerminating(const SelfTerminating&) = delete;
  SelfTerminating& operator=(const SelfTerminating&) = delete;
  static uint32_t Body(void* p) {
    auto* state = static_cast<SelfTerminating*>(p);
    UnwindFlag flag{&state->unwound};
    WaitEventInfinite(state->go);
    state->self->Terminate();
    // Reached only if Terminate returned to its caller, which it must not do when a thread ends
    // itself.
    state->pastTerminate = true;
    return 3;
  }
};

TEST(ThreadTest, ThreadThatTerminatesItselfEndsAtOnce) {
  SelfTerminating state;
  auto thread = std::make_unique<Thread>(&SelfTerminating::Body, &state);
  state.self = thread.get();
  // Must come after the assignment to self, or the body could call Terminate through a null
  // pointer.
  SetEvent(state.go);
  ASSERT_TRUE(thread->Wait(30000));
  EXPECT_FALSE(state.pastTerminate.load());
  EXPECT_TRUE(state.unwound.load());
  // The body's return value 3 must not appear, since the body never got that far.
  EXPECT_EQ(thread->GetExitCode(), 0xFFFFFFFFu);
  thread.reset();  // does not block
}

TEST(ThreadTest, SelfTerminatedThreadMayBeDestroyedWithoutJoining) {
  SelfTerminating state;
  auto thread = std::make_unique<Thread>(&SelfTerminating::Body, &state);
  state.self = thread.get();
  SetEvent(state.go);
  // Watches the flag instead of calling Wait, which would join the thread. This way the destructor
  // meets a thread that ended itself and was not joined.
  ASSERT_TRUE(Eventually([&] { return state.unwound.load(); }));
  thread.reset();
}

uint32_t MarkRan(void* p) {
  // Sets a flag that must stay false, since the thread is expected not to start.
  static_cast<std::atomic<bool>*>(p)->store(true);
  return 1;
}

TEST(ThreadTest, AThreadThatCannotBeCreatedCountsAsFinished) {
  // With no processes left to the user the system refuses the thread; root is not limited,
  // so the child gives it up first.
  testing_support::RunInChild([] {
    // The order matters: groups first, then the group id, then the user id. Once the user id is
    // given up, the process may no longer change the other two.
    if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(testing_support::kUnprivilegedId) != 0 ||
                           setuid(testing_support::kUnprivilegedId) != 0)) {
      ADD_FAILURE() << "could not drop root";
      return;
    }
    const rlimit none{0, 0};
    // Applies to the child process alone, so threads created by later tests are not affected.
    ASSERT_EQ(setrlimit(RLIMIT_NPROC, &none), 0);
    std::atomic<bool> ran{false};
    Thread thread(&MarkRan, &ran);
    EXPECT_TRUE(pthread_equal(thread.GetNativeHandle(), pthread_t()));
    // With no thread to wait for, these calls must return at once and leave the empty handle
    // alone.
    EXPECT_TRUE(thread.Wait(0));
    thread.Join();
    thread.Terminate();
    thread.SetPriority(3);
    EXPECT_EQ(thread.GetPriority(), 2u);
    EXPECT_EQ(thread.GetExitCode(), 0xFFFFFFFFu);
    EXPECT_FALSE(ran.load());
  });
}

TEST(ThreadTest, FinishedThreadReadsMiddlePriority) {
  Gate gate;
  Thread thread(&Gate::Body, &gate);
  SetEvent(gate.go);
  thread.Join();
  // Level 2 is the fixed answer for a thread that can no longer be asked, whether it finished, was
  // terminated or never started.
  EXPECT_EQ(thread.GetPriority(), 2u);
  thread.SetPriority(3);  // nothing to change
  EXPECT_EQ(thread.GetPriority(), 2u);
}

TEST(ThreadTest, TimeSharingThreadsReadLowestPriority) {
  Gate gate;
  Thread thread(&Gate::Body, &gate);
  int policy = 0;
  sched_param param{};
  ASSERT_EQ(pthread_getschedparam(thread.GetNativeHandle(), &policy, &param), 0);
  // The expected levels hold only for SCHED_OTHER, and a new thread may start under another policy
  // depending on how the test is run.
  if (policy != SCHED_OTHER) GTEST_SKIP() << "threads do not start under time sharing here";
  EXPECT_EQ(thread.GetPriority(), 0u);  // min = max = 0
  // The highest level asks for the maximum priority, which is 0 here as well, so the reading stays
  // at the lowest level.
  thread.SetPriority(3);
  EXPECT_EQ(thread.GetPriority(), 0u);
  thread.SetPriority(1);  // asks for -1, refused and ignored
  EXPECT_EQ(thread.GetPriority(), 0u);
  SetEvent(gate.go);
  thread.Join();
}

TEST(ThreadTest, PriorityLevelsUnderARealTimePolicy) {
  Gate gate;
  Thread thread(&Gate::Body, &gate);
  sched_param param{};
  param.sched_priority = sched_get_priority_min(SCHED_FIFO);
  if (pthread_setschedparam(thread.GetNativeHandle(), SCHED_FIFO, &param) != 0) {
    // The gate must be opened before skipping, because the body would otherwise still wait on an
    // event that is destroyed when this function returns.
    SetEvent(gate.go);
    thread.Join();
    GTEST_SKIP() << "no permission for real-time scheduling";
  }
  const int low = sched_get_priority_min(SCHED_FIFO);
  const int high = sched_get_priority_max(SCHED_FIFO);
  // Linux gives SCHED_FIFO the range 1 to 99, so mid is 50, and level 1 asks for one below it, 49.
  const int mid = (low + high) / 2;
  struct Case {
    uint32_t level;
    int priority;
  };
  // The order jumps about so that each step really changes the priority. Reading the level back
  // shows that both directions use the same mapping.
  for (const Case& c : {Case{3, high}, Case{0, low}, Case{2, mid}, Case{1, mid - 1}}) {
    thread.SetPriority(c.level);
    int policy = 0;
    ASSERT_EQ(pthread_getschedparam(thread.GetNativeHandle(), &policy, &param), 0);
    EXPECT_EQ(policy, SCHED_FIFO) << "the policy is kept";
    EXPECT_EQ(param.sched_priority, c.priority) << "level " << c.level;
    EXPECT_EQ(thread.GetPriority(), c.level);
  }
  thread.SetPriority(4);  // not a level: the priority is kept
  int policy = 0;
  ASSERT_EQ(pthread_getschedparam(thread.GetNativeHandle(), &policy, &param), 0);
  // The last valid level set in the loop was 1, so its priority must still be in place.
  EXPECT_EQ(param.sched_priority, mid - 1);
  EXPECT_EQ(thread.GetPriority(), 1u);
  SetEvent(gate.go);
  thread.Join();
}

}  // namespace
