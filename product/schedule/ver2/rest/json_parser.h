// Readers and writers of the values of a JSON job document.
//
// A reader takes one member of a parent object, checks its JSON type and value form and returns
// it as the model records store it. Every reader failure is thrown as a Common::Error with code
// 0x2D10001 and a text naming the offending value by its key path (member names from the root
// "job" joined by "."). The writers build the object and array forms of the same values and never
// fail (lack of memory aside).
//
// Masks are exclusion masks, as in the calendar and condition records: a listed value is a clear
// bit.
#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>

#include "schedule.h"

namespace Scheduler {
namespace Rest {

// The member's key path: the name alone under an empty key path, else key path + "." + name.
std::string JoinKeyPath(const std::string& name, const std::string& keyPath);

// ---- Readers: (parent object, member name, key path of the parent) ----

// A copy of the member's value; missing or null: "Json value '<path>' not found".
Json::Value GetJsonValue(const Json::Value& parent, const char* name, const std::string& keyPath);
Json::Value ParseObject(const Json::Value& parent, const char* name, const std::string& keyPath);
bool ParseBool(const Json::Value& parent, const char* name, const std::string& keyPath);
// A number that is exactly a 32-bit signed integer (5.0 qualifies, 5.5 does not).
int32_t ParseInt(const Json::Value& parent, const char* name, const std::string& keyPath);
std::string ParseString(const Json::Value& parent, const char* name, const std::string& keyPath);

// Seconds, from {"type", "count"} or from a text of blank-separated numbers with an optional
// unit letter d, h, m or s each; saturates at 0 and 4294967295.
uint32_t ParseDuration(const Json::Value& parent, const char* name, const std::string& keyPath);

// A time of day from {"hour", "minute", "second"} or from "HH:MM:SS"; `value` is read under its
// own key path.
ScheduleTimeOfDay ParseTime(const Json::Value& value, const std::string& valuePath);
ScheduleTimeOfDay ParseTime(const Json::Value& parent, const char* name, const std::string& keyPath);

// A date from {"day", "month", "year"} or from "YYYY-MM-DD".
ScheduleDate ParseDate(const Json::Value& parent, const char* name, const std::string& keyPath);

// An array of "sun" to "sat": bit 0 Sunday to bit 6 Saturday start set; bit 7 is always clear.
uint8_t ParseDaysOfWeek(const Json::Value& parent, const char* name, const std::string& keyPath);
// An array of 1 to 32 (32: the last day of the month); all 32 bits start set.
uint32_t ParseDayNumbers(const Json::Value& parent, const char* name, const std::string& keyPath);
// An array of 1 to 5; all 32 bits start set, callers store the low byte.
uint32_t ParseWeekNumbers(const Json::Value& parent, const char* name, const std::string& keyPath);
// An array of 1 to 12; bits 12 to 15 are always clear.
uint16_t ParseMonthNumbers(const Json::Value& parent, const char* name, const std::string& keyPath);

// ---- Writers ----

// {"type", "count"} with the largest of days, hours, minutes, seconds that divides the value
// ("days" for 0); "count" is unsigned.
Json::Value WriteDuration(uint32_t seconds);
// {"hour", "minute", "second"}, unchecked.
Json::Value WriteTime(const ScheduleTimeOfDay& time);
// {"day", "month", "year"}, unchecked.
Json::Value WriteDate(const ScheduleDate& date);
// The names of the clear bits 0 to 6, "sun" first.
Json::Value WriteDaysOfWeek(uint8_t mask);
// Every n from 1 to 32 (1 to 5, 1 to 12) whose bit n-1 is clear, ascending.
Json::Value WriteDayNumbers(uint32_t mask);
Json::Value WriteWeekNumbers(uint8_t mask);
Json::Value WriteMonthNumbers(uint16_t mask);

}  // namespace Rest
}  // namespace Scheduler
