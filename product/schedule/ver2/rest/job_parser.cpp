// A JSON job document into a management task record: GUIDs, event, activation and sleep
// settings, then the alarms and the conditions, in this order.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/job_parser"

#include "product/schedule/ver2/rest/job_parser.h"

#include <json/value.h>

#include <string>
#include <vector>

#include "product/core/common/error_location.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_parser_internal.h"
#include "product/schedule/ver2/rest/job_parser_records.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

using namespace JobParserDetail;

namespace {

const char* const kRoot = "job";
const char* const kEventPath = "job.event";
const char* const kSchedulePath = "job.schedule";
const char* const kActivationPath = "job.schedule.activation";

void ReadTaskGuid(const Json::Value& root, Mgmt::Task& task) {
  if (root.isMember("id")) {
    const std::string id = ParseString(root, "id", kRoot);
    task.task_guid = Mgmt::ParseTaskGuidText(id.c_str());
  } else {
    ScheduleCreateGuid(reinterpret_cast<uint8_t*>(&task.task_guid));
  }
  if (Mgmt::IsNullGuid(task.task_guid)) Raise("Invalid job id", ERROR_HERE("ParseJob"));
}

// Command lines of this many units or more are stored one byte per unit (Cmd2TaskParams).
constexpr size_t kLongCommandLine = 255;
const char* const kAboveFfInLongCommandLine =
    " holds a character above U+00FF in a command line of 255 or more characters";

// The command line of the arguments, each taken from the member at the same index of `paths`.
// A long command line cannot keep a character above U+00FF: it is refused, naming the member
// that holds one, rather than stored altered.
void AssignCommandLine(const std::vector<std::string>& arguments, const std::vector<std::string>& paths,
                       Mgmt::Task& task) {
  const std::u16string line = Widen(BuildCommandLine(arguments));
  if (line.size() >= kLongCommandLine) {
    for (size_t i = 0; i < arguments.size(); ++i)
      if (!FitsInBytes(arguments[i]))
        Raise(QuotedPath("Value", paths[i], kAboveFfInLongCommandLine), ERROR_HERE("ParseJob"));
  }
  AssignText(task.command_line, line);
}

// The command form of the event: the job-runner program with the type, the receiver and the
// payload as its arguments, or the receiver itself as the program with the payload strings as
// its arguments. The document's texts only ever become separate, quoted arguments.
void ReadEvent(const Json::Value& root, Mgmt::Task& task) {
  const Json::Value event = ParseObject(root, "event", kRoot);
  const std::string type = ParseString(event, "type", kEventPath);
  const std::string payloadPath = JoinKeyPath("payload", kEventPath);
  if (type == "POST" || type == "PUT") {
    std::vector<std::string> arguments{type, ParseRecordText(event, "receiver", kEventPath)};
    std::vector<std::string> paths{JoinKeyPath("type", kEventPath), JoinKeyPath("receiver", kEventPath)};
    if (event.isMember("payload")) {
      // The JSON text escapes every control character, NUL included.
      std::string payload = WriteJsonText(GetJsonValue(event, "payload", kEventPath));
      if (!payload.empty() && payload.back() == '\n') payload.pop_back();
      arguments.push_back(std::move(payload));
      paths.push_back(payloadPath);
    }
    AssignText(task.application, JobRunnerPath());
    AssignCommandLine(arguments, paths, task);
  } else if (type == "command") {
    const std::string receiver = ParseRecordText(event, "receiver", kEventPath);
    AssignText(task.application, receiver);
    if (event.isMember("payload")) {
      const std::vector<std::string> arguments = ParseStringVector(event, "payload", kEventPath);
      std::vector<std::string> paths;
      for (size_t i = 0; i < arguments.size(); ++i) paths.push_back(payloadPath + "[" + std::to_string(i) + "]");
      AssignCommandLine(arguments, paths, task);
    }
  } else {
    Raise("Invalid job event type: " + type, ERROR_HERE("ParseJob"));
  }
}

void ReadActivation(const Json::Value& schedule, Mgmt::Task& task) {
  const Json::Value activation = ParseObject(schedule, "activation", kSchedulePath);
  const std::string action = ParseString(activation, "action", kActivationPath);
  if (action == "run")
    task.schedule.activation_action = 2;
  else if (action == "skip")
    task.schedule.activation_action = 1;
  else
    Raise("Invalid job activation type: " + action, ERROR_HERE("ParseJob"));
  task.schedule.activation_timeout = ParseDuration(activation, "timeout", kActivationPath);
}

}  // namespace

void ParseJob(const Json::Value& root, Mgmt::Task& task) {
  ReadTaskGuid(root, task);
  ScheduleCreateGuid(reinterpret_cast<uint8_t*>(&task.policy_guid));
  ReadEvent(root, task);

  const Json::Value schedule = ParseObject(root, "schedule", kRoot);
  if (schedule.isMember("activation")) ReadActivation(schedule, task);
  if (schedule.isMember("prevent_sleep"))
    task.schedule.prevent_sleep = ParseBool(schedule, "prevent_sleep", kSchedulePath) ? 1 : 0;
  const std::string type = schedule.isMember("type") ? ParseString(schedule, "type", kSchedulePath) : std::string();

  const Json::Value alarms = ParseObject(schedule, "alarms", kSchedulePath);
  ReadAlarms(alarms, type, task);
  const Json::Value conditions = ParseObject(schedule, "conditions", kSchedulePath);
  ReadConditions(conditions, task);
}

}  // namespace Rest
}  // namespace Scheduler
