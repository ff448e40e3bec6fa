// The connection block behind a connection handle. A handle is the address of the caller's
// ScheduleConnection pointer; "connected" means that pointer is non-null. No socket stays open:
// the block holds the message buffer of the requests and the mutex that serializes them.
#pragma once

#include <cstdint>
#include <mutex>

#include "schedule.h"

struct ScheduleConnection {
  ScheduleMessage message;  // buffer of every request that does not build a message of its own
  uint64_t option;          // stored by SetConnectionOption, read by nothing in the library
  std::mutex mutex;         // held by each export for the length of its request
};

namespace SchedulerVer3 {

// Under the process-wide connection-creation mutex: puts a zero-filled block into *handle unless
// one is there already (an existing block stays). `handle` must not be null.
void CreateConnectionBlock(ScheduleConnection** handle);

// Under the same mutex: frees the block, if any, and sets *handle to null. No request may be
// running on the handle.
void DestroyConnectionBlock(ScheduleConnection** handle) noexcept;

}  // namespace SchedulerVer3
