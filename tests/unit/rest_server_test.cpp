// The REST server against the fake service: the route table, bearer-token authorization, the
// JSON error body, and the job list and job read routes.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/core/common/error.h"
#include "product/schedule/management/model.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "product/schedule/ver2/rest/sch_rest_server.h"
#include "support/error_record.h"
#include "support/fake_service_extensions.h"
#include "support/http_messages.h"
#include "support/value_query_request.h"
#include "support/mgmt_ops_fixture.h"

// Sends in-memory HTTP requests through a server emulator to the scheduler's REST routes and
// compares status, body and headers with what a client should see. The fixture registers the
// routes over a fake management service and a token client built with kToken. Send, Authorized and
// ListWithLimit build a request, the emulator picks the route, and AnswerOf copies the response
// into a plain Answer. Refusal tests change the client's verify result or call Open with another
// verifier. The REST object shares the emulator with the fixture and must go before the base
// fixture tears the service down. The error body and path helpers are tested directly, without a
// server.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using Http::HttpMethod;
using SchedulerVer3::Rest::LastPathSegment;
using SchedulerVer3::Rest::MakeErrorReply;
using testing_support::BodyText;
using testing_support::ValueQueryRequest;

// The fixture's client is created with this text, and the comparison is exact: "qwertyui" or a
// leading blank is refused as an invalid signature.
constexpr const char* kToken = "QWERTYUI";
// The list, create and delete-all path. A single job is this path plus "/" and its GUID.
constexpr const char* kJobs = "/api/scheduler/jobs";

// The 401 bodies, as the JSON writer prints them.
const std::string kNoToken = "{\"code\":\"47251460\",\"debug\":{\"msg\":\"No authorization token\"},\"domain\":\"schedul2\"}\n";
// The code is 0x2D10004 in decimal: 0x2D1 is 721, and 721 * 65536 + 4 = 47251460. The refusals
// share it and differ in the message alone.
const std::string kInvalidSignature =
    "{\"code\":\"47251460\",\"debug\":{\"msg\":\"Invalid signature\"},\"domain\":\"schedul2\"}\n";
const std::string kVerificationFailed =
    "{\"code\":\"47251460\",\"debug\":{\"msg\":\"Verification failed\"},\"domain\":\"schedul2\"}\n";

// Copies each char into one UTF-16 unit without decoding, which is right for ASCII text such as
// the GUIDs.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Holds copies, so a test can go on comparing after the response is destroyed. A status of 0 means
// that the emulator returned no response.
struct Answer {
  uint16_t status = 0;
  std::string body;
  testing_support::Pairs headers;
};

// A verifier whose VerifyToken raises.
class RaisingVerifier : public Scheduler::Tolvik::Client, public std::enable_shared_from_this<RaisingVerifier> {
 public:
  // Raises before the callback is called, so the caller gets neither a result nor a callback. The
  // code and text differ from those of a refusal, which shows in the body if they leak through.
  int32_t VerifyToken(const std::string&, Scheduler::Tolvik::TokenCheckCallback) override {
    throw Common::MakeTextError(0x2D20001, "agent unreachable", ERROR_LOCATION("test", "VerifyToken", 1));
  }
  std::unique_ptr<Http::Response> HttpRoundTrip(std::unique_ptr<Http::Request>) override { return nullptr; }
  std::unique_ptr<Http::Response> PerformRequest(Http::HttpMethod, const std::string&, const std::string&) override {
    return nullptr;
  }
  bool IsOnline() override { return false; }
  // shared_from_this needs an object already owned by a shared_ptr, so create this class with
  // make_shared.
  std::shared_ptr<Client> GetShared() override { return shared_from_this(); }
};

// A server that keeps its routes and whose Start answers a given error.
class FailingServer : public Scheduler::Http::Server, public std::enable_shared_from_this<FailingServer> {
 public:
  // Hands the error back by value. Turning it into an exception is the job of the code that called
  // Start.
  Common::Error Start() override { return startError; }
  Common::Error Stop() override {
    ++stops;
    // Clears the count but leaves patterns, so a test can still see what was registered before the
    // stop.
    routes = 0;
    return Common::Error();
  }
  Scheduler::Http::ServerEndpoint GetEndpoint() const override { return {}; }
  void AddHandlers(Scheduler::Http::ServerHandlerHolders& holders) override {
    for (auto& holder : holders) {
      patterns.push_back(holder.Pattern());
      // Takes the handler out of its holder and keeps nothing of it, because this server never
      // serves a request.
      holder.TakeHandler();
      ++routes;
    }
  }
  std::shared_ptr<Server> GetShared() override { return shared_from_this(); }

  // Must be set before the server goes to CreateSchedulerRest, since Start is called in there.
  Common::Error startError;
  std::vector<std::string> patterns;
  int routes = 0;
  int stops = 0;
};


// Open runs once in SetUp and may run again in a test to change the verifier; the emulator stays
// the same throughout.
class RestServerTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    emulator = Scheduler::Http::CreateServerEmulator();
    // Kept under its concrete type, so that tests can call SetVerifyResult on the same object the
    // routes ask.
    client = Scheduler::Tolvik::CreateTolvikSimpleClient(kToken);
    Open(client);
  }

  void TearDown() override {
    // The REST object goes first, while the service set up by the base fixture is still there.
    rest.reset();
    ManagementServiceTest::TearDown();
  }

  void Open(std::shared_ptr<Scheduler::Tolvik::Client> verifier) {
    // The old object must be gone before the new one registers. A plain assignment would build the
    // new one first and then destroy the old one, whose destruction takes routes off the shared
    // emulator.
    rest.reset();
    rest = SchedulerVer3::CreateSchedulerRest(emulator, verifier, 0);
  }

  // A native record of a management task with its policy GUID text, as a deploy leaves it.
  uint64_t AddJob(const std::string& guid, bool enabled) {
    // The id returned here is half of the key for the values below, so the record has to be added
    // first.
    const uint64_t id = AddNative(NativeRecord(Wide(guid), enabled ? 0x1 : 0x0));
    const std::string policy = "00000000-0000-0000-0000-000000000000";
    // Held until the function returns, so it covers both writes to the values.
    auto lock = service.Lock();
    // Stores the 36 characters as bytes, with no terminating zero.
    service.values()[{id, kPolicyGuidSetCode}] = std::vector<uint8_t>(policy.begin(), policy.end());
    // Retry interval, retry count and the largest trigger delay.
    for (uint32_t code : {49u, 51u, 53u}) service.values()[{id, code}] = std::vector<uint8_t>(4, 0);
    return id;
  }

  static constexpr uint32_t kPolicyGuidSetCode = 41;

  // Passes the headers on as given, so a test can leave out or misspell the authorization.
  Answer Send(HttpMethod method, const std::string& path, const Http::HeaderPairs& headers,
              const std::string& body = std::string()) {
    return AnswerOf(emulator->HandleRequest(testing_support::MakeRequest(method, path, body, headers)));
  }

  // A missing response gives the default Answer with status 0, which no test expects, so it shows
  // up as a failed comparison. The body is read for a 204 too, so a response needs a body object
  // even when it is empty.
  Answer AnswerOf(std::unique_ptr<Http::Response> response) {
    Answer answer;
    if (!response) return answer;
    answer.status = response->GetStatus();
    answer.body = BodyText(*response->GetBody());
    answer.headers = testing_support::VisitedPairs(response->GetHeaders());
    return answer;
  }

  // The job list with "limit" in a query collection that delivers it.
  Answer ListWithLimit(const std::string& limit) {
    // Does not go through Send, because the limit has to be set on the wrapping request before it
    // is handed over.
    auto request = std::make_unique<ValueQueryRequest>(testing_support::MakeRequest(
        HttpMethod::kGet, kJobs, "", {{"Authorization", std::string("BEARER ") + kToken}}));
    // The raw text is stored, so values such as " 2xyz" or "-" reach the route's own number
    // reading.
    request->uri.query.values["limit"] = limit;
    return AnswerOf(emulator->HandleRequest(std::move(request)));
  }

  // Sends the right token. Whether it is accepted still depends on the client's verify result and
  // on the verifier given to Open.
  Answer Authorized(HttpMethod method, const std::string& path, const std::string& body = std::string()) {
    return Send(method, path, {{"Authorization", std::string("BEARER ") + kToken}}, body);
  }

  // The parsed JSON body.
  static Json::Value Parsed(const Answer& answer) {
    // A parse failure is recorded but does not stop the test, so callers assert the status before
    // they look into the value.
    Json::Value value;
    EXPECT_TRUE(Scheduler::ReadJsonStrict(answer.body.data(), answer.body.size(), value, nullptr)) << answer.body;
    return value;
  }

  // Survives a reset of rest. Without a REST object it has no routes left and answers 404.
  std::shared_ptr<Scheduler::Http::ServerEmulator> emulator;
  std::shared_ptr<Scheduler::Tolvik::SimpleClient> client;
  std::unique_ptr<SchedulerVer3::SchedulerRest> rest;
  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
};

// The three GUIDs ascend in their first group, which fixes the expected list order. The letters at
// the end give the upper and lower case tests something to differ in.
const std::string kGuidA = "00000001-0000-0000-0000-0000000000AA";
const std::string kGuidB = "00000002-0000-0000-0000-0000000000BB";
const std::string kGuidC = "00000003-0000-0000-0000-0000000000CC";


// Compared with the whole header set, so an additional header fails the test as well.
const testing_support::Pairs kJsonType = {{"Content-Type", "application/json"}};

// ---- Authorization ----

TEST_F(RestServerTest, RequestsWithoutABearerTokenAreRefusedWithNoAuthorizationToken) {
  // The rows miss the scheme in different ways: "BEARER" lacks the blank, "BEARER " has no token
  // after it, and the first seven characters of "BEARE QWERTYUI" are "BEARE Q".
  const std::vector<Http::HeaderPairs> cases = {
      {},
      {{"Authorization", "Basic QWERTYUI"}},
      {{"Authorization", "BEARER"}},
      {{"Authorization", "BEARER "}},
      {{"Authorization", "BEARE QWERTYUI"}},
      {{"authorization", std::string("BEARER ") + kToken}},  // the header name is matched exactly
  };
  for (const auto& headers : cases) {
    // Six header sets on six routes make 36 requests. POST and PUT would answer 400 to the empty
    // body once authorized, so a 401 shows that the token is checked before the body is read.
    for (const auto& [method, path] : std::vector<std::pair<HttpMethod, std::string>>{
             {HttpMethod::kGet, kJobs},
             {HttpMethod::kGet, std::string(kJobs) + "/" + kGuidA},
             {HttpMethod::kPost, kJobs},
             {HttpMethod::kDelete, kJobs},
             {HttpMethod::kDelete, std::string(kJobs) + "/" + kGuidA},
             {HttpMethod::kPut, std::string(kJobs) + "/" + kGuidA + "/enabled"}}) {
      const Answer answer = Send(method, path, headers);
      // The first case has no headers, so headers[0] must not be touched for it.
      EXPECT_EQ(answer.status, 401) << path << " " << (headers.empty() ? "" : headers[0].second);
      EXPECT_EQ(answer.body, kNoToken);
      EXPECT_EQ(answer.headers, kJsonType);
    }
  }
}

TEST_F(RestServerTest, TheSchemeWordIsReadInAnyLetterCaseAndTheTokenKeepsItsOwn) {
  // Authorized, the create route reads the empty body and refuses it.
  EXPECT_EQ(Send(HttpMethod::kPost, kJobs, {{"Authorization", "bEaReR QWERTYUI"}}).status, 400);
  EXPECT_EQ(Send(HttpMethod::kPost, kJobs, {{"Authorization", "bearer QWERTYUI"}}).status, 400);
  // The token is what follows the first seven characters: its case and further blanks stay.
  const Answer lower = Send(HttpMethod::kPost, kJobs, {{"Authorization", "Bearer qwertyui"}});
  EXPECT_EQ(lower.status, 401);
  // The scheme word was accepted here; a failure on it would give the "No authorization token"
  // body instead.
  EXPECT_EQ(lower.body, kInvalidSignature);
  // With two blanks, the first seven characters are "BEARER " and the token becomes " QWERTYUI",
  // nine characters that do not equal kToken.
  const Answer blank = Send(HttpMethod::kPost, kJobs, {{"Authorization", "BEARER  QWERTYUI"}});
  EXPECT_EQ(blank.status, 401);
  EXPECT_EQ(blank.body, kInvalidSignature);
}

TEST_F(RestServerTest, VerifierAnswersBecomeTheirRefusals) {
  // The header carries the right token in this test, so the refusals come from the set result: 2
  // is a failed verification and 1 an invalid signature.
  client->SetVerifyResult(2);
  Answer answer = Authorized(HttpMethod::kGet, kJobs);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, kVerificationFailed);

  // A result without a text of its own is still refused, but its error has no message, so the body
  // has no "debug" member.
  client->SetVerifyResult(7);
  answer = Authorized(HttpMethod::kGet, kJobs);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, "{\"code\":\"47251460\",\"domain\":\"schedul2\"}\n");

  client->SetVerifyResult(1);
  answer = Authorized(HttpMethod::kPost, kJobs);
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(answer.body, kInvalidSignature);
}

TEST_F(RestServerTest, AVerifierThatRaisesGivesVerificationFailedWithoutItsError) {
  // Replaces the fixture's client as verifier, so the right token sent below does not help.
  Open(std::make_shared<RaisingVerifier>());
  const Answer answer = Authorized(HttpMethod::kGet, kJobs);
  EXPECT_EQ(answer.status, 401);
  // The body keeps the refusal's code and text; neither 0x2D20001 nor "agent unreachable" reaches
  // the client.
  EXPECT_EQ(answer.body, kVerificationFailed);
}

TEST_F(RestServerTest, ARefusedRequestMakesNoManagementCall) {
  AddJob(kGuidA, true);
  // Drops whatever was logged so far, so the final check sees just the two refused requests.
  service.ClearLog();
  EXPECT_EQ(Send(HttpMethod::kGet, kJobs, {}).status, 401);
  EXPECT_EQ(Send(HttpMethod::kGet, std::string(kJobs) + "/" + kGuidA, {}).status, 401);
  EXPECT_TRUE(service.Requests().empty());
}

// ---- Route table ----

TEST_F(RestServerTest, RoutesAreChosenByMethodAndWholePath) {
  const std::string one = std::string(kJobs) + "/" + kGuidA;
  struct Case {
    HttpMethod method;
    std::string path;
    uint16_t status;
  };
  // No job is added, so deleting all answers 204. The GUID pattern wants eight hex digits first
  // and substr(1) leaves seven. The "/x" row shows that a path must match from its start, although
  // the patterns carry no "^".
  const Case cases[] = {
      // The changing routes (0: any answer of the route itself; an empty body is unreadable).
      {HttpMethod::kPost, kJobs, 400},
      {HttpMethod::kDelete, kJobs, 204},
      {HttpMethod::kDelete, one, 0},
      {HttpMethod::kPut, one + "/enabled", 400},
      {HttpMethod::kPut, one, 404},  // no route without "/enabled"
      {HttpMethod::kPut, kJobs, 404},
      {HttpMethod::kPost, one, 404},
      {HttpMethod::kHead, kJobs, 404},
      {HttpMethod::kGet, std::string(kJobs) + "/not-a-guid", 404},
      {HttpMethod::kGet, std::string(kJobs) + "/" + kGuidA.substr(1), 404},
      {HttpMethod::kGet, one + "/enabled", 404},
      {HttpMethod::kGet, std::string(kJobs) + "/", 404},
      {HttpMethod::kGet, std::string("/x") + kJobs, 404},
  };
  for (const Case& c : cases) {
    const Answer answer = Authorized(c.method, c.path);
    if (c.status == 0) {
      // The answer of this route is left open; it only has to be neither a missing route nor a
      // refusal.
      EXPECT_NE(answer.status, 404) << c.path;
      EXPECT_NE(answer.status, 401) << c.path;
    } else {
      EXPECT_EQ(answer.status, c.status) << int(c.method) << " " << c.path;
    }
    // An unmatched route has an empty body, unlike a refusal, which carries the JSON error.
    if (c.status == 404) {
      EXPECT_EQ(answer.body, "") << c.path;
    }
  }
}

TEST_F(RestServerTest, DestroyingTheRestServerLeavesTheSharedServerWithoutRoutes) {
  // The 400 proves that the route was there, so the 404s below come from the reset. TearDown
  // resets again, which does nothing on an empty pointer.
  EXPECT_EQ(Authorized(HttpMethod::kPost, kJobs).status, 400);
  rest.reset();
  EXPECT_EQ(Authorized(HttpMethod::kPost, kJobs).status, 404);
  EXPECT_EQ(Authorized(HttpMethod::kGet, kJobs).status, 404);
}

TEST_F(RestServerTest, AServerThatCannotStartIsStoppedAndItsErrorRaised) {
  auto server = std::make_shared<FailingServer>();
  server->startError = Common::MakeTextError(0x2D10009, "cannot listen", ERROR_LOCATION("test", "Start", 1));
  try {
    // Expected to throw, so the result is not kept. If it returns, FAIL ends the test.
    SchedulerVer3::CreateSchedulerRest(server, client, 0);
    FAIL() << "no error raised";
  } catch (const Common::Error& error) {
    EXPECT_EQ(error.Code(), 0x2D10009u);
  }
  const std::string g = "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}";
  const std::vector<std::string> patterns = {
      "/api/scheduler/jobs$",          "/api/scheduler/jobs/" + g + "$", "/api/scheduler/jobs$",
      "/api/scheduler/jobs$",          "/api/scheduler/jobs/" + g + "$", "/api/scheduler/jobs/" + g + "/enabled$"};
  // Compares order and repeats too. The list path appears three times because GET, POST and DELETE
  // register separately and this server records the pattern without the method.
  EXPECT_EQ(server->patterns, patterns);
  // Six routes were counted and Stop set the count back to 0. One stop means that the failure path
  // does not stop the server twice.
  EXPECT_EQ(server->routes, 0);
  EXPECT_EQ(server->stops, 1);
}

// ---- Error body and path helpers ----

TEST(RestErrorReply, AnEmptyErrorHasCodeZeroAndNoDebugMember) {
  // The code is text, not a number, and the newline at the end comes from the JSON writer.
  EXPECT_EQ(Scheduler::WriteJsonText(MakeErrorReply(Common::Error())), "{\"code\":\"0\",\"domain\":\"schedul2\"}\n");
}

TEST(RestErrorReply, OnlyTheFirstNodeIsDescribedWithItsMessageInUtf8) {
  Common::Error error =
      Common::MakeWideTextError(0x90014, u"Gr\u00FC\u00DFe \u20AC", ERROR_LOCATION("test", "Deploy", 1));
  // The attached reason must leave no trace in the reply; the member counts below check that.
  Common::AttachReason(error, Common::MakeTextError(0x1234, "inner", ERROR_LOCATION("test", "Inner", 2)));
  const Json::Value reply = MakeErrorReply(error);
  // 0x90014 is 9 * 65536 + 20 = 589844.
  EXPECT_EQ(reply["code"].asString(), "589844");
  // U+00FC becomes C3 BC, U+00DF C3 9F and U+20AC E2 82 AC. The literal is split after \x9F
  // because the following "e" is a hex digit and would be read as part of the escape.
  EXPECT_EQ(reply["debug"]["msg"].asString(), "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC");
  EXPECT_EQ(reply["domain"].asString(), "schedul2");
  EXPECT_EQ(reply.getMemberNames().size(), 3u);
  EXPECT_EQ(reply["debug"].getMemberNames().size(), 1u);

  // Codes are unsigned decimal text; a node without text has no "debug".
  const Json::Value high = MakeErrorReply(Common::MakeCodeError(0xFFFFFFFFu, ERROR_LOCATION("test", "X", 3)));
  // The highest 32-bit code; a signed conversion would print -1.
  EXPECT_EQ(Scheduler::WriteJsonText(high), "{\"code\":\"4294967295\",\"domain\":\"schedul2\"}\n");
}

TEST(RestPaths, LastPathSegmentIsTheTextAfterTheLastSlash) {
  // Without a slash the whole text is the segment, and a trailing slash gives an empty one.
  EXPECT_EQ(LastPathSegment("a/b/c"), "c");
  EXPECT_EQ(LastPathSegment("abc"), "abc");
  EXPECT_EQ(LastPathSegment("a/b/"), "");
  EXPECT_EQ(LastPathSegment(""), "");
  EXPECT_EQ(LastPathSegment("/"), "");
}

TEST(RestPaths, JobGuidsReadInEitherCaseAndOtherwiseAreZero) {
  // The fourth text group, 0506, supplies the first two of the eight bytes and the last group the
  // other six.
  const ScheduleManagementGuid expected = GuidOf(0x0A0B0C0D, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12});
  for (const char* text : {"0A0B0C0D-0102-0304-0506-0708090A0B0C", "0a0b0c0d-0102-0304-0506-0708090a0b0c"}) {
    const ScheduleManagementGuid guid = SchedulerVer3::Rest::ScanJobGuid(text);
    EXPECT_EQ(std::memcmp(&guid, &expected, sizeof guid), 0) << text;
  }
  // Unreadable text raises nothing and gives a zero GUID. The text cut off after its fourth group
  // shows that fields already read are not kept.
  const ScheduleManagementGuid zero{};
  for (const char* text : {"", "0A0B0C0D-0102-0304-0506", "enabled"}) {
    const ScheduleManagementGuid guid = SchedulerVer3::Rest::ScanJobGuid(text);
    EXPECT_EQ(std::memcmp(&guid, &zero, sizeof guid), 0) << text;
  }
}

TEST(RestPaths, ErrorChainHoldsLooksThroughTheReasons) {
  Common::Error error = Common::MakeCodeError(0x90001, ERROR_LOCATION("test", "A", 1));
  Common::AttachReason(error, Common::MakeCodeError(0x90014, ERROR_LOCATION("test", "B", 2)));
  EXPECT_TRUE(SchedulerVer3::Rest::ErrorChainHolds(error, 0x90001));
  EXPECT_TRUE(SchedulerVer3::Rest::ErrorChainHolds(error, 0x90014));
  EXPECT_FALSE(SchedulerVer3::Rest::ErrorChainHolds(error, 0x90080));
  // An empty error has no node to look at, so it does not hold even code 0, although
  // MakeErrorReply prints its code as "0".
  EXPECT_FALSE(SchedulerVer3::Rest::ErrorChainHolds(Common::Error(), 0));
}

// ---- Job list and job read ----

TEST_F(RestServerTest, NoTaskAtAllAnswersTheListWith204WithoutBody) {
  const Answer answer = Authorized(HttpMethod::kGet, kJobs);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  // With no body there is no Content-Type either.
  EXPECT_TRUE(answer.headers.empty());
}

TEST_F(RestServerTest, TheListHoldsEveryTaskInAscendingGuidOrderWithItsEnabledFlag) {
  // Added in descending order, so the ascending answer cannot come from the order of insertion.
  // Only the middle job is enabled, which ties the flag to its own job.
  AddJob(kGuidC, false);
  AddJob(kGuidB, true);
  AddJob(kGuidA, false);
  const Answer answer = Authorized(HttpMethod::kGet, kJobs);
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.headers, kJsonType);
  const Json::Value jobs = Parsed(answer);
  ASSERT_TRUE(jobs.isArray());
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0]["id"].asString(), kGuidA);
  EXPECT_EQ(jobs[1]["id"].asString(), kGuidB);
  EXPECT_EQ(jobs[2]["id"].asString(), kGuidC);
  EXPECT_FALSE(jobs[0]["enabled"].asBool());
  EXPECT_TRUE(jobs[1]["enabled"].asBool());
  EXPECT_FALSE(jobs[2]["enabled"].asBool());
}

TEST_F(RestServerTest, AJobIsReadByItsGuidInEitherCase) {
  AddJob(kGuidB, true);
  AddJob(kGuidC, false);
  // The second path spells the GUID in lower case, yet the "id" in the answer is still the
  // upper-case text.
  for (const std::string& path : {std::string(kJobs) + "/" + kGuidB, std::string(kJobs) + "/00000002-0000-0000-0000-0000000000bb"}) {
    const Answer answer = Authorized(HttpMethod::kGet, path);
    ASSERT_EQ(answer.status, 200) << answer.body;
    const Json::Value job = Parsed(answer);
    EXPECT_EQ(job["id"].asString(), kGuidB);
    EXPECT_TRUE(job["enabled"].asBool());
  }
  const Answer disabled = Authorized(HttpMethod::kGet, std::string(kJobs) + "/" + kGuidC);
  ASSERT_EQ(disabled.status, 200) << disabled.body;
  EXPECT_EQ(Parsed(disabled)["id"].asString(), kGuidC);
  EXPECT_FALSE(Parsed(disabled)["enabled"].asBool());

  // This path is well formed and reaches the route, but the job does not exist. The client sees
  // the same empty 404 as for an unknown path.
  const Answer missing = Authorized(HttpMethod::kGet, std::string(kJobs) + "/" + kGuidA);
  EXPECT_EQ(missing.status, 404);
  EXPECT_EQ(missing.body, "");
  EXPECT_TRUE(missing.headers.empty());
}

TEST_F(RestServerTest, AFailedIdentifierQueryAnswers500WithItsErrorBody) {
  AddJob(kGuidA, true);
  // The error the same failure gives a caller of the export.
  service.FailNthRequest(1, 1234);
  ErrorRecord record;
  ScheduleManagementGuidList ids;
  SchedulerVer3::ScheduleManagement::InitList(ids);
  // The export returns 0 on failure and puts the error in the record. The list is initialised
  // before the call and cleared after it, even though the call fails.
  ASSERT_EQ(ScheduleManagementGetIDs(&handle, 0, &ids, record.get()), 0);
  SchedulerVer3::ScheduleManagement::ClearGuidList(ids);
  const Json::Value expected = MakeErrorReply(record.error());
  // Makes sure an error was really recorded; otherwise the comparison below would be against an
  // empty error.
  ASSERT_NE(expected["code"].asString(), "0");

  service.ClearLog();
  // Set again after the log is cleared, so that this time the first request of the route fails.
  service.FailNthRequest(1, 1234);
  const Answer answer = Authorized(HttpMethod::kGet, kJobs);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(answer.body, Scheduler::WriteJsonText(expected));
  EXPECT_EQ(service.Requests().size(), 1u);  // neither the enabled query nor the list is asked
}

TEST_F(RestServerTest, ALimitKeepsTheEnabledTasksFirstThenTheDisabledOnes) {
  AddJob(kGuidA, false);
  AddJob(kGuidB, true);
  AddJob(kGuidC, false);
  const auto ids = [](const Answer& answer) {
    std::vector<std::string> out;
    Json::Value jobs;
    // An unreadable body gives an empty list, which then fails the comparison in the caller.
    if (!Scheduler::ReadJsonStrict(answer.body.data(), answer.body.size(), jobs, nullptr)) return out;
    for (const Json::Value& job : jobs) out.push_back(job["id"].asString());
    return out;
  };
  Answer answer = ListWithLimit("1");
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(ids(answer), (std::vector<std::string>{kGuidB}));
  answer = ListWithLimit(" 2xyz");  // leading blanks skipped, reading stops at the first non-digit
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The limit picks B, the enabled one, and then A, the first disabled one. The answer is sorted
  // by GUID again, so A comes before B.
  EXPECT_EQ(ids(answer), (std::vector<std::string>{kGuidA, kGuidB}));
  // 4294967296 is 2^32 and would become 0 if cut to 32 bits, yet it lists everything. An empty
  // value sets no limit.
  for (const char* all : {"3", "4", "4294967296", ""}) {
    answer = ListWithLimit(all);
    ASSERT_EQ(answer.status, 200) << all;
    EXPECT_EQ(ids(answer), (std::vector<std::string>{kGuidA, kGuidB, kGuidC})) << all;
  }
  // Text without a leading digit reads as 0, and a limit of 0 answers like an empty list.
  for (const char* none : {"0", "abc", "-"}) {
    answer = ListWithLimit(none);
    EXPECT_EQ(answer.status, 204) << none;
    EXPECT_EQ(answer.body, "") << none;
  }
}

TEST_F(RestServerTest, RefusalsCarryTheLocationOfTheirCase) {
  // Authorize is called on the implementation itself, because an HTTP answer does not carry the
  // location of the error.
  auto* impl = dynamic_cast<SchedulerVer3::Rest::SchedulerRestImpl*>(rest.get());
  ASSERT_NE(impl, nullptr);
  struct Case {
    std::string header;
    int32_t verify;
    uint32_t line;
    const char* text;
  };
  // The third row leaves the verify result at 0, so the wrong token alone causes its refusal. The
  // last row's result has no text, so the message is empty.
  const Case cases[] = {
      {"", 0, 387, "No authorization token"},
      {std::string("BEARER ") + kToken, 2, 406, "Verification failed"},
      {"BEARER OTHER", 0, 408, "Invalid signature"},
      {std::string("BEARER ") + kToken, 3, 410, ""},
  };
  for (const Case& c : cases) {
    client->SetVerifyResult(c.verify);
    Http::HeaderPairs headers;
    // An empty header text stands for a request without the header, not for an empty header value.
    if (!c.header.empty()) headers.emplace_back("Authorization", c.header);
    const auto request = testing_support::MakeRequest(HttpMethod::kGet, kJobs, "", headers);
    try {
      impl->Authorize(*request);
      ADD_FAILURE() << "authorized: " << c.line;
    } catch (const Common::Error& error) {
      EXPECT_EQ(error.Code(), 0x2D10004u);
      // Stops the test here, since the checks below read through this pointer.
      ASSERT_NE(error.head(), nullptr);
      EXPECT_STREQ(error.head()->location.file, "product/schedule/ver2/rest/sch_rest");
      EXPECT_STREQ(error.head()->location.function, "Authorize");
      EXPECT_EQ(error.head()->location.line, c.line);
      EXPECT_EQ(testing_support::MessageUtf8(error), c.text);
      EXPECT_EQ(error.head()->reason, nullptr);
    }
  }
  // Back to 0 after the last row's 3; with the right token Authorize then returns without raising.
  client->SetVerifyResult(0);
  EXPECT_NO_THROW(impl->Authorize(*testing_support::MakeRequest(HttpMethod::kGet, kJobs, "",
                                                                {{"Authorization", std::string("BEARER ") + kToken}})));
}

}  // namespace
