// Threads, waitable events and recursive mutexes over POSIX threads.
//
// Timed waits measure time on the monotonic clock, so a change of the wall clock neither
// stretches nor shortens them. Threads are cancelled with deferred cancellation: Terminate from
// another thread ends the thread at its next cancellation point (a blocking wait, sleep, read,
// ...), unwinding its stack.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace Common {

constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// ---- Recursive mutexes ----

// Makes the mutex a recursive one; returns the pthread result.
int InitRecursiveMutex(pthread_mutex_t* mutex) noexcept;
int DestroyMutex(pthread_mutex_t* mutex) noexcept;
int LockMutex(pthread_mutex_t* mutex) noexcept;
int UnlockMutex(pthread_mutex_t* mutex) noexcept;

// Holds the mutex for its lifetime.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* mutex) noexcept : mutex_(mutex) { LockMutex(mutex_); }
  ~MutexGuard() { UnlockMutex(mutex_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* mutex_;
};

// ---- Events ----

struct EventWaiterList;

// A waitable event with manual or automatic reset; waiters are chosen in the order they began
// to wait. A plain record owned by its user; destroy it only when no thread waits on it.
struct Event {
  pthread_mutex_t mutex;     // recursive
  EventWaiterList* waiters;  // null until the first wait that has to block
  uint8_t manualReset;       // 1: stays signalled until reset; 0: a successful wait resets it
  uint8_t signalled;
};

void InitEvent(Event& event, bool manualReset, bool initiallySignalled) noexcept;
void DestroyEvent(Event& event) noexcept;
// Signals the event. An automatic-reset event hands the signal to the longest waiting waiter,
// or keeps it for the next wait when nobody waits; a manual-reset event wakes every waiter and
// stays signalled.
void SetEvent(Event& event) noexcept;
void ResetEvent(Event& event) noexcept;
// True when the event is or becomes signalled within the time; 0 only looks, kInfinite waits
// without limit. Throws std::bad_alloc (event unchanged) when the waiter cannot be listed.
bool WaitEvent(Event& event, uint32_t milliseconds);
bool WaitEventInfinite(Event& event);
// The number of waits blocked on the event (for diagnostics and tests).
size_t EventWaiterCount(Event& event) noexcept;

// The same operations taking the event by address.
inline void InitEvent(Event* event, bool manualReset, bool initiallySignalled) noexcept {
  InitEvent(*event, manualReset, initiallySignalled);
}
inline void DestroyEvent(Event* event) noexcept { DestroyEvent(*event); }
inline void SetEvent(Event* event) noexcept { SetEvent(*event); }
inline void ResetEvent(Event* event) noexcept { ResetEvent(*event); }
inline bool WaitEvent(Event* event, uint32_t milliseconds) { return WaitEvent(*event, milliseconds); }
inline bool WaitEventInfinite(Event* event) { return WaitEventInfinite(*event); }

// ---- Threads ----

class ThreadAccessor {
 public:
  virtual ~ThreadAccessor() = default;
  virtual void Join() = 0;
  virtual bool Wait(uint32_t milliseconds) = 0;
  virtual void Terminate() = 0;
  virtual pthread_t GetNativeHandle() = 0;
  virtual void SetPriority(uint32_t level) = 0;
  virtual uint32_t GetPriority() = 0;
  virtual uint32_t GetExitCode() = 0;
};

struct ThreadState;

// A joinable thread that runs function(argument) with every signal blocked. The state shared
// with the running thread outlives whichever of the object and the thread ends first:
// destroying the object of a thread that was not joined detaches it.
class Thread : public ThreadAccessor {
 public:
  using Function = uint32_t (*)(void*);

  // Starts the thread. When it cannot be created the object counts as finished: Join and
  // Wait return at once, GetExitCode answers 0xFFFFFFFF. Throws std::bad_alloc.
  Thread(Function function, void* argument);
  ~Thread() override;
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // Waits for the thread's end and forgets its handle; does nothing when there is none.
  // One thread at a time.
  void Join() override;
  // True when the thread finished within the time (it is then joined).
  bool Wait(uint32_t milliseconds) override;
  // Ends the thread: on its own thread at once, from another thread at its next cancellation
  // point, waiting for it. The exit code stays 0xFFFFFFFF.
  void Terminate() override;
  pthread_t GetNativeHandle() override;
  // Level 0 (lowest) to 3 (highest) within the thread's scheduling policy; failures ignored.
  void SetPriority(uint32_t level) override;
  uint32_t GetPriority() override;
  // The body's result; 0xFFFFFFFF while it runs or when it never returned.
  uint32_t GetExitCode() override;

 private:
  ThreadState* state_;
};

}  // namespace Common

// The event and mutex functions are reached unqualified as well.
using Common::DestroyEvent;
using Common::DestroyMutex;
using Common::Event;
using Common::InitEvent;
using Common::InitRecursiveMutex;
using Common::LockMutex;
using Common::ResetEvent;
using Common::SetEvent;
using Common::UnlockMutex;
using Common::WaitEvent;
using Common::WaitEventInfinite;
