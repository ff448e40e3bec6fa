// The local report: the platform, the builds of library, agent and service, the current user,
// time and service status, the service's capabilities, then every task of every user with all
// fields of its record and all its extensions.
#include "product/schedule/ver2/lib/report.h"

#include <string>

#include "product/schedule/ver2/lib/names.h"
#include "product/schedule/ver2/lib/print_task.h"
#include "product/schedule/ver2/lib/report_format.h"
#include "product/schedule/ver2/lib/task_record.h"
#include "product/schedule/ver2/lib/task_requests.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {
namespace {

// Fills a caller's buffer with a readable text about the local scheduler.
// ScheduleCreateLocalReport connects, wraps the buffer in a StringPrinter, lets PrintReport write
// the sections in a fixed order, and disconnects on success and on exceptions alike. The sections
// share the connected handle and the printer but return no result, so a failed query becomes text
// and the next section still runs. The task section drives a cursor through the service's tasks
// and hands the records it reads to PrintTaskEntry.
constexpr uint32_t kWindowsPlatform = 2;
constexpr uint32_t kProductIndexes = 32;
// Start value of the task walk's previous user. It has to differ from a real index, 0 included, so
// that the first task gets its user line.
constexpr uint32_t kNoUser = 0xFFFFFFFFu;

void Header(Printer& printer, const char* rule, const char* title) {
  printer.PutLine(rule);
  printer.PutLine(title);
  printer.PutLine(rule);
}

using UserTextGetter = int32_t (*)(ScheduleConnection**, ScheduleWChar*, ScheduleErrorBlob*, uint32_t);

// The name or SID text of a user of the service into `text`; a failure prints its line with
// `failure` as the title instead and answers false.
bool AskUserText(Printer& printer, ScheduleConnection** handle, UserTextGetter getter, uint32_t user,
                 const char* failure, std::string& text) {
  ReportBlob record;
  char16_t answer[SCHEDULE_TEXT_UNITS] = {};
  // The exports answer 0 for failure. In that case `text` is left as it was, and the caller
  // decides what stands in for it.
  if (getter(handle, answer, record.get(), user) == 0) {
    PrintError(printer, failure, &*record);
    return false;
  }
  // The array overload bounds the read to the 256 units, so an answer that fills the array without
  // a NUL is not read past its end.
  text = NarrowField(answer);
  return true;
}

void PrintPlatform(Printer& printer, ScheduleConnection** handle) {
  Header(printer, "--------", "Platform");
  uint32_t os = 0, version = 0;
  // The answers of these two calls are not checked: the zeros set above are printed when a call
  // leaves its value alone.
  ScheduleGetComputerOS(handle, &os, nullptr);
  ScheduleGetWinVer(handle, &version, nullptr);
  printer.PrintLine("Computer OS: %u (%s)", os, PlatformName(os));
  // The version packs major in the low byte, minor in the next and the build in 15 bits from bit
  // 16; the top bit is masked off. 0x1DB10106 prints as 6.1 build 7601. Platform 2 gets the line
  // even for version 0, other platforms only for a non-zero version.
  if (os == kWindowsPlatform || version != 0)
    printer.PrintLine("WinVer: 0x%X (%u.%u build %u)", version, version & 0xFF, (version >> 8) & 0xFF,
                      (version >> 16) & 0x7FFF);
}

void PrintBuilds(Printer& printer, ScheduleConnection** handle, ScheduleErrorBlob* record) {
  Header(printer, "------", "Builds");
  uint32_t build = 0;
  ScheduleGetLibBuild(handle, &build, record);
  printer.PrintLine("Library build: %u", build);
  // Cleared so that the library's number cannot appear as the agent's when the next call writes
  // nothing; a zero agent build prints no line.
  build = 0;
  ScheduleGetAgentBuild(handle, &build, record);
  if (build != 0) printer.PrintLine("Agent build:   %u", build);
  ScheduleServiceStatus status{};
  if (ScheduleGetServiceStatus(handle, &status, record) != 0) {
    printer.PrintLine("Service build: %u", status.ServiceBuild);
  } else {
    PrintError(printer, "Error", record);
  }
}

void PrintCurrents(Printer& printer, ScheduleConnection** handle) {
  Header(printer, "--------", "Currents");
  std::string text;
  if (AskUserText(printer, handle, &ScheduleGetUserName, 0, "Unable to get user name", text))
    printer.PrintLine("User name: %s", text.c_str());
  if (AskUserText(printer, handle, &ScheduleGetUserSid, 0, "Unable to get user SID", text))
    printer.PrintLine("User SID: %s", text.c_str());
  {
    // The braces give this query a record of its own, freed before the next query starts.
    ReportBlob record;
    ScheduleTimeStamp now{};
    if (ScheduleGetCurTime(handle, &now, record.get()) != 0) {
      printer.PrintLine("Time: %s", FormatDateTime(now).c_str());
    } else {
      PrintError(printer, "Unable to get current time", &*record);
    }
  }
  {
    ReportBlob record;
    ScheduleServiceStatus status{};
    if (ScheduleGetServiceStatus(handle, &status, record.get()) != 0) {
      printer.PrintLine("ServiceStatus.Flags: 0x%X (%s)", status.Flags, ServiceStatusFlagsText(status.Flags).c_str());
      if (status.BatteryLevel != 0) printer.PrintLine("BatteryLevel: %u", status.BatteryLevel);
    } else {
      PrintError(printer, "Unable to get service status", &*record);
    }
  }
  printer.Print("Shutdown timeouts:");
  // Print adds no line feed, so the entries for products 0 to 31 follow one another, and the
  // NewLine after the loop closes the text. The record lives inside the loop so that one product's
  // error data is freed before the next is asked.
  for (uint32_t product = 0; product < kProductIndexes; ++product) {
    printer.Print(" %u(%s):", product, ProductName(product));
    ReportBlob record;
    uint32_t timeout = 0;
    if (ScheduleGetShutdownTimeout(handle, product, &timeout, record.get()) != 0) {
      printer.Print("%u", timeout);
    } else {
      PrintError(printer, "Unable to get shutdown timeout", &*record);
    }
  }
  printer.NewLine();
}

void PrintCapabilities(Printer& printer, ScheduleConnection** handle, ScheduleErrorBlob* record) {
  Header(printer, "------------", "Capabilities");
  ScheduleServiceStatus status{};
  if (ScheduleGetServiceStatus(handle, &status, record) != 0) {
    printer.PrintLine("Capabilities: 0x%X (%s)", status.Capabilities, CapabilitiesText(status.Capabilities).c_str());
    printer.PrintLine("Capabilities2: 0x%X", status.Capabilities2);
  } else {
    PrintError(printer, "Error", record);
  }
}

// The line that names the user whose tasks follow.
void PrintUserLine(Printer& printer, ScheduleConnection** handle, uint32_t user, uint32_t current_user) {
  std::string name, sid;
  // A failed lookup has already printed its error line, so that line comes before the user line.
  // The "?" keeps the heading in place, and the user's tasks still follow a line with their index.
  if (!AskUserText(printer, handle, &ScheduleGetUserName, user, "GetUserName error", name)) name = "?";
  if (!AskUserText(printer, handle, &ScheduleGetUserSid, user, "GetUserSid error", sid)) sid = "?";
  printer.PrintLine("%s %u \"%s\" (%s):", user == current_user ? "CurUser" : "User", user, name.c_str(), sid.c_str());
}

}  // namespace

void PrintAllTasks(Printer& printer, ScheduleConnection** handle) {
  ScheduleServiceStatus status{};
  {
    ReportBlob record;
    if (ScheduleGetServiceStatus(handle, &status, record.get()) == 0) {
      PrintError(printer, "GetServiceStatus error", &*record);
      // Drops whatever the failed call may have written. The walk itself does not need the status,
      // which only serves to tell CurUser from User.
      status = ScheduleServiceStatus{};
    }
  }
  uint32_t previous_user = kNoUser;
  task_parameters record{};
  TaskWalk walk;
  for (;;) {
    // A fresh error record and zeroed flags for each read: neither an old error nor an old end
    // mark can affect the next step.
    ReportBlob error;
    uint32_t end = 0, more = 0;
    const bool read = ScheduleReadNextTask(handle, walk.cursor(), &record, error.get(), &end, &more) != 0;
    // A failed read with `end` set is the normal end of the list and prints nothing; only a
    // failure without it is an error. The message must come before TakeRead, which may end the
    // walk on the next line.
    if (!read && end == 0) PrintError(printer, "ReadNextTask error", &*error);
    if (!walk.TakeRead(read)) return;
    const uint64_t id = *walk.cursor();
    // An id holds the user index in its upper 32 bits and the task number in its lower 32:
    // 0x0000000300000011 is task 17 of user 3.
    const uint32_t user = static_cast<uint32_t>(id >> 32);
    // Only a change of user prints the heading. It therefore appears once per user as long as the
    // walk delivers a user's tasks in one run; a user met again later would get a second one.
    if (user != previous_user) {
      PrintUserLine(printer, handle, user, status.CurrentUserIndex);
      previous_user = user;
    }
    PrintTaskEntry(printer, handle, id, record, more != 0);
  }
}

// Needs a record already read for this id: PrintTask works from the record alone, while
// PrintTaskExtras also gets the handle and the id. `losses` carries the read's `more` flag through
// to PrintTask.
void PrintTaskEntry(Printer& printer, ScheduleConnection** handle, uint64_t task_id, const task_parameters& record,
                    bool losses) {
  printer.PutLine("----------");
  printer.PrintLine("Task %3u-%-3u", static_cast<uint32_t>(task_id >> 32), static_cast<uint32_t>(task_id));
  printer.PutLine("----------");
  PrintTask(printer, record, losses);
  PrintTaskExtras(printer, handle, task_id, record);
  printer.PutLine("----------------");
}

// The handle must already be connected. The shared record is declared here so that its data
// outlives both sections that use it and is freed on return, also when a section throws.
void PrintReport(Printer& printer, ScheduleConnection** handle) {
  ReportBlob record;  // the failures of the Builds and Capabilities sections
  PrintPlatform(printer, handle);
  PrintBuilds(printer, handle, record.get());
  PrintCurrents(printer, handle);
  PrintCapabilities(printer, handle, record.get());
  printer.PutLine("----------------");
  PrintAllTasks(printer, handle);
}

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3

using namespace SchedulerVer3::SchedulerUtilities;

extern "C" SCHEDULE_API void ScheduleCreateLocalReport(ScheduleBuffer* out) {
  if (out == nullptr) return;
  try {
    // The printer appends at the buffer's current length, so text the caller already has there
    // stays in front of the report.
    StringPrinter printer(out);
    ScheduleConnection* connection = nullptr;
    ReportBlob record;
    try {
      if (ScheduleConnectLocal(&connection, record.get(), 1) == 0) {
        PrintError(printer, "API init error", &*record);
      } else {
        PrintReport(printer, &connection);
      }
    } catch (...) {
      // The inner handler exists for this call: without it an exception from a section, such as a
      // failed string allocation, would leave the connection open. The rethrow then reaches the
      // outer handler, which keeps exceptions from crossing the C interface.
      ScheduleDisconnect(&connection, nullptr);
      throw;
    }
    // Reached after a failed connect as well as after a full report.
    ScheduleDisconnect(&connection, nullptr);
  } catch (...) {
    // Nothing leaves the report: what was printed before the failure stays in the buffer.
  }
}
