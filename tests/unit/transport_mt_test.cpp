// The transport from several threads: requests on different handles run side by side, requests
// on one handle are serialized by its block, a request that blocks in the service holds up no
// other request, and concurrent first exchanges share one socket address.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/socket_address.h"
#include "product/schedule/ver2/lib/transport.h"
#include "support/service_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr int kThreads = 8;
constexpr int kRounds = 60;

TaskRecord RecordFor(int n) {
  TaskRecord r;
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(n * 37 + i);
  return r;
}

// Bytes of the record that the service does not rewrite (all but UserIndex).
bool SameTask(const task_parameters& got, const TaskRecord& expected) {
  TaskRecord bytes;
  std::memcpy(bytes.data(), &got, bytes.size());
  return std::memcmp(bytes.data(), expected.data(), Wire::kRecordUserIndex) == 0 &&
         std::memcmp(bytes.data() + Wire::kRecordUserIndex + 4, expected.data() + Wire::kRecordUserIndex + 4,
                     expected.size() - Wire::kRecordUserIndex - 4) == 0;
}

class TransportThreadsTest : public ServiceTest {
 protected:
  // Each thread reads its own task `kRounds` times, on `handles[t]`.
  void ReadInParallel(const std::vector<ScheduleConnection**>& handles) {
    std::vector<uint64_t> ids;
    std::vector<TaskRecord> records;
    for (int t = 0; t < kThreads; ++t) {
      records.push_back(RecordFor(t));
      ids.push_back(service.AddTask(records.back(), 0));
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < kRounds; ++round) {
          task_parameters out{};
          ErrorRecord blob;
          if (ScheduleReadTask(handles[t], ids[t], &out, blob.get(), nullptr, nullptr, 0) != 1 ||
              !SameTask(out, records[t]))
            failures.fetch_add(1);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(service.RequestCount(), size_t(kThreads * kRounds));
  }
};

TEST_F(TransportThreadsTest, RequestsOnDifferentHandlesRunSideBySide) {
  std::vector<ScheduleConnection*> blocks(kThreads, nullptr);
  std::vector<ScheduleConnection**> handles;
  for (auto& block : blocks) {
    ASSERT_EQ(ScheduleConnectLocal(&block, nullptr, 0), 1);
    handles.push_back(&block);
  }
  ReadInParallel(handles);
  for (auto& block : blocks) ScheduleDisconnect(&block, nullptr);
}

TEST_F(TransportThreadsTest, RequestsOnOneHandleAreSerializedByItsBlock) {
  // Each request's message lives in the one block: without the block's mutex the records of
  // the threads would mix.
  ReadInParallel(std::vector<ScheduleConnection**>(kThreads, handle()));
}

TEST_F(TransportThreadsTest, ARequestBlockedInTheServiceHoldsUpNoOtherRequest) {
  constexpr uint32_t kWaitCode = 93;
  bool released = false;
  std::atomic<bool> waiting{false};
  service.SetHandler(kWaitCode, [&](FakeService& s, const Request&, Reply& reply) {
    auto lock = s.Lock();
    waiting = true;
    s.changed().wait(lock, [&] { return released || s.stopping(); });
    reply.SetU32(16, 5);
  });
  // The wait uses a message of its own and takes no lock, as a change wait does.
  std::atomic<bool> wait_ok{false};
  std::thread waiter([&] {
    ScheduleMessage message{};
    SchedulerVer3::ServiceReply reply;
    wait_ok = SchedulerVer3::CallService(connection, kWaitCode, nullptr, &message, 0, reply) &&
              Wire::GetU32(&message, 16) == 5;
  });
  EXPECT_TRUE(service.WaitForRequests(1));

  const uint64_t id = service.AddTask(RecordFor(1), 0);
  for (int i = 0; i < 5; ++i) {
    task_parameters out{};
    EXPECT_EQ(ScheduleReadTask(handle(), id, &out, nullptr, nullptr, nullptr, 0), 1);
  }
  EXPECT_TRUE(waiting.load());
  {
    auto lock = service.Lock();
    released = true;
  }
  service.Notify();
  waiter.join();
  EXPECT_TRUE(wait_ok.load());
}

TEST_F(TransportThreadsTest, ConcurrentFirstExchangesShareOneAddress) {
  SchedulerVer3::detail::ResetSocketAddress();
  std::atomic<int> ok{0};
  std::vector<std::thread> threads;
  std::vector<ScheduleConnection*> blocks(kThreads, nullptr);
  for (auto& block : blocks) ScheduleConnectLocal(&block, nullptr, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      uint64_t cursor = SCHEDULE_FIRST_TASK_CURSOR;
      task_parameters out{};
      uint32_t end = 0;
      ScheduleReadNextTask(&blocks[t], &cursor, &out, nullptr, &end, nullptr);
      if (end == 1) ok.fetch_add(1);  // an empty service ends the walk at once
    });
  }
  for (auto& thread : threads) thread.join();
  for (auto& block : blocks) ScheduleDisconnect(&block, nullptr);
  EXPECT_EQ(ok.load(), kThreads);
}

TEST_F(TransportThreadsTest, ConnectAndDisconnectOfManyHandlesFromManyThreads) {
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        ScheduleConnection* block = nullptr;
        if (ScheduleConnectLocal(&block, nullptr, 0) != 1 || ScheduleIsConnected(&block) != 1) bad.fetch_add(1);
        if (ScheduleDisconnect(&block, nullptr) != 1 || block != nullptr) bad.fetch_add(1);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(bad.load(), 0);
}

}  // namespace
