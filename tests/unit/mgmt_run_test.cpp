// Run now, postponed and simulated runs, and stop of management tasks, end to end through the
// exports and the fake service.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "support/mgmt_ops_fixture.h"

// Calls the run, postpone, simulate and stop exports and checks the return value, the error left
// in the record and the requests the service logged. A test stores native records under one guid,
// scripts the service's answer through the shared run state or a status for a request code, and
// then makes the call. Test bodies touch the run state under the service lock and let go of it
// before the next export call. Errors are checked in layers: the outer code names the failed step,
// and the reason, where there is one, holds the service's status.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

constexpr uint32_t kRunRequest = 4;
constexpr uint32_t kCancelRequest = 6;
// Code 0 also carries the rewrite of a record that already exists: the waiting-run test looks for
// it before the run request and then finds the stored flags changed.
constexpr uint32_t kCreateRequest = 0;

class RunTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the fixture's members are used.
    if (IsSkipped() || HasFatalFailure()) return;
    guid = SampleGuid();
    // Result 0 counts as a successful run, so a test that scripts nothing gets success.
    run->run_result = 0;
  }

  // Takes the lock itself and drops it on return, so an export can be called straight after.
  // Leaving out the reason resets an earlier one to 0.
  void SetRunResult(uint8_t result, uint32_t reason = 0) {
    auto lock = service.Lock();
    run->run_result = result;
    run->run_reason = reason;
  }

  int32_t RunNow(bool wait) { return ScheduleManagementRunNow(&handle, &guid, wait ? 1 : 0, record.get()); }

  ScheduleManagementGuid guid{};
  ErrorRecord record;
};

// Three records share the guid. The marked one is passed over, the first unmarked one runs, and
// the second unmarked one must stay untouched, hence exactly one entry in the run arguments.
TEST_F(RunTest, RunNowRunsTheFirstUnmarkedRecordWithTheWaitValue) {
  task_parameters marked = NativeRecord(kSampleGuidText);
  marked.ManagementMarks = 0x1;
  AddNative(marked);
  const uint64_t first = AddNative(NativeRecord(kSampleGuidText));
  AddNative(NativeRecord(kSampleGuidText));
  ASSERT_EQ(RunNow(false), 1);
  EXPECT_EQ(record.code(), 0u);
  auto lock = service.Lock();
  ASSERT_EQ(run->run_arguments.size(), 1u);
  // The call passed wait 0, and 40000 is what reaches the service for it.
  EXPECT_EQ(run->run_arguments.at(first), 40000u);
}

// A marked record does not count as a match, so the guid behaves as if it had no records. Both
// exports report the same file and codes and differ only in the function name.
TEST_F(RunTest, AGuidWithoutRecordsFailsWithTheEnumerationError) {
  task_parameters marked = NativeRecord(kSampleGuidText);
  marked.ManagementMarks = 0x1;
  AddNative(marked);
  for (bool simulate : {false, true}) {
    const int32_t ok = simulate ? ScheduleManagementSimulateTaskRunning(&handle, &guid, nullptr, 3, record.get())
                                : RunNow(true);
    EXPECT_EQ(ok, 0);
    const Common::Error error = record.error();
    EXPECT_EQ(error.Code(), kErrorRunEnumerateFailed);
    EXPECT_EQ(error.Reason().Code(), kErrorTaskIdInvalid);
    EXPECT_EQ(record.file(), "product/schedule/management/sch_mapi_run_now");
    EXPECT_EQ(record.function(), simulate ? "SimulateTaskRunning" : "RunInt");
  }
}

TEST_F(RunTest, RunResultsMapToManagementErrorsWithoutReason) {
  AddNative(NativeRecord(kSampleGuidText));
  struct Case {
    uint8_t result;
    uint32_t code;
  };
  // Results without an error of their own, even 200, count as success. Result 7 is left out
  // because it also leads to a cancel request, which has its own tests below.
  const Case cases[] = {
      {0, 0}, {3, 0}, {4, 0}, {5, 0}, {9, 0}, {200, 0}, {1, kErrorRunAlreadyRunning}, {2, kErrorRunAlreadyWaiting},
      {6, kErrorRunNotExecuted}, {8, kErrorRunTimeout},
  };
  for (const Case& c : cases) {
    {
      auto lock = service.Lock();
      // The service refuses to run an id that is in this set, so an entry left by an earlier case
      // would hide the result under test.
      run->running.clear();
    }
    SetRunResult(c.result);
    EXPECT_EQ(RunNow(false), c.code == 0 ? 1 : 0) << int(c.result);
    const Common::Error error = record.error();
    EXPECT_EQ(error.Code(), c.code) << int(c.result);
    if (c.code != 0) {
      EXPECT_FALSE(error.Reason()) << int(c.result);
      EXPECT_EQ(error.Message(), std::u16string(ManagementMessage(c.code))) << int(c.result);
    }
  }
}

TEST_F(RunTest, NotExecutedCarriesTheReasonWordAsFailedFlags) {
  AddNative(NativeRecord(kSampleGuidText));
  // The top bit is set, so a sign extension on the way into the parameter would show.
  SetRunResult(6, 0xA5A50042);
  EXPECT_EQ(RunNow(false), 0);
  const Common::Error error = record.error();
  EXPECT_EQ(error.Code(), kErrorRunNotExecuted);
  EXPECT_EQ(error.GetNumberParam("failedFlags"), 0xA5A50042u);
  EXPECT_NE(std::string(error.GetParamNames()).find("failedFlags"), std::string::npos);
  EXPECT_EQ(error.Message(), std::u16string(ManagementMessage(kErrorRunNotExecuted)));
}

// The same answer 7 has two outcomes. With wait the queued run is left in place and the call
// succeeds; without wait the run is cancelled, so that nothing starts later, and the call fails.
TEST_F(RunTest, AnotherTaskRunningSucceedsWithWaitAndCancelsWithout) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  // The run waits behind another task: the service answers 7 and the task does not run.
  service.SetHandler(kRunRequest, [](FakeService&, const Request&, Reply& rp) { rp.message[Wire::kMessageType] = 7; });
  service.ClearLog();
  EXPECT_EQ(RunNow(true), 1);
  EXPECT_EQ(CountRequests(kCancelRequest), 0u);

  service.ClearLog();
  EXPECT_EQ(RunNow(false), 0);
  EXPECT_EQ(record.code(), kErrorAnotherTaskRunning);
  EXPECT_FALSE(record.error().Reason());
  ASSERT_EQ(CountRequests(kCancelRequest), 1u);
  // The cancel is the last request sent and names the record whose run was queued.
  EXPECT_EQ(service.LastRequest().SplitId(), id);
}

// When the cancel fails too, its error replaces kErrorAnotherTaskRunning, and status 606 becomes
// the reason.
TEST_F(RunTest, AFailedCancelOfTheWaitingRunIsReportedWithItsReason) {
  AddNative(NativeRecord(kSampleGuidText));
  SetRunResult(7);
  service.AnswerStatus(kCancelRequest, 606);
  EXPECT_EQ(RunNow(false), 0);
  EXPECT_EQ(record.code(), kErrorCannotCancelWaiting);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(606));
}

// The reply holds both a failing status and a run result. Result 5 selects kErrorRunFailed and
// result 1 kErrorRunRequestFailed, although with a good status 5 is a success and 1 means already
// running.
TEST_F(RunTest, AFailedRunRequestDependsOnTheRunResult) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  {
    auto lock = service.Lock();
    run->running.insert(id);  // the service answers 15001 with the run result
  }
  SetRunResult(5);
  EXPECT_EQ(RunNow(false), 0);
  EXPECT_EQ(record.code(), kErrorRunFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(Wire::kStatusAlreadyRunning));
  SetRunResult(1);
  EXPECT_EQ(RunNow(false), 0);
  EXPECT_EQ(record.code(), kErrorRunRequestFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(Wire::kStatusAlreadyRunning));
}

TEST_F(RunTest, AFailedReadOfTheRecordIsReported) {
  AddNative(NativeRecord(kSampleGuidText));
  // Code 3 is the read of the record that comes before the run.
  service.AnswerStatus(3, 808);
  EXPECT_EQ(RunNow(false), 0);
  EXPECT_EQ(record.code(), kErrorRunReadFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(808));
}

// Only a waiting run rewrites this record. The write adds 0x4 to FlagsLater, so 0x100 becomes
// 0x104, and sets 0x4000000 in FlagsEx.
TEST_F(RunTest, WaitingRunOfTheSingleRecordSetsMutexFlagsFirst) {
  task_parameters single = NativeRecord(kSampleGuidText);
  single.ManagementMarks = 0x4;
  single.FlagsLater = 0x100;
  const uint64_t id = AddNative(single);

  service.ClearLog();
  ASSERT_EQ(RunNow(false), 1);
  EXPECT_EQ(CountRequests(kCreateRequest), 0u);
  // Unary plus makes a plain value of the member, so the macro binds no reference to the field
  // itself.
  EXPECT_EQ(+Stored(id).FlagsLater, 0x100u);

  {
    auto lock = service.Lock();
    run->running.clear();
  }
  service.ClearLog();
  ASSERT_EQ(RunNow(true), 1);
  const std::vector<Request> requests = service.Requests();
  // The request count stands for "not found". Without a write, create keeps that value and cannot
  // be less than start, so the assertion below fails.
  size_t create = requests.size(), start = requests.size();
  for (size_t i = 0; i < requests.size(); ++i) {
    if (requests[i].code() == kCreateRequest) create = i;
    if (requests[i].code() == kRunRequest) start = i;
  }
  ASSERT_LT(create, start);
  const task_parameters stored = Stored(id);
  EXPECT_EQ(+stored.FlagsLater, 0x104u);
  EXPECT_EQ(stored.FlagsEx & 0x4000000u, 0x4000000u);
}

// Counterpart of the test above: a record left as NativeRecord builds it, without mark 0x4 set by
// the test, is run with wait and not rewritten.
TEST_F(RunTest, WaitingRunOfAnAlarmRecordWritesNothing) {
  AddNative(NativeRecord(kSampleGuidText));
  service.ClearLog();
  ASSERT_EQ(RunNow(true), 1);
  EXPECT_EQ(CountRequests(kCreateRequest), 0u);
}

TEST_F(RunTest, PostponeSucceedsOrFailsWith90048) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  SetRunResult(1);  // never looked at for a postponed run
  ASSERT_EQ(ScheduleManagementPostponeRunTask(&handle, &guid, record.get()), 1);
  {
    auto lock = service.Lock();
    EXPECT_EQ(run->postponed.at(id), 0u);
  }
  service.AnswerStatus(88, 707);
  EXPECT_EQ(ScheduleManagementPostponeRunTask(&handle, &guid, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorRunRequestFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(707));
}

TEST_F(RunTest, SimulatePassesTimeAndValueOn) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  ScheduleTimeStamp stamp;
  // Clears any padding as well, since the stamp is compared byte by byte below.
  std::memset(&stamp, 0, sizeof stamp);
  stamp.Second = 1;
  stamp.Minute = 2;
  stamp.Hour = 3;
  stamp.Day = 4;
  stamp.Month = 5;
  stamp.Year = 2030;
  stamp.Daylight = 1;
  ASSERT_EQ(ScheduleManagementSimulateTaskRunning(&handle, &guid, &stamp, 0x1234, record.get()), 1);
  {
    auto lock = service.Lock();
    EXPECT_EQ(run->simulated_values.at(id), 0x1234u);
    EXPECT_EQ(std::memcmp(run->simulated_times.at(id).data(), &stamp, 8), 0);
  }
  service.AnswerStatus(113, 909);
  // A null time is accepted: the request still goes out, and the failure comes from status 909.
  EXPECT_EQ(ScheduleManagementSimulateTaskRunning(&handle, &guid, nullptr, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorRunRequestFailed);
  EXPECT_EQ(record.function(), "SimulateTaskRunning");
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(909));
}

// ---- Stop ----

TEST_F(RunTest, StopCancelsEveryRecordAndPassesOverRunningOnes) {
  // Status 15001 on the cancel of a is not treated as a failure: the walk goes on to b and the
  // call returns 1 with an empty record.
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  {
    auto lock = service.Lock();
    run->running.insert(a);  // its cancel answers 15001
  }
  service.ClearLog();
  ASSERT_EQ(ScheduleManagementStop(&handle, &guid, 1, record.get()), 1);
  EXPECT_EQ(record.code(), 0u);
  std::vector<uint64_t> cancelled;
  for (const Request& r : service.Requests())
    if (r.code() == kCancelRequest) cancelled.push_back(r.SplitId());
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{a, b}));
}

TEST_F(RunTest, StopKeepsTheFirstFailureAndStillCancelsTheRest) {
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t c = AddNative(NativeRecord(kSampleGuidText));
  service.ClearLog();
  // Requests: 27 x4 (three records and the end), then the cancels of a, b, c.
  service.FailNthRequest(6, 4321);
  // Counted from 1, the walk takes requests 1 to 4 and the cancels are 5, 6 and 7, so the sixth is
  // the cancel of b. The one of c must still follow.
  EXPECT_EQ(ScheduleManagementStop(&handle, &guid, 1, record.get()), 0);
  const Common::Error error = record.error();
  EXPECT_EQ(error.Code(), kErrorStopRequestFailed);
  EXPECT_EQ(error.Reason().Code(), ServiceErrorCode(4321));
  EXPECT_EQ(record.file(), "product/schedule/management/sch_mapi_stop");
  std::vector<uint64_t> cancelled;
  for (const Request& r : service.Requests())
    if (r.code() == kCancelRequest) cancelled.push_back(r.SplitId());
  EXPECT_EQ(cancelled, (std::vector<uint64_t>{a, b, c}));
}

// A missing task is reported ahead of an unsupported mode: without records both modes give
// kErrorStopNoTask, and mode 0 is refused only once a record exists.
TEST_F(RunTest, StopWithoutRecordsOrInTheOtherMode) {
  EXPECT_EQ(ScheduleManagementStop(&handle, &guid, 0, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorStopNoTask);
  EXPECT_EQ(ScheduleManagementStop(&handle, &guid, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorStopNoTask);

  AddNative(NativeRecord(kSampleGuidText));
  service.ClearLog();
  EXPECT_EQ(ScheduleManagementStop(&handle, &guid, 0, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorStopUnsupportedMode);
  EXPECT_EQ(CountRequests(kCancelRequest), 0u);
}

// The error of the walk (request 27) comes out as it is, not wrapped in a stop error.
TEST_F(RunTest, StopPassesAFailedWalkOn) {
  AddNative(NativeRecord(kSampleGuidText));
  service.AnswerStatus(27, 515);
  EXPECT_EQ(ScheduleManagementStop(&handle, &guid, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorReadNextTaskFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(515));
}

}  // namespace
