// The management layer releases no heap block that still holds a task's password: deploy,
// modify, remove, the task list and the observer's record reads, with a distinctive password in
// the task and in the records that the service hands back. The old records that a failed modify
// or remove writes back leave no copy of their password on the stack either.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "product/schedule/management/mini_wrapper.h"
#include "support/freed_block_search.h"
#include "support/mgmt_write_fixture.h"
#include "support/stack_search.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Longer than the slack an allocator leaves behind a block, so that a hit is the block's own
// content and not what an earlier owner of the memory left there.
constexpr char16_t kPassword[] = u"Management-Password-0123456789-ABCDEFGH";
// The password of records the service held before an operation, when it differs from the task's.
constexpr char16_t kOldPassword[] = u"Former-Password-0123456789-IJKLMNOPQR";

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size());
}

std::vector<std::string> PasswordForms(const std::u16string& password = kPassword) {
  std::string utf8;
  Common::Utf16ToUtf8(utf8, password.c_str(), password.size());
  return {utf8, Utf16Bytes(password)};
}

class ManagementPasswordWipe : public TaskWriterTest {
 protected:
  void SetUp() override {
    TaskWriterTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    SetUser(u"operator", kPassword);
  }

  template <typename Call>
  int FreedBlocksWithPassword(Call&& call) {
    return FreedBlocks::CountWhile(PasswordForms(), std::forward<Call>(call));
  }

  // Seeds `count` committed records of the sample task that carry the password, as the service
  // holds a deployed task with an account.
  void SeedRecordsWithPassword(int count, const std::u16string& password = kPassword) {
    for (int i = 0; i < count; ++i) {
      task_parameters t = NativeRecord(kSampleGuidText, 0x1 | kStartupTrigger);
      t.Delay = static_cast<uint16_t>(10 * (i + 1));
      t.ManagementMarks = 0x2;
      t.Product = 7;
      const std::u16string user = u"operator";
      std::copy(user.begin(), user.end(), t.User);
      std::copy(password.begin(), password.end(), t.Password);
      const uint64_t id = AddNative(t);
      auto lock = service.Lock();
      service.values()[{id, kPolicyGuidSetCode}] =
          std::vector<uint8_t>(kSamplePolicyText, kSamplePolicyText + std::strlen(kSamplePolicyText));
    }
  }

  // Runs `operation` against `records` seeded records with the old password, failing at each of
  // the first requests in turn, on a stack that is searched once it has returned: no run leaves
  // the old password there. Answers how many runs wrote an old record back after the failure (a
  // create request carrying the old password that came after the failed request).
  int FailedRunsLeaveNoOldPasswordOnTheStack(int records, const std::function<void()>& operation) {
    int write_backs = 0;
    const std::string old_record_bytes = Utf16Bytes(kOldPassword);
    for (size_t k = 1; k <= 12; ++k) {
      SCOPED_TRACE(k);
      ResetService();
      SeedRecordsWithPassword(records, kOldPassword);
      service.ClearLog();
      service.FailNthRequest(k, 1450);
      EXPECT_EQ(StackSearch::CountAfter(PasswordForms(kOldPassword), operation), 0)
          << "copies of the old password left on the stack by the run failing at request " << k;
      service.ClearFaults();
      bool wrote_back = false;
      for (const Request& request : service.Requests()) {
        const std::string bytes(request.bytes.begin(), request.bytes.end());
        wrote_back = wrote_back || (request.serial > k && request.code() == kCreateCode &&
                                    bytes.find(old_record_bytes) != std::string::npos);
      }
      write_backs += wrote_back ? 1 : 0;
    }
    return write_backs;
  }

  bool StoredRecordsHoldThePassword() {
    for (const auto& item : TaskRecords())
      if (FieldText(item.second.Password) == kPassword) return true;
    return false;
  }
};

TEST_F(ManagementPasswordWipe, TheSearchSeesBlocksThatTheLibraryFrees) {
  // A model string freed without wiping would be found: the search reaches the library's frees.
  ScheduleManagementString copy = NewText(kPassword);
  const int found = FreedBlocksWithPassword([&] {
    ScheduleFreeMemory(copy.data);
  });
#if SCHEDULE_TEST_SEARCHES_FREE
  EXPECT_EQ(found, 1);
#else
  EXPECT_EQ(found, 0);
#endif
}

TEST_F(ManagementPasswordWipe, AStringThatHeldThePasswordIsWipedWhenReplaced) {
  // A longer text than the buffer holds moves the string into a new buffer: the old one, which
  // held the password, goes back wiped.
  ScheduleManagementString text = NewText(kPassword);
  const char16_t* const before = text.data;
  const std::u16string longer(2 * text.capacity, u'x');
  EXPECT_EQ(FreedBlocksWithPassword([&] { AssignString(text, longer.data(), longer.size()); }), 0)
      << "the replaced buffer went back to the allocator holding the password";
  EXPECT_NE(text.data, before);
  EXPECT_EQ(std::u16string(text.data, text.length), longer);
  FreeString(text);
}

TEST_F(ManagementPasswordWipe, DeployOfATaskWithAlarmsAndOfASingleRecord) {
  for (int alarms : {0, 2}) {
    SCOPED_TRACE(alarms);
    ResetService();
    for (int i = 0; i < alarms; ++i) AddStartupAlarm(static_cast<uint16_t>(10 + i));
    ErrorRecord error;
    int32_t deployed = 0;
    EXPECT_EQ(FreedBlocksWithPassword([&] { deployed = ScheduleManagementDeploy(&handle, &task, error.get()); }), 0);
    ASSERT_EQ(deployed, 1) << std::hex << error.code();
    EXPECT_TRUE(StoredRecordsHoldThePassword());  // sent as it was
  }
}

TEST_F(ManagementPasswordWipe, ModifyRemoveAndTheTaskList) {
  SeedRecordsWithPassword(2);
  AddStartupAlarm(5);
  AddStartupAlarm(6);
  AddStartupAlarm(7);
  ErrorRecord error;
  int32_t modified = 0;
  EXPECT_EQ(FreedBlocksWithPassword([&] { modified = ScheduleManagementModify(&handle, &task, error.get()); }), 0);
  ASSERT_EQ(modified, 1) << std::hex << error.code();
  EXPECT_TRUE(StoredRecordsHoldThePassword());

  // The task list reads the records back (the password never goes into the model task).
  GuidList ids;
  TaskList tasks;
  InitList(ids);
  InitList(tasks);
  int32_t found = 0;
  int32_t listed = 0;
  EXPECT_EQ(FreedBlocksWithPassword([&] {
              found = ScheduleManagementGetIDs(&handle, 1, &ids, nullptr);
              listed = ScheduleManagementGetList(&handle, &ids, &tasks, error.get());
            }),
            0);
  EXPECT_EQ(found, 1);
  EXPECT_EQ(listed, 1) << std::hex << error.code();
  EXPECT_EQ(FreedBlocksWithPassword([&] {
              ClearTaskList(tasks);
              ClearGuidList(ids);
            }),
            0);

  const TaskGuid guid = task.task_guid;
  int32_t removed = 0;
  EXPECT_EQ(FreedBlocksWithPassword([&] { removed = ScheduleManagementRemove(&handle, &guid, error.get()); }), 0);
  EXPECT_EQ(removed, 1) << std::hex << error.code();
  EXPECT_TRUE(TaskRecords().empty());
}

TEST_F(ManagementPasswordWipe, ModifyThatFailsRestoresWithoutLeavingThePasswordBehind) {
  SeedRecordsWithPassword(2);
  AddStartupAlarm(5);
  // Each request in turn fails once; every run frees nothing that holds the password.
  for (size_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    service.ClearLog();
    service.FailNthRequest(k, 1450);
    ErrorRecord error;
    EXPECT_EQ(FreedBlocksWithPassword([&] { (void)ScheduleManagementModify(&handle, &task, error.get()); }), 0);
    service.ClearFaults();
  }
}

TEST_F(ManagementPasswordWipe, ModifyThatFailsWritesTheOldRecordsBackWithoutACopyOnTheStack) {
  AddStartupAlarm(5);
  EXPECT_GT(FailedRunsLeaveNoOldPasswordOnTheStack(2,
                                                   [&] {
                                                     ErrorRecord error;
                                                     (void)ScheduleManagementModify(&handle, &task, error.get());
                                                   }),
            0);
}

TEST_F(ManagementPasswordWipe, RemoveThatFailsWritesTheOldRecordsBackWithoutACopyOnTheStack) {
  const TaskGuid guid = task.task_guid;
  EXPECT_GT(FailedRunsLeaveNoOldPasswordOnTheStack(3,
                                                   [&] {
                                                     ErrorRecord error;
                                                     (void)ScheduleManagementRemove(&handle, &guid, error.get());
                                                   }),
            0);
}

TEST_F(ManagementPasswordWipe, DeployAndRemoveThatFailAtAnyRequest) {
  AddStartupAlarm(5);
  AddStartupAlarm(6);
  const TaskGuid guid = task.task_guid;
  for (size_t k = 1; k <= 12; ++k) {
    SCOPED_TRACE(k);
    ResetService();
    service.FailNthRequest(k, 1450);
    ErrorRecord error;
    EXPECT_EQ(FreedBlocksWithPassword([&] { (void)ScheduleManagementDeploy(&handle, &task, error.get()); }), 0);
    ResetService();
    SeedRecordsWithPassword(3);
    service.FailNthRequest(k, 1450);
    EXPECT_EQ(FreedBlocksWithPassword([&] { (void)ScheduleManagementRemove(&handle, &guid, error.get()); }), 0);
  }
}

TEST_F(ManagementPasswordWipe, RecordReadsOfTheObserver) {
  SeedRecordsWithPassword(1);
  const uint64_t id = TaskRecords().begin()->first;
  TaskGuid guid{};
  bool read = false;
  EXPECT_EQ(FreedBlocksWithPassword([&] { read = ReadManagedTask(manager(), &id, &guid); }), 0);
  EXPECT_TRUE(read);
  EXPECT_EQ(std::memcmp(&guid, &task.task_guid, sizeof guid), 0);
}

}  // namespace
