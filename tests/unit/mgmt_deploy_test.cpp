// Deploying a management task through ScheduleManagementDeploy and the fake service: the checks
// before anything is written, the single record of a task without alarms, one record per alarm
// with the account and policy settings, the account rule, the commit, and a failure at any
// request leaving no record of the task behind.
#include <gtest/gtest.h>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_deploy.h"
#include "support/mgmt_write_fixture.h"

// Deploys are run on the fixture's task and judged by what the fake service holds afterwards: the
// records, their policy texts and the log of requests. A deploy stores its records first and
// commits them by writing them again, and a committed record has bit 0x1 of ManagementMarks clear.
// Tests that fail a request by its position first make a clean dry run to count requests, then
// reset the service, so both runs must send the same requests up to the fault. The account rule
// and the commit of an empty map are also called on their own.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

class DeployTest : public TaskWriterTest {
 protected:
  // Gives 1 on success and 0 on failure, with the cause left in the error record. The handle and
  // task belong to the fixture, so a test shapes the task before calling this.
  int32_t Deploy(ErrorRecord& error) { return ScheduleManagementDeploy(&handle, &task, error.get()); }
};

TEST_F(DeployTest, ZeroGuidFailsBeforeAnyRequest) {
  task.task_guid = TaskGuid{};
  // Drops what was logged before, so that the count at the end is of this deploy alone.
  service.ClearLog();
  ErrorRecord error;
  EXPECT_EQ(Deploy(error), 0);
  EXPECT_EQ(error.code(), kErrorDeployTaskIdEmpty);
  EXPECT_EQ(error.file(), "product/schedule/management/sch_mapi_deploy");
  EXPECT_EQ(error.function(), "Deploy");
  EXPECT_EQ(error.line(), 32u);
  EXPECT_EQ(Logged(), 0u);
}

TEST_F(DeployTest, AnUnmarkedRecordOfTheGuidBlocksEvenOfAnotherProduct) {
  task_parameters other = NativeRecord(kSampleGuidText);
  // Deployed records carry product 7, so a search limited to that product would miss this one.
  other.Product = 3;
  AddNative(other);
  ErrorRecord error;
  EXPECT_EQ(Deploy(error), 0);
  EXPECT_EQ(error.code(), kErrorDeployTaskExists);
  EXPECT_EQ(error.line(), 48u);
  EXPECT_EQ(TaskRecords().size(), 1u);
}

TEST_F(DeployTest, RecordsBeingDeletedOrMarkedDoNotBlockAndAreLeftAlone) {
  task_parameters deleting = NativeRecord(kSampleGuidText);
  deleting.ReadOnlyFlags = 0x1;
  const uint64_t a = AddNative(deleting);
  const uint64_t b = SeedRecord(5, 0, 0x1, 0x3);
  // The bytes are captured before the deploy, so that even a rewrite of the old records that kept
  // their ids would show.
  const auto before = TaskBytes();
  ErrorRecord error;
  ASSERT_EQ(Deploy(error), 1) << std::hex << error.code();
  const auto after = TaskBytes();
  // Two seeded records and the one that a task without alarms adds.
  EXPECT_EQ(after.size(), 3u);
  EXPECT_EQ(after.at(a), before.at(a));
  EXPECT_EQ(after.at(b), before.at(b));
}

TEST_F(DeployTest, TaskWithoutAlarmsIsOneHiddenRecordWithTheSingleRecordMark) {
  // Visible, limited rights and ordered run do not reach a single record: 0x800 stays set, while
  // 0x10 and 0x2, which records made from alarms do carry, stay clear.
  task.visible = 1;
  task.limited_rights = 1;
  task.ordered_run = 1;
  task.delete_after_run = 1;
  ErrorRecord error;
  ASSERT_EQ(Deploy(error), 1) << std::hex << error.code();
  const auto records = TaskRecords();
  ASSERT_EQ(records.size(), 1u);
  const uint64_t id = records.begin()->first;
  const task_parameters& t = records.begin()->second;
  // 6 is the 2 that a record made from an alarm has, plus 4 for the single record.
  EXPECT_EQ(t.ManagementMarks, 6);
  // The whole field is compared, 0x8807, so a stray extra bit fails too.
  EXPECT_EQ(t.Flags, 0x1u | 0x800 | 0x8000 | 0x6);
  EXPECT_EQ(t.FlagsEx & 0x10, 0u);
  EXPECT_EQ(t.FlagsEx & 0x4, 0x4u);
  EXPECT_EQ(t.FlagsEx2 & 0x2, 0u);
  EXPECT_EQ(t.ProductSpecificFlags, 1u);
  EXPECT_EQ(t.Product, 7u);
  EXPECT_EQ(t.Mutexes, 2u);
  EXPECT_EQ(t.FlagsLater & 0x1, 0x1u);
  EXPECT_EQ(PolicyOf(id), kSamplePolicyText);
  // Two record writes: the marked store, then the commit.
  EXPECT_EQ(CountRequests(kCreateCode), 2u);
}

TEST_F(DeployTest, SingleRecordWithAnAccountCarriesItInsteadOfTheToken) {
  SetUser(u"operator", u"secret");
  task.no_mutex = 1;
  ErrorRecord error;
  ASSERT_EQ(Deploy(error), 1) << std::hex << error.code();
  const auto records = TaskRecords();
  ASSERT_EQ(records.size(), 1u);
  const task_parameters& t = records.begin()->second;
  EXPECT_EQ(FieldText(t.User), u"operator");
  EXPECT_EQ(FieldText(t.Password), u"secret");
  // The account takes the place of the token: 0x8000 is gone and 0x400 is set.
  EXPECT_EQ(t.Flags & 0x8000, 0u);
  EXPECT_EQ(t.Flags & 0x400, 0x400u);
  // In the task above, without no_mutex, these two were 0x1 and 2.
  EXPECT_EQ(t.FlagsLater & 0x1, 0u);
  EXPECT_EQ(t.Mutexes, 0u);
}

TEST_F(DeployTest, EveryAlarmBecomesACommittedRecordWithTheSameSettings) {
  for (uint16_t delay : {10, 20, 30}) AddStartupAlarm(delay);
  // An empty password counts as none, which leaves a name alone, the one case where logon as
  // service is kept.
  SetUser(u"operator", u"");
  task.visible = 1;
  task.logon_as_service = 1;
  task.limited_rights = 1;
  task.ordered_run = 1;
  ErrorRecord error;
  ASSERT_EQ(Deploy(error), 1) << std::hex << error.code();
  const auto records = TaskRecords();
  ASSERT_EQ(records.size(), 3u);
  std::vector<uint16_t> delays;
  for (const auto& item : records) {
    const task_parameters& t = item.second;
    delays.push_back(t.Delay);
    EXPECT_EQ(t.ManagementMarks, 2);
    EXPECT_EQ(t.Flags & 0x1, 0x1u);
    EXPECT_EQ(t.Flags & 0x800, 0u);  // visible
    EXPECT_EQ(t.Flags & 0x400, 0x400u);
    EXPECT_EQ(FieldText(t.User), u"operator");
    EXPECT_EQ(t.FlagsEx & 0x8, 0x8u);    // logon as service: a name and no password
    EXPECT_EQ(t.FlagsEx & 0x10, 0x10u);  // limited rights
    EXPECT_EQ(t.FlagsEx2 & 0x2, 0x2u);   // ordered-run client
    EXPECT_EQ(PolicyOf(item.first), kSamplePolicyText);
  }
  // The order counts as well: the records must come out in the order their alarms were added.
  EXPECT_EQ(delays, (std::vector<uint16_t>{10, 20, 30}));
}

// The first two flags say whether a name or password is given, the uint8_t fields are copied into
// the task, and the want fields are what AccountRule must answer.
struct AccountCase {
  const char* name;
  bool user, password;
  uint8_t logon_service, local_system, local_service, network_service, visible;
  bool want_logon_service, want_local_system, want_local_service, want_network_service, want_visible;
};

// A name or a password alone is enough to drop the built-in accounts, but two built-in accounts do
// not exclude each other. Local system clears visible only when it is itself kept: with a password
// it drops out and the visible 1 stands.
TEST(AccountRuleTest, BuiltInAccountsOnlyWithoutCredentialsAndLogonAsServiceOnlyWithANameAlone) {
  const AccountCase cases[] = {
      {"local system with a password", false, true, 0, 1, 0, 0, 1, false, false, false, false, true},
      {"local system alone hides", false, false, 0, 1, 0, 0, 1, false, true, false, false, false},
      {"two built-in accounts", false, false, 0, 0, 1, 1, 0, false, false, true, true, false},
      {"built-in with a name", true, false, 0, 0, 1, 0, 1, false, false, false, false, true},
      {"logon as service with name and password", true, true, 1, 0, 0, 0, 0, false, false, false, false, false},
      {"logon as service with a name", true, false, 1, 0, 0, 0, 0, true, false, false, false, false},
      {"logon as service without a name", false, false, 1, 0, 0, 0, 1, false, false, false, false, true},
  };
  for (const AccountCase& c : cases) {
    SCOPED_TRACE(c.name);
    Task t;
    InitManagementTask(t);
    if (c.user) t.user_name = NewText(u"u");
    if (c.password) t.password = NewText(u"p");
    t.logon_as_service = c.logon_service;
    t.run_as_local_system = c.local_system;
    t.run_as_local_service = c.local_service;
    t.run_as_network_service = c.network_service;
    t.visible = c.visible;
    const AccountFlags f = AccountRule(t);
    EXPECT_EQ(f.logon_as_service, c.want_logon_service);
    EXPECT_EQ(f.local_system, c.want_local_system);
    EXPECT_EQ(f.local_service, c.want_local_service);
    EXPECT_EQ(f.network_service, c.want_network_service);
    EXPECT_EQ(f.visible, c.want_visible);
    // The checks in this loop are EXPECTs, which do not return, so each task is cleared even after
    // a mismatch.
    ClearManagementTask(t);
  }
}

TEST_F(DeployTest, LocalSystemRecordsAreHiddenEvenWhenVisibleIsAsked) {
  AddStartupAlarm(10);
  task.run_as_local_system = 1;
  task.visible = 1;
  ErrorRecord error;
  ASSERT_EQ(Deploy(error), 1) << std::hex << error.code();
  const auto records = TaskRecords();
  ASSERT_EQ(records.size(), 1u);
  // Comparing with the full mask demands both bits; a test for nonzero would pass with either one.
  EXPECT_EQ(records.begin()->second.Flags & 0x80000800u, 0x80000800u);
}

TEST_F(DeployTest, CommitThatFailsForOneRecordRewritesTheRestThenDeletesAll) {
  for (uint16_t delay : {10, 20, 30}) AddStartupAlarm(delay);
  // Count the requests of a deploy, then fail the commit's second rewrite: the commit is the
  // last three record writes of the run.
  ErrorRecord dry;
  ASSERT_EQ(Deploy(dry), 1);
  std::vector<size_t> writes;
  {
    const auto log = service.Requests();
    // Log positions start at 0 but FailNthRequest counts from 1, hence the i + 1.
    for (size_t i = 0; i < log.size(); ++i)
      if (log[i].code() == kCreateCode) writes.push_back(i + 1);
  }
  ASSERT_GE(writes.size(), 3u);
  // The commit's three writes are the last ones, so size() - 3 is its first and size() - 2 its
  // second.
  const size_t second_commit = writes[writes.size() - 2];
  // Without the reset the records of the dry run would block the second deploy, and the request
  // count would not start again.
  ResetService();
  service.FailNthRequest(second_commit, 1450);
  ErrorRecord error;
  EXPECT_EQ(Deploy(error), 0);
  EXPECT_EQ(error.code(), kErrorDeploySendFailed);
  EXPECT_EQ(error.function(), "ClearDeleteMark");
  EXPECT_EQ(error.line(), 361u);
  EXPECT_EQ(error.error().Reason().Code(), kErrorCreateTaskApiFailed);
  EXPECT_TRUE(TaskRecords().empty());
  size_t writes_after = 0, deletes = 0;
  for (const Request& r : service.Requests()) {
    writes_after += r.code() == kCreateCode ? 1 : 0;
    deletes += r.code() == kDeleteCode ? 1 : 0;
  }
  // The refused write is logged like the others, so equal counts mean that the commit went on past
  // it and that nothing was retried.
  EXPECT_EQ(writes_after, writes.size());  // the third record was still rewritten
  // The record that was already committed before the failure is deleted too.
  EXPECT_EQ(deletes, 3u);
}

TEST_F(DeployTest, RefusedPolicyGuidFailsWithTheStepsCodeAndLeavesNoRecord) {
  // No alarms and two alarms take different paths through the deploy, and each reports the refused
  // step with its own code.
  for (int alarms : {0, 2}) {
    SCOPED_TRACE(alarms);
    ClearRefList(task.schedule.alarms);
    for (int i = 0; i < alarms; ++i) AddStartupAlarm(uint16_t(10 * (i + 1)));
    ResetService();
    // The fault is tied to the request code rather than a position, so no dry run is needed.
    service.AnswerStatus(kPolicyGuidSetCode, 1450);
    ErrorRecord error;
    EXPECT_EQ(Deploy(error), 0);
    const Common::Error e = error.error();
    if (alarms == 0) {
      EXPECT_EQ(e.Code(), kErrorDeployPolicyFailed);
      EXPECT_EQ(error.line(), 160u);
      EXPECT_EQ(e.Reason().Code(), ServiceErrorCode(1450));
    } else {
      EXPECT_EQ(e.Code(), kErrorDeployUpdateFailed);
      EXPECT_EQ(error.line(), 266u);
      // Here the policy step's own error lies between the deploy's error and the service's; for
      // the single record the service error is the direct reason.
      EXPECT_EQ(e.Reason().Code(), kErrorSetPolicyGuidFailed);
    }
    EXPECT_TRUE(TaskRecords().empty());
  }
}

TEST_F(DeployTest, CommitOfAnEmptyMapSendsNothing) {
  service.ClearLog();
  NativeTaskMap empty;
  // The returned error converts to false when there is none, so an empty map counts as success.
  EXPECT_FALSE(ClearDeleteMark(manager(), empty));
  EXPECT_EQ(Logged(), 0u);
}

// All or nothing: whichever request fails, the deploy either succeeds with every record committed
// or fails and leaves no record of the task in the service.
TEST_F(DeployTest, FailureAtAnyRequestLeavesNoRecordOfTheTask) {
  for (int alarms : {0, 3}) {
    SCOPED_TRACE(alarms);
    ClearRefList(task.schedule.alarms);
    for (int i = 0; i < alarms; ++i) AddStartupAlarm(uint16_t(10 * (i + 1)));
    ResetService();
    ErrorRecord dry;
    ASSERT_EQ(Deploy(dry), 1);
    // Counted since the reset, so this is the number of requests in one clean deploy and the last
    // position worth failing.
    const size_t total = Logged();
    const size_t records = alarms == 0 ? 1 : size_t(alarms);
    size_t failures = 0;
    for (size_t k = 1; k <= total; ++k) {
      SCOPED_TRACE(k);
      ResetService();
      service.FailNthRequest(k, 1450);
      ErrorRecord error;
      const int32_t ok = Deploy(error);
      service.ClearFaults();
      const auto left = TaskRecords();
      // A deploy may get over a failed request, but then it must have the full number of records,
      // each with the 0x1 mark gone.
      if (ok == 1) {
        EXPECT_EQ(left.size(), records);
        for (const auto& item : left) EXPECT_EQ(item.second.ManagementMarks & 0x1, 0);
      } else {
        EXPECT_NE(error.code(), 0u);
        EXPECT_TRUE(left.empty()) << left.size() << " records left, error " << std::hex << error.code();
        ++failures;
      }
    }
    // Guards against an empty pass: if the faults never took effect, every run would succeed and
    // the loop would prove nothing. With 10 requests, at least 6 must make the deploy fail.
    EXPECT_GT(failures, total / 2);
  }
}

}  // namespace
