// Inside the REST server: the object the route functions work on, and the route functions.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "http/request.h"
#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/utils/http_server/server.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace Rest {

class SchedulerRestImpl : public SchedulerRest {
 public:
  SchedulerRestImpl() = default;
  ~SchedulerRestImpl() override;

  // The manager handle slot; every management export gets its address.
  uint64_t* Handle() { return &handle_; }

  // Returns when the request carries a bearer token that the verifier accepts; raises the
  // Common::Error (code kRestErrorNotAuthorized) that tells why not otherwise.
  void Authorize(const ::Http::Request& request) const;

  // Routes 1 and 2 (job list, job read) and routes 3 to 6 (create, delete all, delete one,
  // enable or disable), appended in this order.
  void CreateGetHandlers(Scheduler::Http::ServerHandlerHolders& holders);
  void CreateManagementHandlers(Scheduler::Http::ServerHandlerHolders& holders);

 private:
  friend std::unique_ptr<SchedulerRest> SchedulerVer3::CreateSchedulerRest(
      std::shared_ptr<Scheduler::Http::Server>, std::shared_ptr<Scheduler::Tolvik::Client>, uint64_t);

  uint64_t handle_ = 0;
  std::shared_ptr<Scheduler::Http::Server> server_;
  std::shared_ptr<Scheduler::Tolvik::Client> verifier_;
};

// One management export called the way every route calls one: `call(blob)` with a fresh
// error-out record. A non-zero result is success (true, `outcome` empty); a zero result is
// failure (false, `outcome` the chain rebuilt from the record). The record's data is freed in
// both cases.
template <typename Call>
bool ManagementCall(Call&& call, Common::Error& outcome) {
  ScheduleErrorBlob blob{nullptr, 0};
  struct Free {
    ScheduleErrorBlob& blob;
    ~Free() { ScheduleFreeMemory(blob.data); }
  } release{blob};
  const int32_t result = std::forward<Call>(call)(&blob);
  outcome = result != 0 ? Common::Error() : Common::DeserializeError(blob.data, blob.size);
  return result != 0;
}

// The route functions. Each runs the route frame (Authorize; a refusal answers 401 with the
// error body) and then its own steps.
Scheduler::HandlerResult ListJobs(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);
Scheduler::HandlerResult ReadJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);
Scheduler::HandlerResult CreateJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);
Scheduler::HandlerResult DeleteAllJobs(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);
Scheduler::HandlerResult DeleteJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);
Scheduler::HandlerResult EnableJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request);

// The route frame's first step: true when the request is authorized; otherwise false with the
// 401 answer in `refusal`.
bool AuthorizeRoute(const SchedulerRestImpl& rest, const ::Http::Request& request, Scheduler::HandlerResult& refusal);

// The job GUID that the last segment of the request's path names.
ScheduleManagementGuid JobGuidOfPath(const std::string& path);

}  // namespace Rest
}  // namespace SchedulerVer3
