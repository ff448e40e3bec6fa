// Removing a management task through ScheduleManagementRemove and the fake service: its records
// are disabled and marked first and deleted after, marked records are left alone, and a failure
// at any request leaves no record of the task visible in a half-changed state.
#include <gtest/gtest.h>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_enumeration.h"
#include "support/mgmt_write_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

class RemoveTest : public TaskWriterTest {
 protected:
  int32_t Remove(ErrorRecord& error) {
    const TaskGuid guid = task.task_guid;
    return ScheduleManagementRemove(&handle, &guid, error.get());
  }
  // The number of requests of the task's record walk, counted on a dry walk; the log is empty
  // afterwards.
  size_t WalkRequests() {
    service.ClearLog();
    NativeTaskMap probe;
    EXPECT_FALSE(FindNativeTasksByGuid(manager(), task.task_guid, probe, false));
    const size_t walk = Logged();
    service.ClearLog();
    return walk;
  }
};

TEST_F(RemoveTest, ZeroGuidFailsBeforeAnyRequest) {
  service.ClearLog();
  const TaskGuid zero{};
  ErrorRecord error;
  EXPECT_EQ(ScheduleManagementRemove(&handle, &zero, error.get()), 0);
  EXPECT_EQ(error.code(), kErrorRemoveTaskIdEmpty);
  EXPECT_EQ(error.file(), "product/schedule/management/sch_mapi_remove");
  EXPECT_EQ(error.function(), "Remove");
  EXPECT_EQ(error.line(), 28u);
  EXPECT_EQ(Logged(), 0u);
}

TEST_F(RemoveTest, EveryRecordIsDisabledAndMarkedThenDeletedAndOtherTasksStay) {
  const uint64_t a = SeedRecord(10);
  const uint64_t b = SeedRecord(20);
  const uint64_t other = AddNative(NativeRecord(u"00000000-0000-0000-0000-000000000001"));
  service.ClearLog();
  ErrorRecord error;
  ASSERT_EQ(Remove(error), 1);
  EXPECT_EQ(error.code(), 0u);
  EXPECT_TRUE(TaskRecords().empty());
  {
    auto lock = service.Lock();
    EXPECT_EQ(service.tasks().count(other), 1u);
  }
  // The rewrites (both before any delete) carry the records disabled, marked and with LOGON.
  std::vector<uint64_t> rewritten, deleted;
  bool delete_seen = false;
  for (const Request& r : service.Requests()) {
    if (r.code() == kCreateCode) {
      EXPECT_FALSE(delete_seen);
      const task_parameters t = RecordOf(r.Record());
      EXPECT_EQ(t.Flags & 0x1, 0u);
      EXPECT_EQ(t.ManagementMarks & 0x1, 0x1);
      EXPECT_EQ(t.FlagsLater & 0x1, 0x1u);
      rewritten.push_back(r.SplitId());
    } else if (r.code() == kDeleteCode) {
      delete_seen = true;
      deleted.push_back(r.ShortId() != 0 ? r.ShortId() : r.SplitId());
    }
  }
  EXPECT_EQ(rewritten, (std::vector<uint64_t>{a, b}));
  EXPECT_EQ(deleted.size(), 2u);
}

TEST_F(RemoveTest, UnknownGuidAndMarkedOnlyRecordsSucceedWithoutWrites) {
  for (bool with_marked : {false, true}) {
    SCOPED_TRACE(with_marked);
    ResetService();
    const uint64_t marked = with_marked ? SeedRecord(10, 0, 0x1, 0x3) : 0;
    service.ClearLog();
    ErrorRecord error;
    EXPECT_EQ(Remove(error), 1);
    EXPECT_EQ(CountRequests(kCreateCode), 0u);
    EXPECT_EQ(CountRequests(kDeleteCode), 0u);
    if (with_marked) {
      EXPECT_EQ(TaskRecords().count(marked), 1u);
    }
  }
}

TEST_F(RemoveTest, FailedSecondRewriteReportsTheUpdateErrorAndGivesTheFirstRecordItsBytesBack) {
  const uint64_t a = SeedRecord(10);
  const uint64_t b = SeedRecord(20);
  const uint64_t c = SeedRecord(30);
  const auto before = TaskBytes();
  // Fail the second rewrite, the second request after the walk.
  const size_t walk = WalkRequests();
  service.FailNthRequest(walk + 2, 1450);
  ErrorRecord error;
  EXPECT_EQ(Remove(error), 0);
  EXPECT_EQ(error.code(), kErrorRemoveUpdateFailed);
  EXPECT_EQ(error.line(), 48u);
  EXPECT_EQ(error.error().Reason().Code(), kErrorCreateTaskApiFailed);
  EXPECT_EQ(CountRequests(kDeleteCode), 0u);
  EXPECT_EQ(TaskBytes(), before);
  EXPECT_EQ(VisibleIds(), (std::vector<uint64_t>{a, b, c}));
}

// The first restore that fails is added at the end of the error chain; the others are still tried.
TEST_F(RemoveTest, FailedRestoreJoinsTheErrorChain) {
  SeedRecord(10);
  SeedRecord(20);
  const size_t walk = WalkRequests();
  // The second rewrite fails, then the restore of the first record.
  service.FailNthRequest(walk + 2, 1450);
  service.FailNthRequest(walk + 3, 1451);
  ErrorRecord error;
  EXPECT_EQ(Remove(error), 0);
  EXPECT_EQ(error.code(), kErrorRemoveUpdateFailed);
  std::vector<uint32_t> chain;
  for (Common::Error e = error.error(); e; e = e.Reason()) chain.push_back(e.Code());
  EXPECT_EQ(chain, (std::vector<uint32_t>{kErrorRemoveUpdateFailed, kErrorCreateTaskApiFailed, ServiceErrorCode(1450),
                                          kErrorCreateTaskApiFailed, ServiceErrorCode(1451)}));
  EXPECT_EQ(CountRequests(kCreateCode), 4u);  // two rewrites, two restores
}

// Marked records beside visible ones are leftovers of an earlier failure: Remove deletes them too.
TEST_F(RemoveTest, MarkedLeftoversOfAVisibleTaskAreDeletedAfterTheVisibleRecords) {
  SeedRecord(10);
  SeedRecord(20, 0, 0x1, 0x3);
  SeedRecord(30);
  ErrorRecord error;
  ASSERT_EQ(Remove(error), 1);
  EXPECT_TRUE(TaskRecords().empty());
}

TEST_F(RemoveTest, FailedDeleteIsNotReportedAndLeavesTheRecordOutOfSight) {
  SeedRecord(10);
  service.AnswerStatus(kDeleteCode, 1450);
  ErrorRecord error;
  EXPECT_EQ(Remove(error), 1);
  EXPECT_EQ(error.code(), 0u);
  EXPECT_TRUE(VisibleIds().empty());
  EXPECT_EQ(TaskRecords().size(), 1u);
}

// A failure at any one request leaves every record either as it was or disabled and out of
// sight; a success leaves none.
TEST_F(RemoveTest, FailureAtAnyRequestLeavesNoVisibleHalfChangedRecord) {
  auto seed = [&] {
    ResetService();
    SeedRecord(10);
    SeedRecord(20);
    SeedRecord(30);
  };
  seed();
  ErrorRecord first;
  ASSERT_EQ(Remove(first), 1);
  const size_t total = Logged();
  ASSERT_GT(total, 6u);
  size_t failures = 0;
  for (size_t k = 1; k <= total; ++k) {
    SCOPED_TRACE(k);
    seed();
    const auto before = TaskBytes();
    service.FailNthRequest(k, 1450);
    ErrorRecord error;
    const int32_t ok = Remove(error);
    service.ClearFaults();
    failures += ok == 0 ? 1 : 0;
    for (const auto& item : TaskBytes()) {
      const task_parameters t = RecordOf(item.second);
      if ((t.ManagementMarks & 0x1) == 0) {
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(item.second, before.at(item.first)) << "visible record changed";
      } else {
        EXPECT_EQ(t.Flags & 0x1, 0u);
      }
    }
  }
  EXPECT_GT(failures, 0u);
}

}  // namespace
