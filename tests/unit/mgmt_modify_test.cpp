// Modifying a management task through ScheduleManagementModify and the fake service: existing
// records keep their ids (running ones are given alarms first), alarms beyond them get new
// records, records beyond the alarms are deleted after the commit, the account, policy and
// enabled state rules, and a failure at any request leaving the task as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "product/schedule/management/management_errors.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

class ModifyTest : public TaskWriterTest {
 protected:
  int32_t Modify(ErrorRecord& error) { return ScheduleManagementModify(&handle, &task, error.get()); }

  std::vector<uint16_t> DelaysById() {
    std::vector<uint16_t> out;
    for (const auto& item : TaskRecords()) out.push_back(item.second.Delay);
    return out;
  }
  std::vector<uint64_t> Ids() {
    std::vector<uint64_t> out;
    for (const auto& item : TaskRecords()) out.push_back(item.first);
    return out;
  }
};

TEST_F(ModifyTest, NoRecordOfTheGuidFailsWithNoTaskToModify) {
  for (bool zero : {false, true}) {
    SCOPED_TRACE(zero);
    if (zero) task.task_guid = TaskGuid{};
    AddStartupAlarm(10);
    ErrorRecord error;
    EXPECT_EQ(Modify(error), 0);
    EXPECT_EQ(error.code(), kErrorModifyNoTask);
    EXPECT_EQ(error.file(), "product/schedule/management/sch_mapi_modify");
    EXPECT_EQ(error.line(), 82u);
    EXPECT_EQ(CountRequests(kCreateCode), 0u);
  }
}

TEST_F(ModifyTest, MarkedRecordsAreNotATaskToModify) {
  SeedRecord(10, 0, 0x1 | kStartupTrigger, 0x3);
  AddStartupAlarm(10);
  ErrorRecord error;
  EXPECT_EQ(Modify(error), 0);
  EXPECT_EQ(error.code(), kErrorModifyNoTask);
}

TEST_F(ModifyTest, MoreAlarmsThanRecordsReuseEveryRecordAndStoreNewOnes) {
  const uint64_t a = SeedRecord(1);
  const uint64_t b = SeedRecord(2);
  for (uint16_t delay : {10, 20, 30}) AddStartupAlarm(delay);
  ErrorRecord error;
  ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
  const auto records = TaskRecords();
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records.count(a), 1u);
  EXPECT_EQ(records.count(b), 1u);
  EXPECT_EQ(DelaysById(), (std::vector<uint16_t>{10, 20, 30}));
  for (const auto& item : records) {
    EXPECT_EQ(item.second.ManagementMarks & 0x1, 0);
    EXPECT_EQ(item.second.Flags & 0x1, 0x1u);
    EXPECT_EQ(item.second.Mutexes & 0x2, 0x2u);
  }
}

TEST_F(ModifyTest, FewerAlarmsReuseTheRunningRecordAndDeleteTheRestAfterTheCommit) {
  SeedRecord(1);
  SeedRecord(2);
  const uint64_t running = SeedRecord(3, 2);
  AddStartupAlarm(99);
  ErrorRecord error;
  ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
  EXPECT_EQ(Ids(), (std::vector<uint64_t>{running}));
  EXPECT_EQ(DelaysById(), (std::vector<uint16_t>{99}));
  // The surplus records were rewritten and committed with the others before their deletes.
  size_t writes = 0;
  bool deleted_before_commit = false;
  for (const Request& r : service.Requests()) {
    if (r.code() == kCreateCode) ++writes;
    if (r.code() == kDeleteCode && writes < 6) deleted_before_commit = true;
  }
  EXPECT_EQ(writes, 6u);
  EXPECT_FALSE(deleted_before_commit);
  EXPECT_EQ(CountRequests(kDeleteCode), 2u);
}

TEST_F(ModifyTest, NoAlarmsKeepOnlyTheLowestRecordHiddenWithoutTrigger) {
  for (bool with_name : {false, true}) {
    SCOPED_TRACE(with_name);
    ResetService();
    const uint64_t low = SeedRecord(1, 0, 0x1 | kStartupTrigger | 0x8000000);
    SeedRecord(2, 2);
    SetUser(with_name ? u"operator" : u"", u"");
    task.visible = 1;
    ErrorRecord error;
    ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
    const auto records = TaskRecords();
    ASSERT_EQ(Ids(), (std::vector<uint64_t>{low}));
    const task_parameters& t = records.at(low);
    EXPECT_EQ(t.Type, 0);
    EXPECT_EQ(t.Flags & kStartupTrigger, 0u);
    EXPECT_EQ(t.Flags & 0x8000000, 0u);  // all earlier bits cleared
    EXPECT_EQ(t.Flags & 0x800, 0x800u);  // hidden whatever visible says
    EXPECT_EQ(t.Flags & 0x1, 0x1u);
    if (with_name) {
      EXPECT_EQ(t.Flags & 0x8400, 0x400u);
      EXPECT_EQ(FieldText(t.User), u"operator");
    } else {
      EXPECT_EQ(t.Flags & 0x8400, 0x8000u);
    }
    EXPECT_EQ(t.FlagsEx & 0x4, 0x4u);
  }
}

TEST_F(ModifyTest, DisabledTaskStaysDisabled) {
  SeedRecord(1, 0, kStartupTrigger);
  SeedRecord(2, 0, kStartupTrigger);
  AddStartupAlarm(10);
  AddStartupAlarm(20);
  ErrorRecord error;
  ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
  for (const auto& item : TaskRecords()) EXPECT_EQ(item.second.Flags & 0x1, 0u);
}

// As a deploy of the task: every record ends holding the task's policy GUID, sent only to the
// records that held another one (or none, as a new record); IGNORE_POLICY and ORDERED_RUN_CLIENT
// as the task says (product 7: ordered run 2 sets nothing).
TEST_F(ModifyTest, PolicyIsWrittenWhereTheRecordHoldsAnotherAndTheFlagsFollowTheTask) {
  struct Case {
    const char* name;
    const char* held;  // the policy the seeded record holds (null: none)
    size_t alarms;
    uint8_t ignore;
    uint8_t ordered_run;
    size_t writes;
  };
  const Case cases[] = {
      {"same policy", kSamplePolicyText, 1, 0, 2, 0},
      {"same policy, ignore policy", kSamplePolicyText, 1, 1, 1, 0},
      {"same policy, one new record", kSamplePolicyText, 2, 0, 1, 1},
      {"other policy", "00000000-0000-0000-0000-000000000001", 1, 1, 0, 1},
      {"no policy, one new record", nullptr, 2, 0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetService();
    const uint64_t id = SeedRecord(1);
    if (c.held != nullptr) {
      auto lock = service.Lock();
      service.values()[{id, kPolicyGuidSetCode}] = std::vector<uint8_t>(c.held, c.held + std::strlen(c.held));
    }
    task.ignore_policy = c.ignore;
    task.ordered_run = c.ordered_run;
    ClearRefList(task.schedule.alarms);
    for (size_t i = 0; i < c.alarms; ++i) AddStartupAlarm(static_cast<uint16_t>(10 * (i + 1)));
    ErrorRecord error;
    ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
    EXPECT_EQ(CountRequests(kPolicyGuidSetCode), c.writes);
    const auto records = TaskRecords();
    EXPECT_EQ(records.size(), c.alarms);
    for (const auto& item : records) {
      EXPECT_EQ(PolicyOf(item.first), kSamplePolicyText);
      EXPECT_EQ(item.second.FlagsEx & 0x20000000u, c.ignore != 0 ? 0x20000000u : 0u);
      EXPECT_EQ(item.second.FlagsEx2 & 0x2, c.ordered_run == 1 ? 0x2u : 0u);
    }
  }
}

// The single record of a task without alarms ends as a deploy makes it: the flags of its
// conditions kept (ONCE_DAY_RUN of the once-a-day condition), no limited rights and no ordered
// run whatever the task says, the managed-mutex bit by the no_mutex rule, FlagsLater without
// MUTEXES, and the management byte of a single record (6 after the commit).
TEST_F(ModifyTest, NoAlarmsEndAsTheSingleRecordOfADeploy) {
  for (uint8_t no_mutex : {0, 1}) {
    SCOPED_TRACE(int(no_mutex));
    ResetService();
    const uint64_t id = SeedRecord(1);
    {
      auto lock = service.Lock();
      task_parameters t = RecordOf(service.tasks().at(id));
      t.Mutexes = no_mutex != 0 ? 0x2 : 0;
      service.tasks().at(id) = RecordBytes(t);
    }
    ClearRefList(task.schedule.alarms);
    ClearRefList(task.schedule.conditions);
    AddCondition<ScheduleManagementConditionOnceADay>(SCHEDULE_CONDITION_ONCE_A_DAY).no_later = 0;
    task.limited_rights = 1;
    task.ordered_run = 1;
    task.no_mutex = no_mutex;
    ErrorRecord error;
    ASSERT_EQ(Modify(error), 1) << std::hex << error.code();
    const task_parameters t = TaskRecords().at(id);
    EXPECT_EQ(t.Flags & 0x8000000u, 0x8000000u);
    EXPECT_EQ(t.FlagsLater & 0x40u, 0x40u);
    EXPECT_EQ(t.FlagsLater & 0x4u, 0u);
    EXPECT_EQ(t.FlagsEx & 0x10u, 0u);
    EXPECT_EQ(t.FlagsEx2 & 0x2u, 0u);
    EXPECT_EQ(t.Mutexes, no_mutex != 0 ? 0u : 0x2u);
    EXPECT_EQ(t.ManagementMarks, 0x6);
  }
}

TEST_F(ModifyTest, FailedRewriteIsReportedWithoutCommit) {
  SeedRecord(1);
  SeedRecord(2);
  AddStartupAlarm(10);
  AddStartupAlarm(20);
  service.AnswerStatus(kCreateCode, 1450);
  ErrorRecord error;
  EXPECT_EQ(Modify(error), 0);
  EXPECT_EQ(error.code(), kErrorCreateTaskApiFailed);
  EXPECT_EQ(VisibleIds().size(), 2u);
}

// Whichever single request fails, the task is either modified and committed (a surplus record
// that cannot be deleted is reported with 0x90041 and stays) or left exactly as it was, with no
// other record of its GUID in the service.
TEST_F(ModifyTest, FailureAtAnyRequestLeavesTheTaskAsItWas) {
  struct Shape {
    int records, alarms;
  };
  for (const Shape shape : {Shape{2, 3}, Shape{3, 1}, Shape{2, 0}}) {
    SCOPED_TRACE(std::to_string(shape.records) + " records, " + std::to_string(shape.alarms) + " alarms");
    ClearRefList(task.schedule.alarms);
    for (int i = 0; i < shape.alarms; ++i) AddStartupAlarm(uint16_t(10 * (i + 1)));
    auto seed = [&] {
      ResetService();
      for (int i = 0; i < shape.records; ++i) SeedRecord(uint16_t(i + 1), i == shape.records - 1 ? 2 : 0);
    };
    seed();
    ErrorRecord dry;
    ASSERT_EQ(Modify(dry), 1) << std::hex << dry.code();
    const size_t total = Logged();
    const size_t wanted = size_t(std::max(shape.alarms, 1));
    size_t restored = 0;
    for (size_t k = 1; k <= total; ++k) {
      SCOPED_TRACE(k);
      seed();
      const auto before = TaskBytes();
      service.ClearLog();
      service.FailNthRequest(k, 1450);
      ErrorRecord error;
      const int32_t ok = Modify(error);
      service.ClearFaults();
      const auto after = TaskBytes();
      if (ok == 1) {
        EXPECT_EQ(VisibleIds().size(), wanted);
      } else if (error.code() == kErrorModifyDeleteFailed) {
        EXPECT_EQ(VisibleIds().size(), wanted + 1);
      } else {
        EXPECT_EQ(after, before) << "error " << std::hex << error.code();
        ++restored;
      }
    }
    EXPECT_GT(restored, 0u);
  }
}

// A time-interval condition stores every record (marked) while it converts; a Modify that fails
// afterwards gives the reused records their previous versions back, so none of them is left
// marked and the task stays in sight.
TEST_F(ModifyTest, FailureAfterTheConditionStoredTheRecordsLeavesTheTaskAsItWas) {
  auto* interval = static_cast<ScheduleManagementConditionTimeInterval*>(
      ScheduleAllocMemory(sizeof(ScheduleManagementConditionTimeInterval)));
  std::memset(static_cast<void*>(interval), 0, sizeof *interval);
  interval->header.kind = SCHEDULE_CONDITION_TIME_INTERVAL;
  interval->length = 60;
  RefPtr ref{nullptr, nullptr};
  AdoptRecord(ref, interval);
  ListPushFront(task.schedule.conditions, ref);
  ReleaseConditionRef(ref);
  AddStartupAlarm(10);
  AddStartupAlarm(20);
  auto seed = [&] {
    ResetService();
    SeedRecord(1);
    SeedRecord(2);
  };
  seed();
  ErrorRecord dry;
  ASSERT_EQ(Modify(dry), 1) << std::hex << dry.code();
  const size_t total = Logged();
  size_t restored = 0;
  for (size_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    seed();
    const auto before = TaskBytes();
    service.ClearLog();
    service.FailNthRequest(k, 1450);
    ErrorRecord error;
    const int32_t ok = Modify(error);
    service.ClearFaults();
    if (ok == 1) {
      EXPECT_EQ(VisibleIds().size(), 2u);
    } else {
      EXPECT_EQ(TaskBytes(), before) << "error " << std::hex << error.code();
      EXPECT_EQ(VisibleIds().size(), 2u);
      ++restored;
    }
  }
  EXPECT_GT(restored, 0u);
}

// The old extension values are read before the first write and written back after a failure; a
// write-back that fails joins the end of the error chain, and the others are still made.
TEST_F(ModifyTest, FailedWriteBackJoinsTheErrorChainAndTheOtherValuesComeBack) {
  constexpr uint32_t kRetriesSetCode = 51;
  constexpr uint32_t kRetryIntervalSetCode = 49;
  auto seed = [&] {
    ResetService();
    const uint64_t a = SeedRecord(1);
    SeedRecord(2);
    auto lock = service.Lock();
    service.values()[{a, kRetriesSetCode}] = {3, 0, 0, 0};
    service.values()[{a, kRetryIntervalSetCode}] = {60, 0, 0, 0};
  };
  task.schedule.retry_count = 9;
  task.schedule.retry_interval = 900;
  AddStartupAlarm(10);
  AddStartupAlarm(20);
  seed();
  ErrorRecord dry;
  ASSERT_EQ(Modify(dry), 1) << std::hex << dry.code();
  size_t first_rewrite = 0;
  const std::vector<Request> requests = service.Requests();
  for (size_t i = 0; i < requests.size() && first_rewrite == 0; ++i)
    if (requests[i].code() == kCreateCode) first_rewrite = i + 1;
  ASSERT_NE(first_rewrite, 0u);

  seed();
  const auto values = [&] {
    auto lock = service.Lock();
    return service.values();
  };
  const auto before = values();
  service.ClearLog();
  service.FailNthRequest(first_rewrite, 1450);  // the marked rewrite of the first record
  service.FailNthRequest(first_rewrite + 1, 1451);  // the first write-back after it
  ErrorRecord error;
  EXPECT_EQ(Modify(error), 0);
  std::vector<uint32_t> chain;
  for (Common::Error e = error.error(); e; e = e.Reason()) chain.push_back(e.Code());
  EXPECT_EQ(chain, (std::vector<uint32_t>{kErrorCreateTaskApiFailed, ServiceErrorCode(1450),
                                          kErrorConvertRequestFailed, ServiceErrorCode(1451)}));
  // Of the four values sent (two per record), only the one whose write-back failed stays changed.
  size_t changed = 0;
  for (const auto& item : values()) {
    const auto it = before.find(item.first);
    const bool empty = std::all_of(item.second.begin(), item.second.end(), [](uint8_t b) { return b == 0; });
    if (it == before.end() ? !empty : it->second != item.second) ++changed;
  }
  EXPECT_EQ(changed, 1u);
  EXPECT_EQ(VisibleIds().size(), 2u);
}

}  // namespace
