// The REST server object: its factory and destructor, the bearer-token check, the error body and
// the route table.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/sch_rest"

#include "product/schedule/ver2/rest/sch_rest.h"

#include <cctype>
#include <cstdio>
#include <string>
#include <utility>

#include "product/core/common/error_location.h"
#include "product/core/common/text.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/schedule_manager.h"
#include "product/schedule/ver2/rest/sch_rest_server.h"

namespace SchedulerVer3 {

// Ties the HTTP job routes to a connection with the local scheduler service and guards them with a
// bearer token. CreateSchedulerRest connects the manager, sets its option, registers the routes
// and only then starts the server. AuthorizeRoute turns a refusal by Authorize into a 401 reply
// whose body comes from MakeErrorReply. The routes hold a plain pointer to the implementation
// object, so its destructor has to stop the server before it releases the verifier and the
// manager.
SchedulerRest::~SchedulerRest() = default;

namespace Rest {
namespace {

const char* const kGuidPattern =
    "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

// The authorization refusals keep the lines their callers know them by.
[[noreturn]] void RaiseNotAuthorized(const char* text, Common::ErrorLocation location) {
  // A null text raises the bare code without a message of its own.
  if (text == nullptr) throw Common::MakeCodeError(kRestErrorNotAuthorized, location);
  throw Common::MakeTextError(kRestErrorNotAuthorized, text, location);
}

// The bearer token of an Authorization value: what follows a first word "BEARER " in any letter
// case, empty otherwise.
std::string BearerToken(const std::string& value) {
  // Kept in upper case because only the header side is folded before the comparison. "bearer abc"
  // yields "abc".
  static const char kScheme[] = "BEARER ";
  constexpr size_t kSchemeLength = sizeof kScheme - 1;
  // A value that is just the scheme and its blank has no token and counts as empty.
  if (value.size() <= kSchemeLength) return std::string();
  for (size_t i = 0; i < kSchemeLength; ++i) {
    if (std::toupper(static_cast<unsigned char>(value[i])) != static_cast<unsigned char>(kScheme[i])) {
      return std::string();
    }
  }
  return value.substr(kSchemeLength);
}

void AppendRoute(Scheduler::Http::ServerHandlerHolders& holders, std::string pattern, ::Http::HttpMethod method,
                 SchedulerRestImpl* rest,
                 Scheduler::HandlerResult (*route)(SchedulerRestImpl&, std::unique_ptr<::Http::Request>)) {
  // Captures the raw `rest` pointer, which does not keep the object alive. Ownership of the
  // request passes on to the route function.
  Scheduler::RouteFunction function = [rest, route](std::unique_ptr<::Http::Request> request) {
    return route(*rest, std::move(request));
  };
  holders.emplace_back(std::move(pattern), method, 0u, Scheduler::MakeRequestHandler(function));
}

// Closes the manager in the slot: disconnect, then destroy (both accept an empty slot).
void CloseManager(uint64_t* handle) noexcept {
  ScheduleManagementDisconnect(handle, nullptr);
  ScheduleManagementDestroy(handle);
}

}  // namespace

SchedulerRestImpl::~SchedulerRestImpl() {
  // Stopping comes first so that no route still runs into the members released below. The pointers
  // are shared, so the resets drop only this object's hold on the verifier and the server.
  if (server_) server_->Stop();
  verifier_.reset();
  server_.reset();
  CloseManager(&handle_);
}

// Returns normally for kTokenValid alone; every other outcome leaves by an exception.
void SchedulerRestImpl::Authorize(const ::Http::Request& request) const {
  std::string value;
  // A missing header is handled like an empty one and ends in the same "No authorization token"
  // refusal.
  if (!request.GetHeaders().Get("Authorization", value)) value.clear();
  const std::string token = BearerToken(value);
  if (token.empty()) RaiseNotAuthorized("No authorization token", ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Authorize", 387));

  int32_t answer = 0;
  try {
    answer = verifier_->VerifyToken(
        token, [](const std::string&, const std::string&, const std::string&, const std::string&) { return true; });
  } catch (const Common::Error&) {
    // A Common::Error from the verifier, whatever its cause, becomes a plain refusal and its
    // details do not reach the client. Exceptions of other types pass through.
    answer = Scheduler::Tolvik::kTokenVerificationFailed;
  }
  switch (answer) {
    case Scheduler::Tolvik::kTokenValid:
      return;
    case Scheduler::Tolvik::kTokenVerificationFailed:
      RaiseNotAuthorized("Verification failed", ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Authorize", 406));
    case Scheduler::Tolvik::kTokenInvalidSignature:
      RaiseNotAuthorized("Invalid signature", ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Authorize", 408));
    default:
      RaiseNotAuthorized(nullptr, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "Authorize", 410));
  }
}

void SchedulerRestImpl::CreateGetHandlers(Scheduler::Http::ServerHandlerHolders& holders) {
  const std::string jobs = "/api/scheduler/jobs";
  // The closing "$" keeps the list pattern from also matching the longer paths of single jobs.
  AppendRoute(holders, jobs + "$", ::Http::HttpMethod::kGet, this, &ListJobs);
  AppendRoute(holders, jobs + "/" + kGuidPattern + "$", ::Http::HttpMethod::kGet, this, &ReadJob);
}

// Shares its path patterns with the GET routes, except for "/enabled"; the HTTP method tells them
// apart.
void SchedulerRestImpl::CreateManagementHandlers(Scheduler::Http::ServerHandlerHolders& holders) {
  const std::string jobs = "/api/scheduler/jobs";
  AppendRoute(holders, jobs + "$", ::Http::HttpMethod::kPost, this, &CreateJob);
  AppendRoute(holders, jobs + "$", ::Http::HttpMethod::kDelete, this, &DeleteAllJobs);
  AppendRoute(holders, jobs + "/" + kGuidPattern + "$", ::Http::HttpMethod::kDelete, this, &DeleteJob);
  AppendRoute(holders, jobs + "/" + kGuidPattern + "/enabled$", ::Http::HttpMethod::kPut, this, &EnableJob);
}

// Fills `refusal` only when it returns false. Only Common::Error is caught, so other exceptions
// reach the caller.
bool AuthorizeRoute(const SchedulerRestImpl& rest, const ::Http::Request& request, Scheduler::HandlerResult& refusal) {
  try {
    rest.Authorize(request);
    return true;
  } catch (const Common::Error& error) {
    refusal = Scheduler::HandlerResult{401, MakeErrorReply(error)};
    return false;
  }
}

Json::Value MakeErrorReply(const Common::Error& error) {
  Json::Value reply;
  reply["domain"] = "schedul2";
  // Room enough: a 32-bit code has at most ten digits plus the terminator.
  // kRestErrorNotAuthorized, 0x2D10004, is written as "47251460".
  char code[16];
  std::snprintf(code, sizeof code, "%u", static_cast<unsigned>(error.Code()));
  reply["code"] = code;
  const Common::ErrorNode* node = error.head();
  // An empty error has no node, and a node need not supply a message function; the reply then goes
  // out without "debug".
  if (node != nullptr && node->ops != nullptr && node->ops->GetMessage != nullptr) {
    Common::WString message;
    node->ops->GetMessage(message, node);
    if (!message.empty()) {
      std::string text;
      Common::Utf16ToUtf8(text, message.c_str());
      Json::Value debug(Json::objectValue);
      debug["msg"] = text;
      reply["debug"] = debug;
    }
  }
  return reply;
}

std::string LastPathSegment(const std::string& text) {
  const size_t slash = text.rfind('/');
  // For a text ending in '/', slash + 1 equals the size, which substr accepts and answers with an
  // empty string.
  return slash == std::string::npos ? text : text.substr(slash + 1);
}

ScheduleManagementGuid ScanJobGuid(const std::string& text) {
  // Zeroed first because the result of the scan is not looked at. Callers get no failure signal
  // other than the all-zero GUID.
  ScheduleManagementGuid guid{};
  ScheduleManagement::ScanTaskGuid(text.c_str(), &guid);
  return guid;
}

ScheduleManagementGuid JobGuidOfPath(const std::string& path) { return ScanJobGuid(LastPathSegment(path)); }

bool ErrorChainHolds(const Common::Error& error, uint32_t code) {
  // Follows `reason` from the outermost node inwards; an error without nodes holds no code.
  for (const Common::ErrorNode* node = error.head(); node != nullptr; node = node->reason) {
    if (node->code == code) return true;
  }
  return false;
}

}  // namespace Rest

std::unique_ptr<SchedulerRest> CreateSchedulerRest(std::shared_ptr<Scheduler::Http::Server> server,
                                                   std::shared_ptr<Scheduler::Tolvik::Client> verifier,
                                                   uint64_t connectionOption) {
  // Held as the implementation type because the setup needs Handle() and the members; it converts
  // to the base pointer on return.
  std::unique_ptr<Rest::SchedulerRestImpl> rest(new Rest::SchedulerRestImpl());
  ScheduleManagementInit(rest->Handle(), 0, 1);
  // Set before the first step that can fail, so that the destructor run by `fail` finds the server
  // to stop.
  rest->server_ = server;
  rest->verifier_ = verifier;

  // A failure closes the manager, drops the object (which stops the server, so that no route
  // that refers to it is left behind) and raises the outcome.
  Common::Error outcome;
  // `outcome` lives outside the object and so survives the reset. The destructor calls
  // CloseManager on the same slot again, which is why that has to accept an empty slot.
  auto fail = [&rest, &outcome]() {
    Rest::CloseManager(rest->Handle());
    rest.reset();
    throw outcome;
  };
  if (!Rest::ManagementCall([&](ScheduleErrorBlob* blob) { return ScheduleManagementConnectLocal(rest->Handle(), blob); },
                            outcome)) {
    fail();
  }
  if (!Rest::ManagementCall(
          [&](ScheduleErrorBlob* blob) {
            return ScheduleManagement::SetManagementConnectionOption(rest->Handle(), connectionOption, blob);
          },
          outcome)) {
    fail();
  }

  {
    Scheduler::Http::ServerHandlerHolders holders;
    rest->CreateGetHandlers(holders);
    rest->CreateManagementHandlers(holders);
    // Done before Start() so that the server does not run without its routes.
    server->AddHandlers(holders);
  }
  outcome = server->Start();
  // An outcome that tests true is an error. Since `fail` always throws, the return is reached only
  // after a successful start.
  if (outcome) fail();
  return rest;
}

}  // namespace SchedulerVer3
