// The observer: one thread per manager that waits on the service's change notification and
// hands each change to the manager's callbacks.
//
// Stopping: StopObserver sets the stop event, then cancels the wait id stored in the manager. The
// thread stores each new wait id before it checks the stop event, and checks it before every
// wait; so either the thread sees the event, or the stop reads the id of the wait that follows
// and the service ends that wait (a cancelled id fails every later wait at once).
//
// Pausing: a wait id that cannot be had (a failed request, or the id 0) and a wait that fails (in
// whatever form the service reports it, or ends as timed out although it has no time limit) are
// followed by a pause of a second on the stop event, so
// a service that cannot hold waits costs about one round of requests a second; a stop ends the
// pause at once.
//
// The thread works on the connection block that the manager shows it in `observed_connection`
// (schedule_manager.h): the block stays until the thread is joined.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_observer"

#include <unistd.h>

#include <cstring>
#include <mutex>
#include <new>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/ver2/lib/api_run.h"
#include "product/schedule/ver2/lib/conv_err.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

constexpr uint32_t kNoTimeLimit = 0xFFFFFFFF;
constexpr uint32_t kRetryMilliseconds = 1000;

// Change types of the service.
constexpr uint32_t kChangeConditionsNotMet = 5;
constexpr uint32_t kChangeUnexpectedConditions = 7;
constexpr uint32_t kChangeGlobal1 = 10;
constexpr uint32_t kChangeGlobal2 = 11;
constexpr uint32_t kChangePowerSource = 13;
constexpr uint32_t kChangeNetwork = 14;

// Service status flags.
constexpr uint32_t kStatusAc = 0x20000000;
constexpr uint32_t kStatusNoNetwork = 0x2;

// Global changes handed to the callback.
constexpr uint32_t kGlobalOnAc = 0x4;
constexpr uint32_t kGlobalOnBattery = 0x8;
constexpr uint32_t kGlobalNetwork = 0x10;
constexpr uint32_t kGlobalNoNetwork = 0x20;

// The manager whose observer runs on this thread, null on every other thread.
thread_local const ScheduleManager* t_observed_manager = nullptr;

// Consumes a signal of the stop event.
bool StopRequested(ScheduleManager& manager) { return Common::WaitEvent(manager.stop_event, 0); }

uint32_t StatusFlags(ScheduleManager& manager) {
  ScheduleServiceStatus status;
  std::memset(&status, 0, sizeof status);
  ClientRecord client;
  ScheduleGetServiceStatus(Connection(manager), &status, client.get());
  return status.Flags;
}

void CallGlobal(ScheduleManager& manager, uint32_t change) {
  GlobalStateChangeCallback callback = manager.global_callback.load();
  if (callback != nullptr) callback(change);
}

// A change of a native task: reported when it belongs to a management task.
void ReportTaskChange(ScheduleManager& manager, uint64_t key, uint32_t type, uint32_t reason) {
  TaskGuid guid{};
  SharedRecord record;
  NativeTaskEntry entry;
  uint8_t state = 0;
  Common::Error error;
  TaskStateChangeCallback callback = nullptr;
  void* context = nullptr;
  {
    const ManagerLock lock(manager);
    if (!ReadManagedTask(manager, &key, &guid)) return;
    record = NewNativeRecord();
    ClientRecord client;
    ScheduleReadTask(Connection(manager), key, record.get(), client.get(), nullptr, nullptr, 0);
    if (client.Error().Code() != 0) return;
    entry.id = key;
    entry.record = record;
    if (TaskParam2State(entry, state).Code() != 0) return;
    if (state < 2) {
      if (type == kChangeConditionsNotMet) {
        Common::TraceError(2, ManagementError(kErrorConditionsNotMet, ERROR_LOCATION(SCHEDULE_SOURCE_FILE,
                                                                                    "PollScheduler", 161)));
      } else if (type == kChangeUnexpectedConditions) {
        Common::Error status;
        ConvertError(status, reason, 0);
        error = ManagementError(kErrorUnexpectedConditions,
                                ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "PollScheduler", 172), status);
      }
    }
    // The setter stores the callback and its context together under the mutex.
    callback = manager.task_callback.load();
    context = manager.task_context.load();
  }
  if (callback != nullptr) {
    ScheduleErrorBlob blob{nullptr, 0};
    StoreApiError(&blob, error);
    callback(&guid, state, &blob, context);
    ScheduleFreeMemory(blob.data);
  }
  const ManagerLock lock(manager);
  error = Common::Error();
  entry.record.reset();
  record.reset();
}

void Dispatch(ScheduleManager& manager, uint64_t key, uint32_t type, uint32_t reason) {
  switch (type) {
    case kChangeGlobal1:
      CallGlobal(manager, 1);
      break;
    case kChangeGlobal2:
      CallGlobal(manager, 2);
      break;
    case kChangePowerSource:
      if (manager.global_callback.load() != nullptr)
        CallGlobal(manager, (StatusFlags(manager) & kStatusAc) != 0 ? kGlobalOnAc : kGlobalOnBattery);
      break;
    case kChangeNetwork:
      if (manager.global_callback.load() != nullptr)
        CallGlobal(manager, (StatusFlags(manager) & kStatusNoNetwork) != 0 ? kGlobalNoNetwork : kGlobalNetwork);
      break;
    default:
      ReportTaskChange(manager, key, type, reason);
      break;
  }
}

// Pauses on the stop event after a round that ended without a stop; true when it was set.
bool PauseAfterFailure(ScheduleManager& manager) {
  for (;;) {
    try {
      return Common::WaitEvent(manager.stop_event, kRetryMilliseconds);
    } catch (...) {
      // No memory to list the waiter: poll the event once a second instead.
      if (StopRequested(manager)) return true;
      sleep(1);
    }
  }
}

// Waits for changes until a wait fails; true when it found the stop event set.
bool PollScheduler(ScheduleManager& manager, ScheduleConnection** connection, uint32_t wait_id) {
  manager.wait_id.store(wait_id);
  for (;;) {
    if (StopRequested(manager)) return true;
    uint64_t key = 0;
    uint32_t type = 0;
    uint32_t reason = 0;
    {
      ClientRecord client;
      if (ScheduleWaitChanges(connection, wait_id, &key, &type, &reason, client.get(), manager.product,
                              kNoTimeLimit) == 0)
        return false;
    }
    try {
      Dispatch(manager, key, type, reason);
    } catch (...) {
      // A change that cannot be reported for lack of memory is passed over.
    }
    // The wait has no time limit: a service that ends it as timed out anyway would be asked again
    // at once, without end. It pauses like a failure, on the same wait id.
    if (type == kChangeTypeTimedOut && PauseAfterFailure(manager)) return true;
    wait_id = manager.wait_id.load();
  }
}

// One round: a wait id, then waits on it until one fails. True when it found the stop event set.
bool Observe(ScheduleManager& manager) {
  ScheduleConnection* block = manager.observed_connection.load();
  uint32_t wait_id = 0;
  {
    ClientRecord client;
    if (ScheduleGetWaitID(&block, &wait_id, client.get()) == 0 || wait_id == 0) return false;
  }
  return PollScheduler(manager, &block, wait_id);
}

uint32_t ObserverThreadMain(void* argument) {
  if (argument == nullptr) return 1;
  ScheduleManager& manager = *static_cast<ScheduleManager*>(argument);
  t_observed_manager = &manager;
  for (;;) {
    if (StopRequested(manager)) return 0;
    try {
      if (Observe(manager)) return 0;
    } catch (...) {
      // Out of memory in a request: an exception must not end the process from this thread, so
      // pause and start over.
    }
    if (PauseAfterFailure(manager)) return 0;
  }
}

}  // namespace

bool OnObserverThread(const ScheduleManager& manager) noexcept { return t_observed_manager == &manager; }

void StartObserver(ScheduleManager& manager) {
  if (manager.observer != nullptr) return;
  Common::ResetEvent(manager.stop_event);
  manager.observer = new Common::Thread(&ObserverThreadMain, &manager);
}

void StopObserver(ScheduleManager& manager, std::unique_lock<std::mutex>& lifecycle) noexcept {
  while (manager.observer != nullptr) {
    if (manager.observer_stopping) {
      // Another call is joining it; waiting releases the lock.
      manager.observer_ended.wait(lifecycle);
      continue;
    }
    Common::Thread* observer = manager.observer;
    manager.observer_stopping = true;
    Common::SetEvent(manager.stop_event);
    {
      ClientRecord client;
      ScheduleStopWaitChanges(Connection(manager), manager.wait_id.load(), client.get());
    }
    // A callback of this or another manager may be waiting for the lock meanwhile.
    lifecycle.unlock();
    observer->Join();
    lifecycle.lock();
    delete observer;
    manager.observer = nullptr;
    manager.observer_stopping = false;
    manager.observer_ended.notify_all();
  }
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
