// Writing a management task as several native records all or nothing: the commit that clears the
// delete mark of every record of an operation, the account rule that Deploy and Modify share, and
// what the writers (Deploy, Modify, Remove) share to own their settings and to give the service
// its previous records back after a failure.
#pragma once

#include <cstdint>
#include <map>

#include "product/core/common/error.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// Native flag bits that the writers of a task set.
constexpr uint32_t kNativeFlagEnabled = 0x1;
constexpr uint32_t kNativeFlagAutoDelete = 0x2;
constexpr uint32_t kNativeFlagOnce = 0x4;
constexpr uint32_t kNativeFlagAccount = 0x400;
constexpr uint32_t kNativeFlagHidden = 0x800;
constexpr uint32_t kNativeFlagToken = 0x8000;
constexpr uint32_t kNativeFlagLocalSystem = 0x80000000u;
constexpr uint32_t kNativeFlagExShellAuto = 0x4;
constexpr uint32_t kNativeFlagExLogonService = 0x8;
constexpr uint32_t kNativeFlagExVistaLimited = 0x10;
constexpr uint32_t kNativeFlagExIgnorePolicy = 0x20000000u;
constexpr uint32_t kNativeFlagEx2LocalService = 0x4;
constexpr uint32_t kNativeFlagEx2NetworkService = 0x8;
constexpr uint32_t kNativeFlagLaterLogon = 0x1;
constexpr uint32_t kNativeFlagLaterMutexes = 0x4;
constexpr uint32_t kNativeReadOnlyDeleted = 0x1;
constexpr uint32_t kNativeMutexesManaged = 0x2;

// The native account flags a Task's account bytes ask for.
struct AccountFlags {
  bool logon_as_service = false;
  bool local_system = false;
  bool local_service = false;
  bool network_service = false;
  bool visible = false;
};

// A built-in account (local system, local service, network service) is taken only without a name
// and a password; logon as service only with a name and without a password; the task is visible
// when it asks to be, unless it runs under a built-in account without a name and a password.
AccountFlags AccountRule(const Task& task) noexcept;

// Clears the delete mark of every record of `map` and rewrites it under its id (every record is
// tried). When a rewrite failed, every record of the map is deleted and the outcome is 0x9003D
// with the last rewrite failure (0x90061) as reason, followed by a node for every record whose
// delete failed (see DeleteEach). An empty map sends nothing.
Common::Error ClearDeleteMark(ScheduleManager& manager, NativeTaskMap& map);

// The rewrites of ClearDeleteMark without its deletes: false when one failed, with the 0x9003D
// outcome in `failure`, for a caller that undoes the operation in its own way.
bool CommitRecords(ScheduleManager& manager, NativeTaskMap& map, Common::Error& failure);

// DeleteNativeTask on every element of `map` in id order; the failures are dropped.
void DeleteAllQuietly(ScheduleManager& manager, NativeTaskMap& map);

// DeleteNativeTask on every element of `map` in id order, as the undo of a failed write: every
// failure is a node of its own carrying the record's id (WithRecordId), the nodes chained in id
// order; empty when every delete went through.
Common::Error DeleteEach(ScheduleManager& manager, NativeTaskMap& map);

// The number parameter of an undo failure's node that names the native record left behind.
constexpr const char* kRecordIdParam = "taskId";

// `failure`'s first node again (code, text, location), carrying the native record's id as the
// parameter kRecordIdParam, with `failure`'s reason behind it.
Common::Error WithRecordId(const Common::Error& failure, uint64_t id);

// DeleteNativeTask on every element of `map` in id order; answers the last failure.
Common::Error DeleteAll(ScheduleManager& manager, NativeTaskMap& map);

// A model string freed when it goes.
class OwnedString {
 public:
  OwnedString() = default;
  ~OwnedString() { FreeString(text); }
  OwnedString(const OwnedString&) = delete;
  OwnedString& operator=(const OwnedString&) = delete;

  String text{nullptr, 0, 0};
};

// Rewrite settings that own their policy GUID, account name and password copies, freed when the
// settings go.
class OwnedSettings {
 public:
  OwnedSettings() = default;
  ~OwnedSettings() {
    FreeString(settings.policy_guid);
    FreeString(settings.user_name);
    FreeString(settings.password);
  }
  OwnedSettings(const OwnedSettings&) = delete;
  OwnedSettings& operator=(const OwnedSettings&) = delete;

  RewriteSettings settings;
};

// Copies of records as they were before an operation changed them, by id.
using RecordCopies = NativeRecordCopies;

// Writes every copy back under its id (every one is tried); every refusal is 0x90061 with the
// service's error as reason and the record's id (WithRecordId), the refusals chained in id order.
Common::Error RestoreRecords(ScheduleManager& manager, const RecordCopies& copies);

// `outcome` with `undo` (the failure of giving the service its previous state back) at the end
// of its chain; `outcome` itself when there is no such failure.
Common::Error WithUndoFailure(const Common::Error& outcome, const Common::Error& undo);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
