// Reading, writing, creating and deleting the native records of management tasks.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/mini_wrapper"

#include "product/schedule/management/mini_wrapper.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper_text.h"
#include "product/schedule/ver2/lib/secret.h"
#include "product/schedule/ver2/lib/task_record.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// 32 hexadecimal digits and 4 hyphens, without the NUL; buffers add one unit for it.
constexpr size_t kGuidTextUnits = 36;

// An error object with code 0 means that nothing has failed, which is how the request records
// start out.
bool Failed(const Common::Error& error) { return error.Code() != 0; }

// Reads `width` hexadecimal digits at most, at least one; advances `p`.
bool ScanHex(const char*& p, int width, uint32_t& value) {
  // Starts from zero so that a short field counts as a number: "1F-" with width 4 gives 0x1F and
  // leaves `p` at the hyphen. A NUL is no digit either, so the scan cannot run past the end.
  // Widths up to 8 fit the 32 bits.
  value = 0;
  int digits = 0;
  for (; digits < width; ++digits, ++p) {
    const char c = *p;
    uint32_t d;
    if (c >= '0' && c <= '9') d = uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f') d = uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = uint32_t(c - 'A' + 10);
    else break;
    value = (value << 4) | d;
  }
  return digits > 0;
}

// Advances only on a match; at the end of the text the NUL differs from the expected character and
// `p` stays there.
bool Expect(const char*& p, char c) {
  if (*p != c) return false;
  ++p;
  return true;
}

}  // namespace

SharedRecord NewNativeRecord() {
  // The record may come to hold a password (written for the service or read back from it): its
  // block is wiped when the last owner lets it go.
  auto record = std::allocate_shared<::task_parameters>(WipingAllocator<::task_parameters>());
  // Zero is also the empty state of the text fields, since ReadTextField stops at the first NUL.
  std::memset(static_cast<void*>(record.get()), 0, sizeof(::task_parameters));
  return record;
}

void FormatTaskGuid(String* out, const TaskGuid* guid) {
  char text[kGuidTextUnits + 1];
  // The first two bytes of Data4 form the fourth group, the other six the fifth. Fixed widths with
  // leading zeros keep the length at 36: a Data1 of 0x1A becomes "0000001A".
  std::snprintf(text, sizeof text, "%08X-%04hX-%04hX-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(guid->Data1),
                static_cast<unsigned short>(guid->Data2), static_cast<unsigned short>(guid->Data3),
                unsigned(guid->Data4[0]), unsigned(guid->Data4[1]), unsigned(guid->Data4[2]), unsigned(guid->Data4[3]),
                unsigned(guid->Data4[4]), unsigned(guid->Data4[5]), unsigned(guid->Data4[6]),
                unsigned(guid->Data4[7]));
  // Taken from the interface's allocator because FreeString, or a caller across the C interface,
  // gives it back there.
  auto* data = static_cast<char16_t*>(ScheduleAllocMemory(uint32_t((kGuidTextUnits + 1) * sizeof(char16_t))));
  // The bound is inclusive so that the NUL is copied too; capacity counts it, length does not.
  for (size_t i = 0; i <= kGuidTextUnits; ++i) data[i] = static_cast<unsigned char>(text[i]);
  out->data = data;
  out->capacity = kGuidTextUnits + 1;
  out->length = kGuidTextUnits;
}

bool ScanTaskGuid(const char* text, TaskGuid* out) noexcept {
  TaskGuid guid{};
  const char* p = text;
  uint32_t v = 0;
  // From here on `ok` guards each step, so after the first mismatch nothing more is read and the
  // later fields are skipped.
  bool ok = p != nullptr && ScanHex(p, 8, v);
  if (ok) guid.Data1 = v;
  ok = ok && Expect(p, '-') && ScanHex(p, 4, v);
  if (ok) guid.Data2 = uint16_t(v);
  ok = ok && Expect(p, '-') && ScanHex(p, 4, v);
  if (ok) guid.Data3 = uint16_t(v);
  ok = ok && Expect(p, '-');
  for (int i = 0; ok && i < 8; ++i) {
    // The last hyphen sits between the second and third byte of Data4, so it is expected just
    // before index 2. Text after the eighth byte is not looked at.
    if (i == 2) ok = Expect(p, '-');
    ok = ok && ScanHex(p, 2, v);
    if (ok) guid.Data4[i] = uint8_t(v);
  }
  *out = ok ? guid : TaskGuid{};
  return ok;
}

bool ReadManagedTask(ScheduleManager& manager, const uint64_t* task_id, TaskGuid* out) {
  SharedRecord record = NewNativeRecord();
  ClientRecord client;
  ScheduleReadTask(Connection(manager), *task_id, record.get(), client.get(), nullptr, nullptr, 0);
  // Judged by the client's error record, before `out` is touched.
  if (Failed(client.Error())) return false;
  const std::u16string text = ReadTextField(*record, &::task_parameters::Guid);
  const std::string narrow = NarrowCopy(text.data(), int32_t(std::min(text.size(), kGuidTextUnits)));
  return ScanTaskGuid(narrow.c_str(), out);
}

void DeleteNativeTask(DeleteRequest& request, NativeTaskMap::value_type& element) {
  ClientRecord client;
  // The request's error is not consulted first, so one failure does not keep the remaining tasks
  // from being deleted. After several failures the request holds the last one.
  if (!ScheduleDeleteTask(Connection(*request.manager), element.first, client.get()))
    request.error = ManagementErrorFromClient(kErrorDeleteTaskApiFailed, ERROR_HERE("operator()"), client.blob());
}

void WriteMarkedTask(RewriteSettings& settings, NativeTaskMap::value_type& element) {
  if (Failed(settings.error)) return;
  ::task_parameters& record = *element.second;
  // Clearing comes before setting, so a bit named in both lists ends up set: Flags 0x7 with clear
  // 0x3 and set 0x1 goes to 0x4, then 0x5.
  for (uint32_t mask : settings.clear_flags) record.Flags &= ~mask;
  for (uint32_t mask : settings.clear_flags_ex) record.FlagsEx &= ~mask;
  for (uint32_t mask : settings.clear_flags_ex2) record.FlagsEx2 = record.FlagsEx2 & ~mask;
  for (uint32_t mask : settings.set_flags) record.Flags |= mask;
  for (uint32_t mask : settings.set_flags_ex) record.FlagsEx |= mask;
  for (uint32_t mask : settings.set_flags_ex2) record.FlagsEx2 = record.FlagsEx2 | mask;

  ScheduleManager& manager = *settings.manager;
  // The policy GUID has a call of its own and goes to the service before the record is rewritten.
  // If it fails, the record is not written, though the masks above have already changed it in
  // memory.
  if (settings.policy_guid.length != 0) {
    const std::string text = NarrowCopy(settings.policy_guid.data, int32_t(settings.policy_guid.length));
    ClientRecord client;
    if (!ScheduleSetPolicyGuid(Connection(manager), element.first, text.c_str(), client.get(), int32_t(text.size()))) {
      settings.error = ManagementErrorFromClient(kErrorSetPolicyGuidFailed, ERROR_HERE("operator()"), client.blob());
      return;
    }
  }
  if (settings.user_name.length != 0) {
    WriteTextField(record, &::task_parameters::User, settings.user_name);
    record.Flags = (record.Flags & ~0x8000u) | kTaskFlagAccount;
  } else {
    record.FlagsLater |= 0x1;
  }
  // An empty password means no change: the record keeps the text it already holds.
  if (settings.password.length != 0) WriteTextField(record, &::task_parameters::Password, settings.password);
  record.ManagementMarks |= kMarkDelete;
  // These switches only add bits, and they run after the masks, so they win over clear_flags_ex. A
  // value of 0 leaves the bit as it is.
  if (settings.ignore_policy != 0) record.FlagsEx |= 0x20000000u;
  if (settings.logon_as_service != 0) record.FlagsEx |= 0x8u;
  // With ordered_run 2, a record of product 4 gets the bit and one of product 3 keeps what it had;
  // with 1 the product does not matter.
  if (settings.ordered_run == 1 || (settings.ordered_run == 2 && record.Product == 4))
    record.FlagsEx2 = record.FlagsEx2 | 0x2u;

  // A copy, because the map's key is const and the call takes a pointer to the id. Passing the
  // existing id makes this a rewrite and not a new task.
  uint64_t id = element.first;
  ClientRecord client;
  if (!ScheduleCreateTask(Connection(manager), &id, &record, client.get())) {
    settings.error = ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("operator()"), client.blob());
    return;
  }
  // Reached only after a successful rewrite, so `written` lists just the records that the running
  // operation has really changed in the service.
  settings.written.push_back(id);
}

void CreateNativeTask(CreateRequest& request, const SharedEntry& entry) {
  if (Failed(request.error)) return;
  ::task_parameters& record = *entry->record;
  // A stored record must not be created twice, so it only joins the map. It needs its id for that,
  // and 0 means that none was given.
  if ((record.ManagementMarks & kMarkStored) != 0) {
    if (entry->id == 0) {
      request.error = ManagementError(kErrorTaskIdInvalid, ERROR_HERE("operator()"));
      return;
    }
    (*request.map)[entry->id] = entry->record;
    return;
  }
  for (uint32_t mask : request.clear_flags) record.Flags &= ~mask;
  for (uint32_t mask : request.set_flags) record.Flags |= mask;
  if (request.guid_text.length != 0) WriteTextField(record, &::task_parameters::Guid, request.guid_text);
  // Set before the call so that the marks are part of what the service stores.
  record.ManagementMarks |= kMarkDelete | kMarkStored;
  // Zero asks for a new task; the service's id comes back in the same variable. It goes into the
  // map only, and entry->id is not updated here.
  uint64_t id = 0;
  ClientRecord client;
  if (!ScheduleCreateTask(Connection(*request.manager), &id, &record, client.get())) {
    request.error = ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("operator()"), client.blob());
    return;
  }
  // Success without an id is treated as a failure, since 0 stands for "no id" and would be useless
  // as a map key.
  if (id == 0) {
    request.error = ManagementError(kErrorCreateTaskNullId, ERROR_HERE("operator()"));
    return;
  }
  (*request.map)[id] = entry->record;
}

void CollectTaskGuid(CollectRequest& request, NativeTaskMap::value_type& element) {
  if (Failed(request.error)) return;
  ::task_parameters& record = *element.second;
  const bool enabled = (record.Flags & kTaskFlagEnabled) != 0;
  // Any selector other than 1 selects the disabled records.
  if (enabled != (request.selector == 1)) return;
  std::u16string text = ReadTextField(record, &::task_parameters::Guid);
  if (!text.empty()) {
    // No check for duplicates: a task made of several records has its GUID appended once for each
    // selected record.
    request.guids.push_back(std::move(text));
    return;
  }
  TaskGuid guid{};
  ScheduleCreateGuid(reinterpret_cast<uint8_t*>(&guid));
  String formatted{nullptr, 0, 0};
  FormatTaskGuid(&formatted, &guid);
  // Copied before the formatted string is freed; the copy serves both the record and the result
  // list.
  text = ToU16String(formatted);
  FreeString(formatted);
  WriteTextField(record, &::task_parameters::Guid, text.data(), text.size());
  // Rewrites the record under its own id. The new text is appended only after that succeeds, so
  // the list never names a GUID that the service failed to store.
  uint64_t id = element.first;
  ClientRecord client;
  if (!ScheduleCreateTask(Connection(*request.manager), &id, &record, client.get())) {
    request.error = ManagementErrorFromClient(kErrorCreateTaskApiFailed, ERROR_HERE("operator()"), client.blob());
    return;
  }
  request.guids.push_back(std::move(text));
}

bool IsNativeTaskRunning(const SharedEntry& entry) noexcept {
  // A missing entry or an entry without a record counts as not running.
  return entry && entry->record && entry->record->State == kTaskStateRunning;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
