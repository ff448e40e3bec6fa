// The changing routes (create, delete all, delete one, enable or disable). This build does not
// carry them yet: after the authorization they answer 501 with the error body of "The operation
// is not supported." (0x4000E).
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/sch_rest"

#include "product/core/common/message.h"
#include "product/schedule/ver2/rest/sch_rest_server.h"

namespace SchedulerVer3 {
namespace Rest {
namespace {

constexpr uint32_t kOperationNotSupported = 0x4000E;

Scheduler::HandlerResult NotCarried(const SchedulerRestImpl& rest, const ::Http::Request& request,
                                    Common::ErrorLocation location) {
  Scheduler::HandlerResult refusal;
  if (!AuthorizeRoute(rest, request, refusal)) return refusal;
  const Common::Error error = Common::MakeWideTextError(
      kOperationNotSupported, Common::LookupMessage(Common::Msg::kOperationNotSupported), location);
  return Scheduler::HandlerResult{501, MakeErrorReply(error)};
}

}  // namespace

Scheduler::HandlerResult CreateJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  return NotCarried(rest, *request, ERROR_HERE("CreateJob"));
}

Scheduler::HandlerResult DeleteAllJobs(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  return NotCarried(rest, *request, ERROR_HERE("DeleteAllJobs"));
}

Scheduler::HandlerResult DeleteJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  return NotCarried(rest, *request, ERROR_HERE("DeleteJob"));
}

Scheduler::HandlerResult EnableJob(SchedulerRestImpl& rest, std::unique_ptr<::Http::Request> request) {
  return NotCarried(rest, *request, ERROR_HERE("EnableJob"));
}

}  // namespace Rest
}  // namespace SchedulerVer3
