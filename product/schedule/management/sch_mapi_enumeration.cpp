// The record walks over the service's native records.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include "product/schedule/management/sch_mapi_enumeration.h"

#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/ver2/lib/task_requests.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Which records a walk keeps: those out of sight (the delete mark) or the others.
enum class Kept { kUnmarked, kMarked };

// One walk: `read`(cursor, record, client record, end flag) asks for the next record. It ends
// by the walks' common rule (TaskWalk); with the raise site's 0x9008C when a read failed with an
// error for another reason than the end of the records.
template <typename Read>
Common::Error Walk(NativeTaskMap& map, bool first_only, Common::ErrorLocation location, Read&& read,
                   Kept kept = Kept::kUnmarked) {
  TaskWalk walk;
  Common::Error outcome;
  uint32_t end = 0;
  for (;;) {
    // Each pass needs a record of its own, because the map keeps the pointer and a reused record
    // would be overwritten by the next read.
    SharedRecord record = NewNativeRecord();
    ClientRecord client;
    // Reset before each read, so that the test after the loop sees the end flag of the last read
    // only.
    end = 0;
    uint32_t more = 0;
    const bool succeeded = read(walk.cursor(), record.get(), client.get(), &end, &more) != 0;
    // The error has to be taken out of the client record before Clear.
    outcome = succeeded ? Common::Error() : client.Error();
    client.Clear();
    if (!walk.TakeRead(succeeded)) break;
    // Skipped records do not count for `first_only`: when unmarked ones are wanted and the first
    // read is marked, the walk goes on to the next. The cursor has moved already, so continue
    // cannot read the same record again.
    if (((record->ManagementMarks & kMarkDelete) != 0) != (kept == Kept::kMarked)) continue;
    // After a successful read the cursor holds the id of that record, which becomes its key.
    map[*walk.cursor()] = record;
    if (first_only) break;
  }
  // A failed read that set the end flag is the normal finish. Leaving through `first_only` also
  // ends here without error, since the last read succeeded. On a real error the records stored so
  // far remain in `map`.
  if (end != 0 || outcome.Code() == 0) return Common::Error();
  return ManagementError(kErrorReadNextTaskFailed, location, outcome);
}

}  // namespace

Common::Error GetNativeTasks(ScheduleManager& manager, NativeTaskMap& map) {
  return Walk(map, false, ERROR_HERE("GetNativeTasks"),
              [&](uint64_t* cursor, ::task_parameters* record, ScheduleErrorBlob* blob, uint32_t* end, uint32_t* more) {
                return ScheduleReadNextTask(Connection(manager), cursor, record, blob, end, more);
              });
}

namespace {

Common::Error WalkGuid(ScheduleManager& manager, const String& guid_text, NativeTaskMap& map, bool first_only,
                       Kept kept) {
  // The service call takes a zero-terminated text, while the model string carries a length, hence
  // this copy, which lives for the whole walk. Null data or zero length gives an empty text.
  std::u16string text;
  if (guid_text.length != 0 && guid_text.data != nullptr) text.assign(guid_text.data, guid_text.length);
  return Walk(
      map, first_only, ERROR_HERE("EnumerateTasks"),
      [&](uint64_t* cursor, ::task_parameters* record, ScheduleErrorBlob* blob, uint32_t* end, uint32_t* more) {
        return ScheduleReadNextTaskByGuid(Connection(manager), cursor, record, text.c_str(), blob, end, more);
      },
      kept);
}

Common::Error WalkGuid(ScheduleManager& manager, const TaskGuid& guid, NativeTaskMap& map, bool first_only,
                       Kept kept) {
  String text{nullptr, 0, 0};
  FormatTaskGuid(&text, &guid);
  Common::Error error;
  // The walk allocates records and map entries and can throw; the formatted text has no owner
  // object here, so it is freed on this path as well as on the normal one.
  try {
    error = WalkGuid(manager, text, map, first_only, kept);
  } catch (...) {
    FreeString(text);
    throw;
  }
  FreeString(text);
  return error;
}

}  // namespace

Common::Error EnumerateTasks(ScheduleManager& manager, const String& guid_text, NativeTaskMap& map,
                             bool first_only) {
  return WalkGuid(manager, guid_text, map, first_only, Kept::kUnmarked);
}

Common::Error FindNativeTasksByGuid(ScheduleManager& manager, const TaskGuid& guid, NativeTaskMap& map,
                                    bool first_only) {
  return WalkGuid(manager, guid, map, first_only, Kept::kUnmarked);
}

Common::Error FindMarkedNativeTasksByGuid(ScheduleManager& manager, const TaskGuid& guid, NativeTaskMap& map) {
  return WalkGuid(manager, guid, map, false, Kept::kMarked);
}

// "First" means first in the order the service returns records, since the walk stops after one
// stored entry and the map holds at most that one. An id of 0 is treated like no record, and `*id`
// is written on success only.
Common::Error GetFirstSchedTaskIDFromTaskGuid(ScheduleManager& manager, const TaskGuid& guid, uint64_t* id) {
  NativeTaskMap map;
  Common::Error error = FindNativeTasksByGuid(manager, guid, map, true);
  if (error) return error;
  if (!map.empty() && map.begin()->first != 0) {
    *id = map.begin()->first;
    return Common::Error();
  }
  return ManagementError(kErrorTaskIdInvalid, ERROR_HERE("GetFirstSchedTaskIDFromTaskGuid"));
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
