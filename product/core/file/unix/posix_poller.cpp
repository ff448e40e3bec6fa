// The change-notification poller of POSIX directories: the poll ring of armed watches, the
// poller thread and EnableNotification / RearmNotification of posix_dir.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include "product/core/file/unix/posix_poller.h"

#include <pthread.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <new>

#include "product/core/common/wait_clock.h"
#include "product/core/file/unix/posix_dir.h"

namespace {

// Process-wide state, guarded by `mutex`. Never destroyed: the poller may still be stopped
// from the exit handler after static objects are gone.
struct NotificationState {
  pthread_mutex_t mutex;
  pthread_cond_t condition;
  NotificationWatch* head = nullptr;  // the poll ring, in polling order
  uint32_t armed = 0;
  pthread_t thread{};
  bool threadRuns = false;
  bool stop = false;  // never cleared
};

NotificationState& State() {
  static NotificationState* const state = [] {
    auto* s = new NotificationState;
    pthread_mutex_init(&s->mutex, nullptr);
    Common::InitMonotonicCondition(&s->condition);
    return s;
  }();
  return *state;
}

// Both with the mutex held.
void ArmWatch(NotificationState& s, NotificationWatch* watch) {
  if (watch->armed != 0) return;
  watch->armed = 1;
  ++s.armed;
  if (s.head == nullptr) {
    watch->previous = watch->next = watch;
    s.head = watch;
    pthread_cond_signal(&s.condition);
    return;
  }
  // Last in the polling order: just before the head.
  watch->next = s.head;
  watch->previous = s.head->previous;
  s.head->previous->next = watch;
  s.head->previous = watch;
}

void DisarmWatch(NotificationState& s, NotificationWatch* watch) {
  watch->armed = 0;
  --s.armed;
  if (watch->next == watch) {
    s.head = nullptr;
  } else {
    watch->previous->next = watch->next;
    watch->next->previous = watch->previous;
    if (s.head == watch) s.head = watch->next;
  }
  watch->previous = watch->next = nullptr;
}

PolledTime StatPath(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return kStatFailed;
  return {static_cast<int64_t>(info.st_mtim.tv_sec), static_cast<int64_t>(info.st_mtim.tv_nsec)};
}

// Calls the watch's callback without the mutex, on a directory object that shares the watch;
// returns with the mutex held again.
void Notify(NotificationState& s, NotificationWatch* watch, PolledTime before) {
  DisarmWatch(s, watch);
  posix_dir* changed = nullptr;
  try {
    changed = new posix_dir(watch->path, watch);
  } catch (...) {
    // No memory for the directory object: the change is reported at a later poll instead.
    watch->savedSeconds = before.seconds;
    watch->savedNanoseconds = before.nanoseconds;
    ArmWatch(s, watch);
    return;
  }
  ++watch->refs;
  NotificationCallback* callback = watch->callback;
  AddRefCallback(callback);
  pthread_mutex_unlock(&s.mutex);
  try {
    if (callback != nullptr) callback->OnChange(changed);
  } catch (...) {
    // A callback's failure is its own; the poller goes on.
  }
  ReleaseCallback(callback);
  delete changed;  // drops its share of the watch, which may free it now
  pthread_mutex_lock(&s.mutex);
}

void* NotificationThread(void*) {
  NotificationState& s = State();
  pthread_mutex_lock(&s.mutex);
  while (!s.stop) {
    if (s.head == nullptr) {
      pthread_cond_wait(&s.condition, &s.mutex);
      continue;
    }
    NotificationWatch* watch = s.head;
    s.head = watch->next;  // the ring turns by one per poll
    const PolledTime before{watch->savedSeconds, watch->savedNanoseconds};
    if (RecordPoll(*watch, StatPath(watch->path))) {
      Notify(s, watch, before);
      if (s.stop) break;
      if (s.head == nullptr) continue;
    }
    const timespec deadline = Common::MonotonicDeadline(NotificationPollInterval(s.armed));
    pthread_cond_timedwait(&s.condition, &s.mutex, &deadline);
  }
  pthread_mutex_unlock(&s.mutex);
  return nullptr;
}

[[maybe_unused]] const bool g_stop_at_exit = [] {
  State();
  std::atexit(StopNotificationThread);
  return true;
}();

}  // namespace

bool RecordPoll(NotificationWatch& watch, PolledTime now) {
  if (now.seconds == watch.savedSeconds && now.nanoseconds == watch.savedNanoseconds) return false;
  const bool first = watch.savedSeconds == kNeverPolled.seconds && watch.savedNanoseconds == kNeverPolled.nanoseconds;
  watch.savedSeconds = now.seconds;
  watch.savedNanoseconds = now.nanoseconds;
  return !first;
}

uint32_t NotificationPollInterval(uint32_t armed) {
  const uint32_t interval = armed > 0 ? 1000 / armed : 1000;
  return interval < 100 ? 100 : interval;
}

void StopNotificationThread() {
  NotificationState& s = State();
  pthread_mutex_lock(&s.mutex);
  if (!s.threadRuns) {
    pthread_mutex_unlock(&s.mutex);
    return;
  }
  s.stop = true;
  const pthread_t thread = s.thread;
  s.threadRuns = false;
  pthread_cond_signal(&s.condition);
  pthread_mutex_unlock(&s.mutex);
  // An exit from inside a callback runs on the poller itself, which then ends on its own.
  if (!pthread_equal(thread, pthread_self())) pthread_join(thread, nullptr);
}

bool IsNotificationArmed(posix_dir& dir) {
  NotificationState& s = State();
  pthread_mutex_lock(&s.mutex);
  const NotificationWatch* watch = dir.Watch();
  const bool armed = watch != nullptr && watch->armed != 0;
  pthread_mutex_unlock(&s.mutex);
  return armed;
}

void PosixEnableNotification(posix_dir& dir, NotificationCallback* callback) {
  NotificationState& s = State();
  // Allocated before the mutex is taken; user code (a callback's destructor) runs after it
  // is released.
  std::unique_ptr<NotificationWatch> fresh;
  if (callback != nullptr) {
    fresh = std::make_unique<NotificationWatch>();
    fresh->path = dir.NativePath();
  }
  NotificationCallback* released = nullptr;
  std::unique_ptr<NotificationWatch> freed;

  pthread_mutex_lock(&s.mutex);
  NotificationWatch* watch = dir.Watch();
  if (callback != nullptr) {
    // Once stopped (at process exit) the poller stays stopped: a watch armed then would never
    // be polled, so switching on fails as when the thread cannot be started.
    bool polled = !s.stop;
    if (polled && !s.threadRuns) {
      polled = pthread_create(&s.thread, nullptr, &NotificationThread, nullptr) == 0;
      s.threadRuns = polled;
    }
    if (!polled) {
      pthread_mutex_unlock(&s.mutex);
      dir.SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("EnableNotification")));
      return;
    }
    if (watch == nullptr) {
      watch = fresh.release();
      dir.SetWatch(watch);
    } else {
      released = watch->callback;
    }
    AddRefCallback(callback);
    watch->callback = callback;
    ArmWatch(s, watch);
  } else if (watch != nullptr) {
    if (--watch->refs == 0) {
      if (watch->armed != 0) DisarmWatch(s, watch);
      released = watch->callback;
      freed.reset(watch);
    }
    dir.SetWatch(nullptr);
  }
  pthread_mutex_unlock(&s.mutex);

  freed.reset();
  ReleaseCallback(released);
  dir.ClearLastError();
}

void PosixRearmNotification(posix_dir& dir) {
  NotificationState& s = State();
  pthread_mutex_lock(&s.mutex);
  if (NotificationWatch* watch = dir.Watch()) ArmWatch(s, watch);
  pthread_mutex_unlock(&s.mutex);
}
