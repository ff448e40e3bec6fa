// Reads arbitrary bytes as a JSON document and hands every member of the root object to every
// value reader: a reader either returns or throws the document error, and a value it returns is
// written back by the matching writer and read again to the same result (where the written form
// is readable at all). The same bytes, taken
// as a command line, are split, joined and split again to the same arguments.
#include <json/value.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/json_text.h"
#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace {

using namespace Scheduler::Rest;

const std::string kPath = "job.fuzz";

template <typename Read>
bool Try(Read read) {
  try {
    read();
    return true;
  } catch (const Common::Error& error) {
    if (error.Code() != 0x2D10001u) std::abort();
    return false;
  }
}

void Check(bool condition) {
  if (!condition) std::abort();
}

void ReadMember(const Json::Value& root, const char* name) {
  Try([&] { ParseBool(root, name, kPath); });
  Try([&] { ParseInt(root, name, kPath); });
  Try([&] { ParseString(root, name, kPath); });
  Try([&] { ParseObject(root, name, kPath); });
  Try([&] { ParseDate(root, name, kPath); });
  uint32_t seconds = 0;
  if (Try([&] { seconds = ParseDuration(root, name, kPath); })) {
    Json::Value holder(Json::objectValue);
    holder["d"] = WriteDuration(seconds);
    // A count beyond the 32-bit signed range is written but cannot be read back.
    if (holder["d"]["count"].isInt()) Check(ParseDuration(holder, "d", kPath) == seconds);
  }
  ScheduleTimeOfDay time{};
  if (Try([&] { time = ParseTime(root, name, kPath); }) && time.Second <= 59) {
    Json::Value holder(Json::objectValue);
    holder["t"] = WriteTime(time);
    const ScheduleTimeOfDay again = ParseTime(holder, "t", kPath);
    Check(again.Hour == time.Hour && again.Minute == time.Minute && again.Second == time.Second);
  }
  uint8_t weekdays = 0;
  if (Try([&] { weekdays = ParseDaysOfWeek(root, name, kPath); })) {
    Json::Value holder(Json::objectValue);
    holder["w"] = WriteDaysOfWeek(weekdays);
    Check(ParseDaysOfWeek(holder, "w", kPath) == weekdays);
  }
  uint32_t days = 0;
  if (Try([&] { days = ParseDayNumbers(root, name, kPath); })) {
    Json::Value holder(Json::objectValue);
    holder["n"] = WriteDayNumbers(days);
    Check(ParseDayNumbers(holder, "n", kPath) == days);
  }
  uint32_t weeks = 0;
  if (Try([&] { weeks = ParseWeekNumbers(root, name, kPath); })) {
    Json::Value holder(Json::objectValue);
    holder["n"] = WriteWeekNumbers(static_cast<uint8_t>(weeks));
    Check((ParseWeekNumbers(holder, "n", kPath) & 0xFFu) == (weeks & 0xFFu));
  }
  uint16_t months = 0;
  if (Try([&] { months = ParseMonthNumbers(root, name, kPath); })) {
    Json::Value holder(Json::objectValue);
    holder["n"] = WriteMonthNumbers(months);
    Check(ParseMonthNumbers(holder, "n", kPath) == months);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  Json::Value root;
  Scheduler::ReadJsonStrict(text, size, root, nullptr);
  if (root.isObject()) {
    for (const std::string& name : root.getMemberNames()) ReadMember(root, name.c_str());
    ReadMember(root, "missing");
  }
  const std::vector<std::string> arguments = SplitCommandLine(std::string(text, size));
  Check(SplitCommandLine(BuildCommandLine(arguments)) == arguments);
  return 0;
}
