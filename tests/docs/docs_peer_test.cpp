// The test peer against what the README says of it. The README's table of what the peer answers
// lists request codes: each of them is answered (not with 50, "unsupported"), and each code of its
// table of what the peer does not answer is answered with 50. A program can run a task and wait
// for the change, and a management task callback fires for a deployed task and for its run.
//
// The peer is the program itself (schedule_test_peer), started in this test's private mount
// namespace, where its socket lies below a private /var/lib.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "product/core/common/error.h"
#include "product/schedule/management/schedule_manager.h"
#include "product/schedule/ver2/lib/transport.h"
#include "schedule.h"
#include "support/service_namespace.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

extern char** environ;

namespace {

constexpr uint32_t kUnsupported = 50;
constexpr uint32_t kAlreadyRunningError = 0x94269;  // status 15001 as an error
constexpr uint32_t kTimedOut = 219;
constexpr uint32_t kWaitLimit = 10000;  // the peer counts a wait's limit in milliseconds
constexpr const char* kReady = "/var/lib/schedule_test_peer.ready";

// The codes of the second column of each table below the README's heading on what the peer
// answers, table by table: "3, 28" and "31-66" list 3 and 28, and 31 to 66.
std::vector<std::set<uint32_t>> ReadmeCodeTables() {
  std::ifstream in(SCHEDULE_README);
  EXPECT_TRUE(in.good()) << SCHEDULE_README;
  std::vector<std::set<uint32_t>> tables;
  std::string line;
  bool inside = false, in_table = false;
  while (std::getline(in, line)) {
    if (line.rfind("#", 0) == 0) {
      inside = line.find("What the test peer answers") != std::string::npos;
      continue;
    }
    const bool row = inside && line.rfind("|", 0) == 0;
    if (!row) {
      in_table = false;
      continue;
    }
    if (!in_table) {
      in_table = true;
      tables.emplace_back();
      std::getline(in, line);  // the separator below the header row
      continue;
    }
    std::vector<std::string> cells;
    std::stringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(cell);
    if (cells.size() < 2) continue;
    std::stringstream items(cells[1]);
    for (std::string item; std::getline(items, item, ',');) {
      unsigned first = 0, last = 0;
      if (std::sscanf(item.c_str(), " %u-%u", &first, &last) == 2) {
        for (unsigned code = first; code <= last; ++code) tables.back().insert(code);
      } else if (std::sscanf(item.c_str(), " %u", &first) == 1) {
        tables.back().insert(first);
      } else {
        ADD_FAILURE() << "not a request code in the README's peer table: " << item;
      }
    }
  }
  return tables;
}

uint32_t ErrorCode(const ScheduleErrorBlob& blob) {
  return Common::DeserializeError(blob.data, blob.size).Code();
}

class PeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SCHEDULE_REQUIRE_PRIVATE_SERVICE_DIR();
    ScheduleTest::ClearPrivateServiceDir();
    std::vector<std::string> args = {SCHEDULE_TEST_PEER, "--ready", kReady};
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(&arg[0]);
    argv.push_back(nullptr);
    ASSERT_EQ(::posix_spawn(&peer_, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    struct stat info;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (::stat(kReady, &info) != 0) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the test peer did not get ready in 10 s";
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(ScheduleConnectLocal(&connection_, &error_, 0), 1);
  }

  void TearDown() override {
    ScheduleDisconnect(&connection_, nullptr);
    ScheduleFreeMemory(error_.data);
    if (peer_ > 0) {
      ::kill(peer_, SIGTERM);
      ::waitpid(peer_, nullptr, 0);
    }
  }

  // One wait with the peer's time limit; fails the test when it times out.
  uint64_t WaitForChange(uint32_t wait_id) {
    uint64_t key = 0;
    uint32_t type = 0, reason = 0;
    EXPECT_EQ(ScheduleWaitChanges(&connection_, wait_id, &key, &type, &reason, &error_, 0, kWaitLimit), 1);
    EXPECT_NE(type, kTimedOut) << "no change was reported within " << kWaitLimit << " ms";
    return key;
  }

  uint8_t StateOf(uint64_t id) {
    task_parameters record;
    EXPECT_EQ(ScheduleReadTask(&connection_, id, &record, &error_, nullptr, nullptr, 0), 1);
    return record.State;
  }

  pid_t peer_ = 0;
  ScheduleConnection* connection_ = nullptr;
  ScheduleErrorBlob error_ = {nullptr, 0};
};

TEST_F(PeerTest, AnswersTheRequestsTheReadmeSaysItAnswers) {
  const std::vector<std::set<uint32_t>> tables = ReadmeCodeTables();
  ASSERT_EQ(tables.size(), 2u) << "the README's peer section has a table of what the peer answers and one of what "
                                  "it does not";
  for (uint32_t code : {4u, 5u, 6u, 7u, 9u, 18u, 88u, 93u, 113u, 117u})
    EXPECT_EQ(tables[0].count(code), 1u) << "the README does not list request " << code;
  for (size_t table = 0; table < 2; ++table) {
    for (uint32_t code : tables[table]) {
      std::vector<uint8_t> message(sizeof(ScheduleMessage));  // every word 0: no task, no wait id
      SchedulerVer3::ServiceReply reply;
      SchedulerVer3::CallService(connection_, code, &error_, message.data(), static_cast<uint32_t>(message.size()),
                                 reply);
      ASSERT_TRUE(reply.exchanged) << "request " << code;
      if (table == 0)
        EXPECT_NE(reply.status, kUnsupported) << "request " << code << " is answered as unsupported";
      else
        EXPECT_EQ(reply.status, kUnsupported) << "request " << code << " is answered with " << reply.status;
    }
  }
}

TEST_F(PeerTest, ARunChangesTheTaskAndTheWaitReportsIt) {
  task_parameters task;
  std::memset(&task, 0, sizeof task);
  task.Flags = SCHEDULE_TASK_FLAG_ENABLED | SCHEDULE_TASK_FLAG_TIME;
  uint64_t id = 0;
  uint32_t wait_id = 0;
  ASSERT_EQ(ScheduleGetWaitID(&connection_, &wait_id, &error_), 1);
  ASSERT_EQ(ScheduleCreateTask(&connection_, &id, &task, &error_), 1);
  EXPECT_EQ(WaitForChange(wait_id), id) << "the create";

  uint32_t result = 99, reason = 99;
  ASSERT_EQ(ScheduleRunTask(&connection_, id, &error_, 40000, &result, &reason), 1);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(WaitForChange(wait_id), id) << "the run";
  EXPECT_EQ(StateOf(id), 2u);

  EXPECT_EQ(ScheduleRunTask(&connection_, id, &error_, 40000, &result, &reason), 1) << "a second run";
  EXPECT_EQ(result, 1u) << "a second run answers: already running";
  uint32_t already_running = 0;
  EXPECT_EQ(ScheduleCancelWaitingTask(&connection_, id, &error_, &already_running), 0);
  EXPECT_EQ(already_running, 1u);
  EXPECT_EQ(ErrorCode(error_), kAlreadyRunningError);

  ASSERT_EQ(ScheduleTerminateTask(&connection_, id, &error_), 1);
  EXPECT_EQ(WaitForChange(wait_id), id) << "the terminate";
  EXPECT_EQ(StateOf(id), 0u);
  ASSERT_EQ(ScheduleDeleteTask(&connection_, id, &error_), 1);
  EXPECT_EQ(WaitForChange(wait_id), id) << "the delete";

  // Nothing more happened: a short wait runs out.
  uint32_t type = 0;
  EXPECT_EQ(ScheduleWaitChanges(&connection_, wait_id, nullptr, &type, nullptr, &error_, 0, 100), 1);
  EXPECT_EQ(type, kTimedOut);
  EXPECT_EQ(ScheduleStopWaitChanges(&connection_, wait_id, &error_), 1);
}

struct Seen {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint8_t> states;
  // Waits up to 10 s until a callback reported `state`.
  bool WaitFor(uint8_t state) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] {
      for (uint8_t s : states)
        if (s == state) return true;
      return false;
    });
  }
};

void OnTask(const ScheduleManagementGuid*, uint8_t state, ScheduleErrorBlob*, void* context) {
  Seen* seen = static_cast<Seen*>(context);
  std::lock_guard<std::mutex> lock(seen->mutex);
  seen->states.push_back(state);
  seen->cv.notify_all();
}

// Destroying the manager stops its observer, before what the callback writes to goes.
struct Manager {
  uint64_t handle = 0;
  ~Manager() { ScheduleManagementDestroy(&handle); }
};

TEST_F(PeerTest, AManagementCallbackSeesTheDeployAndTheRun) {
  Seen seen;
  Manager owner;
  uint64_t& manager = owner.handle;
  ScheduleManagementInit(&manager, SCHEDULE_PRODUCT_PILOT, 2);
  ASSERT_EQ(ScheduleManagementConnectLocal(&manager, &error_), 1);
  ScheduleManagementSetTaskStateChangeCallback(&manager, &OnTask, &seen);
  // The peer posts a change to the wait ids it has handed out: deploy once the observer has one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (SchedulerVer3::ScheduleManagement::ManagerOf(&manager)->wait_id.load() == 0) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the observer got no wait id in 10 s";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }

  ScheduleManagementTask task;
  std::memset(&task, 0, sizeof task);
  task.statistics.state = SCHEDULE_TASK_STATE_IDLE;
  task.ordered_run = 2;
  task.schedule.alarms.head.next = task.schedule.alarms.head.prev = &task.schedule.alarms.head;
  task.schedule.conditions.head.next = task.schedule.conditions.head.prev = &task.schedule.conditions.head;
  task.schedule.activation_timeout = 0xFFFFFFFFu;
  task.schedule.activation_action = 2;
  ScheduleCreateGuid(reinterpret_cast<uint8_t*>(&task.task_guid));
  ASSERT_EQ(ScheduleManagementDeploy(&manager, &task, &error_), 1);
  EXPECT_TRUE(seen.WaitFor(SCHEDULE_TASK_STATE_IDLE)) << "no callback reported the deployed task idle";
  ASSERT_EQ(ScheduleManagementRunNow(&manager, &task.task_guid, 0, &error_), 1);
  EXPECT_TRUE(seen.WaitFor(SCHEDULE_TASK_STATE_RUNNING)) << "no callback reported the task running";
  EXPECT_EQ(ScheduleManagementRunNow(&manager, &task.task_guid, 0, &error_), 0);
  EXPECT_EQ(ErrorCode(error_), 0x9005Cu) << "a run of the running task: \"The task is already running.\"";
  EXPECT_EQ(ScheduleManagementRemove(&manager, &task.task_guid, &error_), 1);
}

}  // namespace
