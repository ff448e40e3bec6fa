// The simple agent-core client: accepts the one token it was made with and offers no traffic.
#define SCHEDULE_SOURCE_FILE "product/schedule/utils/tolvik_client/impl/tolvik_simple_client"

#include <utility>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/utils/tolvik_client/token_compare.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"

namespace Scheduler {
namespace Tolvik {

// Checks tokens against one string held since creation and refuses agent traffic. VerifyToken
// compares through TokensEqual, while the three traffic calls end in RaiseNotImplemented. The
// settable result is the only state that changes, and no lock guards it, so SetVerifyResult must
// not overlap a VerifyToken call on another thread.
Client::~Client() = default;

namespace {

// Being noreturn lets overrides that owe a value end with this call. The location comes from the
// caller, so the error names the refused operation and not this helper.
[[noreturn]] void RaiseNotImplemented(const char* text, const Common::ErrorLocation& location) {
  throw Common::MakeTextError(kTolvikErrorNotImplemented, text, location);
}

class TolvikSimpleClientImpl : public SimpleClient, public std::enable_shared_from_this<TolvikSimpleClientImpl> {
 public:
  explicit TolvikSimpleClientImpl(std::string acceptedToken) : acceptedToken_(std::move(acceptedToken)) {}

  int32_t VerifyToken(const std::string& token, TokenCheckCallback) override {
    // After SetVerifyResult(2) the accepted token answers 2, while a different token still answers
    // 1.
    return TokensEqual(token, acceptedToken_) ? verifyResult_ : kTokenInvalidSignature;
  }

  std::unique_ptr<::Http::Response> HttpRoundTrip(std::unique_ptr<::Http::Request>) override {
    RaiseNotImplemented("HttpRoundTrip is not implemented",
                        ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "HttpRoundTrip", 41));
  }

  std::unique_ptr<::Http::Response> PerformRequest(::Http::HttpMethod, const std::string&,
                                                   const std::string&) override {
    RaiseNotImplemented("PerformRequest is not implemented",
                        ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "PerformRequest", 51));
  }

  bool IsOnline() override {
    RaiseNotImplemented("IsOnline is not implemented", ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "IsOnline", 46));
  }

  std::shared_ptr<Client> GetShared() override { return shared_from_this(); }

  void SetVerifyResult(int32_t result) override { verifyResult_ = result; }

 private:
  const std::string acceptedToken_;
  int32_t verifyResult_ = kTokenValid;
};

}  // namespace

std::shared_ptr<SimpleClient> CreateTolvikSimpleClient(const std::string& acceptedToken) {
  // The object needs a shared owner from the start, or GetShared would raise.
  return std::make_shared<TolvikSimpleClientImpl>(acceptedToken);
}

}  // namespace Tolvik
}  // namespace Scheduler
