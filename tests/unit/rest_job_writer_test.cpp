// The job-document writer: documents of whole tasks, the command-line forms of jobs, the time
// alarms, conditions and other alarms, and the small operations the writer stands on.
#include "product/schedule/ver2/rest/job_writer.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include <unistd.h>

#include "product/core/common/text.h"
#include "product/schedule/management/model.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "schedule.h"

namespace {

namespace Model = SchedulerVer3::ScheduleManagement;
using namespace Scheduler::Rest;

// Local time is UTC in these tests, so that local time texts and intervals are fixed.
class UtcEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    // TZ has to be set before tzset, which is what reads it.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};
// Registering during static initialization makes sure the environment exists before the tests are
// run. gtest owns the object and deletes it; the pointer is there so that the call can stand at
// namespace scope.
const auto* const kUtc = ::testing::AddGlobalTestEnvironment(new UtcEnvironment);

// Passes a plain C string, so the text ends at its first NUL.
std::u16string Wide(const std::string& text) {
  std::u16string out;
  Common::Utf8ToUtf16(out, text.c_str());
  return out;
}

void SetText(ScheduleManagementString& target, const std::u16string& text) {
  // The size is given explicitly, so a NUL inside the text is kept. The test of a network list
  // with a NUL in it depends on this.
  Model::AssignString(target, text.c_str(), text.size());
}

// The records that are their header alone.
struct BareAlarm {
  // The member must be called header, as in the full records, because NewRecord sets the kind and
  // the callback through that name.
  ScheduleManagementAlarm header;
};
struct BareCondition {
  ScheduleManagementCondition header;
};

// Makes a zeroed record with its kind and destroy callback set. Records that own strings, lists or
// a calendar need the matching callback or these would leak; those made of plain values can do
// with null.
template <typename Record>
Record* NewRecord(uint64_t kind, Model::DestroyRecordFunction destroy = nullptr) {
  // Taken from the schedule library's allocator and not from new, since the record is handed over
  // to the model's reference counting.
  auto* record = static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)));
  // Fields that a test doesn't set are zero. For dates this means invalid, and the writer leaves
  // them out.
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  record->header.kind = kind;
  record->header.destroy = destroy;
  return record;
}

// Like NewRecord, but without a destroy callback. Zeroed masks don't mean "nothing chosen": a
// clear bit is a chosen day, week or month.
template <typename Calendar>
Calendar* NewCalendar(uint64_t kind) {
  auto* calendar = static_cast<Calendar*>(ScheduleAllocMemory(sizeof(Calendar)));
  std::memset(static_cast<void*>(calendar), 0, sizeof(Calendar));
  calendar->header.kind = kind;
  return calendar;
}

// Takes values out of range, such as hour 24 or minute 60, because several tests need an invalid
// time.
ScheduleTimeOfDay Time(int hour, int minute, int second) {
  ScheduleTimeOfDay time{};
  time.Hour = static_cast<uint8_t>(hour);
  time.Minute = static_cast<uint8_t>(minute);
  time.Second = static_cast<uint8_t>(second);
  return time;
}

// The order is day, month, year. Nothing is checked, so a test can ask for day 0 or month 13.
ScheduleDate Date(int day, int month, int year) {
  ScheduleDate date{};
  date.Day = static_cast<uint8_t>(day);
  date.Month = static_cast<uint8_t>(month);
  date.Year = static_cast<uint16_t>(year);
  return date;
}

// A task in the initial state whose records are released with it. Records are added so that
// the writer's walk from the back of a list to its front meets them in the order they were added.
class TaskBuilder {
 public:
  // The GUID has a different value in each byte, so a swapped byte would show in the id. The
  // program is not the job runner, so the job counts as a command until a test changes it.
  TaskBuilder() {
    Model::InitManagementTask(task_);
    const ScheduleManagementGuid guid = {0x01020304, 0x0506, 0x0708, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0xA0}};
    task_.task_guid = guid;
    SetText(task_.application, u"/usr/bin/backup");
  }
  // Releases the list's references and with them the records and calendars that the tests added.
  ~TaskBuilder() { Model::ClearManagementTask(task_); }
  // A copy would hold the same strings and lists and release them a second time.
  TaskBuilder(const TaskBuilder&) = delete;
  TaskBuilder& operator=(const TaskBuilder&) = delete;

  Model::Task& task() { return task_; }
  // A null record is allowed here; one test uses it to put an empty reference in the list.
  void AddAlarm(void* record) { Add(task_.schedule.alarms, record, Model::ReleaseAlarmRef); }
  void AddCondition(void* record) { Add(task_.schedule.conditions, record, Model::ReleaseConditionRef); }

  // A time alarm at `from`, with a calendar (null: none).
  ScheduleManagementAlarmTime* AddTimeAlarm(ScheduleTimeOfDay from, void* calendar) {
    auto* alarm = NewRecord<ScheduleManagementAlarmTime>(SCHEDULE_ALARM_TIME, Model::DestroyTimeAlarm);
    alarm->time_from = from;
    // Hour 25 is no valid time, so "time_to" is left out unless a test sets it.
    alarm->time_to = Time(25, 0, 0);
    // This is why "run_later" is true in the expected time alarms, although other fields start at
    // zero.
    alarm->run_later = 1;
    // The alarm takes over the calendar and frees it through DestroyTimeAlarm, so the test must
    // not keep or reuse it.
    if (calendar != nullptr) Model::AdoptCalendar(alarm->calendar, calendar);
    AddAlarm(alarm);
    // The pointer stays valid because the task's list holds the record; tests change fields
    // through it between two calls of JobToJson.
    return alarm;
  }

 private:
  // Wraps the record in a counted reference and lets the list take its own. The local one must
  // then be dropped, or the count would never reach zero and the record would leak.
  static void Add(Model::List& list, void* record, void (*release)(Model::RefPtr&)) {
    Model::RefPtr ref{};
    Model::AdoptRecord(ref, record);
    // Adding at the front puts the first record at the back, where the writer starts.
    Model::ListPushFront(list, ref);
    release(ref);
  }

  Model::Task task_{};
};

Json::Value Parse(const std::string& text) {
  Json::Value value;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), value, nullptr)) << text;
  return value;
}

// Compares through the compact text, which shows both sides on a mismatch.
void ExpectJson(const Json::Value& actual, const std::string& expected) {
  EXPECT_EQ(Scheduler::WriteJsonText(actual), Scheduler::WriteJsonText(Parse(expected)));
}

// ---- Whole documents ----

TEST(RestJobWriter, TaskWithoutAlarmsOrConditionsInAscendingMemberOrder) {
  TaskBuilder builder;
  // Checked against Python: json.dumps(doc, sort_keys=True, separators=(",", ":")).
  EXPECT_EQ(Scheduler::WriteJsonText(JobToJson(builder.task(), true)),
            "{\"enabled\":true,\"event\":{\"payload\":[],\"receiver\":\"/usr/bin/backup\",\"type\":\"command\"},"
            "\"id\":\"01020304-0506-0708-090A-0B0C0D0E0FA0\",\"schedule\":{\"alarms\":{},\"conditions\":{},"
            "\"prevent_sleep\":true},\"tenant_id\":\"\"}\n");
}

// The fields are changed in place, and JobToJson is called again to see the new state. The enabled
// flag is an argument of the call and not part of the task.
TEST(RestJobWriter, RunTimesActivationAndPreventSleep) {
  TaskBuilder builder;
  Model::Task& task = builder.task();
  task.statistics.next_run_time = 1700000000;  // 2023-11-14 22:13:20 UTC
  task.statistics.last_run_time = 86399;       // 1970-01-01 23:59:59 UTC
  // 5400 seconds don't divide evenly by an hour but do by a minute, which gives 90 minutes.
  task.schedule.activation_timeout = 5400;
  task.schedule.activation_action = 1;
  task.schedule.prevent_sleep = 0;
  const Json::Value job = JobToJson(task, false);
  EXPECT_EQ(job["next_run_time"].asString(), "2023-11-14 22:13:20");
  EXPECT_EQ(job["last_run_time"].asString(), "1970-01-01 23:59:59");
  EXPECT_FALSE(job["enabled"].asBool());
  ExpectJson(job["schedule"], R"({"activation": {"action": "skip", "timeout": {"type": "minutes", "count": 90}},
                                 "prevent_sleep": false, "alarms": {}, "conditions": {}})");

  task.schedule.activation_action = 2;
  // Zero divides evenly by every unit, so the largest one is used and the text says 0 days. A
  // timeout of 0 is a real value and doesn't remove the activation.
  task.schedule.activation_timeout = 0;
  ExpectJson(JobToJson(task, false)["schedule"]["activation"], R"({"action": "run", "timeout": {"type": "days", "count": 0}})");
}

TEST(RestJobWriter, RunTimesOfZeroAreLeftOut) {
  TaskBuilder builder;
  const Json::Value job = JobToJson(builder.task(), true);
  EXPECT_FALSE(job.isMember("next_run_time"));
  EXPECT_FALSE(job.isMember("last_run_time"));
  // The initial timeout stands for no activation, so the member is missing altogether rather than
  // written with some default.
  EXPECT_FALSE(job["schedule"].isMember("activation"));
  // The schedule type is taken from time alarms, and this task has none.
  EXPECT_FALSE(job["schedule"].isMember("type"));
}

TEST(RestJobWriter, FormatLocalTimeUsesTheLocalZone) {
  EXPECT_EQ(FormatLocalTime(0), "1970-01-01 00:00:00");
  // 29 February 2000 exists because a century year that divides by 400 is a leap year.
  EXPECT_EQ(FormatLocalTime(951782400), "2000-02-29 00:00:00");
  // Negative times count back from 1970, so -1 is one second before midnight.
  EXPECT_EQ(FormatLocalTime(-1), "1969-12-31 23:59:59");
}

// ---- Events ----

TEST(RestJobWriter, CommandJobsListTheArgumentsOfTheCommandLine) {
  TaskBuilder builder;
  // The line is made with BuildCommandLine so that its quoting is right; the empty last argument
  // must survive the trip.
  SetText(builder.task().command_line, Wide(BuildCommandLine({"--full", "a b", "say \"hi\"", ""})));
  ExpectJson(JobToJson(builder.task(), true)["event"],
             R"({"type": "command", "receiver": "/usr/bin/backup", "payload": ["--full", "a b", "say \"hi\"", ""]})");
}

TEST(RestJobWriter, JobRunnerJobsGiveTypeReceiverAndPayload) {
  struct Case {
    std::vector<std::string> arguments;
    const char* event;
  };
  // The first argument becomes the type, the second the receiver, and the third is read as JSON
  // for the payload. Missing ones give empty strings, and a missing or empty third gives null. A
  // fourth argument is ignored.
  const Case cases[] = {
      {{"POST", "http://localhost/x"}, R"({"type": "POST", "receiver": "http://localhost/x", "payload": null})"},
      {{"PUT", "r", "42"}, R"({"type": "PUT", "receiver": "r", "payload": 42})"},
      {{"POST", "r", "{\"b\":[1,2],\"a\":\"x y\"}"}, R"({"type": "POST", "receiver": "r", "payload": {"a": "x y", "b": [1, 2]}})"},
      {{"POST", "r", "[true]", "dropped"}, R"({"type": "POST", "receiver": "r", "payload": [true]})"},
      {{"POST"}, R"({"type": "POST", "receiver": "", "payload": null})"},
      {{}, R"({"type": "", "receiver": "", "payload": null})"},
      {{"POST", "r", ""}, R"({"type": "POST", "receiver": "r", "payload": null})"},
      {{"PUT", "r", "\"text\""}, R"({"type": "PUT", "receiver": "r", "payload": "text"})"},
  };
  for (const Case& c : cases) {
    TaskBuilder builder;
    SetText(builder.task().application, JobRunnerPath());
    SetText(builder.task().command_line, Wide(BuildCommandLine(c.arguments)));
    ExpectJson(JobToJson(builder.task(), true)["event"], c.event);
  }
}

TEST(RestJobWriter, OnlyTheExactJobRunnerPathMakesAJobRunnerJob) {
  TaskBuilder builder;
  // One more character makes it a different program, so "POST r" is then treated as ordinary
  // arguments and not as a request.
  SetText(builder.task().application, JobRunnerPath() + u"x");
  SetText(builder.task().command_line, u"POST r");
  EXPECT_EQ(JobToJson(builder.task(), true)["event"]["type"].asString(), "command");
}

TEST(RestJobDocument, JobRunnerPathIsTheLibraryDirectoryAndTheProgramName) {
  const std::u16string& path = JobRunnerPath();
  // Nine is the length of "/schedarq", so this asks for at least one character of directory before
  // it.
  ASSERT_GT(path.size(), 9u);
  // Linked statically into this program, the library's file is the program itself.
  char program[4096];
  // readlink doesn't write a terminator. The string below is built from the returned length for
  // that reason.
  const ssize_t length = readlink("/proc/self/exe", program, sizeof program - 1);
  ASSERT_GT(length, 0);
  const std::string programPath(program, static_cast<size_t>(length));
  // Cuts after the last slash, keeping it, so the program name can be appended directly.
  EXPECT_EQ(path, Wide(programPath.substr(0, programPath.rfind('/') + 1) + "schedarq"));
}

TEST(RestJobDocument, BuildCommandLineQuotesWhiteSpaceAndSplitCommandLineReadsItBack) {
  struct Case {
    std::string argument;
    std::string written;
  };
  // White space of each of these sorts has to bring quotes with it. Once an argument is quoted its
  // backslashes are doubled too, as the last row shows.
  const Case cases[] = {
      {"a\tb", "\"a\tb\""}, {"a\nb", "\"a\nb\""}, {"a\vb", "\"a\vb\""},
      {"a\fb", "\"a\fb\""}, {"a\rb", "\"a\rb\""}, {"\t", "\"\t\""},
      {"C:\\x\ty", "\"C:\\\\x\ty\""},
  };
  for (const Case& c : cases) {
    // The neighbours "run" and "last" would change or disappear if the middle argument ended in
    // the wrong place.
    const std::vector<std::string> arguments{"run", c.argument, "last"};
    const std::string line = BuildCommandLine(arguments);
    EXPECT_EQ(line, "run " + c.written + " last");
    EXPECT_EQ(SplitCommandLine(line), arguments) << line;
  }
}

// An argument is quoted when it is empty or contains white space or a quote. Outside quotes a
// backslash is left single, because SplitCommandLine takes it literally there; inside them both
// backslashes and quotes are escaped. So C:\x is unchanged, while C:\x y becomes "C:\\x y".
TEST(RestJobDocument, BuildCommandLineQuotesOnlyWhereNeeded) {
  EXPECT_EQ(BuildCommandLine({}), "");
  EXPECT_EQ(BuildCommandLine({"C:\\x"}), "C:\\x");
  EXPECT_EQ(BuildCommandLine({"C:\\x y"}), "\"C:\\\\x y\"");
  EXPECT_EQ(BuildCommandLine({"a\"b"}), "\"a\\\"b\"");
  EXPECT_EQ(BuildCommandLine({""}), "\"\"");
  EXPECT_EQ(BuildCommandLine({"POST", "r", "{\"a\":1}"}), "POST r \"{\\\"a\\\":1}\"");
}

TEST(RestJobWriter, SplitCommandLineInvertsBuildCommandLine) {
  // The lists mix arguments that need quotes with ones that don't. The hard ones are a backslash
  // at the end, which stays unquoted, and a backslash followed by a quote, where both must be
  // escaped for the quote not to end the argument.
  const std::vector<std::vector<std::string>> lists = {
      {"a b"}, {"x\"y", "z"}, {"C:\\x y", "C:\\x"}, {"", "a", ""}, {"end\\"}, {"\\\"", "\"\""}, {"a\\b c"},
  };
  for (const auto& arguments : lists) EXPECT_EQ(SplitCommandLine(BuildCommandLine(arguments)), arguments);
}

TEST(RestJobWriter, SplitCommandLineReadsHandWrittenLines) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitCommandLine(""), List{});
  // Spaces at the start, at the end or in a row only separate; they never make empty arguments.
  // Those need a pair of quotes.
  EXPECT_EQ(SplitCommandLine("   "), List{});
  EXPECT_EQ(SplitCommandLine("  a   b  "), (List{"a", "b"}));
  // A quote opens a quoted argument only at its start. In the middle of a word it is an ordinary
  // character, and so is the backslash before it.
  EXPECT_EQ(SplitCommandLine("a\\\"b c\\"), (List{"a\\\"b", "c\\"}));
  // A quote that is opened and never closed runs to the end of the line, which here leaves an
  // empty argument.
  EXPECT_EQ(SplitCommandLine("a \""), (List{"a", ""}));
  EXPECT_EQ(SplitCommandLine("\"open end"), (List{"open end"}));
  // Inside quotes a backslash escapes another backslash or a quote; before the n it is kept as it
  // stands. The closing quote ends the argument at once, so the x starts a new one without a
  // space.
  EXPECT_EQ(SplitCommandLine("\"a\\nb\\\\\"x"), (List{"a\\nb\\", "x"}));
  // A backslash with nothing after it is kept, not dropped.
  EXPECT_EQ(SplitCommandLine("\"tail\\"), (List{"tail\\"}));
  EXPECT_EQ(SplitCommandLine("\"\"\"\""), (List{"", ""}));
  // Spaces are the one separator; a tab stays inside the argument, although BuildCommandLine would
  // quote it.
  EXPECT_EQ(SplitCommandLine("a\tb"), (List{"a\tb"}));
}

// ---- Time alarms ----

TEST(RestJobWriter, HourlyAlarmWritesItsWindowAndInterval) {
  TaskBuilder builder;
  // An alarm with no calendar is always written as hourly.
  auto* alarm = builder.AddTimeAlarm(Time(8, 0, 0), nullptr);
  alarm->repeat_every = 3600;
  alarm->time_to = Time(18, 30, 0);
  alarm->date_from = Date(1, 2, 2024);
  // Day 0 makes the date invalid, so "date_to" is missing from the expected text while "date_from"
  // is there.
  alarm->date_to = Date(0, 2, 2024);
  // 300 seconds divide by a minute but not by an hour, so 5 minutes are written.
  alarm->delay = 300;
  alarm->utc = 1;
  alarm->wake_on_lan = 1;
  const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
  EXPECT_EQ(schedule["type"].asString(), "hourly");
  ExpectJson(schedule["alarms"], R"({"time": {"repeat_every": {"type": "hours", "count": 1},
      "time_from": {"hour": 8, "minute": 0, "second": 0}, "time_to": {"hour": 18, "minute": 30, "second": 0},
      "date_from": {"day": 1, "month": 2, "year": 2024}, "delay": {"type": "minutes", "count": 5},
      "run_later": true, "utc": true, "wake_on_lan": true}})");

  // 90 isn't a whole number of minutes and stays in seconds.
  alarm->repeat_every = 90;
  // No delay and an invalid start time are both shown by leaving the member out. Minute 60 is the
  // first one out of range.
  alarm->delay = 0;
  alarm->time_from = Time(8, 60, 0);
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["alarms"]["time"],
             R"({"repeat_every": {"type": "seconds", "count": 90}, "time_to": {"hour": 18, "minute": 30, "second": 0},
                 "date_from": {"day": 1, "month": 2, "year": 2024}, "run_later": true, "utc": true, "wake_on_lan": true})");
}

// The repeat interval comes before the calendar when the type is chosen: with 0 the weekly
// calendar decides, and with 60 the alarm is hourly and the weekdays are not written.
TEST(RestJobWriter, CalendarAlarmsWithARepeatIntervalAreHourly) {
  TaskBuilder builder;
  auto* alarm = builder.AddTimeAlarm(Time(1, 2, 3), NewCalendar<ScheduleManagementCalendarWeekly>(SCHEDULE_CALENDAR_WEEKLY));
  alarm->repeat_every = 0;
  EXPECT_EQ(JobToJson(builder.task(), true)["schedule"]["type"].asString(), "weekly");
  alarm->repeat_every = 60;
  EXPECT_EQ(JobToJson(builder.task(), true)["schedule"]["type"].asString(), "hourly");
  EXPECT_FALSE(JobToJson(builder.task(), true)["schedule"]["alarms"]["time"].isMember("weekdays"));
}

TEST(RestJobWriter, HourlyAlarmWithoutIntervalLacksRepeatEvery) {
  TaskBuilder builder;
  // Neither an interval nor a calendar is set, which still gives an hourly alarm; the type is not
  // conditional on "repeat_every" being present.
  builder.AddTimeAlarm(Time(8, 0, 0), nullptr);
  const Json::Value time = JobToJson(builder.task(), true)["schedule"]["alarms"]["time"];
  EXPECT_FALSE(time.isMember("repeat_every"));
  EXPECT_FALSE(time.isMember("time_to"));
  EXPECT_FALSE(time.isMember("delay"));
  EXPECT_TRUE(time.isMember("time_from"));
}

// Several daily alarms make one "time" object. Their start times go into a single list in the
// order they were added, without sorting, so 12:00 stays before 08:00.
TEST(RestJobWriter, DailyAlarmsCollectTheirValidTimesInWalkOrder) {
  TaskBuilder builder;
  auto* first = builder.AddTimeAlarm(Time(12, 0, 0), NewCalendar<ScheduleManagementCalendarDaily>(SCHEDULE_CALENDAR_DAILY));
  first->date_to = Date(31, 12, 2030);
  builder.AddTimeAlarm(Time(8, 0, 0), NewCalendar<ScheduleManagementCalendarDaily>(SCHEDULE_CALENDAR_DAILY));
  // Hour 24 is out of range, so this alarm adds no entry to the list.
  builder.AddTimeAlarm(Time(24, 0, 0), NewCalendar<ScheduleManagementCalendarDaily>(SCHEDULE_CALENDAR_DAILY));
  const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
  EXPECT_EQ(schedule["type"].asString(), "daily");
  ExpectJson(schedule["alarms"]["time"], R"({"repeat_at": [{"hour": 12, "minute": 0, "second": 0},
      {"hour": 8, "minute": 0, "second": 0}], "date_to": {"day": 31, "month": 12, "year": 2030},
      "run_later": true, "utc": false, "wake_on_lan": false})");
}

TEST(RestJobWriter, DailyAlarmWithoutValidTimeHasNoRepeatAt) {
  TaskBuilder builder;
  // With second 60 the only start time is invalid, and the list is then left out instead of being
  // written empty.
  builder.AddTimeAlarm(Time(0, 0, 60), NewCalendar<ScheduleManagementCalendarDaily>(SCHEDULE_CALENDAR_DAILY));
  EXPECT_FALSE(JobToJson(builder.task(), true)["schedule"]["alarms"]["time"].isMember("repeat_at"));
}

TEST(RestJobWriter, CalendarsGiveTheirTypeAndMasks) {
  {
    TaskBuilder builder;
    auto* weekly = NewCalendar<ScheduleManagementCalendarWeekly>(SCHEDULE_CALENDAR_WEEKLY);
    // Bit 0 is Sunday, so clearing bits 1 and 5 chooses Monday and Friday.
    weekly->weekdays = 0x7F & ~0x02 & ~0x20;  // Monday and Friday
    builder.AddTimeAlarm(Time(6, 0, 0), weekly);
    const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
    EXPECT_EQ(schedule["type"].asString(), "weekly");
    ExpectJson(schedule["alarms"]["time"]["weekdays"], R"(["mon", "fri"])");
  }
  {
    TaskBuilder builder;
    auto* monthly = NewCalendar<ScheduleManagementCalendarMonthlyDate>(SCHEDULE_CALENDAR_MONTHLY_DATE);
    // Bit n stands for day n + 1. The 32 in the result comes from bit 31, the last bit of the
    // mask.
    monthly->monthdays = ~((1u << 0) | (1u << 14) | (1u << 31));
    // No bit is set, so all twelve months are chosen and are listed in full.
    monthly->months = 0;
    builder.AddTimeAlarm(Time(6, 0, 0), monthly);
    const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
    EXPECT_EQ(schedule["type"].asString(), "monthly");
    ExpectJson(schedule["alarms"]["time"]["monthdays"], "[1, 15, 32]");
    ExpectJson(schedule["alarms"]["time"]["months"], "[1,2,3,4,5,6,7,8,9,10,11,12]");
    EXPECT_FALSE(schedule["alarms"]["time"].isMember("weeks"));
  }
  {
    TaskBuilder builder;
    auto* monthly = NewCalendar<ScheduleManagementCalendarMonthlyDow>(SCHEDULE_CALENDAR_MONTHLY_DOW);
    monthly->weekdays = 0x7E;  // Sunday
    monthly->weeks = 0xEE;     // weeks 1 and 5
    // The mask has twelve bits, of which bit 11 is cleared, and that is month 12.
    monthly->months = 0x0FFF & ~0x0800;
    builder.AddTimeAlarm(Time(6, 0, 0), monthly);
    const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
    EXPECT_EQ(schedule["type"].asString(), "monthly");
    ExpectJson(schedule["alarms"]["time"], R"({"weekdays": ["sun"], "weeks": [1, 5], "months": [12],
        "repeat_at": [{"hour": 6, "minute": 0, "second": 0}], "run_later": true, "utc": false, "wake_on_lan": false})");
  }
  // Calendars of these kinds are written as plain daily alarms: the start time is kept, and no
  // days, weeks or months appear.
  for (uint64_t kind : {0x10ull, 0x20ull, 0x40ull, 0x80ull, 0x1ull}) {
    TaskBuilder builder;
    builder.AddTimeAlarm(Time(6, 0, 0), NewCalendar<ScheduleManagementCalendarMonthlyExWeekdays>(kind));
    const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
    EXPECT_EQ(schedule["type"].asString(), "daily") << kind;
    ExpectJson(schedule["alarms"]["time"], R"({"repeat_at": [{"hour": 6, "minute": 0, "second": 0}],
        "run_later": true, "utc": false, "wake_on_lan": false})");
  }
}

// ---- Other alarms ----

TEST(RestJobWriter, OtherAlarmKindsAreWrittenUnderTheirKeys) {
  TaskBuilder builder;
  auto* once = NewRecord<ScheduleManagementAlarmOnce>(SCHEDULE_ALARM_ONCE);
  once->start_date = Date(29, 2, 2028);
  once->start_time = Time(23, 59, 59);
  builder.AddAlarm(once);
  auto* logon = NewRecord<ScheduleManagementAlarmLogon>(SCHEDULE_ALARM_LOGON, Model::DestroyLogonAlarm);
  SetText(logon->user_sid, u"S-1-5-21");
  // 1 is written as false and 2, in the log-off alarm below, as true. A plain test for non-zero
  // would make both true.
  logon->any_user = 1;
  builder.AddAlarm(logon);
  auto* logoff = NewRecord<ScheduleManagementAlarmLogoff>(SCHEDULE_ALARM_LOGOFF, Model::DestroyLogoffAlarm);
  logoff->any_user = 2;
  builder.AddAlarm(logoff);
  auto* startup = NewRecord<ScheduleManagementAlarmStartup>(SCHEDULE_ALARM_STARTUP);
  // The largest value of the field isn't a multiple of 60, so it stays in seconds.
  startup->delay = 65535;
  builder.AddAlarm(startup);
  auto* since = NewRecord<ScheduleManagementAlarmSinceLastExec>(SCHEDULE_ALARM_SINCE_LAST_EXEC);
  // 172800 seconds are exactly two days.
  since->seconds_interval = 172800;
  builder.AddAlarm(since);
  builder.AddAlarm(NewRecord<BareAlarm>(SCHEDULE_ALARM_SHUTDOWN));
  // The extra bit lies above the low 32 bits of the kind. The alarm must still be seen as online,
  // so the writer has to ignore the upper half.
  builder.AddAlarm(NewRecord<BareAlarm>(SCHEDULE_ALARM_ONLINE | 0x100000000ull));
  // This kind and the next one have no key in the document, so they are passed over without an
  // error.
  builder.AddAlarm(NewRecord<BareAlarm>(SCHEDULE_ALARM_REBOOT));
  builder.AddAlarm(NewRecord<ScheduleManagementAlarmTaskFinished>(SCHEDULE_ALARM_TASK_FINISHED));
  auto* log = NewRecord<ScheduleManagementAlarmEventLog>(SCHEDULE_ALARM_EVENT_LOG, Model::DestroyEventLogAlarm);
  SetText(log->log_name, u"System");
  SetText(log->event_source, u"Disk\u00e9");
  // This is more than a signed 32-bit integer can hold; written as signed it would come out
  // negative.
  log->event_id = 4000000000u;
  log->event_type = 200;
  builder.AddAlarm(log);
  auto* device = NewRecord<ScheduleManagementAlarmDeviceChanged>(SCHEDULE_ALARM_DEVICE_CHANGED,
                                                                  Model::DestroyDeviceChangedAlarm);
  SetText(device->device_id, u"USB\\VID_1");
  builder.AddAlarm(device);
  const Json::Value schedule = JobToJson(builder.task(), true)["schedule"];
  // None of these is a time alarm, so the schedule has no type.
  EXPECT_FALSE(schedule.isMember("type"));
  ExpectJson(schedule["alarms"], R"({
      "once": {"start_date": {"day": 29, "month": 2, "year": 2028}, "start_time": {"hour": 23, "minute": 59, "second": 59},
               "wake_on_lan": false},
      "logon": {"user_sid": "S-1-5-21", "any_user": false},
      "logoff": {"user_sid": "", "any_user": true},
      "system_startup": {"delay": {"type": "seconds", "count": 65535}},
      "since_last_exec_time": {"delay": {"type": "days", "count": 2}},
      "system_shutdown": {}, "online": {},
      "windows_event": {"log_name": "System", "event_source": "Disk\u00e9", "event_type": 200, "event_id": 4000000000},
      "device_changed": "USB\\VID_1"})");
}

// Each key can appear once, and the writer doesn't overwrite it: the walk meets the delay of 10
// first, so 20 is lost.
TEST(RestJobWriter, TheFirstAlarmOfAKindMetFromTheBackWins) {
  TaskBuilder builder;
  auto* first = NewRecord<ScheduleManagementAlarmStartup>(SCHEDULE_ALARM_STARTUP);
  first->delay = 10;
  builder.AddAlarm(first);
  auto* second = NewRecord<ScheduleManagementAlarmStartup>(SCHEDULE_ALARM_STARTUP);
  second->delay = 20;
  builder.AddAlarm(second);
  // An empty reference in the list must be stepped over without reading a record behind it.
  builder.AddAlarm(nullptr);
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["alarms"],
             R"({"system_startup": {"delay": {"type": "seconds", "count": 10}}})");
}

TEST(RestJobWriter, OnceAlarmLeavesOutAnInvalidDateAndTime) {
  TaskBuilder builder;
  auto* once = NewRecord<ScheduleManagementAlarmOnce>(SCHEDULE_ALARM_ONCE);
  // Month 13 and hour 24 are each just out of range. The alarm itself is kept, with the one member
  // that is still usable.
  once->start_date = Date(1, 13, 2028);
  once->start_time = Time(24, 0, 0);
  once->wake_on_lan = 1;
  builder.AddAlarm(once);
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["alarms"], R"({"once": {"wake_on_lan": true}})");
}

// ---- Conditions ----

TEST(RestJobWriter, ConditionKindsAreWrittenUnderTheirKeys) {
  TaskBuilder builder;
  auto* host = NewRecord<ScheduleManagementConditionHostPortAvailable>(SCHEDULE_CONDITION_HOST_PORT_AVAILABLE,
                                                                        Model::DestroyHostAvailableCondition);
  SetText(host->host, u"backup.local");
  // The port is written as a signed number, so the largest unsigned value becomes -1. The parser
  // turns -1 back into the same value.
  host->port = 4294967295u;
  builder.AddCondition(host);
  auto* battery = NewRecord<ScheduleManagementConditionMinBatteryLevel>(SCHEDULE_CONDITION_MIN_BATTERY_LEVEL);
  battery->percent = 40;
  builder.AddCondition(battery);
  auto* notOn = NewRecord<ScheduleManagementConditionWifiNetworks>(SCHEDULE_CONDITION_NOT_ON_WIFI_NETWORKS,
                                                                    Model::DestroyNotOnWifiCondition);
  // The semicolon at the end starts one more name, which is empty and is kept in the list.
  SetText(notOn->networks, u"Caf\u00e9;Home;");
  builder.AddCondition(notOn);
  auto* on = NewRecord<ScheduleManagementConditionWifiNetworks>(SCHEDULE_CONDITION_ON_WIFI_NETWORKS,
                                                                 Model::DestroyOnWifiCondition);
  // The networks were never set. An empty string gives an empty list, not a list with one empty
  // name.
  builder.AddCondition(on);
  auto* ranges = NewRecord<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES,
                                                                 Model::DestroyIpRangesCondition);
  ScheduleManagementString range{};
  SetText(range, u"10.0.0.0/8");
  // The array makes its own copy of the text, so the same string can be filled again for the
  // second range and has to be freed afterwards.
  Model::StringArrayAppend(ranges->ranges, range);
  SetText(range, u"192.168.1.1-192.168.1.9");
  Model::StringArrayAppend(ranges->ranges, range);
  Model::FreeString(range);
  // The flag changes the key and not the kind: with 0 the same record would be written as
  // "within_ip_ranges".
  ranges->outside = 1;
  builder.AddCondition(ranges);
  auto* device = NewRecord<ScheduleManagementConditionDevicePresent>(SCHEDULE_CONDITION_DEVICE_PRESENT,
                                                                      Model::DestroyDevicePresentCondition);
  SetText(device->device_id, u"disk-1");
  builder.AddCondition(device);
  // Conditions with nothing but a header are written as true. The last kind in this list has no
  // key and leaves no trace in the expected text.
  for (uint64_t kind : {SCHEDULE_CONDITION_NON_METERED_CONNECTION, SCHEDULE_CONDITION_ONLINE,
                        SCHEDULE_CONDITION_ONCE_A_DAY, SCHEDULE_CONDITION_POWER_CABLE_PLUGGED_IN,
                        SCHEDULE_CONDITION_USERS_IDLE, SCHEDULE_CONDITION_USERS_LOGGED_OFF,
                        SCHEDULE_CONDITION_ONCE_IN_LIFE, SCHEDULE_CONDITION_TIME_SINCE_LAST_POLICY_USE}) {
    builder.AddCondition(NewRecord<BareCondition>(kind));
  }
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["conditions"], R"({
      "host_port_available": {"host": "backup.local", "port": -1},
      "min_battery_level_percent": 40,
      "not_on_wifi_networks": ["Caf\u00e9", "Home", ""],
      "on_wifi_networks": [],
      "outside_ip_ranges": ["10.0.0.0/8", "192.168.1.1-192.168.1.9"],
      "device_present": "disk-1",
      "non_metered_connection": true, "online": true, "once_a_day": true, "power_cable_plugged_in": true,
      "users_idle": true, "users_logged_off": true, "once_in_life": true})");
}

TEST(RestJobWriter, WifiNetworkListEndsAtItsFirstNul) {
  TaskBuilder builder;
  auto* on = NewRecord<ScheduleManagementConditionWifiNetworks>(SCHEDULE_CONDITION_ON_WIFI_NETWORKS,
                                                                 Model::DestroyOnWifiCondition);
  // The length must be given, because a string built from the pointer alone would end at the NUL.
  // It counts the closing NUL of the literal as well. The names after the first NUL must not
  // appear.
  SetText(on->networks, std::u16string(u"Home;Office\0Stale;Old", 22));
  builder.AddCondition(on);
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["conditions"], R"({"on_wifi_networks": ["Home", "Office"]})");
}

// "First" is judged by kind and not by key. The two records would go under different keys, yet the
// second is dropped because IP ranges have been written already.
TEST(RestJobWriter, OnlyTheFirstConditionOfAKindIsWritten) {
  TaskBuilder builder;
  auto* within = NewRecord<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES,
                                                                 Model::DestroyIpRangesCondition);
  builder.AddCondition(within);
  auto* outside = NewRecord<ScheduleManagementConditionIpRanges>(SCHEDULE_CONDITION_IP_RANGES,
                                                                  Model::DestroyIpRangesCondition);
  outside->outside = 1;
  builder.AddCondition(outside);
  ExpectJson(JobToJson(builder.task(), true)["schedule"]["conditions"], R"({"within_ip_ranges": []})");
}

TEST(RestJobWriter, TimeIntervalsAreComputedInLocalTime) {
  struct Case {
    ScheduleTimeOfDay start;
    uint32_t length;
    uint8_t outside;
    const char* key;
    const char* json;
  };
  // The end is the start plus the length: 22:00 and 7200 seconds give midnight of the next day. A
  // length of 0, or one of more than 86400, has no end that a time of day could express, so
  // "time_to" is left out. Exactly 86400 is still allowed and gives an end equal to the start,
  // which the parser reads back as a whole day.
  const Case cases[] = {
      {Time(22, 0, 0), 7200, 0, "within_time_interval",
       R"({"time_from": {"hour": 22, "minute": 0, "second": 0}, "time_to": {"hour": 0, "minute": 0, "second": 0},
           "days_of_week": ["sun", "sat"], "utc": true})"},
      {Time(22, 0, 0), 0, 1, "outside_time_interval",
       R"({"time_from": {"hour": 22, "minute": 0, "second": 0}, "days_of_week": ["sun", "sat"], "utc": true})"},
      {Time(0, 0, 0), 86400, 0, "within_time_interval",
       R"({"time_from": {"hour": 0, "minute": 0, "second": 0}, "time_to": {"hour": 0, "minute": 0, "second": 0},
           "days_of_week": ["sun", "sat"], "utc": true})"},
      {Time(0, 0, 0), 86401, 0, "within_time_interval",
       R"({"time_from": {"hour": 0, "minute": 0, "second": 0}, "days_of_week": ["sun", "sat"], "utc": true})"},
      {Time(9, 15, 30), 3600, 0, "within_time_interval",
       R"({"time_from": {"hour": 9, "minute": 15, "second": 30}, "time_to": {"hour": 10, "minute": 15, "second": 30},
           "days_of_week": ["sun", "sat"], "utc": true})"},
  };
  for (const Case& c : cases) {
    TaskBuilder builder;
    auto* interval = NewRecord<ScheduleManagementConditionTimeInterval>(SCHEDULE_CONDITION_TIME_INTERVAL);
    interval->start = c.start;
    interval->length = c.length;
    // Bits 0 and 6 are clear, which chooses Sunday and Saturday. They are listed in bit order, so
    // "sun" comes first.
    interval->days = 0x3E;
    interval->utc = 1;
    interval->outside = c.outside;
    builder.AddCondition(interval);
    const Json::Value conditions = JobToJson(builder.task(), true)["schedule"]["conditions"];
    // Stops before the lookup in the next line if the interval was put under the wrong key.
    ASSERT_TRUE(conditions.isMember(c.key)) << c.length;
    ExpectJson(conditions[c.key], c.json);
  }
}

// A text with n semicolons gives n + 1 names, empty ones included, so ";" gives two. The empty
// text is the exception and gives none. Together with JoinWifiNetworks this decides how the list
// is stored, so both must agree on the separator.
TEST(RestJobWriter, SplitWifiNetworksCutsAtEverySemicolon) {
  using List = std::vector<std::string>;
  EXPECT_EQ(SplitWifiNetworks(u""), List{});
  EXPECT_EQ(SplitWifiNetworks(u"one"), List{"one"});
  EXPECT_EQ(SplitWifiNetworks(u"a;;b"), (List{"a", "", "b"}));
  EXPECT_EQ(SplitWifiNetworks(u";"), (List{"", ""}));
  // The names are converted to UTF-8, where each of these two characters takes three bytes.
  EXPECT_EQ(SplitWifiNetworks(u"\u65e5\u672c;x"), (List{"\xe6\x97\xa5\xe6\x9c\xac", "x"}));
}

}  // namespace
