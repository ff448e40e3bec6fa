// Job documents of tasks read back from the fake service: native records seeded in the peer are
// listed with ScheduleManagementGetList and written with JobToJson, for a command job and for a
// job of the job-runner program.
#include <gtest/gtest.h>
#include <json/value.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "support/fake_service_extensions.h"
#include "support/mgmt_ops_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Seed combines this with 0x1 in the record's flags, and the record then comes back as a
// "system_startup" alarm.
constexpr uint32_t kStartupFlag = 0x100;
// These codes, paired with a native record's id, are the keys under which the fake service keeps
// its extra values.
constexpr uint32_t kPolicyGuidSet = 41;
constexpr uint32_t kRetryIntervalSet = 49;
constexpr uint32_t kRetriesMaxSet = 51;
constexpr const char* kPolicyText = "0A0B0C0D-0102-0304-0506-0708090A0B0C";
// Has to be the same GUID as kGuidText: this form asks for the task, and the text form names the
// native record and is expected in the document.
const TaskGuid kGuid = GuidOf(0x00C0FFEE, 0xAB, 0xCD, {0xEF, 1, 2, 3, 4, 5, 6, 0xFE});
constexpr const char* kGuidText = "00C0FFEE-00AB-00CD-EF01-0203040506FE";

class JobWriterServiceTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    // A skip or a fatal failure in the base SetUp only ends that function, so it has to be looked
    // for here before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    InitList(guids);
    InitList(tasks);
  }
  void TearDown() override {
    ClearGuidList(guids);
    ClearTaskList(tasks);
    ManagementServiceTest::TearDown();
  }

  // One native start-up record of the task with the given program and command line, with the
  // values the service keeps beside a deployed record.
  void Seed(const std::u16string& application, const std::u16string& commandLine, uint16_t delay) {
    // Widens character by character, which is enough because the GUID text is plain ASCII.
    std::u16string guidText(kGuidText, kGuidText + std::strlen(kGuidText));
    task_parameters t = NativeRecord(guidText, 0x1 | kStartupFlag);
    t.Delay = delay;
    // Copies the characters without a terminator and without a bounds check, so both texts must
    // fit the record's arrays.
    std::copy(commandLine.begin(), commandLine.end(), t.ExecCmd);
    std::copy(application.begin(), application.end(), t.ExecApp);
    const uint64_t id = AddNative(t);
    // Held to the end of the function, because both statements below write to values of the shared
    // service.
    auto lock = service.Lock();
    // The policy GUID is stored as text without a terminator, while the two retry values are
    // numbers of four bytes, lowest byte first.
    service.values()[{id, kPolicyGuidSet}] = std::vector<uint8_t>(kPolicyText, kPolicyText + std::strlen(kPolicyText));
    for (uint32_t code : {kRetriesMaxSet, kRetryIntervalSet}) service.values()[{id, code}] = {2, 0, 0, 0};
  }

  // The document of the one listed task.
  Json::Value Document(bool enabled) {
    // The list of GUIDs is the request: it limits the answer to the seeded task.
    GuidListPushFront(guids, kGuid);
    EXPECT_EQ(ScheduleManagementGetList(&handle, &guids, &tasks, nullptr), 1);
    EXPECT_EQ(tasks.count, 1u);
    // ASSERT_EQ can't be used in a function that returns a value, so the count is tested again
    // before the first node is read.
    if (tasks.count != 1) return Json::Value();
    return Scheduler::Rest::JobToJson(NodeOf<TaskNode>(tasks.head.next)->task, enabled);
  }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  // TearDown runs even when SetUp returned early, so the lists start out zeroed rather than
  // undefined.
  GuidList guids{};
  TaskList tasks{};
};

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), value, nullptr)) << text;
  return value;
}

// Both sides go through the same writer, so spacing and member order in the expected text don't
// matter.
void ExpectJson(const Json::Value& actual, const std::string& expected) {
  EXPECT_EQ(Scheduler::WriteJsonText(actual), Scheduler::WriteJsonText(Parse(expected)));
}

TEST_F(JobWriterServiceTest, CommandJobFromTheService) {
  // Quotes group "Daily set" into one argument and don't reach the payload. Outside quotes the
  // backslash is an ordinary character, so C:\x comes back unchanged.
  Seed(u"/usr/bin/backup", u"--plan \"Daily set\" C:\\x", 20);
  const Json::Value job = Document(true);
  EXPECT_EQ(job["id"].asString(), kGuidText);
  EXPECT_EQ(job["tenant_id"].asString(), "");
  EXPECT_TRUE(job["enabled"].asBool());
  ExpectJson(job["event"], R"({"type": "command", "receiver": "/usr/bin/backup", "payload": ["--plan", "Daily set", "C:\\x"]})");
  ExpectJson(job["schedule"]["alarms"], R"({"system_startup": {"delay": {"type": "seconds", "count": 20}}})");
  ExpectJson(job["schedule"]["conditions"], "{}");
}

TEST_F(JobWriterServiceTest, JobRunnerJobFromTheService) {
  const std::string line =
      Scheduler::Rest::BuildCommandLine({"PUT", "http://localhost/api/x", "{\"plan\":\"a b\",\"steps\":[1,2]}"});
  // The line is widened byte by byte, which works because it is ASCII. The delay of 3600 seconds
  // divides evenly by an hour and is therefore written as 1 hour.
  Seed(Scheduler::Rest::JobRunnerPath(), std::u16string(line.begin(), line.end()), 3600);
  const Json::Value job = Document(false);
  EXPECT_FALSE(job["enabled"].asBool());
  ExpectJson(job["event"],
             R"({"type": "PUT", "receiver": "http://localhost/api/x", "payload": {"plan": "a b", "steps": [1, 2]}})");
  ExpectJson(job["schedule"]["alarms"], R"({"system_startup": {"delay": {"type": "hours", "count": 1}}})");
}

}  // namespace
