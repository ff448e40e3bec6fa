// Readers and writers of the values of JSON job documents: durations, times of day, dates,
// weekday and number lists, and the exact error texts naming the offending key path.
#include "product/schedule/ver2/rest/json_parser.h"

#include <gtest/gtest.h>
#include <json/value.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/text.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "support/job_parser_helpers.h"

namespace {

using namespace Scheduler::Rest;

// The readers receive this as the path of the object that holds the value. They append the member
// name to it for their error texts, so it changes only the messages, not the parsed results.
const std::string kParent = "job.schedule.alarms.time";

// The object {"v": <value text>}.
Json::Value Holder(const std::string& valueText) {
  // The value text is spliced in raw, so a string value must bring its own JSON quotes, as in
  // "\"90\"". A non-fatal EXPECT is used because the fatal ASSERT macros can't be used in a
  // function that returns a value.
  const std::string text = "{\"v\": " + valueText + "}";
  Json::Value root;
  EXPECT_TRUE(Scheduler::ReadJsonStrict(text.data(), text.size(), root, nullptr)) << text;
  return root;
}

using JobParserTest::Catch;
using JobParserTest::Raised;

// The error text of reading member "v" of {"v": value} with `read`, checked for code and place.
template <typename Read>
std::string ErrorOf(const std::string& valueText, Read read, const char* function) {
  // `function` is the name of the function that raises the error, which may be a helper and not
  // `read` itself: a missing member is reported by GetJsonValue, a wrong count by ParseInt. The
  // caller compares the returned text, while code, function and file are checked here.
  const Json::Value holder = Holder(valueText);
  const Raised raised = Catch([&] { read(holder, "v", kParent); });
  EXPECT_TRUE(raised.raised) << valueText;
  EXPECT_EQ(raised.code, 0x2D10001u);
  EXPECT_EQ(raised.function, function);
  EXPECT_EQ(raised.file, "product/schedule/ver2/rest/json_parser");
  return raised.text;
}

// Must stay below kParent: globals of one source file are initialized from top to bottom, so
// placed above it this would read a string that is not yet constructed.
const std::string P = kParent + ".v";

// ---- Key paths, presence and the plain types ----

TEST(RestJsonKeyPath, JoinsWithAPointUnlessTheParentPathIsEmpty) {
  // With an empty parent the result has no leading point, so top-level members are named plainly.
  EXPECT_EQ(JoinKeyPath("id", ""), "id");
  EXPECT_EQ(JoinKeyPath("delay", kParent), "job.schedule.alarms.time.delay");
}

TEST(RestJsonPresence, MissingAndNullMembersAreNotFoundInEveryReader) {
  // An explicit null counts as absent, so both documents must give the same error.
  for (const char* text : {"{}", "{\"v\": null}"}) {
    Json::Value root;
    ASSERT_TRUE(Scheduler::ReadJsonStrict(text, std::strlen(text), root, nullptr));
    const std::string expected = "Json value '" + P + "' not found";
    // The lambdas drop the readers' differing return types, so all fit in one array. They capture
    // root by reference and therefore run within the same loop pass that declares it.
    const std::function<void()> readers[] = {
        [&] { ParseBool(root, "v", kParent); },         [&] { ParseInt(root, "v", kParent); },
        [&] { ParseString(root, "v", kParent); },       [&] { ParseObject(root, "v", kParent); },
        [&] { ParseDuration(root, "v", kParent); },     [&] { ParseTime(root, "v", kParent); },
        [&] { ParseDate(root, "v", kParent); },         [&] { ParseDaysOfWeek(root, "v", kParent); },
        [&] { ParseDayNumbers(root, "v", kParent); },   [&] { ParseWeekNumbers(root, "v", kParent); },
        [&] { ParseMonthNumbers(root, "v", kParent); },
    };
    for (const auto& read : readers) {
      const Raised raised = Catch(read);
      EXPECT_TRUE(raised.raised);
      EXPECT_EQ(raised.code, 0x2D10001u);
      EXPECT_EQ(raised.text, expected) << text;
      // The same function is named for every reader, so the presence check lies in GetJsonValue
      // and happens before a reader looks at the type.
      EXPECT_EQ(raised.function, "GetJsonValue");
    }
  }
}

TEST(RestJsonTypes, IntegersMustBeExactly32BitSigned) {
  // What counts is the numeric value and not its spelling: 5.0 is a whole number and is read as 5,
  // while 5.5 is refused. Both ends of the 32-bit range are accepted and one step beyond either
  // end is an error, not a wrapped or clamped result.
  EXPECT_EQ(ParseInt(Holder("5"), "v", kParent), 5);
  EXPECT_EQ(ParseInt(Holder("5.0"), "v", kParent), 5);
  EXPECT_EQ(ParseInt(Holder("-2147483648"), "v", kParent), INT32_MIN);
  EXPECT_EQ(ParseInt(Holder("2147483647"), "v", kParent), INT32_MAX);
  for (const char* bad : {"5.5", "2147483648", "-2147483649", "\"5\"", "true"}) {
    EXPECT_EQ(ErrorOf(bad, ParseInt, "ParseInt"), "Value '" + P + "' must be integer") << bad;
  }
}

TEST(RestJsonTypes, NoMemberConvertsBetweenTypes) {
  EXPECT_TRUE(ParseBool(Holder("true"), "v", kParent));
  EXPECT_FALSE(ParseBool(Holder("false"), "v", kParent));
  // The JSON escape for U+00E9 comes back as its two UTF-8 bytes, C3 A9.
  EXPECT_EQ(ParseString(Holder("\"a\\u00e9\""), "v", kParent), "a\xc3\xa9");
  EXPECT_TRUE(ParseObject(Holder("{\"x\": 1}"), "v", kParent).isMember("x"));
  EXPECT_EQ(ErrorOf("1", ParseBool, "ParseBool"), "Value '" + P + "' must be boolean");
  EXPECT_EQ(ErrorOf("\"true\"", ParseBool, "ParseBool"), "Value '" + P + "' must be boolean");
  EXPECT_EQ(ErrorOf("1", ParseString, "ParseString"), "Value '" + P + "' must be string");
  EXPECT_EQ(ErrorOf("[]", ParseObject, "ParseObject"), "Value '" + P + "' must be object");
}

// ---- Durations ----

TEST(RestJsonDuration, TextFormsAddTheirParts) {
  struct Case {
    const char* text;
    uint32_t seconds;
  };
  // Tokens are split at spaces and summed: 86400 + 7200 + 180 + 4 = 93784. Unit letters are lower
  // case, so "2H" counts as 2 plain seconds, and "1.5h" loses its fraction and gives one hour. A
  // tab does not separate tokens, so only the 1 before it counts. Negative amounts give 0, as does
  // blank text.
  const Case cases[] = {
      {"\"90\"", 90},         {"\"1d 2h 3m 4s\"", 93784}, {"\"2H\"", 2},        {"\"1.5h\"", 3600},
      {"\"-5m\"", 0},         {"\"\"", 0},                {"\"   \"", 0},       {"\"  1d   12h \"", 129600},
      {"\"49711d\"", 4294967295u}, {"\"2147483647s 2147483647\"", 4294967294u}, {"\"30000d 30000d\"", 4294967295u},
      {"\"1\\t2\"", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(Holder(c.text), "v", kParent), c.seconds) << c.text;
}

TEST(RestJsonDuration, UnreadableTokensFailWithTheWholeText) {
  // One bad token rejects the whole text, even after a good one as in "1d x", and the message
  // quotes the full text. The number in a token is limited to the signed 32-bit range, so
  // 2147483648 fails here although the sum of several tokens may exceed it.
  for (const char* text : {"h", "1d x", "d", "2147483648", "--1"}) {
    const std::string json = std::string("\"") + text + "\"";
    EXPECT_EQ(ErrorOf(json, ParseDuration, "ParseDuration"), "Invalid duration value '" + P + "': " + text);
  }
}

TEST(RestJsonDuration, ObjectFormsScaleAndSaturate) {
  struct Case {
    const char* text;
    uint32_t seconds;
  };
  // The count is multiplied by its unit and held within the unsigned 32-bit range: 50000 days
  // would be 4320000000 seconds and become 4294967295, while negative counts become 0.
  const Case cases[] = {
      {R"({"type": "seconds", "count": 45})", 45},     {R"({"type": "minutes", "count": 2})", 120},
      {R"({"type": "hours", "count": 3})", 10800},     {R"({"type": "days", "count": 2})", 172800},
      {R"({"type": "days", "count": 50000})", 4294967295u}, {R"({"type": "seconds", "count": -3})", 0},
      {R"({"type": "hours", "count": -1})", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseDuration(Holder(c.text), "v", kParent), c.seconds) << c.text;
}

TEST(RestJsonDuration, ObjectAndTypeFailuresNameTheirPaths) {
  EXPECT_EQ(ErrorOf(R"({"type": "weeks", "count": 1})", ParseDuration, "ParseDuration"),
            "Invalid duration value '" + P + "' type: weeks");
  EXPECT_EQ(ErrorOf("7", ParseDuration, "ParseDuration"), "Duration value '" + P + "' must be object or string");
  EXPECT_EQ(ErrorOf("[1]", ParseDuration, "ParseDuration"), "Duration value '" + P + "' must be object or string");
  // Errors about a member inside the object extend the path with that member's name, while an
  // unknown type name is reported under the path of the duration itself.
  EXPECT_EQ(ErrorOf(R"({"type": "days"})", ParseDuration, "GetJsonValue"), "Json value '" + P + ".count' not found");
  EXPECT_EQ(ErrorOf(R"({"count": 1})", ParseDuration, "GetJsonValue"), "Json value '" + P + ".type' not found");
  EXPECT_EQ(ErrorOf(R"({"type": "days", "count": "1"})", ParseDuration, "ParseInt"),
            "Value '" + P + ".count' must be integer");
}

TEST(RestJsonDuration, WriterUsesTheLargestUnitThatDividesTheValue) {
  struct Case {
    uint32_t seconds;
    const char* json;
  };
  // Units are tried from days downwards. Zero divides evenly by every unit and so comes out as
  // days, 7200 is no whole day but two hours, and 90 is no whole minute and stays in seconds. The
  // largest value must be written as unsigned, since as a signed 32-bit number it would appear as
  // -1.
  const Case cases[] = {
      {0, "{\"count\":0,\"type\":\"days\"}\n"},        {86400, "{\"count\":1,\"type\":\"days\"}\n"},
      {7200, "{\"count\":2,\"type\":\"hours\"}\n"},    {3600, "{\"count\":1,\"type\":\"hours\"}\n"},
      {90, "{\"count\":90,\"type\":\"seconds\"}\n"},   {120, "{\"count\":2,\"type\":\"minutes\"}\n"},
      {4294967295u, "{\"count\":4294967295,\"type\":\"seconds\"}\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(Scheduler::WriteJsonText(WriteDuration(c.seconds)), c.json) << c.seconds;
}

// ---- Times of day ----

TEST(RestJsonTime, TextFormNeedsTwoDigitsPerField) {
  const ScheduleTimeOfDay seven = ParseTime(Holder("\"07:00:00\""), "v", kParent);
  EXPECT_EQ(seven.Hour, 7);
  EXPECT_EQ(seven.Minute, 0);
  EXPECT_EQ(seven.Second, 0);
  // A leading space and any text after the seconds are ignored.
  const ScheduleTimeOfDay trailing = ParseTime(Holder("\" 07:08:09 and more\""), "v", kParent);
  EXPECT_EQ(trailing.Hour, 7);
  EXPECT_EQ(trailing.Minute, 8);
  EXPECT_EQ(trailing.Second, 9);
  // The text form accepts second 60, whereas the object form stops at 59.
  EXPECT_EQ(ParseTime(Holder("\"23:59:60\""), "v", kParent).Second, 60);
  for (const char* text : {"7:00:00", "24:00:00", "12:60:00", "12:00:61", "12-00-00", "12:00", ""}) {
    EXPECT_EQ(ErrorOf(std::string("\"") + text + "\"",
                      [](const Json::Value& p, const char* n, const std::string& k) { ParseTime(p, n, k); },
                      "ParseTime"),
              "Invalid time value '" + P + "': " + text);
  }
}

TEST(RestJsonTime, ObjectFormChecksEachRange) {
  const auto read = [](const Json::Value& p, const char* n, const std::string& k) { ParseTime(p, n, k); };
  const ScheduleTimeOfDay t = ParseTime(Holder(R"({"hour": 7.0, "minute": 5, "second": 59})"), "v", kParent);
  EXPECT_EQ(t.Hour, 7);
  EXPECT_EQ(t.Minute, 5);
  EXPECT_EQ(t.Second, 59);
  // Range errors carry the path of the whole time value, not of the field, and the word in front
  // tells which field is meant. A missing field, in contrast, is named by its own path.
  EXPECT_EQ(ErrorOf(R"({"hour": 24, "minute": 0, "second": 0})", read, "ParseTime"),
            "Hour value '" + P + "' must be between 0 and 23 but is 24");
  EXPECT_EQ(ErrorOf(R"({"hour": -1, "minute": 0, "second": 0})", read, "ParseTime"),
            "Hour value '" + P + "' must be between 0 and 23 but is -1");
  EXPECT_EQ(ErrorOf(R"({"hour": 1, "minute": 60, "second": 0})", read, "ParseTime"),
            "Minute value '" + P + "' must be between 0 and 59 but is 60");
  EXPECT_EQ(ErrorOf(R"({"hour": 1, "minute": 0, "second": 60})", read, "ParseTime"),
            "Second value '" + P + "' must be between 0 and 59 but is 60");
  EXPECT_EQ(ErrorOf(R"({"hour": 1, "second": 0})", read, "GetJsonValue"), "Json value '" + P + ".minute' not found");
  EXPECT_EQ(ErrorOf("700", read, "ParseTime"), "Time value '" + P + "' must be object or string");
}

TEST(RestJsonTime, AValueReadOnItsOwnUsesItsOwnPath) {
  // The member is copied out of the temporary holder, so it remains valid for the call below. The
  // two-argument form takes a complete path and uses it unchanged, which lets a list element be
  // reported with its index.
  const Json::Value element = Holder("\"8:00:00\"")["v"];
  const Raised raised = Catch([&] { ParseTime(element, "job.schedule.alarms.time.repeat_at[0]"); });
  EXPECT_EQ(raised.text, "Invalid time value 'job.schedule.alarms.time.repeat_at[0]': 8:00:00");
}

TEST(RestJsonTime, WriterGivesTheThreeFieldsUnchecked) {
  ScheduleTimeOfDay time{};
  time.Second = 3;
  time.Minute = 2;
  // Hour 25 would be refused by the reader, but the writer passes it through as it is.
  time.Hour = 25;
  EXPECT_EQ(Scheduler::WriteJsonText(WriteTime(time)), "{\"hour\":25,\"minute\":2,\"second\":3}\n");
}

// ---- Dates ----

TEST(RestJsonDate, TextFormIsNotComparedWithTheMonthLength) {
  // Day and month are checked separately, against 1 to 31 and 1 to 12, so 31 February passes. Text
  // after the day is ignored, as in "2021-12-01T10".
  const ScheduleDate date = ParseDate(Holder("\"2021-02-31\""), "v", kParent);
  EXPECT_EQ(date.Day, 31);
  EXPECT_EQ(date.Month, 2);
  EXPECT_EQ(date.Year, 2021);
  EXPECT_EQ(ParseDate(Holder("\"2021-12-01T10\""), "v", kParent).Month, 12);
  // Besides values out of range, these cover the fixed layout: a four-digit year, two-digit month
  // and hyphens as separators.
  for (const char* text : {"2021-13-01", "2021-00-10", "2021-01-00", "2021-01-32", "21-01-01", "2021/01/01", "2021-1-01"}) {
    EXPECT_EQ(ErrorOf(std::string("\"") + text + "\"", ParseDate, "ParseDate"), "Invalid date value '" + P + "': " + text);
  }
}

TEST(RestJsonDate, ObjectFormChecksDayAndMonthAndClampsTheYear) {
  // The year is clamped to 0 to 65535 and never raises a range error, unlike day and month. Plain
  // narrowing to 16 bits would turn 70000 into 4464.
  EXPECT_EQ(ParseDate(Holder(R"({"day": 1, "month": 1, "year": 70000})"), "v", kParent).Year, 65535);
  EXPECT_EQ(ParseDate(Holder(R"({"day": 1, "month": 1, "year": -4})"), "v", kParent).Year, 0);
  EXPECT_EQ(ErrorOf(R"({"day": 0, "month": 1, "year": 2021})", ParseDate, "ParseDate"),
            "Day value '" + P + "' must be between 1 and 31 but is 0");
  EXPECT_EQ(ErrorOf(R"({"day": 1, "month": 13, "year": 2021})", ParseDate, "ParseDate"),
            "Month value '" + P + "' must be between 1 and 12 but is 13");
  EXPECT_EQ(ErrorOf(R"({"day": 1, "month": 1})", ParseDate, "GetJsonValue"), "Json value '" + P + ".year' not found");
  EXPECT_EQ(ErrorOf("true", ParseDate, "ParseDate"), "Date value '" + P + "' must be object or string");
}

TEST(RestJsonDate, WriterGivesTheThreeFields) {
  ScheduleDate date{};
  date.Day = 9;
  date.Month = 11;
  date.Year = 2026;
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDate(date)), "{\"day\":9,\"month\":11,\"year\":2026}\n");
}

// ---- Weekday and number lists ----

TEST(RestJsonLists, WeekdaysClearTheirBits) {
  // The mask is inverted: it starts with all seven bits set, and each listed day clears its own,
  // from Sunday at bit 0 to Saturday at bit 6. Clearing twice changes nothing, so a repeated "sun"
  // still gives 126, and an empty list leaves 127.
  EXPECT_EQ(ParseDaysOfWeek(Holder(R"(["sun", "sun"])"), "v", kParent), 126);
  EXPECT_EQ(ParseDaysOfWeek(Holder("[]"), "v", kParent), 127);
  EXPECT_EQ(ParseDaysOfWeek(Holder(R"(["mon", "sat"])"), "v", kParent), 0x7F & ~0x02 & ~0x40);
  EXPECT_EQ(ParseDaysOfWeek(Holder(R"(["sun","mon","tue","wed","thu","fri","sat"])"), "v", kParent), 0);
  // Day names are case-sensitive. Errors about an element give the path of the list without an
  // index.
  EXPECT_EQ(ErrorOf(R"(["Mon"])", ParseDaysOfWeek, "ParseDaysOfWeek"), "Invalid day of week value '" + P + "': Mon");
  EXPECT_EQ(ErrorOf("[1]", ParseDaysOfWeek, "ParseDaysOfWeek"), "Day of week value '" + P + "' must be string");
  EXPECT_EQ(ErrorOf("\"mon\"", ParseDaysOfWeek, "ParseDaysOfWeek"), "Days of week value '" + P + "' must be array");
}

TEST(RestJsonLists, NumberListsClearBitNMinusOne) {
  // Number n clears bit n - 1, so 32 clears the top bit and [1, 3, 3] clears bits 0 and 2, leaving
  // 0xFFFFFFFA. Day numbers therefore run to 32, one more than any month has days.
  EXPECT_EQ(ParseDayNumbers(Holder("[32]"), "v", kParent), 0x7FFFFFFFu);
  EXPECT_EQ(ParseDayNumbers(Holder("[1, 3, 3]"), "v", kParent), 0xFFFFFFFAu);
  // Only the low byte is compared; number 5 clears bit 4 there.
  EXPECT_EQ(ParseWeekNumbers(Holder("[5]"), "v", kParent) & 0xFFu, 0xEFu);
  // Months start from twelve set bits, so an empty list gives 0x0FFF and not a full 16-bit mask.
  EXPECT_EQ(ParseMonthNumbers(Holder("[]"), "v", kParent), 0x0FFF);
  EXPECT_EQ(ParseMonthNumbers(Holder("[1,2,3,4,5,6,7,8,9,10,11,12]"), "v", kParent), 0);
  EXPECT_EQ(ParseMonthNumbers(Holder("[12.0]"), "v", kParent), 0x07FF);
}

TEST(RestJsonLists, NumberListFailuresUseTheirOwnNames) {
  struct Case {
    const char* json;
    // A std::function returning void discards the mask, so readers with different result types
    // share one table.
    std::function<void(const Json::Value&, const char*, const std::string&)> read;
    const char* function;
    std::string text;
  };
  const Case cases[] = {
      {"[0]", ParseDayNumbers, "ParseDayNumbers", "Day number value '" + P + "' must be between 1 and 32 but is 0"},
      {"[33]", ParseDayNumbers, "ParseDayNumbers", "Day number value '" + P + "' must be between 1 and 32 but is 33"},
      {"[\"1\"]", ParseDayNumbers, "ParseDayNumbers", "Day number value '" + P + "' must be integer"},
      {"{}", ParseDayNumbers, "ParseDayNumbers", "Day numbers value '" + P + "' must be array"},
      {"[6]", ParseWeekNumbers, "ParseWeekNumbers", "Week number value '" + P + "' must be between 1 and 5 but is 6"},
      {"[1.5]", ParseWeekNumbers, "ParseWeekNumbers", "Week number value '" + P + "' must be integer"},
      {"5", ParseWeekNumbers, "ParseWeekNumbers", "Week numbers value '" + P + "' must be array"},
      {"[-1]", ParseMonthNumbers, "ParseMonthNumbers", "Month number value '" + P + "' must be between 1 and 12 but is -1"},
      {"[true]", ParseMonthNumbers, "ParseMonthNumbers", "Month number value '" + P + "' must be integer"},
      {"\"1\"", ParseMonthNumbers, "ParseMonthNumbers", "Month numbers value '" + P + "' must be array"},
  };
  for (const Case& c : cases) EXPECT_EQ(ErrorOf(c.json, c.read, c.function), c.text) << c.json;
}

TEST(RestJsonLists, WritersListTheClearBitsAscending) {
  // The writers use the same inverted masks as the readers, so 0 lists every day.
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDaysOfWeek(0)), "[\"sun\",\"mon\",\"tue\",\"wed\",\"thu\",\"fri\",\"sat\"]\n");
  // Bit 7 is clear here too but belongs to no weekday, so nothing is listed for it.
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDaysOfWeek(0x7F)), "[]\n");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDaysOfWeek(0xFF & ~0x41)), "[\"sun\",\"sat\"]\n");
  // Bits 0 and 31 are the clear ones, which gives 1 and 32.
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDayNumbers(0x7FFFFFFEu)), "[1,32]\n");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteWeekNumbers(0xEF)), "[5]\n");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteWeekNumbers(0xE0)), "[1,2,3,4,5]\n");
  // Bits 12 to 15 are clear yet yield no entries, because only the twelve month bits are looked
  // at. In the next case bits 0 and 11 are clear, hence 1 and 12.
  EXPECT_EQ(Scheduler::WriteJsonText(WriteMonthNumbers(0x0FFF)), "[]\n");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteMonthNumbers(0xF7FE)), "[1,12]\n");
}

TEST(RestJsonLists, AReadMaskWrittenAgainGivesTheSortedValuesWithoutRepeats) {
  // A mask keeps neither the order nor the repeats of its list, so the round trip preserves the
  // set of values but not the original text.
  const Json::Value days = Holder("[31, 2, 2, 17]");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDayNumbers(ParseDayNumbers(days, "v", kParent))), "[2,17,31]\n");
  const Json::Value weekdays = Holder(R"(["fri", "mon", "fri"])");
  EXPECT_EQ(Scheduler::WriteJsonText(WriteDaysOfWeek(ParseDaysOfWeek(weekdays, "v", kParent))), "[\"mon\",\"fri\"]\n");
  const Json::Value weeks = Holder("[4, 1]");
  // The cast keeps the low byte, which holds all five week bits: [4, 1] clears bits 3 and 0 and is
  // written back as [1,4].
  EXPECT_EQ(Scheduler::WriteJsonText(WriteWeekNumbers(static_cast<uint8_t>(ParseWeekNumbers(weeks, "v", kParent)))),
            "[1,4]\n");
}

}  // namespace
