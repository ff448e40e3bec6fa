// The GUIDs of all enabled or of all disabled management tasks.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include <algorithm>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/operations.h"
#include "product/schedule/management/sch_mapi_enumeration.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

Common::Error GetIDs(ScheduleManager& manager, bool enabled, GuidList& out) {
  ClearGuidList(out);
  const ManagerLock lock(manager);

  NativeTaskMap map;
  Common::Error error = GetNativeTasks(manager, map);
  if (error) return error;

  CollectRequest request;
  request.selector = enabled ? 1 : 0;
  request.manager = &manager;
  for (auto& element : map) CollectTaskGuid(request, element);
  if (request.error.Code() != 0) return ManagementError(kErrorGetIdsFailed, ERROR_HERE("GetIDs"), request.error);

  // Code units compare as unsigned 16-bit numbers; a prefix sorts first.
  std::vector<std::u16string>& texts = request.guids;
  std::sort(texts.begin(), texts.end());
  texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
  for (const std::u16string& text : texts) {
    const std::string narrow = NarrowCopy(text.data(), int32_t(text.size()));
    TaskGuid guid{};
    ScanTaskGuid(narrow.c_str(), &guid);
    GuidListPushFront(out, guid);
  }
  return Common::Error();
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
