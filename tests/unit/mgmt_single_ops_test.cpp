// Enable and disable, auto-enable delay, ordered-run confirmation, account check and owner SID
// of management tasks, end to end through the exports and the fake service.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "support/mgmt_ops_fixture.h"

// Each test stores records under one GUID, calls an export with the fixture's handle, and checks
// three things: the return value (1 or 0), the error record, and the requests or state left in the
// fake service. Failures are provoked through SetHandler or AnswerStatus, or by leaving out the
// data the service needs. Where requests are counted, the log is cleared just before the export,
// so earlier traffic does not reach the expectation.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// These codes are compared with Request::code() and also select which request a handler or a fixed
// status answers.
constexpr uint32_t kCreateRequest = 0;
constexpr uint32_t kReadRequest = 3;
constexpr uint32_t kConfirmRequest = 84;
constexpr uint32_t kAccountRequest = 10;
constexpr uint32_t kSidRequest = 13;

class SingleOpsTest : public ManagementServiceTest {
 protected:
  // The base fixture goes first, since the tests rely on the handle and the service it provides.
  void SetUp() override {
    ManagementServiceTest::SetUp();
    guid = SampleGuid();
  }

  // Keeps the order of the log, so a comparison checks which records were asked and in what
  // sequence. The caller must pick the id form its request carries: the confirmation is read with
  // ShortId, the create and account requests with SplitId.
  std::vector<uint64_t> IdsOf(uint32_t code, bool short_id) const {
    std::vector<uint64_t> ids;
    for (const Request& r : service.Requests())
      if (r.code() == code) ids.push_back(short_id ? r.ShortId() : r.SplitId());
    return ids;
  }

  ScheduleManagementGuid guid{};
  ErrorRecord record;
};

// Bit 0 of Flags is the enabled bit: 0x40 becomes 0x41, while a record already at 0x41 causes no
// write. The second call finds both records enabled and must send no create request at all.
TEST_F(SingleOpsTest, EnableWritesOnlyTheRecordsThatChange) {
  const uint64_t on = AddNative(NativeRecord(kSampleGuidText, 0x41));
  const uint64_t off = AddNative(NativeRecord(kSampleGuidText, 0x40));
  service.ClearLog();
  ASSERT_EQ(ScheduleManagementEnableOrDisableTask(&handle, &guid, 1, record.get()), 1);
  EXPECT_EQ(IdsOf(kCreateRequest, false), std::vector<uint64_t>{off});
  // The unary plus yields a plain value, so EXPECT_EQ binds its reference to a temporary and not
  // to the record field itself.
  EXPECT_EQ(+Stored(on).Flags, 0x41u);
  EXPECT_EQ(+Stored(off).Flags, 0x41u);

  service.ClearLog();
  ASSERT_EQ(ScheduleManagementEnableOrDisableTask(&handle, &guid, 1, record.get()), 1);
  EXPECT_TRUE(IdsOf(kCreateRequest, false).empty());
}

// Records are handled one by one without rollback: the first is already written (0x3 to 0x2) when
// the read of the second fails, and the third keeps 0x3.
TEST_F(SingleOpsTest, DisableStopsAtARecordThatCannotBeRead) {
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText, 0x3));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText, 0x3));
  const uint64_t c = AddNative(NativeRecord(kSampleGuidText, 0x3));
  service.SetHandler(kReadRequest, [b](FakeService& s, const Request& rq, Reply& rp) {
    // The handler reads the service's task map, so it holds the service lock until it returns.
    auto lock = s.Lock();
    if (rq.SplitId() == b) return rp.Fail(2468);
    rp.SetRecord(s.tasks().at(rq.SplitId()));
    rp.SetSplitId(rq.SplitId());
  });
  EXPECT_EQ(ScheduleManagementEnableOrDisableTask(&handle, &guid, 0, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorEnableReadFailed);
  // The operation's own code is the outer error; the service status 2468 survives as its reason.
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(2468));
  EXPECT_EQ(record.function(), "EnableOrDisableTask");
  EXPECT_EQ(+Stored(a).Flags, 0x2u);
  EXPECT_EQ(+Stored(b).Flags, 0x3u);
  EXPECT_EQ(+Stored(c).Flags, 0x3u);
}

// The record starts with Flags 0, so enabling has to write it and meets the refused create
// request. A record that was already enabled would never get that far.
TEST_F(SingleOpsTest, AFailedWriteIsReportedAsCreateFailure) {
  AddNative(NativeRecord(kSampleGuidText, 0x0));
  service.AnswerStatus(kCreateRequest, 1357);
  EXPECT_EQ(ScheduleManagementEnableOrDisableTask(&handle, &guid, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorCreateTaskApiFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(1357));
}

TEST_F(SingleOpsTest, ZeroGuidIsRefusedBeforeAnyRequest) {
  const ScheduleManagementGuid zero{};
  uint16_t sid[256];
  // A non-zero first unit makes it visible below that the failed SID call still wrote an empty
  // string to the caller's buffer.
  sid[0] = u'q';
  struct Case {
    const char* name;
    uint32_t code;
    std::function<int32_t()> call;
  };
  // The calls capture locals by reference and run later in the loop, so the table must not outlive
  // this test. Enabling, disabling and the delay share one error code.
  const std::vector<Case> cases = {
      {"enable", kErrorEnableTaskIdEmpty,
       [&] { return ScheduleManagementEnableOrDisableTask(&handle, &zero, 1, record.get()); }},
      {"disable", kErrorEnableTaskIdEmpty,
       [&] { return ScheduleManagementEnableOrDisableTask(&handle, &zero, 0, record.get()); }},
      {"delay", kErrorEnableTaskIdEmpty,
       [&] { return ScheduleManagementSetTaskAutoEnableDelay(&handle, &zero, 5, record.get()); }},
      {"account", kErrorAccountTaskIdEmpty,
       [&] { return ScheduleManagementCheckIsTaskAccountValid(&handle, &zero, record.get()); }},
      {"sid", kErrorOwnerSidTaskIdEmpty,
       [&] { return ScheduleManagementGetTaskOwnerSid(&handle, &zero, reinterpret_cast<ScheduleWChar*>(sid), record.get()); }},
  };
  for (const Case& c : cases) {
    service.ClearLog();
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(record.code(), c.code) << c.name;
    EXPECT_EQ(service.RequestCount(), 0u) << c.name;
  }
  EXPECT_EQ(sid[0], 0);
  // The confirmation has no zero check: the service simply has no records for it.
  EXPECT_EQ(ScheduleManagementConfirmOrderedRun(&handle, &zero, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorConfirmNoTask);
}

// No record is added, so the GUID is valid but unknown to the service. The delay call reports the
// same code as enabling; the other three operations have codes of their own.
TEST_F(SingleOpsTest, TasksWithoutRecordsGetEachOperationsOwnError) {
  uint16_t sid[256];
  EXPECT_EQ(ScheduleManagementEnableOrDisableTask(&handle, &guid, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorEnableNoTask);
  EXPECT_EQ(ScheduleManagementSetTaskAutoEnableDelay(&handle, &guid, 1, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorEnableNoTask);
  EXPECT_EQ(ScheduleManagementConfirmOrderedRun(&handle, &guid, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorConfirmNoTask);
  EXPECT_EQ(ScheduleManagementCheckIsTaskAccountValid(&handle, &guid, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorAccountNoTask);
  EXPECT_EQ(record.error().Message(), u"Task account check has failed: No task found.");
  EXPECT_EQ(ScheduleManagementGetTaskOwnerSid(&handle, &guid, reinterpret_cast<ScheduleWChar*>(sid), record.get()), 0);
  EXPECT_EQ(record.code(), kErrorOwnerSidNoTask);
}

// The value needs 24 bits and its three bytes differ, so a cut to 16 bits or a swapped byte would
// show.
TEST_F(SingleOpsTest, AutoEnableDelayGoesToEveryRecord) {
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  ASSERT_EQ(ScheduleManagementSetTaskAutoEnableDelay(&handle, &guid, 0xABCDEF, record.get()), 1);
  auto lock = service.Lock();
  EXPECT_EQ(run->auto_enable_delays.at(a), 0xABCDEFu);
  EXPECT_EQ(run->auto_enable_delays.at(b), 0xABCDEFu);
}

// Unlike disabling, the confirmation goes on after a failure. The first record fails with 111, the
// second passes, the third fails with 333: all three are asked, the call returns 0 and the reason
// stays 111.
TEST_F(SingleOpsTest, ConfirmationKeepsTheFirstFailureAndReachesEveryRecord) {
  const uint64_t a = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  const uint64_t c = AddNative(NativeRecord(kSampleGuidText));
  service.SetHandler(kConfirmRequest, [a, c](FakeService&, const Request& rq, Reply& rp) {
    if (rq.ShortId() == a) rp.Fail(111);
    if (rq.ShortId() == c) rp.Fail(333);
  });
  service.ClearLog();
  EXPECT_EQ(ScheduleManagementConfirmOrderedRun(&handle, &guid, record.get()), 0);
  // The extra parentheses keep the commas of the braced list from splitting the macro's arguments.
  EXPECT_EQ(IdsOf(kConfirmRequest, true), (std::vector<uint64_t>{a, b, c}));
  EXPECT_EQ(record.code(), kErrorConfirmRequestFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(111));
}

// The first record carries the one accepted pair, u and p; the second does not. The check ends
// there, so the third record is never asked although its credentials are good.
TEST_F(SingleOpsTest, AccountCheckStopsAtTheFirstRejectedRecord) {
  task_parameters good = NativeRecord(kSampleGuidText);
  good.User[0] = u'u';
  good.Password[0] = u'p';
  const uint64_t a = AddNative(good);
  const uint64_t b = AddNative(NativeRecord(kSampleGuidText));
  AddNative(good);
  {
    // The accounts are shared with the fake service, so they are changed only under their mutex,
    // and the scope releases it before the export runs.
    std::lock_guard<std::mutex> lock(services->mutex);
    services->accounts[u"u"] = u"p";
  }
  service.ClearLog();
  EXPECT_EQ(ScheduleManagementCheckIsTaskAccountValid(&handle, &guid, record.get()), 0);
  EXPECT_EQ(IdsOf(kAccountRequest, false), (std::vector<uint64_t>{a, b}));
  EXPECT_EQ(record.code(), kErrorAccountCredentialsIncorrect);
  EXPECT_EQ(record.error().Message(), u"Task account check has failed: The credentials are incorrect.");
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(Wire::kStatusLogonFailure));
}

// The second argument of AddNative is the user id that user_sids is keyed by. Only the first
// record's user, 4, is looked up: one request for two records.
TEST_F(SingleOpsTest, OwnerSidComesFromTheUserOfTheFirstRecord) {
  AddNative(NativeRecord(kSampleGuidText), 4);
  AddNative(NativeRecord(kSampleGuidText), 9);
  {
    std::lock_guard<std::mutex> lock(services->mutex);
    services->user_sids[4] = u"S-1-5-21-4";
    services->user_sids[9] = u"S-1-5-21-9";
  }
  ScheduleWChar sid[256];
  service.ClearLog();
  ASSERT_EQ(ScheduleManagementGetTaskOwnerSid(&handle, &guid, sid, record.get()), 1);
  EXPECT_EQ(std::u16string(sid), u"S-1-5-21-4");
  EXPECT_EQ(CountRequests(kSidRequest), 1u);

  {
    std::lock_guard<std::mutex> lock(services->mutex);
    // User 9 still has a SID, so the failure below proves that the lookup does not fall back to
    // the second record.
    services->user_sids.erase(4);
  }
  EXPECT_EQ(ScheduleManagementGetTaskOwnerSid(&handle, &guid, sid, record.get()), 0);
  EXPECT_EQ(record.code(), kErrorOwnerSidRequestFailed);
  EXPECT_EQ(record.error().Reason().Code(), ServiceErrorCode(Wire::kStatusNoSuchUser));
}

}  // namespace
