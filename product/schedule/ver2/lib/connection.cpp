// Creation and release of connection blocks.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_methods_u"

#include "product/schedule/ver2/lib/connection.h"

namespace SchedulerVer3 {
namespace {

std::mutex& CreationMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void CreateConnectionBlock(ScheduleConnection** handle) {
  std::lock_guard<std::mutex> lock(CreationMutex());
  // Value-initialized: the message and option word start zero-filled.
  if (*handle == nullptr) *handle = new ScheduleConnection();
}

void DestroyConnectionBlock(ScheduleConnection** handle) noexcept {
  std::lock_guard<std::mutex> lock(CreationMutex());
  delete *handle;
  *handle = nullptr;
}

}  // namespace SchedulerVer3
