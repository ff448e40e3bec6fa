// Reading a JSON job document into a management task record.
//
// Every reader raises a Common::Error with code 0x2D10001 and a text naming the offending member
// by its key path from the root "job"; lack of memory raises std::bad_alloc. Records are built
// with ScheduleAllocMemory, begin with their kind's destroy callback and kind, and are handed out
// held by a RefPtr with a counter of 1.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"
#include "schedule.h"

namespace Scheduler {
namespace Rest {

// The time alarms of the alarms object's member "time" (key path of the alarms object given),
// one per time of day, each with its own calendar chosen by the schedule type (empty: the
// schedule has none). `result` is made empty first; every new alarm goes to its front, so it
// ends up holding the alarms in the reverse order of their times. On failure every record built
// so far is released and `result` is left empty.
void ParseTimeAlarms(const Json::Value& alarms, const std::string& alarmsPath, const std::string& scheduleType,
                     SchedulerVer3::ScheduleManagement::List& result);

// The times of day of the time object's "repeat_at" (key path of the time object given), in
// array order; the array must not be empty.
std::vector<ScheduleTimeOfDay> ParseTimeVector(const Json::Value& timeObject, const std::string& timePath);

// Fills the task (handed in in its initial state) from the document root: task and policy GUIDs,
// application and command line, activation and sleep settings, alarms and conditions. The first
// bad member ends the parse; records already linked into the task stay there for the caller to
// release. A root that is no object fails inside the JSON library with its own exception.
void ParseJob(const Json::Value& root, SchedulerVer3::ScheduleManagement::Task& task);

// The "windows_event" member of the alarms object, as a new event-log alarm.
SchedulerVer3::ScheduleManagement::RefPtr ParseWindowsEventAlarm(const Json::Value& alarms,
                                                                 const std::string& alarmsPath);

// The member ("within_time_interval" or "outside_time_interval") of the conditions object, as a
// new time-interval condition: its start and its length from "time_from" to "time_to" on the
// current local date ("time_to" not after "time_from": the next day).
SchedulerVer3::ScheduleManagement::RefPtr ParseTimeIntervalCondition(const Json::Value& conditions, const char* name,
                                                                     const std::string& conditionsPath,
                                                                     uint8_t outside);

// The member ("within_ip_ranges" or "outside_ip_ranges"), as a new IP-ranges condition.
SchedulerVer3::ScheduleManagement::RefPtr ParseIpRangesCondition(const Json::Value& conditions, const char* name,
                                                                 const std::string& conditionsPath, uint8_t outside);

// "host_port_available", as a new host-and-port condition: {"host", "port"} or "host:port".
SchedulerVer3::ScheduleManagement::RefPtr ParseHostPortAvailableCondition(const Json::Value& conditions,
                                                                          const std::string& conditionsPath);

// A required array of strings.
std::vector<std::string> ParseStringVector(const Json::Value& object, const char* name, const std::string& keyPath);

// The network names without their ';', joined by ';'.
std::u16string JoinWifiNetworks(const std::vector<std::string>& networks);

}  // namespace Rest
}  // namespace Scheduler
