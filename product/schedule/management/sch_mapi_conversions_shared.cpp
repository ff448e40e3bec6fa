// The operations shared by the record conversions: one native record written under its id, the
// per-task texts moved between the service and Strings, and GUID texts.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstdio>
#include <cstring>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Gives upper-case hexadecimal in groups of 8, 4, 4, 4 and 12 digits without braces, 36 characters
// in all.
constexpr const char* kGuidFormat = "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X";

using TextGetter = int32_t (*)(ScheduleConnection**, uint64_t, ScheduleBuffer*, ScheduleErrorBlob*);
using TextSetter = int32_t (*)(ScheduleConnection**, uint64_t, const char*, ScheduleErrorBlob*, int32_t);

// The target is assigned only after the getter succeeds, so a refused request leaves its old text.
// The caller passes its own name so that the error location points to the public operation.
Common::Error ReadText(ScheduleManager& manager, const NativeTaskEntry& entry, String& target, TextGetter getter,
                       const char* function) {
  ClientBuffer text;
  ClientRecord record;
  if (getter(Connection(manager), entry.id, text.get(), record.get()) == 0)
    return ClientFailure(record, ERROR_HERE(function));
  const std::u16string wide = WidenBytes(text.bytes(), text.length());
  AssignString(target, wide.data(), wide.size());
  return {};
}

// Narrowing comes first, so a text with a unit above 0xFF is refused before anything is sent. The
// length passed to the setter does not count the closing NUL.
Common::Error WriteText(ScheduleManager& manager, const NativeTaskEntry& entry, const String& source,
                        TextSetter setter, const char* function) {
  std::string narrow;
  if (Common::Error refused = NarrowUpToNul(source, narrow, ERROR_HERE(function))) return refused;
  ClientRecord record;
  if (setter(Connection(manager), entry.id, narrow.c_str(), record.get(), static_cast<int32_t>(narrow.size())) == 0)
    return ClientFailure(record, ERROR_HERE(function));
  return {};
}

}  // namespace

// For use after a client call has returned 0. The location serves only the substitute error; an
// error left by the client is passed on as it is.
Common::Error ClientFailure(const ClientRecord& record, Common::ErrorLocation location) {
  Common::Error error = record.Error();
  // A client export that failed always leaves its error; should one not, the failure must still
  // not read as success.
  if (!error) return ManagementError(kErrorConvertRequestFailed, location);
  return error;
}

// Each byte becomes one unit of the same value and no encoding is decoded: the two bytes 0xC3 0xA9
// become two units. A null pointer gives an empty text whatever the length says.
std::u16string WidenBytes(const uint8_t* bytes, uint32_t length) {
  std::u16string out;
  if (bytes == nullptr) return out;
  out.reserve(length);
  for (uint32_t i = 0; i < length; ++i) out.push_back(static_cast<char16_t>(bytes[i]));
  return out;
}

// A unit of 0xFF passes and 0x100 does not. No units at all also pass, so a null pointer is fine
// with a count of 0.
bool FitsInBytes(const char16_t* units, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (units[i] > 0xFF) return false;
  return true;
}

// The length bounds the scan, so the text needs no closing NUL. The units a, b, NUL, c with length
// 4 give 2, and null data gives 0.
size_t UnitsUpToNul(const String& text) {
  size_t units = 0;
  if (text.data != nullptr)
    while (units < text.length && text.data[units] != 0) ++units;
  return units;
}

// All units are checked before the first is appended, so a refusal leaves out as it was. The check
// also makes the cast to char below lossless.
Common::Error AppendBytes(const char16_t* units, size_t count, std::string& out, Common::ErrorLocation location) {
  if (!FitsInBytes(units, count)) return ManagementError(kErrorDeployCannotConvertTask, location);
  out.reserve(out.size() + count);
  for (size_t i = 0; i < count; ++i) out.push_back(static_cast<char>(units[i]));
  return {};
}

// The output is cleared first, so after a refusal it is empty and does not hold its earlier text.
// A String without data succeeds with an empty result.
Common::Error NarrowUpToNul(const String& text, std::string& out, Common::ErrorLocation location) {
  out.clear();
  return AppendBytes(text.data, UnitsUpToNul(text), out, location);
}

Common::Error WriteNativeRecord(ScheduleManager& manager, NativeTaskEntry& entry) {
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("WriteNativeRecord"));
  ClientRecord record;
  uint64_t id = entry.id;
  const int32_t done = ScheduleCreateTask(Connection(manager), &id, entry.record.get(), record.get());
  // The id is taken over before the outcome is checked, so the entry holds whatever id the client
  // call left, even when the call failed.
  entry.id = id;
  if (done == 0) return ClientFailure(record, ERROR_HERE("WriteNativeRecord"));
  return {};
}

// This reader and those below differ only in the client function they hand to ReadText. A further
// per-task text needs just another such wrapper if its getter has the same signature.
Common::Error ReadLogonLogoffSid(ScheduleManager& manager, const NativeTaskEntry& entry, String& target) {
  return ReadText(manager, entry, target, &ScheduleGetLogonLogoffSid, "ReadLogonLogoffSid");
}

Common::Error ReadDeviceChangedId(ScheduleManager& manager, const NativeTaskEntry& entry, String& target) {
  return ReadText(manager, entry, target, &ScheduleGetDeviceChangedID, "ReadDeviceChangedId");
}

Common::Error ReadEventChannel(ScheduleManager& manager, const NativeTaskEntry& entry, String& target) {
  return ReadText(manager, entry, target, &ScheduleGetEventLogMessageEventChannel, "ReadEventChannel");
}

Common::Error WriteLogonLogoffSid(ScheduleManager& manager, const NativeTaskEntry& entry, const String& source) {
  return WriteText(manager, entry, source, &ScheduleSetLogonLogoffSid, "WriteLogonLogoffSid");
}

Common::Error WriteDeviceChangedId(ScheduleManager& manager, const NativeTaskEntry& entry, const String& source) {
  return WriteText(manager, entry, source, &ScheduleSetDeviceChangedID, "WriteDeviceChangedId");
}

// The GUID is zeroed before the scan and the scan's outcome is not passed on, so parts the scan
// does not write stay zero and the caller gets no error.
TaskGuid ParseTaskGuidText(const char* text) {
  TaskGuid guid{};
  ScanTaskGuid(text, &guid);
  return guid;
}

// Only the low byte of each unit is kept and wide units are not refused, unlike in NarrowUpToNul:
// 0x0141 is read as 0x41, the letter A. A length without data gives the zero GUID.
TaskGuid ParseTaskGuid(const String& text) {
  if (text.length != 0 && text.data == nullptr) return TaskGuid{};
  std::string narrow;
  narrow.reserve(text.length);
  for (uint32_t i = 0; i < text.length; ++i) narrow.push_back(static_cast<char>(text.data[i] & 0xFF));
  // A NUL unit ends the text as it would end the C string.
  return ParseTaskGuidText(narrow.c_str());
}

std::string FormatGuidText(const TaskGuid& guid) {
  // The 36 characters of the format and the closing NUL take 37 bytes.
  char text[40];
  std::snprintf(text, sizeof text, kGuidFormat, static_cast<unsigned int>(guid.Data1),
                static_cast<unsigned short>(guid.Data2), static_cast<unsigned short>(guid.Data3),
                static_cast<unsigned int>(guid.Data4[0]), static_cast<unsigned int>(guid.Data4[1]),
                static_cast<unsigned int>(guid.Data4[2]), static_cast<unsigned int>(guid.Data4[3]),
                static_cast<unsigned int>(guid.Data4[4]), static_cast<unsigned int>(guid.Data4[5]),
                static_cast<unsigned int>(guid.Data4[6]), static_cast<unsigned int>(guid.Data4[7]));
  return std::string(text);
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
