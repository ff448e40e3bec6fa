// Run-control exports against the fake service: the bytes of each request, the run outputs per
// reply status (read even after a failed exchange), the last run error and where the service's
// answer goes, the wake time, the setters, the argument checks; and the local time stamp.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <string>
#include <vector>

#include "product/schedule/ver2/lib/api_run.h"
#include "support/export_checks.h"
#include "support/fake_service_run.h"
#include "support/service_fixture.h"

// The tests call the exported run-control functions over a real connection to the fake service and
// compare three things: the bytes that arrived, the caller's outputs and error record, and what
// the service's handlers noted. Handlers and tests share one RunState, which the tests touch under
// the service's lock: they preset replies in it before a call and read the recorded values after
// it. Many tests first fill the connection's message block with old bytes, so that a field left
// uncleared shows up in the request. The parameterized suites run one call through a table of
// service states and broken exchanges. The time stamp tests change the process's time zone and
// restore it afterwards.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint64_t kTaskOfUser3 = 0x0000000300000000ull;

class RunExportsTest : public ServiceTest {
 protected:
  // The base class must come first, since it sets up the service that the handlers are installed
  // in. If it skipped or failed fatally, there is nothing to install them in.
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRunHandlers(service, state);
  }

  // A user number other than zero makes the user half of the id visible in the request; with user
  // 0 a lost half would look the same as a sent one.
  uint64_t AddTask(uint32_t user = 3) { return service.AddTask(u"{task}", user); }

  // Leaves the block's message full of an earlier reply: a record of set bytes.
  void DirtyTheBlockMessage() {
    TaskRecord record;
    // Neighbouring bytes differ (0xA5, 0xA4, 0xA7 and so on), so leftovers stand out against the
    // zeros that unused fields should hold.
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(0xA5 ^ i);
    const uint64_t id = service.AddTask(record, 0);
    task_parameters out;
    // The read is done for its side effect: its reply fills the connection's message. A failed
    // ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(ScheduleReadTask(handle(), id, &out, nullptr, nullptr, nullptr, 0), 1);
    // Drops the read from the log, so that the test sees only its own request.
    service.ClearLog();
  }

  // Each test gets a new state, so nothing recorded by one test reaches the next.
  std::shared_ptr<RunState> state = std::make_shared<RunState>();
};

// ---- Run and postpone ----

TEST_F(RunExportsTest, RunSendsTheLoginSessionTheIdSplitAndTheArgument) {
  const uint64_t id = AddTask();
  DirtyTheBlockMessage();
  {
    auto lock = service.Lock();
    state->run_result = 3;
    state->run_reason = 0xABCD0123;
  }
  // Start values that the reply does not contain, so an output that was never written fails the
  // checks below.
  uint32_t result = 9, reason = 9;
  ErrorRecord blob;
  // The record starts with an older error, which a successful call has to replace.
  blob.FillWithOldError();
  ASSERT_EQ(ScheduleRunTask(handle(), id, blob.get(), 40000, &result, &reason), 1);

  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 4u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.parameter(), 0xFFFFFFFFu);
  EXPECT_EQ(request.SplitId(), id);
  // The run argument travels in the word at kMessageProduct. 40000 does not fit a signed 16-bit
  // number, so a narrowing on the way would change it.
  EXPECT_EQ(request.U32(Wire::kMessageProduct), 40000u);
  // Anything else set in the message would be a leftover of the dirtied block.
  ExpectOnlyFields(request, {{Wire::kParameter, 4}, {Wire::kMessageProduct, 4}, {Wire::kMessageUserIndex, 4}});
  EXPECT_EQ(result, 3u);
  EXPECT_EQ(reason, 0xABCD0123u);
  // Success does not leave the record empty: it holds a serialized "no error".
  EXPECT_EQ(blob.bytes(), NoErrorBlob());
  auto lock = service.Lock();
  EXPECT_EQ(state->run_arguments[id], 40000u);
}

// One row is a state of the service or the connection together with all that the caller must see:
// the return value, both run outputs and the error record.
struct RunOutcome {
  const char* name;
  enum Setup { kIdle, kUnknownTask, kRunning, kReplyCutInHalf, kNoReply } setup;
  int32_t result;
  uint32_t run_result;
  uint32_t run_reason;
  uint32_t error_code;  // 0: the record holds the serialized "no error"
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const RunOutcome& row, std::ostream* os) { *os << row.name; }

class RunOutcomeTest : public RunExportsTest, public ::testing::WithParamInterface<RunOutcome> {};

// The outputs are read from the message after every exchange: from the reply, or after a broken
// frame from whatever the message holds (the reply's first half over the request).
TEST_P(RunOutcomeTest, RunResultAndReasonComeFromTheMessageWhateverTheStatus) {
  const RunOutcome& c = GetParam();
  uint64_t id = AddTask();
  {
    auto lock = service.Lock();
    state->run_result = 3;
    state->run_reason = 0x0000BEEF;
    // A task listed as running makes the handler refuse a second start.
    if (c.setup == RunOutcome::kRunning) state->running.insert(id);
  }
  // Moves the id well past the only task added, so the service does not know it.
  if (c.setup == RunOutcome::kUnknownTask) id += 100;
  // The fault applies to request code 4, the run request: the connection closes in the middle of
  // the reply here, and before any reply in the next case.
  if (c.setup == RunOutcome::kReplyCutInHalf) service.BreakFrame(FrameFault::kCloseMidReply, 4);
  if (c.setup == RunOutcome::kNoReply) service.BreakFrame(FrameFault::kCloseAfterRequest, 4);

  // No row expects 77, so an output that the call leaves alone is noticed.
  uint32_t result = 77, reason = 77;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleRunTask(handle(), id, blob.get(), 1, &result, &reason), c.result);
  EXPECT_EQ(result, c.run_result);
  EXPECT_EQ(reason, c.run_reason);
  if (c.error_code == 0)
    EXPECT_EQ(blob.bytes(), NoErrorBlob());
  else
    EXPECT_EQ(blob.code(), c.error_code);
}

// A refused run still returns 3 and 0xBEEF, because the reply carries them with any status. A
// frame is 3388 bytes, so half of it is 1694: the result has arrived by then, while the reason is
// still the zero of the request. Without a reply both places hold the request's zeros. Both broken
// exchanges report status 15007, the code for a transport failure.
INSTANTIATE_TEST_SUITE_P(
    Statuses, RunOutcomeTest,
    ::testing::Values(RunOutcome{"Started", RunOutcome::kIdle, 1, 3, 0xBEEF, 0},
                      RunOutcome{"UnknownTask", RunOutcome::kUnknownTask, 0, 3, 0xBEEF, ServiceStatusErrorCode(15000)},
                      RunOutcome{"AlreadyRunning", RunOutcome::kRunning, 0, 3, 0xBEEF, ServiceStatusErrorCode(15001)},
                      // The first 1694 bytes hold the reply's Type byte but not its FlagsLater word.
                      RunOutcome{"ReplyCutInHalf", RunOutcome::kReplyCutInHalf, 0, 3, 0, ServiceStatusErrorCode(15007)},
                      RunOutcome{"NoReply", RunOutcome::kNoReply, 0, 0, 0, ServiceStatusErrorCode(15007)}),
    [](const ::testing::TestParamInfo<RunOutcome>& p) { return std::string(p.param.name); });

// An id of 0 and a missing connection are refused before anything is sent, and both outputs become
// 0 instead of keeping the caller's old values.
TEST_F(RunExportsTest, RunChecksIdAndConnectionWithOutputsCleared) {
  uint32_t result = 7, reason = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleRunTask(handle(), 0, blob.get(), 1, &result, &reason), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(reason, 0u);
  result = reason = 7;
  // The handle is a pointer to a connection pointer. A valid handle to a null connection means
  // "not connected", which is a different error from a missing argument.
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleRunTask(&none, 5, blob.get(), 1, &result, &reason), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(reason, 0u);
  // The outputs are optional.
  EXPECT_EQ(ScheduleRunTask(handle(), AddTask(), nullptr, 1, nullptr, nullptr), 1);
  // Of the three calls only the last one reached the service.
  EXPECT_EQ(service.RequestCount(), 1u);
}

TEST_F(RunExportsTest, PostponeSendsTheRunRequestWithItsOwnCode) {
  const uint64_t id = AddTask();
  DirtyTheBlockMessage();
  ErrorRecord blob;
  // The layout is that of a run request, with the postpone value in the place of the run argument.
  // Only the request code, 88 instead of 4, tells the service which one is meant.
  ASSERT_EQ(SchedulePostponeRunTask(handle(), id, blob.get(), 0x11223344), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 88u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.parameter(), 0xFFFFFFFFu);
  EXPECT_EQ(request.SplitId(), id);
  ExpectOnlyFields(request, {{Wire::kParameter, 4}, {Wire::kMessageProduct, 4}, {Wire::kMessageUserIndex, 4}});
  auto lock = service.Lock();
  EXPECT_EQ(state->postponed[id], 0x11223344u);
}

// ---- Terminate and cancel ----

TEST_F(RunExportsTest, TerminateSendsOnlyTheIdSplit) {
  const uint64_t id = AddTask();
  // The task must be running first, or the check that it is no longer in the running set would
  // prove nothing.
  ASSERT_EQ(ScheduleRunTask(handle(), id, nullptr, 1, nullptr, nullptr), 1);
  DirtyTheBlockMessage();
  ErrorRecord blob;
  ASSERT_EQ(ScheduleTerminateTask(handle(), id, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 5u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.SplitId(), id);
  // Unlike a run, this request leaves the parameter word and the argument word at zero, even
  // though the block was dirty before.
  ExpectOnlyFields(request, {{Wire::kMessageUserIndex, 4}});
  {
    auto lock = service.Lock();
    EXPECT_EQ(state->running.count(id), 0u);
  }
  // An id that the service does not know fails there, and the service's own error comes back byte
  // for byte. An id of 0 is refused as a missing argument instead.
  EXPECT_EQ(ScheduleTerminateTask(handle(), id + 50, blob.get()), 0);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
  EXPECT_EQ(ScheduleTerminateTask(handle(), 0, blob.get()), 0);
  ExpectMissingArgument(blob);
}

// A row says whether the task was started and whether its id is known, and what the caller must
// then get back.
struct CancelCase {
  const char* name;
  bool running;
  bool known;
  int32_t result;
  uint32_t already_running;
  uint32_t status;  // of the service's blob; 0 for "no error"
};
void PrintTo(const CancelCase& row, std::ostream* os) { *os << row.name; }

class CancelTest : public RunExportsTest, public ::testing::WithParamInterface<CancelCase> {};

TEST_P(CancelTest, AlreadyRunningTellsAStartedRunFromOtherFailures) {
  const CancelCase& c = GetParam();
  uint64_t id = AddTask();
  // The start needs the real id, so it comes before the id is moved to an unknown one.
  if (c.running) {
    ASSERT_EQ(ScheduleRunTask(handle(), id, nullptr, 1, nullptr, nullptr), 1);
  }
  if (!c.known) id += 100;
  uint32_t already = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleCancelWaitingTask(handle(), id, blob.get(), &already), c.result);
  // The flag is 1 only when the service says the run has already started (15001). An unknown task
  // (15000) fails as well but leaves it at 0, so callers can tell the two apart.
  EXPECT_EQ(already, c.already_running);
  EXPECT_EQ(blob.bytes(), c.status == 0 ? NoErrorBlob() : ServiceErrorBlob(c.status));
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 6u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.SplitId(), id);
}

INSTANTIATE_TEST_SUITE_P(States, CancelTest,
                         ::testing::Values(CancelCase{"Waiting", false, true, 1, 0, 0},
                                           CancelCase{"Started", true, true, 0, 1, 15001},
                                           CancelCase{"Unknown", false, false, 0, 0, 15000}),
                         [](const ::testing::TestParamInfo<CancelCase>& p) { return std::string(p.param.name); });

TEST_F(RunExportsTest, CancelOfABrokenExchangeIsNoStartedRun) {
  // The reply's first half carries status 15001, but the exchange failed: no status was read.
  const uint64_t id = AddTask();
  ASSERT_EQ(ScheduleRunTask(handle(), id, nullptr, 1, nullptr, nullptr), 1);
  // Code 6 is the cancel request, so the run above is not affected by the fault.
  service.BreakFrame(FrameFault::kCloseMidReply, 6);
  uint32_t already = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleCancelWaitingTask(handle(), id, blob.get(), &already), 0);
  // The task really is running, yet the flag must stay 0: a status counts only when the whole
  // reply has arrived.
  EXPECT_EQ(already, 0u);
  EXPECT_EQ(blob.code(), ServiceStatusErrorCode(15007));
  EXPECT_EQ(ScheduleCancelWaitingTask(handle(), 0, blob.get(), &already), 0);
  ExpectMissingArgument(blob);
}

// ---- Short requests ----

TEST_F(RunExportsTest, ConfirmOrderedRunSendsTheIdInTwentyBytes) {
  const uint64_t id = AddTask();
  DirtyTheBlockMessage();
  ErrorRecord blob;
  ASSERT_EQ(ScheduleConfirmOrderedRun(handle(), id, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 84u);
  EXPECT_EQ(request.length, 20u);
  EXPECT_EQ(request.ShortId(), id);
  // In the 20-byte layout the user half of the id sits at offset 16, in the last four bytes. It is
  // the only part set here.
  ExpectOnlyFields(request, {{16, 4}});
  auto lock = service.Lock();
  EXPECT_EQ(state->confirmed[id], 1u);
}

TEST_F(RunExportsTest, AutoEnableDelayTravelsInTheParameterWord) {
  const uint64_t id = AddTask();
  DirtyTheBlockMessage();
  ErrorRecord blob;
  ASSERT_EQ(ScheduleSetAutoEnableDelay(handle(), id, 3600, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 112u);
  EXPECT_EQ(request.length, 20u);
  EXPECT_EQ(request.ShortId(), id);
  // The delay takes the header's parameter word, so the request needs no body beyond the id and
  // stays at 20 bytes.
  EXPECT_EQ(request.parameter(), 3600u);
  ExpectOnlyFields(request, {{Wire::kParameter, 4}, {16, 4}});
  {
    auto lock = service.Lock();
    EXPECT_EQ(state->auto_enable_delays[id], 3600u);
  }
  // The id is checked even though the delay itself is acceptable.
  EXPECT_EQ(ScheduleSetAutoEnableDelay(handle(), 0, 1, blob.get()), 0);
  ExpectMissingArgument(blob);
}

TEST_F(RunExportsTest, TimeTestingFlagNeedsNoTaskAndSendsZeroAsTheId) {
  DirtyTheBlockMessage();
  ErrorRecord blob;
  ASSERT_EQ(ScheduleSetTimeTestingFlag(handle(), 1, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 89u);
  EXPECT_EQ(request.length, 20u);
  // The flag belongs to the service as a whole, so the place of the id must be cleared and not
  // keep bytes of the earlier reply.
  EXPECT_EQ(request.ShortId(), 0u);
  EXPECT_EQ(request.parameter(), 1u);
  ExpectOnlyFields(request, {{Wire::kParameter, 4}});
  {
    auto lock = service.Lock();
    EXPECT_EQ(state->time_testing_flag, 1u);
  }
  // Here the handle itself is null, which counts as a missing argument. The next call passes a
  // valid handle to a null connection and gets "not connected".
  EXPECT_EQ(ScheduleSetTimeTestingFlag(nullptr, 1, blob.get()), 0);
  ExpectMissingArgument(blob);
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleSetTimeTestingFlag(&none, 1, blob.get()), 0);
  ExpectNotConnected(blob);
}

TEST_F(RunExportsTest, NextWakeTimeIsTheReplysWordAtTwentyAndZeroOnFailure) {
  DirtyTheBlockMessage();
  {
    auto lock = service.Lock();
    // All eight bytes differ, so a swapped byte order or a lost half of the word would be seen.
    state->next_wake_time = 0x0123456789ABCDEFull;
  }
  uint64_t wake = 1;
  ErrorRecord blob;
  ASSERT_EQ(ScheduleGetNextWakeTime(handle(), &wake, blob.get()), 1);
  EXPECT_EQ(wake, 0x0123456789ABCDEFull);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 69u);
  // The request is as long as the reply: 20 bytes and then 8 for the time. Those 8 bytes are sent
  // as zeros.
  EXPECT_EQ(request.length, 28u);
  ExpectOnlyFields(request, {});

  service.AnswerStatus(69, 1317);
  // Set to 1 again before each failing call, so that the 0 found afterwards was written by that
  // call.
  wake = 1;
  EXPECT_EQ(ScheduleGetNextWakeTime(handle(), &wake, blob.get()), 0);
  EXPECT_EQ(wake, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1317));

  wake = 1;
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleGetNextWakeTime(&none, &wake, blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(wake, 0u);
  // There is no place to put the time, so the call is refused as a missing argument.
  EXPECT_EQ(ScheduleGetNextWakeTime(handle(), nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
}

// ---- Simulated runs ----

TEST_F(RunExportsTest, SimulateSendsTheCallersStampAsItIs) {
  const uint64_t id = AddTask();
  DirtyTheBlockMessage();
  // Not a valid date: the stamp is passed through, not checked.
  const ScheduleTimeStamp stamp{61, 2, 3, 40, 13, 0xBEEF, 9};
  ErrorRecord blob;
  ASSERT_EQ(ScheduleSimulateTaskRunning(handle(), id, &stamp, 0x5150, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 113u);
  EXPECT_EQ(request.length, 28u);
  EXPECT_EQ(request.ShortId(), id);
  EXPECT_EQ(request.parameter(), 0x5150u);
  // The stamp's eight bytes follow the 20-byte part: second, minute, hour, day, month, the year in
  // two bytes and the daylight byte. The year goes low byte first, so 0xBEEF arrives as EF BE.
  EXPECT_EQ(BytesFrom(request, 20), (std::vector<uint8_t>{61, 2, 3, 40, 13, 0xEF, 0xBE, 9}));
  EXPECT_EQ(ScheduleSimulateTaskRunning(handle(), 0, &stamp, 1, blob.get()), 0);
  ExpectMissingArgument(blob);
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates toward zero, so 399 is subtracted from a negative year first to round down
  // to the era that contains it.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // For m > 2 the sum with -3 is done in unsigned arithmetic and wraps to the right month: March
  // gives 0, December 9. January and February give 10 and 11.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// TZ belongs to the whole process, so the old value is kept here and put back after each test;
// otherwise later tests would run in the wrong zone.
class ZoneTest : public RunExportsTest {
 protected:
  void SetZone(const char* zone) {
    const char* old = std::getenv("TZ");
    // The old text is copied before setenv runs, because the pointer from getenv may not outlive
    // that change.
    saved_ = old ? old : "";
    // Kept apart from the text, since a variable that was not set must be removed again, not set
    // to an empty text.
    had_ = old != nullptr;
    setenv("TZ", zone, 1);
    // Makes the C library read TZ again; changing the variable alone does not guarantee this for
    // each of its time functions.
    tzset();
  }
  void TearDown() override {
    if (had_)
      setenv("TZ", saved_.c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
    RunExportsTest::TearDown();
  }

 private:
  std::string saved_;
  bool had_ = false;
};

TEST_F(ZoneTest, SimulateWithoutAStampSendsTheCurrentLocalTime) {
  // With UTC as the local zone, the stamp can be turned back into seconds without an offset.
  SetZone("UTC0");
  const uint64_t id = AddTask();
  // The clock is read before and after the call and the stamp must lie between the two, so a
  // second that passes meanwhile does no harm.
  const int64_t before =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  ASSERT_EQ(ScheduleSimulateTaskRunning(handle(), id, nullptr, 0, nullptr), 1);
  const int64_t after =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::vector<uint8_t> b = BytesFrom(service.LastRequest(), 20);
  // Must hold before the bytes are indexed below, so the test ends here if it fails.
  ASSERT_EQ(b.size(), 8u);
  const unsigned year = b[5] | (b[6] << 8);
  const int64_t sent = DaysFromCivil(year, b[4], b[3]) * 86400 + b[2] * 3600 + b[1] * 60 + b[0];
  EXPECT_LE(before, sent);
  EXPECT_LE(sent, after);
  EXPECT_EQ(b[7], 1u);  // no daylight-saving time in UTC
}

// A moment in seconds since the epoch and the local stamp it must give.
struct StampCase {
  int64_t moment;
  ScheduleTimeStamp stamp;
};

// Central European time with its daylight-saving rule (+1 hour, +2 from the last Sunday of March
// 01:00 UTC to the last Sunday of October 01:00 UTC).
TEST_F(ZoneTest, LocalTimeStampFollowsTheLocalCalendarAndItsDaylightRule) {
  SetZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // The stamp ends in the daylight value: 2 in summer time, 1 otherwise. In March the clock jumps
  // from 01:59:59 to 03:00:00. In October 02:59:59 is followed by 02:00:00, so the hour from two
  // to three occurs twice and only the daylight value tells which one is meant.
  const StampCase cases[] = {
      {1719835200, {0, 0, 14, 1, 7, 2024, 2}},    // 2024-07-01 12:00:00 UTC
      {1704067200, {0, 0, 1, 1, 1, 2024, 1}},     // 2024-01-01 00:00:00 UTC
      {0, {0, 0, 1, 1, 1, 1970, 1}},              // the epoch
      {951782400, {0, 0, 1, 29, 2, 2000, 1}},     // 2000-02-29 00:00:00 UTC
      {1711846799, {59, 59, 1, 31, 3, 2024, 1}},  // the last second before the change
      {1711846800, {0, 0, 3, 31, 3, 2024, 2}},    // the first second after it
      {1729990799, {59, 59, 2, 27, 10, 2024, 2}},
      {1729990800, {0, 0, 2, 27, 10, 2024, 1}},
  };
  for (const StampCase& c : cases) {
    const ScheduleTimeStamp got = SchedulerVer3::LocalTimeStamp(static_cast<time_t>(c.moment));
    // Compares the whole stamp at once, byte for byte. The fields are cast to int for the message
    // because byte-sized ones would print as characters.
    EXPECT_EQ(std::memcmp(&got, &c.stamp, sizeof got), 0)
        << c.moment << ": " << int(got.Year) << "-" << int(got.Month) << "-" << int(got.Day) << " " << int(got.Hour)
        << ":" << int(got.Minute) << ":" << int(got.Second) << " daylight " << int(got.Daylight);
  }
}

TEST_F(ZoneTest, MomentsTheStampCannotHoldGiveTheZeroStampWithDaylightOne) {
  SetZone("UTC0");
  const ScheduleTimeStamp fallback{0, 0, 0, 0, 0, 0, 1};
  // A moment before the epoch gets the fallback even though its year, 1969, would fit the field.
  // The largest value is a case of its own: its year does not even fit the int of the C library's
  // broken-down time.
  for (const int64_t moment : {int64_t(-1), int64_t(-86400), int64_t(1) << 41,  // about year 71700
                               std::numeric_limits<int64_t>::max()}) {
    const ScheduleTimeStamp got = SchedulerVer3::LocalTimeStamp(static_cast<time_t>(moment));
    EXPECT_EQ(std::memcmp(&got, &fallback, sizeof got), 0) << moment;
  }
  // The last second of year 65535 still fits.
  const int64_t last = DaysFromCivil(65536, 1, 1) * 86400 - 1;
  const ScheduleTimeStamp got = SchedulerVer3::LocalTimeStamp(static_cast<time_t>(last));
  const ScheduleTimeStamp expected{59, 59, 23, 31, 12, 65535, 1};
  EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0);
}

// ---- Last run error ----

struct LastRunCase {
  const char* name;
  enum Setup { kWithError, kWithoutError, kUnknownTask, kServiceFailure, kNoReply } setup;
  int32_t result;
  bool record_holds_error;
  // What the caller's record holds afterwards: empty, the serialized "no error", or an error.
  enum Blob { kEmpty, kNoError, kError } blob;
  uint32_t code;
};
void PrintTo(const LastRunCase& row, std::ostream* os) { *os << row.name; }

class LastRunErrorTest : public RunExportsTest, public ::testing::WithParamInterface<LastRunCase> {};

TEST_P(LastRunErrorTest, TheTasksErrorGoesToItsRecordAndTheOutcomeToTheErrorRecord) {
  const LastRunCase& c = GetParam();
  uint64_t id = AddTask();
  // The status 4242 and the text are not used by any other error here, so a match proves that the
  // task's own error was passed on unchanged.
  const std::vector<uint8_t> run_error = ServiceErrorBlob(4242, "the task's process failed");
  {
    auto lock = service.Lock();
    if (c.setup == LastRunCase::kWithError) state->last_run_errors[id] = run_error;
  }
  if (c.setup == LastRunCase::kUnknownTask) id += 100;
  if (c.setup == LastRunCase::kServiceFailure) service.AnswerStatus(83, 1317);
  if (c.setup == LastRunCase::kNoReply) service.BreakFrame(FrameFault::kCloseAfterRequest, 83);

  ErrorRecord last;
  // Both records start with an old error, so one that should end up empty must have been cleared
  // by the call.
  last.FillWithOldError();
  ErrorRecord blob;
  blob.FillWithOldError();
  EXPECT_EQ(ScheduleGetLastRunError(handle(), id, last.get(), blob.get()), c.result);
  if (c.record_holds_error)
    EXPECT_EQ(last.bytes(), run_error);
  else
    EXPECT_TRUE(last.empty());
  // When the task has an error, that error goes to its own record and the outcome stays empty. The
  // serialized "no error" appears only when the service finds nothing to report for the task.
  switch (c.blob) {
    case LastRunCase::kEmpty:
      EXPECT_TRUE(blob.empty());
      break;
    case LastRunCase::kNoError:
      EXPECT_EQ(blob.bytes(), NoErrorBlob());
      break;
    case LastRunCase::kError:
      EXPECT_EQ(blob.code(), c.code);
      break;
  }
  // Checked for each row, even the one without a reply: there the connection closes only after the
  // service has received the request.
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 83u);
  EXPECT_EQ(request.length, 20u);
  EXPECT_EQ(request.ShortId(), id);
  EXPECT_EQ(request.parameter(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Answers, LastRunErrorTest,
    ::testing::Values(LastRunCase{"TaskWithAnError", LastRunCase::kWithError, 1, true, LastRunCase::kEmpty, 0},
                      LastRunCase{"TaskWithoutAnError", LastRunCase::kWithoutError, 1, false, LastRunCase::kNoError, 0},
                      // "Not found" counts as success; the service's error is the outcome.
                      LastRunCase{"UnknownTask", LastRunCase::kUnknownTask, 1, false, LastRunCase::kError,
                                  ServiceStatusErrorCode(15000)},
                      LastRunCase{"ServiceFailure", LastRunCase::kServiceFailure, 0, false, LastRunCase::kError,
                                  ServiceStatusErrorCode(1317)},
                      // A transport failure is the outcome of the request, never the task's error.
                      LastRunCase{"NoReply", LastRunCase::kNoReply, 0, false, LastRunCase::kError,
                                  ServiceStatusErrorCode(15007)}),
    [](const ::testing::TestParamInfo<LastRunCase>& p) { return std::string(p.param.name); });

TEST_F(RunExportsTest, LastRunErrorChecksEmptyTheRecord) {
  ErrorRecord last;
  ErrorRecord blob;
  last.FillWithOldError();
  EXPECT_EQ(ScheduleGetLastRunError(handle(), 0, last.get(), blob.get()), 0);
  ExpectMissingArgument(blob);
  EXPECT_TRUE(last.empty());
  // Without a record for the task's error the call has no purpose, so the record is required. The
  // outcome record, by contrast, may be null.
  EXPECT_EQ(ScheduleGetLastRunError(handle(), 5, nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
  // The first call emptied the record, so it is filled again to show that this path clears it too.
  last.FillWithOldError();
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleGetLastRunError(&none, 5, last.get(), blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_TRUE(last.empty());
  // All three calls were refused before anything was sent.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(RunExportsTest, LastRunErrorWithoutAnErrorRecordDropsTheOutcome) {
  const uint64_t id = AddTask();
  ErrorRecord last;
  // The task has no error, so the service's "no error" would go to the outcome record. As none is
  // given, it is dropped and must not end up in the task's record.
  EXPECT_EQ(ScheduleGetLastRunError(handle(), id, last.get(), nullptr), 1);
  EXPECT_TRUE(last.empty());
}

}  // namespace
