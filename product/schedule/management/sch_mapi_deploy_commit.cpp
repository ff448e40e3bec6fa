// The commit of a multi-record write and the account rule of the task writers.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/schedule_manager"

#include <atomic>
#include <cstring>
#include <new>

#include "product/core/common/message.h"
#include "product/core/common/text.h"
#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_deploy.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// A node with the numeric parameter kRecordIdParam behind the header; the text, when copied,
// follows it.
struct RecordIdErrorNode {
  Common::ErrorNode header;
  uint64_t id;
};

uint64_t GetRecordIdNumberParam(const Common::ErrorNode* node, const char* name) {
  if (name != nullptr && std::strcmp(name, kRecordIdParam) == 0)
    return reinterpret_cast<const RecordIdErrorNode*>(node)->id;
  return Common::DefaultGetNumberParam(node, name);
}

const char* GetRecordIdParamNames(const Common::ErrorNode*) { return "taskId,$module"; }

const Common::ErrorNodeOps kRecordIdOps = {
    &Common::DefaultDestroy,    &Common::DefaultClone,        &Common::DefaultGetWideMessage,
    &GetRecordIdNumberParam,    &Common::DefaultGetAnsiParam, &Common::DefaultGetWideParam,
    &GetRecordIdParamNames,
};

}  // namespace

Common::Error WithRecordId(const Common::Error& failure, uint64_t id) {
  if (!failure) return failure;
  const uint32_t code = failure.Code();
  const char16_t* text = ManagementMessage(code);
  const bool copy = text != nullptr && !Common::IsCatalogueText(text);
  const size_t text_bytes = copy ? (Common::UnalignedTextLength(text) + 1) * sizeof(char16_t) : 0;
  const size_t size = sizeof(RecordIdErrorNode) + text_bytes;
  void* storage = Common::AllocateErrorNode(size);
  if (storage == nullptr) {
    // The shared node: take a reference of our own on it.
    Common::Error borrowed = Common::Error::Adopt(Common::GetOutOfMemoryErrorNode());
    Common::Error shared = borrowed;
    borrowed.Release();
    return shared;
  }
  auto* node = static_cast<RecordIdErrorNode*>(storage);
  new (&node->header.refs) std::atomic<uint64_t>(1);
  node->header.code = code;
  node->header.reason = nullptr;
  node->header.ops = &kRecordIdOps;
  node->header.location = failure.head()->location;
  node->header.size = static_cast<uint32_t>(size);
  node->header.message = 0;
  if (copy) {
    std::memcpy(static_cast<unsigned char*>(storage) + sizeof(RecordIdErrorNode), text, text_bytes);
    node->header.message = sizeof(RecordIdErrorNode);
  } else if (text != nullptr) {
    node->header.message = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  }
  node->id = id;
  Common::Error out = Common::Error::Adopt(&node->header);
  const Common::Error reason = failure.Reason();
  if (reason) Common::AttachReason(out, reason);
  return out;
}

AccountFlags AccountRule(const Task& task) noexcept {
  const bool name = task.user_name.length != 0;
  const bool password = task.password.length != 0;
  const bool built_in_allowed = !name && !password;
  AccountFlags flags;
  flags.logon_as_service = task.logon_as_service != 0 && name && !password;
  flags.local_system = task.run_as_local_system != 0 && built_in_allowed;
  flags.local_service = task.run_as_local_service != 0 && built_in_allowed;
  flags.network_service = task.run_as_network_service != 0 && built_in_allowed;
  const bool built_in = flags.local_system || flags.local_service || flags.network_service;
  flags.visible = task.visible != 0 && !built_in;
  return flags;
}

void DeleteAllQuietly(ScheduleManager& manager, NativeTaskMap& map) { (void)DeleteAll(manager, map); }

Common::Error DeleteAll(ScheduleManager& manager, NativeTaskMap& map) {
  DeleteRequest request;
  request.manager = &manager;
  for (auto& element : map) DeleteNativeTask(request, element);
  return request.error;
}

Common::Error DeleteEach(ScheduleManager& manager, NativeTaskMap& map) {
  Common::Error failures;
  for (auto& element : map) {
    DeleteRequest request;
    request.manager = &manager;
    DeleteNativeTask(request, element);
    if (request.error) failures = WithUndoFailure(failures, WithRecordId(request.error, element.first));
  }
  return failures;
}

Common::Error RestoreRecords(ScheduleManager& manager, const RecordCopies& copies) {
  Common::Error failures;
  for (const auto& copy : copies) {
    ::task_parameters record = copy.second;
    const SecretWipe wipe(&record, sizeof record);
    uint64_t id = copy.first;
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, &record, client.get()) != 0) continue;
    const Common::Error refused =
        ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("RestoreRecords"), client.blob());
    failures = WithUndoFailure(failures, WithRecordId(refused, copy.first));
  }
  return failures;
}

Common::Error WithUndoFailure(const Common::Error& outcome, const Common::Error& undo) {
  if (!undo) return outcome;
  if (!outcome) return undo;
  Common::Error top = outcome;
  const Common::Error reason = outcome.Reason();
  Common::AttachReason(top, reason ? WithUndoFailure(reason, undo) : undo);
  return top;
}

bool CommitRecords(ScheduleManager& manager, NativeTaskMap& map, Common::Error& failure) {
  Common::Error last;
  bool failed = false;
  for (auto& element : map) {
    ::task_parameters& record = *element.second;
    record.ManagementMarks = static_cast<uint8_t>(record.ManagementMarks & ~kMarkDelete);
    uint64_t id = element.first;
    ClientRecord client;
    if (ScheduleCreateTask(Connection(manager), &id, &record, client.get()) != 0) continue;
    failed = true;
    const Common::Error reason = client.Error();
    if (reason.Code() != 0)
      last = ManagementError(kErrorCreateTaskApiFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "ClearDeleteMark", 353),
                             reason);
  }
  if (!failed) return true;
  failure =
      ManagementError(kErrorDeploySendFailed, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "ClearDeleteMark", 361), last);
  return false;
}

Common::Error ClearDeleteMark(ScheduleManager& manager, NativeTaskMap& map) {
  if (map.empty()) return {};
  Common::Error failure;
  if (CommitRecords(manager, map, failure)) return {};
  return WithUndoFailure(failure, DeleteEach(manager, map));
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
