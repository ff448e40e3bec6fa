// Route handlers: what a server calls with one request.
#pragma once

#include <memory>

#include "http/async.h"
#include "http/non_copyable.h"
#include "http/request.h"
#include "http/response.h"

namespace Http {
namespace Server {

class RequestHandler : private Common::NonCopyable {
 public:
  virtual ~RequestHandler();
  // Serves the request, which it may take over (a request left in the pointer is the caller's
  // to destroy). Stores the response in the slot and then calls done.Complete exactly once,
  // before or after returning; answers the job that finishes the work, or null when it is done.
  virtual std::shared_ptr<Async::Job> HandleAsync(std::unique_ptr<Request>&& request,
                                                  std::unique_ptr<Response>& response,
                                                  Async::ActionHandler& done) = 0;
  // Serves the request directly.
  virtual std::unique_ptr<Response> Handle(std::unique_ptr<Request> request) = 0;
};

// Runs Handle within HandleAsync: the response is stored and the completion reported before
// HandleAsync returns. A Common::Error raised on the way becomes the completion's result (the
// slot then keeps what it held); other exceptions pass to the caller.
class SyncRequestHandler : public RequestHandler {
 public:
  std::shared_ptr<Async::Job> HandleAsync(std::unique_ptr<Request>&& request, std::unique_ptr<Response>& response,
                                          Async::ActionHandler& done) override;
};

}  // namespace Server
}  // namespace Http
