// The in-process server: a list of routes and synchronous dispatch by method and whole path.
#include "product/schedule/utils/http_server/server_emulator.h"

#include <string>
#include <utility>

// GCC 12 with the address sanitizer warns falsely of an uninitialised std::function inside the
// regular-expression compiler.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

#include "http/async.h"
#include "http/utility/body/block_body.h"

namespace Scheduler {
namespace Http {

// Answers HTTP requests inside the process, without a socket. AddHandlers moves the callers'
// handlers into the route list; HandleRequest walks that list in order and passes the first match
// to Dispatch, which waits for completion and returns the stored response. The route list is the
// shared state and is used without a lock, so AddHandlers and Stop must not overlap a request.
ServerHandlerHolder::ServerHandlerHolder(std::string pattern, ::Http::HttpMethod method, uint32_t options,
                                         std::unique_ptr<::Http::Server::RequestHandler> handler)
    : pattern_(std::move(pattern)), method_(method), options_(options), handler_(std::move(handler)) {}

ServerHandlerHolder::ServerHandlerHolder(ServerHandlerHolder&& other) noexcept
    : Common::NonCopyable(),
      pattern_(std::move(other.pattern_)),
      method_(other.method_),
      options_(other.options_),
      handler_(std::move(other.handler_)) {}

ServerHandlerHolder& ServerHandlerHolder::operator=(ServerHandlerHolder&& other) noexcept {
  // Moving a string onto itself may leave its value unspecified, so self-assignment changes
  // nothing.
  if (this != &other) {
    pattern_ = std::move(other.pattern_);
    method_ = other.method_;
    options_ = other.options_;
    handler_ = std::move(other.handler_);
  }
  return *this;
}

ServerHandlerHolder::~ServerHandlerHolder() = default;

Server::~Server() = default;

namespace {

std::unique_ptr<::Http::Response> EmptyResponse(uint16_t status) {
  return std::make_unique<::Http::SimpleResponse>(status, ::Http::HeaderPairs{},
                                                  std::make_unique<::Http::BlockChainBody>());
}

class HttpServerEmulatorImpl : public ServerEmulator, public std::enable_shared_from_this<HttpServerEmulatorImpl> {
 public:
  Common::Error Start() override { return Common::Error(); }

  // No stopped state is kept: later requests find no route and get 404, and AddHandlers may fill
  // the list again.
  Common::Error Stop() override {
    routes_.clear();
    return Common::Error();
  }

  ServerEndpoint GetEndpoint() const override { return ServerEndpoint(); }

  void AddHandlers(ServerHandlerHolders& holders) override {
    // Growing the list first means that a failed allocation here is raised before a handler has
    // been taken.
    routes_.reserve(routes_.size() + holders.size());
    for (ServerHandlerHolder& holder : holders) {
      // The pattern is copied and only the handler moves, so registering the same holders twice
      // appends routes with a null handler, which HandleRequest skips.
      routes_.emplace_back(holder.Pattern(), holder.Method(), holder.Options(), holder.TakeHandler());
    }
  }

  std::shared_ptr<Server> GetShared() override { return shared_from_this(); }

  std::unique_ptr<::Http::Response> HandleRequest(std::unique_ptr<::Http::Request> request) override {
    if (!request || request->GetMethod() == ::Http::HttpMethod::kUnknown) return EmptyResponse(400);
    for (ServerHandlerHolder& route : routes_) {
      if (request->GetMethod() != route.Method()) continue;
      // A route whose handler went to another holder serves nothing.
      if (route.Handler() == nullptr) continue;
      // Compiled anew for each route tried, so a malformed pattern raises only when a request of
      // its method gets this far down the list.
      const std::regex pattern(route.Pattern(), std::regex::ECMAScript);
      const std::string path = static_cast<const ::Http::Request&>(*request).GetUri().GetPath().path;
      if (!std::regex_match(path, pattern)) continue;
      // The request is moved away here, so the loop cannot go on to another route.
      return Dispatch(*route.Handler(), std::move(request));
    }
    return EmptyResponse(404);
  }

 private:
  static std::unique_ptr<::Http::Response> Dispatch(::Http::Server::RequestHandler& handler,
                                                    std::unique_ptr<::Http::Request> request) {
    ::Http::Async::WaitingHandler done;
    // The handler may fill this slot after HandleAsync has returned; the wait below keeps the slot
    // and the completion object alive until then.
    std::unique_ptr<::Http::Response> response;
    (void)handler.HandleAsync(std::move(request), response, done);
    request.reset();  // whatever the handler did not take over
    done.Wait();
    // The completion result is not part of the answer: the handler answers its own failures.
    return response;
  }

  // Order decides precedence: with ".*" registered before "/a" for the same method, "/a" is never
  // reached.
  ServerHandlerHolders routes_;
};

}  // namespace

std::shared_ptr<ServerEmulator> CreateServerEmulator() { return std::make_shared<HttpServerEmulatorImpl>(); }

}  // namespace Http
}  // namespace Scheduler
