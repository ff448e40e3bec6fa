// The native task records that carry a management task, and the routines through which the
// management operations read, write, create and delete them.
//
// A management task lives in the service as one or more native records whose Guid text field
// holds the task's GUID text. The sequence routines below are applied by the operations to every
// entry of such a set; each works on a request record that holds one accumulated error: once it
// holds an error with a non-zero code the routine does nothing for further entries (except
// DeleteNativeTask, which tries every entry), and a failing routine replaces the error.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "product/core/common/error.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "product/schedule/ver2/lib/secret.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// ---- Native records in shared ownership ----

using SharedRecord = std::shared_ptr<::task_parameters>;

// One native record of a management task: its id (0 until the service gave one) and the record.
struct NativeTaskEntry {
  uint64_t id = 0;
  SharedRecord record;
};
using SharedEntry = std::shared_ptr<NativeTaskEntry>;

// The native records of one management task, in order.
using NativeTaskList = std::vector<SharedEntry>;

// Native records by id, ascending.
using NativeTaskMap = std::map<uint64_t, SharedRecord>;

// Copies of native records by id, ascending, kept by value (the state to go back to). Their nodes
// are wiped when released, since a record may hold a password.
using NativeRecordCopies = std::map<uint64_t, ::task_parameters, std::less<uint64_t>,
                                    WipingAllocator<std::pair<const uint64_t, ::task_parameters>>>;

// A new zero-filled record.
SharedRecord NewNativeRecord();

// The management byte of a native record (ManagementMarks).
constexpr uint8_t kMarkDelete = 0x01;       // written by an operation that has not committed
constexpr uint8_t kMarkStored = 0x02;       // already stored under an id in the running operation
constexpr uint8_t kMarkSingleRecord = 0x04; // the single record of a task without alarms

// ---- GUID texts ----

// Constructs `out` (its previous content is not looked at) as the 36-unit upper-case text
// "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X" of the GUID, capacity 37.
void FormatTaskGuid(String* out, const TaskGuid* guid);

// Reads a GUID text in the format above, digits of either case, each field at most its width.
// True only when all eleven fields convert; `out` is then the GUID, else (and for a null text)
// the zero GUID. The one GUID-text reader of the layer.
bool ScanTaskGuid(const char* text, TaskGuid* out) noexcept;

// True when the native task can be read and its GUID text is a GUID, which goes to `out`. A
// failed read leaves `out` alone; a text that is no GUID stores the zero GUID.
bool ReadManagedTask(ScheduleManager& manager, const uint64_t* task_id, TaskGuid* out);

// ---- Request records of the sequence routines ----

struct DeleteRequest {
  ScheduleManager* manager = nullptr;
  Common::Error error;
};

struct RewriteSettings {
  std::vector<uint32_t> clear_flags;
  std::vector<uint32_t> clear_flags_ex;
  std::vector<uint32_t> clear_flags_ex2;
  std::vector<uint32_t> set_flags;
  std::vector<uint32_t> set_flags_ex;
  std::vector<uint32_t> set_flags_ex2;
  String policy_guid{nullptr, 0, 0};
  uint8_t ignore_policy = 0;
  uint8_t logon_as_service = 0;
  String user_name{nullptr, 0, 0};
  String password{nullptr, 0, 0};
  uint8_t ordered_run = 0;  // 0, 1, or 2 (only for records of product 4)
  ScheduleManager* manager = nullptr;
  std::vector<uint64_t> written;
  Common::Error error;
};

struct CreateRequest {
  std::vector<uint32_t> clear_flags;
  std::vector<uint32_t> set_flags;
  String guid_text{nullptr, 0, 0};
  ScheduleManager* manager = nullptr;
  NativeTaskMap* map = nullptr;
  Common::Error error;
};

struct CollectRequest {
  uint8_t selector = 1;  // 1: enabled records, 0: disabled records
  ScheduleManager* manager = nullptr;
  std::vector<std::u16string> guids;
  Common::Error error;
};

// A management task's GUID with its native records.
struct TaskGroup {
  TaskGuid guid{};
  NativeTaskList entries;
};

struct BuildRequest {
  std::vector<SharedTask> tasks;
  ScheduleManager* manager = nullptr;
  Common::Error error;
};

// ---- Sequence routines ----

// Deletes the element's task; a failure (0x9008B with the client's error) replaces the request's
// error, and every element is tried.
void DeleteNativeTask(DeleteRequest& request, NativeTaskMap::value_type& element);

// Applies the settings to the element's record (masks, policy GUID, account, delete mark,
// flags) and rewrites it under its id, which is then appended to `written`.
void WriteMarkedTask(RewriteSettings& settings, NativeTaskMap::value_type& element);

// Creates the entry's record as a new native task marked for deletion and stored, and records it
// in the request's map; a record already stored in this operation only goes into the map.
void CreateNativeTask(CreateRequest& request, const SharedEntry& entry);

// Appends the GUID text of a record selected by its ENABLED bit; a record without one gets a new
// GUID, is rewritten with it, and its new text is appended.
void CollectTaskGuid(CollectRequest& request, NativeTaskMap::value_type& element);

// Builds the management Task of a group and appends it to the request's list. It stands on the
// whole native-record conversion of a task and is defined beside the task list, its only user.
void BuildManagementTask(BuildRequest& request, const TaskGroup& group);

// The record's State byte is 2 (running).
bool IsNativeTaskRunning(const SharedEntry& entry) noexcept;

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
