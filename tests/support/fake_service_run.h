// The fake service's answers to the run-control requests (4, 5, 6, 69, 83, 84, 88, 89, 112, 113)
// and the change waits (7, 9, 18, 93, 117).
//
//   FakeService service;
//   auto state = std::make_shared<RunState>();
//   InstallRunHandlers(service, state);
//
// The state is guarded by the service's own Lock(), because a change wait blocks on the
// service's changed() signal (which Stop() also raises). Requests for a task the service does
// not hold answer 15000.
//
// Runs: a run of a task that is not running starts it (the task is then running); a run of a
// running task answers 15001, as does the cancel of a waiting run of a running task; terminate
// ends the run. Every run reply, successful or not, carries `run_result` in the record's Type
// byte (offset 20) and `run_reason` in its FlagsLater word (offset 2276).
//
// Waits: 7 hands out wait ids from 1. A wait (wait id in the record's Flags word at offset 16)
// answers the oldest change posted for its id (PostChange), with its key split (low half at 12,
// high half in UserIndex), its type at 16 and its reason at 2276 (and, for 117, its data as the
// blob). Without a change it blocks: until a change is posted, until 9 stops the id (the wait
// then answers 15000 and the id is gone), or, for 93 and 117 with a limit other than 0 and
// 0xFFFFFFFF, for that many milliseconds, after which it answers 1053. Unknown wait ids answer
// 15000.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "support/fake_service.h"

namespace ScheduleTest {

namespace Wire {
constexpr size_t kMessageType = kBody + kRecordType;  // 20: run result
constexpr size_t kRecordFlagsLater = 2260;
constexpr size_t kMessageFlagsLater = kBody + kRecordFlagsLater;  // 2276: run reason, change reason
constexpr size_t kMessageProduct = kBody + kRecordProduct;        // 1072
constexpr size_t kRecordProcessId = 1216;
constexpr size_t kMessageProcessId = kBody + kRecordProcessId;  // 1232
constexpr size_t kMessageFlags = kBody + kRecordFlags;          // 16: wait id, change type
constexpr size_t kRecordState = 1188;                           // 0 idle, 1 waiting, 2 running
}  // namespace Wire

struct Change {
  uint64_t key = 0;
  uint32_t type = 0;
  uint32_t reason = 0;
  std::vector<uint8_t> data;  // the blob of a 117 reply
};

struct RunState {
  // Runs.
  uint8_t run_result = 1;
  uint32_t run_reason = 0;
  std::set<uint64_t> running;
  std::map<uint64_t, uint32_t> run_arguments;                  // the argument of each task's last run (4)
  std::map<uint64_t, uint32_t> postponed;                      // the argument of each postponed run (88)
  std::map<uint64_t, uint32_t> confirmed;                      // how often each ordered run was confirmed (84)
  std::map<uint64_t, uint32_t> simulated_values;               // 113: the parameter word
  std::map<uint64_t, std::array<uint8_t, 8>> simulated_times;  // 113: the 8 bytes at 20
  std::map<uint64_t, std::vector<uint8_t>> last_run_errors;    // 83: sent with parameter word 1
  std::map<uint64_t, uint32_t> auto_enable_delays;             // 112
  uint32_t time_testing_flag = 0;                              // 89
  uint64_t next_wake_time = 0;                                 // 69: answered at offset 20
  // Waits.
  uint32_t next_wait_id = 1;
  std::set<uint32_t> wait_ids;
  std::map<uint32_t, std::deque<Change>> changes;
  size_t waits_blocked = 0;  // waits blocked in the service right now
};

// Installs the handlers of the codes above on `service`; they keep `state` alive.
void InstallRunHandlers(FakeService& service, std::shared_ptr<RunState> state);

// The change type that InstallLiveRunHandlers posts. The service's change types mean what the
// service makes them mean; this one is none of those that the management observer treats apart
// (5, 7, 10, 11, 13, 14), so the observer takes it as a change of the task its key names.
constexpr uint32_t kTaskChangeType = 0;

// InstallRunHandlers, and the tasks change as in a running service, so that a program can run a
// task and wait for the change: a run (4) of a task that is not running sets the record's State
// to running (2) and answers run result 0 and reason 0; a run of a running task succeeds with run
// result 1 (already running) and changes nothing; terminate (5) sets the State back to idle (0). Each of these, and
// every create or rewrite (0), copy (73) and delete (1) that succeeds, posts the change
// {key = the task's id, type kTaskChangeType, reason 0} to every wait id handed out and not yet
// stopped. Install the task handlers' replacements, if any, before this (it wraps 0, 1 and 73).
void InstallLiveRunHandlers(FakeService& service, std::shared_ptr<RunState> state);

// Queues a change for `wait_id` and wakes the waits.
void PostChange(FakeService& service, RunState& state, uint32_t wait_id, Change change);

}  // namespace ScheduleTest
