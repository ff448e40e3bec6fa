// ScheduleRestEmulateSend end to end against the fake service: refused methods and paths, the
// job list and one job, and the size and buffer protocol of its caller; the split of a request
// target into the URI.
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "http/uri.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/utils/tolvik_client/emulator_token.h"
#include "product/schedule/ver2/rest/sch_rest_emulate.h"
#include "schedule.h"
#include "support/fake_service_extensions.h"
#include "support/mgmt_ops_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

// Buffers are filled with this byte before a call, so any byte that still holds it afterwards
// counts as not written.
constexpr uint8_t kFill = 0x5A;
// A non-zero start value distinguishes a size that was set to 0 from one that was never stored.
constexpr uint64_t kUnset = 0xDEADBEEF;

struct Call {
  int32_t result = 0;
  uint64_t size = kUnset;
  std::vector<uint8_t> buffer;  // what the buffer holds afterwards

  // The reported size can exceed the buffer, since a refused copy still reports the full body
  // length; the minimum keeps the range inside the buffer in that case.
  std::string Text() const { return std::string(buffer.begin(), buffer.begin() + static_cast<long>(std::min<uint64_t>(size, buffer.size()))); }
  bool Untouched() const {
    for (uint8_t b : buffer) {
      if (b != kFill) return false;
    }
    return true;
  }
};

// Allocates one guard byte beyond the capacity it announces: with capacity 10 the buffer has 11
// bytes, and buffer[10] must keep kFill. A zero or negative capacity still gets one byte, so the
// pointer is valid and a stray write is noticed. The capacity itself is passed on unchanged,
// negative values included.
Call Send(const char* method, const char* path, int64_t capacity = 1 << 16, const char* body = "") {
  Call call;
  call.buffer.assign(capacity > 0 ? static_cast<size_t>(capacity) + 1 : 1, kFill);
  call.result = ScheduleRestEmulateSend(method, path, body, &call.size, capacity, call.buffer.data());
  return call;
}

// A parse failure is recorded but does not end the test, so callers go on with whatever value the
// parser left.
Json::Value Parsed(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), value, nullptr)) << text;
  return value;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The first digits ascend from A to C, which lets the list test tell sorting by GUID from
// insertion order. The letters are upper case so that a lower-case request can check
// case-insensitive lookup.
const std::string kGuidA = "00000001-0000-0000-0000-0000000000AA";
const std::string kGuidB = "00000002-0000-0000-0000-0000000000BB";
const std::string kGuidC = "00000003-0000-0000-0000-0000000000CC";

class RestEmulateTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked here before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
  }

  // A native record of a management task with the per-task values a deploy leaves.
  void AddJob(const std::string& guid, bool enabled) {
    // The record comes first because the id it returns is the key under which the values below are
    // stored.
    const uint64_t id = AddNative(NativeRecord(Wide(guid), enabled ? 0x1 : 0x0));
    const std::string policy = "00000000-0000-0000-0000-000000000000";
    // Held to the end of the function, so all the values are written under one lock.
    auto lock = service.Lock();
    service.values()[{id, 41}] = std::vector<uint8_t>(policy.begin(), policy.end());  // policy GUID
    for (uint32_t code : {49u, 51u, 53u}) service.values()[{id, code}] = std::vector<uint8_t>(4, 0);
  }

  // An error body that the job list answers: the service fails the first record read.
  std::string FailedListBody() {
    // The injected failure hits one call only, so a test that wants the same error body again must
    // arm it again before each Send.
    service.FailNthRequest(1, 1234);
    const Call call = Send("GET", "/api/scheduler/jobs");
    EXPECT_EQ(call.result, 500);
    return call.Text();
  }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
};

// ---- Refused calls ----

TEST_F(RestEmulateTest, OnlyGetOnPathsUnderTheSchedulerPrefixIsDispatched) {
  // With a job present, a call that slipped through would answer 200 with a body, which cannot be
  // confused with a refusal.
  AddJob(kGuidA, true);
  // The method must match "GET" exactly: other case, a trailing blank and a longer word are all
  // refused.
  const char* methods[] = {"get", "GET ", "Get", "POST", "DELETE", "PUT", "", "GETX"};
  for (const char* method : methods) {
    // Clearing the log first lets the empty request list below prove that the refusal happens
    // before the service is contacted.
    service.ClearLog();
    const Call call = Send(method, "/api/scheduler/jobs");
    EXPECT_EQ(call.result, 415) << method;
    EXPECT_EQ(call.size, 0u) << method;
    EXPECT_TRUE(call.Untouched()) << method;
    EXPECT_TRUE(service.Requests().empty()) << method;
  }
  // The prefix includes its trailing slash and is case-sensitive. "/api/scheduler" is therefore
  // refused with 415, while "/api/scheduler/" gets past this check and ends in 404.
  const char* paths[] = {"/api/scheduler", "/api/schedulerjobs", "api/scheduler/jobs", "/API/scheduler/jobs", "",
                         " /api/scheduler/jobs"};
  for (const char* path : paths) {
    const Call call = Send("GET", path);
    EXPECT_EQ(call.result, 415) << path;
    EXPECT_EQ(call.size, 0u) << path;
    EXPECT_TRUE(call.Untouched()) << path;
  }
}

TEST_F(RestEmulateTest, NullTextArgumentsAreRefusedOrReadAsEmpty) {
  uint64_t size = kUnset;
  EXPECT_EQ(ScheduleRestEmulateSend(nullptr, "/api/scheduler/jobs", "", &size, 0, nullptr), 415);
  EXPECT_EQ(size, 0u);
  // Reset before the second call, otherwise the 0 left by the first would hide a size that was not
  // written.
  size = kUnset;
  EXPECT_EQ(ScheduleRestEmulateSend("GET", nullptr, "", &size, 0, nullptr), 415);
  EXPECT_EQ(size, 0u);
  // A null body is the empty body.
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", nullptr, nullptr, 0, nullptr), 204);
}

TEST_F(RestEmulateTest, APathUnderThePrefixThatNoRouteTakesAnswers404WithoutBody) {
  // A trailing slash, an id that is not a GUID and an extra segment after a GUID each miss the
  // routes; the match covers the whole path.
  for (const char* path : {"/api/scheduler/", "/api/scheduler/other", "/api/scheduler/jobs/", "/api/scheduler/jobs/1234",
                           "/api/scheduler/jobs/00000001-0000-0000-0000-0000000000AA/enabled"}) {
    const Call call = Send("GET", path);
    EXPECT_EQ(call.result, 404) << path;
    EXPECT_EQ(call.size, 0u) << path;
  }
}

// ---- Job list and job read ----

TEST_F(RestEmulateTest, TheJobListAnswersEveryJobAndNoJob204) {
  Call call = Send("GET", "/api/scheduler/jobs");
  EXPECT_EQ(call.result, 204);
  EXPECT_EQ(call.size, 0u);

  // Inserted as B, C, A but expected back as A, B, C, so the answer's order does not follow
  // insertion.
  AddJob(kGuidB, false);
  AddJob(kGuidC, true);
  AddJob(kGuidA, false);
  call = Send("GET", "/api/scheduler/jobs");
  ASSERT_EQ(call.result, 200) << call.Text();
  ASSERT_GT(call.size, 0u);
  EXPECT_EQ(call.buffer[call.size], kFill);  // not NUL-terminated, nothing written past the body
  const Json::Value jobs = Parsed(call.Text());
  ASSERT_EQ(jobs.size(), 3u);
  EXPECT_EQ(jobs[0]["id"].asString(), kGuidA);
  EXPECT_EQ(jobs[1]["id"].asString(), kGuidB);
  EXPECT_EQ(jobs[2]["id"].asString(), kGuidC);
  // Only C was added enabled; counting over the whole list shows that its flag did not spill over
  // to the other jobs.
  int enabled = 0;
  for (const Json::Value& job : jobs) enabled += job["enabled"].asBool() ? 1 : 0;
  EXPECT_EQ(enabled, 1);
  EXPECT_TRUE(jobs[2]["enabled"].asBool());
  // The final newline belongs to the body and is included in the reported size.
  EXPECT_EQ(call.Text().back(), '\n');
}

TEST_F(RestEmulateTest, AQueryReachesTheListRouteWhichSeesNoLimit) {
  AddJob(kGuidA, false);
  AddJob(kGuidB, false);
  AddJob(kGuidC, true);
  // If the limit were applied, the first target would return one job and the second none; three
  // jobs each time show that it has no effect. The last target has only "#x" after the question
  // mark.
  for (const char* path : {"/api/scheduler/jobs?limit=1", "/api/scheduler/jobs?limit=0", "/api/scheduler/jobs?#x"}) {
    const Call call = Send("GET", path);
    ASSERT_EQ(call.result, 200) << path;
    EXPECT_EQ(Parsed(call.Text()).size(), 3u) << path;
  }
}

TEST_F(RestEmulateTest, OneJobIsReadByItsGuid) {
  AddJob(kGuidA, false);
  AddJob(kGuidB, true);
  Call call = Send("GET", ("/api/scheduler/jobs/" + kGuidB).c_str());
  ASSERT_EQ(call.result, 200) << call.Text();
  Json::Value job = Parsed(call.Text());
  EXPECT_EQ(job["id"].asString(), kGuidB);
  EXPECT_TRUE(job["enabled"].asBool());

  // The lower-case GUID finds the job, and the answer carries the id in its stored upper-case
  // form.
  call = Send("GET", "/api/scheduler/jobs/00000001-0000-0000-0000-0000000000aa");
  ASSERT_EQ(call.result, 200) << call.Text();
  job = Parsed(call.Text());
  EXPECT_EQ(job["id"].asString(), kGuidA);
  EXPECT_FALSE(job["enabled"].asBool());

  // A well-formed GUID without a job gives the same 404 and empty body as a path that no route
  // takes.
  call = Send("GET", ("/api/scheduler/jobs/" + kGuidC).c_str());
  EXPECT_EQ(call.result, 404);
  EXPECT_EQ(call.size, 0u);
}

TEST_F(RestEmulateTest, AFailedManagementCallArrivesAs500WithTheErrorBody) {
  AddJob(kGuidA, true);
  const Json::Value body = Parsed(FailedListBody());
  EXPECT_EQ(body["domain"].asString(), "schedul2");
  EXPECT_NE(body["code"].asString(), "0");
  EXPECT_TRUE(body["debug"]["msg"].isString());
}

TEST_F(RestEmulateTest, TheTokenSettingIsCarriedAndAccepted) {
  AddJob(kGuidA, true);
  // The call succeeds with either value, so the content of the variable does not decide the
  // outcome here.
  for (const char* token : {"ZYXWVUTS", "not a token"}) {
    ASSERT_EQ(setenv(Scheduler::Tolvik::kEmulatorTokenVariable, token, 1), 0);
    const Call call = Send("GET", "/api/scheduler/jobs");
    EXPECT_EQ(call.result, 200) << token << " " << call.Text();
  }
  // The environment belongs to the whole process, so a value left behind would reach the tests
  // that run later.
  unsetenv(Scheduler::Tolvik::kEmulatorTokenVariable);
}

// ---- Size and buffer protocol ----

TEST_F(RestEmulateTest, ABufferTooSmallAnswersZeroWithTheSizeAndCopiesNothing) {
  AddJob(kGuidA, true);
  // Serves as the reference for the calls below, which relies on the same injected failure
  // producing the same bytes each time.
  const std::string expected = FailedListBody();
  ASSERT_FALSE(expected.empty());

  // One byte less than the body is the tight lower boundary. For a body of 100 bytes, capacity 99
  // gives result 0 with size 100, while capacity 100 gives the real status. The negative values
  // check that the capacity is compared as signed and not taken for a huge unsigned number.
  for (int64_t capacity : {int64_t(0), int64_t(expected.size()) - 1, int64_t(-1), INT64_MIN}) {
    service.FailNthRequest(1, 1234);
    const Call call = Send("GET", "/api/scheduler/jobs", capacity);
    // The 0 replaces the 500 the request would have produced, so a caller learns the status only
    // by calling again with enough room.
    EXPECT_EQ(call.result, 0) << capacity;
    EXPECT_EQ(call.size, expected.size()) << capacity;
    EXPECT_TRUE(call.Untouched()) << capacity;
  }
  // Capacity 0 and no buffer: the size alone.
  service.FailNthRequest(1, 1234);
  uint64_t size = kUnset;
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", &size, 0, nullptr), 0);
  EXPECT_EQ(size, expected.size());

  // The exact size is enough.
  service.FailNthRequest(1, 1234);
  // Send adds its guard byte behind this capacity, so the last check below catches a write one
  // past an exact fit.
  const Call exact = Send("GET", "/api/scheduler/jobs", int64_t(expected.size()));
  EXPECT_EQ(exact.result, 500);
  EXPECT_EQ(exact.size, expected.size());
  EXPECT_EQ(exact.Text(), expected);
  EXPECT_EQ(exact.buffer[expected.size()], kFill);
}

TEST_F(RestEmulateTest, AnEmptyBodyFitsEveryCapacityButANegativeOne) {
  uint64_t size = kUnset;
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", &size, 0, nullptr), 204);
  EXPECT_EQ(size, 0u);
  size = kUnset;
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/other", "", &size, 0, nullptr), 404);
  EXPECT_EQ(size, 0u);
  size = kUnset;
  // Zero bytes fit into capacity 0 but not into -1, so the 204 is replaced by 0 even though there
  // is nothing to copy.
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", &size, -1, nullptr), 0);
  EXPECT_EQ(size, 0u);
}

TEST_F(RestEmulateTest, WithoutSizeTheBodyIsStillCopied) {
  AddJob(kGuidA, true);
  const std::string expected = FailedListBody();
  service.FailNthRequest(1, 1234);
  // The spare bytes keep the position just after the body inside the buffer, where the check below
  // looks for an overrun.
  std::vector<uint8_t> buffer(expected.size() + 8, kFill);
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", nullptr, int64_t(buffer.size()), buffer.data()),
            500);
  EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + long(expected.size())), expected);
  EXPECT_EQ(buffer[expected.size()], kFill);

  // And with neither size nor buffer the status still comes back.
  AddJob(kGuidB, false);
  // The capacity is ample, so the size check passes and the null buffer itself has to suppress the
  // copy.
  EXPECT_EQ(ScheduleRestEmulateSend("GET", "/api/scheduler/jobs", "", nullptr, 1 << 20, nullptr), 200);
}

TEST_F(RestEmulateTest, EveryCallOpensAndClosesItsOwnManager) {
  // Nothing of an earlier call is left that a later call could see: a call after a failed one
  // reads the service afresh.
  AddJob(kGuidA, true);
  // Called only for its side effect, a request that fails part way; the returned body is not
  // needed.
  FailedListBody();
  const Call call = Send("GET", "/api/scheduler/jobs");
  ASSERT_EQ(call.result, 200) << call.Text();
  EXPECT_EQ(Parsed(call.Text()).size(), 1u);
}

// ---- Request targets ----

struct SplitCase {
  const char* target;
  const char* scheme;
  const char* host;
  // 0 stands for a target that names no port.
  int32_t port;
  const char* path;
  const char* query;
};

TEST(RestRequestTarget, SplitsSchemeAuthorityPathAndRawQuery) {
  const SplitCase cases[] = {
      {"/api/scheduler/jobs", "", "", 0, "/api/scheduler/jobs", ""},
      {"/api/scheduler/jobs?limit=1&x=2#frag", "", "", 0, "/api/scheduler/jobs", "limit=1&x=2#frag"},
      {"/api/scheduler/jobs?", "", "", 0, "/api/scheduler/jobs", ""},
      {"http://host:8080/api/x?q", "http", "host", 8080, "/api/x", "q"},
      {"http://host/api", "http", "host", 0, "/api", ""},
      {"https://h: -12x/p", "https", "h", -12, "/p", ""},
      {"http://host:99999999999/p", "http", "host", int32_t(uint32_t(99999999999ull & 0xFFFFFFFFu)), "/p", ""},
      {"host:80/p", "", "host", 80, "/p", ""},
      {"a://", "", "a", 0, "//", ""},  // "://" must be followed by more text to count
      {"", "", "", 0, "", ""},
  };
  for (const SplitCase& c : cases) {
    Http::SimpleUri uri;
    SchedulerVer3::Rest::SplitRequestTarget(c.target, uri);
    EXPECT_EQ(uri.GetScheme(), c.scheme) << c.target;
    EXPECT_EQ(uri.GetAuthority().host, c.host) << c.target;
    EXPECT_EQ(uri.GetAuthority().port, c.port) << c.target;
    EXPECT_EQ(uri.GetPath().path, c.path) << c.target;
    EXPECT_EQ(uri.GetRawQuery(), c.query) << c.target;
    // No target yields a fragment, not even the one containing "#frag", because that text stays in
    // the raw query.
    EXPECT_EQ(uri.GetFragment(), "") << c.target;
  }
}

TEST(RestRequestTarget, AUrlInsideTheQueryChangesNeitherSchemeNorAuthorityNorPath) {
  // Both targets have "://" after the question mark, and the second also has a colon with a port.
  // The query must therefore be separated before scheme and host are looked for, or "http" or
  // "host" would be picked out of it.
  for (const char* target : {"/api/scheduler/jobs?next=http://h/x", "/api/scheduler/jobs?u=http://host:80/x"}) {
    Http::SimpleUri uri;
    SchedulerVer3::Rest::SplitRequestTarget(target, uri);
    const std::string text(target);
    EXPECT_EQ(uri.GetScheme(), "") << target;
    EXPECT_EQ(uri.GetAuthority().host, "") << target;
    EXPECT_EQ(uri.GetAuthority().port, 0) << target;
    EXPECT_EQ(uri.GetPath().path, "/api/scheduler/jobs") << target;
    EXPECT_EQ(uri.GetRawQuery(), text.substr(text.find('?') + 1)) << target;
  }
}

TEST_F(RestEmulateTest, AUrlInsideTheQueryReachesTheRouteOfThePath) {
  Call call = Send("GET", "/api/scheduler/jobs?u=http://host:80/x");
  // With no jobs, 204 shows that the list route was reached; a path misread because of the nested
  // URL would give 415 or 404.
  EXPECT_EQ(call.result, 204);
  EXPECT_EQ(call.size, 0u);

  AddJob(kGuidA, true);
  call = Send("GET", "/api/scheduler/jobs?u=http://host:80/x");
  EXPECT_EQ(call.result, 200);
  // The query has to be cut off before the last segment is read as a GUID, otherwise the job would
  // not be found.
  call = Send("GET", ("/api/scheduler/jobs/" + kGuidA + "?next=http://h/x").c_str());
  EXPECT_EQ(call.result, 200);
}

}  // namespace
