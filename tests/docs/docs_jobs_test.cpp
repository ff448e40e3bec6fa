// The example job documents of docs/jobs.md, read from the file: each is created through the
// create route against the fake service and read back through the read route with the same
// meaning, and together they show every schedule type, event type, alarm and condition.
#include <gtest/gtest.h>
#include <json/value.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "http/http.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "support/fake_service_extensions.h"
#include "support/http_messages.h"
#include "support/rest_routes_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using Http::HttpMethod;


// One fenced JSON block of the document: its text, its line and the status its create request
// answers: 201, unless a line "<!-- create answers NNN with code CODE -->" stands right before
// the fence, which gives the status and the error body's code.
struct Example {
  std::string text;
  int line = 0;
  int createStatus = 201;
  std::string errorCode;
};

std::vector<Example> JsonBlocks(const std::string& path) {
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::vector<Example> blocks;
  std::string line, previous;
  int number = 0;
  bool inside = false;
  Example current;
  while (std::getline(in, line)) {
    ++number;
    if (!inside && line == "```json") {
      inside = true;
      current = Example();
      current.line = number;
      const std::string mark = "<!-- create answers ", code = " with code ";
      if (previous.compare(0, mark.size(), mark) == 0) {
        current.createStatus = std::stoi(previous.substr(mark.size()));
        const size_t at = previous.find(code);
        if (at != std::string::npos)
          current.errorCode =
              previous.substr(at + code.size(), previous.find(' ', at + code.size()) - at - code.size());
      }
    } else if (inside && line == "```") {
      inside = false;
      blocks.push_back(current);
    } else if (inside) {
      current.text += line + "\n";
    }
    previous = line;
  }
  EXPECT_FALSE(inside) << "a JSON block of " << path << " is not closed";
  return blocks;
}

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), value, nullptr)) << text;
  return value;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

std::vector<std::string> MemberNames(const Json::Value& object) {
  return object.isObject() ? object.getMemberNames() : std::vector<std::string>();
}

// Every member of `given` is in `read` with the same value; "repeat_at" lists the same times
// in any order. Members only the writer adds (defaults, "enabled", "tenant_id") are allowed.
void ExpectSameMeaning(const Json::Value& given, const Json::Value& read, const std::string& path) {
  if (given.isObject()) {
    ASSERT_TRUE(read.isObject()) << path << " is " << read.toStyledString();
    for (const std::string& name : given.getMemberNames()) {
      ASSERT_TRUE(read.isMember(name)) << path << "." << name << " is missing";
      ExpectSameMeaning(given[name], read[name], path + "." + name);
    }
  } else if (given.isArray() && path.size() >= 10 && path.compare(path.size() - 10, 10, ".repeat_at") == 0) {
    ASSERT_TRUE(read.isArray()) << path;
    std::multiset<std::string> a, b;
    for (const auto& v : given) a.insert(v.toStyledString());
    for (const auto& v : read) b.insert(v.toStyledString());
    EXPECT_EQ(a, b) << path;
  } else if (given.isArray()) {
    ASSERT_TRUE(read.isArray()) << path;
    ASSERT_EQ(given.size(), read.size()) << path << ": " << read.toStyledString();
    for (Json::ArrayIndex i = 0; i < given.size(); ++i)
      ExpectSameMeaning(given[i], read[i], path + "[" + std::to_string(i) + "]");
  } else if (given.isString() && path == "job.id") {
    EXPECT_EQ(Upper(given.asString()), read.asString()) << path;
  } else if (given.isNumeric() && read.isNumeric()) {
    EXPECT_EQ(given.asInt64(), read.asInt64()) << path;
  } else {
    EXPECT_EQ(given, read) << path << ": given " << given.toStyledString() << "read " << read.toStyledString();
  }
}

class JobsDocumentTest : public RestRoutesTest {
 protected:
  void SetUp() override {
    // A time interval is kept as a start and a length and written back on the current local
    // date: a zone without daylight saving keeps its end time on every day of the year.
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    RestRoutesTest::SetUp();
  }



};

TEST_F(JobsDocumentTest, EveryExampleIsCreatedAndReadBackWithTheSameMeaning) {
  const std::vector<Example> blocks = JsonBlocks(SCHEDULE_JOBS_DOC);
  size_t documents = 0;
  for (const Example& example : blocks) {
    SCOPED_TRACE("jobs.md line " + std::to_string(example.line));
    const Json::Value document = Parse(example.text);
    if (!document.isMember("event")) continue;  // an answer or an error body, not a job
    ++documents;
    const auto created = Send(HttpMethod::kPost, kJobsPath, example.text);
    ASSERT_EQ(created.status, example.createStatus) << created.body;
    if (created.status != 201) {
      const Json::Value error = Parse(created.body);
      EXPECT_EQ(error["domain"].asString(), "schedul2");
      EXPECT_EQ(error["code"].asString(), example.errorCode);
      EXPECT_EQ(Send(HttpMethod::kGet, std::string(kJobsPath) + "/" + document["id"].asString(), "").status, 404);
      continue;
    }
    const Json::Value answer = Parse(created.body);
    ASSERT_TRUE(document.isMember("id"));
    EXPECT_EQ(answer["id"].asString(), Upper(document["id"].asString()));
    const auto read = Send(HttpMethod::kGet, std::string(kJobsPath) + "/" + answer["id"].asString(), "");
    ASSERT_EQ(read.status, 200) << read.body;
    const Json::Value job = Parse(read.body);
    ExpectSameMeaning(document, job, "job");
    // Nothing more than what was given: the same alarms, conditions and event.
    EXPECT_EQ(MemberNames(job["schedule"]["alarms"]), MemberNames(document["schedule"]["alarms"]));
    EXPECT_EQ(MemberNames(job["schedule"]["conditions"]), MemberNames(document["schedule"]["conditions"]));
    EXPECT_EQ(job["event"], document["event"]);
    EXPECT_TRUE(job["enabled"].asBool());
  }
  EXPECT_GT(documents, 0u);
}

TEST_F(JobsDocumentTest, TheExamplesShowEveryScheduleTypeEventAlarmAndCondition) {
  std::set<std::string> types, events, alarms, conditions;
  for (const Example& example : JsonBlocks(SCHEDULE_JOBS_DOC)) {
    const Json::Value document = Parse(example.text);
    if (!document.isMember("event")) continue;
    events.insert(document["event"]["type"].asString());
    const Json::Value& schedule = document["schedule"];
    for (const std::string& name : MemberNames(schedule["alarms"])) alarms.insert(name);
    for (const std::string& name : MemberNames(schedule["conditions"])) conditions.insert(name);
    if (schedule["alarms"].isMember("time")) {
      std::string type = schedule["type"].asString();
      if (type == "monthly") type += schedule["alarms"]["time"].isMember("weeks") ? " with weeks" : " with days";
      types.insert(type);
    }
  }
  EXPECT_EQ(types, (std::set<std::string>{"hourly", "daily", "weekly", "monthly with days", "monthly with weeks"}));
  EXPECT_EQ(events, (std::set<std::string>{"command", "POST", "PUT"}));
  EXPECT_EQ(alarms, (std::set<std::string>{"time", "once", "logon", "logoff", "system_startup", "system_shutdown",
                                           "since_last_exec_time", "windows_event", "device_changed", "online"}));
  EXPECT_EQ(conditions, (std::set<std::string>{
                            "host_port_available", "min_battery_level_percent", "non_metered_connection",
                            "not_on_wifi_networks", "on_wifi_networks", "online", "once_a_day", "outside_ip_ranges",
                            "outside_time_interval", "power_cable_plugged_in", "users_idle", "users_logged_off",
                            "once_in_life", "within_ip_ranges", "within_time_interval", "device_present"}));
}

}  // namespace
