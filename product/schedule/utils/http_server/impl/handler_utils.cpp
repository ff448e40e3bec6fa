// Route handlers around route functions, response builders and the reader of JSON bodies.
#define SCHEDULE_SOURCE_FILE "product/schedule/utils/http_server/impl/handler_utils"

#include "product/schedule/utils/http_server/handler_utils.h"

#include <cxxabi.h>

#include <cstdint>
#include <exception>
#include <limits>
#include <utility>

#include "http/utility/body/block_body.h"
#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/utils/http_server/json_text.h"

namespace Http {
namespace Server {

// Turns a route function into a request handler and its result into an HTTP response. A request
// enters through HandleAsync, which runs Handle on the calling thread; Handle calls the route
// function and builds a JSON, text or empty response from what it returns or throws. GetJsonBody
// is for route functions to call on the request they receive.
RequestHandler::~RequestHandler() = default;

std::shared_ptr<Async::Job> SyncRequestHandler::HandleAsync(std::unique_ptr<Request>&& request,
                                                            std::unique_ptr<Response>& response,
                                                            Async::ActionHandler& done) {
  try {
    std::unique_ptr<Response> answer = Handle(std::move(request));
    // The response must be in place before Complete, because a thread waiting on the handler may
    // read it as soon as it is signaled. On an error it is left untouched.
    response = std::move(answer);
    done.Complete(Common::EmptyError());
  } catch (const Common::Error& error) {
    done.Complete(error);
  }
  // The work is finished by now, so there is no job to wait for or cancel.
  return nullptr;
}

}  // namespace Server
}  // namespace Http

namespace Scheduler {
namespace {

// Drops the upper half of the status: 0x101F4 becomes 0x1F4, which is 500.
uint16_t StatusOf(uint32_t status) { return static_cast<uint16_t>(status & 0xFFFF); }

class SimpleRequestHandler : public ::Http::Server::SyncRequestHandler {
 public:
  explicit SimpleRequestHandler(const RouteFunction& function) : function_(function) {}

  std::unique_ptr<::Http::Response> Handle(std::unique_ptr<::Http::Request> request) override {
    try {
      // An empty function raises std::bad_function_call here.
      const HandlerResult result = function_(std::move(request));
      // Inside the try block, so a failure while writing the JSON text is also answered with a
      // 500.
      return MakeJsonResponse(result.status, result.body);
    } catch (abi::__forced_unwind&) {
      throw;  // a cancelled thread must go on unwinding
    } catch (const std::exception& e) {
      return MakeTextErrorResponse(500, e.what());
    } catch (...) {
      // An error raised by GetJsonBody ends up here too. A route that wants to answer an
      // unreadable body with another status has to catch it itself.
      return MakeEmptyResponse(500);
    }
  }

 private:
  RouteFunction function_;
};

}  // namespace

std::unique_ptr<::Http::Server::RequestHandler> MakeRequestHandler(const RouteFunction& function) {
  return std::make_unique<SimpleRequestHandler>(function);
}

std::unique_ptr<::Http::Response> MakeEmptyResponse(uint32_t status) {
  return std::make_unique<::Http::SimpleResponse>(StatusOf(status), ::Http::HeaderPairs{},
                                                  std::make_unique<::Http::BlockChainBody>());
}

std::unique_ptr<::Http::Response> MakeJsonResponse(uint32_t status, const Json::Value& value) {
  // Only JSON null means no body. An empty object or array is still written out, with its content
  // type.
  if (value.isNull()) return MakeEmptyResponse(status);
  const std::string text = WriteJsonText(value);
  return std::make_unique<::Http::SimpleResponse>(StatusOf(status),
                                                  ::Http::HeaderPairs{{"Content-Type", "application/json"}},
                                                  std::make_unique<::Http::StringBody>(text));
}

std::unique_ptr<::Http::Response> MakeTextErrorResponse(uint32_t status, const std::string& message) {
  return std::make_unique<::Http::SimpleResponse>(StatusOf(status), ::Http::HeaderPairs{},
                                                  std::make_unique<::Http::StringBody>(message));
}

Json::Value GetJsonBody(const ::Http::Request& request) {
  const ::Http::Body* body = request.GetBody();
  const uint64_t size = body != nullptr ? body->Size() : 0;
  // Asking for the maximum makes Data return the whole body in one piece, even if it is stored in
  // several blocks, so the pointer matches the size taken above. A request without a body passes
  // null and 0 to the reader.
  const uint8_t* data = body != nullptr ? body->Data(std::numeric_limits<uint64_t>::max()) : nullptr;

  Json::Value root;
  std::string errors;
  if (!ReadJsonStrict(reinterpret_cast<const char*>(data), static_cast<size_t>(size), root, &errors)) {
    throw Common::MakeTextError(kRestErrorInvalidDocument, errors.c_str(),
                                ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "GetJsonBody", 64));
  }
  return root;
}

}  // namespace Scheduler
