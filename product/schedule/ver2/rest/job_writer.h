// The job-document writer: one management task as a JSON job document, and the small
// operations it stands on.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"
#include "schedule.h"

namespace Scheduler {
namespace Rest {

// The job document of `task`; `enabled` is what the caller found for it. Raises nothing of its
// own: values that cannot be shown (invalid dates and times, a run time of 0, ...) are left out.
Json::Value JobToJson(const SchedulerVer3::ScheduleManagement::Task& task, bool enabled);

// "%Y-%m-%d %H:%M:%S" of the time in the local time zone; empty when it cannot be broken down.
std::string FormatLocalTime(int64_t seconds);

// The arguments of a command line, the inverse of BuildCommandLine. Only ' ' separates.
std::vector<std::string> SplitCommandLine(const std::string& text);

// The names of a Wi-Fi network list text, cut at every ';' and converted to UTF-8 (an empty text
// gives no name).
std::vector<std::string> SplitWifiNetworks(const std::u16string& text);

// An array of strings, one per text, in order.
Json::Value StringVectorToJson(const std::vector<std::string>& texts);

// The range texts of an IP-range condition as an array of strings, in order.
Json::Value StringArrayToJson(const ScheduleManagementConditionIpRanges& condition);

// The "time" object of the time alarms (the first one supplies every setting but the times of
// "repeat_at"); `type` receives "hourly", "daily", "weekly" or "monthly".
Json::Value TimeAlarmsToJson(const std::vector<const ScheduleManagementAlarmTime*>& alarms, std::string& type);

// The time-interval object of a time-interval condition, computed on the current local date.
Json::Value TimeIntervalToJson(const ScheduleManagementConditionTimeInterval& condition);

// The text of a model string as UTF-8, up to its first NUL.
std::string ToUtf8(const ScheduleManagementString& text);

}  // namespace Rest
}  // namespace Scheduler
