// The in-process server waits for a handler that completes on another thread.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "http/http.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "support/http_messages.h"

namespace {

// Answers from a thread of its own, after HandleAsync has returned.
class ThreadedHandler : public Http::Server::RequestHandler {
 public:
  ~ThreadedHandler() override {
    // A joinable std::thread ends the program when it is destroyed, so the last worker is joined
    // here.
    if (worker_.joinable()) worker_.join();
  }

  std::shared_ptr<Http::Async::Job> HandleAsync(std::unique_ptr<Http::Request>&& request,
                                                std::unique_ptr<Http::Response>& response,
                                                Http::Async::ActionHandler& done) override {
    // One handler serves all 50 requests of the test. Assigning to a joinable std::thread would
    // call std::terminate, so the previous worker is joined first.
    if (worker_.joinable()) worker_.join();
    std::shared_ptr<Http::Request> taken(std::move(request));
    // Both references outlive this call only if the caller keeps response and done until Complete
    // has run. The response is stored before Complete, because the waiting caller may read it at
    // once.
    worker_ = std::thread([taken, &response, &done] {
      response = Scheduler::MakeTextErrorResponse(202, taken->GetUri().GetPath().path);
      done.Complete(Common::MakeCodeError(0x2D10001, {0, "f", "g", 1}));
    });
    return nullptr;
  }
  std::unique_ptr<Http::Response> Handle(std::unique_ptr<Http::Request>) override { return nullptr; }

 private:
  std::thread worker_;
};

TEST(ServerEmulatorThreadsTest, AnswerIsTheResponseStoredByAHandlerThatCompletesElsewhere) {
  const auto server = Scheduler::Http::CreateServerEmulator();
  Scheduler::Http::ServerHandlerHolders holders;
  holders.emplace_back("/api/.*", Http::HttpMethod::kGet, 0, std::make_unique<ThreadedHandler>());
  server->AddHandlers(holders);
  for (int i = 0; i < 50; ++i) {
    // The path changes with each round, so an answer left over from an earlier request would show
    // up in the body.
    const auto response =
        server->HandleRequest(testing_support::MakeRequest(Http::HttpMethod::kGet, "/api/" + std::to_string(i)));
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->GetStatus(), 202u);
    EXPECT_EQ(testing_support::BodyText(*response->GetBody()), "/api/" + std::to_string(i));
  }
}

TEST(WaitingHandlerThreadsTest, WaitSeesACompletionMadeBeforeOrDuringIt) {
  for (int i = 0; i < 50; ++i) {
    Http::Async::WaitingHandler handler;
    // The thread races with Wait, so the completion may come first or second. The codes run from
    // 0x100 to 0x131, one for each round.
    std::thread completer([&handler, i] { handler.Complete(Common::MakeCodeError(0x100 + i, {0, "f", "g", 1})); });
    handler.Wait();
    EXPECT_EQ(handler.Result().Code(), static_cast<uint32_t>(0x100 + i));
    // The thread refers to handler, so it has to end before handler goes out of scope.
    completer.join();
  }
}

}  // namespace
