// Job documents read into a management task: GUIDs, the event's program and command line,
// activation and sleep settings, every alarm and condition kind with their fields and list order,
// and the exact error texts with the key path from the root "job".
#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <string>
#include <vector>

#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "support/job_parser_helpers.h"

namespace {

using namespace JobParserTest;
using Scheduler::Rest::ParseJob;

// Returns a copy, so the gtest macros, which bind their arguments to const references, look at a
// temporary instead of the field inside the record, whatever alignment the field has there.
template <typename T>
T V(T value) {
  return value;
}

// A document with the given event, schedule members and root members.
std::string Document(const std::string& event, const std::string& schedule, const std::string& rootMembers = "") {
  // The arguments are pasted in as raw JSON. The root members come straight before "event", so a
  // non-empty text must end in a comma, as kGoodId does.
  return "{" + rootMembers + "\"event\": " + event + ", \"schedule\": " + schedule + "}";
}

// The smallest event the parser takes: without a payload it gives the command line "POST backup".
// Tests that are about the schedule use it so that the event can't be what fails.
const char* const kPostEvent = "{\"type\": \"POST\", \"receiver\": \"backup\"}";
// Both members have to be there even when empty, since a schedule without "alarms" or "conditions"
// fails with a "not found" error.
const char* const kEmptySchedule = "{\"alarms\": {}, \"conditions\": {}}";

// As in Document, the texts are raw JSON, and the extra schedule members must end in a comma
// because "alarms" follows them directly.
std::string Schedule(const std::string& alarms, const std::string& conditions, const std::string& more = "") {
  return "{" + more + "\"alarms\": " + alarms + ", \"conditions\": " + conditions + "}";
}

// Turns a record's UTF-16 text into UTF-8, so that the expectations can be plain char literals.
// The length is passed along, so the conversion doesn't depend on a terminator.
std::string Utf8(const Mgmt::String& text) {
  std::string out;
  const std::u16string wide = TextOf(text);
  Common::Utf16ToUtf8(out, wide.data(), wide.size());
  return out;
}

// One failing document with the error it must raise. The function is the helper that raised it: a
// wrong element of a list, for example, is reported by ParseStringVector and not by ParseString.
struct ErrorCase {
  std::string document;
  std::string text;
  std::string function;
};
// gtest finds this overload through the namespace of ErrorCase, so it has to stay beside the type.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const ErrorCase& row, std::ostream* os) { *os << row.text; }

// Holds no state; each row builds its own task in the test body.
class JobErrors : public ::testing::TestWithParam<ErrorCase> {};

// All rows expect the same error code, so the text and the raising function are what tells one
// failure from another.
TEST_P(JobErrors, FailWithTheTextNamingTheKeyPath) {
  const ErrorCase& c = GetParam();
  OwnedTask task;
  // The document is read before Catch starts, so that only an error from ParseJob itself is caught
  // and compared.
  const Json::Value root = JsonOf(c.document);
  const Raised raised = Catch([&] { ParseJob(root, task.task); });
  // Stops here when nothing was raised, because the fields compared below would then mean nothing.
  ASSERT_TRUE(raised.raised) << c.document;
  EXPECT_EQ(raised.code, 0x2D10001u);
  EXPECT_EQ(raised.text, c.text);
  EXPECT_EQ(raised.function, c.function);
}

// The hex digits are lower case on purpose, and the trailing comma lets the text stand before
// "event" in Document.
const std::string kGoodId = "\"id\": \"01234567-89ab-cdef-0123-456789abcdef\", ";

// The rows fix some rules beyond the texts. A null member counts as not found. The event type is
// matched with its case, so "post" fails. The event is checked before the schedule: with "GET" and
// a schedule of 7, the event type is reported. List elements are named by index, as in payload[1].
// A port text with no digits or a number too large is refused and quoted after the key path. Time
// alarms without a schedule type give the one text here that names neither a path nor a value.
INSTANTIATE_TEST_SUITE_P(
    Cases, JobErrors,
    ::testing::Values(
        ErrorCase{Document(kPostEvent, kEmptySchedule, "\"id\": \"00000000-0000-0000-0000-000000000000\", "),
                  "Invalid job id", "ParseJob"},
        ErrorCase{Document(kPostEvent, kEmptySchedule, "\"id\": \"not a guid\", "), "Invalid job id", "ParseJob"},
        ErrorCase{Document(kPostEvent, kEmptySchedule, "\"id\": 5, "), "Value 'job.id' must be string", "ParseString"},
        ErrorCase{"{\"schedule\": {}}", "Json value 'job.event' not found", "GetJsonValue"},
        ErrorCase{Document("{\"type\": \"GET\", \"receiver\": \"x\"}", "7"), "Invalid job event type: GET", "ParseJob"},
        ErrorCase{Document("{\"type\": \"post\", \"receiver\": \"x\"}", kEmptySchedule), "Invalid job event type: post",
                  "ParseJob"},
        ErrorCase{Document("{\"type\": \"PUT\"}", kEmptySchedule), "Json value 'job.event.receiver' not found",
                  "GetJsonValue"},
        ErrorCase{Document("{\"type\": \"POST\", \"receiver\": \"x\", \"payload\": null}", kEmptySchedule),
                  "Json value 'job.event.payload' not found", "GetJsonValue"},
        ErrorCase{Document("{\"type\": \"command\", \"receiver\": \"x\", \"payload\": \"a b\"}", kEmptySchedule),
                  "Value 'job.event.payload' must be array", "ParseStringVector"},
        ErrorCase{Document("{\"type\": \"command\", \"receiver\": \"x\", \"payload\": [\"a\", 1]}", kEmptySchedule),
                  "Value 'job.event.payload[1]' must be string", "ParseStringVector"},
        ErrorCase{Document(kPostEvent, "[]"), "Value 'job.schedule' must be object", "ParseObject"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{}", "\"activation\": {\"action\": \"later\", \"timeout\": 5}, ")),
                  "Invalid job activation type: later", "ParseJob"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{}",
                                                "\"activation\": {\"action\": \"run\", \"timeout\": {\"type\": \"days\"}}, ")),
                  "Json value 'job.schedule.activation.timeout.count' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{}", "\"prevent_sleep\": null, ")),
                  "Json value 'job.schedule.prevent_sleep' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{\"time\": {\"repeat_at\": [\"08:00:00\"]}}", "{}")),
                  "Schedule type must be specified with time alarms", "ParseTimeAlarms"},
        ErrorCase{Document(kPostEvent, "{\"conditions\": {}}"), "Json value 'job.schedule.alarms' not found",
                  "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{\"once\": {\"start_date\": \"2024-01-01\"}}", "{}")),
                  "Json value 'job.schedule.alarms.once.start_time' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{\"logon\": {\"user_sid\": \"S-1\"}}", "{}")),
                  "Json value 'job.schedule.alarms.logon.any_user' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{\"logoff\": {\"user_sid\": 1}}", "{}")),
                  "Value 'job.schedule.alarms.logoff.user_sid' must be string", "ParseString"},
        ErrorCase{Document(kPostEvent, Schedule("{\"system_shutdown\": true}", "{}")),
                  "Value 'job.schedule.alarms.system_shutdown' must be object", "ParseObject"},
        ErrorCase{Document(kPostEvent, Schedule("{\"windows_event\": {\"log_name\": \"a\", \"event_source\": \"b\","
                                                " \"event_type\": 1.5, \"event_id\": 1}}",
                                                "{}")),
                  "Value 'job.schedule.alarms.windows_event.event_type' must be integer", "ParseInt"},
        ErrorCase{Document(kPostEvent, Schedule("{\"device_changed\": {}}", "{}")),
                  "Value 'job.schedule.alarms.device_changed' must be string", "ParseString"},
        ErrorCase{Document(kPostEvent, Schedule("{\"online\": []}", "{}")),
                  "Value 'job.schedule.alarms.online' must be object", "ParseObject"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"host_port_available\": \"host:\"}")),
                  "Invalid port value 'job.schedule.conditions.host_port_available': ", "ParseHostPortAvailableCondition"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"host_port_available\": \"host:x\"}")),
                  "Invalid port value 'job.schedule.conditions.host_port_available': x",
                  "ParseHostPortAvailableCondition"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"host_port_available\": \"h:99999999999\"}")),
                  "Invalid port value 'job.schedule.conditions.host_port_available': 99999999999",
                  "ParseHostPortAvailableCondition"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"host_port_available\": 80}")),
                  "Host and port value 'job.schedule.conditions.host_port_available' must be object or string",
                  "ParseHostPortAvailableCondition"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"host_port_available\": {\"host\": \"h\"}}")),
                  "Json value 'job.schedule.conditions.host_port_available.port' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"on_wifi_networks\": [\"a\", {}]}")),
                  "Value 'job.schedule.conditions.on_wifi_networks[1]' must be string", "ParseStringVector"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"within_ip_ranges\": \"10.0.0.0/8\"}")),
                  "Value 'job.schedule.conditions.within_ip_ranges' must be array", "ParseStringVector"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"outside_time_interval\": {\"time_from\": \"22:00:00\"}}")),
                  "Json value 'job.schedule.conditions.outside_time_interval.time_to' not found", "GetJsonValue"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"users_idle\": \"yes\"}")),
                  "Value 'job.schedule.conditions.users_idle' must be boolean", "ParseBool"},
        ErrorCase{Document(kPostEvent, Schedule("{}", "{\"min_battery_level_percent\": \"5\"}")),
                  "Value 'job.schedule.conditions.min_battery_level_percent' must be integer", "ParseInt"}),
    // Two cases expect the same text: the index keeps the names apart.
    [](const ::testing::TestParamInfo<ErrorCase>& p) { return "Case" + std::to_string(p.index); });

// The first three groups of the text become the integers Data1 to Data3, and the last two become
// the eight bytes of Data4 in the order they are written. The policy GUID isn't in the document,
// so it can only be checked for being set and for differing from the task's.
TEST(ParseJob, IdTextOfEitherCaseBecomesTheTaskGuidAndAFreshPolicyGuidIsMade) {
  OwnedTask task;
  ParseJob(JsonOf(Document(kPostEvent, kEmptySchedule, kGoodId)), task.task);
  EXPECT_EQ(V(task.task.task_guid.Data1), 0x01234567u);
  EXPECT_EQ(V(task.task.task_guid.Data2), 0x89AB);
  EXPECT_EQ(V(task.task.task_guid.Data3), 0xCDEF);
  // The groups "0123" and "456789abcdef" run on as bytes, with no byte order to swap.
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  EXPECT_EQ(std::memcmp(task.task.task_guid.Data4, tail, 8), 0);
  EXPECT_FALSE(Mgmt::IsNullGuid(task.task.policy_guid));
  // 16 is the full size of a GUID, so one differing byte is enough.
  EXPECT_NE(std::memcmp(&task.task.policy_guid, &task.task.task_guid, 16), 0);
  // Empty alarms and conditions give a task without either, with the fresh task's settings.
  EXPECT_TRUE(Mgmt::ListIsEmpty(task.task.schedule.alarms));
  EXPECT_TRUE(Mgmt::ListIsEmpty(task.task.schedule.conditions));
  // The schedule has neither "activation" nor "prevent_sleep", so these three settings must be
  // left as the fresh task had them. An action of 2 is also what "run" reads as.
  EXPECT_EQ(V(task.task.schedule.activation_timeout), 0xFFFFFFFFu);
  EXPECT_EQ(task.task.schedule.activation_action, 2);
  EXPECT_EQ(task.task.schedule.prevent_sleep, 1);
  EXPECT_EQ(task.task.statistics.state, 1);
}

// The same text is read twice, so a GUID derived from the content would make the two equal and
// fail the last check.
TEST(ParseJob, WithoutIdEveryParseMakesANewTaskGuid) {
  OwnedTask first;
  OwnedTask second;
  ParseJob(JsonOf(Document(kPostEvent, kEmptySchedule)), first.task);
  ParseJob(JsonOf(Document(kPostEvent, kEmptySchedule)), second.task);
  EXPECT_FALSE(Mgmt::IsNullGuid(first.task.task_guid));
  EXPECT_NE(std::memcmp(&first.task.task_guid, &second.task.task_guid, 16), 0);
}

TEST(ParseJob, PostAndPutEventsRunTheJobRunnerWithTypeReceiverAndCompactPayload) {
  const std::u16string runner = Scheduler::Rest::JobRunnerPath();
  // A path shorter than eight characters would make size() - 8 wrap round and substr throw, so
  // this has to stop the test first.
  ASSERT_GE(runner.size(), 8u);
  // Only the end is compared, because the directory depends on where the tests are built and run.
  EXPECT_EQ(runner.substr(runner.size() - 8), u"schedarq");
  struct Case {
    const char* event;
    const char* commandLine;
  };
  // The payload becomes one argument holding compact JSON with its keys sorted: {"b": 1, "a": "x
  // y"} turns into {"a":"x y","b":1}, which is then quoted, with each inner quote escaped. A
  // string payload keeps its JSON quotes, so the text with the semicolon stays a single quoted
  // argument. A number needs no quotes, and a missing payload adds no argument at all.
  const Case cases[] = {
      {"{\"type\": \"POST\", \"receiver\": \"backup\"}", "POST backup"},
      {"{\"type\": \"PUT\", \"receiver\": \"a b\", \"payload\": {\"b\": 1, \"a\": \"x y\"}}",
       "PUT \"a b\" \"{\\\"a\\\":\\\"x y\\\",\\\"b\\\":1}\""},
      {"{\"type\": \"POST\", \"receiver\": \"r\", \"payload\": 42}", "POST r 42"},
      {"{\"type\": \"POST\", \"receiver\": \"r\", \"payload\": \"; rm -rf /\"}", "POST r \"\\\"; rm -rf /\\\"\""},
  };
  for (const Case& c : cases) {
    OwnedTask task;
    ParseJob(JsonOf(Document(c.event, kEmptySchedule)), task.task);
    EXPECT_EQ(TextOf(task.task.application), runner) << c.event;
    EXPECT_EQ(Utf8(task.task.command_line), c.commandLine) << c.event;
  }
}

// Here the receiver itself is the program, and each payload element becomes one argument of its
// own instead of JSON text.
TEST(ParseJob, CommandEventsRunTheReceiverWithThePayloadAsArguments) {
  struct Case {
    const char* event;
    const char* commandLine;
  };
  // A missing payload and an empty list both give an empty command line. In the last row the
  // backslash of C:\x stays single because that argument needs no quotes, "a b" is quoted for its
  // space, the empty string is written as "" so that it isn't lost, and the quote in q" is
  // escaped.
  const Case cases[] = {
      {"{\"type\": \"command\", \"receiver\": \"/usr/bin/tool\"}", ""},
      {"{\"type\": \"command\", \"receiver\": \"/usr/bin/tool\", \"payload\": []}", ""},
      {"{\"type\": \"command\", \"receiver\": \"/usr/bin/tool\", \"payload\": [\"C:\\\\x\", \"a b\", \"\", \"q\\\"\"]}",
       "C:\\x \"a b\" \"\" \"q\\\"\""},
  };
  for (const Case& c : cases) {
    OwnedTask task;
    ParseJob(JsonOf(Document(c.event, kEmptySchedule)), task.task);
    EXPECT_EQ(Utf8(task.task.application), "/usr/bin/tool") << c.event;
    EXPECT_EQ(Utf8(task.task.command_line), c.commandLine) << c.event;
  }
}

// The two blocks cover the two forms of a timeout: the short text "1h", and an object with a unit
// and a count.
TEST(ParseJob, ActivationAndPreventSleepAreRead) {
  {
    OwnedTask task;
    // The type "weekly" is given without a time alarm, which the parser accepts.
    ParseJob(JsonOf(Document(kPostEvent, Schedule("{}", "{}",
                                                  "\"activation\": {\"action\": \"skip\", \"timeout\": \"1h\"},"
                                                  " \"prevent_sleep\": false, \"type\": \"weekly\", "))),
             task.task);
    // "skip" is stored as 1 and "run" as 2.
    EXPECT_EQ(task.task.schedule.activation_action, 1);
    EXPECT_EQ(V(task.task.schedule.activation_timeout), 3600u);
    EXPECT_EQ(task.task.schedule.prevent_sleep, 0);
  }
  {
    OwnedTask task;
    ParseJob(JsonOf(Document(kPostEvent, Schedule("{}", "{}",
                                                  "\"activation\": {\"action\": \"run\", \"timeout\": "
                                                  "{\"type\": \"minutes\", \"count\": 2}}, "))),
             task.task);
    EXPECT_EQ(task.task.schedule.activation_action, 2);
    // Two minutes at 60 seconds each: the field holds seconds whatever unit the document used.
    EXPECT_EQ(V(task.task.schedule.activation_timeout), 120u);
  }
}

// Json::Value keeps members sorted by name, so the order in the text has no effect; the list order
// comes from the order in which the parser asks for the kinds. Each alarm has values of its own,
// so a field stored in the wrong place shows up.
TEST(ParseJob, EveryAlarmKindIsReadWithItsFieldsInTheListOrder) {
  OwnedTask task;
  const std::string alarms =
      "{\"time\": {\"repeat_at\": [\"08:00:00\", \"20:00:00\"]},"
      " \"once\": {\"start_date\": \"2024-03-04\", \"start_time\": \"05:06:07\", \"wake_on_lan\": true},"
      " \"logon\": {\"user_sid\": \"S-1-5-21\", \"any_user\": true},"
      " \"logoff\": {\"user_sid\": \"S-1-5-22\", \"any_user\": false},"
      " \"system_startup\": {\"delay\": \"20h\"},"
      " \"system_shutdown\": {\"anything\": 1},"
      " \"since_last_exec_time\": {\"delay\": \"1h\"},"
      " \"windows_event\": {\"log_name\": \"Application\", \"event_source\": \"src\", \"event_type\": 300,"
      " \"event_id\": -1},"
      " \"device_changed\": \"USB\\\\1\","
      " \"online\": {}}";
  // The schedule type is required here, because a time alarm without one is an error.
  ParseJob(JsonOf(Document(kPostEvent, Schedule(alarms, "{}", "\"type\": \"daily\", "))), task.task);
  const auto refs = RefsOf(task.task.schedule.alarms);
  // From front to back, this is the order in which the document above names the kinds, turned
  // round, with the time alarm's two records at the end: each entry of "repeat_at" becomes a
  // record of its own.
  const std::vector<uint64_t> kinds = {SCHEDULE_ALARM_ONLINE,         SCHEDULE_ALARM_DEVICE_CHANGED,
                                       SCHEDULE_ALARM_EVENT_LOG,      SCHEDULE_ALARM_SINCE_LAST_EXEC,
                                       SCHEDULE_ALARM_SHUTDOWN,       SCHEDULE_ALARM_STARTUP,
                                       SCHEDULE_ALARM_LOGOFF,         SCHEDULE_ALARM_LOGON,
                                       SCHEDULE_ALARM_ONCE,           SCHEDULE_ALARM_TIME,
                                       SCHEDULE_ALARM_TIME};
  // The fixed indexes below are only valid with this exact number of records.
  ASSERT_EQ(refs.size(), kinds.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(KindOf(refs[i]), kinds[i]) << i;
    // The list must be the one owner. A higher count would mean the parser kept a reference it
    // should have dropped, and the record would never be freed.
    EXPECT_EQ(*refs[i].counter, 1u) << i;
    // The callback has to belong to the kind, since it is what releases the strings or the
    // calendar of that record.
    EXPECT_EQ(static_cast<const Mgmt::Alarm*>(refs[i].record)->destroy,
              Mgmt::AlarmDestroyCallback(static_cast<uint32_t>(kinds[i])))
        << i;
  }
  // The time alarms follow the others in the order of their times.
  EXPECT_EQ(As<Mgmt::AlarmTime>(refs[9]).time_from.Hour, 8);
  EXPECT_EQ(As<Mgmt::AlarmTime>(refs[10]).time_from.Hour, 20);

  const auto& once = As<Mgmt::AlarmOnce>(refs[8]);
  EXPECT_EQ(V(once.start_date.Year), 2024);
  EXPECT_EQ(once.start_date.Month, 3);
  EXPECT_EQ(once.start_date.Day, 4);
  EXPECT_EQ(once.start_time.Hour, 5);
  EXPECT_EQ(once.start_time.Minute, 6);
  EXPECT_EQ(once.start_time.Second, 7);
  EXPECT_EQ(once.wake_on_lan, 1);
  EXPECT_EQ(Utf8(As<Mgmt::AlarmLogon>(refs[7]).user_sid), "S-1-5-21");
  // The flag isn't stored as 0 or 1: true becomes 2, and false becomes 1, as the log-off alarm
  // below shows.
  EXPECT_EQ(As<Mgmt::AlarmLogon>(refs[7]).any_user, 2);
  EXPECT_EQ(Utf8(As<Mgmt::AlarmLogoff>(refs[6]).user_sid), "S-1-5-22");
  EXPECT_EQ(As<Mgmt::AlarmLogoff>(refs[6]).any_user, 1);
  // 20 hours are 72000 seconds, more than the 16-bit field can hold. The value is capped at 65535;
  // plain truncation would give 6464.
  EXPECT_EQ(V(As<Mgmt::AlarmStartup>(refs[5]).delay), 65535);
  const auto& since = As<Mgmt::AlarmSinceLastExec>(refs[3]);
  // In spite of the field's name, the alarm refers to the new policy GUID and not to the task's
  // own GUID.
  EXPECT_EQ(std::memcmp(&since.task_guid, &task.task.policy_guid, 16), 0);
  EXPECT_EQ(V(since.seconds_interval), 3600u);
  const auto& event = As<Mgmt::AlarmEventLog>(refs[2]);
  EXPECT_EQ(Utf8(event.log_name), "Application");
  EXPECT_EQ(Utf8(event.event_source), "src");
  // The field is one byte wide, so 300 is cut to 44 without an error.
  EXPECT_EQ(event.event_type, 300 & 0xFF);
  // A negative number is accepted and wraps to the unsigned field, so -1 becomes the largest
  // value.
  EXPECT_EQ(V(event.event_id), 0xFFFFFFFFu);
  const auto& device = As<Mgmt::AlarmDeviceChanged>(refs[1]);
  // The doubled escapes are one level for C++ and one for JSON; a single backslash is left in the
  // record.
  EXPECT_EQ(Utf8(device.device_id), "USB\\1");
  // The document gives nothing but the device's id, so the hash stays zero and the action type
  // below is a value the parser sets by itself.
  EXPECT_EQ(V(device.device_hash), 0u);
  EXPECT_EQ(device.action_type, 1);
}

// Alarms are read before conditions, and records go into the task as they are built. The error
// about the missing "conditions" therefore leaves the time alarm and the online alarm in place:
// ParseJob doesn't roll back, and its caller is left with a partly filled task.
TEST(ParseJob, AlarmsBuiltBeforeAFailureStayInTheTask) {
  OwnedTask task;
  const Json::Value root = JsonOf(Document(
      kPostEvent, "{\"type\": \"daily\", \"alarms\": {\"time\": {\"repeat_at\": [\"08:00:00\"]}, \"online\": {}}}"));
  const Raised raised = Catch([&] { ParseJob(root, task.task); });
  EXPECT_EQ(raised.text, "Json value 'job.schedule.conditions' not found");
  EXPECT_EQ(RefsOf(task.task.schedule.alarms).size(), 2u);
}

// The root isn't checked for its type as "job.schedule" is, so the first member lookup on the
// array throws jsoncpp's own exception. A caller that handles only the module's errors would not
// catch this one.
TEST(ParseJob, ARootThatIsNoObjectFailsInTheJsonLibrary) {
  OwnedTask task;
  const Json::Value root = JsonOf("[1, 2]");
  EXPECT_THROW(ParseJob(root, task.task), Json::LogicError);
}

// Each test gets a fresh task, so the list that Parse returns holds the conditions of one
// document.
class ConditionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Interval lengths are computed in local time; UTC has no daylight-saving change.
    setenv("TZ", "UTC", 1);
    // Makes the C library take up the new TZ value; not every local-time function reads it again
    // by itself.
    tzset();
  }

  // The returned references point at records that belong to task_, so they are valid for the
  // length of the test and must not be released by it.
  std::vector<Mgmt::RefPtr> Parse(const std::string& conditions) {
    ParseJob(JsonOf(Document(kPostEvent, Schedule("{}", conditions))), task_.task);
    return RefsOf(task_.task.schedule.conditions);
  }

  OwnedTask task_;
};

// Time intervals and IP ranges each appear twice in the list. Their "within" and "outside" keys
// share one kind, and only the outside flag of the record tells them apart.
TEST_F(ConditionsTest, EveryKindIsReadInReverseReadingOrderAndFalseFlagsAddNothing) {
  const auto refs = Parse(
      "{\"device_present\": \"dev\", \"within_time_interval\": {\"time_from\": \"08:00:00\", \"time_to\": "
      "\"09:00:00\"}, \"within_ip_ranges\": [\"10.0.0.0/8\", \"x\"], \"once_in_life\": true,"
      " \"users_logged_off\": true, \"users_idle\": true, \"power_cable_plugged_in\": true,"
      " \"outside_time_interval\": {\"time_from\": \"22:00:00\", \"time_to\": \"06:00:00\", \"utc\": true,"
      " \"days_of_week\": [\"sat\", \"sun\"]}, \"outside_ip_ranges\": [], \"once_a_day\": true, \"online\": true,"
      " \"on_wifi_networks\": [\"home\"], \"not_on_wifi_networks\": [\"x;y\", \"z\"],"
      " \"non_metered_connection\": true, \"min_battery_level_percent\": 150,"
      " \"host_port_available\": {\"host\": \"h\", \"port\": -1}}");
  // This is the order of the keys in the document above. The parser reads the kinds in the
  // opposite order and the newest condition goes to the front.
  const std::vector<uint64_t> kinds = {
      SCHEDULE_CONDITION_DEVICE_PRESENT,      SCHEDULE_CONDITION_TIME_INTERVAL,
      SCHEDULE_CONDITION_IP_RANGES,           SCHEDULE_CONDITION_ONCE_IN_LIFE,
      SCHEDULE_CONDITION_USERS_LOGGED_OFF,    SCHEDULE_CONDITION_USERS_IDLE,
      SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN, SCHEDULE_CONDITION_TIME_INTERVAL,
      SCHEDULE_CONDITION_IP_RANGES,           SCHEDULE_CONDITION_ONCE_A_DAY,
      SCHEDULE_CONDITION_ONLINE,              SCHEDULE_CONDITION_ON_WIFI_NETWORKS,
      SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS, SCHEDULE_CONDITION_NON_METERED_CONNECTION,
      SCHEDULE_CONDITION_MIN_BATTERY_LEVEL,   SCHEDULE_CONDITION_HOST_PORT_AVAILABLE};
  ASSERT_EQ(refs.size(), kinds.size());
  for (size_t i = 0; i < refs.size(); ++i) {
    EXPECT_EQ(KindOf(refs[i]), kinds[i]) << i;
    // The count is 1 although the vector holds the reference too: RefsOf takes plain copies that
    // don't count as owners.
    EXPECT_EQ(*refs[i].counter, 1u) << i;
  }
  EXPECT_EQ(Utf8(As<Mgmt::ConditionDevicePresent>(refs[0]).device_id), "dev");
  EXPECT_EQ(V(As<Mgmt::ConditionDevicePresent>(refs[0]).device_hash), 0u);
  const auto& within = As<Mgmt::ConditionTimeInterval>(refs[1]);
  EXPECT_EQ(within.start.Hour, 8);
  EXPECT_EQ(V(within.length), 3600u);
  EXPECT_EQ(within.outside, 0);
  // In the day mask a set bit switches a day off, so 0, the result of leaving out "days_of_week",
  // means every day.
  EXPECT_EQ(within.days, 0);
  EXPECT_EQ(within.utc, 0);
  const auto& ranges = As<Mgmt::ConditionIpRanges>(refs[2]);
  ASSERT_EQ(V(ranges.ranges.count), 2u);
  EXPECT_EQ(Utf8(ranges.ranges.items[0]), "10.0.0.0/8");
  // Range texts are stored as they come; "x" is no address range and still gets in.
  EXPECT_EQ(Utf8(ranges.ranges.items[1]), "x");
  EXPECT_EQ(ranges.outside, 0);
  const auto& outside = As<Mgmt::ConditionTimeInterval>(refs[7]);
  EXPECT_EQ(outside.start.Hour, 22);
  EXPECT_EQ(outside.start.Minute, 0);
  // The end lies before the start, so the interval runs into the next day: 22:00 to 06:00 is 8
  // hours, or 28800 seconds.
  EXPECT_EQ(V(outside.length), 28800u);
  EXPECT_EQ(outside.outside, 1);
  EXPECT_EQ(outside.utc, 1);
  // Sunday is bit 0 and Saturday bit 6. Naming both clears them and leaves the five other bits
  // set, giving 0x3E.
  EXPECT_EQ(outside.days, 0x7F & ~0x01 & ~0x40);
  // An empty list isn't the same as a missing key: it still makes a condition, with no ranges in
  // it.
  EXPECT_EQ(V(As<Mgmt::ConditionIpRanges>(refs[8]).ranges.count), 0u);
  EXPECT_EQ(As<Mgmt::ConditionIpRanges>(refs[8]).outside, 1);
  EXPECT_EQ(As<Mgmt::ConditionOnceADay>(refs[9]).no_later, 0);
  EXPECT_EQ(Utf8(As<Mgmt::ConditionWifiNetworks>(refs[11]).networks), "home");
  // The names share one string with semicolons between them, so a semicolon inside a name is
  // dropped: "x;y" is stored as "xy".
  EXPECT_EQ(Utf8(As<Mgmt::ConditionWifiNetworks>(refs[12]).networks), "xy;z");
  // The percentage has no upper limit here; 150 is taken as it is.
  EXPECT_EQ(V(As<Mgmt::ConditionMinBatteryLevel>(refs[14]).percent), 150u);
  EXPECT_EQ(Utf8(As<Mgmt::ConditionHostPortAvailable>(refs[15]).host), "h");
  // The object form takes a negative port and wraps it, as the text form does.
  EXPECT_EQ(V(As<Mgmt::ConditionHostPortAvailable>(refs[15]).port), 0xFFFFFFFFu);
}

// These conditions have no opposite that could be stored, so false means the same as leaving the
// key out.
TEST_F(ConditionsTest, FalseFlagsAddNoCondition) {
  EXPECT_TRUE(Parse("{\"online\": false, \"once_a_day\": false, \"users_idle\": false, \"users_logged_off\": false,"
                    " \"power_cable_plugged_in\": false, \"once_in_life\": false, \"non_metered_connection\": false}")
                  .empty());
}

// The length is the time from start to end, which would be 0 here; equal times are read as the
// full 24 hours instead.
TEST_F(ConditionsTest, EqualTimesMakeAWholeDay) {
  const auto refs = Parse("{\"within_time_interval\": {\"time_from\": \"10:00:00\", \"time_to\": \"10:00:00\"}}");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(V(As<Mgmt::ConditionTimeInterval>(refs[0]).length), 86400u);
}

TEST(HostPortText, HostIsBeforeTheLastColonAndThePortReadsAsADecimalPrefix) {
  struct Case {
    const char* text;
    const char* host;
    uint32_t port;
  };
  // Cutting at the last colon keeps "a:b" whole as a host. Without a colon the port is 0 and
  // nothing fails. The port is read as far as its digits go, so "8080abc" gives 8080, and a
  // leading space and a sign are accepted: -5 wraps to 0xFFFFFFFB.
  const Case cases[] = {
      {"example:8080", "example", 8080}, {"a:b:443", "a:b", 443}, {"example", "example", 0},
      {"host:8080abc", "host", 8080},    {"h: -5", "h", 0xFFFFFFFBu},
  };
  for (const Case& c : cases) {
    // The text goes into the JSON without escaping, so a row must not contain quotes or
    // backslashes.
    const Json::Value conditions = JsonOf(std::string("{\"host_port_available\": \"") + c.text + "\"}");
    // Called without ParseJob, the function hands its reference to the caller; no task owns it.
    Mgmt::RefPtr ref = Scheduler::Rest::ParseHostPortAvailableCondition(conditions, "job.schedule.conditions");
    EXPECT_EQ(Utf8(As<Mgmt::ConditionHostPortAvailable>(ref).host), c.host) << c.text;
    EXPECT_EQ(V(As<Mgmt::ConditionHostPortAvailable>(ref).port), c.port) << c.text;
    // The host is a string of the record, so the record needs the callback that frees it.
    EXPECT_EQ(static_cast<const Mgmt::Condition*>(ref.record)->destroy, &Mgmt::DestroyHostAvailableCondition);
    // Gives back the single reference from above, which would leak otherwise.
    Mgmt::ReleaseConditionRef(ref);
  }
}

// The separator is removed from the names before joining. The name ";" becomes empty but keeps its
// place, which is why the last result starts with a semicolon.
TEST(JoinWifiNetworks, DropsSemicolonsAndJoinsWithOne) {
  EXPECT_EQ(Scheduler::Rest::JoinWifiNetworks({}), u"");
  EXPECT_EQ(Scheduler::Rest::JoinWifiNetworks({"x;y", "z"}), u"xy;z");
  EXPECT_EQ(Scheduler::Rest::JoinWifiNetworks({";", "caf\xC3\xA9"}), u";caf\u00E9");
}

}  // namespace
