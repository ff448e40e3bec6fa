// The agent-core client: token verification and HTTP traffic through the product's local agent.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "http/method.h"
#include "http/request.h"
#include "http/response.h"

namespace Scheduler {
namespace Tolvik {

// The agent-core client's error module.
constexpr uint32_t kTolvikModule = 0x2D2;
// The client does not offer the operation.
constexpr uint32_t kTolvikErrorNotImplemented = 0x2D20001;

// Answers of VerifyToken; any other value is a failure without a text.
constexpr int32_t kTokenValid = 0;
constexpr int32_t kTokenInvalidSignature = 1;
constexpr int32_t kTokenVerificationFailed = 2;

// Asked by a verifier that checks a token's claims: issuer, audience, subject and scope.
using TokenCheckCallback =
    std::function<bool(const std::string& issuer, const std::string& audience, const std::string& subject,
                       const std::string& scope)>;

class Client {
 public:
  Client() = default;
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  virtual ~Client();

  virtual int32_t VerifyToken(const std::string& token, TokenCheckCallback callback) = 0;
  // Sends the request to the agent and answers its response.
  virtual std::unique_ptr<::Http::Response> HttpRoundTrip(std::unique_ptr<::Http::Request> request) = 0;
  // Sends a request of the method with the body text to the agent's path.
  virtual std::unique_ptr<::Http::Response> PerformRequest(::Http::HttpMethod method, const std::string& path,
                                                           const std::string& body) = 0;
  // True when the agent can be reached.
  virtual bool IsOnline() = 0;
  // Another owner of this client; raises std::bad_weak_ptr when no shared pointer owns it.
  virtual std::shared_ptr<Client> GetShared() = 0;
};

// Accepts one token, fixed at creation, and offers no agent traffic: HttpRoundTrip,
// PerformRequest and IsOnline raise a Common::Error with code kTolvikErrorNotImplemented.
class SimpleClient : public Client {
 public:
  // VerifyToken answers this result for the accepted token (kTokenValid until set) and
  // kTokenInvalidSignature for every other token. The callback is never called.
  virtual void SetVerifyResult(int32_t result) = 0;
};

// The comparison of a presented token with the accepted one takes the same time wherever the
// two differ.
std::shared_ptr<SimpleClient> CreateTolvikSimpleClient(const std::string& acceptedToken);

}  // namespace Tolvik
}  // namespace Scheduler
