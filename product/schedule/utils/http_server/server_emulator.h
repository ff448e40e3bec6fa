// A server inside the process: routes are registered as with a listening server, and requests
// are handed to it one at a time and answered on the caller's thread. Nothing listens.
#pragma once

#include <memory>

#include "http/request.h"
#include "http/response.h"
#include "product/schedule/utils/http_server/server.h"

namespace Scheduler {
namespace Http {

class ServerEmulator : public Server {
 public:
  // Answers the request with the first route, in registration order, whose method equals the
  // request's and whose pattern matches the request's whole path (the URI's path text, which
  // ends before the query). Method 16 is answered 400 and a request no route takes 404, both
  // without headers and with an empty body; a null request is answered 400 too. Blocks until
  // the route's handler completes; the handler's completion result does not change the answer,
  // and the answer is what the handler stored (null when it stored nothing). Exceptions of the
  // handler, and the regular-expression error of a pattern that does not compile, pass on.
  virtual std::unique_ptr<::Http::Response> HandleRequest(std::unique_ptr<::Http::Request> request) = 0;
};

// A new emulator without routes; Start and Stop answer success, Stop removes every route.
std::shared_ptr<ServerEmulator> CreateServerEmulator();

}  // namespace Http
}  // namespace Scheduler
