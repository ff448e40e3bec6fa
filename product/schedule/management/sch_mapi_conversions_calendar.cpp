// Calendar records of time alarms and the calendar area of the native record.
//
// Type (offset 4) chooses the layout of the calendar area (16 to 23), and for Type 4 the
// sub-flags byte (25) chooses among the four monthly-extended kinds, whose weekday form also
// keeps a week mask at 24. Each kind copies a fixed set of fields between its record and the
// native record, the same in both directions: the table below.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstring>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/management/sch_mapi_conversions_internal.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

constexpr size_t kTypeOffset = 4;
constexpr size_t kSubFlagsOffset = 25;
constexpr uint8_t kTypeMonthlyEx = SCHEDULE_TRIGGER_MONTHLY_EX;
constexpr uint8_t kNoSubFlags = 0xFF;  // the kind leaves the sub-flags byte as it is

// One field copied between a calendar record and the native record.
struct FieldMap {
  size_t record_offset;
  size_t native_offset;
  size_t width;  // 0 ends the list
};

struct CalendarKind {
  uint32_t kind;
  uint32_t size;
  uint8_t type;
  uint8_t sub_flags;  // written by Calendar2TaskParam; kNoSubFlags for none
  FieldMap fields[3];
};

constexpr CalendarKind kKinds[] = {
    {SCHEDULE_CALENDAR_DAILY, sizeof(CalendarDaily), SCHEDULE_TRIGGER_DAILY, kNoSubFlags, {{8, 16, 2}}},
    {SCHEDULE_CALENDAR_WEEKLY, sizeof(CalendarWeekly), SCHEDULE_TRIGGER_WEEKLY, kNoSubFlags,
     {{8, 16, 2}, {10, 18, 1}}},
    {SCHEDULE_CALENDAR_MONTHLY_DATE, sizeof(CalendarMonthlyDate), SCHEDULE_TRIGGER_MONTHLY_DATE, kNoSubFlags,
     {{8, 16, 4}, {12, 20, 2}}},
    {SCHEDULE_CALENDAR_MONTHLY_DOW, sizeof(CalendarMonthlyDow), SCHEDULE_TRIGGER_MONTHLY_DOW, kNoSubFlags,
     {{8, 16, 1}, {9, 17, 1}, {10, 18, 2}}},
    {SCHEDULE_CALENDAR_MONTHLY_EX_DAY_STEP, sizeof(CalendarMonthlyExDayStep), kTypeMonthlyEx, kNoSubFlags,
     {{8, 16, 4}, {12, 20, 4}}},
    {SCHEDULE_CALENDAR_MONTHLY_EX_DAYS, sizeof(CalendarMonthlyExDays), kTypeMonthlyEx, 2, {{8, 16, 4}, {12, 20, 4}}},
    {SCHEDULE_CALENDAR_MONTHLY_EX_WEEKDAYS, sizeof(CalendarMonthlyExWeekdays), kTypeMonthlyEx, 6,
     {{8, 16, 4}, {12, 20, 4}, {16, 24, 1}}},
    {SCHEDULE_CALENDAR_MONTHLY_EX_MONTHS_DAY_STEP, sizeof(CalendarMonthlyExMonthsDayStep), kTypeMonthlyEx, 1,
     {{8, 16, 4}, {12, 20, 4}}},
};

const CalendarKind* FindKind(uint32_t kind) {
  for (const CalendarKind& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The kind a native Type (at most 4) and sub-flags byte stand for.
uint32_t KindOfNative(uint8_t type, uint8_t sub_flags) {
  switch (type) {
    case SCHEDULE_TRIGGER_DAILY: return SCHEDULE_CALENDAR_DAILY;
    case SCHEDULE_TRIGGER_WEEKLY: return SCHEDULE_CALENDAR_WEEKLY;
    case SCHEDULE_TRIGGER_MONTHLY_DATE: return SCHEDULE_CALENDAR_MONTHLY_DATE;
    case SCHEDULE_TRIGGER_MONTHLY_DOW: return SCHEDULE_CALENDAR_MONTHLY_DOW;
    default: break;
  }
  if ((sub_flags & 0x1) != 0) return SCHEDULE_CALENDAR_MONTHLY_EX_MONTHS_DAY_STEP;
  if ((sub_flags & 0x6) == 0x6) return SCHEDULE_CALENDAR_MONTHLY_EX_WEEKDAYS;
  if ((sub_flags & 0x2) != 0) return SCHEDULE_CALENDAR_MONTHLY_EX_DAYS;
  return SCHEDULE_CALENDAR_MONTHLY_EX_DAY_STEP;
}

}  // namespace

Common::Error TaskParam2Calendar(const SharedRecord& record, RefPtr& calendar) {
  if (!record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Calendar"));
  const void* native = record.get();
  const uint8_t type = LoadAt<uint8_t>(native, kTypeOffset);
  if (type > kTypeMonthlyEx) return ManagementError(kErrorTaskTypeNotSupported, ERROR_HERE("TaskParam2Calendar"));
  const CalendarKind& kind = *FindKind(KindOfNative(type, LoadAt<uint8_t>(native, kSubFlagsOffset)));

  void* made = ScheduleAllocMemory(kind.size);
  std::memset(made, 0, kind.size);
  StoreAt<uint64_t>(made, 0, kind.kind);
  for (const FieldMap& f : kind.fields) {
    if (f.width == 0) break;
    std::memcpy(static_cast<unsigned char*>(made) + f.record_offset,
                static_cast<const unsigned char*>(native) + f.native_offset, f.width);
  }

  RefPtr fresh{nullptr, nullptr};
  AdoptCalendar(fresh, made);  // frees the record itself when its counter cannot be had
  ReleaseCalendarRef(calendar);
  calendar = fresh;
  return {};
}

Common::Error Calendar2TaskParam(const Calendar& calendar, NativeTaskEntry& entry) {
  if (!entry.record) entry.record = NewNativeRecord();
  const CalendarKind* kind = FindKind(static_cast<uint32_t>(LoadAt<uint64_t>(&calendar, 0)));
  if (kind == nullptr) return ManagementError(kErrorCalendarTypeNotSupported, ERROR_HERE("Calendar2TaskParam"));

  void* native = entry.record.get();
  StoreAt<uint8_t>(native, kTypeOffset, kind->type);
  if (kind->sub_flags != kNoSubFlags) StoreAt<uint8_t>(native, kSubFlagsOffset, kind->sub_flags);
  for (const FieldMap& f : kind->fields) {
    if (f.width == 0) break;
    std::memcpy(static_cast<unsigned char*>(native) + f.native_offset,
                reinterpret_cast<const unsigned char*>(&calendar) + f.record_offset, f.width);
  }
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
