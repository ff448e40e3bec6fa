// Alarm records written into native records and read back from them, end to end through the
// fake service for the triggers whose data lives in the per-task extensions: the native flags
// and fields of every kind, the extension values the service keeps, the order of the kind rules
// when reading, the drive volumes in both directions, and the failures with their codes and
// reasons.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/schedule_manager.h"
#include "support/fake_service_extensions.h"
#include "support/fake_service_service.h"
#include "support/service_fixture.h"

// Runs alarm records through Alarm2TaskParam into a native record plus per-task values in the fake
// service, and through TaskParam2Alarm back again. The fixture connects one manager for each test;
// an entry ties a local record to a service task by id, so a test can look at the record, the
// stored values and the request log separately. Kinds that fit in the record convert without a
// manager, the others need it for their requests. Tests that check requests call ClearLog just
// before the conversion. Injected faults stay until ClearFaults, so the table-driven failure tests
// clear them after each row.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Given to the manager at initialisation; a write with that manager is expected to put the same
// number into the record's Product field.
constexpr uint32_t kProduct = 7;

// Native bits, as the service's flag tables name them.
constexpr uint32_t kOnce = 0x4, kTime = 0x10, kLogon = 0x20, kStartup = 0x100, kShutdown = 0x200, kHidden = 0x800,
                   kOnline = 0x1000, kToken = 0x8000, kReboot = 0x4000000;
constexpr uint32_t kLaterStartup = 0x2, kLaterMutexes = 0x4;
constexpr uint32_t kExShellAuto = 0x4, kExUtc = 0x40, kExLogon = 0x100, kExLogoff = 0x200, kExTaskFinish = 0x800,
                   kExDevice = 0x10000, kExEventLog = 0x40000, kExWakeUp = 0x1000000, kExSkipRun = 0x8000000;
constexpr uint32_t kEx2OnAc = 0x80;

// Request codes of the extension setters and the volume requests.
constexpr uint32_t kSetSid = 31, kSetFinishedGuid = 35, kSetCriteria = 33, kSetFinishedSeconds = 37,
                   kSetPolicyFlag = 39, kSetDeviceHash = 55, kSetDeviceAction = 57, kSetEventId = 59,
                   kSetEventSource = 63, kSetDeviceId = 114, kGetEventId = 60, kAddVolume = 22, kNextVolume = 25;

// Code under which a failed service status shows up in an error. Status 1450 gives 0x90000 + 1450
// + 2000 = 0x90D7A.
uint32_t ServiceCode(uint32_t status) { return 0x90000u + status + 2000; }

// A zero length is answered before data is looked at, since an empty String may carry a null
// pointer. With any other length, data must point to that many units.
std::u16string U16(const String& s) { return s.length == 0 ? std::u16string() : std::u16string(s.data, s.length); }

// Passes the length explicitly, so a NUL inside the text is part of what is assigned. The test
// with "Disk", a NUL and "tail" depends on this.
void Set(String& s, const std::u16string& text) { AssignString(s, text.data(), text.size()); }

// Holds one reference to an alarm and releases it at scope end, also when a failed ASSERT leaves
// the test early. Copying is deleted because two objects would release the same reference. A
// default-constructed one is empty and serves as the output of TaskParam2Alarm through its ref
// member.
struct AlarmRef {
  RefPtr ref{nullptr, nullptr};
  AlarmRef() = default;
  explicit AlarmRef(Alarm* alarm) { AdoptRecord(ref, alarm); }
  ~AlarmRef() { ReleaseAlarmRef(ref); }
  AlarmRef(const AlarmRef&) = delete;
  AlarmRef& operator=(const AlarmRef&) = delete;
  const Alarm* get() const { return static_cast<const Alarm*>(ref.record); }
  // Unchecked cast and dereference: the reference must not be empty and T must fit the record's
  // kind. Tests therefore assert on the conversion's code, and mostly on kind(), before they use
  // it on a result.
  template <typename T>
  T& as() const {
    return *static_cast<T*>(ref.record);
  }
  // An empty reference yields 0 instead of a null dereference, so a read that produced no alarm
  // shows up as a failed comparison of kinds.
  uint32_t kind() const { return get() == nullptr ? 0 : AlarmKindOf(*get()); }
};

// All sixteen bytes differ, so a swapped or dropped byte changes both the binary comparison and
// the text form 0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9.
const TaskGuid kOtherTask = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};

// Fixture with a connected manager on top of the fake service. Handlers and tests share the
// ServiceState object, which is why tests lock its mutex before they change user SIDs.
class AlarmsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, std::make_shared<ExtensionState>());
    state = std::make_shared<ServiceState>();
    InstallServiceHandlers(service, state);
    ScheduleManagementInit(&handle, kProduct, 0);
    ASSERT_EQ(ScheduleManagementConnectLocal(&handle, nullptr), 1);
    // Taken from the handle only after the connection has succeeded. The pointer belongs to the
    // handle and must not be used once TearDown has destroyed it.
    manager = ManagerOf(&handle);
  }
  // GoogleTest calls this even when SetUp returned early, in which case handle is still 0. The
  // handle is destroyed before the base fixture takes the service down.
  void TearDown() override {
    ScheduleManagementDestroy(&handle);
    ServiceTest::TearDown();
  }

  // An entry with a fresh record and a native task the service knows (user index `user`).
  NativeTaskEntry NewEntry(uint32_t user = 0) {
    NativeTaskEntry entry;
    entry.record = NewNativeRecord();
    // The id is the only link between the record and the service. Changing the record's fields
    // sends nothing; extension values are stored in the service under this id.
    entry.id = service.AddTask(std::u16string(), user);
    return entry;
  }

  // Converts into the entry's own record, which keeps what was written even when the conversion
  // fails. Passing false for with_manager hands over a null manager, which shows whether a kind
  // needs the service.
  Common::Error Write(const AlarmRef& alarm, NativeTaskEntry& entry, bool with_manager = true) {
    return Alarm2TaskParam(alarm.get(), entry, with_manager ? manager : nullptr);
  }

  // Reads what a setter stored, keyed by task id and the setter's request code, under the service
  // lock. "<unset>" means nothing was stored under that key, which differs from an empty text that
  // was sent. The bytes are cut at the first NUL, so a stored terminator does not count.
  std::string TextValue(uint64_t id, uint32_t set_code) {
    auto lock = service.Lock();
    auto it = service.values().find({id, set_code});
    if (it == service.values().end()) return "<unset>";
    std::string text(it->second.begin(), it->second.end());
    return text.substr(0, text.find('\0'));
  }

  // Every extension value the kinds read, empty or 0 (the task-finished policy flag 0: a
  // task-finished alarm).
  void SeedExtensions(uint64_t id) {
    // A failed ASSERT here leaves only this helper, not the calling test. The calling test then
    // goes on with the values seeded so far, and the failure is still reported.
    ASSERT_EQ(ScheduleSetTaskFinishedPolicyFlag(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetTaskFinishedCriteria(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetTaskFinishedSecondsInterval(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetTaskFinishedTaskGuid(Connection(*manager), id, "", nullptr, 0), 1);
    ASSERT_EQ(ScheduleSetLogonLogoffSid(Connection(*manager), id, "", nullptr, 0), 1);
    ASSERT_EQ(ScheduleSetEventLogMessageEventID(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetEventLogMessageEventType(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetEventLogMessageEventSource(Connection(*manager), id, "", nullptr, 0), 1);
    ASSERT_EQ(ScheduleSetEventLogMessageEventChannel(Connection(*manager), id, "", nullptr, 0), 1);
    ASSERT_EQ(ScheduleSetDeviceChangedActionType(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetDeviceChangedHash(Connection(*manager), id, 0, nullptr), 1);
    ASSERT_EQ(ScheduleSetDeviceChangedID(Connection(*manager), id, "", nullptr, 0), 1);
  }

  // Request codes in the order of the log, counted from the last ClearLog. Without that call,
  // earlier requests of the same test would be in the list too.
  std::vector<uint32_t> Codes() {
    std::vector<uint32_t> codes;
    for (const Request& r : service.Requests()) codes.push_back(r.code());
    return codes;
  }

  std::shared_ptr<ServiceState> state;
  uint64_t handle = 0;
  ScheduleManager* manager = nullptr;
};

// ---- Writing: native flags of every kind ----

struct FlagCase {
  // One row of expected bits. The bits common to every successful write with a manager (kToken,
  // kExShellAuto, kLaterMutexes) are added by the test, while kHidden is listed per row because a
  // logon alarm ends without it.
  const char* name;
  uint32_t kind;
  uint32_t flags, flags_ex, flags_ex2, later;
};

// Builds an alarm that the writer accepts. Logon and logoff need a SID because any_user 1 with an
// empty one is refused; both use the AlarmLogon layout. The drive-space sample has no volumes. The
// caller takes over the record, normally by wrapping it in an AlarmRef.
Alarm* BuildSample(uint32_t kind) {
  Alarm* alarm = NewAlarmRecord(kind);
  switch (kind) {
    case kAlarmLogon:
    case kAlarmLogoff:
      Set(reinterpret_cast<AlarmLogon*>(alarm)->user_sid, u"S-1-5-21-7");
      reinterpret_cast<AlarmLogon*>(alarm)->any_user = 1;
      break;
    case kAlarmTaskFinished:
      reinterpret_cast<AlarmTaskFinished*>(alarm)->task_guid = kOtherTask;
      break;
    case kAlarmSinceLastExec:
      reinterpret_cast<AlarmSinceLastExec*>(alarm)->task_guid = kOtherTask;
      break;
    default:
      break;
  }
  return alarm;
}

// The comparisons are exact, so a stray bit fails as well as a missing one. For the once alarm
// Flags must be 0x4 + 0x10 + 0x800 + 0x8000 = 0x8814. Drive space has no trigger bit of its own,
// which is why the reader can only recognise it after every other rule has failed.
TEST_F(AlarmsTest, EveryKindSetsItsTriggerFlagsAndTheCommonOnes) {
  const FlagCase cases[] = {
      {"time", kAlarmTime, kTime | kHidden, 0, 0, 0},
      {"once", kAlarmOnce, kOnce | kTime | kHidden, 0, 0, 0},
      {"startup", kAlarmStartup, kStartup | kHidden, 0, 0, 0},
      {"shutdown", kAlarmShutdown, kShutdown | kHidden, 0, 0, 0},
      {"reboot", kAlarmReboot, kReboot | kHidden, 0, 0, 0},
      {"shutdown and reboot", kAlarmShutdownAndReboot, kShutdown | kReboot | kHidden, 0, 0, 0},
      {"online", kAlarmOnline, kOnline | kHidden, 0, 0, 0},
      {"on AC", kAlarmOnAcPower, kHidden, 0, kEx2OnAc, 0},
      {"logon clears HIDDEN", kAlarmLogon, 0, kExLogon, 0, 0},
      {"logoff keeps HIDDEN", kAlarmLogoff, kHidden, kExLogoff, 0, 0},
      {"task finished", kAlarmTaskFinished, kHidden, kExTaskFinish, 0, 0},
      {"since last exec", kAlarmSinceLastExec, kHidden, kExTaskFinish, 0, 0},
      {"event log", kAlarmEventLog, kHidden, kExEventLog, 0, 0},
      {"device changed", kAlarmDeviceChanged, kHidden, kExDevice, 0, 0},
      {"drive space", kAlarmDriveSpace, kHidden, 0, 0, 0},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmRef alarm(BuildSample(c.kind));
    NativeTaskEntry entry = NewEntry();
    const Common::Error error = Write(alarm, entry);
    ASSERT_EQ(error.Code(), 0u);
    const task_parameters& r = *entry.record;
    // Unary plus makes a temporary value. EXPECT_EQ takes its arguments by reference, and this way
    // it does not bind to the record's member itself.
    EXPECT_EQ(+r.Flags, c.flags | kToken);
    EXPECT_EQ(+r.FlagsEx, c.flags_ex | kExShellAuto);
    EXPECT_EQ(+r.FlagsEx2, c.flags_ex2);
    EXPECT_EQ(+r.FlagsLater, c.later | kLaterMutexes);
    EXPECT_EQ(+r.ProductSpecificFlags, 1u);
    EXPECT_EQ(+r.Product, kProduct);
  }
}

// Bits already in the record must survive the write: 0x1 becomes 0x1 + 0x200 + 0x800 + 0x8000 =
// 0x8A01, and 0x20000000 becomes 0x20000004.
TEST_F(AlarmsTest, FlagsAreAddedToWhatTheRecordHolds) {
  AlarmRef alarm(NewAlarmRecord(kAlarmShutdown));
  NativeTaskEntry entry = NewEntry();
  entry.record->Flags = 0x1;  // ENABLED
  entry.record->FlagsEx = 0x20000000;
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  EXPECT_EQ(+entry.record->Flags, 0x1 | kShutdown | kHidden | kToken);
  EXPECT_EQ(+entry.record->FlagsEx, 0x20000000 | kExShellAuto);
}

TEST_F(AlarmsTest, OnlyTheLow32BitsOfTheKindCount) {
  AlarmRef alarm(NewAlarmRecord(kAlarmShutdown));
  // Bit 32 lies just above the part that is compared, so this must still be taken as a shutdown
  // alarm and not as an unknown kind.
  alarm.as<Alarm>().kind = 0x100000000ull | kAlarmShutdown;
  NativeTaskEntry entry = NewEntry();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  EXPECT_EQ(+entry.record->Flags & kShutdown, kShutdown);
}

// ---- Writing: time and once alarms ----

struct DelayCase {
  // Times are listed as second, minute, hour, so {0, 59, 23} is 23:59:00. The delay is in seconds.
  const char* name;
  ScheduleTimeOfDay from;
  uint16_t delay;
  uint8_t shifts;
  ScheduleTimeOfDay written;
  uint16_t native_delay;
};

// With delay_shifts_start set, the delay is added to the start and the native Delay stays 0:
// 23:59:00 plus 120 seconds wraps to 00:01:00, and 08:15:30 plus 45 seconds is 08:16:15. Without
// it the start stays as given and 120 goes into Delay. Applying both would delay the task twice.
TEST_F(AlarmsTest, TimeAlarmDelayEitherMovesTheStartOrIsStored) {
  const DelayCase cases[] = {
      {"shift wraps past midnight", {0, 59, 23}, 120, 1, {0, 1, 0}, 0},
      {"stored as the native delay", {0, 59, 23}, 120, 0, {0, 59, 23}, 120},
      {"shift within the day", {30, 15, 8}, 45, 1, {15, 16, 8}, 0},
  };
  for (const DelayCase& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmRef alarm(NewAlarmRecord(kAlarmTime));
    AlarmTime& t = alarm.as<AlarmTime>();
    t.time_from = c.from;
    t.delay = c.delay;
    t.delay_shifts_start = c.shifts;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry, false).Code(), 0u);
    EXPECT_EQ(+entry.record->Time.Second, c.written.Second);
    EXPECT_EQ(+entry.record->Time.Minute, c.written.Minute);
    EXPECT_EQ(+entry.record->Time.Hour, c.written.Hour);
    EXPECT_EQ(+entry.record->Delay, c.native_delay);
  }
}

TEST_F(AlarmsTest, TimeAlarmFieldsAndOptionsReachTheRecord) {
  AlarmRef alarm(NewAlarmRecord(kAlarmTime));
  AlarmTime& t = alarm.as<AlarmTime>();
  t.wake_on_lan = 1;
  t.utc = 1;
  t.run_later = 1;
  // A skip count sets the kExSkipRun bit and fills both AlreadySkipped and SkipCount with the same
  // number.
  t.skip_run = 3;
  t.time_from = {5, 30, 14};
  t.time_to = {0, 0, 18};
  t.repeat_every = 900;
  t.date_from = {1, 2, 2025};
  t.date_to = {31, 12, 2026};
  // Allocated with the library's allocator because AdoptCalendar hands the block to the alarm. The
  // test must not free it; it goes when the alarm is released.
  auto* weekly = static_cast<ScheduleManagementCalendarWeekly*>(ScheduleAllocMemory(sizeof(ScheduleManagementCalendarWeekly)));
  weekly->header.kind = SCHEDULE_CALENDAR_WEEKLY;
  weekly->week_interval = 1;
  weekly->weekdays = 0x41;
  AdoptCalendar(t.calendar, weekly);
  NativeTaskEntry entry = NewEntry();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  const task_parameters& r = *entry.record;
  // Exact value: 0x1000000 for wake_on_lan, 0x40 for utc, 0x8000000 for skip_run and the common
  // 0x4, together 0x9000044. run_later is not in here; it shows in FlagsLater on the next line.
  EXPECT_EQ(+r.FlagsEx, kExWakeUp | kExUtc | kExSkipRun | kExShellAuto);
  EXPECT_EQ(+r.FlagsLater, kLaterStartup | kLaterMutexes);
  EXPECT_EQ(+r.AlreadySkipped, 3u);
  EXPECT_EQ(+r.SkipCount, 3u);
  EXPECT_EQ(+r.Time.Hour, 14);  // UTC flag or not, the time is written as given
  EXPECT_EQ(+r.Time.Minute, 30);
  EXPECT_EQ(+r.Time.Second, 5);
  EXPECT_EQ(+r.EndTime.Hour, 18);
  EXPECT_EQ(+r.TimeInterval, 900u);
  EXPECT_EQ(+r.Begin.Day, 1);
  EXPECT_EQ(+r.Begin.Month, 2);
  EXPECT_EQ(+r.Begin.Year, 2025);
  EXPECT_EQ(+r.End.Year, 2026);
  // The trigger type comes from the calendar's kind, and that type in turn says which member of
  // the Trigger union-like field holds the data.
  EXPECT_EQ(+r.Type, SCHEDULE_TRIGGER_WEEKLY);
  EXPECT_EQ(+r.Trigger.Weekly.WeekInterval, 1);
  EXPECT_EQ(+r.Trigger.Weekly.WeekDays, 0x41);
}

// A once alarm has a single date, written as both ends of the period: 9 March 2027 at 23:08:07
// gives that day in Begin and in End. It has no UTC choice, so kExUtc must stay clear, while
// wake_on_lan still sets its bit.
TEST_F(AlarmsTest, OnceAlarmUsesItsDateAsBeginAndEndWithoutUtc) {
  AlarmRef alarm(NewAlarmRecord(kAlarmOnce));
  AlarmOnce& o = alarm.as<AlarmOnce>();
  o.start_date = {9, 3, 2027};
  o.start_time = {7, 8, 23};
  o.wake_on_lan = 1;
  NativeTaskEntry entry = NewEntry();
  ASSERT_EQ(Write(alarm, entry, false).Code(), 0u);
  const task_parameters& r = *entry.record;
  EXPECT_EQ(+r.Begin.Day, 9);
  EXPECT_EQ(+r.End.Day, 9);
  EXPECT_EQ(+r.End.Month, 3);
  EXPECT_EQ(+r.End.Year, 2027);
  EXPECT_EQ(+r.Time.Hour, 23);
  EXPECT_EQ(+r.Time.Minute, 8);
  EXPECT_EQ(+r.Time.Second, 7);
  EXPECT_EQ(+r.FlagsEx & kExUtc, 0u);
  EXPECT_EQ(+r.FlagsEx & kExWakeUp, kExWakeUp);
}

// Product comes from the manager, so without one the 99 already in the record stays.
// ProductSpecificFlags is set to 1 either way, which means it cannot be used to tell that Product
// was filled in.
TEST_F(AlarmsTest, WithoutManagerRecordKindsSucceedAndLeaveProduct) {
  for (uint32_t kind : {kAlarmTime, kAlarmOnce, kAlarmStartup, kAlarmOnline}) {
    SCOPED_TRACE(kind);
    AlarmRef alarm(NewAlarmRecord(kind));
    NativeTaskEntry entry = NewEntry();
    entry.record->Product = 99;
    ASSERT_EQ(Write(alarm, entry, false).Code(), 0u);
    EXPECT_EQ(+entry.record->Product, 99u);
    EXPECT_EQ(+entry.record->ProductSpecificFlags, 1u);
  }
}

// The manager is checked before the kind's own bits are written. Flags is therefore kHidden +
// kToken = 0x8800 even for logon, which would clear kHidden later on, and no request reaches the
// service.
TEST_F(AlarmsTest, ServiceKindsWithoutManagerFailBeforeWritingTheirFlags) {
  for (uint32_t kind : {kAlarmLogon, kAlarmLogoff, kAlarmTaskFinished, kAlarmSinceLastExec, kAlarmEventLog,
                        kAlarmDeviceChanged, kAlarmDriveSpace}) {
    SCOPED_TRACE(kind);
    AlarmRef alarm(BuildSample(kind));
    NativeTaskEntry entry = NewEntry();
    service.ClearLog();
    const Common::Error error = Write(alarm, entry, false);
    EXPECT_EQ(error.Code(), kErrorSchedulerNotCreated);
    EXPECT_EQ(+entry.record->Flags, kHidden | kToken);
    EXPECT_EQ(+entry.record->FlagsEx, 0u);
    EXPECT_EQ(service.RequestCount(), 0u);
  }
}

// HIDDEN and TOKEN are written before the kind is looked at, the product flag and the shell bit
// only after the kind has been handled. A caller that gets this error holds a record that has
// already been changed.
TEST_F(AlarmsTest, UnknownKindFailsAfterHiddenAndToken) {
  AlarmRef alarm(NewAlarmRecord(kAlarmShutdown));
  alarm.as<Alarm>().kind = 0x2000;
  NativeTaskEntry entry = NewEntry();
  const Common::Error error = Write(alarm, entry);
  EXPECT_EQ(error.Code(), kErrorAlarmTypeNotSupported);
  EXPECT_EQ(+entry.record->Flags, kHidden | kToken);
  EXPECT_EQ(+entry.record->ProductSpecificFlags, 0u);
  EXPECT_EQ(+entry.record->FlagsEx & kExShellAuto, 0u);
}

// A default-constructed entry has no record. Each missing pointer has its own code, and a failed
// read leaves the output reference empty.
TEST_F(AlarmsTest, MissingAlarmOrRecordFailsWithTheirCodes) {
  NativeTaskEntry entry = NewEntry();
  EXPECT_EQ(Alarm2TaskParam(nullptr, entry, manager).Code(), kErrorAlarmPointerNull);
  NativeTaskEntry empty;
  AlarmRef alarm(NewAlarmRecord(kAlarmShutdown));
  EXPECT_EQ(Write(alarm, empty).Code(), kErrorTaskParametersPointerNull);
  RefPtr out{nullptr, nullptr};
  EXPECT_EQ(TaskParam2Alarm(empty, out, manager).Code(), kErrorTaskParametersPointerNull);
  EXPECT_EQ(out.record, nullptr);
}

// ---- Writing: extension data ----

struct SidCase {
  // stored is what TextValue must return afterwards: "" for an empty SID that was sent, "<unset>"
  // when the write stopped before the request.
  const char* name;
  std::u16string sid;
  uint8_t any_user;
  uint32_t code;
  std::string stored;
};

// any_user 2 sends an empty SID, even if the alarm carries one, and any_user 1 demands a SID. The
// flag checks also run for the refused row: the trigger bit is set and, for logon, HIDDEN is
// cleared before the SID is examined.
TEST_F(AlarmsTest, LogonAndLogoffSidFollowsAnyUser) {
  const SidCase cases[] = {
      {"user's SID", u"S-1-5-21-1000", 1, 0, "S-1-5-21-1000"},
      {"any user drops the SID", u"S-1-5-21-1000", 2, 0, ""},
      {"any user without SID", u"", 2, 0, ""},
      {"no SID for one user", u"", 1, kErrorSidEmpty, "<unset>"},
  };
  for (uint32_t kind : {kAlarmLogon, kAlarmLogoff}) {
    for (const SidCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (kind == kAlarmLogon ? " logon" : " logoff"));
      AlarmRef alarm(NewAlarmRecord(kind));
      Set(alarm.as<AlarmLogon>().user_sid, c.sid);
      alarm.as<AlarmLogon>().any_user = c.any_user;
      NativeTaskEntry entry = NewEntry();
      EXPECT_EQ(Write(alarm, entry).Code(), c.code);
      EXPECT_EQ(TextValue(entry.id, kSetSid), c.stored);
      EXPECT_EQ(+entry.record->FlagsEx & (kExLogon | kExLogoff), kind == kAlarmLogon ? kExLogon : kExLogoff);
      EXPECT_EQ(+entry.record->Flags & kHidden, kind == kAlarmLogon ? 0u : kHidden);
    }
  }
}

TEST_F(AlarmsTest, ASidWithALengthButNoTextIsNoSidForOneUser) {
  for (uint32_t kind : {kAlarmLogon, kAlarmLogoff}) {
    SCOPED_TRACE(kind == kAlarmLogon ? "logon" : "logoff");
    AlarmRef alarm(NewAlarmRecord(kind));
    // Twelve units are claimed but the data pointer is null. A check of the length alone would let
    // this through as a SID, so the writer has to look at the pointer too.
    alarm.as<AlarmLogon>().user_sid = String{nullptr, 0, 12};
    alarm.as<AlarmLogon>().any_user = 1;
    NativeTaskEntry entry = NewEntry();
    EXPECT_EQ(Write(alarm, entry).Code(), kErrorSidEmpty);
    EXPECT_EQ(TextValue(entry.id, kSetSid), "<unset>");
    // The made-up length is taken back so that the alarm is released with an ordinary empty
    // string.
    alarm.as<AlarmLogon>().user_sid = String{nullptr, 0, 0};
  }
}

// Both kinds share the kExTaskFinish bit; the policy flag, sent last, tells them apart: 0 for task
// finished, 1 for since last exec. Only the first has criteria, so the second makes three requests
// instead of four. The GUID travels as upper-case text without braces.
TEST_F(AlarmsTest, TaskFinishedAndSinceLastExecSendTheirValuesInOrder) {
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmTaskFinished));
    AlarmTaskFinished& f = alarm.as<AlarmTaskFinished>();
    f.task_guid = kOtherTask;
    f.seconds_interval = 600;
    f.criteria = 5;
    NativeTaskEntry entry = NewEntry();
    service.ClearLog();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{kSetCriteria, kSetFinishedGuid, kSetFinishedSeconds, kSetPolicyFlag}));
    EXPECT_EQ(TextValue(entry.id, kSetFinishedGuid), "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9");
    uint32_t v = 0;
    ASSERT_EQ(ScheduleGetTaskFinishedPolicyFlag(Connection(*manager), entry.id, &v, nullptr), 1);
    EXPECT_EQ(v, 0u);
    ASSERT_EQ(ScheduleGetTaskFinishedCriteria(Connection(*manager), entry.id, &v, nullptr), 1);
    EXPECT_EQ(v, 5u);
  }
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmSinceLastExec));
    alarm.as<AlarmSinceLastExec>().task_guid = kOtherTask;
    alarm.as<AlarmSinceLastExec>().seconds_interval = 86400;
    NativeTaskEntry entry = NewEntry();
    service.ClearLog();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    EXPECT_EQ(Codes(), (std::vector<uint32_t>{kSetFinishedGuid, kSetFinishedSeconds, kSetPolicyFlag}));
    uint32_t v = 0;
    ASSERT_EQ(ScheduleGetTaskFinishedPolicyFlag(Connection(*manager), entry.id, &v, nullptr), 1);
    EXPECT_EQ(v, 1u);
    ASSERT_EQ(ScheduleGetTaskFinishedSecondsInterval(Connection(*manager), entry.id, &v, nullptr), 1);
    EXPECT_EQ(v, 86400u);
  }
}

TEST_F(AlarmsTest, TextsAreSentOneByteEachUpToTheFirstNul) {
  AlarmRef alarm(NewAlarmRecord(kAlarmEventLog));
  AlarmEventLog& e = alarm.as<AlarmEventLog>();
  Set(e.log_name, u"Appl\u00e9cation");  // U+00E9 is the byte 0xE9
  // The NUL is appended as a character because a literal with one inside would be cut there when
  // converted to a string.
  Set(e.event_source, std::u16string(u"Disk") + char16_t(0) + u"tail");
  e.event_id = 7036;
  e.event_type = 4;
  NativeTaskEntry entry = NewEntry();
  service.ClearLog();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  // The literal is split because a hexadecimal escape takes every hex digit that follows; unsplit,
  // the "ca" of "cation" would be read as part of the escape.
  EXPECT_EQ(TextValue(entry.id, 65), "Appl\xE9" "cation");
  EXPECT_EQ(TextValue(entry.id, kSetEventSource), "Disk");
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{kSetEventId, 61, 65, kSetEventSource}));
}

TEST_F(AlarmsTest, ATextAboveU00FFIsRefusedBeforeAnyRequest) {
  // U+0169 would be stored as 0x69 'i', U+0100 as a zero byte cutting the text short.
  for (const std::u16string& text : {std::u16string(u"Appl\u0169cation"), std::u16string(u"Disk\u0100tail")}) {
    // The source is the last value to be sent, so a bad character there proves that both texts are
    // checked before the first request. Otherwise the event id and log name would already be
    // stored when the write fails.
    for (bool in_source : {false, true}) {
      AlarmRef alarm(NewAlarmRecord(kAlarmEventLog));
      AlarmEventLog& e = alarm.as<AlarmEventLog>();
      Set(e.log_name, in_source ? u"Application" : text);
      Set(e.event_source, in_source ? text : u"Disk");
      NativeTaskEntry entry = NewEntry();
      service.ClearLog();
      EXPECT_EQ(Write(alarm, entry).Code(), kErrorDeployCannotConvertTask);
      EXPECT_TRUE(Codes().empty());
    }
  }
}

// All three requests go out for every combination, hash first and action last. Leaving out a zero
// hash or an empty id would keep whatever the service already holds for that task.
TEST_F(AlarmsTest, DeviceChangedSendsHashAndIdAlsoWhenZeroAndEmpty) {
  struct Case {
    uint32_t hash;
    std::u16string id;
    std::vector<uint32_t> codes;
  } cases[] = {
      {0, u"", {kSetDeviceHash, kSetDeviceId, kSetDeviceAction}},
      {0xBEEF, u"", {kSetDeviceHash, kSetDeviceId, kSetDeviceAction}},
      {0, u"USB\\VID_1234", {kSetDeviceHash, kSetDeviceId, kSetDeviceAction}},
      {0xBEEF, u"USB\\VID_1234", {kSetDeviceHash, kSetDeviceId, kSetDeviceAction}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codes.size());
    AlarmRef alarm(NewAlarmRecord(kAlarmDeviceChanged));
    alarm.as<AlarmDeviceChanged>().device_hash = c.hash;
    Set(alarm.as<AlarmDeviceChanged>().device_id, c.id);
    alarm.as<AlarmDeviceChanged>().action_type = 2;
    NativeTaskEntry entry = NewEntry();
    service.ClearLog();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    EXPECT_EQ(Codes(), c.codes);
  }
}

TEST_F(AlarmsTest, DeviceChangedWhoseHashOrIdTheServiceDoesNotHoldReadsAsZeroAndEmpty) {
  constexpr uint32_t kGetDeviceHash = 56;
  AlarmRef alarm(NewAlarmRecord(kAlarmDeviceChanged));
  Set(alarm.as<AlarmDeviceChanged>().device_id, u"PCI\\VEN_8086");
  alarm.as<AlarmDeviceChanged>().device_hash = 0x12345678;
  alarm.as<AlarmDeviceChanged>().action_type = 3;
  NativeTaskEntry entry = NewEntry();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  {
    auto lock = service.Lock();
    // Values are filed under the setter's code, so removing that key makes the later getter find
    // nothing. The inner block releases the service lock before the conversion sends its requests.
    service.values().erase({entry.id, kSetDeviceHash});
  }
  {
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    EXPECT_EQ(+read.as<AlarmDeviceChanged>().device_hash, 0u);
    EXPECT_EQ(U16(read.as<AlarmDeviceChanged>().device_id), u"PCI\\VEN_8086");
    EXPECT_EQ(+read.as<AlarmDeviceChanged>().action_type, 3);
  }
  {
    auto lock = service.Lock();
    service.values().erase({entry.id, kSetDeviceId});
  }
  {
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    EXPECT_EQ(U16(read.as<AlarmDeviceChanged>().device_id), u"");
  }
  // Any other failure of the read still fails the conversion.
  service.AnswerStatus(kGetDeviceHash, 5);
  AlarmRef read;
  EXPECT_NE(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
}

// The write succeeds without storing anything. As no trigger bit marks this kind either, such an
// alarm cannot be recognised on reading; see the test for a record without trigger and volumes.
TEST_F(AlarmsTest, DriveSpaceWithoutVolumesMakesNoRequest) {
  AlarmRef alarm(NewAlarmRecord(kAlarmDriveSpace));
  NativeTaskEntry entry = NewEntry();
  service.ClearLog();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Reading ----

struct KindRule {
  const char* name;
  uint32_t flags, flags_ex, flags_ex2;
  uint32_t kind;
};

// Most rows set bits of two rules, and the expected kind is the one tested earlier. The order is
// time or once, startup, shutdown and reboot, online, task finished, logon, logoff, event log,
// device changed, on AC. A record can hold several of these bits, so moving a rule changes what
// existing records read as.
TEST_F(AlarmsTest, ReadingPicksTheKindByTheFirstRuleThatHolds) {
  const KindRule rules[] = {
      {"time and once", kTime | kOnce, 0, 0, kAlarmOnce},
      {"time before startup", kTime | kStartup, 0, 0, kAlarmTime},
      {"startup before shutdown", kStartup | kShutdown, 0, 0, kAlarmStartup},
      {"reboot and shutdown", kReboot | kShutdown, 0, 0, kAlarmShutdownAndReboot},
      {"reboot", kReboot | kOnline, 0, 0, kAlarmReboot},
      {"shutdown", kShutdown | kOnline, 0, 0, kAlarmShutdown},
      {"online before task finish", kOnline, kExTaskFinish, 0, kAlarmOnline},
      {"task finish before logon", kLogon, kExTaskFinish, 0, kAlarmTaskFinished},
      {"logon extension", 0, kExLogon | kExLogoff, 0, kAlarmLogon},
      {"logoff before event log", 0, kExLogoff | kExEventLog, 0, kAlarmLogoff},
      {"event log before device", 0, kExEventLog | kExDevice, 0, kAlarmEventLog},
      {"device before AC", 0, kExDevice, kEx2OnAc, kAlarmDeviceChanged},
      {"on AC", 0, 0, kEx2OnAc, kAlarmOnAcPower},
  };
  for (const KindRule& rule : rules) {
    SCOPED_TRACE(rule.name);
    NativeTaskEntry entry = NewEntry();
    // HIDDEN and TOKEN are present in every row to show that they do not influence the choice of
    // kind.
    entry.record->Flags = rule.flags | kHidden | kToken;
    entry.record->FlagsEx = rule.flags_ex | kExShellAuto;
    entry.record->FlagsEx2 = rule.flags_ex2;
    SeedExtensions(entry.id);
    {
      std::lock_guard<std::mutex> lock(state->mutex);
      state->user_sids[0] = u"";
    }
    AlarmRef read;
    const Common::Error error = TaskParam2Alarm(entry, read.ref, manager);
    ASSERT_EQ(error.Code(), 0u);
    EXPECT_EQ(+read.kind(), rule.kind);
  }
}

// Every kind written and read back gives the alarm that was written (a time alarm without
// calendar comes back with the daily calendar of a fresh record, and delay_shifts_start 0).
TEST_F(AlarmsTest, EveryKindReadsBackAsWritten) {
  // Time.
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmTime));
    AlarmTime& t = alarm.as<AlarmTime>();
    t.wake_on_lan = 1;
    t.run_later = 1;
    t.utc = 1;
    t.time_from = {1, 2, 3};
    t.delay = 77;
    t.date_from = {4, 5, 2024};
    t.date_to = {6, 7, 2028};
    t.repeat_every = 3600;
    t.time_to = {9, 10, 11};
    t.skip_run = 2;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmTime);
    const AlarmTime& r = read.as<AlarmTime>();
    // Compares the fields from wake_on_lan up to calendar in one go; the length subtracts the 16
    // bytes in front of wake_on_lan. The calendar is left out because it holds pointers, which
    // differ between two alarms.
    EXPECT_EQ(std::memcmp(&r.wake_on_lan, &t.wake_on_lan, offsetof(AlarmTime, calendar) - 16), 0);
    EXPECT_EQ(+r.repeat_every, 3600u);
    EXPECT_EQ(std::memcmp(&r.time_to, &t.time_to, 3), 0);
    EXPECT_EQ(+r.skip_run, 2u);
    EXPECT_EQ(+r.delay_shifts_start, 0);
    ASSERT_NE(r.calendar.record, nullptr);
    EXPECT_EQ(static_cast<const ScheduleManagementCalendar*>(r.calendar.record)->kind, SCHEDULE_CALENDAR_DAILY);
    // One reference means the alarm read back is the sole holder of its calendar. It therefore
    // needs the destroy function checked next, which kinds without owned data leave null.
    EXPECT_EQ(+*r.calendar.counter, 1u);
    EXPECT_EQ(+r.header.destroy, &DestroyTimeAlarm);
  }
  // Once, startup and the kinds without payload.
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmOnce));
    alarm.as<AlarmOnce>() = AlarmOnce{{nullptr, kAlarmOnce}, {28, 2, 2030}, {59, 58, 22}, 1};
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmOnce);
    // A byte comparison of the whole record, header included, works here because a once alarm
    // holds no pointers to data of its own and its destroy member is null.
    EXPECT_EQ(std::memcmp(read.get(), alarm.get(), sizeof(AlarmOnce)), 0);
  }
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmStartup));
    alarm.as<AlarmStartup>().delay = 300;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmStartup);
    EXPECT_EQ(+read.as<AlarmStartup>().delay, 300);
  }
  for (uint32_t kind : {kAlarmShutdown, kAlarmReboot, kAlarmShutdownAndReboot, kAlarmOnline, kAlarmOnAcPower}) {
    SCOPED_TRACE(kind);
    AlarmRef alarm(NewAlarmRecord(kind));
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    service.ClearLog();
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    EXPECT_EQ(+read.kind(), kind);
    EXPECT_EQ(+read.get()->destroy, nullptr);
    // The flags alone identify these kinds, so reading them must not cost a request to the
    // service.
    EXPECT_EQ(service.RequestCount(), 0u);
  }
  // Logon (SID from the extension) and logoff.
  for (uint32_t kind : {kAlarmLogon, kAlarmLogoff}) {
    for (const std::u16string& sid : {std::u16string(u"S-1-5-21-42"), std::u16string()}) {
      SCOPED_TRACE(kind);
      AlarmRef alarm(NewAlarmRecord(kind));
      Set(alarm.as<AlarmLogon>().user_sid, sid);
      // The extension stores just the SID, so any_user has to be worked out on reading: an empty
      // SID comes back as 2, any other as 1. The samples follow that rule so that the round trip
      // is exact.
      alarm.as<AlarmLogon>().any_user = sid.empty() ? 2 : 1;
      NativeTaskEntry entry = NewEntry();
      ASSERT_EQ(Write(alarm, entry).Code(), 0u);
      AlarmRef read;
      ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
      ASSERT_EQ(read.kind(), kind);
      EXPECT_EQ(U16(read.as<AlarmLogon>().user_sid), sid);
      EXPECT_EQ(+read.as<AlarmLogon>().any_user, sid.empty() ? 2 : 1);
    }
  }
  // Task finished and since last exec.
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmTaskFinished));
    alarm.as<AlarmTaskFinished>().task_guid = kOtherTask;
    alarm.as<AlarmTaskFinished>().seconds_interval = 45;
    alarm.as<AlarmTaskFinished>().criteria = 3;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmTaskFinished);
    EXPECT_EQ(std::memcmp(read.get(), alarm.get(), sizeof(AlarmTaskFinished)), 0);
  }
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmSinceLastExec));
    alarm.as<AlarmSinceLastExec>().task_guid = kOtherTask;
    alarm.as<AlarmSinceLastExec>().seconds_interval = 7200;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    // The record's bits are the same as for a task-finished alarm; this kind is recovered from the
    // policy flag 1 kept by the service.
    ASSERT_EQ(read.kind(), kAlarmSinceLastExec);
    EXPECT_EQ(std::memcmp(read.get(), alarm.get(), sizeof(AlarmSinceLastExec)), 0);
  }
  // Event log and device changed.
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmEventLog));
    Set(alarm.as<AlarmEventLog>().log_name, u"System");
    Set(alarm.as<AlarmEventLog>().event_source, u"Service Control Manager");
    alarm.as<AlarmEventLog>().event_id = 7040;
    alarm.as<AlarmEventLog>().event_type = 2;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmEventLog);
    EXPECT_EQ(U16(read.as<AlarmEventLog>().log_name), u"System");
    EXPECT_EQ(U16(read.as<AlarmEventLog>().event_source), u"Service Control Manager");
    EXPECT_EQ(+read.as<AlarmEventLog>().event_id, 7040u);
    EXPECT_EQ(+read.as<AlarmEventLog>().event_type, 2);
  }
  {
    AlarmRef alarm(NewAlarmRecord(kAlarmDeviceChanged));
    Set(alarm.as<AlarmDeviceChanged>().device_id, u"PCI\\VEN_8086");
    alarm.as<AlarmDeviceChanged>().device_hash = 0x12345678;
    alarm.as<AlarmDeviceChanged>().action_type = 3;
    NativeTaskEntry entry = NewEntry();
    ASSERT_EQ(Write(alarm, entry).Code(), 0u);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmDeviceChanged);
    EXPECT_EQ(U16(read.as<AlarmDeviceChanged>().device_id), u"PCI\\VEN_8086");
    EXPECT_EQ(+read.as<AlarmDeviceChanged>().device_hash, 0x12345678u);
    EXPECT_EQ(+read.as<AlarmDeviceChanged>().action_type, 3);
  }
}

TEST_F(AlarmsTest, TimeAlarmCalendarReadsBackAsWritten) {
  AlarmRef alarm(NewAlarmRecord(kAlarmTime));
  auto* dow = static_cast<ScheduleManagementCalendarMonthlyDow*>(
      ScheduleAllocMemory(sizeof(ScheduleManagementCalendarMonthlyDow)));
  // The final memcmp covers the whole structure, so padding and unset members must have known
  // values.
  std::memset(static_cast<void*>(dow), 0, sizeof *dow);
  dow->header.kind = SCHEDULE_CALENDAR_MONTHLY_DOW;
  dow->weekdays = 0x7E;
  dow->weeks = 0xF0;
  dow->months = 0x0AAA;
  AdoptCalendar(alarm.as<AlarmTime>().calendar, dow);
  NativeTaskEntry entry = NewEntry();
  ASSERT_EQ(Write(alarm, entry).Code(), 0u);
  EXPECT_EQ(+entry.record->Type, SCHEDULE_TRIGGER_MONTHLY_DOW);
  AlarmRef read;
  ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
  ASSERT_EQ(read.kind(), kAlarmTime);
  const void* calendar = read.as<AlarmTime>().calendar.record;
  ASSERT_NE(calendar, nullptr);
  // dow is still valid here: the alarm adopted the block and lives until the end of the test. The
  // calendar read back must match it byte for byte.
  EXPECT_EQ(std::memcmp(calendar, dow, sizeof *dow), 0);
}

// Nodes are linked at the front, so the last node is the one linked first. Walking backwards gives
// the volumes in the order in which the service listed them.
std::vector<std::pair<std::u16string, uint64_t>> VolumesFromLastToFirst(const AlarmDriveSpace& alarm) {
  std::vector<std::pair<std::u16string, uint64_t>> out;
  ForEachNodeReverse(alarm.volumes, [&](const ListNode* links) {
    const VolumeNode* node = NodeOf<VolumeNode>(links);
    out.emplace_back(U16(node->volume), node->value);
  });
  return out;
}

TEST_F(AlarmsTest, DriveVolumesKeepTheServiceOrderBothWays) {
  NativeTaskEntry first = NewEntry();
  // Added out of name order on purpose, so that the expected order can only come from the
  // service's own walk and not from the order of the calls.
  for (const auto& v : {std::make_pair(u"/data", 500u), std::make_pair(u"/", 100u), std::make_pair(u"/home", 300u)})
    ASSERT_EQ(ScheduleDrvSpaceAddVolume(Connection(*manager), first.id, v.first, v.second, nullptr), 1);
  AlarmRef read;
  ASSERT_EQ(TaskParam2Alarm(first, read.ref, manager).Code(), 0u);
  ASSERT_EQ(read.kind(), kAlarmDriveSpace);
  // The fake service walks its volumes in the order of their names.
  const std::vector<std::pair<std::u16string, uint64_t>> expected = {{u"/", 100}, {u"/data", 500}, {u"/home", 300}};
  EXPECT_EQ(VolumesFromLastToFirst(read.as<AlarmDriveSpace>()), expected);
  EXPECT_EQ(+read.as<AlarmDriveSpace>().volumes.count, 3u);

  NativeTaskEntry second = NewEntry();
  service.ClearLog();
  ASSERT_EQ(Alarm2TaskParam(read.get(), second, manager).Code(), 0u);
  std::vector<std::u16string> added;
  // The writer must walk the list backwards as well. Going forwards would send /home, /data, / and
  // turn the order round on each copy. Only add requests may appear, each with the volume name in
  // the field read here.
  for (const Request& r : service.Requests()) {
    EXPECT_EQ(+r.code(), kAddVolume);
    added.push_back(r.Text16(Wire::kMessageExecDir));
  }
  EXPECT_EQ(added, (std::vector<std::u16string>{u"/", u"/data", u"/home"}));
  AlarmRef again;
  ASSERT_EQ(TaskParam2Alarm(second, again.ref, manager).Code(), 0u);
  EXPECT_EQ(VolumesFromLastToFirst(again.as<AlarmDriveSpace>()), expected);
}

// Success does not mean that an alarm was delivered: the reference passed in keeps its old record
// and count. A caller has to start with an empty reference to notice this. The single request is
// the search for a first volume, made once all trigger rules have failed.
TEST_F(AlarmsTest, RecordWithoutTriggerAndWithoutVolumesGivesNoAlarm) {
  NativeTaskEntry entry = NewEntry();
  AlarmRef old(NewAlarmRecord(kAlarmOnline));
  const void* before = old.ref.record;
  service.ClearLog();
  ASSERT_EQ(TaskParam2Alarm(entry, old.ref, manager).Code(), 0u);
  EXPECT_EQ(+old.ref.record, before);
  EXPECT_EQ(+*old.ref.counter, 1u);
  EXPECT_EQ(Codes(), (std::vector<uint32_t>{kNextVolume}));
}

// The previous alarm is dropped and the new one arrives with a count of 1, held by the caller's
// reference alone.
TEST_F(AlarmsTest, ReadingReplacesTheReferencedAlarm) {
  NativeTaskEntry entry = NewEntry();
  entry.record->Flags = kShutdown;
  AlarmRef old(NewAlarmRecord(kAlarmOnline));
  ASSERT_EQ(TaskParam2Alarm(entry, old.ref, manager).Code(), 0u);
  EXPECT_EQ(+old.kind(), kAlarmShutdown);
  EXPECT_EQ(+*old.ref.counter, 1u);
}

// The native logon bit wins over the extension: the SID is looked up for the task's user, index 3
// here, and the stored S-1-5-21-9 is ignored. With the bit cleared, the same entry yields the
// extension's SID.
TEST_F(AlarmsTest, LogonFlagTakesTheSidOfTheTasksUser) {
  NativeTaskEntry entry = NewEntry(3);
  entry.record->Flags = kLogon;
  entry.record->FlagsEx = kExLogon;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->user_sids[3] = u"S-1-5-21-3003";
  }
  ASSERT_EQ(ScheduleSetLogonLogoffSid(Connection(*manager), entry.id, "S-1-5-21-9", nullptr, 0), 1);
  AlarmRef read;
  ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
  ASSERT_EQ(read.kind(), kAlarmLogon);
  EXPECT_EQ(U16(read.as<AlarmLogon>().user_sid), u"S-1-5-21-3003");
  EXPECT_EQ(+read.as<AlarmLogon>().any_user, 1);

  entry.record->Flags = 0;  // LOGON_EX alone: the extension's SID
  AlarmRef from_extension;
  ASSERT_EQ(TaskParam2Alarm(entry, from_extension.ref, manager).Code(), 0u);
  EXPECT_EQ(U16(from_extension.as<AlarmLogon>().user_sid), u"S-1-5-21-9");
}

// Text that cannot be parsed is no error; the alarm comes back with an all-zero GUID. The third
// text has 34 characters, two short of a full GUID. The last one has all 36 and shows that
// lower-case digits are accepted.
TEST_F(AlarmsTest, TaskFinishedGuidTextThatIsNoGuidReadsAsZero) {
  for (const char* text : {"", "not a guid", "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8", "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9"}) {
    SCOPED_TRACE(text);
    NativeTaskEntry entry = NewEntry();
    entry.record->FlagsEx = kExTaskFinish;
    ASSERT_EQ(ScheduleSetTaskFinishedPolicyFlag(Connection(*manager), entry.id, 1, nullptr), 1);
    ASSERT_EQ(ScheduleSetTaskFinishedSecondsInterval(Connection(*manager), entry.id, 9, nullptr), 1);
    ASSERT_EQ(ScheduleSetTaskFinishedTaskGuid(Connection(*manager), entry.id, text, nullptr, 0), 1);
    AlarmRef read;
    ASSERT_EQ(TaskParam2Alarm(entry, read.ref, manager).Code(), 0u);
    ASSERT_EQ(read.kind(), kAlarmSinceLastExec);
    const bool whole = std::strlen(text) == 36;
    const TaskGuid expected = whole ? kOtherTask : TaskGuid{};
    EXPECT_EQ(std::memcmp(&read.as<AlarmSinceLastExec>().task_guid, &expected, sizeof expected), 0);
  }
}

// ---- Failures ----

Common::Error ReasonOf(const Common::Error& error) { return error.Reason(); }

TEST_F(AlarmsTest, FailedSetterEndsTheWriteWithItsErrorAsReason) {
  struct Case {
    const char* name;
    uint32_t kind;
    uint32_t failing_code;
    uint32_t code;
  } cases[] = {
      {"SID", kAlarmLogon, kSetSid, kErrorConvertRequestFailed},
      {"task-finished GUID", kAlarmTaskFinished, kSetFinishedGuid, kErrorConvertRequestFailed},
      {"event source", kAlarmEventLog, kSetEventSource, kErrorConvertRequestFailed},
      {"device action", kAlarmDeviceChanged, kSetDeviceAction, kErrorConvertRequestFailed},
      {"volume", kAlarmDriveSpace, kAddVolume, kErrorCannotScheduleFreeSpaceRun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AlarmRef alarm(BuildSample(c.kind));
    // Without volumes a drive-space write sends nothing, so the injected fault would never be met.
    // The nodes are zeroed before use so that the links and the string start out empty.
    if (c.kind == kAlarmDriveSpace) {
      for (const char16_t* name : {u"/a", u"/b"}) {
        auto* node = static_cast<VolumeNode*>(ScheduleAllocMemory(sizeof(VolumeNode)));
        std::memset(static_cast<void*>(node), 0, sizeof(VolumeNode));
        LinkFront(alarm.as<AlarmDriveSpace>().volumes, &node->links);
        AssignString(node->volume, name);
      }
    }
    service.AnswerStatus(c.failing_code, 1450);
    NativeTaskEntry entry = NewEntry();
    service.ClearLog();
    const Common::Error error = Write(alarm, entry);
    // Cleared before the checks, because a failing ASSERT or the next row must not meet this row's
    // fault.
    service.ClearFaults();
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_FALSE(error.Message().empty());
    // The outer error names the conversion as its origin; the failed request is found one level
    // down, as the reason, with the code derived from status 1450.
    EXPECT_STREQ(error.head()->location.function, "Alarm2TaskParam");
    EXPECT_STREQ(error.head()->location.file, "product/schedule/management/sch_mapi_conversions");
    EXPECT_EQ(ReasonOf(error).Code(), ServiceCode(1450));
    EXPECT_EQ(Codes().back(), c.failing_code);  // nothing after the failed call
    // Still 0, because the product flag is written only after the kind's requests have succeeded.
    EXPECT_EQ(+entry.record->ProductSpecificFlags, 0u);
  }
}

TEST_F(AlarmsTest, FailedGetterEndsTheReadWithItsErrorAsReason) {
  struct Case {
    const char* name;
    uint32_t flags, flags_ex;
    uint32_t failing_code;
    uint32_t code;
  } cases[] = {
      {"event id", 0, kExEventLog, kGetEventId, kErrorConvertRequestFailed},
      {"logoff SID", 0, kExLogoff, 96, kErrorConvertRequestFailed},
      {"user SID", kLogon, 0, 13, kErrorConvertRequestFailed},
      {"policy flag", 0, kExTaskFinish, 40, kErrorConvertRequestFailed},
      {"device hash", 0, kExDevice, 56, kErrorConvertRequestFailed},
      {"next volume", 0, 0, kNextVolume, kErrorCannotReadFreeSpaceValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NativeTaskEntry entry = NewEntry();
    entry.record->Flags = c.flags;
    entry.record->FlagsEx = c.flags_ex;
    // All other values are present, so the injected status is the only thing that can make the
    // read fail.
    SeedExtensions(entry.id);
    service.AnswerStatus(c.failing_code, 1450);
    AlarmRef read;
    const Common::Error error = TaskParam2Alarm(entry, read.ref, manager);
    service.ClearFaults();
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_STREQ(error.head()->location.function, "TaskParam2Alarm");
    EXPECT_EQ(ReasonOf(error).Code(), ServiceCode(1450));
    EXPECT_EQ(+read.ref.record, nullptr);
  }
}

// A null manager is noticed only when a value must be fetched. The last row has no trigger bit at
// all and fails too, because the fallback asks the service for volumes. Unlike the write, which
// reports the missing manager directly, the read wraps it: the outer code is that of the failed
// conversion and the reason is 0x901F6.
TEST_F(AlarmsTest, ReadingWithoutManagerFailsOnlyForExtensionKinds) {
  struct Case {
    uint32_t flags, flags_ex;
    uint32_t code;
  } cases[] = {
      {kShutdown, 0, 0},
      {kTime | kOnce, 0, 0},
      {kTime, 0, 0},
      {0, kExLogoff, kErrorConvertRequestFailed},
      {0, kExTaskFinish, kErrorConvertRequestFailed},
      {0, kExDevice, kErrorConvertRequestFailed},
      {0, 0, kErrorCannotReadFreeSpaceValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags | c.flags_ex);
    NativeTaskEntry entry = NewEntry();
    entry.record->Flags = c.flags;
    entry.record->FlagsEx = c.flags_ex;
    AlarmRef read;
    const Common::Error error = TaskParam2Alarm(entry, read.ref, nullptr);
    EXPECT_EQ(error.Code(), c.code);
    if (c.code != 0) {
      EXPECT_EQ(ReasonOf(error).Code(), 0x901F6u);
    }
  }
}

// The time bit selects the kind, then the calendar conversion refuses type 5. Its error becomes
// the reason of the outer one, and no half-filled alarm is handed out.
TEST_F(AlarmsTest, TimeRecordOfUnknownTypeFailsWithTheCalendarError) {
  NativeTaskEntry entry = NewEntry();
  entry.record->Flags = kTime;
  entry.record->Type = 5;
  AlarmRef read;
  const Common::Error error = TaskParam2Alarm(entry, read.ref, manager);
  EXPECT_EQ(error.Code(), kErrorConvertNativeToCalendar);
  EXPECT_EQ(ReasonOf(error).Code(), kErrorTaskTypeNotSupported);
  EXPECT_EQ(+read.ref.record, nullptr);
}

TEST_F(AlarmsTest, CalendarOfUnknownKindFailsTheWrite) {
  AlarmRef alarm(NewAlarmRecord(kAlarmTime));
  // Only the common calendar header is allocated, so the kind must be refused before any member of
  // a concrete calendar is read.
  auto* calendar = static_cast<ScheduleManagementCalendar*>(ScheduleAllocMemory(sizeof(ScheduleManagementCalendar)));
  calendar->kind = 3;
  AdoptCalendar(alarm.as<AlarmTime>().calendar, calendar);
  NativeTaskEntry entry = NewEntry();
  const Common::Error error = Write(alarm, entry, false);
  EXPECT_EQ(error.Code(), kErrorConvertCalendarToNative);
  EXPECT_EQ(ReasonOf(error).Code(), kErrorCalendarTypeNotSupported);
  // The time bit was written before the calendar was converted, so a failed write leaves a record
  // marked as a time trigger.
  EXPECT_EQ(+entry.record->Flags & kTime, kTime);
}

}  // namespace
