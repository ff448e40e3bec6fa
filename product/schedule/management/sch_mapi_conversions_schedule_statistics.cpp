// Run statistics of a management task from the run history of its native records.
#define SCHEDULE_SOURCE_FILE "product/schedule/management/sch_mapi_conversions"

#include <cstdint>
#include <cstring>
#include <ctime>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions_schedule_flags.h"
#include "product/schedule/management/sch_mapi_conversions_task.h"
#include "product/schedule/ver2/lib/calendar.h"
#include "product/schedule/ver2/lib/calendar_time.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {
namespace {

// Results of the last run (last_result).
constexpr uint8_t kResultNeverRan = 1;
// IdleResult gives this only when the start and exit stamps are both set, the exit is not earlier
// than the start, and neither ExitCode nor LastError holds an error.
constexpr uint8_t kResultSucceeded = 2;
constexpr uint8_t kResultFailed = 8;
constexpr uint8_t kResultNotStarted = 16;

// LastTryFailFlags when only the once-a-day condition held the last try back.
constexpr uint32_t kFailOnceDayOnly = 0x40;
constexpr uint32_t kFailAc = 0x4000;

// LastTryFailFlags bits and the failed_conditions values they give (AC apart: it depends on the
// battery level).
struct FailMapping {
  uint32_t native;
  uint32_t value;
};
// Native bits with no row here, such as 0x2 or 0x8, add nothing to failed_conditions. A new native
// condition stays invisible to callers until it gets a row.
constexpr FailMapping kFailMappings[] = {
    {0x1, 0x200},        {0x4, 0x400},        {0x10, 0x800},         {0x40, 0x1},          {0x80, 0x2},
    {0x100, 0x10},       {0x200, 0x8},        {0x400, 0x4},          {0x800, 0x20},        {0x1000, 0x80},
    {0x2000, 0x1000},    {0x8000, 0x20000},   {0x10000, 0x8000},     {0x20000, 0x10000},   {0x40000, 0x40000},
    {0x80000, 0x80000},  {0x100000, 0x100000},
};

// A native time stamp as seconds, with whether it is set.
struct StampTime {
  bool valid = false;
  int64_t seconds = 0;
};

// TimeStampToSeconds returns 0 for a stamp it cannot use, so zero means "not set" here, and
// callers that take only the seconds also get 0 in that case.
StampTime ReadStamp(const ScheduleTimeStamp& stamp) {
  const int64_t seconds = TimeStampToSeconds(stamp);
  StampTime out;
  out.valid = seconds > 0;
  out.seconds = seconds;
  return out;
}

// What one record contributes to the task's statistics.
struct RecordStatistics {
  // Zero in any of the time fields means that the record has no such time. The merge in
  // TaskParams2Statistics relies on this when it skips zeros.
  int64_t start = 0;
  uint8_t state = 0;
  uint32_t failed = 0;
  // Filled only for an idle record, as failed is only for an examined waiting one; otherwise both
  // keep 0.
  uint8_t result = 0;
  int64_t result_time = 0;
  int64_t next = 0;
  uint32_t exit_code = 0;
  std::vector<uint8_t> exit_error;
  int64_t retry = 0;
  uint32_t retries = 0;
};

// Each set bit is translated on its own and the values are joined. For example, flags 0x44 hold
// 0x4 and 0x40, which give 0x400 and 0x1, so the result is 0x401.
uint32_t MapFailedConditions(const ::task_parameters& record) {
  const uint32_t flags = record.LastTryFailFlags;
  uint32_t out = 0;
  for (const FailMapping& m : kFailMappings)
    if ((flags & m.native) != 0) out |= m.value;
  // One native bit has two possible meanings for the caller: a nonzero battery level gives 0x4000,
  // a zero level gives 0x100.
  if ((flags & kFailAc) != 0) out |= record.BatteryLevel != 0 ? 0x4000u : 0x100u;
  return out;
}

// The result of an idle record's last run and the time it refers to.
void IdleResult(const ::task_parameters& record, RecordStatistics& stats) {
  const StampTime tried = ReadStamp(record.LastTried);
  const StampTime start = ReadStamp(record.Last.Started);
  const StampTime exit = ReadStamp(record.Last.Exited);
  const bool failed = record.Last.ExitCode != 0 || record.LastError != 0;

  bool decided = false;
  // The exact comparison matters: if any other condition also held the try back, the stamps are
  // compared below instead. In this branch the try is ignored and the previous run alone decides
  // the result.
  if (record.LastTryFailFlags == kFailOnceDayOnly || !tried.valid) {
    if (failed) {
      stats.result = kResultFailed;
      decided = true;
    }
  } else if ((start.valid && start.seconds >= tried.seconds) || (exit.valid && exit.seconds >= tried.seconds)) {
    if (failed) {
      stats.result = kResultFailed;
      decided = true;
    }
  } else {
    // The last try is later than every run it made: it did not start.
    stats.result = kResultNotStarted;
    decided = true;
  }
  // No error was recorded, so the stamps decide. Without a start the task never ran. A missing
  // exit, or one earlier than the start (start 100, exit 90), means the latest run has no recorded
  // end and counts as failed.
  if (!decided) {
    if (!start.valid)
      stats.result = kResultNeverRan;
    else if (!exit.valid || exit.seconds < start.seconds)
      stats.result = kResultFailed;
    else
      stats.result = kResultSucceeded;
  }

  // The newest of the set stamps dates the result, whichever branch chose it. It stays 0 when none
  // is set, and such a record is then passed over in the choice of last_result.
  int64_t latest = 0;
  for (const StampTime& t : {tried, start, exit})
    if (t.valid && t.seconds > latest) latest = t.seconds;
  stats.result_time = latest;
}

// A next try stored in the record wins. Only without one is the next run computed from the current
// time, and 0 is returned when that yields no valid time.
int64_t NextRunSeconds(const ::task_parameters& record) {
  const StampTime next_try = ReadStamp(record.NextTry);
  if (next_try.valid) return next_try.seconds;
  const ScheduleTime now = ScheduleTimeFromSeconds(static_cast<int64_t>(std::time(nullptr)), false);
  const ScheduleTime no_limit = InvalidScheduleTime(false);
  ScheduleTime next = InvalidScheduleTime(false);
  ComputeNextRunTime(record, now, no_limit, 1, next);
  return next.Valid != 0 && next.Seconds > 0 ? next.Seconds : 0;
}

// A failed request gives an empty result and no error, so missing error bytes do not stop the
// statistics. The bytes are copied because the client's buffer is released before the return.
std::vector<uint8_t> ReadExitError(ScheduleManager& manager, uint64_t id) {
  ScheduleErrorBlob bytes{nullptr, 0};
  ClientRecord record;
  std::vector<uint8_t> out;
  if (ScheduleGetExitError(Connection(manager), id, &bytes, record.get(), nullptr) != 0 && bytes.data != nullptr)
    out.assign(bytes.data, bytes.data + bytes.size);
  ScheduleFreeMemory(bytes.data);
  return out;
}

Common::Error TaskParam2Statistics(const NativeTaskEntry& entry, RecordStatistics& stats, ScheduleManager& manager) {
  if (!entry.record) return ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Statistics"));
  const ::task_parameters& record = *entry.record;
  stats.start = ReadStamp(record.Last.Started).seconds;
  if (!ManagementStateOf(record, stats.state))
    return ManagementError(kErrorTaskStateNotSupported, ERROR_HERE("TaskParam2Statistics"));
  // The flags are mapped only once the service has examined the waiting record; before that,
  // failed stays 0.
  if (record.State == kNativeStateWaiting && (record.ReadOnlyFlags & kReadOnlyWaitingStateChecked) != 0)
    stats.failed = MapFailedConditions(record);
  if (record.State == kNativeStateIdle) IdleResult(record, stats);
  stats.next = NextRunSeconds(record);
  stats.exit_code = record.Last.ExitCode;
  stats.exit_error = ReadExitError(manager, entry.id);
  stats.retry = ReadStamp(record.NextRetry).seconds;
  stats.retries = record.RetriesLeft;
  return {};
}

}  // namespace

// The stamp is local time, so mktime applies the time zone of the process. The fields are shifted
// to the C library's ranges: month 1 becomes 0 and year 2024 becomes 124. A day past the month's
// end, such as 31 April, passes the check and is carried by mktime to 1 May.
int64_t TimeStampToSeconds(const ScheduleTimeStamp& stamp) {
  if (stamp.Day < 1 || stamp.Day > 31 || stamp.Month < 1 || stamp.Month > 12) return 0;
  std::tm fields{};
  fields.tm_sec = stamp.Second;
  fields.tm_min = stamp.Minute;
  fields.tm_hour = stamp.Hour;
  fields.tm_mday = stamp.Day;
  fields.tm_mon = stamp.Month - 1;
  fields.tm_year = static_cast<int>(stamp.Year) - 1900;
  // The daylight code settles which of two instants is meant when clocks go back and a local hour
  // occurs twice. An unknown code becomes -1, which leaves the choice to the C library.
  fields.tm_isdst = stamp.Daylight == SCHEDULE_DAYLIGHT_STANDARD ? 0 : stamp.Daylight == SCHEDULE_DAYLIGHT_SAVING ? 1 : -1;
  const std::time_t seconds = std::mktime(&fields);
  // mktime reports failure as -1, so failures and times before 1970 both become 0, the value for
  // "not set".
  return seconds < 0 ? 0 : static_cast<int64_t>(seconds);
}

Common::Error TaskParams2Statistics(const NativeTaskList& entries, TaskStatistics& statistics,
                                    ScheduleManager& manager) {
  // Every record is converted into this local vector before the output is touched, which is how a
  // failure leaves statistics unchanged. The vector is not resized afterwards, so the pointers
  // taken into it below stay valid.
  std::vector<RecordStatistics> records(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    Common::Error failure =
        entries[i] ? TaskParam2Statistics(*entries[i], records[i], manager)
                   : ManagementError(kErrorTaskParametersPointerNull, ERROR_HERE("TaskParam2Statistics"));
    if (failure)
      return ManagementError(kErrorConvertNativeToStatistics, ERROR_HERE("TaskParams2Statistics"), failure);
  }

  // The latest run and the latest result are chosen separately and may come from different
  // records, because a try that never started has a result time but no new start.
  const RecordStatistics* latest_run = nullptr;
  const RecordStatistics* latest_result = nullptr;
  int64_t next_run = 0;
  int64_t next_retry = 0;
  uint32_t retries = 0;
  uint8_t state = 0;
  uint32_t failed = 0;
  for (const RecordStatistics& r : records) {
    // The strict comparison keeps the first record when two started in the same second.
    if (r.start > 0 && (latest_run == nullptr || r.start > latest_run->start)) latest_run = &r;
    if (r.state == kStateIdle && r.result_time > 0 && (latest_result == nullptr || r.result_time > latest_result->result_time))
      latest_result = &r;
    // The earliest next run wins and zeros are skipped: 0, 500 and 300 give 300.
    if (r.next != 0 && (next_run == 0 || r.next < next_run)) next_run = r.next;
    if (r.retry != 0) next_retry = r.retry;
    retries += r.retries;
    // The highest state value stands for the whole task, so running (4) outranks waiting (2),
    // which outranks idle (1). Idle in turn outranks waiting but not yet examined (0).
    if (r.state > state) state = r.state;
    failed |= r.failed;
  }

  // The bytes go into memory from the schedule library's allocator because statistics owns them
  // and they are later released with ScheduleFreeMemory. Without a run or without error bytes, the
  // pointer is null and the size 0.
  uint8_t* exit_error = nullptr;
  uint32_t exit_error_size = 0;
  if (latest_run != nullptr && !latest_run->exit_error.empty()) {
    exit_error_size = static_cast<uint32_t>(latest_run->exit_error.size());
    exit_error = static_cast<uint8_t*>(ScheduleAllocMemory(exit_error_size));
    std::memcpy(exit_error, latest_run->exit_error.data(), exit_error_size);
  }
  ScheduleFreeMemory(statistics.exit_error.data);
  statistics.exit_error.data = exit_error;
  statistics.exit_error.size = exit_error_size;
  statistics.last_run_time = latest_run != nullptr ? latest_run->start : 0;
  statistics.last_exit_code = latest_run != nullptr ? latest_run->exit_code : 0;
  statistics.next_run_time = next_run;
  statistics.next_retry_time = next_retry;
  statistics.retries_left = retries;
  statistics.state = state;
  // A result is reported only when the whole task is idle. If one record succeeded while another
  // is running, state is 4 and last_result is 0.
  statistics.last_result = state == kStateIdle && latest_result != nullptr ? latest_result->result : 0;
  statistics.failed_conditions = failed;
  return {};
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
