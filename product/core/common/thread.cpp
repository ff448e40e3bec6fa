// Common::Thread: a joinable thread whose shared state outlives the object or the thread.
#include <sched.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

#include "product/core/common/thread.h"
#include "product/core/common/wait_clock.h"

namespace Common {

struct ThreadState {
  pthread_t handle = 0;       // 0 when there is none, or it is joined or being joined
  pthread_mutex_t mutex;      // guards the fields below (the count is atomic)
  pthread_cond_t changed;     // broadcast when the thread ends and when a join completes
  std::atomic<uint64_t> refs{2};  // the object and the thread
  Thread::Function function = nullptr;
  void* argument = nullptr;
  uint32_t exitCode = 0xFFFFFFFFu;
  bool finished = false;
  bool joining = false;       // a join of the claimed handle is in progress
  bool started = false;       // id is valid
  pthread_t id = 0;           // the thread, kept after the handle is given up

  ThreadState(Thread::Function f, void* a) : function(f), argument(a) {
    pthread_mutex_init(&mutex, nullptr);
    InitMonotonicCondition(&changed);
  }
  ~ThreadState() {
    pthread_cond_destroy(&changed);
    pthread_mutex_destroy(&mutex);
  }
  ThreadState(const ThreadState&) = delete;
  ThreadState& operator=(const ThreadState&) = delete;
};

namespace {

void Release(ThreadState* state) {
  if (state->refs.fetch_sub(1) == 1) delete state;
}

// Marks the thread finished and drops its reference, whether the body returned or the thread
// ends by cancellation or pthread_exit (both unwind through this guard).
class FinishGuard {
 public:
  explicit FinishGuard(ThreadState* state) : state_(state) {}
  FinishGuard(const FinishGuard&) = delete;
  FinishGuard& operator=(const FinishGuard&) = delete;
  ~FinishGuard() {
    int ignored = 0;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &ignored);
    {
      MutexGuard lock(&state_->mutex);
      state_->finished = true;
      pthread_cond_broadcast(&state_->changed);
    }
    Release(state_);
  }

 private:
  ThreadState* state_;
};

void* ThreadEntry(void* argument) {
  auto* state = static_cast<ThreadState*>(argument);
  {
    // The creator holds the mutex until the handle is stored.
    MutexGuard lock(&state->mutex);
  }
  FinishGuard finish(state);
  const uint32_t code = state->function(state->argument);
  MutexGuard lock(&state->mutex);
  state->exitCode = code;
  return nullptr;
}

// Level 0..3 -> the priority that SetPriority asks for; false for any other level.
bool PriorityForLevel(uint32_t level, int policy, int& priority) {
  const int low = sched_get_priority_min(policy);
  const int high = sched_get_priority_max(policy);
  const int mid = (low + high) / 2;
  switch (level) {
    case 0: priority = low; return true;
    case 1: priority = mid - 1; return true;
    case 2: priority = mid; return true;
    case 3: priority = high; return true;
    default: return false;
  }
}

uint32_t LevelForPriority(int policy, int priority) {
  const int low = sched_get_priority_min(policy);
  const int high = sched_get_priority_max(policy);
  const int mid = (low + high) / 2;
  if (priority <= low) return 0;
  if (priority >= high) return 3;
  if (priority < mid) return 1;
  return 2;
}

}  // namespace

Thread::Thread(Function function, void* argument) : state_(new ThreadState(function, argument)) {
  sigset_t all;
  sigset_t former;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &former);
  {
    MutexGuard lock(&state_->mutex);
    pthread_t handle = 0;
    if (pthread_create(&handle, nullptr, ThreadEntry, state_) == 0) {
      state_->handle = handle;
      state_->id = handle;
      state_->started = true;
    } else {
      state_->finished = true;
      state_->refs.fetch_sub(1);  // the thread's reference; the object still holds one
    }
  }
  pthread_sigmask(SIG_SETMASK, &former, nullptr);
}

Thread::~Thread() {
  {
    MutexGuard lock(&state_->mutex);
    if (state_->handle != 0) {
      pthread_detach(state_->handle);
      state_->handle = 0;
    }
  }
  Release(state_);
}

void Thread::Join() {
  pthread_t handle = 0;
  {
    MutexGuard lock(&state_->mutex);
    if (state_->handle == 0) {
      while (state_->joining) pthread_cond_wait(&state_->changed, &state_->mutex);
      return;
    }
    handle = state_->handle;
    state_->handle = 0;
    state_->joining = true;
  }
  pthread_join(handle, nullptr);
  MutexGuard lock(&state_->mutex);
  state_->joining = false;
  pthread_cond_broadcast(&state_->changed);
}

bool Thread::Wait(uint32_t milliseconds) {
  {
    MutexGuard lock(&state_->mutex);
    if (!state_->finished) {
      const timespec deadline = MonotonicDeadline(milliseconds);
      while (!state_->finished) {
        if (pthread_cond_timedwait(&state_->changed, &state_->mutex, &deadline) == ETIMEDOUT &&
            !state_->finished) {
          return false;
        }
      }
    }
  }
  Join();
  return true;
}

void Thread::Terminate() {
  pthread_t handle = 0;
  {
    MutexGuard lock(&state_->mutex);
    if (state_->finished) return;
    if (state_->started && pthread_equal(state_->id, pthread_self())) {
      handle = 0;  // this thread: ends below, outside the mutex
    } else if (state_->handle == 0) {
      return;  // joined, being joined, or detached
    } else {
      handle = state_->handle;
      state_->handle = 0;
      state_->joining = true;
      pthread_cancel(handle);
    }
  }
  // Unwinding marks the thread finished and drops its reference; the exit code stays unset.
  if (handle == 0) pthread_exit(nullptr);
  pthread_join(handle, nullptr);
  MutexGuard lock(&state_->mutex);
  state_->joining = false;
  state_->finished = true;
  pthread_cond_broadcast(&state_->changed);
}

pthread_t Thread::GetNativeHandle() {
  MutexGuard lock(&state_->mutex);
  return state_->handle;
}

void Thread::SetPriority(uint32_t level) {
  MutexGuard lock(&state_->mutex);
  if (state_->finished || state_->handle == 0) return;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(state_->handle, &policy, &param) != 0) return;
  int priority = 0;
  if (!PriorityForLevel(level, policy, priority)) return;
  param.sched_priority = priority;
  pthread_setschedparam(state_->handle, policy, &param);
}

uint32_t Thread::GetPriority() {
  MutexGuard lock(&state_->mutex);
  if (state_->finished || state_->handle == 0) return 2;
  int policy = 0;
  sched_param param{};
  if (pthread_getschedparam(state_->handle, &policy, &param) != 0) return 2;
  return LevelForPriority(policy, param.sched_priority);
}

uint32_t Thread::GetExitCode() {
  MutexGuard lock(&state_->mutex);
  return state_->exitCode;
}

}  // namespace Common
