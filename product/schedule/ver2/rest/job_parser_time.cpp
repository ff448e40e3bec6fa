// The time alarms of a job document: one alarm per time of day, each with its own calendar.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/job_parser"

#include <json/value.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "product/core/common/error_location.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/ver2/rest/job_parser.h"
#include "product/schedule/ver2/rest/job_parser_records.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

using namespace JobParserDetail;

namespace {

// Turns the "time" object into alarm records on a list that the caller passes in. ParseTimeAlarms
// settles the schedule kind and reads the start times before it builds anything, then makes one
// record per start: ReadScheduleMembers fills what depends on the kind, ReadOptionalMembers the
// rest, and the finished record goes to the list. An hourly schedule has the single start
// "time_from"; the other kinds take theirs from "repeat_at". Errors leave as exceptions, and
// alarms already linked are released on the way out.
constexpr uint32_t kMaxDelay = 0xFFFF;

// Clamps before narrowing to the 16-bit field: 70000 seconds become 65535, where the cast alone
// would wrap to 4464.
uint16_t SaturateDelay(uint32_t seconds) { return static_cast<uint16_t>(std::min(seconds, kMaxDelay)); }

// A delay drawn uniformly from 0 to `bound` inclusive by an engine seeded afresh for this alarm.
uint16_t RandomDelay(uint16_t bound) {
  // The draw happens once, while the document is read, and its result is stored as the alarm's
  // plain delay. The bound itself is not kept, so a document written later shows the drawn number
  // under "delay".
  std::random_device device;
  std::mt19937 engine(device());
  std::uniform_int_distribution<uint16_t> distribution(0, bound);
  return distribution(engine);
}

enum class ScheduleKind { kHourly, kDaily, kWeekly, kMonthly };

// Matches the exact lower-case words. Raise does not return, so no value is needed after the last
// comparison.
ScheduleKind KindOfSchedule(const std::string& type) {
  if (type == "hourly") return ScheduleKind::kHourly;
  if (type == "daily") return ScheduleKind::kDaily;
  if (type == "weekly") return ScheduleKind::kWeekly;
  if (type == "monthly") return ScheduleKind::kMonthly;
  Raise("Invalid job schedule type: " + type, ERROR_HERE("ParseTimeAlarms"));
}

// The calendar of the schedule kind (none for "hourly") and the hourly window.
void ReadScheduleMembers(ScheduleKind kind, const Json::Value& time, const std::string& path,
                         Mgmt::AlarmTime& alarm) {
  switch (kind) {
    case ScheduleKind::kHourly:
      // An hourly alarm gets no calendar record. The writer relies on this: it takes a missing
      // calendar, or a repeat interval other than 0, as "hourly".
      alarm.repeat_every = ParseDuration(time, "repeat_every", path);
      alarm.time_to = ParseTime(time, "time_to", path);
      break;
    case ScheduleKind::kDaily:
      NewCalendar<Mgmt::CalendarDaily>(alarm.calendar, SCHEDULE_CALENDAR_DAILY);
      break;
    case ScheduleKind::kWeekly: {
      // Parsed before the calendar exists, so an error in the member raises with nothing yet
      // attached to the alarm.
      const uint8_t weekdays = ParseDaysOfWeek(time, "weekdays", path);
      NewCalendar<Mgmt::CalendarWeekly>(alarm.calendar, SCHEDULE_CALENDAR_WEEKLY)->weekdays = weekdays;
      break;
    }
    case ScheduleKind::kMonthly:
      // Presence of "weeks" alone picks the form: with it the calendar goes by weekdays in given
      // weeks, without it by "monthdays". "months" may be left out in both forms and is then
      // stored as 0.
      if (time.isMember("weeks")) {
        const uint8_t weekdays = ParseDaysOfWeek(time, "weekdays", path);
        const uint8_t weeks = static_cast<uint8_t>(ParseWeekNumbers(time, "weeks", path) & 0xFF);
        const uint16_t months = time.isMember("months") ? ParseMonthNumbers(time, "months", path) : 0;
        auto* calendar = NewCalendar<Mgmt::CalendarMonthlyDow>(alarm.calendar, SCHEDULE_CALENDAR_MONTHLY_DOW);
        calendar->weekdays = weekdays;
        calendar->weeks = weeks;
        calendar->months = months;
      } else {
        const uint32_t monthdays = ParseDayNumbers(time, "monthdays", path);
        const uint16_t months = time.isMember("months") ? ParseMonthNumbers(time, "months", path) : 0;
        auto* calendar = NewCalendar<Mgmt::CalendarMonthlyDate>(alarm.calendar, SCHEDULE_CALENDAR_MONTHLY_DATE);
        calendar->monthdays = monthdays;
        calendar->months = months;
      }
      break;
  }
}

// The members that every schedule kind may carry, each read only when present.
void ReadOptionalMembers(const Json::Value& time, const std::string& path, Mgmt::AlarmTime& alarm) {
  if (time.isMember("date_from")) alarm.date_from = ParseDate(time, "date_from", path);
  if (time.isMember("date_to")) alarm.date_to = ParseDate(time, "date_to", path);
  if (time.isMember("delay")) alarm.delay = SaturateDelay(ParseDuration(time, "delay", path));
  // Read after "delay" on purpose of order: when a document has both members, the random draw
  // replaces the fixed delay.
  if (time.isMember("rand_max_delay"))
    alarm.delay = RandomDelay(SaturateDelay(ParseDuration(time, "rand_max_delay", path)));
  if (time.isMember("run_later")) alarm.run_later = ParseBool(time, "run_later", path) ? 1 : 0;
  if (time.isMember("utc")) alarm.utc = ParseBool(time, "utc", path) ? 1 : 0;
  if (time.isMember("wake_on_lan")) alarm.wake_on_lan = ParseBool(time, "wake_on_lan", path) ? 1 : 0;
}

// Releases the alarms of the list unless it was handed on.
class ListGuard {
 public:
  // Keeps a reference to the caller's list, so the list must be initialised before the guard is
  // made and must outlive it.
  explicit ListGuard(Mgmt::List& list) : list_(list) {}
  ~ListGuard() {
    if (armed_) Mgmt::ClearRefList(list_);
  }
  ListGuard(const ListGuard&) = delete;
  ListGuard& operator=(const ListGuard&) = delete;
  void Disarm() { armed_ = false; }

 private:
  Mgmt::List& list_;
  bool armed_ = true;
};

}  // namespace

std::vector<ScheduleTimeOfDay> ParseTimeVector(const Json::Value& timeObject, const std::string& timePath) {
  const Json::Value repeatAt = GetJsonValue(timeObject, "repeat_at", timePath);
  const std::string path = JoinKeyPath("repeat_at", timePath);
  // The type is checked before the size, so each mistake gets its own message. An empty array is
  // refused because it would produce no alarm at all.
  if (!repeatAt.isArray()) Raise(QuotedPath("Value", path, " must be array"), ERROR_HERE("ParseTimeVector"));
  if (repeatAt.empty()) Raise(QuotedPath("Array", path, " must not be empty"), ERROR_HERE("ParseTimeVector"));
  std::vector<ScheduleTimeOfDay> times;
  times.reserve(repeatAt.size());
  // The index goes into the key path, counted from 0, so an error in the second entry names
  // "repeat_at[1]".
  for (Json::ArrayIndex i = 0; i < repeatAt.size(); ++i)
    times.push_back(ParseTime(repeatAt[i], path + "[" + std::to_string(i) + "]"));
  return times;
}

void ParseTimeAlarms(const Json::Value& alarms, const std::string& alarmsPath, const std::string& scheduleType,
                     Mgmt::List& result) {
  // Comes before anything that can raise, so the caller holds a valid empty list even when the
  // document is refused.
  Mgmt::InitList(result);
  const Json::Value time = ParseObject(alarms, "time", alarmsPath);
  const std::string path = JoinKeyPath("time", alarmsPath);
  if (scheduleType.empty())
    Raise("Schedule type must be specified with time alarms", ERROR_HERE("ParseTimeAlarms"));
  const ScheduleKind kind = KindOfSchedule(scheduleType);

  // All start times are parsed before the first record is built; a bad third entry therefore
  // raises while the list is still empty.
  std::vector<ScheduleTimeOfDay> times;
  if (kind == ScheduleKind::kHourly)
    times.push_back(ParseTime(time, "time_from", path));
  else
    times = ParseTimeVector(time, path);

  // From here on the list may be partly filled. If the second alarm fails, the guard releases the
  // first during unwinding.
  ListGuard guard(result);
  for (const ScheduleTimeOfDay& start : times) {
    RecordBuilder<Mgmt::AlarmTime> alarm(Mgmt::kAlarmTime, Mgmt::AlarmDestroyCallback(Mgmt::kAlarmTime));
    // The record starts zero-filled, so this default of 1 has to be set before
    // ReadOptionalMembers, which overwrites it only when "run_later" is present.
    alarm->run_later = 1;
    alarm->time_from = start;
    ReadScheduleMembers(kind, time, path, alarm.get());
    ReadOptionalMembers(time, path, alarm.get());
    // Adopt empties the builder and yields a counter of 1; the list then takes its own reference
    // and the local one is dropped, leaving the list as the holder.
    Mgmt::RefPtr reference = alarm.Adopt();
    PushAndRelease(result, reference);
  }
  guard.Disarm();
}

}  // namespace Rest
}  // namespace Scheduler
