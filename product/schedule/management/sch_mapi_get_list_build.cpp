// Building one management task from the native records of its GUID, for the task list.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/mini_wrapper"

#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// The policy GUID the service keeps for the task: the zero GUID for an empty text or one that is
// no GUID.
Common::Error ReadPolicyGuid(ScheduleManager& manager, uint64_t id, TaskGuid& out) {
  ClientBuffer text;
  ClientRecord reply;
  if (ScheduleGetPolicyGuid(Connection(manager), id, text.get(), reply.get()) == 0)
    return ManagementErrorFromClient(kErrorGetPolicyGuidFailed, ERROR_HERE("operator()"), reply.blob());
  std::string narrow;
  // Copies up to the reported length or the first zero byte, whichever comes first, so a
  // terminator counted in the length does not get into the text.
  for (uint32_t i = 0; i < text.length() && text.bytes()[i] != 0; ++i) narrow.push_back(static_cast<char>(text.bytes()[i]));
  out = ParseTaskGuidText(narrow.c_str());
  return {};
}

}  // namespace

// The first error stays in the request and turns later calls into no-ops, so GetList can run
// through all groups and check once at the end. A group without entries adds no task and sets no
// error.
void BuildManagementTask(BuildRequest& request, const TaskGroup& group) {
  if (request.error.Code() != 0 || request.manager == nullptr) return;
  ScheduleManager& manager = *request.manager;
  SharedTask task = MakeSharedTask();
  task->task_guid = group.guid;
  if (group.entries.empty()) return;
  const SharedEntry& first = group.entries.front();
  if (!first || !first->record) {
    request.error = ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("operator()"));
    return;
  }

  // The policy GUID and the user name are taken from the first entry alone, which stands for the
  // whole group.
  if (Common::Error e = ReadPolicyGuid(manager, first->id, task->policy_guid)) {
    request.error = e;
    return;
  }
  // Ends the text inside the field even when the stored name fills it completely. This writes to
  // the shared record itself.
  first->record->User[SCHEDULE_TEXT_UNITS - 1] = 0;
  const std::u16string user = ReadTextField(*first->record, &::task_parameters::User);
  AssignString(task->user_name, user.data(), user.size());
  task->password.length = 0;

  // The group is const, so the converters get a copy of the list; its pointers still lead to the
  // same entries.
  NativeTaskList entries = group.entries;
  Common::Error converted = TaskParams2Task(entries, *task, manager);
  if (converted.Code() == 0) {
    TaskParams2Cmd(entries, task->command_line, task->application, manager);
    converted = TaskParams2Statistics(entries, task->statistics, manager);
  }
  if (converted.Code() != 0) {
    request.error = converted;
    return;
  }
  // Reached only after every checked conversion succeeded, so a half-filled task does not enter
  // the list.
  request.tasks.push_back(task);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
