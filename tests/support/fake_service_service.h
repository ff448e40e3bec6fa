// The fake service's answers to the service, machine and account requests: the status (108, 106,
// 14), log flags (15, 16), user names and SIDs (12, 13), account checks (10, 11), drive-space
// volumes (22 to 26), the per-product settings (86, 87, 90 to 92) and the log-on request (79).
//
//   FakeService service;
//   auto state = std::make_shared<ServiceState>();
//   InstallServiceHandlers(service, state);
//
// The handlers answer from `state`; tests lock its mutex to read or change it while the service
// runs. Requests that a handler finds malformed (a log-flag request whose UserIndex is not
// 0xFFFFFFFF, a product-setting request whose word at 16 is not 0) answer 87, an unknown user
// 1317, wrong credentials 1326, a missing task, volume or setting 15000.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "support/fake_service.h"

namespace ScheduleTest {

namespace Wire {
constexpr size_t kRecordExecFlags = 540;
constexpr size_t kRecordExecDir = 544;
constexpr size_t kRecordPassword = 1736;
constexpr size_t kRecordMutexes = 2248;
constexpr size_t kMessageExecDir = kBody + kRecordExecDir;    // 560
constexpr size_t kMessageUser = kBody + kRecordUser;          // 1240
constexpr size_t kMessagePassword = kBody + kRecordPassword;  // 1752
constexpr uint32_t kStatusInvalidParameter = 87;
constexpr uint32_t kStatusNoSuchUser = 1317;
constexpr uint32_t kStatusLogonFailure = 1326;
}  // namespace Wire

struct VolumeValues {
  uint64_t delta = 0;
  uint64_t current = 0;
  uint64_t last = 0;
};

struct ServiceState {
  std::mutex mutex;
  // The record whose words the status requests answer (Flags, Type, ExecFlags, Product, Mutexes,
  // UserIndex at their record offsets).
  TaskRecord status_record{};
  uint32_t log_flags = 0;
  std::map<uint32_t, std::u16string> user_names;  // by user index
  std::map<uint32_t, std::u16string> user_sids;
  // A user text whose 256 units all stand in the reply, without NUL, for a user index.
  std::map<uint32_t, std::u16string> raw_user_fields;
  std::map<std::u16string, std::u16string> accounts;  // user -> password
  // Volumes by task id, each task's in the byte order of their names' UTF-16 units. Adding a
  // volume sets its delta; current and last start at delta + 1 and delta + 2.
  std::map<uint64_t, std::map<std::u16string, VolumeValues>> volumes;
  std::map<uint32_t, uint32_t> postpone_runs;  // by product index
  std::map<uint32_t, uint32_t> shutdown_timeouts;
  std::map<uint32_t, std::u16string> shutdown_texts;
  // The log-on request's answer: the byte 1 at offset 20 and the value at 21; none: byte 0.
  std::optional<uint32_t> logon_answer;
};

// Installs the handlers of the codes above on `service`; they keep `state` alive.
void InstallServiceHandlers(FakeService& service, std::shared_ptr<ServiceState> state);

}  // namespace ScheduleTest
