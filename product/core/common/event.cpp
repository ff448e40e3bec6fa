// Waitable events and recursive mutexes.
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <new>
#include <vector>

#include "product/core/common/thread.h"
#include "product/core/common/wait_clock.h"

namespace Common {

// ---- Recursive mutexes ----

int InitRecursiveMutex(pthread_mutex_t* mutex) noexcept {
  pthread_mutexattr_t attributes;
  pthread_mutexattr_init(&attributes);
  pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_RECURSIVE);
  const int result = pthread_mutex_init(mutex, &attributes);
  pthread_mutexattr_destroy(&attributes);
  return result;
}

int DestroyMutex(pthread_mutex_t* mutex) noexcept { return pthread_mutex_destroy(mutex); }
int LockMutex(pthread_mutex_t* mutex) noexcept { return pthread_mutex_lock(mutex); }
int UnlockMutex(pthread_mutex_t* mutex) noexcept { return pthread_mutex_unlock(mutex); }

// ---- Events ----

namespace {

// One blocked wait, on the waiting thread's stack.
struct EventWaiter {
  pthread_cond_t condition;
  pthread_mutex_t mutex;           // recursive; guards wokenBy
  const Event* wokenBy = nullptr;  // the event that chose this waiter, or kTimedOut

  EventWaiter() {
    InitMonotonicCondition(&condition);
    InitRecursiveMutex(&mutex);
  }
  ~EventWaiter() {
    pthread_cond_destroy(&condition);
    pthread_mutex_destroy(&mutex);
  }
  EventWaiter(const EventWaiter&) = delete;
  EventWaiter& operator=(const EventWaiter&) = delete;
};

const Event* const kTimedOut = reinterpret_cast<const Event*>(~uintptr_t(0));

}  // namespace

struct EventWaiterList {
  std::vector<EventWaiter*> items;  // in the order the waits began
};

namespace {

// Offers the signal to the waiters in order; true when one took it.
bool HandOver(Event& event) {
  bool chosen = false;
  if (event.waiters == nullptr) return false;
  for (EventWaiter* waiter : event.waiters->items) {
    MutexGuard lock(&waiter->mutex);
    if (waiter->wokenBy == nullptr) {
      waiter->wokenBy = &event;
      pthread_cond_signal(&waiter->condition);
      chosen = true;
      if (!event.manualReset) break;
    }
  }
  return chosen;
}

void Unlist(Event& event, EventWaiter& waiter) {
  if (event.waiters == nullptr) return;
  auto& items = event.waiters->items;
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (*it == &waiter) {
      items.erase(it);
      return;
    }
  }
}

// Takes a listed waiter off the event when the wait ends. When the wait is abandoned (the
// thread is cancelled while it waits), a signal handed to it is handed on instead of lost.
class ListedWaiter {
 public:
  ListedWaiter(Event& event, EventWaiter& waiter) : event_(event), waiter_(waiter) {}
  ListedWaiter(const ListedWaiter&) = delete;
  ListedWaiter& operator=(const ListedWaiter&) = delete;
  ~ListedWaiter() {
    MutexGuard eventLock(&event_.mutex);
    bool tookSignal = false;
    if (!completed_) {
      MutexGuard waiterLock(&waiter_.mutex);
      if (waiter_.wokenBy == nullptr) waiter_.wokenBy = kTimedOut;
      tookSignal = waiter_.wokenBy == &event_;
    }
    Unlist(event_, waiter_);
    if (tookSignal && !event_.manualReset) {
      event_.signalled = 1;
      if (HandOver(event_)) event_.signalled = 0;
    }
  }
  void Complete() { completed_ = true; }

 private:
  Event& event_;
  EventWaiter& waiter_;
  bool completed_ = false;
};

// Holds the waiter's mutex; also released when the wait is cancelled.
class WaiterLock {
 public:
  explicit WaiterLock(EventWaiter& waiter) : waiter_(waiter) { LockMutex(&waiter_.mutex); }
  ~WaiterLock() { UnlockMutex(&waiter_.mutex); }
  WaiterLock(const WaiterLock&) = delete;
  WaiterLock& operator=(const WaiterLock&) = delete;

 private:
  EventWaiter& waiter_;
};

}  // namespace

void InitEvent(Event& event, bool manualReset, bool initiallySignalled) noexcept {
  InitRecursiveMutex(&event.mutex);
  event.waiters = nullptr;
  event.manualReset = manualReset ? 1 : 0;
  event.signalled = initiallySignalled ? 1 : 0;
}

void DestroyEvent(Event& event) noexcept {
  LockMutex(&event.mutex);
  delete event.waiters;
  event.waiters = nullptr;
  UnlockMutex(&event.mutex);
  pthread_mutex_destroy(&event.mutex);
}

void SetEvent(Event& event) noexcept {
  MutexGuard lock(&event.mutex);
  if (event.signalled) return;
  event.signalled = 1;
  if (HandOver(event) && !event.manualReset) event.signalled = 0;
}

void ResetEvent(Event& event) noexcept {
  MutexGuard lock(&event.mutex);
  event.signalled = 0;
}

bool WaitEvent(Event& event, uint32_t milliseconds) {
  LockMutex(&event.mutex);
  if (event.signalled) {
    if (!event.manualReset) event.signalled = 0;
    UnlockMutex(&event.mutex);
    return true;
  }
  if (milliseconds == 0) {
    UnlockMutex(&event.mutex);
    return false;
  }
  // Compute the deadline before queueing, so the time spent queueing counts.
  timespec deadline{};
  if (milliseconds != kInfinite) deadline = MonotonicDeadline(milliseconds);

  EventWaiter waiter;
  const bool created = event.waiters == nullptr;
  try {
    if (created) event.waiters = new EventWaiterList;
    event.waiters->items.push_back(&waiter);
  } catch (...) {
    if (created) {
      delete event.waiters;
      event.waiters = nullptr;
    }
    UnlockMutex(&event.mutex);
    throw;
  }
  UnlockMutex(&event.mutex);

  ListedWaiter listed(event, waiter);
  {
    WaiterLock lock(waiter);
    while (waiter.wokenBy == nullptr) {
      if (milliseconds == kInfinite) {
        pthread_cond_wait(&waiter.condition, &waiter.mutex);
      } else if (pthread_cond_timedwait(&waiter.condition, &waiter.mutex, &deadline) == ETIMEDOUT &&
                 waiter.wokenBy == nullptr) {
        waiter.wokenBy = kTimedOut;  // no event chooses this waiter any more
      }
    }
  }
  listed.Complete();
  return waiter.wokenBy == &event;
}

bool WaitEventInfinite(Event& event) { return WaitEvent(event, kInfinite); }

size_t EventWaiterCount(Event& event) noexcept {
  MutexGuard lock(&event.mutex);
  return event.waiters == nullptr ? 0 : event.waiters->items.size();
}

}  // namespace Common
