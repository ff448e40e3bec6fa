// The local report: its formatting pieces and printer, the printout of single records, and the
// whole report compared line by line with a golden text, for a service with seeded tasks of
// every trigger kind (extensions present and absent), for a service without tasks and for no
// service at all.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "product/schedule/ver2/lib/print_task.h"
#include "product/schedule/ver2/lib/report_format.h"
#include "product/schedule/ver2/lib/report_printer.h"
#include "support/report_service.h"
#include "support/service_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::SchedulerUtilities;

// ---- Helpers ----

// A buffer of the test's own, freed with the library's allocator.
struct Text {
  // Starts with no memory, so the first print has to allocate. Copying is ruled out because two
  // destructors would free the same block.
  ScheduleBuffer buffer{nullptr, 0, 0};
  Text() = default;
  Text(const Text&) = delete;
  Text& operator=(const Text&) = delete;
  ~Text() { ScheduleFreeMemory(buffer.data); }
  // Takes the recorded length and does not stop at a zero byte, so a stray NUL inside the text
  // stays visible to the caller. A buffer that was never filled gives an empty string.
  std::string str() const {
    return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length) : std::string();
  }
};

// Blank lines are kept as empty strings, but the line feed at the very end leaves no trace: "a\nb"
// and "a\nb\n" both give two lines. Tests that care about the last line feed compare the raw text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

// The report's one line that holds the current time, in the golden text's place holder.
std::vector<std::string> MaskCurrentTime(std::vector<std::string> lines) {
  // The hour may be padded with a blank, as in "Time: 05.03.2024  9:05:07". The whole line must
  // match, so a task's own "Time:  8:00:00", which has no date, is left as it is.
  static const std::regex now(R"(Time: \d\d\.\d\d\.\d{4} [ \d]\d:\d\d:\d\d)");
  for (std::string& line : lines)
    if (std::regex_match(line, now)) line = "Time: <now>";
  return lines;
}

void ExpectSameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected) {
  const size_t n = std::min(actual.size(), expected.size());
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(actual[i], expected[i]) << "line " << i + 1;
  EXPECT_EQ(actual.size(), expected.size());
  if (actual.size() > n) ADD_FAILURE() << "first extra line: " << actual[n];
  if (expected.size() > n) ADD_FAILURE() << "first missing line: " << expected[n];
}

std::vector<std::string> GoldenLines() {
  // The golden text is found relative to this source file, so the source tree must be present when
  // the test runs. If the file cannot be opened, the check fails and the result has no lines.
  std::string path = __FILE__;
  path = path.substr(0, path.find_last_of('/')) + "/../data/report_golden.txt";
  std::ifstream in(path);
  EXPECT_TRUE(in.good()) << path;
  std::stringstream text;
  text << in.rdbuf();
  return Lines(text.str());
}

std::string Report() {
  Text text;
  ScheduleCreateLocalReport(&text.buffer);
  const std::string report = text.str();
  // The buffer is a C string of `length` characters.
  if (text.buffer.data != nullptr) {
    // This byte lies one past the counted text, so the capacity must be larger than the length for
    // it to exist.
    EXPECT_EQ(text.buffer.data[text.buffer.length], 0);
  }
  EXPECT_EQ(report.find('\0'), std::string::npos);
  return report;
}

// The printout of one record, with the computed next try sought after 2024-01-01 00:00:00 UTC.
std::vector<std::string> TaskLines(const task_parameters& record, bool losses = false) {
  Text text;
  StringPrinter printer(&text.buffer);
  PrintTask(printer, record, losses, time_t(1704067200));
  return Lines(text.str());
}

void SetText16(char16_t (&field)[SCHEDULE_TEXT_UNITS], const std::u16string& text) {
  // Clearing the whole field first leaves no tail of a longer earlier text. A text of
  // SCHEDULE_TEXT_UNITS units or more is cut to the field and leaves no terminating NUL, which
  // some tasks here rely on. Lengths are doubled because memcpy counts bytes and each unit has
  // two.
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), 2 * std::min<size_t>(text.size(), SCHEDULE_TEXT_UNITS));
}

// The structure stores its fields from the second up to the year, the reverse of the arguments.
// Values are narrowed without a range check, so a month or day above 255 would wrap silently.
ScheduleTimeStamp Stamp(int year, int month, int day, int hour, int minute, int second) {
  return ScheduleTimeStamp{uint8_t(second), uint8_t(minute), uint8_t(hour), uint8_t(day), uint8_t(month),
                           uint16_t(year), SCHEDULE_DAYLIGHT_STANDARD};
}

// Takes year, month, day and stores them in the opposite order; a brace list written by hand must
// start with the day.
ScheduleDate Date(int year, int month, int day) { return ScheduleDate{uint8_t(day), uint8_t(month), uint16_t(year)}; }

// Copies the record's raw bytes into the form the fake service stores. The length comes from
// TaskRecord, so the structure must be at least that large.
TaskRecord Bytes(const task_parameters& t) {
  TaskRecord r;
  std::memcpy(r.data(), &t, r.size());
  return r;
}

// Every calendar computation of this program runs in one fixed zone.
class FixedZone : public ::testing::Environment {
 public:
  // Without a fixed zone the local times in the printouts would depend on the machine. tzset()
  // makes the C library read the changed variable before any test runs.
  void SetUp() override {
    setenv("TZ", "UTC0", 1);
    tzset();
  }
};
// The variable exists for its initializer, which registers the environment before main() starts
// the tests. googletest owns the object and deletes it.
const ::testing::Environment* const kZone = ::testing::AddGlobalTestEnvironment(new FixedZone);

// ---- Formatting ----

TEST(ReportFormat, OrdinalSuffixFollowsTheStoredValueAlone) {
  // Stored values count from zero, so the printed number is one higher. The suffix is chosen by
  // the stored value, not by the last digit: 0, 1 and 2 have their own, while 20 prints "21th".
  const struct {
    uint32_t value;
    const char* text;
  } cases[] = {{0, "1st"}, {1, "2nd"}, {2, "3rd"}, {3, "4th"}, {20, "21th"}, {21, "22th"}, {9, "10th"}};
  for (const auto& c : cases) EXPECT_EQ(FormatOrdinal(c.value), c.text) << c.value;
}

TEST(ReportFormat, NumberListNamesTheClearBits) {
  // A set bit disables its position and a clear bit is printed as bit number plus one. 0xF0 with a
  // count of 8 leaves bits 0 to 3 clear, hence " 1 2 3 4". The position equal to `last` is printed
  // as a word: 0x7FFFFFFF leaves bit 31 clear, which is position 32. A `last` of 0 matches no
  // position.
  const struct {
    uint32_t mask, count, last;
    const char* text;
  } cases[] = {
      {0xFFFFFFFE, 32, 32, " 1"},
      {0x7FFFFFFF, 32, 32, " last"},
      {0xF0, 8, 0, " 1 2 3 4"},
      {0x0, 0, 0, ""},
      {0xFFFFFFFF, 32, 32, ""},
      {0x0, 12, 0, " 1 2 3 4 5 6 7 8 9 10 11 12"},
      {0xFFFFF000, 32, 32, " 1 2 3 4 5 6 7 8 9 10 11 12"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatNumberList(c.mask, c.count, c.last), c.text) << std::hex << c.mask;
}

TEST(ReportFormat, TimesAndDates) {
  // The brace order is second, minute, hour. The hour is padded with a blank and the other parts
  // with zeros, which is why a one-digit hour follows a date after two blanks.
  EXPECT_EQ(FormatTime(ScheduleTimeOfDay{7, 5, 9}), " 9:05:07");
  EXPECT_EQ(FormatTime(ScheduleTimeOfDay{59, 59, 23}), "23:59:59");
  EXPECT_EQ(FormatDate(Date(2024, 3, 5)), "05.03.2024");
  EXPECT_EQ(FormatDateTime(Stamp(2024, 3, 5, 14, 7, 9)), "05.03.2024 14:07:09");
  EXPECT_EQ(FormatDateTime(Stamp(999, 1, 2, 3, 4, 5)), "02.01.0999  3:04:05");
}

TEST(ReportFormat, NarrowingKeepsTheLowByteAndStopsAtTheFieldEnd) {
  // U+0141 and U+0142 have the low bytes 0x41 and 0x42, the letters A and B. A null pointer counts
  // as an empty text.
  EXPECT_EQ(NarrowWide(u"ab\u0141\u0142"), "abAB");
  EXPECT_EQ(NarrowWide(static_cast<const char16_t*>(nullptr)), "");
  // Filled to the last unit without a NUL, so the conversion must stop at the array's size or it
  // would read past the field.
  char16_t field[SCHEDULE_TEXT_UNITS];
  for (auto& unit : field) unit = u'z';
  EXPECT_EQ(NarrowField(field), std::string(SCHEDULE_TEXT_UNITS, 'z'));
}

// ---- Printer ----

TEST(ReportPrinter, PiecesArriveWholeAndLinesEndWithOneLineFeed) {
  Text text;
  StringPrinter printer(&text.buffer);
  printer.Print("%s", "");
  EXPECT_EQ(text.str(), "");
  printer.PrintLine("plain");
  printer.Print("%u-%s", 42u, "x");
  printer.PutChar('!');
  printer.NewLine();
  // The percent sign must come out unchanged: PutLine does not treat its argument as a format.
  printer.PutLine("100% as is");
  // A piece this long has to arrive uncut, whatever room the buffer had before it.
  const std::string long_piece(5000, 'q');
  printer.Print("%s", long_piece.c_str());
  EXPECT_EQ(text.str(), "plain\n42-x!\n100% as is\n" + long_piece);
  EXPECT_EQ(text.buffer.data[text.buffer.length], 0);
}

// The buffer grows when the new length would reach the capacity, because one byte must remain for
// the closing NUL. Half the capacity is rounded down: 21 gives 10 and 31 gives 15. The larger step
// is used once it exceeds the needed length, which keeps many small pieces from allocating each
// time.
TEST(ReportPrinter, GrowsByHalfItsCapacityOrToTheNeededLengthAndOne) {
  Text text;
  StringPrinter printer(&text.buffer);
  printer.Print("%s", std::string(20, 'a').c_str());
  EXPECT_EQ(text.buffer.capacity, 21u);  // 0 + 0 is below 20: 20 + 1
  printer.Print("%s", std::string(5, 'b').c_str());
  EXPECT_EQ(text.buffer.capacity, 31u);  // 21 + 10 is above 25
  printer.Print("%s", std::string(5, 'c').c_str());
  EXPECT_EQ(text.buffer.capacity, 31u);  // 30 is below 31: no growth
  printer.PutChar('d');
  EXPECT_EQ(text.buffer.capacity, 46u);  // 31 reaches 31: 31 + 15
  EXPECT_EQ(text.buffer.length, 31u);
}

TEST(ReportPrinter, AFormatThatCannotBeExpandedSaysSo) {
  Text text;
  StringPrinter printer(&text.buffer);
  // One past the last Unicode code point. The %ls conversion has no multibyte form for it, so the
  // expansion fails and the fixed message takes the place of the text.
  const wchar_t unconvertible[] = {wchar_t(0x10FFFF + 1), 0};  // no character at all
  printer.Print("%ls", unconvertible);
  EXPECT_EQ(text.str(), "Unable to format message");
}

// ---- Record printout ----

TEST(ReportTask, EmptyRecordAndFlagLines) {
  task_parameters record{};
  EXPECT_EQ(TaskLines(record), std::vector<std::string>{"Task is empty"});

  record.ExecDelay = 1;  // the last byte is not zero: the record is not empty
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: daily", "ExecDelay: 1"}));

  record.ExecDelay = 0;
  record.Type = 1;
  // Set bits disable days, so seven set bits leave none and zero leaves all of them. The weekly
  // trigger reports both extremes.
  record.Trigger.Weekly.WeekDays = 0x7F;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: weekly", "Extra: all days disabled!"}));
  record.Trigger.Weekly.WeekDays = 0x00;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: weekly", "Extra: all days enabled!"}));
}

TEST(ReportTask, MonthLinesOfTheMonthlyTriggers) {
  task_parameters record{};
  record.Type = 2;
  record.Trigger.MonthlyDate.MonthDays = 0xFFFFFFFF;
  record.Trigger.MonthlyDate.Months = 0x0FFF;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: monthlydate",
                                                         "Extra: all days disabled!", "Extra: all months disabled!"}));
  // Masks of zero print no line here, unlike the weekly trigger, which announces that all days are
  // enabled.
  record.Trigger.MonthlyDate.MonthDays = 0;
  record.Trigger.MonthlyDate.Months = 0;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: monthlydate"}));

  record = task_parameters{};
  record.Type = 3;
  // 0x3E leaves bits 0 and 6 of the seven clear, which are Sunday and Saturday. In the month mask
  // below, 0xF00F leaves bits 4 to 11 clear, so months 5 to 12 are listed; its upper four bits
  // name no month.
  record.Trigger.MonthlyDow.WeekDays = 0x3E;
  record.Trigger.MonthlyDow.MonthWeeks = 0xFF;
  record.Trigger.MonthlyDow.Months = 0xF00F;
  EXPECT_EQ(TaskLines(record),
            (std::vector<std::string>{"Flags: 0x0 ()", "Type: monthlydow", "Extra: on saturday sunday",
                                      "Extra: all weeks disabled!", "Extra: on months 5 6 7 8 9 10 11 12"}));

  record = task_parameters{};
  record.Type = 4;
  // In this mode the month selector is not a mask but an interval counted from zero, so 1 prints
  // as "every 2nd month". The day selector is still a mask: 0x7FFFFFF8 leaves bits 0, 1, 2 and 31
  // clear, giving days 1, 2, 3 and the last.
  record.Trigger.MonthlyEx.MonthlyExMode = 2;
  record.Trigger.MonthlyEx.DaySelector = 0x7FFFFFF8;
  record.Trigger.MonthlyEx.MonthSelector = 1;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: monthlyex", "Extra: on days 1 2 3 last",
                                                         "Extra: every 2nd month"}));
  // Mode 6 keeps the interval reading of the month selector but adds the weeks, so a full week
  // mask now gets its own line.
  record.Trigger.MonthlyEx.MonthlyExMode = 6;
  record.Trigger.MonthlyEx.DaySelector = 0xFFFFFFFF;
  record.Trigger.MonthlyEx.MonthWeeks = 0xFF;
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: monthlyex", "Extra: all days disabled!",
                                                         "Extra: all weeks disabled!", "Extra: every 2nd month"}));
}

TEST(ReportTask, AccountLinesNeverShowThePassword) {
  task_parameters record{};
  // The account flag alone brings up the user line and the password line, here answered with "no".
  record.Flags = 0x400;
  SetText16(record.User, u"op");
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x400 (ACCOUNT)", "Type: daily", "User: op",
                                                         "Password: no"}));
  record.Flags = 0;
  SetText16(record.User, u"");
  record.ManagementMarks = 0x02;  // printed nowhere, but the record is not empty
  EXPECT_EQ(TaskLines(record), (std::vector<std::string>{"Flags: 0x0 ()", "Type: daily"}));
  // Without the account flag a stored password still shows up, but just as "yes". The exact
  // comparison below would fail if its text appeared on any line.
  SetText16(record.Password, u"hunter2");
  const std::vector<std::string> lines = TaskLines(record);
  EXPECT_EQ(lines, (std::vector<std::string>{"Flags: 0x0 ()", "Type: daily", "Password: yes"}));
}

TEST(ReportTask, ConditionLinesAndTheirWarnings) {
  task_parameters record{};
  record.FlagsEx = 0x20;  // WHEN_IDLE: not the flag that marks the sleep start as UTC
  // A sleep start is enough to print the whole block, even though the flag it depends on is not
  // set; the block then says so. The battery level behaves the same way.
  record.SleepIntervalStart = ScheduleTimeOfDay{0, 30, 1};
  record.BatteryLevel = 30;
  EXPECT_EQ(TaskLines(record),
            (std::vector<std::string>{"Flags: 0x0 ()", "FlagsEx: 0x20 (WHEN_IDLE)", "Type: daily",
                                      "Prevent from sleep parameters", "  PREVENT_FROM_SLEEPING flag not set!",
                                      "  SleepIntervalMask: all days enabled!", "  Inverted: no",
                                      "  SleepIntervalStart:  1:30:00 local ", "  SleepIntervalDuration: 0",
                                      "BatteryLevel: 30", "  WHEN_AC flag not set!"}));
  record = task_parameters{};
  // 15001 is 0x3A99; the printout gives both forms and the message text. The window value 12 has
  // no name in the printout, so its parentheses stay empty.
  record.LastError = 15001;
  record.ShowWindow = 12;
  record.Flags = 0x1000000;
  EXPECT_EQ(TaskLines(record, true),
            (std::vector<std::string>{"Flags: 0x1000000 (USE_SHOW_WINDOW)", "Type: daily",
                                      "LastError: 15001 (0x3A99) - The requested task is already running.",
                                      "ShowWindow: 0xC ( )", "Warning: There are losses"}));
}

TEST(ReportTask, ComputedNextTryFollowsTheTriggerAfterNow) {
  task_parameters record{};
  record.Flags = 0x11;  // ENABLED, TIME
  record.Time = ScheduleTimeOfDay{0, 0, 8};
  record.FlagsEx = 0x40;  // UTC_TIME
  // After 2024-01-01 00:00:00 UTC (a Monday) the daily 08:00 run is the same day's.
  const std::vector<std::string> lines = TaskLines(record);
  EXPECT_EQ(lines, (std::vector<std::string>{"Flags: 0x11 (TIME ENABLED)", "FlagsEx: 0x40 (UTC_TIME)", "Time:  8:00:00",
                                             "Type: daily", "Computed next try: 01.01.2024  8:00:00 UTC"}));
  record.Flags = 0x10;  // not enabled: no next run
  // The four lines left are Flags, FlagsEx, Time and Type. The computed next try was the fifth.
  EXPECT_EQ(TaskLines(record).size(), 4u);
}

// ---- The whole report ----

TEST(ReportExport, NullBufferDoesNothing) { ScheduleCreateLocalReport(nullptr); }

// Adds to the basic service fixture a ReportService, which supplies the answers the report asks
// for beyond the task records: status, users, shutdown timeouts and the tasks' extensions.
class ReportTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp does not stop this function by itself, so it must
    // return before using a service that may not be there.
    if (IsSkipped() || HasFatalFailure()) return;
    peer_ = std::make_unique<ReportService>(service);
    peer_->SetStatus(ReportServiceStatus{0x3, 0x7, 0x20000002, 4321, 0, 80});
    // Users 0 and 2 get names because tasks are added for them. User 5 also gets a task but no
    // entry here, so the report has to cope with a user it cannot look up.
    peer_->SetUser(0, ReportUser{u"alice", u"S-1-5-21-100-1000"});
    peer_->SetUser(2, ReportUser{u"bob", u"S-1-5-21-100-1002"});
    peer_->SetShutdownTimeout(1, 30);
    peer_->SetShutdownTimeout(4, 120);
  }

  // Returns the id under which extensions are attached to the task afterwards.
  uint64_t Add(const task_parameters& record, uint32_t user = 0) { return service.AddTask(Bytes(record), user); }

  void SeedTasks();

  std::unique_ptr<ReportService> peer_;
};

// The begin dates passed in lie in 2099, later than the clock of the machine. The next run is then
// the same on every day the test is run, and the current time is the one line that needs masking.
task_parameters Timed(uint8_t type, ScheduleTimeOfDay time, ScheduleDate begin) {
  task_parameters r{};
  r.Flags = 0x11;  // ENABLED, TIME
  r.Type = type;
  r.Time = time;
  r.Begin = begin;
  return r;
}

// Task numbers are handed out in the order of the Add calls and continue across users: nine tasks
// for user 0, then 2-10 and 5-11. Inserting, removing or reordering a task renumbers those after
// it and changes the golden text.
void ReportTest::SeedTasks() {
  // 0-1: daily, no extensions.
  task_parameters a = Timed(0, {0, 30, 8}, Date(2099, 3, 1));
  a.Trigger.Daily.DayInterval = 2;
  SetText16(a.ExecApp, u"/usr/bin/backup");
  SetText16(a.ExecCmd, u"--daily");
  a.Product = 1;
  Add(a);

  // 0-2: weekly in UTC with the run history, conditions and most extensions.
  task_parameters b = Timed(1, {0, 15, 22}, Date(2099, 1, 6));
  // The enabled and time flags (0x11) together with the account flag 0x400 and the show-window
  // flag 0x1000000. Assigning the whole value replaces what Timed() set, so 0x11 has to be
  // repeated.
  b.Flags = 0x1000411;
  // Contains 0x40, the UTC flag, so this task's times are given in UTC.
  b.FlagsEx = 0x8940;
  b.FlagsEx2 = 0x260;
  b.FlagsLater = 0x4010;
  b.Trigger.Weekly.WeekInterval = 1;
  // Bits 0 and 6 are set and disable Sunday and Saturday, leaving Monday to Friday.
  b.Trigger.Weekly.WeekDays = 0x41;
  b.End = Date(2099, 12, 31);
  SetText16(b.ExecCmd, u"sync --all");
  b.ExecFlags = 0x08000020;
  SetText16(b.ExecDir, u"/var/backups");
  b.Product = 4;
  // Every stamp of the run history is a fixed date, so these lines of the report can be compared
  // literally.
  b.LastChanged = Stamp(2024, 3, 5, 14, 7, 9);
  b.LastTried = Stamp(2024, 3, 4, 22, 15, 0);
  b.RunKind = 8;
  b.Last.Started = Stamp(2024, 3, 4, 22, 15, 1);
  b.Last.Exited = Stamp(2024, 3, 4, 22, 20, 30);
  b.Last.ExitCode = 3;
  b.LastError = 15001;
  b.PrevSucc.Started = Stamp(2024, 2, 26, 22, 15, 0);
  b.ReadOnlyFlags = 0x2;
  b.State = 1;
  b.NextTry = Stamp(2099, 1, 12, 22, 15, 0);
  b.LastTryFailFlags = 0x20000;
  b.RunCounter = 17;
  b.RetriesLeft = 2;
  SetText16(b.User, u"backup-operator");
  b.Mutexes = 5;
  SetText16(b.Guid, u"{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  b.ShowWindow = 1;
  b.RepeatInterval = 600;
  b.RepeatTimes = 3;
  b.RepeatCounter = 3;
  b.RecurringTimeIntervalStart = ScheduleTimeOfDay{0, 0, 9};
  b.RecurringTimeIntervalDuration = 3600;
  b.DayMaskForTimeIntervalCondition = 0x81;
  b.SleepIntervalStart = ScheduleTimeOfDay{0, 0, 23};
  b.SleepIntervalDuration = 7200;
  b.BatteryLevel = 30;
  b.ExecDelay = 45;
  b.SkipCount = 3;
  b.AlreadySkipped = 1;
  // The record must be added before its extensions, because they are all keyed by the id that Add
  // returns.
  const uint64_t bid = Add(b);
  peer_->ReportLosses(bid);
  peer_->SetText(bid, 124, "sync --all --verbose --exclude=/proc");
  peer_->AddVolume(bid, ReportVolume{u"/", 1048576, 5000, 4000});
  peer_->AddVolume(bid, ReportVolume{u"/home", 0, 1, 2});
  // Carries the same code, 15001, as the record's LastError, but with a text of its own.
  peer_->SetExitError(bid, ServiceErrorBlob(15001, "Backup interrupted"));
  peer_->SetText(bid, 96, "S-1-5-21-100-1000");
  peer_->SetNumber(bid, 34, 2);
  peer_->SetText(bid, 97, "{11111111-2222-3333-4444-555555555555}");
  peer_->SetNumber(bid, 38, 300);
  peer_->SetNumber(bid, 40, 1);
  peer_->SetText(bid, 98, "{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}");
  peer_->SetNumber(bid, 46, 86400);
  peer_->SetNumber(bid, 50, 600);
  // One getter fails in the middle of others that succeed. The extensions set after it are still
  // expected in the report, so a failed request must not end the task's section.
  peer_->FailGetter(bid, 52, 5, "Access is denied.");
  peer_->SetNumber(bid, 54, 120);
  peer_->SetHost(bid, "backup.example.com", 8443);
  peer_->SetNumber(bid, 58, 1);
  peer_->SetNumber(bid, 56, 57005);
  peer_->SetText(bid, 116, "USB\\VID_1234");
  peer_->SetBinaryData(bid, 3, {1, 2, 3, 4, 5});
  peer_->SetBinaryData(bid, 5, {6, 7});
  peer_->SetText(bid, 107, "HomeNet;Guest");
  peer_->SetText(bid, 111, "10.0.0.0-10.0.0.255");

  // 0-3: monthly by date, only the last day of the even months, with an event-log condition.
  task_parameters c = Timed(2, {0, 0, 6}, Date(2099, 1, 15));
  c.FlagsEx = 0x40000;
  // Bit 31 is the only clear one, which is the last day of the month. In the month mask 0x0555 the
  // bits 0, 2, 4, 6, 8 and 10 are set, disabling months 1, 3, 5, 7, 9 and 11.
  c.Trigger.MonthlyDate.MonthDays = 0x7FFFFFFF;
  c.Trigger.MonthlyDate.Months = 0x0555;
  c.End = Date(2099, 6, 30);
  c.NextRetry = Stamp(2024, 3, 6, 6, 30, 0);
  const uint64_t cid = Add(c);
  peer_->SetText(cid, 101, "Application");
  peer_->SetNumber(cid, 60, 1001);
  peer_->SetText(cid, 102, "backupd");
  peer_->SetNumber(cid, 62, 4);

  // 0-4: monthly by weekday, Mondays of the first week; the volume walk fails.
  task_parameters d = Timed(3, {0, 0, 12}, Date(2099, 1, 1));
  d.FlagsEx = 0x2001000;
  d.FlagsEx2 = 0x111;
  // 0x7D leaves bit 1 clear, Monday, and 0xFE leaves bit 0 clear, the first week. The month mask
  // stays zero, so no month is excluded.
  d.Trigger.MonthlyDow.WeekDays = 0x7D;
  d.Trigger.MonthlyDow.MonthWeeks = 0xFE;
  const uint64_t did = Add(d);
  peer_->FailGetter(did, 25, 1, "Incorrect function.");
  peer_->SetText(did, 120, "Office");

  // 0-5 to 0-8: monthly extended in its four modes.
  task_parameters e = Timed(4, {0, 45, 7}, Date(2099, 1, 2));
  e.Trigger.MonthlyEx.MonthlyExMode = 1;
  e.Trigger.MonthlyEx.MonthSelector = 0x0FFE;
  e.Trigger.MonthlyEx.DaySelector = 9;
  const uint64_t eid = Add(e);
  peer_->FailGetter(eid, 34, 1, "Incorrect function.");

  task_parameters f = Timed(4, {0, 0, 10}, Date(2099, 2, 1));
  f.Trigger.MonthlyEx.MonthlyExMode = 6;
  // Counted from zero in this mode, so 2 stands for every third month.
  f.Trigger.MonthlyEx.MonthSelector = 2;
  f.Trigger.MonthlyEx.DaySelector = 0x3E;
  Add(f);

  // Built from an empty record and not by Timed(), which would enable the task and give it a begin
  // date.
  task_parameters g{};
  g.Flags = 0x10;  // TIME, not enabled
  g.Type = 4;
  g.Time = ScheduleTimeOfDay{0, 0, 3};
  g.Trigger.MonthlyEx.MonthlyExMode = 2;
  g.Trigger.MonthlyEx.MonthSelector = 5;
  // No day bit is clear, so the trigger has no day left to run on.
  g.Trigger.MonthlyEx.DaySelector = 0xFFFFFFFF;
  Add(g);

  // The mode is left at zero, the fourth of the values covered by these tasks.
  task_parameters h = Timed(4, {0, 0, 0}, Date(2099, 1, 1));
  h.TimeInterval = 3600;
  Add(h);

  // 0-9: a record of zero bytes.
  Add(task_parameters{});

  // 2-10: another user's task of no known kind, running, with texts that fill their fields.
  task_parameters j{};
  j.Flags = 0x1;
  j.FlagsEx = 0x200;
  // The known trigger kinds are 0 to 4, so the report has to print a type it has no name for.
  j.Type = 7;
  j.Time = ScheduleTimeOfDay{0, 0, 5};
  // The last two characters do not fit in a byte and narrow to "AB".
  SetText16(j.ExecCmd, u"run \u0141\u0142");
  SetText16(j.ExecDir, std::u16string(SCHEDULE_TEXT_UNITS, u'x'));  // no NUL in the field
  j.Product = 9;
  j.State = 2;
  j.ProcessId = 4242;
  SetText16(j.User, u"bob");
  // Set so that the golden comparison also covers a record that holds a password; its text must
  // not reach the report.
  SetText16(j.Password, u"secret");
  j.ProductSpecificFlags = 0x10;
  j.Delay = 5;
  j.AutoDeleteDelay = 60;
  j.RemainingAutoEnableDelay = 30;
  const uint64_t jid = Add(j, 2);
  peer_->FailBinaryData(jid, 0, 1, "Incorrect function.");

  // 5-11: the task of a user the service cannot name.
  task_parameters k = Timed(0, {59, 59, 23}, Date(2099, 12, 31));
  k.End = Date(2099, 12, 31);
  Add(k, 5);
}

TEST_F(ReportTest, SeededTasksGiveTheGoldenReport) {
  SeedTasks();
  // Only the fresh report is masked; the golden text already contains the place holder.
  ExpectSameLines(MaskCurrentTime(Lines(Report())), GoldenLines());
}

TEST_F(ReportTest, NoTasksEndsTheReportAfterTheServiceSections) {
  std::vector<std::string> expected = GoldenLines();
  // The golden report up to the rule that ends the Capabilities section.
  size_t rule = 0;
  while (rule < expected.size() && expected[rule] != "----------------") ++rule;
  // Stops here if no rule was found, for instance because the golden file could not be read;
  // otherwise resize() would lengthen the list by an empty line.
  ASSERT_LT(rule, expected.size());
  expected.resize(rule + 1);
  ExpectSameLines(MaskCurrentTime(Lines(Report())), expected);
}

TEST_F(ReportTest, TextAlreadyInTheBufferStays) {
  Text text;
  // Allocated by the library because the report enlarges this block and Text frees it with the
  // library's function.
  text.buffer.data = static_cast<uint8_t*>(ScheduleAllocMemory(6));
  std::memcpy(text.buffer.data, "first\n", 6);
  // The buffer is exactly full, without room for even a closing NUL. The first print must
  // therefore grow it and carry the six bytes over.
  text.buffer.capacity = 6;
  text.buffer.length = 6;
  ScheduleCreateLocalReport(&text.buffer);
  const std::string report = text.str();
  // A search backwards from position 0 can match only at the start, so this checks the prefix
  // without scanning the report.
  EXPECT_EQ(report.rfind("first\n--------\nPlatform\n--------\n", 0), 0u) << report.substr(0, 40);
}

// The report's connection is its own: the caller's handle stays connected and untouched.
TEST_F(ReportTest, UsesAConnectionOfItsOwn) {
  ScheduleConnection* before = connection;
  Report();
  EXPECT_EQ(connection, before);
  EXPECT_EQ(ScheduleIsConnected(handle()), 1);
}

// Moves on by one character after each match, so overlapping occurrences count too: "aa" is found
// twice in "aaa".
size_t Count(const std::string& text, const std::string& piece) {
  size_t n = 0;
  for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

// Ends the program with a message naming what it guards when that has not ended by the deadline
// (a report that never ends cannot be stopped, and the fixture cannot go while it runs).
class Watchdog {
 public:
  Watchdog(std::chrono::seconds limit, std::string what) : what_(std::move(what)) {
    // The thread starts in the constructor's body, when the mutex, the condition variable and the
    // flag it uses already exist. It keeps a pointer to this object, which is why copying is
    // disabled.
    thread_ = std::thread([this, limit] {
      std::unique_lock<std::mutex> lock(mutex_);
      // Returns true as soon as done_ is set and false when the limit passes without it. Wakeups
      // without a reason are absorbed by the predicate, so they neither end the watch nor shorten
      // it.
      if (ended_.wait_for(lock, limit, [this] { return done_; })) return;
      std::fprintf(stderr, "Failure: %s did not end within %lld s\n", what_.c_str(),
                   static_cast<long long>(limit.count()));
      // _Exit runs no destructors or exit handlers and need not flush streams, so the message is
      // pushed out first. An ordinary exit could get stuck on the very work that does not end.
      std::fflush(stderr);
      std::_Exit(EXIT_FAILURE);
    });
  }
  ~Watchdog() {
    {
      // Setting the flag under the mutex keeps the thread from missing it between its test and its
      // wait. The lock must be released before join(), because the thread needs the mutex to wake
      // up and finish.
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    ended_.notify_all();
    thread_.join();
  }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

 private:
  const std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_;
  bool done_ = false;
  std::thread thread_;
};

// A service whose walks come round again (the same task, the same volume, whatever the cursor)
// ends each walk once it repeats, instead of printing them for ever.
TEST_F(ReportTest, WalksThatComeRoundAgainEnd) {
  task_parameters record = Timed(0, {0, 0, 8}, Date(2099, 1, 1));
  const uint64_t id = Add(record);
  peer_->AddVolume(id, ReportVolume{u"/", 1, 2, 3});
  // Replaces the answer to the task read: whatever position the report asks from, it gets the same
  // record and id. Both are captured by value, so the handler does not depend on this function's
  // variables.
  service.SetHandler(2, [id, record](FakeService&, const Request&, Reply& reply) {
    reply.SetRecord(Bytes(record));
    reply.SetSplitId(id);
  });
  // The volume answer carries just a path. The zeros expected below, in place of the 1, 2 and 3
  // given to AddVolume, show that this handler was the one asked.
  service.SetHandler(25, [](FakeService&, const Request&, Reply& reply) {
    reply.SetText16(Wire::kBody + 544, u"/");
  });
  std::string report;
  {
    // Lives in its own block so that it is disarmed and joined before the checks run; a slow
    // comparison cannot trigger it.
    const Watchdog watchdog(std::chrono::seconds(10),
                            "ScheduleCreateLocalReport over a service whose task and volume walks hand back the same "
                            "task and volume again (its task walk or volume walk)");
    report = Report();
  }
  EXPECT_EQ(Count(report, "Task   0-1  \n"), 1u);
  EXPECT_EQ(Count(report, "Drive space volumes:\n  / delta=0 curr=0 last=0\n"), 1u) << report;
  // Eighteen characters are a line feed, the sixteen dashes and a line feed. The report must reach
  // its normal closing rule after the walk is cut off.
  EXPECT_EQ(report.substr(report.size() - 18), "\n----------------\n");
}

// The end of the records without an error, answered for ever: the walk ends at the first answer,
// as the management layer's walks do.
TEST_F(ReportTest, AWalkEndedWithoutAnErrorEndsAtOnce) {
  Add(Timed(0, {0, 0, 8}, Date(2099, 1, 1)));
  AnswerWalksEndlessly(service, EndlessWalk::kEndWithoutError, 200, 555);
  // Drops the requests made while setting up, so the count below covers the report alone.
  service.ClearLog();
  const std::string report = Report();
  size_t reads = 0;
  for (const Request& request : service.Requests()) reads += request.code() == 2 ? 1 : 0;
  // Request code 2 is the task read. A second one would mean that the walk went on after being
  // told there was nothing more.
  EXPECT_EQ(reads, 1u);
  // The added task does not appear because the replaced answer hides it, and the end is not
  // reported as an error either.
  EXPECT_EQ(Count(report, "Task "), 0u);
  EXPECT_EQ(Count(report, "ReadNextTask error"), 0u) << report;
}

// Keeps the base fixture from starting a service, so each request of the report fails while
// connecting.
class ReportWithoutServiceTest : public ServiceTest {
  bool StartService() const override { return false; }
};

TEST_F(ReportWithoutServiceTest, EveryRequestPrintsTheConnectFailure) {
  const std::vector<std::string> failure = {
      "Error 0x9426d: Failed to connect to the socket.", "| line: 0xba06efeeedfc9ed4",
      "| file: product/schedule/ver2/lib/api_impl_u:38", "| function: Transport",
      "| $module: schedule_glxa64_11523"};
  std::vector<std::string> expected;
  // Builds the expected lines of one failed request: the first line of the failure follows the
  // title and a colon, and the other four follow as lines of their own. The prefix goes before the
  // title when the report has already written something on that line.
  auto failed = [&](const std::string& title, const std::string& prefix = {}) {
    expected.push_back(prefix + title + ": " + failure[0]);
    expected.insert(expected.end(), failure.begin() + 1, failure.end());
  };
  expected = {"--------", "Platform", "--------", "Computer OS: 3 (LINUX)", "------", "Builds", "------",
              "Library build: 11523"};
  failed("Error");
  expected.insert(expected.end(), {"--------", "Currents", "--------"});
  failed("Unable to get user name");
  failed("Unable to get user SID");
  expected.push_back("Time: <now>");
  failed("Unable to get service status");
  const char* names[] = {"NONE", "PILOT", "KDM", "FIXER", "QVS", "UJ", "9X"};
  // A timeout is asked for each of 32 products, and one failure does not end the loop. Numbers 7
  // to 31 have no name and print "?". The heading shares the line of product 0, which begins
  // "Shutdown timeouts: 0(NONE):".
  for (int p = 0; p < 32; ++p) {
    const std::string entry = " " + std::to_string(p) + "(" + (p < 7 ? names[p] : "?") + "):";
    failed("Unable to get shutdown timeout", p == 0 ? "Shutdown timeouts:" + entry : entry);
  }
  expected.push_back("");
  expected.insert(expected.end(), {"------------", "Capabilities", "------------"});
  failed("Error");
  expected.push_back("----------------");
  // The report does not give up after the failed sections above: it still asks for the status and
  // the first task, and prints an error for each.
  failed("GetServiceStatus error");
  failed("ReadNextTask error");
  ExpectSameLines(MaskCurrentTime(Lines(Report())), expected);
}

}  // namespace
