// Service and machine exports against the fake service: the status with its fallback from 108 to
// 106 to 14, log flags, the per-product settings and the shutdown text, the answers that need no
// service, the GUID generator, the connection option, the text widening and the exports that do
// nothing here.
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "product/schedule/ver2/lib/api_service.h"
#include "product/schedule/ver2/lib/connection.h"
#include "support/service_state_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

// Found by argument-dependent lookup from the assertions.
static bool operator==(const ScheduleServiceStatus& a, const ScheduleServiceStatus& b) {
  // Compares the raw bytes of both objects, so a field left at the 0xFF that Filled puts in makes
  // them differ. Padding would count too.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

static std::ostream& operator<<(std::ostream& os, const ScheduleServiceStatus& s) {
  // std::hex stays in force for the values that follow, so a build of 4242 is printed as 1092.
  return os << std::hex << "{" << s.Capabilities << ", " << s.Capabilities2 << ", " << s.Flags << ", "
            << s.ServiceBuild << ", " << s.CurrentUserIndex << ", " << s.BatteryLevel << "}";
}

namespace {

using namespace ScheduleTest;


std::vector<uint32_t> CodesOf(const std::vector<Request>& requests) {
  std::vector<uint32_t> codes;
  for (const Request& r : requests) codes.push_back(r.code());
  return codes;
}

// Copies the four bytes in host order and needs no alignment. The offset is not checked, so offset
// plus 4 has to lie within the record.
void PutRecordU32(TaskRecord& record, size_t offset, uint32_t value) { std::memcpy(record.data() + offset, &value, 4); }

ScheduleServiceStatus Filled() {
  ScheduleServiceStatus s;
  // Starting from 0xFF instead of zero shows whether the export writes each field, including those
  // it is expected to set to 0.
  std::memset(&s, 0xFF, sizeof s);
  return s;
}

// ---- Status ----

struct StatusCase {
  const char* name;
  // Runs after the fixture's SetUp and before the first request, and makes chosen request codes
  // fail.
  std::function<void(FakeService&)> setup;
  // The codes the service should have received, in order. The last one is the request that
  // succeeds.
  std::vector<uint32_t> codes;
  ScheduleServiceStatus expected;
};
void PrintTo(const StatusCase& row, std::ostream* os) { *os << row.name; }

class ServiceStatus : public ServiceStateTest, public ::testing::WithParamInterface<StatusCase> {
 protected:
  void SetUp() override {
    // The base fixture has to be set up first, because the lines below write into its state.
    ServiceStateTest::SetUp();
    // Record words the service answers with: Flags, Type, ExecFlags, Product, Mutexes, UserIndex.
    std::lock_guard<std::mutex> lock(state->mutex);
    TaskRecord& r = state->status_record;
    // Each word gets a different value, so two fields swapped while the status is filled in cannot
    // go unnoticed.
    PutRecordU32(r, Wire::kRecordFlags, 0x12345678);
    r[Wire::kRecordType] = 93;
    PutRecordU32(r, Wire::kRecordExecFlags, 0x0BADF00D);
    PutRecordU32(r, Wire::kRecordProduct, 4242);
    PutRecordU32(r, Wire::kRecordMutexes, 0xA5A5);
    PutRecordU32(r, Wire::kRecordUserIndex, 7);
  }
};

TEST_P(ServiceStatus, FirstRequestTheServiceAnswersFillsTheStatus) {
  GetParam().setup(service);
  // An earlier reply leaves a user text in the block's message; no status request carries it.
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // The lock ends with this block, before the next call makes the service look up the name.
    state->user_names[0] = u"earlier reply";
  }
  ScheduleWChar name[SCHEDULE_TEXT_UNITS];
  ASSERT_EQ(ScheduleGetUserName(handle(), name, nullptr, 0), 1);
  // The user name request must not be counted among the status requests checked below.
  service.ClearLog();

  ErrorRecord record;
  // An old error is put in first, so a record that the call leaves alone would not pass for a
  // cleared one.
  record.FillWithOldError();
  ScheduleServiceStatus status = Filled();
  EXPECT_EQ(ScheduleGetServiceStatus(handle(), &status, record.get()), 1);
  EXPECT_EQ(status, GetParam().expected);
  const std::vector<Request> requests = service.Requests();
  EXPECT_EQ(CodesOf(requests), GetParam().codes);
  for (const Request& r : requests) {
    // Each attempt sends a full-size message whose bytes from kBody onwards are zero. The user
    // name reply had put text there, so the message must be cleared before it is used again.
    EXPECT_EQ(r.length, Wire::kMessageSize);
    for (size_t i = Wire::kBody; i < r.bytes.size(); ++i) ASSERT_EQ(r.bytes[i], 0) << "byte " << i;
  }
  // The record holds the outcome of the request that succeeded.
  EXPECT_EQ(record.bytes(), NoErrorBlob());

  uint32_t capabilities = 0;
  EXPECT_EQ(ScheduleGetCapabilities(handle(), &capabilities, nullptr), 1);
  // The older rows also hold here, so this export has to use the same fallback. In the Oldest row
  // the value is 0x02305618 and not the 0x12345678 of the record.
  EXPECT_EQ(capabilities, GetParam().expected.Capabilities);
}

// The record's flags word becomes Capabilities, its mutexes word Capabilities2, its exec flags
// Flags and its type byte the battery level. When 106 answers, Capabilities2 and the battery level
// are 0. When 14 answers, Capabilities and Flags differ from the record's words as well, while
// build 4242 and user index 7 still come through.
INSTANTIATE_TEST_SUITE_P(
    Fallback, ServiceStatus,
    ::testing::Values(
        StatusCase{"Newest", [](FakeService&) {}, {108}, {0x12345678, 0xA5A5, 0x0BADF00D, 4242, 7, 93}},
        StatusCase{"Older", [](FakeService& s) { s.AnswerStatus(108, Wire::kStatusUnsupported); }, {108, 106},
                   {0x12345678, 0, 0x0BADF00D, 4242, 7, 0}},
        // Any failure moves on, not only "unsupported".
        StatusCase{"NewestDenied", [](FakeService& s) { s.AnswerStatus(108, 5); }, {108, 106},
                   {0x12345678, 0, 0x0BADF00D, 4242, 7, 0}},
        StatusCase{"Oldest", [](FakeService& s) { s.SetOlderService(true); }, {108, 106, 14},
                   {0x02305618, 0, 0x10000000, 4242, 7, 0}},
        StatusCase{"OldestAfterBrokenFrames",
                   [](FakeService& s) {
                     // The two newer requests fail at the frame level here, in two different ways,
                     // instead of with a status. The export must still be able to send request 14
                     // afterwards.
                     s.BreakFrame(FrameFault::kCloseMidReply, 108);
                     s.BreakFrame(FrameFault::kLeadWordNotZero, 106);
                   },
                   {108, 106, 14}, {0x02305618, 0, 0x10000000, 4242, 7, 0}}),
    CaseName());

using ServiceStatusFailures = ServiceStateTest;

// The three requests fail with different statuses, so the code in the record tells which one was
// reported. It is 1064, from request 14, the last one tried.
TEST_F(ServiceStatusFailures, AllThreeFailingLeavesTheOutcomeOfTheOldestAndAZeroStatus) {
  service.AnswerStatus(108, 5);
  service.AnswerStatus(106, 8);
  service.AnswerStatus(14, 1064);
  ErrorRecord record;
  ScheduleServiceStatus status = Filled();
  EXPECT_EQ(ScheduleGetServiceStatus(handle(), &status, record.get()), 0);
  EXPECT_EQ(status, ScheduleServiceStatus{});
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(1064));
  EXPECT_EQ(CodesOf(service.Requests()), (std::vector<uint32_t>{108, 106, 14}));

  // The 77 must be replaced by 0, so a caller that ignores the result does not read an old value.
  uint32_t capabilities = 77;
  EXPECT_EQ(ScheduleGetCapabilities(handle(), &capabilities, record.get()), 0);
  EXPECT_EQ(capabilities, 0u);
}

TEST_F(ServiceStatusFailures, NullStatusIsAMissingArgumentBeforeAnythingElse) {
  ErrorRecord record;
  EXPECT_EQ(ScheduleGetServiceStatus(nullptr, nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  // A null handle gives the same missing-argument code. The line number in the record is what
  // tells that the status pointer was checked first.
  EXPECT_EQ(record.line(), 22u);
  EXPECT_EQ(ScheduleGetCapabilities(handle(), nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// The status is zeroed before the handle is examined, so both kinds of handle failure leave it
// clean.
TEST_F(ServiceStatusFailures, StatusIsZeroedWhenTheHandleFails) {
  ErrorRecord record;
  ScheduleServiceStatus status = Filled();
  EXPECT_EQ(ScheduleGetServiceStatus(nullptr, &status, record.get()), 0);
  EXPECT_EQ(status, ScheduleServiceStatus{});
  EXPECT_EQ(record.code(), kMissingArgumentCode);

  // The handle is a pointer to a connection pointer. A null handle is a missing argument, whereas
  // a valid handle to a null connection is reported as not connected.
  ScheduleConnection* unconnected = nullptr;
  status = Filled();
  EXPECT_EQ(ScheduleGetServiceStatus(&unconnected, &status, record.get()), 0);
  EXPECT_EQ(status, ScheduleServiceStatus{});
  EXPECT_EQ(record.code(), kNotConnectedCode);
  EXPECT_EQ(record.line(), 28u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Argument and connection checks of every service export ----

uint32_t g_word;
ScheduleWChar g_text[] = u"text";

// Each entry fixes valid values for all arguments except the handle and the error record. A
// refusal can then come from the handle alone. The generic lambdas let ExpectHandleChecks pass
// both in.
const std::vector<CheckedExport>& ServiceExports() {
  static const std::vector<CheckedExport> exports = {
      {"GetLogFlags", [](auto h, auto b) { return ScheduleGetLogFlags(h, &g_word, b); }},
      {"SetLogFlags", [](auto h, auto b) { return ScheduleSetLogFlags(h, 1, b); }},
      {"GetPostponeRun", [](auto h, auto b) { return ScheduleGetPostponeRun(h, 0, &g_word, b); }},
      {"SetPostponeRun", [](auto h, auto b) { return ScheduleSetPostponeRun(h, 0, 1, b); }},
      {"GetShutdownTimeout", [](auto h, auto b) { return ScheduleGetShutdownTimeout(h, 0, &g_word, b); }},
      {"SetShutdownTimeout", [](auto h, auto b) { return ScheduleSetShutdownTimeout(h, 0, 1, b); }},
      {"SetShutdownText", [](auto h, auto b) { return ScheduleSetShutdownText(h, 0, g_text, b, 0); }},
      {"SetConnectionOption", [](auto h, auto b) { return SchedulerVer3::SetConnectionOption(h, 1, b); }},
  };
  return exports;
}

TEST_F(ServiceStatusFailures, EveryExportRefusesANullOrUnconnectedHandle) {
  ExpectHandleChecks(ServiceExports());
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Log flags ----

using LogFlags = ServiceStateTest;

// The flags travel in the body, at the flags offset of a task record, and the user index is
// 0xFFFFFFFF in both directions. The test value has its top bit set, so the word must be carried
// as a full 32 bits.
TEST_F(LogFlags, SetThenGetCarriesTheFlagsWordForEveryUser) {
  ErrorRecord record;
  ASSERT_EQ(ScheduleSetLogFlags(handle(), 0x80000011, record.get()), 1);
  Request set = service.LastRequest();
  EXPECT_EQ(set.code(), 16u);
  EXPECT_EQ(set.length, Wire::kMessageSize);
  EXPECT_EQ(set.U32(Wire::kBody + Wire::kRecordFlags), 0x80000011u);
  EXPECT_EQ(set.U32(Wire::kMessageUserIndex), 0xFFFFFFFFu);

  uint32_t flags = 0;
  ASSERT_EQ(ScheduleGetLogFlags(handle(), &flags, record.get()), 1);
  EXPECT_EQ(flags, 0x80000011u);
  EXPECT_EQ(service.LastRequest().code(), 15u);
  EXPECT_EQ(service.LastRequest().U32(Wire::kMessageUserIndex), 0xFFFFFFFFu);
}

TEST_F(LogFlags, FailedGetLeavesZeroAndANullOutputIsRefused) {
  service.AnswerStatus(15, 5);
  ErrorRecord record;
  uint32_t flags = 99;
  EXPECT_EQ(ScheduleGetLogFlags(handle(), &flags, record.get()), 0);
  // The output is 0 after a failure, even though it held 99 before the call.
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(5));
  // Without this the failed request above would be counted, and the zero count below could not
  // show that a null output is refused before anything is sent.
  service.ClearLog();
  EXPECT_EQ(ScheduleGetLogFlags(handle(), nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Settings per product ----

struct ProductSetting {
  const char* name;
  int32_t (*get)(ScheduleConnection**, uint32_t, uint32_t*, ScheduleErrorBlob*);
  int32_t (*set)(ScheduleConnection**, uint32_t, uint32_t, ScheduleErrorBlob*);
  uint32_t get_code;
  uint32_t set_code;
};
void PrintTo(const ProductSetting& row, std::ostream* os) { *os << row.name; }

class ProductSettings : public ServiceStateTest, public ::testing::WithParamInterface<ProductSetting> {};

TEST_P(ProductSettings, SetThenGetPerProductIndexInTwentyByteRequests) {
  const ProductSetting& p = GetParam();
  // The status reply leaves non-zero words at offset 16 of the block's message.
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // All bits are set so that the reply to the status request below leaves a non-zero word in the
    // message that the connection uses again.
    PutRecordU32(state->status_record, Wire::kRecordFlags, 0xFFFFFFFF);
  }
  ScheduleServiceStatus status;
  ASSERT_EQ(ScheduleGetServiceStatus(handle(), &status, nullptr), 1);

  ErrorRecord record;
  ASSERT_EQ(p.set(handle(), 3, 1234, record.get()), 1) << record.code();
  const Request set = service.LastRequest();
  EXPECT_EQ(set.code(), p.set_code);
  // These requests are 20 bytes long instead of kMessageSize. The parameter carries the value,
  // offset 12 the product index, and offset 16 must be zero despite the earlier reply.
  EXPECT_EQ(set.length, 20u);
  EXPECT_EQ(set.parameter(), 1234u);
  EXPECT_EQ(set.U32(12), 3u);
  EXPECT_EQ(set.U32(16), 0u);
  // A second product gets its own value, so the reads below can tell whether the index is
  // honoured.
  ASSERT_EQ(p.set(handle(), 4, 55, record.get()), 1);

  uint32_t value = 0;
  ASSERT_EQ(p.get(handle(), 3, &value, record.get()), 1) << record.code();
  EXPECT_EQ(value, 1234u);
  const Request get = service.LastRequest();
  EXPECT_EQ(get.code(), p.get_code);
  EXPECT_EQ(get.length, 20u);
  // The set just before sent 55 as its parameter, so a get has to reset that word to 0.
  EXPECT_EQ(get.parameter(), 0u);
  EXPECT_EQ(get.U32(12), 3u);
  ASSERT_EQ(p.get(handle(), 4, &value, record.get()), 1);
  EXPECT_EQ(value, 55u);

  value = 9;
  // Nothing was stored for index 31, so the service answers "not found". The output becomes 0
  // instead of keeping the 9.
  EXPECT_EQ(p.get(handle(), 31, &value, record.get()), 0);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(Wire::kStatusNotFound));
  EXPECT_EQ(p.get(handle(), 3, nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
}

// The codes of the two settings run in opposite order: the get code is the higher one for
// PostponeRun (87 and 86) and the lower one for ShutdownTimeout (90 and 91).
INSTANTIATE_TEST_SUITE_P(
    Settings, ProductSettings,
    ::testing::Values(ProductSetting{"PostponeRun", ScheduleGetPostponeRun, ScheduleSetPostponeRun, 87, 86},
                      ProductSetting{"ShutdownTimeout", ScheduleGetShutdownTimeout, ScheduleSetShutdownTimeout, 90,
                                     91}),
    CaseName());

// ---- Shutdown text ----

struct ShutdownTextCase {
  const char* name;
  std::u16string text;  // used when `null_text` is false
  bool null_text;
  // The length counts UTF-16 units, not bytes. With 0 the export measures the text up to its
  // terminator.
  uint32_t length;
  uint32_t request_length;  // 0: refused as a missing argument, nothing sent
  std::u16string stored;
};
void PrintTo(const ShutdownTextCase& row, std::ostream* os) { *os << row.name; }

class ShutdownText : public ServiceStateTest, public ::testing::WithParamInterface<ShutdownTextCase> {};

TEST_P(ShutdownText, SendsTheGivenOrMeasuredUnitsWithoutTerminator) {
  const ShutdownTextCase& c = GetParam();
  ErrorRecord record;
  // A std::u16string cannot stand for a null pointer, which is why the row carries a separate
  // flag.
  const ScheduleWChar* text = c.null_text ? nullptr : c.text.c_str();
  const int32_t result = ScheduleSetShutdownText(handle(), 5, text, record.get(), c.length);
  if (c.request_length == 0) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(record.code(), kMissingArgumentCode);
    EXPECT_EQ(service.RequestCount(), 0u);
    return;
  }
  ASSERT_EQ(result, 1) << record.code();
  const Request r = service.LastRequest();
  EXPECT_EQ(r.code(), 92u);
  EXPECT_EQ(r.length, c.request_length);
  EXPECT_EQ(r.parameter(), 0u);
  EXPECT_EQ(r.U32(12), 5u);
  EXPECT_EQ(r.U32(16), 0u);
  // The fake service's state is read under its mutex, which is held until the test ends.
  std::lock_guard<std::mutex> lock(state->mutex);
  EXPECT_EQ(state->shutdown_texts[5], c.stored);
}

// A request takes 20 bytes plus 2 for each unit: "Closing" has 7 units and gives 34, its first 3
// give 26, and the 5 units with a NUL inside give 30. An explicit length goes past that NUL, where
// measuring would stop at 2 units. The last row's 0x80000000 units would double to 0 in 32 bits
// and look like an empty text, so it has to be refused.
INSTANTIATE_TEST_SUITE_P(
    Texts, ShutdownText,
    ::testing::Values(ShutdownTextCase{"EmptyMeasured", u"", false, 0, 20, u""},
                      ShutdownTextCase{"NullWithoutLength", u"", true, 0, 20, u""},
                      ShutdownTextCase{"Measured", u"Closing", false, 0, 34, u"Closing"},
                      ShutdownTextCase{"ShorterLength", u"Closing", false, 3, 26, u"Clo"},
                      ShutdownTextCase{"LengthPastANul", std::u16string(u"ab\0cd", 5), false, 5, 30,
                                       std::u16string(u"ab\0cd", 5)},
                      ShutdownTextCase{"NullWithLength", u"", true, 4, 0, u""},
                      ShutdownTextCase{"LengthThatOverflowsTheRequest", u"x", false, 0x80000000u, 0, u""}),
    CaseName());

// ---- Answers without the service ----

struct LocalAnswer {
  const char* name;
  int32_t (*call)(ScheduleConnection**, uint32_t*, ScheduleErrorBlob*);
  uint32_t value;
};
void PrintTo(const LocalAnswer& row, std::ostream* os) { *os << row.name; }

class LocalAnswers : public ::testing::TestWithParam<LocalAnswer> {};

TEST_P(LocalAnswers, AnswerWithoutHandleEmptyTheRecordAndReturnOne) {
  const LocalAnswer& a = GetParam();
  ErrorRecord record;
  record.FillWithOldError();
  // Two of the expected answers are 0, so the output starts with another value to show that it is
  // written.
  uint32_t value = 0xDEADBEEF;
  EXPECT_EQ(a.call(nullptr, &value, record.get()), 1);
  EXPECT_EQ(value, a.value);
  EXPECT_TRUE(record.empty());
  // The output and the record are both optional here, unlike in the exports that ask the service,
  // where a null output is refused.
  EXPECT_EQ(a.call(nullptr, nullptr, nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Builds, LocalAnswers,
                         ::testing::Values(LocalAnswer{"LibBuild", ScheduleGetLibBuild, 11523},
                                           LocalAnswer{"AgentBuild", ScheduleGetAgentBuild, 0},
                                           LocalAnswer{"ComputerOS", ScheduleGetComputerOS, 3},
                                           LocalAnswer{"WinVer", ScheduleGetWinVer, 0}),
                         CaseName());

ScheduleTimeStamp StampOf(time_t moment) {
  struct tm t {};
  localtime_r(&moment, &t);
  // The stamp is compared with memcmp, so parts that are not assigned below have to start from
  // zero.
  ScheduleTimeStamp s{};
  s.Second = uint8_t(t.tm_sec);
  s.Minute = uint8_t(t.tm_min);
  s.Hour = uint8_t(t.tm_hour);
  s.Day = uint8_t(t.tm_mday);
  // struct tm counts months from 0 and years from 1900, while the stamp holds calendar values.
  s.Month = uint8_t(t.tm_mon + 1);
  s.Year = uint16_t(t.tm_year + 1900);
  // Daylight is 2 when daylight saving time is in effect, 1 when it is not, and 0 when tm_isdst is
  // negative, meaning unknown.
  s.Daylight = t.tm_isdst > 0 ? 2 : t.tm_isdst == 0 ? 1 : 0;
  return s;
}

TEST(CurrentTime, IsTheLocalCalendarStampOfTheCurrentSecond) {
  ErrorRecord record;
  record.FillWithOldError();
  ScheduleTimeStamp stamp{};
  const time_t before = time(nullptr);
  EXPECT_EQ(ScheduleGetCurTime(nullptr, &stamp, record.get()), 1);
  const time_t after = time(nullptr);
  EXPECT_TRUE(record.empty());
  bool matched = false;
  // The clock may tick during the call. If before is 100 and after is 101, the stamp may belong to
  // either second, so each second in the range is tried.
  for (time_t t = before; t <= after && !matched; ++t) {
    const ScheduleTimeStamp expected = StampOf(t);
    matched = std::memcmp(&expected, &stamp, sizeof stamp) == 0;
  }
  EXPECT_TRUE(matched);
  EXPECT_EQ(ScheduleGetCurTime(nullptr, nullptr, nullptr), 1);
}

TEST(Guid, EveryGuidIsVersionFourWithTheRfcVariant) {
  std::set<std::vector<uint8_t>> seen;
  for (int i = 0; i < 2000; ++i) {
    uint8_t guid[16];
    ScheduleCreateGuid(guid);
    // The version digit is in byte 7, not 6, because a GUID in memory keeps its third field in
    // little-endian order. The variant is the top two bits of byte 8, binary 10.
    ASSERT_EQ(guid[7] >> 4, 4) << i;
    ASSERT_EQ(guid[8] >> 6, 2) << i;
    seen.insert(std::vector<uint8_t>(guid, guid + 16));
  }
  // The set drops duplicates, so a size of 2000 means that no GUID came up twice.
  EXPECT_EQ(seen.size(), 2000u);
  ScheduleCreateGuid(nullptr);
}

TEST(DoNothing, ExportsAnswerZeroOrNothing) {
  EXPECT_EQ(ScheduleSetupCheckAccess(), 0);
  EXPECT_EQ(ScheduleSetupInstall(), 0);
  EXPECT_EQ(ScheduleSetupIsInstalled(), 0);
  EXPECT_EQ(ScheduleSetupIsStarted(), 0);
  EXPECT_EQ(ScheduleSetupStart(), 0);
  EXPECT_EQ(ScheduleSetupStop(), 0);
  EXPECT_EQ(ScheduleSetupUninstall(), 0);
  EXPECT_EQ(ScheduleRDCounterGetHashByLetter(), 0);
  EXPECT_EQ(ScheduleRDCounterGetHashByPath(), 0);
  ScheduleSetupSetNeedEraseAllTasks();
  ScheduleRDCounterGetAllDrivesHashes();
}

// ---- Connection option and text widening ----

TEST_F(LogFlags, ConnectionOptionIsStoredInTheBlockWithoutARequest) {
  ErrorRecord record;
  record.FillWithOldError();
  // The two 32-bit halves differ and are both non-zero, so a value cut to 32 bits would be
  // noticed.
  EXPECT_EQ(SchedulerVer3::SetConnectionOption(handle(), 0x1122334455667788ull, record.get()), 1);
  EXPECT_EQ(connection->option, 0x1122334455667788ull);
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST(Widen, EachByteBecomesOneUnitFollowedByANul) {
  char16_t* out = nullptr;
  // The bytes test three things: 0xE9 and 0xFF must become 0x00E9 and 0x00FF without sign
  // extension, and the zero in the middle must not end the copy. Four bytes therefore give five
  // units with the terminator.
  const uint8_t bytes[] = {0x41, 0xE9, 0x00, 0xFF};
  SchedulerVer3::WidenCountedString(&out, bytes, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out, 5), std::u16string(u"\x41\xE9\0\xFF\0", 5));
  // The caller owns the text. The next call overwrites out without freeing what it pointed to, so
  // each result is released first.
  ScheduleFreeMemory(out);

  SchedulerVer3::WidenCountedString(&out, bytes, 0);
  // A count of 0 still allocates a text, made up of just the terminator. A null source string,
  // tested at the end, gives a null pointer instead.
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out[0], 0);
  ScheduleFreeMemory(out);

  SchedulerVer3::WidenCString(&out, "Morvane");
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::u16string(out), u"Morvane");
  ScheduleFreeMemory(out);

  // Any non-null value will do here, as it just has to be replaced by null. It points at a local
  // variable and must not be passed to ScheduleFreeMemory.
  out = reinterpret_cast<char16_t*>(&out);
  SchedulerVer3::WidenCString(&out, nullptr);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
