// The REST server: the job routes under "/api/scheduler/jobs" on a server, backed by a manager of
// the local scheduler service, with bearer-token authorization and JSON error bodies.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <memory>
#include <string>

#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/server.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "schedule.h"

namespace SchedulerVer3 {

// What the creator owns: destroying it stops the server (removing the routes) and closes the
// manager.
class SchedulerRest {
 public:
  SchedulerRest() = default;
  SchedulerRest(const SchedulerRest&) = delete;
  SchedulerRest& operator=(const SchedulerRest&) = delete;
  virtual ~SchedulerRest();
};

// Opens and connects a manager (product 0), stores the connection option, installs the six job
// routes on the server and starts it. Raises the Common::Error of a connection, option or start
// that fails, after undoing what it did.
std::unique_ptr<SchedulerRest> CreateSchedulerRest(std::shared_ptr<Scheduler::Http::Server> server,
                                                   std::shared_ptr<Scheduler::Tolvik::Client> verifier,
                                                   uint64_t connectionOption);

namespace Rest {

// A request that fails authorization.
constexpr uint32_t kRestErrorNotAuthorized = 0x2D10004;

// The error body: {"code": first node's code as decimal text ("0" without node), "debug":
// {"msg": first node's message as UTF-8} (only for a non-empty message), "domain": "schedul2"}.
Json::Value MakeErrorReply(const Common::Error& error);

// The text after the last '/' (the whole text without one; empty when it ends with '/').
std::string LastPathSegment(const std::string& text);

// The GUID of a text of the 8-4-4-4-12 hexadecimal form in either letter case; the all-zero GUID
// when not all eleven fields read.
ScheduleManagementGuid ScanJobGuid(const std::string& text);

// Whether the chain's first node or any node reached through the reasons carries the code.
bool ErrorChainHolds(const Common::Error& error, uint32_t code);

}  // namespace Rest
}  // namespace SchedulerVer3
