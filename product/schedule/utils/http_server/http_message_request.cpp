// Requests and responses that own their URI, headers and body.
#include <utility>

#include "http/request.h"
#include "http/response.h"
#include "http/utility/body/block_body.h"

namespace Http {
namespace {

// Holds the parts of a request or response as plain values behind the abstract interfaces. Both
// classes pass every body through the same helpers, at construction and in SetBody, so a missing
// body turns into an empty one and GetBody does not return null for it. The getters for URI,
// headers and body give access to the object's own parts, which live no longer than the object.
std::unique_ptr<Body> OrEmptyBody(std::unique_ptr<Body> body) {
  if (!body) body = std::make_unique<BlockChainBody>();
  return body;
}

// Stores a new body in the slot: a null one becomes an empty body, the previous body is
// destroyed unless it is the one handed in.
void ReplaceBody(std::unique_ptr<Body>& slot, std::unique_ptr<Body> body) {
  // Handing the slot its own body back makes two unique_ptrs own one object. Releasing the
  // parameter leaves the slot as the only owner; otherwise the body would be destroyed on return
  // while the slot still points to it.
  if (body && body.get() == slot.get()) {
    (void)body.release();  // already owned by the slot
    return;
  }
  // The assignment destroys the previous body, so pointers obtained earlier from GetBody, or from
  // that body's Data, are no longer valid.
  slot = OrEmptyBody(std::move(body));
}

}  // namespace

Request::~Request() = default;

SimpleRequest::SimpleRequest(const HeaderPairs& headers, std::unique_ptr<Body> body)
    : headers_(headers), body_(OrEmptyBody(std::move(body))) {}

SimpleRequest::~SimpleRequest() = default;

// Number, text and option are only stored and returned; nothing in this class interprets them.
uint64_t SimpleRequest::GetNumber() const { return number_; }
void SimpleRequest::SetNumber(uint64_t number) { number_ = number; }
std::string SimpleRequest::GetText() const { return text_; }
void SimpleRequest::SetText(const std::string& text) { text_ = text; }
uint8_t SimpleRequest::GetOption() const { return option_; }
void SimpleRequest::SetOption(uint8_t option) { option_ = option; }
HttpMethod SimpleRequest::GetMethod() const { return method_; }
void SimpleRequest::SetMethod(HttpMethod method) { method_ = method; }
// Changes made through this reference apply to the request directly, with no setter call needed.
Uri& SimpleRequest::GetUri() { return uri_; }
Headers& SimpleRequest::GetHeaders() { return headers_; }
const Uri& SimpleRequest::GetUri() const { return uri_; }
const Headers& SimpleRequest::GetHeaders() const { return headers_; }
Body* SimpleRequest::GetBody() const { return body_.get(); }
void SimpleRequest::SetBody(std::unique_ptr<Body> body) { ReplaceBody(body_, std::move(body)); }

Response::~Response() = default;

// The status is stored as given, without a check that it is a valid HTTP code.
SimpleResponse::SimpleResponse(uint16_t status, const HeaderPairs& headers, std::unique_ptr<Body> body)
    : status_(status), headers_(headers), body_(OrEmptyBody(std::move(body))) {}

SimpleResponse::~SimpleResponse() = default;

uint16_t SimpleResponse::GetStatus() const { return status_; }
void SimpleResponse::SetStatus(uint16_t status) { status_ = status; }
Headers& SimpleResponse::GetHeaders() { return headers_; }
const Headers& SimpleResponse::GetHeaders() const { return headers_; }
Body* SimpleResponse::GetBody() const { return body_.get(); }
void SimpleResponse::SetBody(std::unique_ptr<Body> body) { ReplaceBody(body_, std::move(body)); }

}  // namespace Http
