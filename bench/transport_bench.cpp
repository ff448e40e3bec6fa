// Requests per second of ScheduleReadTask against the fake service, beside a plain client that
// does the same frame (connect, send, receive, close) against the same service in the same run.
// BM_ReadTaskPaired alternates the two and reports the library's cost as a ratio to the raw
// exchange ("library_over_raw"; the goal is below 1.10).
//
// The benchmark runs in a private mount namespace with a tmpfs over /var/lib, as the tests do.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "schedule.h"
#include "support/fake_service.h"
#include "support/service_namespace.h"

// The fake service's sources are compiled into this program (the benchmarks link the library
// only).
#include "support/fake_service.cpp"
#include "support/fake_service_tasks.cpp"
#include "support/service_blobs.cpp"
#include "support/service_namespace.cpp"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using ScheduleTest::FakeService;

struct Peer {
  FakeService service;
  uint64_t id = 0;
  bool ok = false;
  std::string problem;

  Peer() {
    if (!ScheduleTest::PrivateServiceDirReady()) {
      problem = "no private /var/lib: " + ScheduleTest::PrivateServiceDirProblem();
      return;
    }
    ok = service.Start(&problem);
    ScheduleTest::TaskRecord record{};
    for (size_t i = 0; i < record.size(); ++i) record[i] = uint8_t(i);
    id = service.AddTask(record, 0);
  }
};

Peer& SharedPeer() {
  static Peer peer;
  return peer;
}

// The plain client: one exchange of the frame with plain system calls.
bool RawExchange(uint8_t* message, uint32_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, ScheduleTest::kServiceSocketPath);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  const uint32_t head[2] = {0, length};
  ok = ok && ::send(fd, head, sizeof head, MSG_NOSIGNAL | MSG_MORE) == ssize_t(sizeof head);
  ok = ok && ::send(fd, message, length, MSG_NOSIGNAL) == ssize_t(length);
  uint32_t lead = 1, blob_size = 0;
  ok = ok && ::recv(fd, &lead, 4, MSG_WAITALL) == 4 && lead == 0;
  ok = ok && ::recv(fd, message, length, MSG_WAITALL) == ssize_t(length);
  ok = ok && ::recv(fd, &blob_size, 4, MSG_WAITALL) == 4;
  if (ok) {
    void* blob = std::malloc(blob_size ? blob_size : 1);
    ok = blob != nullptr && ::recv(fd, blob, blob_size, MSG_WAITALL) == ssize_t(blob_size);
    std::free(blob);
  }
  ::close(fd);
  return ok;
}

bool RawReadTask(uint64_t id) {
  alignas(8) uint8_t message[ScheduleTest::Wire::kMessageSize] = {};
  ScheduleTest::Wire::PutU32(message, 0, 4);
  ScheduleTest::Wire::PutU32(message, 4, 3);
  ScheduleTest::Wire::PutU32(message, 12, uint32_t(id));
  ScheduleTest::Wire::PutU32(message, ScheduleTest::Wire::kMessageUserIndex, uint32_t(id >> 32));
  return RawExchange(message, sizeof message) && ScheduleTest::Wire::GetU32(message, 4) == 0;
}

struct LibraryClient {
  ScheduleConnection* connection = nullptr;
  LibraryClient() { ScheduleConnectLocal(&connection, nullptr, 0); }
  ~LibraryClient() { ScheduleDisconnect(&connection, nullptr); }
  bool Read(uint64_t id) {
    task_parameters out;
    ScheduleErrorBlob blob{nullptr, 0};
    const int32_t ok = ScheduleReadTask(&connection, id, &out, &blob, nullptr, nullptr, 0);
    ScheduleFreeMemory(blob.data);
    return ok == 1;
  }
};

void BM_ScheduleReadTask(benchmark::State& state) {
  Peer& peer = SharedPeer();
  if (!peer.ok) return state.SkipWithError(peer.problem.c_str());
  LibraryClient client;
  for (auto _ : state) {
    if (!client.Read(peer.id)) return state.SkipWithError("ScheduleReadTask failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScheduleReadTask)->UseRealTime();

void BM_RawFrameReadTask(benchmark::State& state) {
  Peer& peer = SharedPeer();
  if (!peer.ok) return state.SkipWithError(peer.problem.c_str());
  for (auto _ : state) {
    if (!RawReadTask(peer.id)) return state.SkipWithError("raw exchange failed");
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RawFrameReadTask)->UseRealTime();

// Alternates batches of the two clients so that both see the same service and machine load.
void BM_ReadTaskPaired(benchmark::State& state) {
  Peer& peer = SharedPeer();
  if (!peer.ok) return state.SkipWithError(peer.problem.c_str());
  LibraryClient client;
  constexpr int kBatch = 50;
  using Clock = std::chrono::steady_clock;
  Clock::duration library{}, raw{};
  int64_t requests = 0;
  for (auto _ : state) {
    auto start = Clock::now();
    for (int i = 0; i < kBatch; ++i)
      if (!client.Read(peer.id)) return state.SkipWithError("ScheduleReadTask failed");
    auto middle = Clock::now();
    for (int i = 0; i < kBatch; ++i)
      if (!RawReadTask(peer.id)) return state.SkipWithError("raw exchange failed");
    auto end = Clock::now();
    library += middle - start;
    raw += end - middle;
    requests += kBatch;
  }
  const double library_s = std::chrono::duration<double>(library).count();
  const double raw_s = std::chrono::duration<double>(raw).count();
  state.counters["library_rps"] = library_s > 0 ? double(requests) / library_s : 0;
  state.counters["raw_rps"] = raw_s > 0 ? double(requests) / raw_s : 0;
  state.counters["library_over_raw"] = raw_s > 0 ? library_s / raw_s : 0;
}
BENCHMARK(BM_ReadTaskPaired)->UseRealTime()->MinTime(2.0);

}  // namespace
