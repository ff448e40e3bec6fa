// The per-task extension values that Modify's conversions send under the ids of the records it
// reuses. The service keeps them beside the records, so giving a record its old bytes back does not
// undo them: Modify lists them from the new task before its first write, reads their old values,
// and after a failure writes back the old value of every value whose step had started.
//
// The list follows the conversions (alarm triggers, conditions, schedule, command, the marked
// rewrite): a value is listed exactly when the conversion of that step will send it, so the reads
// stay proportional to the task; the policy GUID is listed for every record and forgotten where
// the service holds the task's already, since the rewrite sends it only elsewhere. A time stamp
// has no getter and is never listed (Modify sends none). A value the service never held is written back in the setter's empty form (0, the empty
// text, no volume).
//
// Beside them it lists the values a reused record may hold from its old task that the new task
// does not send, as the record's flags tell (the reader's rules: the old trigger's values, those
// of the old conditions, the activation delay) and, when the new command line fits the record
// and the old record's ExecCmd is empty, the long command line; a record read as a drive-space
// alarm has its volumes walked. Of those, the ones the service holds in another than the empty
// form are cleared (written in the setter's empty form, a volume deleted) after the command
// step, so that the records end as a deploy of the new task would leave them.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "product/core/common/error.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "product/schedule/management/schedule_manager.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

// The request code of the policy GUID value.
constexpr uint32_t kPolicyGuidCode = 41;

// The steps of Modify that send extension values, in the order in which they run.
enum class ValueStep : uint8_t { kAlarm = 0, kConditions, kSchedule, kCommand, kClear, kRewrite };

class SavedValues {
 public:
  // Lists the values of one reused record: `alarm` is the alarm it is given (null: none).
  void ListRecord(const Task& task, uint64_t id, const Alarm* alarm);

  // Lists the values that the record `id` may hold from its old task (`old`, as enumerated) and
  // that the new task does not send; called after ListRecord for the same record.
  void ListLeftOver(const Task& task, uint64_t id, const ::task_parameters& old);

  // Reads the old value of every listed value, then walks the volumes of the records listed for
  // it. A value the service does not hold is remembered as unset; any other failure ends the
  // reads with 0x90044 (the client's error as reason) before anything was written.
  Common::Error Read(ScheduleManager& manager);

  // Writes every left-over value the service holds in the setter's empty form and deletes every
  // left-over volume, in the order listed; the first failure ends it with 0x90044 (the client's
  // error as reason).
  Common::Error Clear(ScheduleManager& manager);

  // False when the service held exactly `text` as the value `code` of the record `id` when it was
  // read: the value is then not sent and is forgotten, so that no undo writes it back. True
  // otherwise (also for a value that was not listed).
  bool Changes(uint32_t code, uint64_t id, const std::string& text);

  // Marks a step as started; the alarm step is started per record.
  void Started(ValueStep step, uint64_t id = 0);

  // Writes back the old value of every listed value whose step has started, and of every
  // left-over value whose clearing was tried (every one is tried); every failure is 0x90044 with
  // the record's id (WithRecordId), the failures chained in the order of the list.
  Common::Error Restore(ScheduleManager& manager) const;

  struct Value;

 private:
  void Add(Value value);
  bool HasStarted(const Value& value) const;
  Common::Error WalkVolumes(ScheduleManager& manager, uint64_t id);

  std::vector<Value> values_;
  std::vector<uint64_t> volume_walks_;  // records whose old volumes are walked, in listing order
  std::set<uint64_t> alarms_started_;
  int started_ = -1;  // the latest step started after the alarms
};

// One value: its kind, the record, the step that sends it and the old value read.
struct SavedValues::Value {
  enum class Kind : uint8_t { kNumber, kText, kHost, kVolume };
  Kind kind = Kind::kNumber;
  uint32_t code = 0;  // the setter's request code: together with id and volume, the value's key
  uint64_t id = 0;
  ValueStep step = ValueStep::kAlarm;
  std::u16string volume;  // a drive-space volume's name

  bool held = false;  // the service held a value when it was read
  bool cleared = false;  // a left-over value (step kClear) whose clearing was tried
  uint32_t number = 0;  // a number, the port of the host, or unused
  std::string text;     // a text or the host
  uint64_t delta = 0;   // a volume's delta
};

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
