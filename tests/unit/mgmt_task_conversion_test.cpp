// A whole management task to native records and back through the fake service: one record per
// alarm with the task's GUID text, their order, the command fields (with the long command-line
// extension), the flag bytes, the ids of records read without one, and the time stamp of a
// since-last-run alarm.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "support/conversion_fixture.h"
#include "support/mgmt_ops_fixture.h"

// Tasks are built by hand, turned into entries (a service id plus a shared native record) and
// checked in the record fields, in the fake service's storage, or after conversion back into a
// second Task. The converters that return a Common::Error give one that tests false on success,
// hence the ASSERT_FALSE around them. A Task must go through InitManagementTask before use and
// ClearManagementTask afterwards, and strings from MakeText are freed by the test unless a task
// takes them. Entries made by hand get their retry values seeded before they are read back.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// The long command line has one setter and two getters; a test that wants it unreadable has to
// refuse both getters.
constexpr uint32_t kCreateCode = 0;
constexpr uint32_t kLongCommandSet = 122;
constexpr uint32_t kLongCommandGet = 124;
constexpr uint32_t kLongCommandOlderGet = 123;
constexpr uint32_t kTimeStampSet = 121;
// Flags bit of a start-up trigger: the records below carry one so that they read as that alarm.
constexpr uint32_t kStartupFlag = 0x100;

// The expected time stamp bytes are written in UTC, so the zone is fixed for the whole program.
// tzset makes the C library take up the changed TZ.
class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// The initialiser runs before main, early enough to register the environment. GoogleTest owns the
// object and deletes it, so nothing here may.
const ::testing::Environment* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

// Stops at the first NUL or at the field's end, so a completely filled field without a terminator
// is not read past its bounds.
std::u16string FieldText(const ScheduleWChar* field) {
  std::u16string out;
  for (size_t i = 0; i < SCHEDULE_TEXT_UNITS && field[i] != 0; ++i) out.push_back(field[i]);
  return out;
}

// A task (freed with the fixture) with the sample GUID.
class TaskConversionTest : public ConversionTest {
 protected:
  void SetUp() override {
    ConversionTest::SetUp();
    InitManagementTask(task);
    task.task_guid = SampleGuid();
  }
  // The task is cleared first, while everything the base fixture provides still exists.
  void TearDown() override {
    ClearManagementTask(task);
    ConversionTest::TearDown();
  }

  void AddStartupAlarm(uint16_t delay) {
    auto* alarm = NewAlarm<AlarmStartup>(kAlarmStartup);
    alarm->delay = delay;
    AddAlarm(&alarm->header);
  }
  // Takes over the alarm. AdoptRecord puts it under a counted reference, the list keeps a
  // reference of its own, and releasing the local one leaves the list holding the alarm. Pushing
  // to the front means the newest alarm is the first node.
  void AddAlarm(Alarm* alarm) {
    RefPtr ref{nullptr, nullptr};
    AdoptRecord(ref, alarm);
    ListPushFront(task.schedule.alarms, ref);
    ReleaseAlarmRef(ref);
  }

  // The retry values the service keeps for a task that went through a deploy.
  void SeedRetryValues(uint64_t id) {
    StoreNumber(id, 51, 0);
    StoreNumber(id, 49, 0);
  }

  Task task{};
};

// Adding 10, 20, 30 at the front gives the list 30, 20, 10. The conversion walks it from the last
// node, so the entries come out as 10, 20, 30 again, and reading them back at the front reverses
// the order once more.
TEST_F(TaskConversionTest, EveryAlarmBecomesOneRecordWithTheTaskGuidInInsertionOrder) {
  for (uint16_t delay : {10, 20, 30}) AddStartupAlarm(delay);
  NativeTaskList entries;
  ASSERT_FALSE(Task2TaskParams(task, entries, manager));
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(CountRequests(kCreateCode), 3u);
  const uint16_t delays[] = {10, 20, 30};
  for (size_t i = 0; i < 3; ++i) {
    const task_parameters& r = *entries[i]->record;
    EXPECT_NE(entries[i]->id, 0u);
    EXPECT_EQ(FieldText(r.Guid), kSampleGuidText);
    EXPECT_EQ(r.Delay, delays[i]);
    EXPECT_EQ(r.ManagementMarks & 0x3, 0x3);
    EXPECT_EQ(r.Mutexes & 0x2, 0x2u);  // mode flag 0 and no_mutex 0
  }
  // The service holds them with the delete mark.
  {
    // The braces end the lock before TaskParams2Task, which talks to the service again.
    auto lock = service.Lock();
    for (const SharedEntry& e : entries) {
      ASSERT_EQ(service.tasks().count(e->id), 1u);
      EXPECT_EQ(service.tasks().at(e->id)[3327] & 0x1, 0x1);
    }
  }

  Task back;
  InitManagementTask(back);
  ASSERT_FALSE(TaskParams2Task(entries, back, manager));
  ASSERT_EQ(back.schedule.alarms.count, 3u);
  // Each record's alarm went to the front: the first node is the third record's.
  std::vector<uint16_t> read;
  ForEachNode(back.schedule.alarms, [&](const ListNode* node) {
    const auto* alarm = static_cast<const AlarmStartup*>(NodeOf<RefNode>(node)->ref.record);
    // A failed ASSERT inside a lambda leaves only the lambda: the test is marked as failed, but
    // the walk goes on with the next node.
    ASSERT_EQ(AlarmKindOf(alarm->header), kAlarmStartup);
    read.push_back(alarm->delay);
  });
  EXPECT_EQ(read, (std::vector<uint16_t>{30, 20, 10}));
  ClearManagementTask(back);
}

// The counterpart of the 0x2 check in the first test: with no_mutex set, that bit must stay clear.
// Other bits of the word are not checked.
TEST_F(TaskConversionTest, NoMutexKeepsTheMutexesWordClear) {
  task.no_mutex = 1;
  AddStartupAlarm(1);
  NativeTaskList entries;
  ASSERT_FALSE(Task2TaskParams(task, entries, manager));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0]->record->Mutexes & 0x2, 0u);
}

// Records exist only per alarm. A command line alone has no record to go into, so not even one
// request is sent.
TEST_F(TaskConversionTest, ATaskWithoutAlarmsMakesNoRecords) {
  String cmd = MakeText(u"/bin/true");
  task.command_line = cmd;
  NativeTaskList entries;
  ASSERT_FALSE(Task2TaskParams(task, entries, manager));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(service.RequestCount(), 0u);
}

// The entry is listed only once its creation has succeeded. A failure after creation is different
// and keeps the entry, as the last test shows.
TEST_F(TaskConversionTest, ARefusedCreationFailsAndKeepsNoEntry) {
  AddStartupAlarm(1);
  service.AnswerStatus(kCreateCode, 7);
  NativeTaskList entries;
  const Common::Error e = Task2TaskParams(task, entries, manager);
  ASSERT_EQ(e.Code(), kErrorCreateTaskApiFailed);
  EXPECT_EQ(e.Reason().Code(), ServiceErrorCode(7));
  EXPECT_TRUE(entries.empty());
}

TEST_F(TaskConversionTest, ApplicationOf254UnitsFitsAnd255AreRefusedBeforeAnyRecord) {
  // Two entries, so that a refusal arriving after the first record was written would be noticed.
  NativeTaskList entries{StoredEntry(), StoredEntry()};
  String cmd = MakeText(u"run");
  String fits = MakeText(std::u16string(254, u'a'));
  ASSERT_FALSE(Cmd2TaskParams(cmd, fits, entries, manager));
  for (const SharedEntry& e : entries) {
    EXPECT_EQ(FieldText(e->record->ExecApp), std::u16string(254, u'a'));
    EXPECT_EQ(FieldText(e->record->ExecCmd), u"run");
  }

  // This command line would fit by itself. That ExecCmd still reads "run" shows that the
  // application's length is checked before either field is written.
  String other = MakeText(u"other");
  String too_long = MakeText(std::u16string(255, u'b'));
  EXPECT_EQ(Cmd2TaskParams(other, too_long, entries, manager).Code(), kErrorExecAppTooLarge);
  for (const SharedEntry& e : entries) {
    EXPECT_EQ(FieldText(e->record->ExecApp), std::u16string(254, u'a'));
    EXPECT_EQ(FieldText(e->record->ExecCmd), u"run");
  }
  FreeString(cmd);
  FreeString(fits);
  FreeString(other);
  FreeString(too_long);
}

// Up to 254 units the command line stays in ExecCmd and no extension is set. The long line has 316
// units (16 + 300), so ExecCmd is left empty and the whole line goes to the extension.
TEST_F(TaskConversionTest, ALongCommandLineGoesToTheServiceAndComesBack) {
  const std::u16string just_fits(254, u'x');
  const std::u16string long_line = u"/usr/bin/backup " + std::u16string(300, u'y');
  SharedEntry entry = StoredEntry();
  NativeTaskList entries{entry};
  String app = MakeText(u"/usr/bin/backup");

  String short_cmd = MakeText(just_fits);
  ASSERT_FALSE(Cmd2TaskParams(short_cmd, app, entries, manager));
  EXPECT_EQ(FieldText(entry->record->ExecCmd), just_fits);
  EXPECT_EQ(StoredText(entry->id, kLongCommandSet), "<unset>");

  // A second entry takes the long line, so the first one stays without an extension for the
  // fallback check further down.
  SharedEntry fresh = StoredEntry();
  NativeTaskList fresh_entries{fresh};
  String long_cmd = MakeText(long_line);
  ASSERT_FALSE(Cmd2TaskParams(long_cmd, app, fresh_entries, manager));
  EXPECT_EQ(FieldText(fresh->record->ExecCmd), u"");
  // Copying each unit into a char loses nothing here, as the line is plain ASCII.
  EXPECT_EQ(StoredText(fresh->id, kLongCommandSet), std::string(long_line.begin(), long_line.end()));

  String cmd_out{nullptr, 0, 0};
  String app_out{nullptr, 0, 0};
  TaskParams2Cmd(fresh_entries, cmd_out, app_out, manager);
  EXPECT_EQ(TextOf(cmd_out), long_line);
  EXPECT_EQ(TextOf(app_out), u"/usr/bin/backup");

  // Without the extension the record's own text stands.
  service.AnswerStatus(kLongCommandGet, 7);
  service.AnswerStatus(kLongCommandOlderGet, 7);
  // The outputs still hold the long line from the previous read, so this also shows that old text
  // is replaced.
  TaskParams2Cmd(entries, cmd_out, app_out, manager);
  EXPECT_EQ(TextOf(cmd_out), just_fits);

  // Nothing for an empty list.
  TaskParams2Cmd(NativeTaskList{}, cmd_out, app_out, manager);
  // An empty list does not clear the outputs: cmd_out still has the text of the call before.
  EXPECT_EQ(TextOf(cmd_out), just_fits);

  for (String* s : {&app, &short_cmd, &long_cmd, &cmd_out, &app_out}) FreeString(*s);
}

// The extension stores one byte per unit, so a long line can only hold units up to U+00FF. The
// check comes before any write: no request is sent and the record keeps its earlier text.
TEST_F(TaskConversionTest, ALongCommandLineAboveU00FFIsRefusedBeforeAnyRecordAndUpToU00FFComesBack) {
  SharedEntry entry = StoredEntry();
  NativeTaskList entries{entry};
  String app = MakeText(u"/usr/bin/backup");
  String before = MakeText(u"short");
  ASSERT_FALSE(Cmd2TaskParams(before, app, entries, manager));

  // U+20AC would be stored as its low byte 0xAC.
  String euro = MakeText(std::u16string(300, u'y') + u"\u20ac");
  service.ClearLog();
  const Common::Error refused = Cmd2TaskParams(euro, app, entries, manager);
  EXPECT_EQ(refused.Code(), kErrorDeployCannotConvertTask);
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_EQ(StoredText(entry->id, kLongCommandSet), "<unset>");
  EXPECT_EQ(FieldText(entry->record->ExecCmd), u"short");

  // Behind the first NUL nothing is stored, so nothing is refused either.
  String hidden = MakeText(std::u16string(300, u'y') + u'\0' + u"\u20ac");
  EXPECT_FALSE(Cmd2TaskParams(hidden, app, entries, manager));

  // U+00FF is the highest unit that fits, U+0001 the lowest after NUL. If the bytes were widened
  // as signed values, 0xFF would come back as 0xFFFF.
  const std::u16string bytes = std::u16string(300, u'\u00ff') + u"\u00e9\u0001";
  String top = MakeText(bytes);
  ASSERT_FALSE(Cmd2TaskParams(top, app, entries, manager));
  String cmd_out{nullptr, 0, 0};
  String app_out{nullptr, 0, 0};
  TaskParams2Cmd(entries, cmd_out, app_out, manager);
  EXPECT_EQ(TextOf(cmd_out), bytes);

  for (String* s : {&app, &before, &euro, &hidden, &top, &cmd_out, &app_out}) FreeString(*s);
}

// The service's error is returned as the error itself here, not wrapped as the reason of another
// one as a refused creation is.
TEST_F(TaskConversionTest, ARefusedLongCommandLineIsTheServicesError) {
  NativeTaskList entries{StoredEntry()};
  service.AnswerStatus(kLongCommandSet, 7);
  String cmd = MakeText(std::u16string(400, u'z'));
  String app{nullptr, 0, 0};
  EXPECT_EQ(Cmd2TaskParams(cmd, app, entries, manager).Code(), ServiceErrorCode(7));
  FreeString(cmd);
}

TEST_F(TaskConversionTest, SinceLastRunAlarmSendsTheNextRunTimeAsStamp) {
  struct Case {
    int64_t next;
    bool sent;
    // Second, minute, hour, day and month take one byte each, then the year with its low byte
    // first (2024 is 0x07E8, so E8 07), then a 1. A negative time gives zeros with the closing 1,
    // and a time of 0 sends no stamp.
    std::array<uint8_t, 8> stamp;
  };
  // 2024-03-05 06:07:08 UTC = 1709618828.
  const Case cases[] = {{0, false, {}},
                        {-5, true, {0, 0, 0, 0, 0, 0, 0, 1}},
                        {1709618828, true, {8, 7, 6, 5, 3, 0xE8, 0x07, 1}}};
  for (const Case& c : cases) {
    // Each round starts from a fresh task, otherwise the alarms of earlier rounds would add more
    // records. The last round's task is left to TearDown.
    ClearManagementTask(task);
    InitManagementTask(task);
    task.task_guid = SampleGuid();
    task.statistics.next_run_time = c.next;
    auto* alarm = NewAlarm<AlarmSinceLastExec>(kAlarmSinceLastExec);
    alarm->seconds_interval = 3600;
    AddAlarm(&alarm->header);
    service.ClearLog();
    NativeTaskList entries;
    ASSERT_FALSE(Task2TaskParams(task, entries, manager)) << c.next;
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(CountRequests(kTimeStampSet), c.sent ? 1u : 0u) << c.next;
    // Taken after the conversion and released at the end of each round, before the next conversion
    // needs the service.
    auto lock = service.Lock();
    auto it = extensions->time_stamps.find(entries[0]->id);
    if (!c.sent) {
      EXPECT_EQ(it, extensions->time_stamps.end());
    } else {
      ASSERT_NE(it, extensions->time_stamps.end());
      EXPECT_EQ(it->second, c.stamp) << c.next;
    }
  }
}

TEST_F(TaskConversionTest, FlagBytesAreSetFromTheRecord) {
  SharedEntry entry = StoredEntry();
  // A reference to the record the list shares, so the later changes to r are what the second
  // conversion reads.
  task_parameters& r = *entry->record;
  r.Flags = kStartupFlag | 0x80000000u | 0x2 | 0x4;
  r.FlagsEx = 0x20000000u | 0x8 | 0x10;
  r.FlagsEx2 = 0x2 | 0x4 | 0x8;
  SeedRetryValues(entry->id);
  NativeTaskList entries{entry};
  Task back{};
  InitManagementTask(back);
  ASSERT_FALSE(TaskParams2Task(entries, back, manager));
  EXPECT_EQ(back.ignore_policy, 1);
  EXPECT_EQ(back.run_as_local_system, 1);
  EXPECT_EQ(back.run_as_local_service, 1);
  EXPECT_EQ(back.run_as_network_service, 1);
  EXPECT_EQ(back.logon_as_service, 1);
  EXPECT_EQ(back.limited_rights, 1);
  EXPECT_EQ(back.visible, 1);
  EXPECT_EQ(back.delete_after_run, 1);
  EXPECT_EQ(back.ordered_run, 1);
  ClearManagementTask(back);

  // A hidden record that only deletes itself (not once) leaves those bytes as they were.
  r.Flags = kStartupFlag | 0x800 | 0x2;
  r.FlagsEx = 0;
  r.FlagsEx2 = 0;
  // Clearing alone is not relied on: the second half checks untouched bytes, so they must first
  // hold their initial values again.
  InitManagementTask(back);
  ASSERT_FALSE(TaskParams2Task(entries, back, manager));
  EXPECT_EQ(back.visible, 0);
  EXPECT_EQ(back.delete_after_run, 0);
  // The value 2 is the one InitManagementTask leaves. The conversion writes 1 when the record asks
  // for an ordered run and otherwise does not touch the byte.
  EXPECT_EQ(back.ordered_run, 2);
  EXPECT_EQ(back.run_as_local_system, 0);
  ClearManagementTask(back);
}

// The known entry starts with id 0 and a record holding only the GUID text. Resolving gives it the
// service's id and the stored content, visible as ExecDelay 99. The unknown one keeps id 0.
TEST_F(TaskConversionTest, RecordsWithoutIdTakeTheServicesIdByGuidText) {
  // Known to the service under its GUID text.
  task_parameters stored = NativeRecord(kSampleGuidText);
  stored.Flags |= kStartupFlag;
  stored.ExecDelay = 99;
  const uint64_t id = service.AddTask(RecordBytes(stored));
  SeedRetryValues(id);
  auto known = std::make_shared<NativeTaskEntry>();
  known->record = NewNativeRecord();
  for (size_t i = 0; kSampleGuidText[i] != 0; ++i) known->record->Guid[i] = kSampleGuidText[i];
  auto unknown = std::make_shared<NativeTaskEntry>();
  unknown->record = NewNativeRecord();
  unknown->record->Flags = kStartupFlag;
  const std::u16string other = u"11111111-2222-3333-4444-555555555555";
  for (size_t i = 0; i < other.size(); ++i) unknown->record->Guid[i] = other[i];
  // Kept so that the comparison below can prove that the unmatched entry still points to the very
  // same record, not merely to an equal one.
  const SharedRecord unknown_record = unknown->record;

  NativeTaskList entries{known, unknown};
  ResolveNativeIds(entries, manager);
  EXPECT_EQ(known->id, id);
  EXPECT_EQ(known->record->ExecDelay, 99u);
  EXPECT_EQ(unknown->id, 0u);
  EXPECT_EQ(unknown->record, unknown_record);

  // The conversion of the list still succeeds.
  Task back{};
  InitManagementTask(back);
  EXPECT_FALSE(TaskParams2Task(entries, back, manager));
  // The delay can only come from the resolved record, as the unresolved one was never given it.
  EXPECT_EQ(back.schedule.exec_delay, 99u);
  ClearManagementTask(back);
}

// The expected order is not written down but taken from TaskParams2Conditions called directly. The
// full conversion must give the same sequence, so passing the conditions on to the task may not
// reverse them.
TEST_F(TaskConversionTest, ConditionsKeepTheOrderTheRecordGivesThem) {
  // Once a day (Flags), users idle and users logged off (FlagsEx): three conditions without
  // extension data.
  SharedEntry entry = StoredEntry();
  entry->record->Flags = kStartupFlag | 0x8000000;
  entry->record->FlagsEx = 0x20 | 0x400;
  SeedRetryValues(entry->id);
  NativeTaskList entries{entry};

  List direct;
  InitList(direct);
  ASSERT_FALSE(TaskParams2Conditions(entries, direct, manager));
  std::vector<uint32_t> expected;
  ForEachNode(direct, [&](const ListNode* node) {
    expected.push_back(static_cast<uint32_t>(
        static_cast<const ScheduleManagementCondition*>(NodeOf<RefNode>(node)->ref.record)->kind));
  });
  // The kinds are already copied, and clearing before the size check means that a failed ASSERT
  // does not leave the list behind.
  ClearRefList(direct);
  ASSERT_EQ(expected.size(), 3u);

  Task back{};
  InitManagementTask(back);
  ASSERT_FALSE(TaskParams2Task(entries, back, manager));
  std::vector<uint32_t> kinds;
  ForEachNode(back.schedule.conditions, [&](const ListNode* node) {
    const RefPtr& ref = NodeOf<RefNode>(node)->ref;
    EXPECT_EQ(*ref.counter, 1u);  // the temporary list's reference is gone
    kinds.push_back(static_cast<uint32_t>(static_cast<const ScheduleManagementCondition*>(ref.record)->kind));
  });
  EXPECT_EQ(kinds, expected);
  ClearManagementTask(back);
}

TEST_F(TaskConversionTest, AFailingAlarmEndsTheConversionWithItsError) {
  AddStartupAlarm(5);  // inserted first, so converted first: the list is walked from its last node
  // Pushed to the front, so it is converted second, after the start-up alarm has gone through.
  auto* alarm = NewAlarm<AlarmSinceLastExec>(kAlarmSinceLastExec);
  AddAlarm(&alarm->header);
  // The since-last-run alarm keeps its data in the service; refuse every extension setter.
  for (uint32_t code = 30; code < 130; ++code) service.AnswerStatus(code, 7);
  NativeTaskList entries;
  const Common::Error e = Task2TaskParams(task, entries, manager);
  ASSERT_EQ(e.Code(), kErrorConvertAlarmsToNative);
  // Both records were created, the failing alarm's too: the list holds them all, so that the
  // caller can delete every one.
  ASSERT_EQ(entries.size(), 2u);
  for (const SharedEntry& entry : entries) EXPECT_NE(entry->id, 0u);
  EXPECT_EQ(CountRequests(kCreateCode), 2u);
}

}  // namespace
