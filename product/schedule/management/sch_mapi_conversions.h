// Conversions between the management records and the native task records: the small operations
// they share (writing one native record, moving a per-task text of the service into or out of a
// String, reading a GUID text), the calendar records of time alarms and the condition records of
// a task.
//
// Every conversion returns its outcome as a Common::Error, empty on success; the first failure
// ends it without undoing what it already sent to the service (the caller's delete-mark commit
// decides what stays). Lack of memory raises std::bad_alloc. The manager is the connection handle
// of every client call (Connection(manager)).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// ---- Record names ----

using Calendar = ::ScheduleManagementCalendar;
using CalendarDaily = ::ScheduleManagementCalendarDaily;
using CalendarWeekly = ::ScheduleManagementCalendarWeekly;
using CalendarMonthlyDate = ::ScheduleManagementCalendarMonthlyDate;
using CalendarMonthlyDow = ::ScheduleManagementCalendarMonthlyDow;
using CalendarMonthlyExDayStep = ::ScheduleManagementCalendarMonthlyExDayStep;
using CalendarMonthlyExDays = ::ScheduleManagementCalendarMonthlyExDays;
using CalendarMonthlyExWeekdays = ::ScheduleManagementCalendarMonthlyExWeekdays;
using CalendarMonthlyExMonthsDayStep = ::ScheduleManagementCalendarMonthlyExMonthsDayStep;

using Condition = ::ScheduleManagementCondition;
using ConditionOnceADay = ::ScheduleManagementConditionOnceADay;
using ConditionHostPortAvailable = ::ScheduleManagementConditionHostPortAvailable;
using ConditionTimeInterval = ::ScheduleManagementConditionTimeInterval;
using ConditionTimeSinceLastPolicyUse = ::ScheduleManagementConditionTimeSinceLastPolicyUse;
using ConditionDevicePresent = ::ScheduleManagementConditionDevicePresent;
using ConditionMinBatteryLevel = ::ScheduleManagementConditionMinBatteryLevel;
using ConditionIpRanges = ::ScheduleManagementConditionIpRanges;
using ConditionWifiNetworks = ::ScheduleManagementConditionWifiNetworks;

// ---- Shared operations ----
//
// Each calls one client export with the entry's native id and returns the client's own error
// (rebuilt from its error-out record), empty on success.

// Writes the entry's record under its id (ScheduleCreateTask); the id the service answers is
// stored back into the entry.
Common::Error WriteNativeRecord(ScheduleManager& manager, NativeTaskEntry& entry);

// Read a per-task text: each byte widened to one unit and assigned to `target` (an empty text
// leaves it empty).
Common::Error ReadLogonLogoffSid(ScheduleManager& manager, const NativeTaskEntry& entry, String& target);
Common::Error ReadDeviceChangedId(ScheduleManager& manager, const NativeTaskEntry& entry, String& target);
Common::Error ReadEventChannel(ScheduleManager& manager, const NativeTaskEntry& entry, String& target);

// Write a per-task text: the source's units up to the first NUL, one byte each (NarrowUpToNul; a
// unit above U+00FF is refused with 0x90015 before anything is sent).
Common::Error WriteLogonLogoffSid(ScheduleManager& manager, const NativeTaskEntry& entry, const String& source);
Common::Error WriteDeviceChangedId(ScheduleManager& manager, const NativeTaskEntry& entry, const String& source);

// The GUID of a text "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X" (digits of either case,
// each field at most its width, text after the last field ignored); the zero GUID unless all
// eleven fields convert, and for a String with a length but no data.
TaskGuid ParseTaskGuid(const String& text);
// The same for 8-bit text (null: the zero GUID).
TaskGuid ParseTaskGuidText(const char* text);

// The 36-character upper-case text of the GUID.
std::string FormatGuidText(const TaskGuid& guid);

// ---- Texts the service keeps one byte per unit ----
//
// Several per-task extensions of the service hold 8-bit text: U+0000 to U+00FF are sent as the
// byte of the same value, and a text holding a unit above U+00FF cannot be stored unchanged. Every
// such text goes through AppendBytes, which refuses it instead of sending it altered.

// Whether none of the `count` units lies above U+00FF.
bool FitsInBytes(const char16_t* units, size_t count);

// The number of units of the String before its first NUL (all of them without one, none without
// data).
size_t UnitsUpToNul(const String& text);

// The units as one byte each, appended to `out`; a unit above U+00FF is 0x90015 at `location`,
// leaving `out` as it was.
Common::Error AppendBytes(const char16_t* units, size_t count, std::string& out, Common::ErrorLocation location);

// `out` set to the String's units up to the first NUL, one byte each (AppendBytes).
Common::Error NarrowUpToNul(const String& text, std::string& out, Common::ErrorLocation location);

// `joined` set to the IP ranges, each range's units one byte each (AppendBytes), separated by the
// range separator.
Common::Error JoinIpRanges(const StringArray& ranges, std::string& joined);

// Checks, before anything of the task is sent, every text that its conversions send one byte per
// unit: the SID of a logon or logoff alarm for one user, the channel and source of an event-log
// alarm, the device ID of a device alarm and condition, the host of a host-port condition, the IP
// ranges and a long command line. A unit above U+00FF is 0x9001D (alarm), 0x9001E (condition)
// or 0x90015 (command line), each with the refusal of AppendBytes as reason.
Common::Error CheckByteTexts(const Task& task);

// ---- Conditions one native record holds together ----

// Two records of a task that one native record cannot hold together as given, since they store
// different values in one place of the record or of its per-task extensions: two conditions
// (`first` applied before `second`), or a device alarm and the device-present condition
// (`second`; `first` is then null).
struct SlotConflict {
  const ::ScheduleManagementAlarm* alarm = nullptr;
  const Condition* first = nullptr;
  const Condition* second = nullptr;
};

// The first such pair of the task, in the order in which its conditions are applied, the device
// alarms after the conditions; false when one record holds them all as given. Conditions that
// store the same bytes are no conflict: they are stored, and read back, as one.
bool FindSlotConflict(const Task& task, SlotConflict& conflict);

// Refuses, before anything of the task is sent, a task for which FindSlotConflict finds a pair:
// 0x9001E with the 8-bit text parameter "kinds" naming the two kinds, comma-separated (the
// condition kinds by their model names, a device alarm as AlarmDeviceChanged). Empty otherwise.
Common::Error CheckConditionSlots(const Task& task);

// ---- Calendars ----

// The calendar of a native record's Type and calendar area, as a new record that replaces what
// `calendar` held (its last reference frees it). Fails with 0x90003 without a record and 0x9002C
// for a Type above 4, leaving `calendar` as it was.
Common::Error TaskParam2Calendar(const SharedRecord& record, RefPtr& calendar);

// Writes the calendar's Type, fields and (for the monthly-extended kinds but the day step) the
// sub-flags byte into the entry's record, which is made (zero-filled) when the entry has none.
// Fails with 0x9002D for a kind that is none of the eight.
Common::Error Calendar2TaskParam(const Calendar& calendar, NativeTaskEntry& entry);

// ---- Conditions ----

// The battery level that a minimum-battery-level condition stores: the low byte of the percent.
uint8_t BatteryLevelOf(uint32_t percent) noexcept;

// The text that a Wi-Fi condition sends: its networks up to the first NUL, as UTF-8.
std::string WifiNetworksText(const String& networks);

// Applies one condition to one native record: flag bits, fields and, for some kinds, the record
// written to the service and the per-task extension set.
Common::Error Condition2TaskParam(const RefPtr& condition, NativeTaskEntry& entry, ScheduleManager& manager);

// Applies every condition, from the list's last node to its first, to every native record in
// order. The first failure is returned as 0x9001E with it as reason.
Common::Error Conditions2TaskParams(const List& conditions, NativeTaskList& entries, ScheduleManager& manager);

// The condition records that one native record expresses, each pushed to the front of `out` as
// soon as it is made (so the list reads in the reverse order of the checks).
Common::Error TaskParam2Conditions(const NativeTaskEntry& entry, List& out, ScheduleManager& manager);

// TaskParam2Conditions on the first native record (none: no conditions); a failure is returned as
// 0x90021 with it as reason.
Common::Error TaskParams2Conditions(const NativeTaskList& entries, List& out, ScheduleManager& manager);

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
