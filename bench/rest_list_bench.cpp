// The job list route (GET /api/scheduler/jobs through ScheduleRestEmulateSend) over 100 to 5,000
// enabled tasks in the fake service. "per_task" is the calling thread's CPU time of one list call
// divided by the number of tasks (the fake service answers on threads of its own, and the
// machine's load stays out of it): the goal is that it stays flat as the number of tasks grows.
//
// The fake service answers the reads by GUID from an index of its own here, so that the
// service's side costs the same for every task and the numbers show the library's growth.
// The benchmark runs in a private mount namespace with a tmpfs over /var/lib, as the tests do.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "schedule.h"
#include "support/fake_service.h"
#include "support/fake_service_extensions.h"
#include "support/fake_service_run.h"
#include "support/fake_service_service.h"
#include "support/service_namespace.h"

// The fake service's sources are compiled into this program (bench/CMakeLists.txt).

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using ScheduleTest::FakeService;
using ScheduleTest::Reply;
using ScheduleTest::Request;
using ScheduleTest::TaskRecord;
namespace Wire = ScheduleTest::Wire;

// Request codes: read the first task of a GUID (two forms), read the next task of a GUID.
constexpr uint32_t kReadByGuid = 19;
constexpr uint32_t kReadByGuidOlder = 20;
constexpr uint32_t kReadNextByGuid = 27;
// Setter codes of the values every deployed task has: the policy GUID text, the retry interval,
// the retry count and the largest trigger delay.
constexpr uint32_t kPolicyGuidSet = 41;
constexpr uint32_t kNumberSets[] = {49, 51, 53};
constexpr uint32_t kFlagEnabled = 0x1;

std::u16string GuidText(uint32_t n) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-0000-0000-0000-%012X", n, n);
  return std::u16string(text, text + 36);
}

struct Peer {
  FakeService service;
  std::shared_ptr<ScheduleTest::ExtensionState> extensions = std::make_shared<ScheduleTest::ExtensionState>();
  std::shared_ptr<ScheduleTest::RunState> run = std::make_shared<ScheduleTest::RunState>();
  std::shared_ptr<ScheduleTest::ServiceState> services = std::make_shared<ScheduleTest::ServiceState>();
  // GUID text -> the ids of its records, ascending; guarded by `index_mutex`.
  std::map<std::u16string, std::vector<uint64_t>> index;
  std::mutex index_mutex;
  size_t seeded = 0;
  bool ok = false;
  std::string problem;

  Peer() {
    if (!ScheduleTest::PrivateServiceDirReady()) {
      problem = "no private /var/lib: " + ScheduleTest::PrivateServiceDirProblem();
      return;
    }
    ScheduleTest::InstallExtensionHandlers(service, extensions);
    ScheduleTest::InstallRunHandlers(service, run);
    ScheduleTest::InstallServiceHandlers(service, services);
    service.SetHandler(kReadByGuid, [this](FakeService& s, const Request& rq, Reply& rp) { Next(s, rq, rp, 0); });
    service.SetHandler(kReadByGuidOlder, [this](FakeService& s, const Request& rq, Reply& rp) { Next(s, rq, rp, 0); });
    service.SetHandler(kReadNextByGuid,
                       [this](FakeService& s, const Request& rq, Reply& rp) { Next(s, rq, rp, rq.SplitId()); });
    ok = service.Start(&problem);
  }

  // The record of the GUID after `cursor` (0 or the walk's start: the first).
  void Next(FakeService& s, const Request& rq, Reply& rp, uint64_t cursor) {
    const std::u16string guid = rq.Text16(Wire::kMessageGuid);
    uint64_t id = 0;
    {
      std::lock_guard<std::mutex> lock(index_mutex);
      const auto found = index.find(guid);
      if (found != index.end()) {
        const bool start = cursor == 0 || cursor == 0xFFFFFFFF00000000ull;
        const auto next = start ? found->second.begin()
                                : std::upper_bound(found->second.begin(), found->second.end(), cursor);
        if (next != found->second.end()) id = *next;
      }
    }
    auto lock = s.Lock();
    const auto it = s.tasks().find(id);
    if (id == 0 || it == s.tasks().end()) return rp.Fail(Wire::kStatusNotFound);
    rp.SetRecord(it->second);
    rp.SetSplitId(it->first);
  }

  // Exactly `count` enabled tasks of one record each, with the values a deploy leaves.
  void Seed(size_t count) {
    for (size_t n = seeded; n < count; ++n) {
      TaskRecord record{};
      uint32_t flags = kFlagEnabled;
      std::memcpy(record.data() + Wire::kRecordFlags, &flags, sizeof flags);
      const std::u16string guid = GuidText(uint32_t(n + 1));
      Wire::PutText16(record.data() + Wire::kRecordGuid, guid);
      const uint64_t id = service.AddTask(record, 0);
      {
        std::lock_guard<std::mutex> lock(index_mutex);
        index[guid].push_back(id);
      }
      const std::string policy = "00000000-0000-0000-0000-000000000000";
      auto lock = service.Lock();
      service.values()[{id, kPolicyGuidSet}] = std::vector<uint8_t>(policy.begin(), policy.end());
      for (uint32_t code : kNumberSets) service.values()[{id, code}] = std::vector<uint8_t>(4, 0);
    }
    seeded = std::max(seeded, count);
  }
};

Peer& SharedPeer() {
  static Peer peer;
  return peer;
}

void BM_JobList(benchmark::State& state) {
  Peer& peer = SharedPeer();
  if (!peer.ok) {
    state.SkipWithError(peer.problem.c_str());
    return;
  }
  const size_t tasks = static_cast<size_t>(state.range(0));
  if (peer.seeded > tasks) {
    state.SkipWithError("the arguments must ascend");
    return;
  }
  peer.Seed(tasks);
  std::vector<char> body(tasks * 1024 + (1 << 16));
  uint64_t size = 0;
  for (auto _ : state) {
    const int32_t status = ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", &size,
                                                   static_cast<int64_t>(body.size()), body.data());
    if (status != 200) {
      state.SkipWithError(("the list answered " + std::to_string(status)).c_str());
      return;
    }
    state.PauseTiming();
    peer.service.ClearLog();
    state.ResumeTiming();
  }
  state.counters["tasks"] = static_cast<double>(tasks);
  state.counters["per_task"] = benchmark::Counter(static_cast<double>(tasks),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}
BENCHMARK(BM_JobList)->Arg(100)->Arg(500)->Arg(1000)->Arg(2000)->Arg(5000)->Unit(benchmark::kMillisecond);

}  // namespace
