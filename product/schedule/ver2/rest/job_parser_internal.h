// The two halves of a job's schedule that the document reader fills from separate files.
#pragma once

#include <json/value.h>

#include <string>

#include "product/schedule/management/model.h"

namespace Scheduler {
namespace Rest {

// Every alarm of the alarms object (key path "job.schedule.alarms") into the task's alarm list:
// the time alarms first, then the other kinds in their reading order, each at the front.
void ReadAlarms(const Json::Value& alarms, const std::string& scheduleType,
                SchedulerVer3::ScheduleManagement::Task& task);

// Every condition of the conditions object (key path "job.schedule.conditions") into the task's
// condition list, each at the front; a boolean member that is false adds nothing.
void ReadConditions(const Json::Value& conditions, SchedulerVer3::ScheduleManagement::Task& task);

}  // namespace Rest
}  // namespace Scheduler
