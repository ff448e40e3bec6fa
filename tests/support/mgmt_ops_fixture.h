// Fixture of the management-operation tests: the fake service with its run, wait and service
// handlers, and a manager (product 7) connected to it. Native records are seeded as
// task_parameters values.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "product/schedule/management/schedule_manager.h"
#include "schedule.h"
#include "support/fake_service_run.h"
#include "support/fake_service_service.h"
#include "support/service_fixture.h"

namespace ScheduleTest {

// A service status turned into an error by the client: 0x90000 | (status + 2000).
constexpr uint32_t ServiceErrorCode(uint32_t status) { return 0x90000u + status + 2000; }

inline TaskRecord RecordBytes(const task_parameters& t) {
  TaskRecord r;
  std::memcpy(r.data(), &t, r.size());
  return r;
}

inline task_parameters RecordOf(const TaskRecord& r) {
  task_parameters t;
  std::memcpy(static_cast<void*>(&t), r.data(), sizeof t);
  return t;
}

// A zero record with the Guid text and Flags given.
inline task_parameters NativeRecord(const std::u16string& guid, uint32_t flags = 0x1) {
  task_parameters t;
  std::memset(static_cast<void*>(&t), 0, sizeof t);
  t.Flags = flags;
  for (size_t i = 0; i < guid.size() && i < 255; ++i) t.Guid[i] = guid[i];
  return t;
}

inline ScheduleManagementGuid GuidOf(uint32_t d1, uint16_t d2, uint16_t d3, std::initializer_list<uint8_t> d4) {
  ScheduleManagementGuid g{};
  g.Data1 = d1;
  g.Data2 = d2;
  g.Data3 = d3;
  size_t i = 0;
  for (uint8_t b : d4) g.Data4[i++] = b;
  return g;
}

// The GUID 0A0B0C0D-0102-0304-0506-0708090A0B0C and its text.
inline ScheduleManagementGuid SampleGuid() {
  return GuidOf(0x0A0B0C0D, 0x0102, 0x0304, {5, 6, 7, 8, 9, 10, 11, 12});
}
constexpr const char16_t* kSampleGuidText = u"0A0B0C0D-0102-0304-0506-0708090A0B0C";

class ManagementServiceTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    run = std::make_shared<RunState>();
    InstallRunHandlers(service, run);
    services = std::make_shared<ServiceState>();
    InstallServiceHandlers(service, services);
    ScheduleManagementInit(&handle, 7, 0);
    ASSERT_NE(handle, 0u);
    ASSERT_EQ(ScheduleManagementConnectLocal(&handle, nullptr), 1);
  }

  void TearDown() override {
    ScheduleManagementDestroy(&handle);
    ServiceTest::TearDown();
  }

  SchedulerVer3::ScheduleManagement::ScheduleManager& manager() {
    return *SchedulerVer3::ScheduleManagement::ManagerOf(&handle);
  }

  uint64_t AddNative(const task_parameters& t, uint32_t user = 0) { return service.AddTask(RecordBytes(t), user); }

  task_parameters Stored(uint64_t id) {
    auto lock = service.Lock();
    return RecordOf(service.tasks().at(id));
  }

  size_t CountRequests(uint32_t code) const {
    size_t n = 0;
    for (const Request& r : service.Requests()) n += r.code() == code ? 1 : 0;
    return n;
  }

  std::shared_ptr<RunState> run;
  std::shared_ptr<ServiceState> services;
  uint64_t handle = 0;
};

}  // namespace ScheduleTest
