// The in-process server: route registration, dispatch by method and whole path, the answers
// without a route, and what becomes of requests, handlers and completions.
#include "product/schedule/utils/http_server/server_emulator.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "support/http_messages.h"

namespace {

using Http::HttpMethod;
using Scheduler::HandlerResult;
using Scheduler::Http::ServerHandlerHolder;
using Scheduler::Http::ServerHandlerHolders;
using testing_support::BodyText;
using testing_support::MakeRequest;
using testing_support::VisitedPairs;

// Five hex groups of 8, 4, 4, 4 and 12 digits, in either case. It has no anchors, so it can be
// joined into a longer pattern.
const std::string kGuid = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";

// A route whose function answers the given status with the route's name as JSON text.
ServerHandlerHolder Route(const std::string& pattern, HttpMethod method, uint32_t status, const std::string& name) {
  // The lambda copies status and name because the handler lives on in the server after Route has
  // returned. The name is sent as JSON text, so the name list arrives as a quoted string followed
  // by a newline.
  return ServerHandlerHolder(pattern, method, 0, Scheduler::MakeRequestHandler([=](std::unique_ptr<Http::Request>) {
                               return HandlerResult{status, Json::Value(name)};
                             }));
}

struct Answer {
  uint16_t status;
  std::string body;
};

// Reduces a response to its status and body text, so that one comparison covers both. A null
// response becomes status 0, which no test here expects, and so shows up as a failed check instead
// of a null access.
Answer Send(Scheduler::Http::ServerEmulator& server, HttpMethod method, const std::string& path,
            const std::string& rawQuery = std::string()) {
  auto request = MakeRequest(method, path);
  // The query is set on its own and not appended to path, so a route pattern has just the path to
  // match.
  request->GetUri().SetRawQuery(rawQuery);
  const std::unique_ptr<Http::Response> response = server.HandleRequest(std::move(request));
  if (!response) return Answer{0, "(no response)"};
  return Answer{response->GetStatus(), BodyText(*response->GetBody())};
}

class ServerEmulatorTest : public ::testing::Test {
 protected:
  // AddHandlers empties the holders it is given through an lvalue. Taking the vector by value lets
  // a test move its list in and be done with it.
  void Register(ServerHandlerHolders holders) { server_->AddHandlers(holders); }

  // GoogleTest builds a new fixture for each test, so every test starts with a server that has no
  // routes.
  std::shared_ptr<Scheduler::Http::ServerEmulator> server_ = Scheduler::Http::CreateServerEmulator();
};

// The first round has no routes and the second has one whose method and pattern both fit the
// request. The answer is 400 in both, so the method is judged before any route is considered.
TEST_F(ServerEmulatorTest, MethodSixteenIsAnswered400WithoutLookingAtRoutes) {
  for (int routes = 0; routes < 2; ++routes) {
    if (routes == 1) {
      ServerHandlerHolders holders;
      holders.push_back(Route(".*", HttpMethod::kUnknown, 200, "any"));
      Register(std::move(holders));
    }
    const auto response = server_->HandleRequest(MakeRequest(HttpMethod::kUnknown, "/api/scheduler/jobs"));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetStatus(), 400u);
    EXPECT_TRUE(VisitedPairs(response->GetHeaders()).empty());
    EXPECT_EQ(response->GetBody()->Size(), 0u);
  }
}

TEST_F(ServerEmulatorTest, NullRequestIsAnswered400) {
  const auto response = server_->HandleRequest(nullptr);
  ASSERT_NE(response, nullptr);
  EXPECT_EQ(response->GetStatus(), 400u);
}

TEST_F(ServerEmulatorTest, WithoutRoutesEveryOtherMethodIsAnswered404WithAnEmptyBody) {
  // The value 255 is cast in without being one of the named methods listed here. It still gets
  // 404, unlike kUnknown, which gets 400.
  for (const HttpMethod method : {HttpMethod::kGet, HttpMethod::kHead, HttpMethod::kPost, HttpMethod::kPut,
                                  HttpMethod::kDelete, static_cast<HttpMethod>(255)}) {
    const auto response = server_->HandleRequest(MakeRequest(method, "/api/scheduler/jobs"));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetStatus(), 404u) << static_cast<int>(method);
    EXPECT_TRUE(VisitedPairs(response->GetHeaders()).empty());
    EXPECT_EQ(response->GetBody()->Size(), 0u);
  }
}

TEST_F(ServerEmulatorTest, PatternMustMatchTheWholePath) {
  ServerHandlerHolders holders;
  // A search within the path would let this pattern answer nearly all the longer paths below,
  // because it is registered first. With whole-path matching it answers just its own path.
  holders.push_back(Route("/api/scheduler", HttpMethod::kGet, 200, "prefix"));
  holders.push_back(Route("jobs", HttpMethod::kGet, 200, "inner"));
  // The closing $ changes nothing when the whole path has to match. It is kept in some patterns to
  // show that both spellings work.
  holders.push_back(Route("/api/scheduler/jobs$", HttpMethod::kGet, 200, "list"));
  holders.push_back(Route("/api/scheduler/jobs/" + kGuid + "$", HttpMethod::kGet, 200, "read"));
  Register(std::move(holders));

  struct Case {
    const char* path;
    uint16_t status;
    const char* body;
  };
  // A trailing slash fits neither "list", which ends before it, nor "read", which needs a GUID
  // after it. The last two GUID paths miss by one character: one has 11 digits in its final group,
  // the other has a g among its hex digits. Text before or after a full match also gives 404, as
  // does the empty path.
  const Case cases[] = {
      {"/api/scheduler", 200, "\"prefix\"\n"},
      {"/api/scheduler/jobs", 200, "\"list\"\n"},
      {"/api/scheduler/jobs/", 404, ""},
      {"/api/scheduler/jobsx", 404, ""},
      {"/api/scheduler/jobs/0123abcd-ABCD-ef01-2345-6789abcdefAB", 200, "\"read\"\n"},
      {"/api/scheduler/jobs/0123abcd-ABCD-ef01-2345-6789abcdefAB/enabled", 404, ""},
      {"/api/scheduler/jobs/0123abcd-ABCD-ef01-2345-6789abcdefA", 404, ""},
      {"/api/scheduler/jobs/0123abcg-ABCD-ef01-2345-6789abcdefAB", 404, ""},
      {"/x/api/scheduler/jobs", 404, ""},
      {"", 404, ""},
  };
  for (const Case& c : cases) {
    const Answer answer = Send(*server_, HttpMethod::kGet, c.path);
    EXPECT_EQ(answer.status, c.status) << c.path;
    EXPECT_EQ(answer.body, c.body) << c.path;
  }
}

TEST_F(ServerEmulatorTest, QueryDoesNotHinderAMatch) {
  ServerHandlerHolders holders;
  holders.push_back(Route("/api/scheduler/jobs$", HttpMethod::kGet, 200, "list"));
  Register(std::move(holders));
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/api/scheduler/jobs", "limit=1").status, 200u);
}

// For GET the "create" route is passed over because of its method, and "first" matches before the
// more exact "second" is reached. Registration order decides, not how specific a pattern is, so
// status 202 must not appear.
TEST_F(ServerEmulatorTest, FirstRegisteredMatchingRouteOfTheMethodWins) {
  ServerHandlerHolders holders;
  holders.push_back(Route("/api/scheduler/jobs$", HttpMethod::kPost, 201, "create"));
  holders.push_back(Route("/api/scheduler/.*", HttpMethod::kGet, 200, "first"));
  holders.push_back(Route("/api/scheduler/jobs$", HttpMethod::kGet, 202, "second"));
  holders.push_back(Route("/api/scheduler/jobs$", HttpMethod::kDelete, 204, "delete"));
  Register(std::move(holders));

  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/api/scheduler/jobs").body, "\"first\"\n");
  EXPECT_EQ(Send(*server_, HttpMethod::kPost, "/api/scheduler/jobs").body, "\"create\"\n");
  EXPECT_EQ(Send(*server_, HttpMethod::kDelete, "/api/scheduler/jobs").status, 204u);
  // A path that only a route of another method matches.
  const Answer put = Send(*server_, HttpMethod::kPut, "/api/scheduler/jobs");
  // A path known under other methods gets the same 404 and empty body as an unknown path. The
  // server makes no separate answer for a wrong method.
  EXPECT_EQ(put.status, 404u);
  EXPECT_EQ(put.body, "");
}

// A second AddHandlers call extends the list instead of replacing it. "/a" is therefore still
// answered by "one", while "/b" reaches the new route.
TEST_F(ServerEmulatorTest, RoutesAddedLaterAreAppendedBehindEarlierOnes) {
  ServerHandlerHolders first;
  first.push_back(Route("/a", HttpMethod::kGet, 200, "one"));
  Register(std::move(first));
  ServerHandlerHolders second;
  second.push_back(Route("/a", HttpMethod::kGet, 200, "two"));
  second.push_back(Route("/b", HttpMethod::kGet, 200, "three"));
  Register(std::move(second));
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/a").body, "\"one\"\n");
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/b").body, "\"three\"\n");
}

TEST_F(ServerEmulatorTest, StopRemovesEveryRouteUntilRoutesAreAddedAgain) {
  ServerHandlerHolders holders;
  holders.push_back(Route("/a", HttpMethod::kGet, 200, "one"));
  Register(std::move(holders));
  // Start gives a result that tests false although the server works, and so does Stop below. The
  // effect has to be checked by sending requests.
  EXPECT_FALSE(server_->Start());
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/a").status, 200u);

  EXPECT_FALSE(server_->Stop());
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/a").status, 404u);
  // The 400 for kUnknown does not depend on routes, so it is the same after Stop.
  EXPECT_EQ(Send(*server_, HttpMethod::kUnknown, "/a").status, 400u);
  // Start does not bring the removed routes back. They were dropped together with their handlers
  // and have to be added again.
  EXPECT_FALSE(server_->Start());
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/a").status, 404u);

  ServerHandlerHolders again;
  again.push_back(Route("/a", HttpMethod::kGet, 200, "back"));
  Register(std::move(again));
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/a").body, "\"back\"\n");
}

TEST_F(ServerEmulatorTest, EndpointIsEmptyAndSharedPointersOwnTheSameServer) {
  const Scheduler::Http::ServerEndpoint endpoint = server_->GetEndpoint();
  EXPECT_EQ(endpoint.kind, 0u);
  EXPECT_EQ(endpoint.address, "");
  EXPECT_EQ(endpoint.port, 0u);

  const long before = server_.use_count();
  const std::shared_ptr<Scheduler::Http::Server> shared = server_->GetShared();
  EXPECT_EQ(shared.get(), static_cast<Scheduler::Http::Server*>(server_.get()));
  // The count grows by one, so GetShared joins the existing ownership. A second, separate owner of
  // the same object would leave this count alone and later delete the server twice.
  EXPECT_EQ(server_.use_count(), before + 1);
}

// ---- Handlers, holders and requests ----

int& DestroyedHandlers() {
  // The counter is shared by all tests in the process, and handlers of earlier tests add to it
  // when they are destroyed. A test that checks the count must first set it to 0.
  static int count = 0;
  return count;
}

// A handler that counts its destructions, stores a fixed response, completes with a given
// result and may leave the request it is handed.
class ProbeHandler : public Http::Server::RequestHandler {
 public:
  explicit ProbeHandler(uint16_t status, bool takeRequest = true, Common::Error completion = Common::Error())
      : status_(status), takeRequest_(takeRequest), completion_(completion) {}
  ~ProbeHandler() override { ++DestroyedHandlers(); }

  std::shared_ptr<Http::Async::Job> HandleAsync(std::unique_ptr<Http::Request>&& request,
                                                std::unique_ptr<Http::Response>& response,
                                                Http::Async::ActionHandler& done) override {
    // The taken request is destroyed at the end of this statement, before the response is stored.
    // When takeRequest_ is false, nothing is moved out of the rvalue reference and the caller
    // still owns the request.
    if (takeRequest_) std::unique_ptr<Http::Request> taken = std::move(request);
    // The response goes in before Complete, since completion tells the waiting side that it may
    // read it. The work is finished by the time of the return, so there is no job to hand back.
    response = Scheduler::MakeEmptyResponse(status_);
    done.Complete(completion_);
    return nullptr;
  }
  std::unique_ptr<Http::Response> Handle(std::unique_ptr<Http::Request>) override {
    return Scheduler::MakeEmptyResponse(status_);
  }

 private:
  uint16_t status_;
  bool takeRequest_;
  Common::Error completion_;
};

// A request that counts its destructions.
class CountingRequest : public Http::SimpleRequest {
 public:
  // The path is fixed to "/r", the pattern used by the test below. The counter is held by
  // reference and must outlive the request.
  explicit CountingRequest(int& destroyed) : Http::SimpleRequest({}, nullptr), destroyed_(destroyed) {
    Http::UriPath path;
    path.path = "/r";
    GetUri().SetPath(path);
  }
  ~CountingRequest() override { ++destroyed_; }

 private:
  int& destroyed_;
};

TEST_F(ServerEmulatorTest, AddHandlersTakesTheHandlersAndLeavesTheHoldersEmpty) {
  DestroyedHandlers() = 0;
  {
    ServerHandlerHolders holders;
    holders.emplace_back("/r", HttpMethod::kGet, 7, std::make_unique<ProbeHandler>(200));
    holders.emplace_back("/s", HttpMethod::kPost, 0, std::make_unique<ProbeHandler>(201));
    server_->AddHandlers(holders);
    ASSERT_EQ(holders.size(), 2u);
    // The handlers have moved to the server, but the pattern and options can still be read from
    // the holders.
    EXPECT_EQ(holders[0].Handler(), nullptr);
    EXPECT_EQ(holders[1].Handler(), nullptr);
    EXPECT_EQ(holders[0].Pattern(), "/r");
    EXPECT_EQ(holders[0].Options(), 7u);
  }
  EXPECT_EQ(DestroyedHandlers(), 0);  // the emptied holders destroyed no handler
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/r").status, 200u);
  EXPECT_EQ(Send(*server_, HttpMethod::kPost, "/s").status, 201u);

  // Stop destroys the handlers at once, even though the server object itself lives on.
  server_->Stop();
  EXPECT_EQ(DestroyedHandlers(), 2);
}

TEST_F(ServerEmulatorTest, HoldersHandedTwiceAddRoutesThatServeNothing) {
  ServerHandlerHolders holders;
  holders.emplace_back("/r", HttpMethod::kGet, 0, std::make_unique<ProbeHandler>(200));
  server_->AddHandlers(holders);
  // By now the holder has no handler, so this adds a second "/r" route with a null one. The first
  // route still answers, ahead of both this one and the later 202 route.
  server_->AddHandlers(holders);
  ServerHandlerHolders later;
  later.emplace_back("/r", HttpMethod::kGet, 0, std::make_unique<ProbeHandler>(202));
  server_->AddHandlers(later);
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/r").status, 200u);
  server_->Stop();
  // After Stop the route without a handler is the only one left. Its pattern and method match, yet
  // the request gets 404.
  server_->AddHandlers(holders);
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/r").status, 404u);
}

TEST_F(ServerEmulatorTest, DestroyingTheServerDestroysItsHandlers) {
  DestroyedHandlers() = 0;
  ServerHandlerHolders holders;
  holders.emplace_back("/r", HttpMethod::kGet, 0, std::make_unique<ProbeHandler>(200));
  server_->AddHandlers(holders);
  std::shared_ptr<Scheduler::Http::Server> other = server_->GetShared();
  // The other pointer still owns the server, so its handler survives this reset and is destroyed
  // when the last owner lets go.
  server_.reset();
  EXPECT_EQ(DestroyedHandlers(), 0);
  other.reset();
  EXPECT_EQ(DestroyedHandlers(), 1);
}

// The handler stores a 201 response and then completes with an error. HandleRequest returns the
// stored response as it is and does not turn the error into a failure status.
TEST_F(ServerEmulatorTest, CompletionErrorDoesNotChangeTheStoredResponse) {
  ServerHandlerHolders holders;
  holders.emplace_back("/r", HttpMethod::kGet, 0,
                       std::make_unique<ProbeHandler>(201, true, Common::MakeCodeError(0x2D10001, {0, "f", "g", 1})));
  Register(std::move(holders));
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/r").status, 201u);
}

TEST_F(ServerEmulatorTest, RequestIsDestroyedWhetherOrNotTheHandlerTakesIt) {
  ServerHandlerHolders holders;
  holders.emplace_back("/r", HttpMethod::kGet, 0, std::make_unique<ProbeHandler>(200, false));
  holders.emplace_back("/r", HttpMethod::kPost, 0, std::make_unique<ProbeHandler>(200, true));
  Register(std::move(holders));
  // The four methods cover four ways through the server: a handler that leaves the request, one
  // that takes it, no matching route, and the early 400. In each case the request must be gone,
  // exactly once, by the time HandleRequest has returned.
  for (const HttpMethod method : {HttpMethod::kGet, HttpMethod::kPost, HttpMethod::kPut, HttpMethod::kUnknown}) {
    int destroyed = 0;
    auto request = std::make_unique<CountingRequest>(destroyed);
    request->SetMethod(method);
    const auto response = server_->HandleRequest(std::move(request));
    EXPECT_NE(response, nullptr);
    EXPECT_EQ(destroyed, 1) << static_cast<int>(method);
  }
}

TEST_F(ServerEmulatorTest, HandlerExceptionsAndPatternErrorsReachTheCaller) {
  ServerHandlerHolders holders;
  holders.emplace_back("/throw", HttpMethod::kGet, 0, std::make_unique<ProbeHandler>(200));
  Register(std::move(holders));

  class Raising : public Http::Server::SyncRequestHandler {
   public:
    std::unique_ptr<Http::Response> Handle(std::unique_ptr<Http::Request>) override {
      throw std::runtime_error("out");
    }
  };
  ServerHandlerHolders raising;
  raising.emplace_back("/out", HttpMethod::kGet, 0, std::make_unique<Raising>());
  // The unbalanced parenthesis is accepted at registration. The pattern is compiled when a POST
  // request is dispatched, so std::regex_error comes out of HandleRequest and not out of
  // AddHandlers.
  raising.emplace_back("(", HttpMethod::kPost, 0, std::make_unique<ProbeHandler>(200));
  Register(std::move(raising));

  EXPECT_THROW(server_->HandleRequest(MakeRequest(HttpMethod::kGet, "/out")), std::runtime_error);
  EXPECT_THROW(server_->HandleRequest(MakeRequest(HttpMethod::kPost, "/x")), std::regex_error);
  // Routes of other methods are not compiled, so the bad pattern does not disturb them.
  EXPECT_EQ(Send(*server_, HttpMethod::kGet, "/throw").status, 200u);
}

TEST_F(ServerEmulatorTest, RouteFunctionFailuresArriveAsResponses) {
  ServerHandlerHolders holders;
  holders.emplace_back("/fail", HttpMethod::kGet, 0,
                       Scheduler::MakeRequestHandler([](std::unique_ptr<Http::Request>) -> HandlerResult {
                         // The handler made by MakeRequestHandler catches this error and answers
                         // 500 with an empty body. That differs from the plain handler in the
                         // previous test, whose exception reaches the caller.
                         throw Common::MakeCodeError(0x2D10004, {0, "f", "g", 1});
                       }));
  Register(std::move(holders));
  const Answer answer = Send(*server_, HttpMethod::kGet, "/fail");
  EXPECT_EQ(answer.status, 500u);
  EXPECT_EQ(answer.body, "");
}

}  // namespace
