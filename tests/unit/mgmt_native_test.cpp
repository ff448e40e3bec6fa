// Native records of management tasks against the fake service: GUID texts, the record routines,
// the record walks and ScheduleManagementGetIDs.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/mini_wrapper.h"
#include "product/schedule/management/sch_mapi_enumeration.h"
#include "support/mgmt_ops_fixture.h"

// Drives the native task layer end to end: a test seeds the fake service with AddNative, runs a
// routine or a walk, then checks the outcome in three places: the stored record, the request log
// and the error chain. The record routines take one map element at a time and gather their results
// and first failure in a shared request or settings object, so the loops over the map are the
// tests' own. The walks fill such a map themselves, and ScheduleManagementGetIDs turns one into a
// GUID list. The log is cleared after seeding wherever requests are counted. Strings and GUID
// lists are released by hand.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

std::u16string Text(const String& s) { return std::u16string(s.data, s.length); }

// Starts from an empty String, so AssignString has no earlier buffer to deal with. The caller owns
// the result and releases it with FreeString.
String MakeString(const std::u16string& text) {
  String s{nullptr, 0, 0};
  AssignString(s, text.data(), text.size());
  return s;
}

// Copies the GUIDs by value in node order, so the vector stays usable after the list is refilled
// or cleared.
std::vector<TaskGuid> ListOf(const GuidList& list) {
  std::vector<TaskGuid> out;
  ForEachNode(list, [&](const ListNode* node) { out.push_back(NodeOf<GuidNode>(node)->guid); });
  return out;
}

bool SameGuid(const TaskGuid& a, const TaskGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// ---- GUID texts ----

TEST(TaskGuidText, FormatsUpperCaseFieldsInMemoryOrder) {
  const TaskGuid guid = SampleGuid();
  String text{nullptr, 0, 0};
  FormatTaskGuid(&text, &guid);
  EXPECT_EQ(Text(text), kSampleGuidText);
  // 36 is 32 hex digits plus 4 dashes. The length leaves the terminator out, while the capacity of
  // 37 includes it.
  EXPECT_EQ(text.length, 36u);
  EXPECT_EQ(text.capacity, 37u);
  EXPECT_EQ(text.data[36], 0);
  FreeString(text);

  // Each field has its top bit set, so a sign-extended value would show up as extra F digits: the
  // byte 0xFF must print as FF.
  const TaskGuid high = GuidOf(0xFEDCBA98, 0xABCD, 0xEF01, {0xFF, 0xEE, 0xDD, 0xCC, 0xBB, 0xAA, 0x99, 0x88});
  FormatTaskGuid(&text, &high);
  EXPECT_EQ(Text(text), u"FEDCBA98-ABCD-EF01-FFEE-DDCCBBAA9988");
  FreeString(text);
}

// The eleven fields are Data1, Data2, Data3 and the eight trailing bytes, each scanned on its own.
// A text cut after 0506 yields only five of them, and a wrong separator after the first group
// yields one.
TEST(TaskGuidText, ScansEitherCaseAndNeedsAllElevenFields) {
  struct Case {
    const char* text;
    bool ok;
  };
  const Case cases[] = {
      {"0A0B0C0D-0102-0304-0506-0708090A0B0C", true},
      {"0a0b0c0d-0102-0304-0506-0708090a0b0c", true},
      {"0A0B0C0D-0102-0304-0506-0708090A0B", false},  // stops after the tenth field
      {"", false},
      {"0A0B0C0D-0102-0304-0506", false},
      {"0A0B0C0D+0102-0304-0506-0708090A0B0C", false},
  };
  for (const Case& c : cases) {
    // Preset to a nonzero value, so that the zero GUID expected after a failed scan is seen to be
    // written. Fields read before the failure must not remain in it.
    TaskGuid out = GuidOf(1, 2, 3, {4});
    EXPECT_EQ(ScanTaskGuid(c.text, &out), c.ok) << c.text;
    EXPECT_TRUE(SameGuid(out, c.ok ? SampleGuid() : TaskGuid{})) << c.text;
  }
}

// ---- Reading the GUID of one native task ----

using NativeRecordTest = ManagementServiceTest;

TEST_F(NativeRecordTest, ReadManagedTaskGivesTheGuidOfTheTextInEitherCase) {
  const uint64_t upper = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t lower = AddNative(NativeRecord(u"0a0b0c0d-0102-0304-0506-0708090a0b0c"));
  const uint64_t short_text = AddNative(NativeRecord(u"0A0B0C0D-0102-0304-0506-0708090A0B"));
  const uint64_t no_text = AddNative(NativeRecord(u""));

  TaskGuid out{};
  EXPECT_TRUE(ReadManagedTask(manager(), &upper, &out));
  EXPECT_TRUE(SameGuid(out, SampleGuid()));
  out = {};
  EXPECT_TRUE(ReadManagedTask(manager(), &lower, &out));
  EXPECT_TRUE(SameGuid(out, SampleGuid()));
  // The nonzero preset shows that a record with an unusable text clears the output as well as
  // returning false.
  out = GuidOf(9, 9, 9, {9});
  EXPECT_FALSE(ReadManagedTask(manager(), &short_text, &out));
  EXPECT_TRUE(SameGuid(out, TaskGuid{}));
  out = GuidOf(9, 9, 9, {9});
  EXPECT_FALSE(ReadManagedTask(manager(), &no_text, &out));
  EXPECT_TRUE(SameGuid(out, TaskGuid{}));
}

TEST_F(NativeRecordTest, ReadManagedTaskOfAMissingTaskLeavesTheGuidAlone) {
  const uint64_t missing = 77;
  // With no record there is no text to scan, so the output keeps its preset. A caller gets false
  // here as it does for a bad text; only the GUID tells the two apart.
  TaskGuid out = GuidOf(9, 9, 9, {9});
  EXPECT_FALSE(ReadManagedTask(manager(), &missing, &out));
  EXPECT_TRUE(SameGuid(out, GuidOf(9, 9, 9, {9})));
}

// ---- Sequence routines ----

TEST_F(NativeRecordTest, DeleteTriesEveryElementAndKeepsTheFailure) {
  NativeTaskMap map;
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t c = AddNative(NativeRecord(kSampleGuidText));
  for (uint64_t id : {a, b, c}) map[id] = NewNativeRecord();
  service.ClearLog();
  // The failure hits the first delete, which must be the one for task a: the checks below rely on
  // the map visiting its ids in ascending order.
  service.FailNthRequest(1, 1234);

  DeleteRequest request;
  request.manager = &manager();
  for (auto& element : map) DeleteNativeTask(request, element);

  // Three delete requests went out although the first failed, so an error already held in the
  // request does not stop the later elements.
  EXPECT_EQ(CountRequests(1), 3u);
  // The task table is read directly here, so the service's lock is held for these three lookups
  // and released before the error checks.
  auto lock = service.Lock();
  EXPECT_EQ(service.tasks().count(a), 1u);
  EXPECT_EQ(service.tasks().count(b), 0u);
  EXPECT_EQ(service.tasks().count(c), 0u);
  lock.unlock();
  // The two later successes leave the failure of the first delete in place. The outer code names
  // the failed operation and its reason carries the service's own status.
  EXPECT_EQ(request.error.Code(), kErrorDeleteTaskApiFailed);
  EXPECT_EQ(request.error.Reason().Code(), ServiceErrorCode(1234));
  EXPECT_STREQ(request.error.head()->location.file, "product/schedule/management/mini_wrapper");
  EXPECT_STREQ(request.error.head()->location.function, "operator()");
}

TEST_F(NativeRecordTest, MarkedRewriteAppliesMasksAccountAndMarks) {
  task_parameters seed = NativeRecord(kSampleGuidText, 0x8000 | 0x10 | 0x1);
  seed.FlagsEx = 0x100;
  seed.Product = 4;
  for (int i = 0; i < 5; ++i) seed.User[i] = u'x';
  const uint64_t id = AddNative(seed);
  NativeTaskMap map;
  // The element receives a copy of the stored record, so the masks below act on the seeded bits:
  // Flags starts as 0x8011.
  map[id] = NewNativeRecord();
  *map[id] = Stored(id);

  RewriteSettings settings;
  settings.manager = &manager();
  settings.clear_flags = {0x10};
  settings.clear_flags_ex = {0x100};
  settings.set_flags_ex2 = {0x40};
  // Longer than the User field can take, to exercise the cut.
  settings.user_name = MakeString(std::u16string(300, u'u'));
  settings.password = MakeString(u"secret");
  settings.ignore_policy = 1;
  settings.logon_as_service = 1;
  settings.ordered_run = 2;
  for (auto& element : map) WriteMarkedTask(settings, element);

  ASSERT_EQ(settings.error.Code(), 0u);
  ASSERT_EQ(settings.written, std::vector<uint64_t>{id});
  const task_parameters stored = Stored(id);
  // The unary plus hands the macro a copy of the field instead of a reference to it. Traced:
  // 0x8011 without 0x10 is 0x8001, without 0x8000 is 0x1, and with 0x400 is 0x401.
  EXPECT_EQ(+stored.Flags, 0x1u | 0x400u);  // 0x10 and 0x8000 cleared, account flag set
  EXPECT_EQ(+stored.FlagsEx, 0x20000000u | 0x8u);
  EXPECT_EQ(+stored.FlagsEx2, 0x40u | 0x2u);
  // This mark is the one that keeps a record out of the walks, so a rewritten task is no longer
  // found by them.
  EXPECT_EQ(stored.ManagementMarks & 0x1, 0x1);
  EXPECT_EQ(stored.FlagsLater & 0x1, 0u);
  // Of the 300 units given, 255 are kept and index 255 holds the terminator. The five seeded x
  // units are overwritten.
  for (int i = 0; i < 255; ++i) ASSERT_EQ(stored.User[i], u'u') << i;
  EXPECT_EQ(stored.User[255], 0);
  // Built from a range of exactly six units, so the terminator needs its own check.
  EXPECT_EQ(std::u16string(stored.Password, stored.Password + 6), u"secret");
  EXPECT_EQ(stored.Password[6], 0);
  FreeString(settings.user_name);
  FreeString(settings.password);
}

TEST_F(NativeRecordTest, MarkedRewriteWithoutUserKeepsTheFieldAndOrderedRunOnlyForProductFour) {
  task_parameters other = NativeRecord(kSampleGuidText);
  other.Product = 3;
  // Stands for an account already in the record; with no user name in the settings, the rewrite
  // must carry it over.
  other.User[0] = u'k';
  task_parameters four = NativeRecord(kSampleGuidText);
  four.Product = 4;
  const uint64_t a = AddNative(other);
  const uint64_t b = AddNative(four);
  NativeTaskMap map;
  for (uint64_t id : {a, b}) {
    map[id] = NewNativeRecord();
    *map[id] = Stored(id);
  }
  RewriteSettings settings;
  settings.manager = &manager();
  settings.ordered_run = 2;
  for (auto& element : map) WriteMarkedTask(settings, element);

  ASSERT_EQ(settings.error.Code(), 0u);
  // Written ids are appended in the order the elements are passed. The extra parentheses keep the
  // macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ((std::vector<uint64_t>{a, b}), settings.written);
  EXPECT_EQ(Stored(a).User[0], u'k');
  EXPECT_EQ(Stored(a).FlagsLater & 0x1, 0x1u);
  // The same ordered_run value of 2 leaves this bit clear for product 3 and sets it for product 4.
  EXPECT_EQ(Stored(a).FlagsEx2 & 0x2, 0u);
  EXPECT_EQ(Stored(b).FlagsEx2 & 0x2, 0x2u);
}

TEST_F(NativeRecordTest, MarkedRewriteStopsWhenThePolicyGuidCannotBeSet) {
  const uint64_t id = AddNative(NativeRecord(kSampleGuidText));
  NativeTaskMap map;
  map[id] = NewNativeRecord();
  RewriteSettings settings;
  settings.manager = &manager();
  settings.policy_guid = MakeString(u"policy");
  service.ClearLog();
  // Makes the request that sets the policy GUID fail with status 77, while other requests are
  // answered as usual.
  service.AnswerStatus(41, 77);
  for (auto& element : map) WriteMarkedTask(settings, element);
  EXPECT_EQ(settings.error.Code(), kErrorSetPolicyGuidFailed);
  EXPECT_EQ(settings.error.Reason().Code(), ServiceErrorCode(77));
  // No write request was sent: the policy GUID is set before the record is written, and its
  // failure ends the rewrite of that task, which is then not listed as written.
  EXPECT_EQ(CountRequests(0), 0u);
  EXPECT_TRUE(settings.written.empty());
  FreeString(settings.policy_guid);
}

TEST_F(NativeRecordTest, CreateWritesNewRecordsMarkedAndOnlyMapsStoredOnes) {
  NativeTaskMap map;
  CreateRequest request;
  request.manager = &manager();
  request.map = &map;
  request.clear_flags = {0x2};
  request.set_flags = {0x1};
  request.guid_text = MakeString(kSampleGuidText);

  // An entry without the 0x2 mark counts as new: it is written to the service and mapped under the
  // id that comes back.
  auto fresh = std::make_shared<NativeTaskEntry>();
  fresh->record = NewNativeRecord();
  fresh->record->Flags = 0x2;
  auto stored = std::make_shared<NativeTaskEntry>();
  // Wider than 32 bits, so an id narrowed on its way into the map would turn into 9 and the lookup
  // below would fail.
  stored->id = 0x500000009ull;
  stored->record = NewNativeRecord();
  // The 0x2 mark says the service already holds this record, so it is only put into the map, which
  // is why a single write is counted for the two entries.
  stored->record->ManagementMarks = 0x2;
  service.ClearLog();
  CreateNativeTask(request, fresh);
  CreateNativeTask(request, stored);

  ASSERT_EQ(request.error.Code(), 0u);
  EXPECT_EQ(CountRequests(0), 1u);
  ASSERT_EQ(map.size(), 2u);
  // The map shares the entry's record; the pointers are equal, not just the contents.
  EXPECT_EQ(map.at(stored->id), stored->record);
  // The service chooses the new id, so it is found as the key that is not stored->id, whichever of
  // the two sorts first.
  const uint64_t new_id = map.begin()->first == stored->id ? std::next(map.begin())->first : map.begin()->first;
  const task_parameters written = Stored(new_id);
  EXPECT_EQ(+written.Flags, 0x1u);
  // The record started with no marks and was written with both 0x1 and 0x2.
  EXPECT_EQ(written.ManagementMarks, 0x3);
  EXPECT_EQ(std::u16string(written.Guid), kSampleGuidText);

  // Marked as stored but given no id, so it can be neither written nor mapped. The error has no
  // reason below it because no service request failed.
  auto without_id = std::make_shared<NativeTaskEntry>();
  without_id->record = NewNativeRecord();
  without_id->record->ManagementMarks = 0x2;
  CreateRequest second;
  second.manager = &manager();
  second.map = &map;
  CreateNativeTask(second, without_id);
  EXPECT_EQ(second.error.Code(), kErrorTaskIdInvalid);
  EXPECT_FALSE(second.error.Reason());
  FreeString(request.guid_text);
}

TEST_F(NativeRecordTest, CollectGivesARecordWithoutGuidTextANewGuid) {
  const uint64_t id = AddNative(NativeRecord(u""));
  NativeTaskMap map;
  ASSERT_EQ(GetNativeTasks(manager(), map).Code(), 0u);
  CollectRequest request;
  request.manager = &manager();
  request.selector = 1;
  for (auto& element : map) CollectTaskGuid(request, element);
  ASSERT_EQ(request.error.Code(), 0u);
  ASSERT_EQ(request.guids.size(), 1u);
  EXPECT_EQ(request.guids[0].size(), 36u);
  // The new GUID is also written back to the task, so the text handed out and the text stored must
  // be the same.
  EXPECT_EQ(std::u16string(Stored(id).Guid), request.guids[0]);
  TaskGuid guid{};
  EXPECT_TRUE(ScanTaskGuid(NarrowCopy(request.guids[0].data(), 36).c_str(), &guid));
  EXPECT_EQ(guid.Data3 >> 12, 4);  // a version-4 GUID
}

TEST_F(NativeRecordTest, RunningCheckReadsTheStateByte) {
  auto entry = std::make_shared<NativeTaskEntry>();
  entry->record = NewNativeRecord();
  EXPECT_FALSE(IsNativeTaskRunning(entry));
  // 0 and 1 both mean not running, so the check is for the value 2 and not for any nonzero state.
  entry->record->State = 1;
  EXPECT_FALSE(IsNativeTaskRunning(entry));
  entry->record->State = 2;
  EXPECT_TRUE(IsNativeTaskRunning(entry));
}

// ---- Walks ----

TEST_F(NativeRecordTest, WalksOfAnEmptyServiceSucceedEmpty) {
  NativeTaskMap map;
  EXPECT_EQ(GetNativeTasks(manager(), map).Code(), 0u);
  EXPECT_TRUE(map.empty());
  // The list must be initialised before the call, since ScheduleManagementGetIDs frees the nodes
  // it finds in it.
  GuidList ids;
  InitList(ids);
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 1);
  EXPECT_EQ(record.code(), 0u);
  EXPECT_EQ(ids.count, 0u);
}

TEST_F(NativeRecordTest, MarkedRecordsStayOutOfEveryWalk) {
  task_parameters marked = NativeRecord(kSampleGuidText);
  marked.ManagementMarks = 0x1;
  AddNative(marked);
  AddNative(marked);
  // Its text is no GUID, yet the full walk below returns it: that walk filters on the mark and not
  // on the text.
  const uint64_t unmarked = AddNative(NativeRecord(u"other"));

  NativeTaskMap by_guid;
  EXPECT_EQ(FindNativeTasksByGuid(manager(), SampleGuid(), by_guid, false).Code(), 0u);
  EXPECT_TRUE(by_guid.empty());
  // The search by GUID succeeds with an empty map, so GetFirstSchedTaskIDFromTaskGuid raises the
  // invalid-id error itself. The preset 99 shows that the output is written only on success.
  uint64_t id = 99;
  const Common::Error first = GetFirstSchedTaskIDFromTaskGuid(manager(), SampleGuid(), &id);
  EXPECT_EQ(first.Code(), kErrorTaskIdInvalid);
  EXPECT_STREQ(first.head()->location.function, "GetFirstSchedTaskIDFromTaskGuid");
  EXPECT_EQ(id, 99u);

  NativeTaskMap all;
  EXPECT_EQ(GetNativeTasks(manager(), all).Code(), 0u);
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all.begin()->first, unmarked);
}

TEST_F(NativeRecordTest, FirstOnlyWalkStopsAtTheFirstUnmarkedRecord) {
  task_parameters marked = NativeRecord(kSampleGuidText);
  marked.ManagementMarks = 0x1;
  AddNative(marked);
  const uint64_t second = AddNative(NativeRecord(kSampleGuidText), 3);
  AddNative(NativeRecord(kSampleGuidText), 5);
  NativeTaskMap map;
  // The marked record is passed over without ending the walk, and the third record is left out
  // because the second already satisfies the first-only flag.
  EXPECT_EQ(FindNativeTasksByGuid(manager(), SampleGuid(), map, true).Code(), 0u);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, second);
  uint64_t id = 0;
  EXPECT_EQ(GetFirstSchedTaskIDFromTaskGuid(manager(), SampleGuid(), &id).Code(), 0u);
  EXPECT_EQ(id, second);
  // The walk asks for the records of the GUID's text.
  EXPECT_EQ(service.LastRequest().code(), 27u);
  EXPECT_EQ(service.LastRequest().Text16(Wire::kMessageGuid), kSampleGuidText);
}

TEST_F(NativeRecordTest, AFailedReadEndsTheWalkWithTheServiceErrorBelow) {
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  AddNative(NativeRecord(kSampleGuidText));
  service.ClearLog();
  // The first read succeeds and the second fails, so the walk breaks off with one record already
  // in the map. That record stays there, and callers must look at the error before using the map.
  service.FailNthRequest(2, 555);
  NativeTaskMap map;
  String text = MakeString(kSampleGuidText);
  const Common::Error error = EnumerateTasks(manager(), text, map, false);
  // Freed before the checks, because a failing ASSERT leaves the test at once and would skip a
  // later release.
  FreeString(text);
  EXPECT_EQ(error.Code(), kErrorReadNextTaskFailed);
  EXPECT_EQ(error.Reason().Code(), ServiceErrorCode(555));
  EXPECT_STREQ(error.head()->location.function, "EnumerateTasks");
  EXPECT_STREQ(error.head()->location.file, "product/schedule/management/schedule_manager");
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, a);
}

// A service whose walks never end by themselves: each walk must end at its first read (the end
// without an error) or at the id it hands back a second time, and succeed; a walk that goes on
// meets the failure after the bound instead.
constexpr size_t kEndlessBound = 200;
// Surfaces as a walk error if a walk runs past the bound, so a broken end condition fails the test
// instead of hanging it.
constexpr uint32_t kAfterBound = 555;

struct EndlessCase {
  const char* name;
  EndlessWalk answer;
  size_t reads;   // the walk's requests
  size_t stored;  // the records it finds
};
// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const EndlessCase& row, std::ostream* os) { *os << row.name; }

class EndlessWalkTest : public ManagementServiceTest, public ::testing::WithParamInterface<EndlessCase> {
 protected:
  // Counts logged requests by code: 2 for the walk over all tasks, 27 for the walk by GUID.
  size_t Reads(uint32_t code) const {
    size_t n = 0;
    for (const Request& r : service.Requests()) n += r.code() == code ? 1 : 0;
    return n;
  }
};

TEST_P(EndlessWalkTest, TheWalksEndAndSucceed) {
  const EndlessCase& c = GetParam();
  AddNative(NativeRecord(kSampleGuidText));
  AnswerWalksEndlessly(service, c.answer, kEndlessBound, kAfterBound);

  service.ClearLog();
  NativeTaskMap all;
  EXPECT_EQ(GetNativeTasks(manager(), all).Code(), 0u);
  EXPECT_EQ(all.size(), c.stored);
  EXPECT_EQ(Reads(2), c.reads);

  // Cleared again so that the next count covers this walk alone.
  service.ClearLog();
  NativeTaskMap by_guid;
  EXPECT_EQ(FindNativeTasksByGuid(manager(), SampleGuid(), by_guid, false).Code(), 0u);
  EXPECT_EQ(by_guid.size(), c.stored);
  EXPECT_EQ(Reads(27), c.reads);

  // The operations on the walks report their own results.
  GuidList ids;
  InitList(ids);
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 1);
  EXPECT_EQ(record.code(), 0u);
  EXPECT_EQ(ids.count, c.stored);
  ClearGuidList(ids);
}

// EndWithoutError stops at the first read with nothing found. SameTask stores the id from the
// first read, sees it again on the second and stops: two reads, one record. The names become part
// of the test names, so they may hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Answers, EndlessWalkTest,
                         ::testing::Values(EndlessCase{"EndWithoutError", EndlessWalk::kEndWithoutError, 1, 0},
                                           EndlessCase{"SameTask", EndlessWalk::kSameTask, 2, 1}),
                         [](const ::testing::TestParamInfo<EndlessCase>& p) { return std::string(p.param.name); });

// ---- GetIDs ----

TEST_F(NativeRecordTest, GetIdsListsEachGuidOnceAndByItsEnabledBit) {
  const std::u16string one = u"00000001-0000-0000-0000-000000000000";
  const std::u16string two = u"00000002-0000-0000-0000-000000000000";
  // GUID two has an enabled and a disabled record, so it appears in both listings; GUID one has
  // two enabled records and appears once.
  AddNative(NativeRecord(two, 0x1));
  AddNative(NativeRecord(one, 0x1));
  AddNative(NativeRecord(one, 0x1));
  AddNative(NativeRecord(two, 0x0));

  GuidList ids;
  InitList(ids);
  GuidListPushFront(ids, SampleGuid());  // a node left from before is freed
  ErrorRecord record;
  ASSERT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 1);
  std::vector<TaskGuid> enabled = ListOf(ids);
  ASSERT_EQ(enabled.size(), 2u);
  // Descending text order from the first node.
  EXPECT_EQ(enabled[0].Data1, 2u);
  EXPECT_EQ(enabled[1].Data1, 1u);

  // Runs on the list still filled by the first call, whose two nodes must be replaced and not
  // added to.
  ASSERT_EQ(ScheduleManagementGetIDs(&handle, 0, &ids, record.get()), 1);
  std::vector<TaskGuid> disabled = ListOf(ids);
  ASSERT_EQ(disabled.size(), 1u);
  EXPECT_EQ(disabled[0].Data1, 2u);
  ClearGuidList(ids);
}

TEST_F(NativeRecordTest, GetIdsGivesSelectedRecordsWithoutTextANewGuidOnly) {
  const uint64_t selected = AddNative(NativeRecord(u"", 0x1));
  const uint64_t passed_over = AddNative(NativeRecord(u"", 0x0));
  AddNative(NativeRecord(u"not a guid", 0x1));
  AddNative(NativeRecord(u"another bad text", 0x1));

  GuidList ids;
  InitList(ids);
  ErrorRecord record;
  ASSERT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 1);
  const std::u16string assigned = std::u16string(Stored(selected).Guid);
  EXPECT_EQ(assigned.size(), 36u);
  // Only records that match the requested enabled bit are given a GUID; the disabled one keeps its
  // empty text.
  EXPECT_EQ(Stored(passed_over).Guid[0], 0);
  std::vector<TaskGuid> guids = ListOf(ids);
  // One new GUID plus one entry for each bad text. Both bad texts become the same zero GUID and
  // still count twice, so duplicates are dropped by text and not by GUID value.
  ASSERT_EQ(guids.size(), 3u);
  size_t zeros = 0;
  for (const TaskGuid& g : guids) zeros += SameGuid(g, TaskGuid{}) ? 1 : 0;
  EXPECT_EQ(zeros, 2u);  // the two texts that are no GUID
  ClearGuidList(ids);
}

TEST_F(NativeRecordTest, GetIdsFailureEmptiesTheListAndWrapsTheRewriteError) {
  AddNative(NativeRecord(u"", 0x1));
  service.AnswerStatus(0, 321);  // the rewrite fails
  GuidList ids;
  InitList(ids);
  // A node from before the call, to show that a failure leaves the list empty and not with its old
  // content.
  GuidListPushFront(ids, SampleGuid());
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 0);
  EXPECT_EQ(ids.count, 0u);
  const Common::Error error = record.error();
  EXPECT_EQ(error.Code(), kErrorGetIdsFailed);
  // Three levels: the GetIDs failure, the failed write that was to store the new GUID, and the
  // service status.
  EXPECT_EQ(error.Reason().Code(), kErrorCreateTaskApiFailed);
  EXPECT_EQ(error.Reason().Reason().Code(), ServiceErrorCode(321));
  EXPECT_EQ(record.function(), "GetIDs");
}

TEST_F(NativeRecordTest, GetIdsPassesAFailedWalkOnUnchanged) {
  AddNative(NativeRecord(kSampleGuidText));
  // Fails the very first read of the walk over all tasks.
  service.AnswerStatus(2, 444);
  GuidList ids;
  InitList(ids);
  ErrorRecord record;
  EXPECT_EQ(ScheduleManagementGetIDs(&handle, 1, &ids, record.get()), 0);
  // The walk's error arrives without a GetIDs level on top, and the recorded function is the
  // walk's. Only failures while collecting the GUIDs are wrapped.
  EXPECT_EQ(record.code(), kErrorReadNextTaskFailed);
  EXPECT_EQ(record.function(), "GetNativeTasks");
  EXPECT_EQ(ids.count, 0u);
}

}  // namespace
