// What the fake service answers beside the task records, for the local report and the example:
// the service status, the names and SIDs of its users, the shutdown timeouts, drive-space
// volumes, exit errors, binary data and the other per-task extension values.
//
// Values are kept per task; a number or text value that was never set answers 0 or the empty
// text (as a service that knows the task but holds nothing for it), an exit error or a binary
// data type that was never set answers "not found" (15000). Setters store what they receive, so
// a program can set extensions through the library's exports and read them back in the report.
// Single getters can be made to fail for one task with a status of their own, and the walk over
// the tasks can report losses for a task.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/fake_service.h"

namespace ScheduleTest {

struct ReportServiceStatus {
  uint32_t capabilities = 0;
  uint32_t capabilities2 = 0;
  uint32_t flags = 0;
  uint32_t build = 0;
  uint32_t current_user = 0;
  uint32_t battery = 0;
};

struct ReportUser {
  std::u16string name;
  std::u16string sid;
};

struct ReportVolume {
  std::u16string name;
  uint64_t delta = 0;
  uint64_t current = 0;
  uint64_t last = 0;
};

class ReportService {
 public:
  // Installs the handlers on `service` (replacing any for the same codes).
  explicit ReportService(FakeService& service);

  void SetStatus(const ReportServiceStatus& status);
  void SetUser(uint32_t index, const ReportUser& user);
  void SetShutdownTimeout(uint32_t product, uint32_t timeout);

  // Per-task values, addressed by the getter's request code (the newer one of a pair).
  void SetNumber(uint64_t task, uint32_t get_code, uint32_t value);
  void SetText(uint64_t task, uint32_t get_code, const std::string& text);
  void SetHost(uint64_t task, const std::string& host, uint32_t port);
  void AddVolume(uint64_t task, const ReportVolume& volume);
  void SetExitError(uint64_t task, std::vector<uint8_t> serialized, uint32_t value = 1);
  void SetBinaryData(uint64_t task, uint32_t type, std::vector<uint8_t> bytes);
  // The getter with `code` (an extension getter, 25 for the volumes, 94, 103) fails for this
  // task with `status` and the service's error blob.
  void FailGetter(uint64_t task, uint32_t code, uint32_t status, const std::string& message = {});
  // The binary data of one type fails for this task with `status`.
  void FailBinaryData(uint64_t task, uint32_t type, uint32_t status, const std::string& message = {});
  // The walk over the tasks (request 2) delivers this task with status 24: the service had more
  // of it than the record holds.
  void ReportLosses(uint64_t task);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace ScheduleTest
