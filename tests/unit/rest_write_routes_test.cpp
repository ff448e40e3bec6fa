// The changing job routes through the server emulator against the fake service: create (body and
// document errors, deploy, an existing task, validate_only), delete all, delete one, and enable or
// disable one job.
#include <gtest/gtest.h>
#include <json/value.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "support/fake_service_extensions.h"
#include "support/http_messages.h"
#include "support/value_query_request.h"
#include "support/rest_routes_fixture.h"

// Each test sends one or more HTTP requests through the emulator and then checks two sides: the
// answer's status and body, and what the fake service saw or kept. The service side is read from
// its request log or from its stored records, so a test can tell a refused request from one that
// was carried out. Failures are forced by giving one request code a fixed status before the call.
// Where the log matters, it is cleared after the setup, so that only the route's own requests are
// judged.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using Http::HttpMethod;
using testing_support::BodyText;
using testing_support::ValueQueryRequest;


// Request codes of the fake service: write a record, delete one, read the next record of a walk.
constexpr uint32_t kCreateRequest = 0;
constexpr uint32_t kReadNextRequest = 2;
constexpr uint32_t kDeleteRequest = 1;



// The GUIDs are in upper case, and the first group sets their text order: kGuidA sorts before
// kGuidB. The order tests rely on this.
const std::string kGuidA = "00000001-0000-0000-0000-0000000000AA";
const std::string kGuidB = "00000002-0000-0000-0000-0000000000BB";

// Turns each char into one UTF-16 unit without decoding, so it is right for ASCII text only. The
// GUIDs passed to it are plain ASCII.
std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// The id is in lower case on purpose: the tests expect it back in upper case, which shows that it
// was normalized. Empty alarms and conditions are enough for a valid schedule, but both members
// must be present.
const std::string kValidDocument =
    "{\"id\": \"abcdef01-2345-6789-abcd-ef0123456789\", \"event\": {\"type\": \"POST\", \"receiver\": \"backup\"},"
    " \"schedule\": {\"alarms\": {}, \"conditions\": {}}}";

class WriteRoutesTest : public RestRoutesTest {
 protected:
  // Puts the value straight into the request's query values, so a spelling such as "true " with
  // its trailing space reaches the route unchanged.
  RestAnswer CreateWithQuery(const std::string& body, const std::string& validateOnly) {
    auto request = std::make_unique<ValueQueryRequest>(Request(HttpMethod::kPost, kJobsPath, body));
    request->uri.query.values["validate_only"] = validateOnly;
    return AnswerOf(emulator->HandleRequest(std::move(request)));
  }
  // Takes the body as raw text, so that malformed JSON can be sent as well.
  RestAnswer Enable(const std::string& guid, const std::string& body) {
    return Send(HttpMethod::kPut, std::string(kJobsPath) + "/" + guid + "/enabled", body);
  }
  // The distinct GUID texts of the service's records, in ascending order.
  std::vector<std::string> GuidTexts() {
    // The set both sorts the texts and merges equal ones: three records under two GUIDs give two
    // entries. Use it to ask which tasks exist, not how many records there are.
    std::set<std::string> texts;
    auto lock = service.Lock();
    for (const auto& item : service.tasks()) {
      const task_parameters t = RecordOf(item.second);
      std::string text;
      // Stops at the first zero unit, or after 255 units if there is none. The cast keeps one byte
      // of each unit, which is enough for the ASCII text of a GUID.
      for (size_t i = 0; i < 255 && t.Guid[i] != 0; ++i) text += static_cast<char>(t.Guid[i]);
      texts.insert(text);
    }
    return std::vector<std::string>(texts.begin(), texts.end());
  }
  // A body that is not strict JSON fails the test without ending it. The caller then goes on with
  // whatever was read, and the body is printed with the failure.
  static Json::Value Parsed(const RestAnswer& answer) {
    Json::Value value;
    EXPECT_TRUE(Scheduler::ReadJsonStrict(answer.body.data(), answer.body.size(), value, nullptr)) << answer.body;
    return value;
  }

};

// ---- Create ----

TEST_F(WriteRoutesTest, CreateWithAnUnreadableBodyOrDocumentAnswers400AndCallsNoManagement) {
  struct Case {
    std::string body;
    std::string message;  // empty: any reader message
  };
  // The rows also pin the order of the checks. The third has a bad event type and a schedule that
  // is no object, and the event is reported; the fourth has an empty event and an empty schedule
  // besides its id, and the id is reported.
  const Case cases[] = {
      {"", ""},
      {"{\"id\": 1,}", ""},
      {"{\"event\": {\"type\": \"GET\", \"receiver\": \"x\"}, \"schedule\": 5}", "Invalid job event type: GET"},
      {"{\"id\": \"00000000-0000-0000-0000-000000000000\", \"event\": {}, \"schedule\": {}}", "Invalid job id"},
      {"{\"event\": {\"type\": \"POST\", \"receiver\": \"x\"}, \"schedule\": {\"alarms\": {}}}",
       "Json value 'job.schedule.conditions' not found"},
  };
  for (const Case& c : cases) {
    // An empty log for each row ties a stray request to the document that caused it.
    service.ClearLog();
    const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    const Json::Value reply = Parsed(answer);
    // asString also converts a number to text, so this compares the value whether the reply holds
    // the code as a number or as a string.
    EXPECT_EQ(reply["code"].asString(), "47251457") << c.body;
    EXPECT_EQ(reply["domain"].asString(), "schedul2");
    if (!c.message.empty()) {
      EXPECT_EQ(reply["debug"]["msg"].asString(), c.message);
    }
    // Rows without an expected text must still give the caller some reason.
    EXPECT_FALSE(reply["debug"]["msg"].asString().empty());
    EXPECT_TRUE(service.Requests().empty()) << c.body;
  }
}

// An array is valid JSON, so it passes the parser. The later lookup of a member by name needs an
// object, and JsonCpp throws on an array; that exception ends as 500, not as the 400 of a bad
// document.
TEST_F(WriteRoutesTest, CreateWithAnArrayBodyFailsInTheJsonLibraryAndAnswers500) {
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath, "[1]");
  EXPECT_EQ(answer.status, 500);
  EXPECT_NE(answer.body.find("requires objectValue"), std::string::npos) << answer.body;
}

TEST_F(WriteRoutesTest, ValidateOnlyTrueChecksTheDocumentAndAnswersItsIdWithoutDeploying) {
  service.ClearLog();
  const RestAnswer answer = CreateWithQuery(kValidDocument, "true");
  EXPECT_EQ(answer.status, 201);
  // The trailing line break is part of the answer, and the id is already in its normalized upper
  // case.
  EXPECT_EQ(answer.body, "{\"id\":\"ABCDEF01-2345-6789-ABCD-EF0123456789\"}\n");
  EXPECT_TRUE(service.Requests().empty());
  EXPECT_TRUE(service.tasks().empty());

  // A bad document still answers 400 under validate_only.
  EXPECT_EQ(CreateWithQuery("{}", "true").status, 400);
}

TEST_F(WriteRoutesTest, ValidateOnlyInAnotherSpellingDeploys) {
  // Only the exact text "true" turns validation on. A different case, a number or a trailing space
  // counts as not set, and the document is deployed.
  const char* const values[] = {"True", "1", "TRUE", "true "};
  size_t deployed = 0;
  for (const char* value : values) {
    // Each round needs an id of its own, or the second create would meet an existing task. With
    // deployed at 0 the id starts with 00000001, with 1 it starts with 00000002. One digit is
    // appended, so the pattern holds for up to nine values.
    const std::string id = "0000000" + std::to_string(deployed + 1) + "-0000-0000-0000-000000000001";
    const std::string document = "{\"id\": \"" + id +
                                 "\", \"event\": {\"type\": \"POST\", \"receiver\": \"r\"},"
                                 " \"schedule\": {\"alarms\": {}, \"conditions\": {}}}";
    const RestAnswer answer = CreateWithQuery(document, value);
    EXPECT_EQ(answer.status, 201) << value << " " << answer.body;
    // The counter moves on inside the check: after the first value one GUID is expected, after the
    // fourth four.
    EXPECT_EQ(GuidTexts().size(), ++deployed) << value;
  }
}

TEST_F(WriteRoutesTest, CreateDeploysTheDocumentAndAnswersItsId) {
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath, kValidDocument);
  EXPECT_EQ(answer.status, 201);
  EXPECT_EQ(answer.body, "{\"id\":\"ABCDEF01-2345-6789-ABCD-EF0123456789\"}\n");
  // The stored GUID is compared too, so the answered id is known to be the one under which the
  // task was written.
  EXPECT_EQ(GuidTexts(), std::vector<std::string>{"ABCDEF01-2345-6789-ABCD-EF0123456789"});
}

TEST_F(WriteRoutesTest, CreateOfADocumentWithTimeAlarmsWritesOneRecordPerTime) {
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath,
                             "{\"id\": \"abcdef01-2345-6789-abcd-ef0123456789\","
                             " \"event\": {\"type\": \"command\", \"receiver\": \"/bin/true\", \"payload\": [\"a b\"]},"
                             " \"schedule\": {\"type\": \"daily\", \"alarms\": {\"time\": {\"repeat_at\":"
                             " [\"08:00:00\", \"20:00:00\"]}}, \"conditions\": {\"users_idle\": true}}}");
  EXPECT_EQ(answer.status, 201) << answer.body;
  auto lock = service.Lock();
  // Records are counted directly, because GuidTexts would merge two records that share the
  // document's id into one.
  EXPECT_EQ(service.tasks().size(), 2u);
}

TEST_F(WriteRoutesTest, CreateWithoutIdAnswersAFreshUpperCaseGuid) {
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath,
                             "{\"event\": {\"type\": \"command\", \"receiver\": \"/bin/true\"},"
                             " \"schedule\": {\"alarms\": {}, \"conditions\": {}}}");
  ASSERT_EQ(answer.status, 201) << answer.body;
  const std::string id = Parsed(answer)["id"].asString();
  // 32 hexadecimal digits and 4 hyphens make 36 characters. Groups of 8, 4, 4, 4 and 12 put the
  // hyphens at 8, 13, 18 and 23.
  ASSERT_EQ(id.size(), 36u);
  for (size_t i = 0; i < id.size(); ++i) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      EXPECT_EQ(id[i], '-') << id;
    } else {
      EXPECT_TRUE((id[i] >= '0' && id[i] <= '9') || (id[i] >= 'A' && id[i] <= 'F')) << id;
    }
  }
  // The generated id must also be the stored one; otherwise the caller could not address the new
  // task.
  EXPECT_EQ(GuidTexts(), std::vector<std::string>{id});
}

TEST_F(WriteRoutesTest, CreateOfATaskThatExistsAnswers409WithTheDeployError) {
  ASSERT_EQ(Send(HttpMethod::kPost, kJobsPath, kValidDocument).status, 201);
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath, kValidDocument);
  EXPECT_EQ(answer.status, 409);
  const Json::Value reply = Parsed(answer);
  // The code is compared as decimal text: 0x90014 is 589844.
  EXPECT_EQ(reply["code"].asString(), std::to_string(0x90014));
  EXPECT_EQ(reply["debug"]["msg"].asString(), "Deployment has failed: The task already exists.");
  // The refused second create must leave the first task in place and add no other.
  EXPECT_EQ(GuidTexts().size(), 1u);
}

TEST_F(WriteRoutesTest, CreateWhoseDeployFailsOtherwiseAnswers500) {
  // Makes the service refuse the record write with a status other than "already exists", which is
  // the case that gets 409.
  service.AnswerStatus(kCreateRequest, 1357);
  const RestAnswer answer = Send(HttpMethod::kPost, kJobsPath, kValidDocument);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(Parsed(answer)["domain"].asString(), "schedul2");
}

// ---- Delete all ----

TEST_F(WriteRoutesTest, DeleteAllWithoutTasksAnswers204WithoutBody) {
  const RestAnswer answer = Send(HttpMethod::kDelete, kJobsPath);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
}

TEST_F(WriteRoutesTest, DeleteAllAnswers500WhenTheIdentifiersCannotBeRead) {
  // A task is present, so the 500 cannot be confused with the empty service, which answers 204.
  AddNative(NativeRecord(Wide(kGuidA), 0x1));
  service.AnswerStatus(kReadNextRequest, 1357);
  const RestAnswer answer = Send(HttpMethod::kDelete, kJobsPath);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(Parsed(answer)["domain"].asString(), "schedul2");
}

TEST_F(WriteRoutesTest, DeleteAllRemovesEveryTaskEnabledOrNot) {
  AddNative(NativeRecord(Wide(kGuidA), 0x1));
  AddNative(NativeRecord(Wide(kGuidB), 0x0));
  // A second record under the same GUID: a task may consist of several records, and all of them
  // have to go.
  AddNative(NativeRecord(Wide(kGuidB), 0x0));
  const RestAnswer answer = Send(HttpMethod::kDelete, kJobsPath);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  EXPECT_TRUE(GuidTexts().empty());
}

TEST_F(WriteRoutesTest, DeleteAllRemovesTheDisabledTasksFirstEachGroupInAscendingGuidOrder) {
  const std::string guidC = "00000003-0000-0000-0000-0000000000CC";
  const std::string guidD = "00000004-0000-0000-0000-0000000000DD";
  // The records are added in the order D, A, C, B, which differs from the expected B, C, A, D.
  // Neither insertion order nor a plain sort by GUID would pass. The flag 0x1 marks D and A as
  // enabled.
  const uint64_t d = AddNative(NativeRecord(Wide(guidD), 0x1));
  const uint64_t a = AddNative(NativeRecord(Wide(kGuidA), 0x1));
  const uint64_t c = AddNative(NativeRecord(Wide(guidC), 0x0));
  const uint64_t b = AddNative(NativeRecord(Wide(kGuidB), 0x0));
  service.ClearLog();
  EXPECT_EQ(Send(HttpMethod::kDelete, kJobsPath).status, 204);
  std::vector<uint64_t> deleted;
  // The route sends other requests too, such as the reads of the walk, so only the deletes are
  // kept, in the order of their arrival.
  for (const auto& request : service.Requests())
    if (request.code() == kDeleteRequest) deleted.push_back(request.SplitId());
  EXPECT_EQ(deleted, (std::vector<uint64_t>{b, c, a, d}));
}

TEST_F(WriteRoutesTest, DeleteOneRemovesItsTaskAndAFailedRemovalAnswers500) {
  AddNative(NativeRecord(Wide(kGuidA), 0x1));
  AddNative(NativeRecord(Wide(kGuidB), 0x1));
  RestAnswer answer = Send(HttpMethod::kDelete, std::string(kJobsPath) + "/" + kGuidA);
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  // The whole list is compared, which shows that the neighbour was left alone.
  EXPECT_EQ(GuidTexts(), std::vector<std::string>{kGuidB});

  service.AnswerStatus(kCreateRequest, 1357);
  answer = Send(HttpMethod::kDelete, std::string(kJobsPath) + "/" + kGuidB);
  EXPECT_EQ(answer.status, 500);
  EXPECT_EQ(Parsed(answer)["domain"].asString(), "schedul2");
}

// ---- Enable or disable ----

TEST_F(WriteRoutesTest, EnableTurnsADisabledTaskOnAndAnUnknownTaskAnswers204) {
  // 0x40 is a flag besides the enabled bit 0x1. Enabling must give 0x41 and disabling 0x40 again,
  // so a write that replaced the whole word would be noticed.
  const uint64_t id = AddNative(NativeRecord(Wide(kGuidA), 0x40));
  RestAnswer answer = Enable(kGuidA, "{\"value\": true}");
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
  // Unary plus makes a temporary value, so the macro's reference parameter does not bind to the
  // record's field itself.
  EXPECT_EQ(+Stored(id).Flags, 0x41u);

  answer = Enable(kGuidA, "{\"value\": false}");
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(+Stored(id).Flags, 0x40u);

  // No record carries kGuidB here, so there is nothing to change, and the route reports success
  // all the same.
  answer = Enable(kGuidB, "{\"value\": false}");
  EXPECT_EQ(answer.status, 204);
  EXPECT_EQ(answer.body, "");
}

TEST_F(WriteRoutesTest, EnableWithABadBodyAnswers400AndChangesNothing) {
  const uint64_t id = AddNative(NativeRecord(Wide(kGuidA), 0x40));
  struct Case {
    const char* body;
    const char* message;
  };
  // Nothing is converted to a boolean: neither 1 nor the string "true" is accepted. An explicit
  // null counts as a missing member. Rows with a null message check only the status and the code,
  // since their text comes from the JSON reader.
  const Case cases[] = {
      {"{\"value\": 1}", "Value 'value' must be boolean"},
      {"{\"value\": \"true\"}", "Value 'value' must be boolean"},
      {"{}", "Json value 'value' not found"},
      {"{\"value\": null}", "Json value 'value' not found"},
      // The value reader finds no member in a body that is no object.
      {"[true]", "Json value 'value' not found"},
      {"not json", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    const RestAnswer answer = Enable(kGuidA, c.body);
    EXPECT_EQ(answer.status, 400) << c.body;
    const Json::Value reply = Parsed(answer);
    EXPECT_EQ(reply["code"].asString(), "47251457") << c.body;
    if (c.message != nullptr) {
      EXPECT_EQ(reply["debug"]["msg"].asString(), c.message) << c.body;
    }
  }
  // One check after all rows is enough: had any of them enabled the task, the flags would now be
  // 0x41.
  EXPECT_EQ(+Stored(id).Flags, 0x40u);
}

TEST_F(WriteRoutesTest, EnableFailureOtherThanNotFoundAnswers500) {
  AddNative(NativeRecord(Wide(kGuidA), 0x40));
  service.AnswerStatus(kCreateRequest, 1357);
  const RestAnswer answer = Enable(kGuidA, "{\"value\": true}");
  EXPECT_EQ(answer.status, 500);
  const Json::Value reply = Parsed(answer);
  // The reply must carry a real error code, not the zero of a success.
  EXPECT_NE(reply["code"].asString(), "0");
  EXPECT_EQ(reply["domain"].asString(), "schedul2");
}

}  // namespace
