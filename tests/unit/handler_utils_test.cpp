// Route functions turned into request handlers, the response builders and the strict reader
// of JSON request bodies.
#include "product/schedule/utils/http_server/handler_utils.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "http/http.h"
#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "support/http_messages.h"

namespace {

using Scheduler::HandlerResult;
using Scheduler::RouteFunction;
using testing_support::BodyText;
using testing_support::MakeRequest;
using testing_support::MessageUtf8;
using testing_support::Pairs;
using testing_support::VisitedPairs;

// Runs the function through a temporary handler that is destroyed when this returns, so the tests
// look only at the response, which they own. An empty body text is the default.
std::unique_ptr<Http::Response> Serve(const RouteFunction& function, const std::string& body = std::string()) {
  return Scheduler::MakeRequestHandler(function)->Handle(MakeRequest(Http::HttpMethod::kGet, "/p", body));
}

// ---- Route functions ----

TEST(HandlerUtilsTest, NullResultValueGivesTheStatusWithoutHeadersOrBody) {
  // A default Json::Value has the type null, and that is what selects the bare response here.
  const auto response = Serve([](std::unique_ptr<Http::Request>) { return HandlerResult{200, Json::Value()}; });
  EXPECT_EQ(response->GetStatus(), 200u);
  EXPECT_TRUE(VisitedPairs(response->GetHeaders()).empty());
  EXPECT_EQ(response->GetBody()->Size(), 0u);
}

TEST(HandlerUtilsTest, JsonValueIsWrittenCompactlyInKeyOrderWithALineFeed) {
  const auto response = Serve([](std::unique_ptr<Http::Request>) {
    // The names go in as b, then a, but jsoncpp keeps object members sorted by name, so the text
    // starts with a whatever the order of insertion.
    Json::Value value(Json::objectValue);
    value["b"] = 1;
    value["a"] = 2;
    return HandlerResult{201, value};
  });
  EXPECT_EQ(response->GetStatus(), 201u);
  EXPECT_EQ(VisitedPairs(response->GetHeaders()), (Pairs{{"Content-Type", "application/json"}}));
  EXPECT_EQ(BodyText(*response->GetBody()), "{\"a\":2,\"b\":1}\n");
}

TEST(HandlerUtilsTest, RouteFunctionReceivesTheRequest) {
  std::string seenPath;
  std::string seenBody;
  // The function can capture the locals by reference because Serve calls it and finishes before it
  // returns.
  const auto response = Serve(
      [&](std::unique_ptr<Http::Request> request) {
        seenPath = request->GetUri().GetPath().path;
        seenBody = BodyText(*request->GetBody());
        return HandlerResult{204, Json::Value()};
      },
      "body");
  EXPECT_EQ(seenPath, "/p");
  EXPECT_EQ(seenBody, "body");
  EXPECT_EQ(response->GetStatus(), 204u);
}

TEST(HandlerUtilsTest, StatusKeepsItsLow16Bits) {
  // 65536 + 200 is 0x100C8, whose low 16 bits are 0xC8 = 200. The builders below cut their status
  // in the same way, so a value above 65535 is neither refused nor clamped.
  EXPECT_EQ(Serve([](std::unique_ptr<Http::Request>) { return HandlerResult{65536 + 200, Json::Value()}; })
                ->GetStatus(),
            200u);
  EXPECT_EQ(Scheduler::MakeEmptyResponse(65536 + 404)->GetStatus(), 404u);
  EXPECT_EQ(Scheduler::MakeJsonResponse(0x10000u + 201, Json::Value(Json::arrayValue))->GetStatus(), 201u);
  EXPECT_EQ(Scheduler::MakeTextErrorResponse(0xFFFF0000u + 500, "m")->GetStatus(), 500u);
}

TEST(HandlerUtilsTest, StandardExceptionsBecome500WithTheirMessage) {
  // Each case raises its exception from inside the route function, and body is the what() text
  // that must arrive unchanged as the response body.
  struct Case {
    const char* name;
    std::function<void()> raise;
    std::string body;
  };
  // The text of std::bad_alloc differs between standard libraries, so the expected value comes
  // from a fresh object and not from a literal.
  const Case cases[] = {
      {"runtime error", [] { throw std::runtime_error("x"); }, "x"},
      {"logic error", [] { throw std::invalid_argument("bad limit"); }, "bad limit"},
      {"out of memory", [] { throw std::bad_alloc(); }, std::bad_alloc().what()},
  };
  for (const Case& c : cases) {
    const auto response = Serve([&](std::unique_ptr<Http::Request>) -> HandlerResult {
      c.raise();
      return HandlerResult{200, Json::Value()};
    });
    EXPECT_EQ(response->GetStatus(), 500u) << c.name;
    EXPECT_TRUE(VisitedPairs(response->GetHeaders()).empty()) << c.name;
    EXPECT_EQ(BodyText(*response->GetBody()), c.body) << c.name;
  }
}

TEST(HandlerUtilsTest, EmptyFunctionAnswers500WithTheBadFunctionCallMessage) {
  // Calling an empty std::function throws std::bad_function_call, which derives from
  // std::exception, so it ends like the standard exceptions above: status 500 with the what()
  // text.
  const auto response = Serve(RouteFunction());
  EXPECT_EQ(response->GetStatus(), 500u);
  EXPECT_EQ(BodyText(*response->GetBody()), std::bad_function_call().what());
}

TEST(HandlerUtilsTest, OtherExceptionsBecomeAnEmpty500AndTheCompletionIsSuccess) {
  // The return type has to be written out: a lambda that only throws would be deduced to return
  // void and could not become a RouteFunction. The error carries a text, yet the body checked
  // below is empty, so that text does not reach the client.
  const RouteFunction raisesError = [](std::unique_ptr<Http::Request>) -> HandlerResult {
    throw Common::MakeTextError(0x2D10004, "Invalid signature", {0, "f", "Authorize", 408});
  };
  const RouteFunction raisesInt = [](std::unique_ptr<Http::Request>) -> HandlerResult { throw 7; };
  for (const RouteFunction& function : {raisesError, raisesInt}) {
    const auto handler = Scheduler::MakeRequestHandler(function);
    // The handler and the slot are passed by reference and filled by HandleAsync, so both are
    // declared before the call and outlive it.
    Http::Async::WaitingHandler done;
    std::unique_ptr<Http::Response> slot;
    std::unique_ptr<Http::Request> request = MakeRequest(Http::HttpMethod::kGet, "/p");
    const auto job = handler->HandleAsync(std::move(request), slot, done);
    // The work is finished when HandleAsync returns, so there is no job left that could be
    // cancelled.
    EXPECT_EQ(job, nullptr);
    done.Wait();
    // A failing route function still produces a response, the 500 in the slot. The completion
    // therefore reports success, and a caller has to read the status to learn of the failure.
    EXPECT_FALSE(done.Result());
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->GetStatus(), 500u);
    EXPECT_TRUE(VisitedPairs(slot->GetHeaders()).empty());
    EXPECT_EQ(slot->GetBody()->Size(), 0u);
  }
}

// ---- The synchronous base ----

// Answers a fixed response, or raises what it is told to.
class ScriptedHandler : public Http::Server::SyncRequestHandler {
 public:
  // Notes the request before it can throw. With both flags set, raiseError wins because it is
  // tested first; with neither, the answer is an empty 202.
  std::unique_ptr<Http::Response> Handle(std::unique_ptr<Http::Request> request) override {
    received = request != nullptr;
    if (raiseError) throw Common::MakeCodeError(0x2D10001, {0, "f", "g", 1});
    if (raiseStandard) throw std::runtime_error("escapes");
    return Scheduler::MakeEmptyResponse(202);
  }
  bool received = false;
  bool raiseError = false;
  bool raiseStandard = false;
};

// Counts the completions so that a missing one and a repeated one both show up. Only the latest
// result is kept, and a default Error tests as false, so check count before trusting last to mean
// success.
class CountingCompletions : public Http::Async::ActionHandler {
 public:
  void Complete(const Common::Error& result) override {
    ++count;
    last = result;
  }
  int count = 0;
  Common::Error last;
};

TEST(SyncRequestHandlerTest, StoresTheResponseReplacingTheSlotAndCompletesOnce) {
  ScriptedHandler handler;
  CountingCompletions done;
  // 599 marks the old content of the slot. The handler answers 202, so the status alone tells
  // whether the slot was replaced or left alone.
  std::unique_ptr<Http::Response> slot = Scheduler::MakeEmptyResponse(599);
  std::unique_ptr<Http::Request> request = MakeRequest(Http::HttpMethod::kGet, "/p");
  EXPECT_EQ(handler.HandleAsync(std::move(request), slot, done), nullptr);
  EXPECT_TRUE(handler.received);
  // std::move is only a cast; the null pointer shows that HandleAsync really took the request
  // over.
  EXPECT_EQ(request, nullptr);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->GetStatus(), 202u);
  EXPECT_EQ(done.count, 1);
  EXPECT_FALSE(done.last);
}

TEST(SyncRequestHandlerTest, ErrorRaisedByHandleBecomesTheCompletionAndTheSlotKeepsItsContent) {
  ScriptedHandler handler;
  handler.raiseError = true;
  CountingCompletions done;
  std::unique_ptr<Http::Response> slot = Scheduler::MakeEmptyResponse(599);
  // Handle throws before it has a response, so there is nothing to store. The error travels
  // through the completion, and the slot still holds the 599 it started with.
  handler.HandleAsync(MakeRequest(Http::HttpMethod::kGet, "/p"), slot, done);
  EXPECT_EQ(done.count, 1);
  EXPECT_EQ(done.last.Code(), 0x2D10001u);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(slot->GetStatus(), 599u);
}

TEST(SyncRequestHandlerTest, StandardExceptionOfHandlePassesToTheCaller) {
  ScriptedHandler handler;
  handler.raiseStandard = true;
  CountingCompletions done;
  std::unique_ptr<Http::Response> slot;
  // Only Common::Error is turned into a completion here. A standard exception leaves HandleAsync
  // with no completion and no response, so a caller waiting for one would wait in vain. Handlers
  // from MakeRequestHandler do not get this far, since they answer 500 for such exceptions
  // themselves.
  EXPECT_THROW(handler.HandleAsync(MakeRequest(Http::HttpMethod::kGet, "/p"), slot, done), std::runtime_error);
  EXPECT_EQ(done.count, 0);
  EXPECT_EQ(slot, nullptr);
}

// ---- Response builders ----

TEST(ResponseBuildersTest, TextAndEmptyResponsesCarryNoHeaders) {
  const auto text = Scheduler::MakeTextErrorResponse(503, "busy");
  EXPECT_EQ(text->GetStatus(), 503u);
  EXPECT_TRUE(VisitedPairs(text->GetHeaders()).empty());
  EXPECT_EQ(BodyText(*text->GetBody()), "busy");

  const auto empty = Scheduler::MakeEmptyResponse(404);
  EXPECT_TRUE(VisitedPairs(empty->GetHeaders()).empty());
  EXPECT_EQ(empty->GetBody()->Size(), 0u);
  // Asking for everything gives a null pointer here, so a reader must look at Size() or the
  // pointer before using the bytes.
  EXPECT_EQ(empty->GetBody()->Data(~0ull), nullptr);
}

TEST(ResponseBuildersTest, JsonTextMatchesTheCompactWriterForm) {
  struct Case {
    const char* name;
    Json::Value value;
    const char* text;
  };
  // Indexing a null Json::Value by name turns it into an object, which is how nested["a"]["c"]
  // builds two levels at once. The default value appended to "z" becomes null in the text. "B"
  // comes out before "a" because names sort by byte, 0x42 before 0x61.
  Json::Value nested(Json::objectValue);
  nested["z"] = Json::Value(Json::arrayValue);
  nested["z"].append(true);
  nested["z"].append(Json::Value());
  nested["B"] = "x y";
  nested["a"]["c"] = -3;
  const Case cases[] = {
      {"empty object", Json::Value(Json::objectValue), "{}\n"},
      {"empty array", Json::Value(Json::arrayValue), "[]\n"},
      {"nested", nested, "{\"B\":\"x y\",\"a\":{\"c\":-3},\"z\":[true,null]}\n"},
      {"non-ASCII and control characters", Json::Value("\xC3\xA9\"\n"), "\"\\u00e9\\\"\\n\"\n"},
      {"scalar", Json::Value(7), "7\n"},
  };
  for (const Case& c : cases) {
    // The same text is expected from the writer and from the response body, so the response
    // builder may add nothing of its own.
    EXPECT_EQ(Scheduler::WriteJsonText(c.value), c.text) << c.name;
    EXPECT_EQ(BodyText(*Scheduler::MakeJsonResponse(200, c.value)->GetBody()), c.text) << c.name;
  }
}

// ---- JSON bodies ----

Json::Value ReadBody(const std::string& body) {
  return Scheduler::GetJsonBody(*MakeRequest(Http::HttpMethod::kPost, "/p", body));
}

// Returns the error that reading the body raises. ADD_FAILURE is used because the fatal assertions
// need a function that returns void; the empty Error returned after it tests as false. Exceptions
// of other types are not caught and fail the calling test.
Common::Error ReadBodyError(const std::string& body) {
  try {
    ReadBody(body);
  } catch (const Common::Error& error) {
    return error;
  }
  ADD_FAILURE() << "no error for " << body;
  return Common::Error();
}

TEST(GetJsonBodyTest, ReadsObjectsAndArrays) {
  // Spaces before and after the document are accepted, while other text after it is refused, as
  // the cases further down show.
  const Json::Value object = ReadBody(" {\"job\": {\"name\": \"n\", \"enabled\": true}} ");
  ASSERT_TRUE(object.isObject());
  EXPECT_EQ(object["job"]["name"].asString(), "n");
  EXPECT_TRUE(object["job"]["enabled"].asBool());

  const Json::Value array = ReadBody("[1, 2]");
  ASSERT_TRUE(array.isArray());
  EXPECT_EQ(array.size(), 2u);
}

TEST(GetJsonBodyTest, ReadsABodyOfSeveralBlocks) {
  // The document is cut between "{\"a\":" and "[1]}", neither of which is valid alone, so the
  // reader has to see the blocks joined. The two StringBody temporaries die at the end of the
  // statement; the copied blocks share their buffers and keep the bytes alive.
  Http::SimpleRequest request({}, std::make_unique<Http::BlockChainBody>(Http::BodyBlocks{
                                      Http::StringBody("{\"a\":").Blocks()[0], Http::StringBody("[1]}").Blocks()[0]}));
  const Json::Value value = Scheduler::GetJsonBody(request);
  EXPECT_EQ(value["a"][0].asInt(), 1);
}

TEST(GetJsonBodyTest, RefusedDocumentsRaiseTheInvalidDocumentErrorWithTheReadersMessages) {
  // A null message means that only the start of the text is compared, up to the column number. The
  // other cases compare the whole text.
  struct Case {
    const char* name;
    std::string body;
    const char* message;  // jsoncpp's formatted text
  };
  const Case cases[] = {
      {"empty", "",
       "* Line 1, Column 1\n  Syntax error: value, object or array expected.\n"
       "* Line 1, Column 1\n  A valid JSON document must be either an array or an object value.\n"},
      {"number", "42", "* Line 1, Column 1\n  A valid JSON document must be either an array or an object value.\n"},
      {"text", "\"job\"",
       "* Line 1, Column 1\n  A valid JSON document must be either an array or an object value.\n"},
      {"comment", "{} // note", "* Line 1, Column 4\n  Extra non-whitespace after JSON value.\n"},
      {"inner comment", "{\"a\": /* c */ 1}", nullptr},
      {"trailing text", "{\"a\": 1} x", "* Line 1, Column 10\n  Extra non-whitespace after JSON value.\n"},
      {"block comment", "/* c */ {}", nullptr},
      {"cut short", "{\"a\": ", nullptr},
      {"second line", "{\n\"a\" 1}", "* Line 2, Column 5\n  Missing ':' after object member name\n"},
  };
  for (const Case& c : cases) {
    const Common::Error error = ReadBodyError(c.body);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error.Code(), 0x2D10001u) << c.name;
    // The error stands alone: the text of the reader is its own message and not a nested reason.
    EXPECT_EQ(error.Reason().head(), nullptr) << c.name;
    EXPECT_STREQ(error.head()->location.file, "product/schedule/utils/http_server/impl/handler_utils");
    EXPECT_STREQ(error.head()->location.function, "GetJsonBody");
    // The reported location is a fixed part of the expected error, line number included.
    EXPECT_EQ(error.head()->location.line, 64u);
    const std::string message = MessageUtf8(error);
    if (c.message != nullptr) {
      EXPECT_EQ(message, c.message) << c.name;
    } else {
      // rfind with position 0 can match only at the start, so a result of 0 means that the message
      // begins with this prefix.
      EXPECT_EQ(message.rfind("* Line 1, Column ", 0), 0u) << c.name << ": " << message;
    }
  }
}

TEST(GetJsonBodyTest, DocumentNestedTooDeeplyIsRefusedLikeAnyMalformedBody) {
  // 100000 open brackets go far beyond the nesting jsoncpp accepts, and it reports that by
  // throwing. ReadBodyError catches only Common::Error, so the test passes only if that exception
  // is converted on the way.
  const std::string deep(100000, '[');
  const Common::Error error = ReadBodyError(deep);
  EXPECT_EQ(error.Code(), 0x2D10001u);
  EXPECT_FALSE(MessageUtf8(error).empty());
}

TEST(ReadJsonStrictTest, RootKeepsWhatTheReaderBuiltWhenItRefusesTheDocument) {
  Json::Value root;
  std::string errors;
  // The number is parsed first and refused afterwards because the root must be an object or array.
  // False therefore does not mean that root is untouched: it holds 12, and callers must not use
  // it.
  EXPECT_FALSE(Scheduler::ReadJsonStrict("12", 2, root, &errors));
  EXPECT_EQ(root.asInt(), 12);
  EXPECT_FALSE(errors.empty());

  // Clears the 12 left by the call above, so that the null check below tells something about the
  // empty document.
  root = Json::Value();
  EXPECT_FALSE(Scheduler::ReadJsonStrict("", 0, root, nullptr));
  EXPECT_TRUE(root.isNull());
  // A null text is refused even when the length claims five bytes.
  EXPECT_FALSE(Scheduler::ReadJsonStrict(nullptr, 5, root, nullptr));

  // The length rules, not a terminator: the first seven bytes are exactly {"a":1}, and "trailing"
  // lies outside them. With a longer length it would be extra text and refused.
  EXPECT_TRUE(Scheduler::ReadJsonStrict("{\"a\":1}trailing", 7, root, &errors));
  EXPECT_EQ(root["a"].asInt(), 1);
}

TEST(ReadJsonStrictTest, NameGivenTwiceKeepsItsLastValue) {
  Json::Value root;
  const std::string text = "{\"a\": 1, \"a\": 2}";
  ASSERT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), root, nullptr));
  // The later value overwrites the earlier one and a single member remains, so callers cannot tell
  // from the result that the name was repeated.
  EXPECT_EQ(root["a"].asInt(), 2);
  EXPECT_EQ(root.size(), 1u);
}

}  // namespace
