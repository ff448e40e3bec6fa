// The server interface that a service registers its routes with, and one route.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "http/method.h"
#include "http/non_copyable.h"
#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/request_handler.h"

namespace Scheduler {
namespace Http {

struct ServerEndpoint {
  uint8_t kind = 0;
  std::string address;
  uint32_t port = 0;
};

// One route: requests of the method whose whole path matches the pattern (an ECMAScript
// regular expression) go to the handler, which the holder owns.
class ServerHandlerHolder : private Common::NonCopyable {
 public:
  ServerHandlerHolder(std::string pattern, ::Http::HttpMethod method, uint32_t options,
                      std::unique_ptr<::Http::Server::RequestHandler> handler);
  ServerHandlerHolder(ServerHandlerHolder&& other) noexcept;
  ServerHandlerHolder& operator=(ServerHandlerHolder&& other) noexcept;
  virtual ~ServerHandlerHolder();

  const std::string& Pattern() const { return pattern_; }
  ::Http::HttpMethod Method() const { return method_; }
  uint32_t Options() const { return options_; }
  // Null once the handler was taken.
  ::Http::Server::RequestHandler* Handler() const { return handler_.get(); }
  std::unique_ptr<::Http::Server::RequestHandler> TakeHandler() { return std::move(handler_); }

 private:
  std::string pattern_;
  ::Http::HttpMethod method_;
  uint32_t options_;
  std::unique_ptr<::Http::Server::RequestHandler> handler_;
};

using ServerHandlerHolders = std::vector<ServerHandlerHolder>;

class Server {
 public:
  Server() = default;
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  virtual ~Server();

  virtual Common::Error Start() = 0;
  // Removes every route (destroying its handler).
  virtual Common::Error Stop() = 0;
  virtual ServerEndpoint GetEndpoint() const = 0;
  // Appends one route per holder, in order, and takes over each holder's handler; the caller
  // keeps the emptied holders.
  virtual void AddHandlers(ServerHandlerHolders& holders) = 0;
  // Another owner of this server; raises std::bad_weak_ptr when no shared pointer owns it.
  virtual std::shared_ptr<Server> GetShared() = 0;
};

}  // namespace Http
}  // namespace Scheduler
