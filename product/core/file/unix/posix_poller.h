// Change notification of POSIX directories: one process-wide poller thread stats the watched
// directories one per tick, spreading the polls so that the whole set is visited about once a
// second, and calls a watch's callback once when the directory's modification time changed.
// After a notification the watch is out of the poll set until it is armed again.
#pragma once

#include <cstdint>
#include <string>

#include "file/dir.h"

// One per directory object with notification on. Guarded by the notification mutex.
struct NotificationWatch {
  // The watched path, held by the watch itself for as long as it exists: the directory object
  // that armed it may be gone while a notification is in progress.
  std::string path;
  NotificationCallback* callback = nullptr;  // one reference held
  // Modification time at the last poll; {0, -1} never polled, {0, -2} the stat failed.
  int64_t savedSeconds = 0;
  int64_t savedNanoseconds = -1;
  uint32_t armed = 0;
  // 1 for the directory object that owns it, plus 1 for each notification in progress.
  uint32_t refs = 1;
  NotificationWatch* previous = nullptr;
  NotificationWatch* next = nullptr;
};

// The directory's modification time as the poller sees it, and what one poll makes of it:
// true when the callback is due. The first poll of a watch only records the time.
struct PolledTime {
  int64_t seconds;
  int64_t nanoseconds;
};
constexpr PolledTime kNeverPolled{0, -1};
constexpr PolledTime kStatFailed{0, -2};
bool RecordPoll(NotificationWatch& watch, PolledTime now);

// Milliseconds between two polls with `armed` watches: 1000 / armed, at least 100.
uint32_t NotificationPollInterval(uint32_t armed);

// Stops the poller thread (registered to run at process exit).
void StopNotificationThread();

// Whether the directory's watch is in the poll set (for tests and diagnostics).
class posix_dir;
bool IsNotificationArmed(posix_dir& dir);
