// Change-notification exports against the fake service, and the exports that build a message of
// their own: the wait request's fields and codes, the reply's key, change type, reason and data,
// the time limit, the older service without change data; a wait blocked in the service while
// other requests on the same handle complete, the stop of a pending wait from another thread,
// and requests of their own that go through while another request holds the handle.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "support/export_checks.h"
#include "support/fake_service_extensions.h"
#include "support/fake_service_run.h"
#include "support/service_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

// WaitsOnOneHandleKeepTheirOwnMessages adds each waiter's index to this value, so a logged request
// can be matched to the thread that sent it.
constexpr uint32_t kProduct = 0x00C0FFEE;

// Copies `length` bytes, not `capacity`; a null buffer gives an empty vector, so it compares equal
// to a change without data.
std::vector<uint8_t> BufferBytes(const ScheduleBuffer& b) {
  return b.data ? std::vector<uint8_t>(b.data, b.data + b.length) : std::vector<uint8_t>{};
}

// The fixture shares `state` and `extensions` with the handlers it installs in the fake service.
// Tests read or change them under service.Lock(), since the handlers may touch them while a test
// thread runs.
class WaitExportsTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or fatal failure in ServiceTest::SetUp returns only from that function, so it has to
    // be checked here before the service is used.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallRunHandlers(service, state);
    InstallExtensionHandlers(service, extensions);
  }
  void TearDown() override {
    // Frees whatever change data a test left in the buffer, so the tests that fill `data` don't
    // release it themselves.
    SchedulerVer3::ReleaseBuffer(data);
    ServiceTest::TearDown();
  }

  // Ids come from the service, 1 for the first request and 2 for the next. If the export fails
  // without storing an id the result is 0, which the wait exports refuse as a missing argument.
  uint32_t NewWaitId() {
    uint32_t id = 0;
    EXPECT_EQ(ScheduleGetWaitID(handle(), &id, nullptr), 1);
    return id;
  }

  // Blocks until `count` waits are blocked in the service.
  void AwaitBlockedWaits(size_t count) {
    // Waiting on the condition gives up the lock, which lets the service count the blocked waits
    // meanwhile. There is no time limit, so the waiting threads must be started before this is
    // called.
    auto lock = service.Lock();
    service.changed().wait(lock, [&] { return state->waits_blocked >= count; });
  }

  // A snapshot under the lock; unlike AwaitBlockedWaits it does not wait for the number to change.
  size_t BlockedWaits() {
    auto lock = service.Lock();
    return state->waits_blocked;
  }

  void Post(uint32_t wait_id, Change change) { PostChange(service, *state, wait_id, std::move(change)); }

  // Held by shared_ptr because the handlers installed in SetUp work on the same object as the
  // tests.
  std::shared_ptr<RunState> state = std::make_shared<RunState>();
  std::shared_ptr<ExtensionState> extensions = std::make_shared<ExtensionState>();
  ScheduleBuffer data{nullptr, 0, 0};
};

// ---- Wait ids ----

TEST_F(WaitExportsTest, WaitIdComesAtOffsetTwelveOfAHeaderOnlyRequest) {
  // The task read uses the handle first, so that ExpectOnlyFields below can show that nothing of
  // an earlier exchange is left in the wait id request.
  task_parameters out;
  const uint64_t task = service.AddTask(u"{dirty}", 4);
  ASSERT_EQ(ScheduleReadTask(handle(), task, &out, nullptr, nullptr, nullptr, 0), 1);
  uint32_t id = 0;
  ErrorRecord blob;
  // Starting from an old error proves that a successful call overwrites the record and does not
  // just leave it alone.
  blob.FillWithOldError();
  ASSERT_EQ(ScheduleGetWaitID(handle(), &id, blob.get()), 1);
  EXPECT_EQ(id, 1u);
  EXPECT_EQ(blob.bytes(), NoErrorBlob());
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 7u);
  EXPECT_EQ(request.length, 3388u);
  ExpectOnlyFields(request, {});
  EXPECT_EQ(NewWaitId(), 2u);
}

// The handler puts an id in the reply and fails it as well: the export returns 0 with the
// service's error, yet stores the 33 it was sent.
TEST_F(WaitExportsTest, WaitIdIsReadAfterAFailedExchangeAndChecked) {
  service.SetHandler(7, [](FakeService&, const Request&, Reply& reply) {
    reply.SetU32(Wire::kIdLow, 33);
    reply.Fail(1317);
  });
  uint32_t id = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleGetWaitID(handle(), &id, blob.get()), 0);
  EXPECT_EQ(id, 33u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1317));
  EXPECT_EQ(ScheduleGetWaitID(handle(), nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
  // A value other than zero, so that the 0 checked at the end can only come from the call on the
  // missing connection.
  id = 5;
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleGetWaitID(&none, &id, blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(id, 0u);
}

// ---- The wait request ----

struct WaitCase {
  const char* name;
  uint32_t limit;
  bool with_data;
  uint32_t code;
};
void PrintTo(const WaitCase& row, std::ostream* os) { *os << row.name; }

class WaitRequestTest : public WaitExportsTest, public ::testing::WithParamInterface<WaitCase> {};

// The change is posted before the wait starts, so the wait is answered from what is already there
// and the test needs no second thread.
TEST_P(WaitRequestTest, CarriesLimitKeyWaitIdProductAndProcessAndTakesTheReply) {
  const WaitCase& c = GetParam();
  const uint32_t wait_id = NewWaitId();
  const std::vector<uint8_t> change_data = {0, 1, 2, 0xFE};
  Post(wait_id, Change{0x0000000900000011ull, 12, 0x55, change_data});
  // Drops the wait id request from the log, which must then hold exactly the one wait request.
  service.ClearLog();

  uint64_t key = 0x0000000500000007ull;  // only the low half travels
  uint32_t type = 99, reason = 99;
  ErrorRecord blob;
  blob.FillWithOldError();
  const int32_t result =
      c.with_data ? ScheduleWaitChangesEx(handle(), wait_id, &key, &type, &reason, &data, blob.get(), kProduct, c.limit)
                  : ScheduleWaitChanges(handle(), wait_id, &key, &type, &reason, blob.get(), kProduct, c.limit);
  ASSERT_EQ(result, 1);
  // The key goes both ways: the request carried 7, the low half of the value passed in, and the
  // reply replaces all 64 bits.
  EXPECT_EQ(key, 0x0000000900000011ull);
  EXPECT_EQ(type, 12u);
  EXPECT_EQ(reason, 0x55u);
  if (c.with_data) {
    EXPECT_EQ(BufferBytes(data), change_data);
    EXPECT_EQ(data.capacity, change_data.size());
    // The wait with data leaves the record empty on success, where the plain wait leaves the blob
    // of the service's answer.
    EXPECT_TRUE(blob.empty());
  } else {
    EXPECT_EQ(blob.bytes(), NoErrorBlob());  // a plain wait's blob is the service's answer
  }

  const std::vector<Request> log = service.Requests();
  ASSERT_EQ(log.size(), 1u);
  const Request& request = log[0];
  EXPECT_EQ(request.code(), c.code);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.parameter(), c.limit);
  EXPECT_EQ(request.U32(Wire::kIdLow), 7u);
  EXPECT_EQ(request.U32(Wire::kMessageFlags), wait_id);
  EXPECT_EQ(request.U32(Wire::kMessageProduct), kProduct);
  EXPECT_EQ(request.U32(Wire::kMessageProcessId), uint32_t(getpid()));
  EXPECT_EQ(request.U32(Wire::kMessageUserIndex), 0xFFFFFFFFu);
  // Nothing outside these six fields may be set, so a field added to the wait request has to be
  // added here too.
  ExpectOnlyFields(request, {{Wire::kParameter, 4},
                             {Wire::kIdLow, 4},
                             {Wire::kMessageFlags, 4},
                             {Wire::kMessageProduct, 4},
                             {Wire::kMessageProcessId, 4},
                             {Wire::kMessageUserIndex, 4}});
}

// Without data the limit picks the code: 18 for a limit of 0, 93 for any other one tried, all ones
// included. With data the code is 117 either way and only the parameter field tells the limits
// apart.
INSTANTIATE_TEST_SUITE_P(Codes, WaitRequestTest,
                         ::testing::Values(WaitCase{"NoLimit", 0, false, 18}, WaitCase{"Limit", 5000, false, 93},
                                           WaitCase{"LimitAllOnes", 0xFFFFFFFF, false, 93},
                                           WaitCase{"DataNoLimit", 0, true, 117},
                                           WaitCase{"DataLimit", 5000, true, 117}),
                         [](const ::testing::TestParamInfo<WaitCase>& p) { return std::string(p.param.name); });

// Change words up to 18 are passed on as the change type; from 19 on the wait still succeeds but
// reports type 0. The loop includes 219, the type a timed-out wait reports, so a posted change
// with that word is not mistaken for a timeout.
TEST_F(WaitExportsTest, ChangeWordOfNineteenOrMoreLeavesTheChangeTypeZero) {
  const uint32_t wait_id = NewWaitId();
  for (uint32_t word : {19u, 219u, 0xFFFFFFFFu}) {
    Post(wait_id, Change{1, word, 2, {}});
    uint32_t type = 7;
    uint64_t key = 0;
    ASSERT_EQ(ScheduleWaitChanges(handle(), wait_id, &key, &type, nullptr, nullptr, kProduct, 0), 1);
    EXPECT_EQ(type, 0u) << word;
  }
  // The largest word that is passed on unchanged, next to the 19 that is not.
  Post(wait_id, Change{1, 18, 2, {}});
  uint32_t type = 7;
  ASSERT_EQ(ScheduleWaitChanges(handle(), wait_id, nullptr, &type, nullptr, nullptr, kProduct, 0), 1);
  EXPECT_EQ(type, 18u);
}

// ---- Time limit ----

TEST_F(WaitExportsTest, TimedOutWaitIsSuccessWithChangeType219AndAnEmptyRecord) {
  const uint32_t wait_id = NewWaitId();
  uint32_t type = 7, reason = 7;
  ErrorRecord blob;
  blob.FillWithOldError();
  // Nothing was posted for this id, so the limit of 1 must run out. The call returns 1 and only
  // the change type tells the timeout from a change.
  EXPECT_EQ(ScheduleWaitChanges(handle(), wait_id, nullptr, &type, &reason, blob.get(), kProduct, 1), 1);
  EXPECT_EQ(type, 219u);
  EXPECT_TRUE(blob.empty());

  // With change data: the data variant times out the same way and brings no data.
  SchedulerVer3::ResizeByteBuffer(data, 10);
  type = 7;
  // The buffer was given 10 bytes beforehand, so the null pointer and zero length below show that
  // the timeout released them.
  EXPECT_EQ(ScheduleWaitChangesEx(handle(), wait_id, nullptr, &type, nullptr, &data, blob.get(), kProduct, 1), 1);
  EXPECT_EQ(type, 219u);
  EXPECT_TRUE(blob.empty());
  EXPECT_EQ(data.data, nullptr);
  EXPECT_EQ(data.length, 0u);
  EXPECT_EQ(service.LastRequest().code(), 117u);
}

// With no place to store 219 the caller could not see that the time ran out, so the same timeout
// returns 0 and puts the service's code 1053 in the record.
TEST_F(WaitExportsTest, TimedOutWaitWithoutAChangeTypeIsAFailure) {
  const uint32_t wait_id = NewWaitId();
  ErrorRecord blob;
  EXPECT_EQ(ScheduleWaitChanges(handle(), wait_id, nullptr, nullptr, nullptr, blob.get(), kProduct, 1), 0);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1053));
}

// ---- Older service ----

TEST_F(WaitExportsTest, OlderServiceIsAskedAgainWithoutDataAndTheBufferComesBackEmpty) {
  // One limit for each code of the repeated request: 0 leads to 18 and 250 to 93.
  for (const uint32_t limit : {0u, 250u}) {
    const uint32_t wait_id = NewWaitId();
    Post(wait_id, Change{0x0000000100000002ull, 3, 4, {9, 9, 9}});
    // Switched on only after the id was fetched and the change posted, and off again at the end of
    // the round, so that the next round's setup talks to the current service.
    service.SetOlderService(true);
    service.ClearLog();
    SchedulerVer3::ResizeByteBuffer(data, 32);
    uint64_t key = 0;
    uint32_t type = 0, reason = 0;
    ErrorRecord blob;
    ASSERT_EQ(ScheduleWaitChangesEx(handle(), wait_id, &key, &type, &reason, &data, blob.get(), kProduct, limit), 1);
    EXPECT_EQ(key, 0x0000000100000002ull);
    EXPECT_EQ(type, 3u);
    EXPECT_EQ(reason, 4u);
    // The posted change has three bytes of data and the buffer held 32 before the call. Neither
    // may remain, as the repeated request cannot bring data.
    EXPECT_EQ(data.data, nullptr);
    EXPECT_EQ(data.capacity, 0u);
    EXPECT_EQ(data.length, 0u);
    const std::vector<Request> log = service.Requests();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].code(), 117u);
    EXPECT_EQ(log[1].code(), limit != 0 ? 93u : 18u);
    // The repeated request is the wait request again, not the refusal's echo.
    EXPECT_EQ(log[1].bytes.size(), 3388u);
    // The comparison starts at byte 8 because the code, which differs between the two requests,
    // lies before it; everything after it, limit and wait id included, must be the same.
    EXPECT_TRUE(std::equal(log[0].bytes.begin() + 8, log[0].bytes.end(), log[1].bytes.begin() + 8));
    service.SetOlderService(false);
  }
}

TEST_F(WaitExportsTest, FailedDataWaitEmptiesTheBufferAndKeepsTheServiceError) {
  const uint32_t wait_id = NewWaitId();
  // A failure of the data wait itself, not an older service's refusal: the error goes to the
  // record and the 8 bytes allocated before the call are released.
  service.AnswerStatus(117, 1317);
  SchedulerVer3::ResizeByteBuffer(data, 8);
  uint32_t type = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleWaitChangesEx(handle(), wait_id, nullptr, &type, nullptr, &data, blob.get(), kProduct, 0), 0);
  EXPECT_EQ(data.data, nullptr);
  EXPECT_EQ(data.length, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1317));
}

// ---- Checks ----

TEST_F(WaitExportsTest, WaitChecksItsIdAndConnectionWithOutputsCleared) {
  // The literal ids 0 and 1 are used instead of NewWaitId, which would send a request and spoil
  // the count of zero at the end.
  uint32_t type = 7, reason = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleWaitChangesEx(handle(), 0, nullptr, &type, &reason, &data, blob.get(), kProduct, 0), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, 0u);
  type = reason = 7;
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleWaitChanges(&none, 1, nullptr, &type, &reason, blob.get(), kProduct, 0), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(type, 0u);
  EXPECT_EQ(reason, 0u);
  EXPECT_EQ(ScheduleStopWaitChanges(handle(), 0, blob.get()), 0);
  ExpectMissingArgument(blob);
  // All three calls must be refused before anything is sent.
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Threads ----

TEST_F(WaitExportsTest, StopEndsAPendingWaitFromAnotherThread) {
  const uint32_t wait_id = NewWaitId();
  // Stays -1 until the wait returns; atomic because the waiter thread stores it.
  std::atomic<int32_t> wait_result{-1};
  ErrorRecord wait_blob;
  std::thread waiter([&] {
    uint64_t key = 0;
    wait_result = ScheduleWaitChanges(handle(), wait_id, &key, nullptr, nullptr, wait_blob.get(), kProduct, 0);
  });
  // Without this the stop could reach the service before the wait does, and there would be no
  // pending wait to end.
  AwaitBlockedWaits(1);
  ErrorRecord blob;
  EXPECT_EQ(ScheduleStopWaitChanges(handle(), wait_id, blob.get()), 1);
  // The waiter's record is an ordinary object, so it may be read only after the join.
  waiter.join();
  // The service answers the stopped wait as a wait id it no longer knows.
  EXPECT_EQ(wait_result.load(), 0);
  EXPECT_EQ(wait_blob.bytes(), ServiceErrorBlob(15000));

  const std::vector<Request> log = service.Requests();
  // The log also holds the wait id and wait requests, so the stop is looked up by its code 9 and
  // not by position.
  const auto stop_it = std::find_if(log.begin(), log.end(), [](const Request& r) { return r.code() == 9; });
  ASSERT_NE(stop_it, log.end());
  const Request& stop = *stop_it;
  EXPECT_EQ(stop.length, 3388u);
  EXPECT_EQ(stop.U32(Wire::kIdLow), wait_id);
  ExpectOnlyFields(stop, {{Wire::kIdLow, 4}});
}

// The wait runs without a limit on the same handle that the main thread goes on using. `key`,
// `type` and `data` belong to the waiter until it is joined.
TEST_F(WaitExportsTest, ABlockedWaitHoldsUpNoOtherRequestOnTheSameHandle) {
  const uint32_t wait_id = NewWaitId();
  const uint64_t task = service.AddTask(u"{run}", 2);
  std::atomic<int32_t> wait_result{-1};
  uint64_t key = 0;
  uint32_t type = 0;
  std::thread waiter([&] {
    wait_result = ScheduleWaitChangesEx(handle(), wait_id, &key, &type, nullptr, &data, nullptr, kProduct, 0);
  });
  AwaitBlockedWaits(1);

  uint32_t result = 0;
  EXPECT_EQ(ScheduleRunTask(handle(), task, nullptr, 40000, &result, nullptr), 1);
  EXPECT_EQ(ScheduleSetTaskFailedRetriesMax(handle(), task, 3, nullptr), 1);
  uint32_t retries = 0;
  EXPECT_EQ(ScheduleGetTaskFailedRetriesMax(handle(), task, &retries, nullptr), 1);
  EXPECT_EQ(retries, 3u);
  // Both checks are needed: the wait is still blocked in the service and its call has not
  // returned, so the three requests above really went through during the wait.
  EXPECT_EQ(BlockedWaits(), 1u);
  EXPECT_EQ(wait_result.load(), -1);

  Post(wait_id, Change{task, 5, 0, {1, 2, 3}});
  waiter.join();
  EXPECT_EQ(wait_result.load(), 1);
  EXPECT_EQ(key, task);
  EXPECT_EQ(type, 5u);
  EXPECT_EQ(BufferBytes(data), (std::vector<uint8_t>{1, 2, 3}));
}

// Four waits block at once on one handle, each with its own id, product and outputs. A message
// shared between them would mix up the requests or the answers.
TEST_F(WaitExportsTest, WaitsOnOneHandleKeepTheirOwnMessages) {
  constexpr int kWaiters = 4;
  std::vector<uint32_t> ids;
  for (int i = 0; i < kWaiters; ++i) ids.push_back(NewWaitId());
  std::vector<uint64_t> keys(kWaiters, 0);
  std::vector<uint32_t> types(kWaiters, 0), reasons(kWaiters, 0);
  // The vectors have their full size before the threads start, so elements never move and each
  // thread writes only its own.
  std::vector<int32_t> results(kWaiters, -1);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWaiters; ++i) {
    threads.emplace_back([&, i] {
      results[i] = ScheduleWaitChanges(handle(), ids[i], &keys[i], &types[i], &reasons[i], nullptr, kProduct + i, 0);
    });
  }
  AwaitBlockedWaits(kWaiters);
  // Posted last to first, so answers handed out in order of arrival would reach the wrong waiter.
  // Waiter 3, for example, must get key 0x103, type 3 and reason 0x203.
  for (int i = kWaiters - 1; i >= 0; --i) Post(ids[i], Change{0x100u + i, uint32_t(i), 0x200u + i, {}});
  for (auto& t : threads) t.join();
  for (int i = 0; i < kWaiters; ++i) {
    EXPECT_EQ(results[i], 1);
    EXPECT_EQ(keys[i], 0x100u + i);
    EXPECT_EQ(types[i], uint32_t(i));
    EXPECT_EQ(reasons[i], 0x200u + i);
  }
  for (const Request& request : service.Requests()) {
    if (request.code() != 18) continue;
    // The order of the requests in the log depends on the threads, so the waiter is found by the
    // wait id: the id at index 2 must come with kProduct + 2.
    const auto it = std::find(ids.begin(), ids.end(), request.U32(Wire::kMessageFlags));
    ASSERT_NE(it, ids.end());
    EXPECT_EQ(request.U32(Wire::kMessageProduct), kProduct + uint32_t(it - ids.begin()));
  }
}

// While a request that holds the connection mutex is blocked in the service, the exports that
// build a message of their own still reach it.
TEST_F(WaitExportsTest, RequestsOfTheirOwnGoThroughWhileAnotherRequestHoldsTheHandle) {
  const uint64_t task = service.AddTask(u"{held}", 1);
  bool held = false, release = false;
  // The run request blocks here until `release` is set. The handler refers to locals of the test,
  // so the holder thread must be joined before they go away; stopping() lets the wait end if the
  // service shuts down first.
  service.SetHandler(4, [&](FakeService& s, const Request&, Reply&) {
    auto lock = s.Lock();
    held = true;
    s.Notify();
    s.changed().wait(lock, [&] { return release || s.stopping(); });
  });
  std::thread holder([&] { ScheduleRunTask(handle(), task, nullptr, 1, nullptr, nullptr); });
  {
    auto lock = service.Lock();
    // Only from here on is it certain that the run request is inside the service.
    service.changed().wait(lock, [&] { return held; });
  }

  const std::vector<uint8_t> bytes = ServiceErrorBlob(77, "exit");
  EXPECT_EQ(ScheduleSetExitError(handle(), bytes.data(), uint32_t(bytes.size()), nullptr, task, 9), 1);
  const uint8_t binary[] = {5, 4, 3};
  EXPECT_EQ(ScheduleSetBinaryData(handle(), task, 2, binary, sizeof binary, nullptr), 1);
  const uint32_t wait_id = 1;
  {
    auto lock = service.Lock();
    // The id is entered in the service's state directly, so that no wait id request has to be made
    // on the held handle.
    state->wait_ids.insert(wait_id);
  }
  // Posted before the wait, which can then return while the holder is still blocked.
  Post(wait_id, Change{task, 1, 0, {}});
  EXPECT_EQ(ScheduleWaitChanges(handle(), wait_id, nullptr, nullptr, nullptr, nullptr, kProduct, 0), 1);
  {
    auto lock = service.Lock();
    EXPECT_EQ(extensions->exit_errors[task].bytes, bytes);
    EXPECT_EQ(extensions->binary_data[std::make_pair(task, 2u)], std::vector<uint8_t>(binary, binary + 3));
    // Set under the lock that the handler's condition is checked with; the Notify below wakes the
    // handler to look at it again.
    release = true;
  }
  service.Notify();
  holder.join();
}

}  // namespace
