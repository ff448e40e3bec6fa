// Fixture of the record-conversion tests: the fake service with its task and extension handlers,
// and a manager connected to it whose address is the connection handle of the conversions.
//
// Also builds native entries and condition records, and reads what the service stored.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/schedule_manager.h"
#include "support/fake_service_extensions.h"
#include "support/service_fixture.h"

namespace ScheduleTest {

class ConversionTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    SchedulerVer3::ScheduleManagement::ManagerConstruct(manager, 1, 0);
    constructed = true;
    ASSERT_EQ(ScheduleConnectLocal(SchedulerVer3::ScheduleManagement::Connection(manager), nullptr, 0), 1);
  }

  void TearDown() override {
    if (constructed) SchedulerVer3::ScheduleManagement::ManagerDestruct(manager);
    ServiceTest::TearDown();
  }

  // A text value the service keeps for the task under the setter's code, or "<unset>".
  std::string StoredText(uint64_t id, uint32_t set_code) {
    auto lock = service.Lock();
    auto it = service.values().find({id, set_code});
    if (it == service.values().end()) return "<unset>";
    return std::string(it->second.begin(), it->second.end());
  }
  void StoreText(uint64_t id, uint32_t set_code, const std::string& text) {
    auto lock = service.Lock();
    service.values()[{id, set_code}] = std::vector<uint8_t>(text.begin(), text.end());
  }
  // A number value; true when set.
  bool StoredNumber(uint64_t id, uint32_t set_code, uint32_t* value) {
    auto lock = service.Lock();
    auto it = service.values().find({id, set_code});
    if (it == service.values().end() || it->second.size() < 4) return false;
    std::memcpy(value, it->second.data(), 4);
    return true;
  }
  void StoreNumber(uint64_t id, uint32_t set_code, uint32_t value) {
    auto lock = service.Lock();
    std::vector<uint8_t> bytes(4);
    std::memcpy(bytes.data(), &value, 4);
    service.values()[{id, set_code}] = bytes;
  }
  size_t CountRequests(uint32_t code) {
    size_t n = 0;
    for (const Request& r : service.Requests()) n += r.code() == code ? 1 : 0;
    return n;
  }
  // An entry with a fresh record that the service already knows under an id.
  SchedulerVer3::ScheduleManagement::SharedEntry StoredEntry() {
    auto entry = std::make_shared<SchedulerVer3::ScheduleManagement::NativeTaskEntry>();
    entry->record = SchedulerVer3::ScheduleManagement::NewNativeRecord();
    entry->id = service.AddTask(u"{stored}");
    return entry;
  }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  SchedulerVer3::ScheduleManagement::ScheduleManager manager{};
  bool constructed = false;
};

// A UTF-16 text of the model as std::u16string (length units).
inline std::u16string TextOf(const ScheduleManagementString& s) {
  return s.data == nullptr ? std::u16string() : std::u16string(s.data, s.length);
}

// A model string holding `text`; the caller frees it (FreeString) or hands it to a record.
inline ScheduleManagementString MakeText(const std::u16string& text) {
  ScheduleManagementString s{nullptr, 0, 0};
  SchedulerVer3::ScheduleManagement::AssignString(s, text.data(), text.size());
  return s;
}

}  // namespace ScheduleTest
