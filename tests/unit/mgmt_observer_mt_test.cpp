// The observer thread of a manager against the fake service: changes posted to the service's
// change wait reach the global and task callbacks, and the thread ends with a disconnect.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/ver2/lib/conv_err.h"
#include "support/hang_watchdog.h"
#include "support/mgmt_ops_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

constexpr auto kPatience = std::chrono::seconds(20);

struct TaskEvent {
  ScheduleManagementGuid guid{};
  uint8_t state = 0;
  uint32_t code = 0;
  uint32_t reason_code = 0;
  void* context = nullptr;
};

// What the callbacks saw. The global callback has no context: it reports to the one instance.
struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint32_t> globals;
  std::vector<TaskEvent> tasks;
  uint64_t* handle_for_nested_call = nullptr;
  int32_t nested_result = -1;

  bool WaitGlobals(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kPatience, [&] { return globals.size() >= n; });
  }
  bool WaitTasks(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kPatience, [&] { return tasks.size() >= n; });
  }
};

Seen* g_seen = nullptr;

void OnGlobal(uint32_t change) {
  std::lock_guard<std::mutex> lock(g_seen->mutex);
  g_seen->globals.push_back(change);
  g_seen->cv.notify_all();
}

void OnTask(const ScheduleManagementGuid* task, uint8_t state, ScheduleErrorBlob* error, void* context) {
  TaskEvent event;
  event.guid = *task;
  event.state = state;
  const Common::Error chain = Common::DeserializeError(error->data, error->size);
  event.code = chain.Code();
  event.reason_code = chain.Reason().Code();
  event.context = context;
  Seen* seen = static_cast<Seen*>(context);
  if (seen->handle_for_nested_call != nullptr) {
    // A callback may call the manager's operations: the observer holds no lock now.
    ErrorRecord record;
    seen->nested_result = ScheduleManagementStop(seen->handle_for_nested_call, task, 1, record.get());
  }
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->tasks.push_back(event);
  seen->cv.notify_all();
}

class ObserverTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    g_seen = &seen;
  }

  void TearDown() override {
    ManagementServiceTest::TearDown();
    g_seen = nullptr;
  }

  void Post(uint32_t wait_id, uint64_t key, uint32_t type, uint32_t reason = 0) {
    Change change;
    change.key = key;
    change.type = type;
    change.reason = reason;
    PostChange(service, *run, wait_id, change);
  }

  void SetStatusFlags(uint32_t flags) {
    std::lock_guard<std::mutex> lock(services->mutex);
    std::memcpy(services->status_record.data() + Wire::kRecordExecFlags, &flags, 4);
  }

  Seen seen;
};

TEST_F(ObserverTest, GlobalChangesReachTheGlobalCallback) {
  ScheduleManagementSetGlobalStateChangeCallback(&handle, &OnGlobal);
  ASSERT_NE(manager().observer, nullptr);
  Post(1, 0, 10);
  Post(1, 0, 11);
  ASSERT_TRUE(seen.WaitGlobals(2));
  SetStatusFlags(0x20000000);
  Post(1, 0, 13);
  ASSERT_TRUE(seen.WaitGlobals(3));
  SetStatusFlags(0x2);
  Post(1, 0, 13);
  ASSERT_TRUE(seen.WaitGlobals(4));
  Post(1, 0, 14);
  ASSERT_TRUE(seen.WaitGlobals(5));
  SetStatusFlags(0);
  Post(1, 0, 14);
  ASSERT_TRUE(seen.WaitGlobals(6));
  for (uint32_t code : {108u, 106u, 14u}) service.AnswerStatus(code, 31);
  Post(1, 0, 13);
  ASSERT_TRUE(seen.WaitGlobals(7));
  std::lock_guard<std::mutex> lock(seen.mutex);
  EXPECT_EQ(seen.globals, (std::vector<uint32_t>{1, 2, 4, 8, 0x20, 0x10, 8}));
}

TEST_F(ObserverTest, TaskChangesCarryStateAndTheUnexpectedConditionsError) {
  task_parameters idle = NativeRecord(kSampleGuidText);
  const uint64_t idle_id = AddNative(idle);
  task_parameters running = NativeRecord(u"00000002-0000-0000-0000-000000000000");
  running.State = 2;
  const uint64_t running_id = AddNative(running);
  task_parameters waiting = NativeRecord(u"00000003-0000-0000-0000-000000000000");
  waiting.State = 1;
  waiting.ReadOnlyFlags = 0x4;
  const uint64_t waiting_id = AddNative(waiting);
  task_parameters unexamined = NativeRecord(u"00000004-0000-0000-0000-000000000000");
  unexamined.State = 1;
  const uint64_t unexamined_id = AddNative(unexamined);
  const uint64_t unmanaged_id = AddNative(NativeRecord(u""));
  task_parameters unknown_state = NativeRecord(u"00000005-0000-0000-0000-000000000000");
  unknown_state.State = 3;
  const uint64_t unknown_state_id = AddNative(unknown_state);

  ScheduleManagementSetTaskStateChangeCallback(&handle, &OnTask, &seen);
  Post(1, unmanaged_id, 7, 1234);      // no callback for a task without GUID text
  Post(1, unknown_state_id, 7, 1234);  // nor for a native state without a management state
  Post(1, 0x7777, 7, 1234);            // nor for a task the service does not have
  Post(1, idle_id, 7, 1234);
  Post(1, running_id, 7, 1234);
  Post(1, waiting_id, 5);
  Post(1, idle_id, 5);
  Post(1, unexamined_id, 7, 99);
  ASSERT_TRUE(seen.WaitTasks(5));

  Common::Error converted;
  SchedulerVer3::ConvertError(converted, 1234, 0);
  Common::Error converted99;
  SchedulerVer3::ConvertError(converted99, 99, 0);

  std::lock_guard<std::mutex> lock(seen.mutex);
  ASSERT_EQ(seen.tasks.size(), 5u);
  const ScheduleManagementGuid sample = SampleGuid();
  EXPECT_TRUE(std::memcmp(&seen.tasks[0].guid, &sample, sizeof sample) == 0);
  EXPECT_EQ(seen.tasks[0].state, 1);
  EXPECT_EQ(seen.tasks[0].code, kErrorUnexpectedConditions);
  EXPECT_EQ(seen.tasks[0].reason_code, converted.Code());
  EXPECT_EQ(seen.tasks[0].context, &seen);
  EXPECT_EQ(seen.tasks[1].guid.Data1, 2u);
  EXPECT_EQ(seen.tasks[1].state, 4);
  EXPECT_EQ(seen.tasks[1].code, 0u);
  EXPECT_EQ(seen.tasks[2].guid.Data1, 3u);
  EXPECT_EQ(seen.tasks[2].state, 2);
  EXPECT_EQ(seen.tasks[2].code, 0u);
  EXPECT_EQ(seen.tasks[3].state, 1);
  EXPECT_EQ(seen.tasks[3].code, 0u);  // conditions not met goes only to the trace
  EXPECT_EQ(seen.tasks[4].guid.Data1, 4u);
  EXPECT_EQ(seen.tasks[4].state, 0);
  EXPECT_EQ(seen.tasks[4].code, kErrorUnexpectedConditions);
  EXPECT_EQ(seen.tasks[4].reason_code, converted99.Code());
}

TEST_F(ObserverTest, ACallbackMayCallTheManagersOperations) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  seen.handle_for_nested_call = &handle;
  ScheduleManagementSetTaskStateChangeCallback(&handle, &OnTask, &seen);
  Post(1, id, 3);
  ASSERT_TRUE(seen.WaitTasks(1));
  EXPECT_EQ(seen.nested_result, 1);
}

TEST_F(ObserverTest, DisconnectEndsTheThreadAndALaterRegistrationStartsAFreshOne) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  ScheduleManagementSetTaskStateChangeCallback(&handle, &OnTask, &seen);
  Post(1, id, 3);
  ASSERT_TRUE(seen.WaitTasks(1));
  {
    // The observer is (or soon will be) in its wait; the disconnect must end it either way.
    auto lock = service.Lock();
    service.changed().wait_for(lock, kPatience, [&] { return run->waits_blocked > 0; });
  }
  ErrorRecord record;
  ASSERT_EQ(ScheduleManagementDisconnect(&handle, record.get()), 1);
  EXPECT_EQ(manager().observer, nullptr);

  // A second registration while no thread runs starts one; setting it again starts no second.
  ASSERT_EQ(ScheduleManagementConnectLocal(&handle, nullptr), 1);
  ScheduleManagementSetTaskStateChangeCallback(&handle, &OnTask, &seen);
  auto* observer = manager().observer;
  ASSERT_NE(observer, nullptr);
  ScheduleManagementSetGlobalStateChangeCallback(&handle, &OnGlobal);
  EXPECT_EQ(manager().observer, observer);
  Post(2, id, 3);
  ASSERT_TRUE(seen.WaitTasks(2));
}

TEST_F(ObserverTest, AnUnconnectedManagerRetriesUntilStopped) {
  uint64_t other = 0;
  ScheduleManagementInit(&other, 7, 0);
  ScheduleManagementSetTaskStateChangeCallback(&other, &OnTask, &seen);
  ASSERT_NE(ManagerOf(&other)->observer, nullptr);
  ScheduleManagementDestroy(&other);  // joins the retrying thread
  EXPECT_EQ(other, 0u);
}

TEST_F(ObserverTest, NullCallbackStartsNoThread) {
  ScheduleManagementSetTaskStateChangeCallback(&handle, nullptr, &seen);
  ScheduleManagementSetGlobalStateChangeCallback(&handle, nullptr);
  EXPECT_EQ(manager().observer, nullptr);
}

void IgnoreGlobal(uint32_t) {}

// A service whose change waits cannot be used: each failure costs the observer a pause of a
// second, so it sends only a few requests in two seconds.
struct FailingWaits {
  const char* name;
  void (*arrange)(FakeService& service);
};

const FailingWaits kFailingWaits[] = {
    {"WaitFailsWithAnError", [](FakeService& s) { s.AnswerStatus(93, 31); }},
    {"WaitFailsWithNoError", [](FakeService& s) { s.AnswerStatus(93, 31, NoErrorBlob()); }},
    {"WaitFailsWithAnEmptyBlob", [](FakeService& s) { s.AnswerStatus(93, 31, std::vector<uint8_t>{}); }},
    {"WaitIdIsZero", [](FakeService& s) { s.AnswerStatus(7, 0); }},  // the echoed request holds 0
    // A wait without a time limit that the service ends at once as timed out.
    {"WaitTimesOutAtOnce", [](FakeService& s) { s.AnswerStatus(93, 1053); }},
    {"NoWaitRequests",
     [](FakeService& s) {
       for (uint32_t code : {7u, 9u, 18u, 93u, 117u}) s.RemoveHandler(code);
     }},
};

void PrintTo(const FailingWaits& failing, std::ostream* out) { *out << failing.name; }

class FailingWaitsTest : public ManagementServiceTest, public ::testing::WithParamInterface<FailingWaits> {};

TEST_P(FailingWaitsTest, TheObserverPausesASecondAfterEachFailure) {
  GetParam().arrange(service);
  service.ClearLog();
  ScheduleManagementSetGlobalStateChangeCallback(&handle, &IgnoreGlobal);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const size_t requests = service.RequestCount();
  // A wait id and a wait at the start and after each of the two pauses at most.
  EXPECT_GE(requests, 1u);
  EXPECT_LE(requests, 6u);
  ErrorRecord record;
  {
    // The stop ends the pause at once; an observer that overlooks it never ends.
    const HangWatchdog watchdog(std::chrono::seconds(5),
                                "ScheduleManagementDisconnect of an observer pausing after a failure");
    EXPECT_EQ(ScheduleManagementDisconnect(&handle, record.get()), 1);
  }
  EXPECT_EQ(manager().observer, nullptr);
}

std::string FailingWaitsName(const ::testing::TestParamInfo<FailingWaits>& param) { return param.param.name; }

INSTANTIATE_TEST_SUITE_P(Services, FailingWaitsTest, ::testing::ValuesIn(kFailingWaits), FailingWaitsName);

}  // namespace
