// Routes as plain functions from a request to a status and a JSON value, and the responses
// they turn into.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "product/schedule/utils/http_server/request_handler.h"

namespace Scheduler {

// The REST job service's error module.
constexpr uint32_t kRestModule = 0x2D1;
// A request body or job document that cannot be read.
constexpr uint32_t kRestErrorInvalidDocument = 0x2D10001;

struct HandlerResult {
  uint32_t status;  // the response keeps its low 16 bits
  Json::Value body;  // null: the response carries no body
};

using RouteFunction = std::function<HandlerResult(std::unique_ptr<::Http::Request>)>;

// A handler that calls the function (a copy is kept) and answers MakeJsonResponse of its result.
// Nothing the function raises leaves the handler: a standard exception becomes a 500 response
// whose body is the exception's message, anything else (a Common::Error included) an empty 500
// response. Its HandleAsync completes with success before it returns.
std::unique_ptr<::Http::Server::RequestHandler> MakeRequestHandler(const RouteFunction& function);

// Status (low 16 bits), no headers, an empty body.
std::unique_ptr<::Http::Response> MakeEmptyResponse(uint32_t status);
// A null value gives MakeEmptyResponse; any other value its WriteJsonText text as body, with the
// single header "Content-Type: application/json".
std::unique_ptr<::Http::Response> MakeJsonResponse(uint32_t status, const Json::Value& value);
// Status (low 16 bits), no headers, the message as body.
std::unique_ptr<::Http::Response> MakeTextErrorResponse(uint32_t status, const std::string& message);

// The request body read in strict mode (see ReadJsonStrict). Raises a Common::Error with code
// kRestErrorInvalidDocument and the reader's messages as text when the body is no such document.
Json::Value GetJsonBody(const ::Http::Request& request);

}  // namespace Scheduler
