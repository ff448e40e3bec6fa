// Handlers of the run-control requests and the change waits of the fake service.
#include "support/fake_service_run.h"

#include <chrono>
#include <cstring>
#include <functional>

namespace ScheduleTest {
namespace {

using State = std::shared_ptr<RunState>;

// As a wait's limit this means no deadline, just as 0 does.
constexpr uint32_t kNoTimeLimit = 0xFFFFFFFFu;
// The wait request that ignores its parameter word and blocks until something happens.
constexpr uint32_t kWaitWithoutLimit = 18;

// Reads the task map without locking, so the caller must already hold the service lock. Taking it
// here would deadlock the callers.
bool HasTask(FakeService& service, uint64_t id) { return service.tasks().count(id) != 0; }

// Every run reply carries the state's run result and reason, whatever its status.
void AnswerRun(FakeService& service, RunState& state, const Request& rq, Reply& rp) {
  const uint64_t id = rq.SplitId();
  auto lock = service.Lock();
  // Result and reason are written before the checks, because Fail changes just the status and the
  // blob and leaves these words in the reply.
  rp.message[Wire::kMessageType] = state.run_result;
  rp.SetU32(Wire::kMessageFlagsLater, state.run_reason);
  if (!HasTask(service, id)) return rp.Fail(Wire::kStatusNotFound);
  if (state.running.count(id)) return rp.Fail(Wire::kStatusAlreadyRunning);
  // Reached only when the task exists and is not running, so a refused run leaves the stored
  // arguments alone. The task record itself is not touched, unlike in AnswerLiveRun.
  state.running.insert(id);
  state.run_arguments[id] = rq.U32(Wire::kMessageProduct);
}

void AnswerChange(const Request& rq, Reply& rp, const Change& change) {
  rp.SetSplitId(change.key);
  rp.SetU32(Wire::kMessageFlags, change.type);
  rp.SetU32(Wire::kMessageFlagsLater, change.reason);
  // The other wait codes leave the blob unset, so their success is sent with the "no error" form.
  if (rq.code() == 117) rp.SetBlob(change.data);
}

void AnswerWait(FakeService& service, RunState& state, const Request& rq, Reply& rp) {
  const uint32_t wait_id = rq.U32(Wire::kMessageFlags);
  const uint32_t limit = rq.parameter();
  // Code 93 with 500 waits at most 500 ms. Code 93 with 0 or 0xFFFFFFFF, and code 18 with any
  // value, wait without a deadline.
  const bool limited = rq.code() != kWaitWithoutLimit && limit != 0 && limit != kNoTimeLimit;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limited ? limit : 0);
  auto lock = service.Lock();
  if (!state.wait_ids.count(wait_id)) return rp.Fail(Wire::kStatusNotFound);
  // Counted and signalled before blocking, so that a test waiting on changed() can see that the
  // wait has arrived. A wait that finds a change already queued is counted briefly too.
  ++state.waits_blocked;
  service.Notify();
  bool timed_out = false;
  // Runs with the lock held. The registration test comes before the queue lookup, because
  // `changes[wait_id]` would create a queue for an id that has been removed.
  auto ready = [&] { return service.stopping() || !state.wait_ids.count(wait_id) || !state.changes[wait_id].empty(); };
  // wait_until returns the predicate's last value, so `timed_out` is true only if nothing was
  // ready at the deadline.
  if (limited)
    timed_out = !service.changed().wait_until(lock, deadline, ready);
  else
    service.changed().wait(lock, ready);
  --state.waits_blocked;
  // Stopping and removal must be checked before front(), since either can end the wait with an
  // empty queue. They also win over a change that is queued.
  if (service.stopping() || !state.wait_ids.count(wait_id)) return rp.Fail(Wire::kStatusNotFound);
  if (timed_out) return rp.Fail(Wire::kStatusWaitTimeout);
  AnswerChange(rq, rp, state.changes[wait_id].front());
  // One wait takes one change, and the rest stay queued for the next request.
  state.changes[wait_id].pop_front();
}

// Queues the change of task `id` for every wait id and wakes the waits.
void PostTaskChange(FakeService& service, RunState& state, uint64_t id) {
  {
    // Takes the lock itself, so callers must have released it. Only ids registered at this moment
    // get the change; one registered later does not see it.
    auto lock = service.Lock();
    for (uint32_t wait_id : state.wait_ids) state.changes[wait_id].push_back(Change{id, kTaskChangeType, 0, {}});
  }
  service.Notify();
}

void SetState(TaskRecord& record, uint8_t value) { record[Wire::kRecordState] = value; }

constexpr uint8_t kStateIdle = 0;
constexpr uint8_t kStateRunning = 2;
constexpr uint8_t kRunStarted = 0;
constexpr uint8_t kRunAlreadyRunning = 1;

// A run that changes the task: running from now until it is terminated. A run of a running task
// is answered, not refused: its run result says that the task already runs, and nothing changes.
void AnswerLiveRun(FakeService& service, RunState& state, const Request& rq, Reply& rp) {
  const uint64_t id = rq.SplitId();
  // Set before the task is looked up, so a not-found reply carries reason 0 as well.
  rp.SetU32(Wire::kMessageFlagsLater, 0);
  {
    auto lock = service.Lock();
    rp.message[Wire::kMessageType] = kRunStarted;
    auto task = service.tasks().find(id);
    if (task == service.tasks().end()) return rp.Fail(Wire::kStatusNotFound);
    if (state.running.count(id)) {
      rp.message[Wire::kMessageType] = kRunAlreadyRunning;
      // Leaves the whole function, so no change is posted for a task that already runs.
      return;
    }
    // The running set and the state byte change under the same lock, so whoever holds it sees them
    // agree.
    state.running.insert(id);
    state.run_arguments[id] = rq.U32(Wire::kMessageProduct);
    SetState(task->second, kStateRunning);
  }
  // Must stay outside the scope above, because PostTaskChange locks the same mutex.
  PostTaskChange(service, state, id);
}

void AnswerLiveTerminate(FakeService& service, RunState& state, const Request& rq, Reply& rp) {
  const uint64_t id = rq.SplitId();
  {
    auto lock = service.Lock();
    auto task = service.tasks().find(id);
    if (task == service.tasks().end()) return rp.Fail(Wire::kStatusNotFound);
    // Erasing an id that is not running does nothing, so terminating an idle task still succeeds
    // and posts a change.
    state.running.erase(id);
    SetState(task->second, kStateIdle);
  }
  PostTaskChange(service, state, id);
}

// A request that names a task (split id in full-size requests, a u64 at 12 in short ones) and
// stores one thing about it.
void OnTask(FakeService& service, uint64_t id, Reply& rp, const std::function<void()>& store) {
  // The lock is held while `store` runs, so `store` must neither lock again nor call
  // PostTaskChange.
  auto lock = service.Lock();
  if (!HasTask(service, id)) return rp.Fail(Wire::kStatusNotFound);
  store();
}

}  // namespace

void InstallRunHandlers(FakeService& service, std::shared_ptr<RunState> state) {
  service.SetHandler(4, [state](FakeService& s, const Request& rq, Reply& rp) { AnswerRun(s, *state, rq, rp); });
  service.SetHandler(88, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.SplitId(), rp, [&] { state->postponed[rq.SplitId()] = rq.U32(Wire::kMessageProduct); });
  });
  service.SetHandler(5, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.SplitId(), rp, [&] { state->running.erase(rq.SplitId()); });
  });
  service.SetHandler(6, [state](FakeService& s, const Request& rq, Reply& rp) {
    // Stores nothing: it succeeds for an idle task and fails for a running one.
    OnTask(s, rq.SplitId(), rp, [&] {
      if (state->running.count(rq.SplitId())) rp.Fail(Wire::kStatusAlreadyRunning);
    });
  });
  service.SetHandler(84, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.ShortId(), rp, [&] { ++state->confirmed[rq.ShortId()]; });
  });
  service.SetHandler(113, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.ShortId(), rp, [&] {
      state->simulated_values[rq.ShortId()] = rq.parameter();
      std::array<uint8_t, 8> stamp{};
      // The time is taken whole or not at all. With arguments at 20 the message needs 28 bytes,
      // and a 27-byte one stores eight zeros.
      if (rq.bytes.size() >= Wire::kShortArgs + stamp.size())
        std::memcpy(stamp.data(), rq.bytes.data() + Wire::kShortArgs, stamp.size());
      state->simulated_times[rq.ShortId()] = stamp;
    });
  });
  service.SetHandler(112, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.ShortId(), rp, [&] { state->auto_enable_delays[rq.ShortId()] = rq.parameter(); });
  });
  service.SetHandler(83, [state](FakeService& s, const Request& rq, Reply& rp) {
    OnTask(s, rq.ShortId(), rp, [&] {
      auto it = state->last_run_errors.find(rq.ShortId());
      if (it == state->last_run_errors.end()) return;  // parameter word 0: no last run error
      rp.SetParameter(1);
      rp.SetBlob(it->second);
    });
  });
  service.SetHandler(89, [state](FakeService& s, const Request& rq, Reply&) {
    auto lock = s.Lock();
    state->time_testing_flag = rq.parameter();
  });
  service.SetHandler(69, [state](FakeService& s, const Request&, Reply& rp) {
    auto lock = s.Lock();
    rp.SetU64(Wire::kShortArgs, state->next_wake_time);
  });

  service.SetHandler(7, [state](FakeService& s, const Request&, Reply& rp) {
    auto lock = s.Lock();
    // Ids come from a counter and are not taken from those freed by 9, whose queues may still hold
    // changes.
    const uint32_t id = state->next_wait_id++;
    state->wait_ids.insert(id);
    rp.SetU32(Wire::kIdLow, id);
  });
  service.SetHandler(9, [state](FakeService& s, const Request& rq, Reply& rp) {
    auto lock = s.Lock();
    if (state->wait_ids.erase(rq.U32(Wire::kIdLow)) == 0) return rp.Fail(Wire::kStatusNotFound);
    // Wakes the waits blocked on the removed id, which then answer not found. They proceed once
    // this handler releases the lock.
    s.Notify();
  });
  // The three codes share one wait: 18 has no limit, 93 and 117 honour theirs, and 117 adds the
  // change's data as the blob.
  for (uint32_t code : {18u, 93u, 117u})
    service.SetHandler(code, [state](FakeService& s, const Request& rq, Reply& rp) { AnswerWait(s, *state, rq, rp); });
}

// The plain handlers go in first so that 4 and 5 can be replaced. Handlers for 0, 73 and 1 must be
// in place before this call, as one set later would replace the wrapper and post nothing. Calling
// it twice wraps twice, so one create would post two changes.
void InstallLiveRunHandlers(FakeService& service, std::shared_ptr<RunState> state) {
  InstallRunHandlers(service, state);
  service.SetHandler(4, [state](FakeService& s, const Request& rq, Reply& rp) { AnswerLiveRun(s, *state, rq, rp); });
  service.SetHandler(5, [state](FakeService& s, const Request& rq, Reply& rp) { AnswerLiveTerminate(s, *state, rq, rp); });
  // Create or rewrite and copy answer the task's id, delete names it in its request.
  const auto posting = [&service, state](uint32_t code, std::function<uint64_t(const Request&, const Reply&)> id_of) {
    const Handler inner = service.HandlerOf(code);
    // A code without a handler is not wrapped and goes on answering 50.
    if (!inner) return;
    service.SetHandler(code, [state, inner, id_of](FakeService& s, const Request& rq, Reply& rp) {
      inner(s, rq, rp);
      // The id is read after the inner handler has run, because a new task's id exists only in its
      // reply. A failed request posts nothing. The inner handler must have released the lock by
      // now.
      if (rp.status == 0) PostTaskChange(s, *state, id_of(rq, rp));
    });
  };
  posting(0, [](const Request&, const Reply& rp) {
    // Joins the two halves: UserIndex 2 and low word 5 give 0x200000005.
    return (uint64_t(Wire::GetU32(rp.message, Wire::kMessageUserIndex)) << 32) | Wire::GetU32(rp.message, Wire::kIdLow);
  });
  posting(73, [](const Request&, const Reply& rp) { return Wire::GetU64(rp.message, Wire::kIdLow); });
  posting(1, [](const Request& rq, const Reply&) { return rq.SplitId(); });
}

// Queues for one wait id without checking that it is registered. A change posted early stays
// queued, but a wait cannot fetch it until that id is registered.
void PostChange(FakeService& service, RunState& state, uint32_t wait_id, Change change) {
  {
    auto lock = service.Lock();
    state.changes[wait_id].push_back(std::move(change));
  }
  service.Notify();
}

}  // namespace ScheduleTest
