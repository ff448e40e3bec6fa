// Schedule settings of a management task written into native records and read back, the
// management run state of a record, and the run statistics of a task over its records, through
// the fake service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "support/conversion_fixture.h"

// Checks the conversion of schedule settings to native records and back, and the state and
// statistics computed from such records. Some settings live in the record's fields and flag words,
// while the retry count, retry interval and activation delay are values the service keeps per task
// id, so tests look in both places. Writing changes the entry and sends setter requests; reading
// takes a list of entries and asks the service again. The statistics tests build run histories by
// hand and compare the combined result. Stamps are read as local time, so the zone is set to UTC
// before the first test.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Setter codes of the values the service keeps per task.
constexpr uint32_t kRetryIntervalSet = 49;
// The matching getter is 52, which the refusal test makes fail.
constexpr uint32_t kRetriesMaxSet = 51;
constexpr uint32_t kMaxDelaySet = 53;

// FlagsEx and FlagsEx2 bits as the service's flag tables name them.
constexpr uint32_t kRetryFailed = 0x8000;
// Marks that a timeout is set. kRunAfterDelay is added to it only for action 2, so the pair
// encodes both the timeout's presence and the action.
constexpr uint32_t kMaxDelayForTrigger = 0x20000;
constexpr uint32_t kUnique = 0x100000;
// Writing a schedule sets exactly one of kUnique and kExclusive. A record with neither can still
// be read and counts as not unique.
constexpr uint32_t kExclusive = 0x200000;
constexpr uint32_t kRunAfterDelay = 0x400000;
// This bit and kSleepIntervalInUtc belong to FlagsEx2; the ones above are in FlagsEx.
constexpr uint32_t kPreventFromSleeping = 0x1;
constexpr uint32_t kSleepIntervalInUtc = 0x20;

// 2024-01-01 00:00:00 UTC; the tests run with TZ=UTC so that local stamps read as UTC.
constexpr int64_t kBase = 1704067200;

class UtcZone : public ::testing::Environment {
 public:
  void SetUp() override {
    // The last argument replaces a TZ value already in the environment, and tzset then makes the C
    // library take it up.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// Registered during static initialization, before the tests are started. GoogleTest owns the
// object, so it is not deleted here; the variable exists only to make the call happen.
const ::testing::Environment* const kUtcZone = ::testing::AddGlobalTestEnvironment(new UtcZone);

// Builds the stamp from UTC fields, which equal local time under the zone set above.
ScheduleTimeStamp Stamp(int64_t seconds) {
  std::tm f{};
  const std::time_t t = static_cast<std::time_t>(seconds);
  gmtime_r(&t, &f);
  ScheduleTimeStamp s{};
  s.Second = static_cast<uint8_t>(f.tm_sec);
  s.Minute = static_cast<uint8_t>(f.tm_min);
  s.Hour = static_cast<uint8_t>(f.tm_hour);
  s.Day = static_cast<uint8_t>(f.tm_mday);
  // tm_mon counts from 0 and tm_year from 1900: kBase gives 0 and 124, stored as month 1 and year
  // 2024.
  s.Month = static_cast<uint8_t>(f.tm_mon + 1);
  s.Year = static_cast<uint16_t>(f.tm_year + 1900);
  s.Daylight = SCHEDULE_DAYLIGHT_STANDARD;
  return s;
}

// Starts from the defaults of a new management task, so a test states only the settings it is
// about.
TaskSchedule DefaultSchedule() {
  Task task;
  InitManagementTask(task);
  return task.schedule;
}

class ScheduleConversionTest : public ConversionTest {
 protected:
  NativeTaskList One(const SharedEntry& entry) { return NativeTaskList{entry}; }
};

TEST_F(ScheduleConversionTest, AnEntryWithoutRecordIsRefused) {
  NativeTaskEntry entry;
  const Common::Error e = ScheduleToTaskParam(DefaultSchedule(), entry, manager);
  EXPECT_EQ(e.Code(), kErrorTaskParametersPointerNull);
  // 9 is not a state the conversion yields, so finding it afterwards proves the output was not
  // written.
  uint8_t state = 9;
  EXPECT_EQ(TaskParam2State(entry, state).Code(), kErrorTaskParametersPointerNull);
  EXPECT_EQ(state, 9);
}

// 0xFFFFFFFF means no timeout. The action is then not stored anywhere, so action 2 reads back as
// 1.
TEST_F(ScheduleConversionTest, NoActivationTimeoutSetsNoDelayBitsWhateverTheAction) {
  for (uint8_t action : {uint8_t(1), uint8_t(2)}) {
    SharedEntry entry = StoredEntry();
    // A bit set beforehand shows that FlagsLater is left as it was, neither cleared nor filled.
    entry->record->FlagsLater = 0x10;
    TaskSchedule schedule = DefaultSchedule();
    schedule.activation_timeout = 0xFFFFFFFF;
    schedule.activation_action = action;
    service.ClearLog();
    ASSERT_FALSE(ScheduleToTaskParam(schedule, *entry, manager));
    EXPECT_EQ(entry->record->FlagsEx & (kMaxDelayForTrigger | kRunAfterDelay), 0u);
    EXPECT_EQ(entry->record->FlagsLater, 0x10u);
    EXPECT_EQ(CountRequests(kMaxDelaySet), 0u);

    TaskSchedule back = DefaultSchedule();
    ASSERT_FALSE(TaskParams2Schedule(One(entry), back, manager));
    EXPECT_EQ(back.activation_timeout, 0xFFFFFFFFu);
    EXPECT_EQ(back.activation_action, 1);
  }
}

TEST_F(ScheduleConversionTest, ActivationTimeoutSetsTheDelayBitsAndEveryLaterBitButStartup) {
  struct Case {
    uint8_t action;
    uint32_t flags_ex;
  };
  for (const Case& c : {Case{1, kMaxDelayForTrigger}, Case{2, kMaxDelayForTrigger | kRunAfterDelay}}) {
    SharedEntry entry = StoredEntry();
    TaskSchedule schedule = DefaultSchedule();
    schedule.activation_timeout = 60;
    schedule.activation_action = c.action;
    ASSERT_FALSE(ScheduleToTaskParam(schedule, *entry, manager));
    EXPECT_EQ(entry->record->FlagsEx & (kMaxDelayForTrigger | kRunAfterDelay), c.flags_ex);
    // All 32 bits except 0x2, the startup bit. The default test above shows that this happens only
    // when a timeout is set.
    EXPECT_EQ(entry->record->FlagsLater, 0xFFFFFFFDu);
    uint32_t delay = 0;
    ASSERT_TRUE(StoredNumber(entry->id, kMaxDelaySet, &delay));
    EXPECT_EQ(delay, 60u);

    TaskSchedule back = DefaultSchedule();
    ASSERT_FALSE(TaskParams2Schedule(One(entry), back, manager));
    EXPECT_EQ(back.activation_timeout, 60u);
    EXPECT_EQ(back.activation_action, c.action);
  }
}

TEST_F(ScheduleConversionTest, UniqueRunSelectsUniqueOrExclusive) {
  for (uint8_t unique : {uint8_t(0), uint8_t(1)}) {
    SharedEntry entry = StoredEntry();
    TaskSchedule schedule = DefaultSchedule();
    schedule.unique_run = unique;
    ASSERT_FALSE(ScheduleToTaskParam(schedule, *entry, manager));
    EXPECT_EQ(entry->record->FlagsEx & (kUnique | kExclusive), unique ? kUnique : kExclusive);
  }
  // A record with neither bit reads back as not unique.
  SharedEntry plain = StoredEntry();
  // Reading asks the service for both retry values, and this record was never written by the
  // conversion, so they are stored by hand. The delay is not needed, because its flag is not set.
  StoreNumber(plain->id, kRetriesMaxSet, 0);
  StoreNumber(plain->id, kRetryIntervalSet, 0);
  TaskSchedule back = DefaultSchedule();
  // Starts at the opposite value, so that the 0 below must come from the conversion.
  back.unique_run = 1;
  ASSERT_FALSE(TaskParams2Schedule(One(plain), back, manager));
  EXPECT_EQ(back.unique_run, 0);
}

TEST_F(ScheduleConversionTest, EverySettingSurvivesTheRoundTrip) {
  SharedEntry entry = StoredEntry();
  TaskSchedule schedule = DefaultSchedule();
  schedule.retry_failed = 1;
  schedule.retry_count = 3;
  schedule.retry_interval = 600;
  schedule.activation_timeout = 120;
  schedule.activation_action = 2;
  schedule.unique_run = 1;
  schedule.prevent_sleep = 1;
  schedule.sleep_interval_utc = 1;
  // The order is second, minute, hour, so this is 22:30:05.
  schedule.sleep_interval_start = ScheduleTimeOfDay{5, 30, 22};
  schedule.sleep_interval_duration = 3600;
  schedule.sleep_interval_days = 0x41;
  schedule.sleep_interval_inverted = 1;
  schedule.exec_delay = 77;
  ASSERT_FALSE(ScheduleToTaskParam(schedule, *entry, manager));

  const task_parameters& r = *entry->record;
  EXPECT_EQ(r.FlagsEx & kRetryFailed, kRetryFailed);
  EXPECT_EQ(r.FlagsEx2 & (kPreventFromSleeping | kSleepIntervalInUtc), kPreventFromSleeping | kSleepIntervalInUtc);
  // Days and inversion share one byte: 0x41 for the days plus 0x80 for inverted gives 0xC1.
  // Reading has to split them again.
  EXPECT_EQ(r.SleepIntervalMask, 0xC1);
  EXPECT_EQ(r.SleepIntervalStart.Hour, 22);
  EXPECT_EQ(r.SleepIntervalStart.Minute, 30);
  EXPECT_EQ(r.SleepIntervalStart.Second, 5);
  EXPECT_EQ(r.SleepIntervalDuration, 3600u);
  EXPECT_EQ(r.ExecDelay, 77u);
  uint32_t value = 0;
  ASSERT_TRUE(StoredNumber(entry->id, kRetriesMaxSet, &value));
  EXPECT_EQ(value, 3u);
  ASSERT_TRUE(StoredNumber(entry->id, kRetryIntervalSet, &value));
  EXPECT_EQ(value, 600u);

  // Zeroed instead of filled with defaults, so a setting that is not read back cannot pass by
  // chance.
  TaskSchedule back{};
  ASSERT_FALSE(TaskParams2Schedule(One(entry), back, manager));
  EXPECT_EQ(back.retry_failed, 1);
  EXPECT_EQ(back.retry_count, 3u);
  EXPECT_EQ(back.retry_interval, 600u);
  EXPECT_EQ(back.activation_timeout, 120u);
  EXPECT_EQ(back.activation_action, 2);
  EXPECT_EQ(back.unique_run, 1);
  EXPECT_EQ(back.prevent_sleep, 1);
  EXPECT_EQ(back.sleep_interval_utc, 1);
  EXPECT_EQ(back.sleep_interval_start.Hour, 22);
  EXPECT_EQ(back.sleep_interval_start.Minute, 30);
  EXPECT_EQ(back.sleep_interval_start.Second, 5);
  EXPECT_EQ(back.sleep_interval_duration, 3600u);
  EXPECT_EQ(back.sleep_interval_days, 0x41);
  EXPECT_EQ(back.sleep_interval_inverted, 1);
  EXPECT_EQ(back.exec_delay, 77u);
}

// Writing through the list form wraps the error twice: conversion failed, request failed, service
// status. Reading has no outer conversion layer, so there the request error comes first.
TEST_F(ScheduleConversionTest, ARefusedValueFailsWithTheServicesErrorAsReason) {
  SharedEntry entry = StoredEntry();
  service.AnswerStatus(kRetryIntervalSet, 7);
  NativeTaskList list = One(entry);
  const Common::Error e = ScheduleToTaskParams(DefaultSchedule(), list, manager);
  ASSERT_EQ(e.Code(), kErrorConvertScheduleToNative);
  EXPECT_EQ(e.Reason().Code(), kErrorConvertRequestFailed);
  // Status 7 becomes 0x90000 + 2007, which is 0x907D7.
  EXPECT_EQ(e.Reason().Reason().Code(), 0x90000u + 7 + 2000);
  // The steps after the refused value are not done.
  EXPECT_EQ(entry->record->FlagsEx & (kUnique | kExclusive), 0u);

  // Drops the fault on the interval setter, so that the getter is the only request that fails
  // next.
  service.ClearFaults();
  service.AnswerStatus(52, 7);  // the retries getter
  TaskSchedule back = DefaultSchedule();
  const Common::Error r = TaskParams2Schedule(list, back, manager);
  EXPECT_EQ(r.Code(), kErrorConvertRequestFailed);
  EXPECT_EQ(r.Reason().Code(), 0x90000u + 7 + 2000);
}

// An empty list is a success, not an error: the caller's values stay and the service is not asked.
TEST_F(ScheduleConversionTest, AnEmptyListLeavesTheScheduleAlone) {
  TaskSchedule schedule = DefaultSchedule();
  schedule.exec_delay = 5;
  schedule.retry_count = 9;
  ASSERT_FALSE(TaskParams2Schedule(NativeTaskList{}, schedule, manager));
  EXPECT_EQ(schedule.exec_delay, 5u);
  EXPECT_EQ(schedule.retry_count, 9u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// Bit 0x4 of the read-only flags matters only for native state 1, which gives 2 with it and 0
// without. Native 0 gives 1 and native 2 gives 4 either way. Native 3 is refused and the output
// keeps its old value.
TEST(TaskParam2State, FollowsTheStateTable) {
  struct Case {
    uint8_t native;
    uint32_t ro_flags;
    uint8_t state;
  };
  for (const Case& c : {Case{0, 0, 1}, Case{0, 0x4, 1}, Case{1, 0x4, 2}, Case{1, 0, 0}, Case{1, 0x1, 0},
                        Case{2, 0, 4}, Case{2, 0x4, 4}}) {
    NativeTaskEntry entry;
    entry.record = NewNativeRecord();
    entry.record->State = c.native;
    entry.record->ReadOnlyFlags = c.ro_flags;
    uint8_t state = 99;
    ASSERT_FALSE(TaskParam2State(entry, state));
    EXPECT_EQ(state, c.state) << int(c.native) << " " << c.ro_flags;
  }
  NativeTaskEntry other;
  other.record = NewNativeRecord();
  other.record->State = 3;
  uint8_t state = 99;
  EXPECT_EQ(TaskParam2State(other, state).Code(), kErrorTaskStateNotSupported);
  EXPECT_EQ(state, 99);
}

// ---- Statistics ----

class StatisticsTest : public ConversionTest {
 protected:
  // An idle record the service knows, with the given run history (0: stamp not set).
  SharedEntry Idle(int64_t tried, int64_t start, int64_t exit, uint32_t exit_code = 0, uint32_t last_error = 0,
                   uint32_t fail_flags = 0) {
    SharedEntry entry = StoredEntry();
    task_parameters& r = *entry->record;
    // Zero is skipped and not converted, since Stamp(0) would be a real date in 1970 and not an
    // unset stamp.
    if (tried != 0) r.LastTried = Stamp(tried);
    if (start != 0) r.Last.Started = Stamp(start);
    if (exit != 0) r.Last.Exited = Stamp(exit);
    r.Last.ExitCode = exit_code;
    r.LastError = last_error;
    r.LastTryFailFlags = fail_flags;
    return entry;
  }

  TaskStatistics Compute(const NativeTaskList& list) {
    TaskStatistics s{};
    const Common::Error e = TaskParams2Statistics(list, s, manager);
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void.
    EXPECT_FALSE(e) << e.Code();
    return s;
  }
};

TEST_F(StatisticsTest, AnEmptyListGivesAllZero) {
  TaskStatistics s;
  // Filled with a pattern so that the zeros below must have been written.
  std::memset(&s, 0x5A, sizeof s);
  // The conversion frees the buffer it finds here, so the pattern must not be left in the pointer.
  s.exit_error = ScheduleErrorBlob{nullptr, 0};
  ASSERT_FALSE(TaskParams2Statistics(NativeTaskList{}, s, manager));
  EXPECT_EQ(s.last_run_time, 0);
  EXPECT_EQ(s.next_run_time, 0);
  EXPECT_EQ(s.next_retry_time, 0);
  EXPECT_EQ(s.retries_left, 0u);
  EXPECT_EQ(s.last_exit_code, 0u);
  EXPECT_EQ(s.last_result, 0);
  EXPECT_EQ(s.state, 0);
  EXPECT_EQ(s.failed_conditions, 0u);
  EXPECT_EQ(s.exit_error.data, nullptr);
  EXPECT_EQ(s.exit_error.size, 0u);
}

TEST_F(StatisticsTest, ResultOfAnIdleRecordFollowsItsRunHistory) {
  struct Case {
    const char* what;
    int64_t tried, start, exit;
    uint32_t exit_code, last_error, fail_flags;
    uint8_t result;
  };
  // Result 2 is a good run, 8 a failed one and 16 an attempt later than the last run. An exit that
  // is unset or before the start counts as failed. Tried at 300 after a run from 100 to 200 gives
  // 16 even with exit code 1, but fail flag 0x40 makes the attempt not count, and the run's own 2
  // or 8 comes back.
  const Case cases[] = {
      {"ran and exited", 0, 100, 200, 0, 0, 0, 2},
      {"tried before the run", 50, 100, 200, 0, 0, 0, 2},
      {"no exit", 0, 100, 0, 0, 0, 0, 8},
      {"exit before start", 0, 200, 100, 0, 0, 0, 8},
      {"exit code", 100, 100, 200, 1, 0, 0, 8},
      {"last error", 0, 100, 200, 0, 5, 0, 8},
      {"tried after every run", 300, 100, 200, 0, 0, 0, 16},
      {"tried after every run, failed", 300, 100, 200, 1, 0, 0, 16},
      {"only once a day held it", 300, 100, 200, 0, 0, 0x40, 2},
      {"only once a day, failed", 300, 100, 200, 1, 0, 0x40, 8},
      {"tried, never ran", 300, 0, 0, 0, 0, 0, 16},
  };
  for (const Case& c : cases) {
    // Keeps 0 as "not set" and moves other values to kBase, so 300 becomes 1704067500.
    auto at = [](int64_t t) { return t == 0 ? 0 : kBase + t; };
    const TaskStatistics s =
        Compute({Idle(at(c.tried), at(c.start), at(c.exit), c.exit_code, c.last_error, c.fail_flags)});
    EXPECT_EQ(s.last_result, c.result) << c.what;
    EXPECT_EQ(s.state, 1) << c.what;
    // This is the start of the run, not the attempt: the row that was tried at 300 but never ran
    // expects 0.
    EXPECT_EQ(s.last_run_time, at(c.start)) << c.what;
    EXPECT_EQ(s.last_exit_code, c.exit_code) << c.what;
  }
}

TEST_F(StatisticsTest, ARecordThatNeverRanHasNoResultTime) {
  EXPECT_EQ(Compute({Idle(0, 0, 0)}).last_result, 0);
}

// A record without an exit is dated by its start, so the failure at 200 beats the success at 100
// in both list orders. One running record sets the result to 0, yet its start still counts as the
// last run time.
TEST_F(StatisticsTest, TheLatestResultWinsUnlessARecordIsRunning) {
  SharedEntry succeeded = Idle(0, kBase + 50, kBase + 100);  // result 2 at 100
  SharedEntry failed = Idle(0, kBase + 200, 0);              // result 8 at 200
  EXPECT_EQ(Compute({succeeded, failed}).last_result, 8);
  EXPECT_EQ(Compute({failed, succeeded}).last_result, 8);

  SharedEntry running = Idle(0, kBase + 300, 0);
  running->record->State = 2;
  const TaskStatistics s = Compute({succeeded, failed, running});
  EXPECT_EQ(s.state, 4);
  EXPECT_EQ(s.last_result, 0);
  EXPECT_EQ(s.last_run_time, kBase + 300);
}

// The fields follow different rules. Exit code and exit error come from the latest start, the
// result from the latest exit, so b supplies the first two and c the last. The next run is the
// earliest of 5000, 3000 and 4000, and the retries add up: 2 + 5 = 7.
TEST_F(StatisticsTest, AggregatesTimesCountsAndTheLatestRunsExitData) {
  SharedEntry a = Idle(0, kBase + 100, kBase + 150, 3);
  a->record->NextTry = Stamp(kBase + 5000);
  a->record->NextRetry = Stamp(kBase + 700);
  a->record->RetriesLeft = 2;
  SharedEntry b = Idle(0, kBase + 400, kBase + 450, 4);
  b->record->NextTry = Stamp(kBase + 3000);
  b->record->RetriesLeft = 5;
  SharedEntry c = Idle(0, kBase + 400, kBase + 460, 6);  // ties with b: the first one counts
  c->record->NextTry = Stamp(kBase + 4000);
  c->record->NextRetry = Stamp(kBase + 900);
  {
    auto lock = service.Lock();
    // Only a and b get exit data. They differ in length and content, so the check below shows
    // whose was taken.
    extensions->exit_errors[a->id] = ExitErrorValue{{1, 2, 3}, 0, 95};
    extensions->exit_errors[b->id] = ExitErrorValue{{9, 8, 7, 6}, 0, 95};
  }

  TaskStatistics s{};
  // Must come from ScheduleAllocMemory, because the conversion releases it before storing the new
  // buffer.
  s.exit_error.data = static_cast<uint8_t*>(ScheduleAllocMemory(16));  // freed by the conversion
  s.exit_error.size = 16;
  ASSERT_FALSE(TaskParams2Statistics({a, b, c}, s, manager));
  EXPECT_EQ(s.last_run_time, kBase + 400);
  EXPECT_EQ(s.last_exit_code, 4u);
  ASSERT_EQ(s.exit_error.size, 4u);
  ASSERT_NE(s.exit_error.data, nullptr);
  EXPECT_EQ(std::vector<uint8_t>(s.exit_error.data, s.exit_error.data + 4), (std::vector<uint8_t>{9, 8, 7, 6}));
  EXPECT_EQ(s.next_run_time, kBase + 3000);
  EXPECT_EQ(s.next_retry_time, kBase + 900);  // the last one in list order
  EXPECT_EQ(s.retries_left, 7u);
  EXPECT_EQ(s.last_result, 8);  // c's, the latest result: a non-zero exit code
  // The new buffer belongs to the caller.
  ScheduleFreeMemory(s.exit_error.data);
}

TEST_F(StatisticsTest, FailedConditionsOfAnExaminedWaitingRecordAreMapped) {
  struct Case {
    uint32_t native;
    uint8_t battery;
    uint32_t value;
  };
  // Rows with several bits check only the combined value. Bit 0x4000 depends on the battery level:
  // 0 gives 0x100 and 40 gives 0x4000.
  const Case cases[] = {
      {0x1 | 0x4 | 0x10, 0, 0x200 | 0x400 | 0x800},
      {0x40 | 0x80 | 0x100 | 0x200, 0, 0x1 | 0x2 | 0x10 | 0x8},
      {0x400 | 0x800 | 0x1000 | 0x2000, 0, 0x4 | 0x20 | 0x80 | 0x1000},
      {0x4000, 0, 0x100},
      {0x4000, 40, 0x4000},
      {0x8000 | 0x10000 | 0x20000, 0, 0x20000 | 0x8000 | 0x10000},
      {0x40000 | 0x80000 | 0x100000, 0, 0x40000 | 0x80000 | 0x100000},
      {0x2 | 0x8 | 0x20 | 0x200000 | 0x80000000u, 0, 0},  // not in the table: dropped
  };
  for (const Case& c : cases) {
    SharedEntry waiting = StoredEntry();
    waiting->record->State = 1;
    // State 1 needs this bit to count as examined; without it the fail flags are ignored.
    waiting->record->ReadOnlyFlags = 0x4;
    waiting->record->LastTryFailFlags = c.native;
    waiting->record->BatteryLevel = c.battery;
    const TaskStatistics s = Compute({waiting});
    EXPECT_EQ(s.failed_conditions, c.value) << std::hex << c.native;
    EXPECT_EQ(s.state, 2);
  }
  // Not yet examined: nothing is read.
  SharedEntry unexamined = StoredEntry();
  unexamined->record->State = 1;
  unexamined->record->LastTryFailFlags = 0x1;
  SharedEntry examined = StoredEntry();
  examined->record->State = 1;
  examined->record->ReadOnlyFlags = 0x4;
  examined->record->LastTryFailFlags = 0x80;
  // Only 0x80 from the examined record arrives, as 0x2. The combined state is that record's 2, not
  // the 0 of the unexamined one.
  const TaskStatistics s = Compute({unexamined, examined});
  EXPECT_EQ(s.failed_conditions, 0x2u);
  EXPECT_EQ(s.state, 2);
}

// The good record comes first, so its times could already have been taken over when the odd one
// fails. That 42 and 0 remain shows that the output is filled only after the whole list has been
// converted.
TEST_F(StatisticsTest, AnUnknownStateFailsTheStatisticsAndLeavesThemAlone) {
  SharedEntry good = Idle(0, kBase + 10, kBase + 20);
  SharedEntry odd = StoredEntry();
  odd->record->State = 3;
  TaskStatistics s{};
  s.retries_left = 42;
  const Common::Error e = TaskParams2Statistics({good, odd}, s, manager);
  ASSERT_EQ(e.Code(), kErrorConvertNativeToStatistics);
  EXPECT_EQ(e.Reason().Code(), kErrorTaskStateNotSupported);
  EXPECT_EQ(s.retries_left, 42u);
  EXPECT_EQ(s.last_run_time, 0);
}

TEST_F(StatisticsTest, AnUnsetNextTryIsComputedFromTheTrigger) {
  // Enabled daily time trigger at 12:00:00: it runs within a day of now.
  SharedEntry entry = StoredEntry();
  task_parameters& r = *entry->record;
  // Bit 0x1 enables the record; the last check leaves it out.
  r.Flags = 0x1 | 0x10;
  r.Type = 0;
  r.Time = ScheduleTimeOfDay{0, 0, 12};
  r.Begin = ScheduleDate{1, 1, 2020};
  // Starts from a valid stamp and breaks only the month, so the stamp is filled in but cannot be
  // used, and the trigger has to supply the time.
  r.NextTry = Stamp(kBase);
  r.NextTry.Month = 13;  // not a valid stamp
  // Taken before the conversion reads the clock, so the computed run cannot lie before it.
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const TaskStatistics s = Compute({entry});
  EXPECT_GT(s.next_run_time, now - 1);
  EXPECT_LE(s.next_run_time, now + 86400);
  // Seconds into the day: 43200 is noon, which holds for the local trigger time only because the
  // zone is UTC.
  EXPECT_EQ((s.next_run_time % 86400), 12 * 3600);

  // A disabled record has no next run.
  r.Flags = 0x10;
  // r refers to the entry's own record, so this call sees the changed flags. NextTry is still
  // invalid, so the 0 comes from the missing enable bit.
  EXPECT_EQ(Compute({entry}).next_run_time, 0);
}

}  // namespace
