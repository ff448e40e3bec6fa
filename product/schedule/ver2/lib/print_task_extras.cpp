// The local report's printout of what the service keeps for a task beside its record: each
// value asked with its getter, printed in sections, each section only when it has something to
// say or when a getter failed, with a warning where a value is present but the record lacks
// the flag that activates it.
#include <set>
#include <string>

#include "product/schedule/ver2/lib/api_extensions.h"
#include "product/schedule/ver2/lib/print_task.h"
#include "product/schedule/ver2/lib/report_format.h"

namespace SchedulerVer3 {
namespace SchedulerUtilities {
namespace {

// FlagsEx
constexpr uint32_t kLogonEx = 0x00000100;
constexpr uint32_t kLogoffEx = 0x00000200;
// Bits such as this one activate a section's values. Each is compared with what the getters
// answer, and a mismatch gives a warning line.
constexpr uint32_t kTaskFinish = 0x00000800;
constexpr uint32_t kWhenTimeSinceLastBackup = 0x00002000;
constexpr uint32_t kWhenHostAvailable = 0x00004000;
constexpr uint32_t kRetryFailed = 0x00008000;
constexpr uint32_t kOnDeviceChanged = 0x00010000;
constexpr uint32_t kMaxDelayForTrigger = 0x00020000;
constexpr uint32_t kEventLogMessage = 0x00040000;
constexpr uint32_t kWhenDeviceChanged = 0x00800000;
// FlagsEx2
constexpr uint32_t kUnlessOnBannedWiFi = 0x00000040;
constexpr uint32_t kWhenIpRanges = 0x00000100;
constexpr uint32_t kExcludeIpRanges = 0x00000200;
constexpr uint32_t kWhenOnAllowedWiFi = 0x00000800;

// The number of types BinaryData asks for, one call to the service each.
constexpr uint32_t kBinaryDataTypes = 32;

using TextGetter = int32_t (*)(ScheduleConnection**, uint64_t, ScheduleBuffer*, ScheduleErrorBlob*);
using NumberGetter = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t*, ScheduleErrorBlob*);

// One getter's answer: a number, or a text and its length (which counts an inner NUL).
struct Answer {
  // False until a getter succeeds, so an answer that was never asked for counts as failed.
  bool ok = false;
  // Stays 0 for the text getters, which fill in only the length and the text.
  uint32_t number = 0;
  // Emptiness is decided by this value and not by the text, because a text that begins with a NUL
  // would look empty when printed.
  uint32_t length = 0;
  std::string text;
  // Each answer has its own error, so several getters can be asked first and their failures
  // printed later, each in its place.
  ReportBlob error;
};

// Compares whole values and not bits, so a combination such as 3 is "unknown"; the number is
// printed next to the name.
const char* CriteriaName(uint32_t criteria) {
  switch (criteria) {
    case 1: return "success";
    case 2: return "failure";
    case 4: return "not significant";
    default: return "unknown";
  }
}

const char* ActionTypeName(uint32_t type) {
  switch (type) {
    case 1: return "arrive";
    case 2: return "remove";
    case 3: return "any";
    default: return "unknown";
  }
}

// Asks the service for one section after another and prints as it goes. A section usually collects
// its answers first, returns if all succeeded with empty values and the flag is clear, and
// otherwise prints its title, the warning and one line per answer. The sections share only the
// handle, the task id and the flag words.
class ExtrasPrinter {
 public:
  // The record and the printer are kept by reference and must outlive the object; the two flag
  // words are copied.
  ExtrasPrinter(Printer& printer, ScheduleConnection** handle, uint64_t id, const task_parameters& record)
      : p_(printer), handle_(handle), id_(id), flags_ex_(record.FlagsEx), flags_ex2_(record.FlagsEx2),
        record_(record) {}

  // The order of the calls is the order of the report. No section uses another's result, and a
  // failure in one does not stop the rest.
  void Run() {
    LongExecCmd();
    Volumes();
    ExitError();
    LogonLogoffSid();
    TaskFinished();
    PolicyGuid();
    TimeSinceLastPolicyUse();
    TaskFailed();
    TaskSkip();
    MaxDelay();
    HostToBeAvailable();
    DeviceChanged();
    EventLogMessage();
    BinaryData();
    WiFis(&ScheduleGetBannedWiFis, "Unable to get banned Wi-Fi networks", kUnlessOnBannedWiFi, false);
    WiFis(&GetAllowedWiFis, "Unable to get allowed Wi-Fi networks", kWhenOnAllowedWiFi, true);
    IpRanges();
  }

 private:
  // The buffer lives only for this call, so its text is copied into the answer before it goes.
  // Length and text are stored even after a failure, which is why callers test `ok` or call Failed
  // before trusting them.
  void Ask(TextGetter getter, Answer& answer) {
    ReportBuffer text;
    answer.ok = getter(handle_, id_, text.get(), answer.error.get()) != 0;
    answer.length = text.length();
    answer.text = text.text();
  }
  // The signature of the getter chooses between the two overloads, so call sites look the same for
  // numbers and texts.
  void Ask(NumberGetter getter, Answer& answer) {
    answer.ok = getter(handle_, id_, &answer.number, answer.error.get()) != 0;
  }

  // Prints the failure line of a getter that failed and answers whether it did.
  bool Failed(const Answer& answer, const char* title) {
    // A success prints nothing, so callers can write `if (!Failed(...))` in front of the value's
    // own line.
    if (answer.ok) return false;
    PrintError(p_, title, &*answer.error);
    return true;
  }

  // Takes the condition under which the warning is due, so callers pass the negated flag.
  void Warn(bool missing, const char* warning) {
    if (missing) p_.PutLine(warning);
  }

  // True when at least one of the given bits is set. With kLogonEx | kLogoffEx, which is 0x300, a
  // word holding only 0x200 passes.
  bool HasEx(uint32_t flags) const { return (flags_ex_ & flags) != 0; }
  bool HasEx2(uint32_t flags) const { return (flags_ex2_ & flags) != 0; }

  void LongExecCmd() {
    Answer cmd;
    Ask(&GetLongExecCmd, cmd);
    // Failed comes first because it also prints the error; the length is considered only after a
    // success.
    if (!Failed(cmd, "Unable to get long exec command") && cmd.length != 0)
      p_.PrintLine("Long ExecCmd: %s", cmd.text.c_str());
  }

  // Walks the volumes from an empty name, each call's volume the cursor of the next. A volume
  // that comes round again ends the walk: the service would answer the same ones forever.
  void Volumes() {
    // Both input and output of each call: the zeroed start asks for the first volume, and the name
    // written back is the cursor for the next. It must therefore stay outside the loop.
    char16_t volume[SCHEDULE_TEXT_UNITS] = {};
    std::set<std::u16string> seen;
    bool first = true;
    for (;;) {
      // Fresh in every round, as are the numbers below, so nothing from the previous volume shows
      // up with this one.
      ReportBlob error;
      uint32_t end = 0;
      uint64_t delta = 0, current = 0, last = 0;
      const bool ok =
          ScheduleDrvSpaceReadNextVolume(handle_, id_, &end, volume, &delta, &current, &last, error.get()) != 0;
      if (!ok) {
        // The end of the list also arrives as a failed call and is told apart by `end`. Without
        // this test every complete walk would finish with an error line.
        if (end != 0) return;
        // A failure on the first call still needs the heading above it; later the heading is
        // already there.
        if (first) p_.PutLine("Drive space volumes:");
        PrintError(p_, "  Unable to get next volume", &*error);
        return;
      }
      // Ends the name inside the array before it is read as a string, even if all units were
      // filled.
      volume[SCHEDULE_TEXT_UNITS - 1] = 0;
      // Checked before printing, so the repeated volume is not listed twice. For answers A, B, A
      // the report has two lines.
      if (!seen.insert(std::u16string(volume)).second) return;
      if (first) p_.PutLine("Drive space volumes:");
      first = false;
      p_.PrintLine("  %s delta=%lu curr=%lu last=%lu", NarrowField(volume).c_str(),
                   static_cast<unsigned long>(delta), static_cast<unsigned long>(current),
                   static_cast<unsigned long>(last));
    }
  }

  void ExitError() {
    // The first blob receives the error stored for the task, the second the reason why asking for
    // it failed. They must not be swapped in the lines below.
    ReportBlob exit_error, error;
    uint32_t not_found = 0;
    const bool ok = ScheduleGetExitError(handle_, id_, exit_error.get(), error.get(), &not_found) != 0;
    // Tested before the result of the call, so an error that was never set is reported as such and
    // not as a failure. A stored error of size 0 prints nothing.
    if (not_found != 0) {
      p_.PutLine("Exit error was not set");
    } else if (!ok) {
      PrintError(p_, "Unable to get exit error", &*error);
    } else if ((*exit_error).size != 0) {
      PrintError(p_, "Exit", &*exit_error);
    }
  }

  void LogonLogoffSid() {
    Answer sid;
    Ask(&ScheduleGetLogonLogoffSid, sid);
    if (Failed(sid, "Unable to get logon/logoff SID")) return;
    // Either flag makes the SID meaningful, so the warning needs both to be clear.
    const bool flags = HasEx(kLogonEx | kLogoffEx);
    if (sid.length != 0) {
      p_.PrintLine("Logon/logoff SID: %s", sid.text.c_str());
      Warn(!flags, "  Neither logon_ex nor logoff_ex flags set!");
    } else if (flags) {
      p_.PutLine("Logon/logoff SID is empty (any user)");
    }
  }

  void TaskFinished() {
    Answer criteria, guid, seconds, policy;
    Ask(&ScheduleGetTaskFinishedCriteria, criteria);
    Ask(&ScheduleGetTaskFinishedTaskGuid, guid);
    Ask(&ScheduleGetTaskFinishedSecondsInterval, seconds);
    Ask(&ScheduleGetTaskFinishedPolicyFlag, policy);
    // The section stays silent only if all four getters succeeded, all values are empty and the
    // flag is clear. One failure is enough to open it, and the values that did arrive are then
    // printed beside the failure line.
    if (criteria.ok && guid.ok && seconds.ok && policy.ok && criteria.number == 0 && guid.length == 0 &&
        seconds.number == 0 && policy.number == 0 && !HasEx(kTaskFinish))
      return;
    p_.PutLine("Task finished parameters");
    Warn(!HasEx(kTaskFinish), "  task_finish flag not set!");
    if (!Failed(criteria, "  Unable to get criteria"))
      p_.PrintLine("  Criteria: %u (%s)", criteria.number, CriteriaName(criteria.number));
    if (!Failed(guid, "  Unable to get task (policy) GUID")) p_.PrintLine("  Task (policy) GUID: %s", guid.text.c_str());
    if (!Failed(seconds, "  Unable to get seconds interval")) p_.PrintLine("  Seconds interval: %u", seconds.number);
    // Any nonzero answer is shown as 1 (policy); it says how the GUID above is to be read.
    if (!Failed(policy, "  Unable to get policy flag"))
      p_.PrintLine("  Policy flag: %s", policy.number == 0 ? "0 (task)" : "1 (policy)");
  }

  void PolicyGuid() {
    Answer guid;
    Ask(&ScheduleGetPolicyGuid, guid);
    if (!Failed(guid, "Unable to get policy GUID") && guid.length != 0)
      p_.PrintLine("Policy GUID: %s", guid.text.c_str());
  }

  void TimeSinceLastPolicyUse() {
    Answer guid, seconds;
    Ask(&ScheduleGetTimeSinceLastPolicyUsePolicyGuid, guid);
    Ask(&ScheduleGetTimeSinceLastPolicyUseSecondsInterval, seconds);
    const bool flag = HasEx(kWhenTimeSinceLastBackup);
    // The `ok` tests are needed because a failed number getter may leave its 0 in place, which
    // would otherwise look like an unset value.
    if (guid.ok && seconds.ok && guid.length == 0 && seconds.number == 0 && !flag) return;
    p_.PutLine("Time since last policy use parameters");
    Warn(!flag, "  when_time_since_last_backup flag not set!");
    if (!Failed(guid, "  Unable to get policy GUID")) p_.PrintLine("  Policy GUID: %s", guid.text.c_str());
    if (!Failed(seconds, "  Unable to get seconds interval")) p_.PrintLine("  Seconds interval: %u", seconds.number);
  }

  void TaskFailed() {
    Answer seconds, retries;
    Ask(&ScheduleGetTaskFailedSecondsInterval, seconds);
    Ask(&ScheduleGetTaskFailedRetriesMax, retries);
    const bool flag = HasEx(kRetryFailed);
    // A task with retries switched on but both values at 0 still gets the section, since the flag
    // alone keeps it from returning.
    if (seconds.ok && retries.ok && seconds.number == 0 && retries.number == 0 && !flag) return;
    p_.PutLine("Task failed parameters");
    Warn(!flag, "  retry_failed flag not set!");
    if (!Failed(seconds, "  Unable to get seconds interval")) p_.PrintLine("  Seconds interval: %u", seconds.number);
    if (!Failed(retries, "  Unable to get retries max")) p_.PrintLine("  Retries max: %u", retries.number);
  }

  // Makes no call to the service: both counters come from the record, so there is no failure to
  // print.
  void TaskSkip() {
    const bool flag = HasEx(kTaskFlagExSkipRun);
    if (!flag && record_.AlreadySkipped == 0 && record_.SkipCount == 0) return;
    p_.PutLine("Task skip parameters");
    Warn(!flag, "  skip_run flag not set!");
    p_.PrintLine("  Skip count: %u", record_.SkipCount);
    p_.PrintLine("  Already skipped: %u", record_.AlreadySkipped);
  }

  void MaxDelay() {
    Answer delay;
    Ask(&ScheduleGetMaxDelayForTrigger, delay);
    if (Failed(delay, "Unable to get max delay for trigger")) return;
    const bool flag = HasEx(kMaxDelayForTrigger);
    // A delay of 0 is printed only when the flag is set; without it 0 means that nothing was
    // configured.
    if (!flag && delay.number == 0) return;
    p_.PrintLine("Max delay for trigger: %u", delay.number);
    Warn(!flag, "  max_delay_for_trigger flag not set!");
  }

  // Calls the getter directly because it answers a text and a port together, which fits neither
  // form of Ask.
  void HostToBeAvailable() {
    ReportBuffer host;
    ReportBlob error;
    uint32_t port = 0;
    if (ScheduleGetHostToBeAvailable(handle_, id_, host.get(), &port, error.get()) == 0) {
      PrintError(p_, "Unable to get host to be available", &*error);
      return;
    }
    // Both parts must be empty to skip the line. A port without a host is still shown, for example
    // as ":80".
    if (host.length() == 0 && port == 0) return;
    p_.PrintLine("Host to be available: %s:%u", host.text().c_str(), port);
    Warn(!HasEx(kWhenHostAvailable), "  when_host_available flag not set!");
  }

  void DeviceChanged() {
    Answer type, hash, device;
    Ask(&ScheduleGetDeviceChangedActionType, type);
    Ask(&ScheduleGetDeviceChangedHash, hash);
    Ask(&ScheduleGetDeviceChangedID, device);
    // Two flags use the same parameters, so one of them is enough to avoid the warning.
    const bool flags = HasEx(kOnDeviceChanged | kWhenDeviceChanged);
    if (type.ok && hash.ok && device.ok && type.number == 0 && hash.number == 0 && device.length == 0 && !flags)
      return;
    p_.PutLine("Device changed parameters");
    Warn(!flags, "  neither on_device_changed nor when_device_changed flags set!");
    if (!Failed(type, "  Unable to get action type"))
      p_.PrintLine("  Action type: %u (%s)", type.number, ActionTypeName(type.number));
    if (!Failed(hash, "  Unable to get hash")) p_.PrintLine("  Hash: %u", hash.number);
    if (!Failed(device, "  Unable to get device id")) p_.PrintLine("  Device id: %s", device.text.c_str());
  }

  void EventLogMessage() {
    Answer channel, event_id, source, type;
    Ask(&ScheduleGetEventLogMessageEventChannel, channel);
    Ask(&ScheduleGetEventLogMessageEventID, event_id);
    Ask(&ScheduleGetEventLogMessageEventSource, source);
    Ask(&ScheduleGetEventLogMessageEventType, type);
    const bool flag = HasEx(kEventLogMessage);
    // The texts are judged by length and the numbers by value; any one of the four present or
    // failed opens the whole section.
    if (channel.ok && event_id.ok && source.ok && type.ok && channel.length == 0 && event_id.number == 0 &&
        source.length == 0 && type.number == 0 && !flag)
      return;
    p_.PutLine("Event log message event parameters");
    Warn(!flag, "  event_log_message flag not set!");
    if (!Failed(channel, "  Unable to get event channel")) p_.PrintLine("  Event channel: %s", channel.text.c_str());
    if (!Failed(event_id, "  Unable to get event ID")) p_.PrintLine("  Event ID: %u", event_id.number);
    if (!Failed(source, "  Unable to get event source")) p_.PrintLine("  Event source: %s", source.text.c_str());
    if (!Failed(type, "  Unable to get event type")) p_.PrintLine("  Event type: %u", type.number);
  }

  // Types 0 to 31; a type the task does not have is skipped.
  void BinaryData() {
    bool first = true;
    for (uint32_t type = 0; type < kBinaryDataTypes; ++type) {
      // Created anew for each type, so a size or an error from the previous type cannot be carried
      // over.
      ReportBuffer data;
      ReportBlob error;
      uint32_t not_found = 0;
      const bool ok = ScheduleGetBinaryData(handle_, id_, type, data.get(), error.get(), &not_found) != 0;
      // Must come before `ok` is considered, so that a type the task lacks does not appear as a
      // failure. It also leaves `first` alone, and the heading is printed only when some type has
      // a line.
      if (not_found != 0) continue;
      if (first) p_.PutLine("Binary data:");
      first = false;
      if (ok) {
        // Only the type and the size are reported, not the content.
        p_.PrintLine("  Blob of type %u and size %u", type, data.length());
      } else {
        PrintError(p_, "  Unable to get", &*error);
      }
    }
  }

  // Serves both the banned and the allowed list; the caller supplies the getter, the failure text
  // and the FlagsEx2 bit that belong together.
  void WiFis(TextGetter getter, const char* failure, uint32_t flag, bool allowed) {
    Answer list;
    Ask(getter, list);
    if (Failed(list, failure)) return;
    const bool has_flag = HasEx2(flag);
    // An empty list with the flag set is printed as "", which shows a condition that is active but
    // names no network.
    if (list.length == 0 && !has_flag) return;
    if (allowed) {
      p_.PrintLine("SSIDs of allowed WiFi networks: \"%s\"", list.text.c_str());
      Warn(list.length != 0 && !has_flag, "  WIFI_CONNECTION flag not set!");
    } else {
      p_.PrintLine("SSIDs of banned WiFi networks: \"%s\"", list.text.c_str());
      Warn(list.length != 0 && !has_flag, "  UNLESS_ON_BANNED_WIFI flag not set!");
    }
  }

  void IpRanges() {
    Answer ranges;
    Ask(&ScheduleGetIPRanges, ranges);
    if (Failed(ranges, "Unable to get IP ranges")) return;
    const bool exclude = HasEx2(kExcludeIpRanges);
    // Either of the two flags is enough to print the line, even with an empty list.
    if (ranges.length == 0 && !HasEx2(kWhenIpRanges | kExcludeIpRanges)) return;
    p_.PrintLine("IP ranges: \"%s\"%s", ranges.text.c_str(), exclude ? " excluded" : "");
    // The exclude flag only modifies the condition, so it needs kWhenIpRanges as well. FlagsEx2 of
    // 0x200 with an empty list is warned about, while 0x100 with an empty list is not.
    Warn((ranges.length != 0 || exclude) && !HasEx2(kWhenIpRanges), "  WHEN_NET_CONNECTED flag not set!");
  }

  Printer& p_;
  // Passed through unchanged to each getter; this class neither opens nor closes the connection.
  ScheduleConnection** handle_;
  uint64_t id_;
  uint32_t flags_ex_;
  uint32_t flags_ex2_;
  const task_parameters& record_;
};

}  // namespace

void PrintTaskExtras(Printer& printer, ScheduleConnection** handle, uint64_t task_id, const task_parameters& record) {
  // The temporary lasts until Run returns, so the references it holds are used only while the
  // caller's objects exist.
  ExtrasPrinter(printer, handle, task_id, record).Run();
}

}  // namespace SchedulerUtilities
}  // namespace SchedulerVer3
