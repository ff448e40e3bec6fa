// The "time" object of a job document, written from the time alarms of a task.
#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/schedule/ver2/rest/job_document.h"
#include "product/schedule/ver2/rest/job_writer.h"
#include "product/schedule/ver2/rest/json_parser.h"

namespace Scheduler {
namespace Rest {

namespace {

// Merges a task's time alarms into one JSON object, undoing the reader's split into one alarm per
// start time. TimeAlarmsToJson takes the shared settings from the first alarm and decides from its
// calendar and repeat interval whether the schedule is hourly. For the other types WriteCalendar
// adds the calendar members and names the type, and the start times of the alarms become one
// array.
bool IsValidTime(const ScheduleTimeOfDay& time) { return time.Second <= 59 && time.Minute <= 59 && time.Hour <= 23; }

// Unset dates are zero-filled and fail on day 0, which is how optional dates drop out of the
// document.
bool IsValidDate(const ScheduleDate& date) {
  return date.Day >= 1 && date.Day <= 31 && date.Month >= 1 && date.Month <= 12;
}

// The calendar members of a time alarm; returns the schedule type.
const char* WriteCalendar(const ScheduleManagementCalendar& calendar, Json::Value& time) {
  switch (static_cast<uint32_t>(calendar.kind)) {
    // Both monthly calendars return the same type. The reader tells them apart again by the
    // "weeks" member, so it must be written only for the weekday form.
    case SCHEDULE_CALENDAR_MONTHLY_DATE: {
      const auto& monthly = reinterpret_cast<const ScheduleManagementCalendarMonthlyDate&>(calendar);
      time[kMonthdays] = WriteDayNumbers(monthly.monthdays);
      time[kMonths] = WriteMonthNumbers(monthly.months);
      return kTypeMonthly;
    }
    case SCHEDULE_CALENDAR_MONTHLY_DOW: {
      const auto& monthly = reinterpret_cast<const ScheduleManagementCalendarMonthlyDow&>(calendar);
      time[kWeekdays] = WriteDaysOfWeek(monthly.weekdays);
      time[kWeeks] = WriteWeekNumbers(monthly.weeks);
      time[kMonths] = WriteMonthNumbers(monthly.months);
      return kTypeMonthly;
    }
    case SCHEDULE_CALENDAR_WEEKLY: {
      const auto& weekly = reinterpret_cast<const ScheduleManagementCalendarWeekly&>(calendar);
      time[kWeekdays] = WriteDaysOfWeek(weekly.weekdays);
      return kTypeWeekly;
    }
    default:
      // A daily calendar has no members of its own. A kind not listed above is reported as daily
      // too.
      return kTypeDaily;
  }
}

}  // namespace

Json::Value TimeAlarmsToJson(const std::vector<const ScheduleManagementAlarmTime*>& alarms, std::string& type) {
  Json::Value time(Json::objectValue);
  // Leaves `type` untouched, so a caller that passes an empty text can see that there was no
  // schedule type.
  if (alarms.empty()) return time;
  const ScheduleManagementAlarmTime& first = *alarms.front();
  const auto* calendar = static_cast<const ScheduleManagementCalendar*>(first.calendar.record);
  // The null test must stay first in effect: the other branch dereferences the calendar. A repeat
  // interval makes the schedule hourly even if a calendar is attached.
  if (calendar == nullptr || first.repeat_every != 0) {
    type = kTypeHourly;
    if (first.repeat_every != 0) time[kRepeatEvery] = WriteDuration(first.repeat_every);
    if (IsValidTime(first.time_from)) time[kTimeFrom] = WriteTime(first.time_from);
    if (IsValidTime(first.time_to)) time[kTimeTo] = WriteTime(first.time_to);
  } else {
    type = WriteCalendar(*calendar, time);
    Json::Value repeatAt(Json::arrayValue);
    // Only the start time is taken from each alarm, in the order given; alarms at 08:00 and 20:00
    // yield two entries.
    for (const ScheduleManagementAlarmTime* alarm : alarms) {
      if (IsValidTime(alarm->time_from)) repeatAt.append(WriteTime(alarm->time_from));
    }
    // An array with no usable time is left out, as the reader refuses an empty one.
    if (repeatAt.size() != 0) time[kRepeatAt] = repeatAt;
  }
  if (IsValidDate(first.date_from)) time[kDateFrom] = WriteDate(first.date_from);
  if (IsValidDate(first.date_to)) time[kDateTo] = WriteDate(first.date_to);
  if (first.delay != 0) time[kDelay] = WriteDuration(first.delay);
  time[kRunLater] = first.run_later != 0;
  time[kUtc] = first.utc != 0;
  time[kWakeOnLan] = first.wake_on_lan != 0;
  return time;
}

}  // namespace Rest
}  // namespace Scheduler
