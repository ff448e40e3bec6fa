// Deadlines of timed waits, on the monotonic clock.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <ctime>

namespace Common {

// Initialises a condition variable whose timed waits use the monotonic clock.
inline void InitMonotonicCondition(pthread_cond_t* condition) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(condition, &attributes);
  pthread_condattr_destroy(&attributes);
}

// Now plus the milliseconds on the monotonic clock.
inline timespec MonotonicDeadline(uint32_t milliseconds) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  timespec deadline{};
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(milliseconds / 1000);
  long nanoseconds = now.tv_nsec + static_cast<long>(milliseconds % 1000) * 1000000L;
  if (nanoseconds >= 1000000000L) {
    nanoseconds -= 1000000000L;
    deadline.tv_sec += 1;
  }
  deadline.tv_nsec = nanoseconds;
  return deadline;
}

}  // namespace Common
