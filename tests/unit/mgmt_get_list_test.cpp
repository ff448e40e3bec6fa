// The task list through ScheduleManagementGetList and the fake service: native records seeded in
// the peer come back as whole management tasks, one per GUID, sorted by the GUIDs' bytes; a
// failure leaves the caller's list as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_alarms.h"
#include "support/fake_service_extensions.h"
#include "support/mgmt_ops_fixture.h"

// These tests write records and their side values straight into the fake service, then read them
// back with ScheduleManagementGetList. The fixture holds the input GUID list and the output task
// list as members, so both survive from one call to the next. Several tests rely on that: a first
// call fills the output, and a second shows whether it was replaced or kept. GUIDs are pushed to
// the front of the input, and the start-up delay given to Seed identifies a record in the result.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

constexpr uint32_t kPolicyGuidSet = 41;
constexpr uint32_t kPolicyGuidGet = 98;
// The failure test makes both this request and 98 answer with an error, so its outcome does not
// depend on which of the two the client sends.
constexpr uint32_t kPolicyGuidOlderGet = 42;
constexpr uint32_t kRetryIntervalSet = 49;
constexpr uint32_t kRetriesMaxSet = 51;
constexpr uint32_t kReadNextByGuid = 27;
constexpr uint32_t kStartupFlag = 0x100;

// Data1 0x100 has the bytes 00 01 00 00 and so sorts before Data1 1 (01 00 00 00), although its
// text sorts after it.
const TaskGuid kLow = GuidOf(0x100, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1});
const TaskGuid kMiddle = GuidOf(0x1, 0, 0, {0, 0, 0, 0, 0, 0, 0, 2});
// Stored as FF 00 00 00, this is the highest of the three by bytes, although 0x100 is the larger
// number.
const TaskGuid kHigh = GuidOf(0xFF, 0, 0, {0, 0, 0, 0, 0, 0, 0, 3});
// Must spell the same GUID as SampleGuid(), which the first test compares with the parsed result.
constexpr const char* kPolicyText = "0A0B0C0D-0102-0304-0506-0708090A0B0C";

// The text is 36 characters plus a terminator, so 40 bytes are enough. Widening char by char is
// correct because only hex digits and hyphens occur; kLow gives
// 00000100-0000-0000-0000-000000000001.
std::u16string GuidText(const TaskGuid& g) {
  char text[40];
  std::snprintf(text, sizeof text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return std::u16string(text, text + std::strlen(text));
}

bool SameGuid(const TaskGuid& a, const TaskGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

std::u16string Text(const ScheduleManagementString& s) {
  // The length is passed explicitly, so the result does not depend on a terminator.
  return s.data == nullptr ? std::u16string() : std::u16string(s.data, s.length);
}

class GetListTest : public ManagementServiceTest {
 protected:
  void SetUp() override {
    ManagementServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp only returns from that function, so it has to be
    // checked again before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, extensions);
    InitList(guids);
    InitList(tasks);
  }
  void TearDown() override {
    ClearGuidList(guids);
    ClearTaskList(tasks);
    ManagementServiceTest::TearDown();
  }

  // A native start-up record of the task, as a deploy leaves it: command, account and the
  // values the service keeps beside it.
  uint64_t Seed(const TaskGuid& guid, uint16_t delay, uint8_t marks = 0, const char* policy = kPolicyText) {
    task_parameters t = NativeRecord(GuidText(guid), 0x1 | kStartupFlag);
    t.Delay = delay;
    t.ManagementMarks = marks;
    const std::u16string cmd = u"/usr/bin/backup --plan", app = u"/usr/bin/backup", user = u"operator";
    // std::copy adds no terminator; what follows the text is whatever NativeRecord left in the
    // field.
    std::copy(cmd.begin(), cmd.end(), t.ExecCmd);
    std::copy(app.begin(), app.end(), t.ExecApp);
    std::copy(user.begin(), user.end(), t.User);
    t.ExecDelay = 15;
    // The id keys the side values below, so the record has to be added first. Seeding one GUID
    // twice gives two records with separate ids.
    const uint64_t id = AddNative(t);
    auto lock = service.Lock();
    // Stored without a terminator, so an empty policy becomes a value of zero bytes.
    service.values()[{id, kPolicyGuidSet}] = std::vector<uint8_t>(policy, policy + std::strlen(policy));
    // The bytes 02 00 00 00 are a little-endian 2, which the first test expects as retry_count.
    for (uint32_t code : {kRetriesMaxSet, kRetryIntervalSet}) service.values()[{id, code}] = {2, 0, 0, 0};
    return id;
  }

  int32_t GetList(ScheduleErrorBlob* blob = nullptr) { return ScheduleManagementGetList(&handle, &guids, &tasks, blob); }

  // The tasks of the output list from the head's next.
  std::vector<const Task*> Tasks() const {
    // The pointers lead into the list's own nodes and are good only until the list is cleared or
    // replaced.
    std::vector<const Task*> out;
    ForEachNode(tasks, [&](const ListNode* node) { out.push_back(&NodeOf<TaskNode>(node)->task); });
    return out;
  }

  std::vector<uint16_t> Delays(const Task& task) const {
    std::vector<uint16_t> out;
    ForEachNode(task.schedule.alarms, [&](const ListNode* node) {
      // The cast is unchecked and holds because Seed creates nothing but start-up records.
      out.push_back(static_cast<const AlarmStartup*>(NodeOf<RefNode>(node)->ref.record)->delay);
    });
    return out;
  }

  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  GuidList guids{};
  TaskList tasks{};
};

TEST_F(GetListTest, RecordsComeBackAsWholeTasksSortedByGuidBytes) {
  Seed(kMiddle, 10);
  Seed(kLow, 20);
  Seed(kLow, 21);
  Seed(kHigh, 30);
  // Each push goes to the front, so the input reads kLow, kMiddle, kHigh, the reverse of the
  // expected output.
  for (const TaskGuid& g : {kHigh, kMiddle, kLow}) GuidListPushFront(guids, g);

  ASSERT_EQ(GetList(), 1);
  // Four records but three tasks: the two of kLow merge into one task with two alarms.
  ASSERT_EQ(tasks.count, 3u);
  const std::vector<const Task*> list = Tasks();
  // Descending byte order from the head's next.
  EXPECT_TRUE(SameGuid(list[0]->task_guid, kHigh));
  EXPECT_TRUE(SameGuid(list[1]->task_guid, kMiddle));
  EXPECT_TRUE(SameGuid(list[2]->task_guid, kLow));
  // Reaching the last task through head.prev also checks the backward links.
  EXPECT_TRUE(SameGuid(NodeOf<TaskNode>(tasks.head.prev)->task.task_guid, kLow));

  const Task& low = *list[2];
  EXPECT_EQ(Delays(low), (std::vector<uint16_t>{21, 20}));  // the records in reverse
  EXPECT_TRUE(SameGuid(low.policy_guid, SampleGuid()));
  EXPECT_EQ(Text(low.user_name), u"operator");
  EXPECT_EQ(low.password.length, 0u);
  EXPECT_EQ(Text(low.command_line), u"/usr/bin/backup --plan");
  EXPECT_EQ(Text(low.application), u"/usr/bin/backup");
  EXPECT_EQ(low.schedule.exec_delay, 15u);
  EXPECT_EQ(low.schedule.retry_count, 2u);
  EXPECT_EQ(low.statistics.state, 1);
  EXPECT_EQ(low.visible, 1);
  const uint8_t zeros[32] = {};
  for (const Task* t : list) EXPECT_EQ(std::memcmp(t->reserved4, zeros, sizeof zeros), 0);
  EXPECT_EQ(Delays(*list[0]), (std::vector<uint16_t>{30}));
}

TEST_F(GetListTest, AnEmptyInputEmptiesTheOutput) {
  Seed(kLow, 1);
  GuidListPushFront(guids, kLow);
  // Fills the output first, so that the later call with no GUIDs has something to remove.
  ASSERT_EQ(GetList(), 1);
  ASSERT_EQ(tasks.count, 1u);
  ClearGuidList(guids);
  ScheduleErrorBlob blob{nullptr, 0};
  ASSERT_EQ(GetList(&blob), 1);
  EXPECT_FALSE(ClientError(blob));
  ScheduleFreeMemory(blob.data);
  EXPECT_EQ(tasks.count, 0u);
  EXPECT_TRUE(ListIsEmpty(tasks));
}

TEST_F(GetListTest, GuidsWithoutUnmarkedRecordsYieldNoTask) {
  Seed(kLow, 1);
  GuidListPushFront(guids, kLow);
  ASSERT_EQ(GetList(), 1);
  ClearGuidList(guids);
  // kMiddle's only record is marked, so nothing is left to build a task from.
  Seed(kMiddle, 2, 0x1);  // carries the delete mark
  GuidListPushFront(guids, kMiddle);
  GuidListPushFront(guids, kHigh);  // unknown to the service
  ASSERT_EQ(GetList(), 1);
  EXPECT_EQ(tasks.count, 0u);
}

TEST_F(GetListTest, AGuidGivenTwiceContributesItsRecordsTwice) {
  Seed(kLow, 7);
  Seed(kLow, 8);
  GuidListPushFront(guids, kLow);
  GuidListPushFront(guids, kLow);
  ASSERT_EQ(GetList(), 1);
  ASSERT_EQ(tasks.count, 1u);
  // Two records read once for each of the two list entries make four alarms, still in a single
  // task.
  EXPECT_EQ(Delays(*Tasks()[0]), (std::vector<uint16_t>{8, 7, 8, 7}));
}

TEST_F(GetListTest, AFailingTaskLeavesTheEarlierListAsItWas) {
  Seed(kLow, 1);
  Seed(kHigh, 3);
  GuidListPushFront(guids, kLow);
  ASSERT_EQ(GetList(), 1);
  // Keeping the node's address lets the end of the test tell an untouched list from one rebuilt
  // with equal contents.
  ListNode* const first = tasks.head.next;
  ClearGuidList(guids);
  GuidListPushFront(guids, kLow);
  GuidListPushFront(guids, kHigh);

  service.AnswerStatus(kPolicyGuidGet, 7);
  service.AnswerStatus(kPolicyGuidOlderGet, 7);
  ScheduleErrorBlob blob{nullptr, 0};
  EXPECT_EQ(GetList(&blob), 0);
  // The error is decoded before the blob's memory is freed; the checks below use the decoded copy.
  const Common::Error e = ClientError(blob);
  ScheduleFreeMemory(blob.data);
  // The errors nest: the list failure wraps the policy GUID failure, which wraps the service's
  // status 7.
  EXPECT_EQ(e.Code(), kErrorGetListFailed);
  EXPECT_EQ(e.Reason().Code(), kErrorGetPolicyGuidFailed);
  EXPECT_EQ(e.Reason().Reason().Code(), ServiceErrorCode(7));
  ASSERT_EQ(tasks.count, 1u);
  ListNode* const now = tasks.head.next;  // the packed head is read by value
  EXPECT_EQ(now, first);
  EXPECT_TRUE(SameGuid(NodeOf<TaskNode>(first)->task.task_guid, kLow));
}

TEST_F(GetListTest, AFailedRecordWalkIsReportedUnchanged) {
  Seed(kLow, 1);
  GuidListPushFront(guids, kLow);
  ASSERT_EQ(GetList(), 1);
  ListNode* const first = tasks.head.next;
  service.AnswerStatus(kReadNextByGuid, 7);
  ScheduleErrorBlob blob{nullptr, 0};
  EXPECT_EQ(GetList(&blob), 0);
  const Common::Error e = ClientError(blob);
  ScheduleFreeMemory(blob.data);
  // Here the outermost code is the walk's own, with no kErrorGetListFailed around it as in the
  // policy failure.
  EXPECT_EQ(e.Code(), kErrorReadNextTaskFailed);
  EXPECT_EQ(tasks.count, 1u);
  ListNode* const now = tasks.head.next;  // the packed head is read by value
  EXPECT_EQ(now, first);
}

TEST_F(GetListTest, AnEmptyPolicyTextGivesTheZeroPolicyGuid) {
  Seed(kLow, 1, 0, "");
  GuidListPushFront(guids, kLow);
  // An empty text is not an error: the call succeeds and the task is still listed.
  ASSERT_EQ(GetList(), 1);
  ASSERT_EQ(tasks.count, 1u);
  EXPECT_TRUE(IsNullGuid(Tasks()[0]->policy_guid));
}

TEST_F(GetListTest, ReleasingTheListKeepsRecordsOtherListsStillHold) {
  Seed(kLow, 42);
  GuidListPushFront(guids, kLow);
  ASSERT_EQ(GetList(), 1);
  List kept;
  InitList(kept);
  // The reference has to be taken before the task list is cleared, while that list still keeps the
  // record alive.
  ListPushFront(kept, NodeOf<RefNode>(Tasks()[0]->schedule.alarms.head.next)->ref);
  ClearTaskList(tasks);
  const RefPtr& ref = NodeOf<RefNode>(kept.head.next)->ref;
  ASSERT_NE(ref.counter, nullptr);
  // Only the reference in kept remains, and the record must still be readable through it.
  EXPECT_EQ(*ref.counter, 1u);
  EXPECT_EQ(static_cast<const AlarmStartup*>(ref.record)->delay, 42);
  // TearDown knows nothing of this local list, so the last reference is released here.
  ClearRefList(kept);
}

}  // namespace
