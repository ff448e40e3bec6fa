// The fake service's answers to the per-task extension requests.
//
//   FakeService service;
//   auto state = std::make_shared<ExtensionState>();
//   InstallExtensionHandlers(service, state);
//
// Numbers and texts are the service's values() (DefineNumberValue, DefineTextValue), keyed by
// the task id and the setter's code; the rest lives in `state`, which is guarded by the service's
// Lock(). Values never set answer 15000.
//
// - Host to be available (47; 100, older 48): the text in values() under 47, the port in
//   `host_ports`; the getters answer the port in the parameter word.
// - Exit error (95, 85; 94, older 30): kept by the u64 at offset 12 (a task id, or for 85 the
//   process id) with the parameter word as its value; 94 answers parameter word 1 and the bytes as
//   the blob, 30 the bytes in the two-step read.
// - Binary data (71 set, 78 drop; 103, older 72): by task id and type (the parameter word; for 78
//   the u32 at 20).
// - Time stamp of the task-finished trigger (121): the 8 bytes at 20.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "support/fake_service.h"

namespace ScheduleTest {

struct ExitErrorValue {
  std::vector<uint8_t> bytes;
  uint32_t value = 0;
  uint32_t code = 0;  // the request that set it
};

struct ExtensionState {
  std::map<uint64_t, uint32_t> host_ports;
  std::map<uint64_t, ExitErrorValue> exit_errors;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> binary_data;
  std::map<uint64_t, std::array<uint8_t, 8>> time_stamps;
};

// Installs the handlers of every extension code on `service`; they keep `state` alive.
void InstallExtensionHandlers(FakeService& service, std::shared_ptr<ExtensionState> state);

}  // namespace ScheduleTest
