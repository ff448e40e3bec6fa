// The command fields of a management task in its native records, and the native ids of records
// that were read without one.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstdint>
#include <cstring>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/ver2/lib/api_extensions.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// ExecApp holds at most this many units and a NUL; ExecCmd takes a command line shorter than
// kLongCommandLine units, longer ones go to the service's long command-line extension.
constexpr uint32_t kMaxApplicationUnits = 254;
constexpr uint32_t kLongCommandLine = 255;

// A String without data counts as empty even if its length is not 0, so the callers never hand on
// a length with a null pointer.
uint32_t LengthOf(const String& text) { return text.data == nullptr ? 0 : text.length; }

}  // namespace

// A command line of 254 units still goes to ExecCmd, while one of 255 goes to the extension.
bool IsLongCommandLine(const String& command_line) { return LengthOf(command_line) >= kLongCommandLine; }

Common::Error Cmd2TaskParams(const String& command_line, const String& application, NativeTaskList& entries,
                             ScheduleManager& manager) {
  if (LengthOf(application) > kMaxApplicationUnits)
    return ManagementError(kErrorExecAppTooLarge, ERROR_HERE("Cmd2TaskParams"));
  const bool long_command = IsLongCommandLine(command_line);
  // The long command-line extension stores one byte per unit.
  std::string narrow;
  // Narrowing once before the loop means a text that cannot be stored is refused while all records
  // are still unchanged, and the same bytes serve every entry.
  if (long_command)
    if (Common::Error refused = NarrowUpToNul(command_line, narrow, ERROR_HERE("Cmd2TaskParams"))) return refused;
  for (const SharedEntry& entry : entries) {
    if (!entry || !entry->record)
      return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("Cmd2TaskParams"));
    ::task_parameters& record = *entry->record;
    if (!long_command) {
      WriteTextField(record, &::task_parameters::ExecCmd, command_line.data, LengthOf(command_line));
    } else {
      ClientRecord reply;
      // The long text is stored under the entry's id, so the record must already exist in the
      // service; Task2TaskParams creates the records before it calls this function. A refusal
      // stops the loop, and entries handled earlier keep their new command.
      if (SetLongExecCmd(Connection(manager), entry->id, narrow.c_str(), reply.get(),
                         static_cast<int32_t>(narrow.size())) == 0)
        return ClientFailure(reply, ERROR_HERE("Cmd2TaskParams"));
    }
    WriteTextField(record, &::task_parameters::ExecApp, application.data, LengthOf(application));
  }
  return {};
}

// ExecCmd is read first as the fallback, and a long command line from the service then replaces
// it. The early returns below therefore leave a usable command line in place.
void TaskParam2Cmd(const NativeTaskEntry& entry, String& command_line, String& application, ScheduleManager& manager) {
  if (!entry.record) return;
  const std::u16string app = ReadTextField(*entry.record, &::task_parameters::ExecApp);
  const std::u16string cmd = ReadTextField(*entry.record, &::task_parameters::ExecCmd);
  AssignString(application, app.data(), app.size());
  AssignString(command_line, cmd.data(), cmd.size());

  ClientBuffer text;
  ClientRecord reply;
  if (GetLongExecCmd(Connection(manager), entry.id, text.get(), reply.get()) == 0) return;
  // The text ends at the first NUL or at the reported length, whichever comes first.
  uint32_t length = 0;
  while (length < text.length() && text.bytes()[length] != 0) ++length;
  // An empty answer must not wipe out the text already taken from ExecCmd.
  if (length == 0) return;
  const std::u16string wide = WidenBytes(text.bytes(), length);
  AssignString(command_line, wide.data(), wide.size());
}

// One entry is enough because Cmd2TaskParams gives every record of a task the same command. With
// an empty list or a null first entry, both strings keep their values.
void TaskParams2Cmd(const NativeTaskList& entries, String& command_line, String& application,
                    ScheduleManager& manager) {
  if (entries.empty() || !entries.front()) return;
  TaskParam2Cmd(*entries.front(), command_line, application, manager);
}

void ResolveNativeIds(NativeTaskList& entries, ScheduleManager& manager) {
  for (const SharedEntry& entry : entries) {
    // Entries that already have an id are skipped, so a repeated call asks the service only about
    // those still unresolved.
    if (!entry || entry->id != 0 || !entry->record) continue;
    const std::u16string guid = ReadTextField(*entry->record, &::task_parameters::Guid);
    // The service's answer goes into a fresh record, so a failed lookup cannot disturb the one the
    // entry holds.
    SharedRecord read = NewNativeRecord();
    uint64_t id = 0;
    ClientRecord reply;
    if (ScheduleReadTaskByGuid(Connection(manager), &id, read.get(), guid.c_str(), reply.get(), nullptr, nullptr, 0) ==
        0)
      continue;
    // Id and record are replaced together so that they describe the same native task. Changes made
    // only in the entry's former record are not carried over.
    entry->id = id;
    entry->record = read;
  }
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
