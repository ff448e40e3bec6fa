// Fixture of the tests of the task writers (deploy, modify, remove) through the exports and the
// fake service: a connected manager (product 7) with the task, extension, run and service
// handlers, a management task with the sample GUID, and readers of what the service holds.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "support/error_record.h"
#include "support/fake_service_extensions.h"
#include "support/mgmt_ops_fixture.h"

namespace ScheduleTest {

constexpr uint32_t kCreateCode = 0;
constexpr uint32_t kDeleteCode = 1;
constexpr uint32_t kPolicyGuidSetCode = 41;
constexpr uint32_t kStartupTrigger = 0x100;  // Flags bit of a start-up record
constexpr size_t kMarksOffset = 3327;

inline std::u16string FieldText(const ScheduleWChar* field) {
  std::u16string out;
  for (size_t i = 0; i < SCHEDULE_TEXT_UNITS && field[i] != 0; ++i) out.push_back(field[i]);
  return out;
}

inline ScheduleManagementString NewText(const std::u16string& text) {
  ScheduleManagementString s{nullptr, 0, 0};
  SchedulerVer3::ScheduleManagement::AssignString(s, text.data(), text.size());
  return s;
}

class TaskWriterTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    SchedulerVer3::ScheduleManagement::InitManagementTask(task);
    task.task_guid = SampleGuid();
    task.policy_guid = GuidOf(0x11223344, 0x5566, 0x7788, {0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xF0, 0x01});
  }
  void TearDown() override {
    SchedulerVer3::ScheduleManagement::ClearManagementTask(task);
    ManagementServiceTest::TearDown();
  }

  // A new alarm record of `kind` at the front of the task's alarms; the task holds its only
  // reference.
  template <typename Record>
  Record& AddAlarm(uint32_t kind) {
    using namespace SchedulerVer3::ScheduleManagement;
    auto* alarm = NewAlarm<Record>(kind);
    RefPtr ref{nullptr, nullptr};
    AdoptRecord(ref, alarm);
    ListPushFront(task.schedule.alarms, ref);
    ReleaseAlarmRef(ref);
    return *alarm;
  }
  // A new zero-filled condition record of `kind` (with its destroy callback) at the front of the
  // task's conditions; the task holds its only reference.
  template <typename Record>
  Record& AddCondition(uint32_t kind, SchedulerVer3::ScheduleManagement::DestroyRecordFunction destroy = nullptr) {
    using namespace SchedulerVer3::ScheduleManagement;
    auto* condition = static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)));
    std::memset(static_cast<void*>(condition), 0, sizeof(Record));
    condition->header.kind = kind;
    condition->header.destroy = destroy;
    RefPtr ref{nullptr, nullptr};
    AdoptRecord(ref, condition);
    ListPushFront(task.schedule.conditions, ref);
    ReleaseConditionRef(ref);
    return *condition;
  }
  // A drive-space alarm at the front of the task's alarms, naming `names` with the values
  // `first_value`, `first_value` + 1, ...
  void AddDriveSpaceAlarm(std::initializer_list<const char16_t*> names, uint64_t first_value) {
    using namespace SchedulerVer3::ScheduleManagement;
    auto& alarm = AddAlarm<AlarmDriveSpace>(kAlarmDriveSpace);
    uint64_t value = first_value;
    for (const char16_t* name : names) {
      auto* node = static_cast<VolumeNode*>(ScheduleAllocMemory(sizeof(VolumeNode)));
      std::memset(static_cast<void*>(node), 0, sizeof(VolumeNode));
      LinkFront(alarm.volumes, &node->links);
      node->value = value++;
      AssignString(node->volume, name);
    }
  }
  // The task emptied again: the sample GUID and the policy it had, nothing else.
  void ClearTask() {
    using namespace SchedulerVer3::ScheduleManagement;
    const TaskGuid policy = task.policy_guid;
    ClearManagementTask(task);
    InitManagementTask(task);
    task.task_guid = SampleGuid();
    task.policy_guid = policy;
  }
  void AddStartupAlarm(uint16_t delay) {
    AddAlarm<SchedulerVer3::ScheduleManagement::AlarmStartup>(SchedulerVer3::ScheduleManagement::kAlarmStartup)
        .delay = delay;
  }
  void SetUser(const std::u16string& name, const std::u16string& password) {
    SchedulerVer3::ScheduleManagement::FreeString(task.user_name);
    SchedulerVer3::ScheduleManagement::FreeString(task.password);
    task.user_name = NewText(name);
    task.password = NewText(password);
  }

  // A committed start-up record of the sample task, as a deploy leaves it.
  uint64_t SeedRecord(uint16_t delay, uint8_t state = 0, uint32_t flags = 0x1 | kStartupTrigger,
                      uint8_t marks = 0x2) {
    task_parameters t = NativeRecord(kSampleGuidText, flags);
    t.Delay = delay;
    t.State = state;
    t.ManagementMarks = marks;
    t.Product = 7;
    return AddNative(t);
  }

  // Every record the service holds with the sample GUID text, by id.
  std::map<uint64_t, task_parameters> TaskRecords() {
    std::map<uint64_t, task_parameters> out;
    auto lock = service.Lock();
    for (const auto& item : service.tasks()) {
      const task_parameters t = RecordOf(item.second);
      if (FieldText(t.Guid) == kSampleGuidText) out.emplace(item.first, t);
    }
    return out;
  }
  std::map<uint64_t, TaskRecord> TaskBytes() {
    std::map<uint64_t, TaskRecord> out;
    auto lock = service.Lock();
    for (const auto& item : service.tasks())
      if (FieldText(RecordOf(item.second).Guid) == kSampleGuidText) out.emplace(item.first, item.second);
    return out;
  }
  // The ids of the records of the sample task that the management reads see (no delete mark).
  std::vector<uint64_t> VisibleIds() {
    std::vector<uint64_t> out;
    for (const auto& item : TaskRecords())
      if ((item.second.ManagementMarks & 0x1) == 0) out.push_back(item.first);
    return out;
  }
  std::string PolicyOf(uint64_t id) {
    auto lock = service.Lock();
    auto it = service.values().find({id, kPolicyGuidSetCode});
    return it == service.values().end() ? "<unset>" : std::string(it->second.begin(), it->second.end());
  }
  // Forgets every task, value and fault and the request log.
  void ResetService() {
    service.ClearFaults();
    {
      auto lock = service.Lock();
      service.tasks().clear();
      service.values().clear();
    }
    service.ClearLog();
  }
  // Requests since the log was last cleared.
  size_t Logged() const { return service.RequestCount(); }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  SchedulerVer3::ScheduleManagement::Task task{};
};

inline constexpr const char* kSamplePolicyText = "11223344-5566-7788-99AA-BBCCDDEEF001";

}  // namespace ScheduleTest
