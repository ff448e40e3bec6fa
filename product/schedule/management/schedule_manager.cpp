// The manager object: its creation and destruction, the checks of the export frame, the
// connection exports and the state-change callbacks.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include "product/schedule/management/schedule_manager.h"

#include <mutex>
#include <new>
#include <utility>

#include "product/schedule/management/operations.h"
#include "product/schedule/ver2/lib/api_service.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

constexpr uint32_t kProductWithOwnDefault = 4;
constexpr int32_t kModeProductDefault = 2;

uint8_t ModeFlagFor(uint32_t product, int32_t mode) noexcept {
  if (mode == kModeProductDefault) return product == kProductWithOwnDefault ? 1 : 0;
  return mode != 0 ? 1 : 0;
}

void ManagerConstruct(ScheduleManager& manager, uint32_t product, int32_t mode) noexcept {
  manager.connection = nullptr;
  manager.product = product;
  manager.mode_flag = ModeFlagFor(product, mode);
  manager.global_callback.store(nullptr);
  manager.task_callback.store(nullptr);
  manager.task_context.store(nullptr);
  InitRecursiveMutex(&manager.mutex);
  manager.wait_id.store(0);
  manager.observer = nullptr;
  InitEvent(&manager.stop_event, false, false);
  manager.observed_connection.store(nullptr);
  manager.observer_stopping = false;
}

void ManagerDestruct(ScheduleManager& manager) noexcept {
  std::unique_lock<std::mutex> lifecycle(manager.lifecycle);
  StopObserver(manager, lifecycle);
  DestroyEvent(&manager.stop_event);
  delete manager.observer;
  manager.observer = nullptr;
  DestroyMutex(&manager.mutex);
  ScheduleDisconnect(Connection(manager), nullptr);
  manager.observed_connection.store(nullptr);
}

ScheduleManager* CheckManagementHandle(uint64_t* handle, ScheduleErrorBlob* blob, bool present) {
  if (handle == nullptr || !present) {
    SetApiError(blob, kMissingArgumentLocation, kErrorMissingArgument);
    return nullptr;
  }
  ScheduleManager* manager = ManagerOf(handle);
  if (manager == nullptr) {
    SetApiError(blob, kNotConnectedLocation, kErrorNotConnected);
    return nullptr;
  }
  EmptyErrorBlob(blob);
  return manager;
}

int32_t StoreOperationOutcome(ScheduleErrorBlob* blob, const Common::Error& outcome) {
  StoreApiError(blob, outcome);
  return outcome ? 0 : 1;
}

int32_t SetManagementConnectionOption(uint64_t* handle, uint64_t value, ScheduleErrorBlob* blob) {
  return PassThrough(handle, blob,
                     [&](ScheduleConnection** connection) { return SetConnectionOption(connection, value, blob); });
}

namespace {

// Stores a callback under the mutex and starts the observer for a non-null one. The setters have
// no error-out record: an observer that cannot be started (no memory for its thread) stays off
// until a callback is set again. Nothing starts while an observer thread exists: one that runs
// (in a callback, the calling thread itself) or one being stopped, whose stop holds no lock that
// this call waits for while it joins the thread.
template <typename Store>
void SetCallback(uint64_t* handle, bool starts, Store&& store) noexcept {
  ScheduleManager* manager = ManagerOf(handle);
  if (manager == nullptr) return;
  const std::lock_guard<std::mutex> lifecycle(manager->lifecycle);
  const ManagerLock lock(*manager);
  store(*manager);
  if (!starts) return;
  try {
    StartObserver(*manager);
  } catch (...) {
  }
}

// The frame of ConnectLocal and Disconnect: the pass-through checks, then `call`(manager, lifecycle
// lock, connection) under the lifecycle lock; afterwards the observer is shown the slot's block.
template <typename Call>
int32_t ChangeConnection(uint64_t* handle, ScheduleErrorBlob* blob, Call&& call) {
  return PassThrough(handle, blob, [&](ScheduleConnection** connection) {
    ScheduleManager& manager = *ManagerOf(handle);
    std::unique_lock<std::mutex> lifecycle(manager.lifecycle);
    const int32_t result = std::forward<Call>(call)(manager, lifecycle, connection);
    manager.observed_connection.store(manager.connection);
    return result;
  });
}

}  // namespace

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3

using SchedulerVer3::ScheduleManagement::Connection;
using SchedulerVer3::ScheduleManagement::ManagerOf;
using SchedulerVer3::ScheduleManagement::PassThrough;
using SchedulerVer3::ScheduleManagement::ScheduleManager;

// ---- Lifecycle ----

extern "C" SCHEDULE_API void ScheduleManagementInit(uint64_t* handle, uint32_t product, int32_t mode) {
  if (handle == nullptr || *handle != 0) return;
  // Without memory for the manager the slot stays empty: this export has no error-out record, and
  // every later call on the handle reports the empty slot.
  auto* manager = new (std::nothrow) ScheduleManager;
  if (manager == nullptr) return;
  SchedulerVer3::ScheduleManagement::ManagerConstruct(*manager, product, mode);
  *handle = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(manager));
}

extern "C" SCHEDULE_API void ScheduleManagementDestroy(uint64_t* handle) {
  ScheduleManager* manager = ManagerOf(handle);
  // From the manager's own callback: refused, the observer cannot join itself.
  if (manager == nullptr || SchedulerVer3::ScheduleManagement::OnObserverThread(*manager)) return;
  SchedulerVer3::ScheduleManagement::ManagerDestruct(*manager);
  delete manager;
  *handle = 0;
}

extern "C" SCHEDULE_API int32_t ScheduleManagementConnectLocal(uint64_t* handle, ScheduleErrorBlob* blob) {
  return SchedulerVer3::ScheduleManagement::ChangeConnection(
      handle, blob,
      [&](ScheduleManager&, std::unique_lock<std::mutex>&, ScheduleConnection** connection) {
        return ScheduleConnectLocal(connection, blob, 0);
      });
}

extern "C" SCHEDULE_API int32_t ScheduleManagementIsConnected(uint64_t* handle) {
  ScheduleManager* manager = ManagerOf(handle);
  return manager == nullptr ? 0 : ScheduleIsConnected(Connection(*manager));
}

extern "C" SCHEDULE_API int32_t ScheduleManagementDisconnect(uint64_t* handle, ScheduleErrorBlob* blob) {
  return SchedulerVer3::ScheduleManagement::ChangeConnection(
      handle, blob,
      [&](ScheduleManager& manager, std::unique_lock<std::mutex>& lifecycle, ScheduleConnection** connection) {
        // From the manager's own callback: refused, the observer cannot join itself.
        if (SchedulerVer3::ScheduleManagement::OnObserverThread(manager)) {
          SchedulerVer3::SetApiError(blob, SchedulerVer3::kMissingArgumentLocation,
                                     SchedulerVer3::kErrorMissingArgument);
          return 0;
        }
        SchedulerVer3::ScheduleManagement::StopObserver(manager, lifecycle);
        return ScheduleDisconnect(connection, blob);
      });
}

extern "C" SCHEDULE_API uint32_t ScheduleManagementGetProduct(uint64_t* handle) {
  ScheduleManager* manager = ManagerOf(handle);
  return manager == nullptr ? 0 : manager->product;
}

// ---- State-change callbacks ----

extern "C" SCHEDULE_API GlobalStateChangeCallback ScheduleManagementGetGlobalStateChangeCallback(uint64_t* handle) {
  ScheduleManager* manager = ManagerOf(handle);
  return manager == nullptr ? nullptr : manager->global_callback.load();
}

extern "C" SCHEDULE_API void ScheduleManagementSetGlobalStateChangeCallback(uint64_t* handle,
                                                                            GlobalStateChangeCallback callback) {
  SchedulerVer3::ScheduleManagement::SetCallback(handle, callback != nullptr,
                                                 [&](ScheduleManager& manager) { manager.global_callback.store(callback); });
}

extern "C" SCHEDULE_API TaskStateChangeCallback ScheduleManagementGetTaskStateChangeCallback(uint64_t* handle) {
  ScheduleManager* manager = ManagerOf(handle);
  return manager == nullptr ? nullptr : manager->task_callback.load();
}

extern "C" SCHEDULE_API void ScheduleManagementSetTaskStateChangeCallback(uint64_t* handle,
                                                                          TaskStateChangeCallback callback,
                                                                          void* context) {
  SchedulerVer3::ScheduleManagement::SetCallback(handle, callback != nullptr, [&](ScheduleManager& manager) {
    manager.task_context.store(context);
    manager.task_callback.store(callback);
  });
}
