// The manager behind a management handle, and the frame that every ScheduleManagement export
// wraps around its work.
//
// A handle is a caller's u64 slot holding the manager's address (0: none). The manager's first
// field is the task-interface connection slot, so Connection(manager) (the manager's own address)
// is the connection handle of every task-interface call the layer makes.
//
// An export that runs an operation is one call of the frame:
//
//   extern "C" SCHEDULE_API int32_t ScheduleManagementStop(uint64_t* handle, const ScheduleManagementGuid* task,
//                                                          int32_t mode, ScheduleErrorBlob* blob) {
//     return RunLockedOperation(handle, blob, task != nullptr,
//                               [&](ScheduleManager& manager) { return Stop(manager, *task, mode != 0); });
//   }
//
// The frame checks the handle and the required pointers (0x901F6 for a null one, line 22; 0x901F7
// for an empty slot, line 28), empties the caller's record, runs the operation, stores its
// outcome (the serialized "no error" on success) and returns 1 on success, 0 on failure. No
// exception leaves it: a thrown Common::Error is the outcome, lack of memory the out-of-memory
// error.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <utility>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/error.h"
#include "product/core/common/thread.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// The manager object. Fields in this order; `connection` must stay first.
//
// The observer thread and the connection: ConnectLocal, Disconnect, Destroy and the callback
// setters change the observer field and the connection slot only under `lifecycle`, so the
// observer is started and stopped, and the connection block made and freed, one at a time. No
// thread waits for an observer to end while it holds `lifecycle`, since a callback of this or of
// another manager may be waiting for that lock: a stop marks the observer as stopping and signals
// it under the lock, releases the lock while it joins the thread, and clears the field under the
// lock again. While an observer is being stopped, a setter starts none (the field is still set)
// and a connect goes ahead; a second stop waits for `observer_ended`, which releases the lock.
// Disconnect and Destroy free the block only after the join. The observer reads the block from
// `observed_connection`, which the holders of `lifecycle` store after each change of the slot, so
// it never reads the slot while a connect writes it. On the observer's own thread (in a callback)
// Disconnect and Destroy are refused: the thread cannot stop and join itself.
struct ScheduleManager {
  ScheduleConnection* connection;  // the task-interface connection slot; null while not connected
  uint32_t product;                // passed with every change wait; the pass-throughs' product 0
  uint8_t mode_flag;               // with a task's no_mutex 0: native records get Mutexes bit 2
  // Stored under the mutex by the setters, read by the observer without it.
  std::atomic<GlobalStateChangeCallback> global_callback;
  std::atomic<TaskStateChangeCallback> task_callback;
  std::atomic<void*> task_context;
  pthread_mutex_t mutex;              // recursive; held by every management operation
  std::atomic<uint32_t> wait_id;      // the change wait the observer is in, 0 for none
  Common::Thread* observer;           // null when no observer runs; under `lifecycle`
  Common::Event stop_event;           // automatic reset; set to stop the observer
  std::mutex lifecycle;               // see above; taken before `mutex`
  std::atomic<ScheduleConnection*> observed_connection;  // the slot's block, for the observer
  bool observer_stopping;                   // a stop is joining `observer`; under `lifecycle`
  std::condition_variable observer_ended;   // notified under `lifecycle` when that stop is done
};

// The connection handle of the task-interface calls: the manager's own address.
inline ScheduleConnection** Connection(ScheduleManager& manager) { return &manager.connection; }

// The mode flag of ScheduleManagementInit: mode 2 gives 1 exactly for product 4; any other mode
// gives 1 exactly when it is not 0.
uint8_t ModeFlagFor(uint32_t product, int32_t mode) noexcept;

// Construction and destruction of the object in place. ManagerDestruct, under the lifecycle lock
// (released while it joins the observer), stops the observer, destroys the stop event, deletes a
// remaining thread object, destroys the mutex and disconnects; it neither takes the mutex nor
// looks at the callbacks. It must not run on the manager's own observer thread.
void ManagerConstruct(ScheduleManager& manager, uint32_t product, int32_t mode) noexcept;
void ManagerDestruct(ScheduleManager& manager) noexcept;

// The manager in a handle's slot; null for a null handle pointer or an empty slot.
inline ScheduleManager* ManagerOf(const uint64_t* handle) {
  return handle == nullptr ? nullptr : reinterpret_cast<ScheduleManager*>(static_cast<uintptr_t>(*handle));
}

// True on the manager's own observer thread (in one of its callbacks).
bool OnObserverThread(const ScheduleManager& manager) noexcept;

// Holds the manager's recursive mutex for its lifetime.
class ManagerLock {
 public:
  explicit ManagerLock(ScheduleManager& manager) noexcept : guard_(&manager.mutex) {}

 private:
  Common::MutexGuard guard_;
};

// The product a pass-through sends: the caller's, or the manager's for 0.
inline uint32_t ProductOrManager(const ScheduleManager& manager, uint32_t product) {
  return product != 0 ? product : manager.product;
}

// ---- The frame ----

// Steps 1 to 3: the handle and the required pointers (`present`), the slot, then the caller's
// record is emptied. Answers the manager, or null after storing the check's error.
ScheduleManager* CheckManagementHandle(uint64_t* handle, ScheduleErrorBlob* blob, bool present);

// Steps 5 and 6: stores the outcome in the record (when given) and answers 1 when it is empty,
// 0 when it holds an error.
int32_t StoreOperationOutcome(ScheduleErrorBlob* blob, const Common::Error& outcome);

// The frame around `operation`(ScheduleManager&) -> Common::Error, which takes the manager's mutex
// itself where it needs it.
template <typename Operation>
int32_t RunOperation(uint64_t* handle, ScheduleErrorBlob* blob, bool present, Operation&& operation) {
  return GuardExport(blob, [&]() -> int32_t {
    ScheduleManager* manager = CheckManagementHandle(handle, blob, present);
    if (manager == nullptr) return 0;
    return StoreOperationOutcome(blob, std::forward<Operation>(operation)(*manager));
  });
}

// The frame around an operation that runs entirely under the manager's mutex: the mutex is held
// from before the operation starts until its outcome is in hand (released on every way out).
template <typename Operation>
int32_t RunLockedOperation(uint64_t* handle, ScheduleErrorBlob* blob, bool present, Operation&& operation) {
  return RunOperation(handle, blob, present, [&](ScheduleManager& manager) {
    const ManagerLock lock(manager);
    return std::forward<Operation>(operation)(manager);
  });
}

// The frame of the exports that pass a call on to the task interface: steps 1 to 3 (only the
// handle is required), then the result of `call`(ScheduleConnection**), made with the manager's
// connection and the caller's record.
template <typename Call>
int32_t PassThrough(uint64_t* handle, ScheduleErrorBlob* blob, Call&& call) {
  return GuardExport(blob, [&]() -> int32_t {
    ScheduleManager* manager = CheckManagementHandle(handle, blob, true);
    if (manager == nullptr) return 0;
    return std::forward<Call>(call)(Connection(*manager));
  });
}

// ---- Manager operations of this unit ----

// The capability record for a service capability word (the word 0 gives alarm kinds 0x400,
// condition kinds 0x1 and four zero bytes).
ManagementCapabilities MapCapabilityWord(uint32_t word) noexcept;

// Asks the service for its capability word and fills `out` from it, also after a failure (then
// from 0). The outcome is the client's own error, not wrapped in a management code. Takes no
// lock.
Common::Error MapCapabilities(ScheduleManager& manager, ManagementCapabilities& out);

// Stores `value` in the connection's option word (for the REST job service): the frame's checks,
// then the result of SetConnectionOption with the manager's connection.
int32_t SetManagementConnectionOption(uint64_t* handle, uint64_t value, ScheduleErrorBlob* blob);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
