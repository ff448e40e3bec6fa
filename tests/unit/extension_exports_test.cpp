// Per-task extension exports against the fake service. One table holds every member: its request
// codes, the shape of what its setter sends, and a value; each setter is followed by its getter,
// against the service and (second column) against an older service that answers the newer
// getter codes with 50. Then the edges of the text setter's length, the byte setters' checks and
// the exit-error and binary-data getters' answers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/api_extensions.h"
#include "support/export_checks.h"
#include "support/fake_service_extensions.h"
#include "support/service_fixture.h"

// Checks set and get calls by comparing the requests a fake service logs and the bytes callers get
// back. Table rows wrap calls of different signatures in closures of one form and turn results
// into byte vectors, so the same test bodies can run on numbers, texts, records and raw bytes. The
// fixture joins the service's request log with a shared state object that the installed handlers
// use. Order matters in the tests: values are stored first, then the older-service switch is set
// and the log cleared, so the codes compared afterwards belong to the getter alone.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using Bytes = std::vector<uint8_t>;

// Both 32-bit halves are nonzero and differ, 6 above and 0x21 below, so a request that drops or
// swaps a half fails the id comparison.
constexpr uint64_t kTask = 0x0000000600000021ull;  // a task of user 6

// Lowest byte first, whatever the host's byte order: 8443 is 0x20FB and becomes FB 20 00 00.
Bytes U32Bytes(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }
Bytes TextBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }
// The vector is taken by value, so the caller's bytes stay without the NUL and can still serve as
// the expected getter value.
Bytes WithNul(Bytes b) {
  b.push_back(0);
  return b;
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A caller's buffer, released at the end of its scope.
struct Buffer {
  // Starts with no memory, so a getter that succeeds has to allocate through the library; the
  // destructor hands that memory back to the same library.
  ScheduleBuffer b{nullptr, 0, 0};
  ~Buffer() { SchedulerVer3::ReleaseBuffer(b); }
  // A null buffer and one of length 0 both read as no bytes, so comparisons of values need not
  // tell them apart.
  Bytes bytes() const { return b.data ? Bytes(b.data, b.data + b.length) : Bytes{}; }
  // Reads the byte just past the counted length. This holds for text buffers, which keep one more
  // byte than they count; byte buffers give no such promise and must not be tested with it.
  bool nul_behind() const { return b.data != nullptr && b.data[b.length] == 0; }
};

using Setter = std::function<int32_t(ScheduleConnection**, uint64_t, ScheduleErrorBlob*)>;
// Reads the member's value into `value` as the caller sees it.
using Getter = std::function<int32_t(ScheduleConnection**, uint64_t, ScheduleErrorBlob*, Bytes& value)>;

// Selects the expectations that differ between rows: the getter's request length, what a cleared
// output looks like, whether "not found" is a success, and whether a setter may be given task 0.
enum class Shape { kNumber, kText, kTextAndPort, kBytes, kTypedBytes, kTimeStamp };

// One row of the table. The closures hide differing argument orders and output types, so a new
// member needs a row here and no new test, as long as its shape's expectations fit.
struct Member {
  std::string name;
  Shape shape;
  uint32_t set_code;
  // Compared as a whole sequence, so the order and the number of requests count as well as the
  // codes.
  std::vector<uint32_t> get_codes;        // the getter's requests to the service
  std::vector<uint32_t> older_get_codes;  // and to an older service
  Bytes payload;                          // what the setter sends after the 20-byte head
  uint32_t parameter;                     // and in its parameter word
  Bytes value;                            // what the getter hands back
  Setter set;
  // An empty function tests as false, which is how the tests and the getter-only list leave such a
  // row out.
  Getter get;  // none for the time stamp, which has no getter
  // The getter without its output (the time stamp's setter without its stamp), which is required.
  Setter without_value;
};
// googletest finds this by argument lookup and prints the row's name in failures; the row is
// otherwise a struct it could only dump as raw bytes.
void PrintTo(const Member& row, std::ostream* os) { *os << row.name; }

using NumberSet = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t, ScheduleErrorBlob*);
using NumberGet = int32_t (*)(ScheduleConnection**, uint64_t, uint32_t*, ScheduleErrorBlob*);
using TextSet = int32_t (*)(ScheduleConnection**, uint64_t, const char*, ScheduleErrorBlob*, int32_t);
using TextGet = int32_t (*)(ScheduleConnection**, uint64_t, ScheduleBuffer*, ScheduleErrorBlob*);

// The number is both payload and result, so 86400 is expected as 80 51 01 00 in each direction.
// The closures capture by copy, because they run long after this function has returned.
Member Number(const char* name, uint32_t set_code, uint32_t get_code, NumberSet set, NumberGet get, uint32_t value) {
  return {name,
          Shape::kNumber,
          set_code,
          {get_code},
          {get_code},
          U32Bytes(value),
          0,
          U32Bytes(value),
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) { return set(h, id, value, b); },
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b, Bytes& out) {
            // A filler that no row uses as its value, so a getter that reports success without
            // writing its output fails the comparison, and one that fails to clear it is noticed
            // too.
            uint32_t v = 0xDDDDDDDD;
            const int32_t r = get(h, id, &v, b);
            out = U32Bytes(v);
            return r;
          },
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) { return get(h, id, nullptr, b); }};
}

// Text getters: the newer code once; an older service answers it with 50, then the older code
// answers "too short" with the length, then the text.
Member Text(const char* name, uint32_t set_code, uint32_t get_code, uint32_t older_code, TextSet set, TextGet get,
            std::string text) {
  // The NUL is sent but not counted on return: "System" goes out as 7 bytes and comes back as 6.
  // The setter closure owns a copy of the text, which keeps c_str() valid, and passes length 0 to
  // have the text measured.
  return {name,
          Shape::kText,
          set_code,
          {get_code},
          {get_code, older_code, older_code},
          WithNul(TextBytes(text)),
          0,
          TextBytes(text),
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) { return set(h, id, text.c_str(), b, 0); },
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b, Bytes& out) {
            Buffer buffer;
            const int32_t r = get(h, id, &buffer.b, b);
            out = buffer.bytes();
            // Sits inside the getter so that each text read by a shared test is checked for its
            // terminator. A null buffer passes, since a getter that found nothing may leave it
            // unallocated.
            EXPECT_TRUE(buffer.b.data == nullptr || buffer.nul_behind());
            return r;
          },
          [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) { return get(h, id, nullptr, b); }};
}

// Builds a fresh table on each call. The locals below end with the call, so closures that use them
// capture by value.
std::vector<Member> Members() {
  const std::string host = "backup.example.org";
  const Bytes exit_error = ServiceErrorBlob(4711, "copy failed");
  // Zeros at the front and in the middle would cut the data short if any step treated them as
  // text.
  const Bytes binary = {0, 1, 0, 0xFF, 0x7F, 0, 9};
  // The year is the sixth field and the only one that takes two bytes on the wire: 2025 is 0x07E9,
  // so E9 07 appears in the expected eight bytes below.
  const ScheduleTimeStamp stamp{5, 4, 3, 2, 1, 2025, 2};
  const Bytes stamp_bytes = {5, 4, 3, 2, 1, 0xE9, 0x07, 2};
  // In Text rows the numbers are the set code, the newer get code and the older get code; Number
  // rows have a single get code, which both services answer. The LongExecCmd text has 607
  // characters, which makes a 628-byte request with head and NUL.
  return {
      // name, codes, value
      Text("LogonLogoffSid", 31, 96, 32, ScheduleSetLogonLogoffSid, ScheduleGetLogonLogoffSid, "S-1-5-21-7-500"),
      Number("TaskFinishedCriteria", 33, 34, ScheduleSetTaskFinishedCriteria, ScheduleGetTaskFinishedCriteria, 2),
      Text("TaskFinishedTaskGuid", 35, 97, 36, ScheduleSetTaskFinishedTaskGuid, ScheduleGetTaskFinishedTaskGuid,
           "0F1E2D3C-4B5A-4968-8776-A5B4C3D2E1F0"),
      Number("TaskFinishedSecondsInterval", 37, 38, ScheduleSetTaskFinishedSecondsInterval,
             ScheduleGetTaskFinishedSecondsInterval, 86400),
      Number("TaskFinishedPolicyFlag", 39, 40, ScheduleSetTaskFinishedPolicyFlag, ScheduleGetTaskFinishedPolicyFlag, 1),
      Text("PolicyGuid", 41, 98, 42, ScheduleSetPolicyGuid, ScheduleGetPolicyGuid,
           "11111111-2222-4333-8444-555555555555"),
      Text("TimeSinceLastPolicyUsePolicyGuid", 43, 99, 44, ScheduleSetTimeSinceLastPolicyUsePolicyGuid,
           ScheduleGetTimeSinceLastPolicyUsePolicyGuid, "AAAAAAAA-BBBB-4CCC-9DDD-EEEEEEEEEEEE"),
      Number("TimeSinceLastPolicyUseSecondsInterval", 45, 46, ScheduleSetTimeSinceLastPolicyUseSecondsInterval,
             ScheduleGetTimeSinceLastPolicyUseSecondsInterval, 604800),
      Number("TaskFailedSecondsInterval", 49, 50, ScheduleSetTaskFailedSecondsInterval,
             ScheduleGetTaskFailedSecondsInterval, 300),
      Number("TaskFailedRetriesMax", 51, 52, ScheduleSetTaskFailedRetriesMax, ScheduleGetTaskFailedRetriesMax, 5),
      Number("MaxDelayForTrigger", 53, 54, ScheduleSetMaxDelayForTrigger, ScheduleGetMaxDelayForTrigger, 0xFFFFFFFF),
      Number("DeviceChangedHash", 55, 56, ScheduleSetDeviceChangedHash, ScheduleGetDeviceChangedHash, 0x9E3779B9),
      Number("DeviceChangedActionType", 57, 58, ScheduleSetDeviceChangedActionType, ScheduleGetDeviceChangedActionType,
             3),
      Number("EventLogMessageEventID", 59, 60, ScheduleSetEventLogMessageEventID, ScheduleGetEventLogMessageEventID,
             7036),
      Number("EventLogMessageEventType", 61, 62, ScheduleSetEventLogMessageEventType,
             ScheduleGetEventLogMessageEventType, 4),
      Text("EventLogMessageEventSource", 63, 102, 64, ScheduleSetEventLogMessageEventSource,
           ScheduleGetEventLogMessageEventSource, "Service Control Manager"),
      Text("EventLogMessageEventChannel", 65, 101, 66, ScheduleSetEventLogMessageEventChannel,
           ScheduleGetEventLogMessageEventChannel, "System"),
      Text("BannedWiFis", 104, 107, 105, ScheduleSetBannedWiFis, ScheduleGetBannedWiFis, "cafe;airport free;x"),
      Text("IPRanges", 109, 111, 110, ScheduleSetIPRanges, ScheduleGetIPRanges, "10.0.0.0-10.0.255.255,192.168.1.7"),
      Text("DeviceChangedID", 114, 116, 115, ScheduleSetDeviceChangedID, ScheduleGetDeviceChangedID,
           "USB\\VID_0781&PID_5581\\4C530001"),
      Text("AllowedWiFis", 118, 120, 119, SchedulerVer3::SetAllowedWiFis, SchedulerVer3::GetAllowedWiFis,
           "office;home"),
      Text("LongExecCmd", 122, 124, 123, SchedulerVer3::SetLongExecCmd, SchedulerVer3::GetLongExecCmd,
           std::string(600, 'c') + " --last"),
      {"HostToBeAvailable",
       Shape::kTextAndPort,
       47,
       {100},
       {100, 48, 48},
       WithNul(TextBytes(host)),
       8443,
       Concat(TextBytes(host), U32Bytes(8443)),
       [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         // The port travels in the head's parameter word and the host as the payload, so this
         // 18-character host gives a request of 20 + 19 = 39 bytes.
         return ScheduleSetHostToBeAvailable(h, id, host.c_str(), 8443, b, 0);
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b, Bytes& out) {
         Buffer buffer;
         // Nonzero, so the test of a value never set can tell a cleared port from an untouched
         // one.
         uint32_t port = 0xDDDD;
         const int32_t r = ScheduleGetHostToBeAvailable(h, id, &buffer.b, &port, b);
         // Host and port are joined into one vector to fit the common getter form; the last four
         // bytes are the port, even when the host is empty.
         out = Concat(buffer.bytes(), U32Bytes(port));
         return r;
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         // Only the port is left out here; the host buffer is valid, so the refusal must come from
         // the port check.
         Buffer buffer;
         return ScheduleGetHostToBeAvailable(h, id, &buffer.b, nullptr, b);
       }},
      {"ExitError",
       Shape::kBytes,
       95,
       {94},
       {94, 30, 30},
       exit_error,
       17,
       exit_error,
       [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         // Here the task id comes after the error record, and the final 17 is what the row expects
         // in the parameter word.
         return ScheduleSetExitError(h, exit_error.data(), uint32_t(exit_error.size()), b, id, 17);
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b, Bytes& out) {
         // The exit error gets a record of its own, apart from the one that reports the call's
         // outcome, so the two cannot be confused.
         ErrorRecord exit;
         const int32_t r = ScheduleGetExitError(h, id, exit.get(), b, nullptr);
         out = exit.bytes();
         return r;
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         return ScheduleGetExitError(h, id, nullptr, b, nullptr);
       }},
      {"BinaryData",
       Shape::kTypedBytes,
       71,
       {103},
       {103, 72, 72},
       binary,
       7,
       binary,
       [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         // The type 7 goes out in the parameter word, which leaves the payload as the data alone.
         return ScheduleSetBinaryData(h, id, 7, binary.data(), uint32_t(binary.size()), b);
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b, Bytes& out) {
         Buffer buffer;
         // Must ask for the same type the setter stored, because values are kept by type within a
         // task.
         const int32_t r = ScheduleGetBinaryData(h, id, 7, &buffer.b, b, nullptr);
         out = buffer.bytes();
         return r;
       },
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         return ScheduleGetBinaryData(h, id, 7, nullptr, b, nullptr);
       }},
      {"TaskTimeStamp",
       Shape::kTimeStamp,
       121,
       {},
       {},
       stamp_bytes,
       0,
       stamp_bytes,
       [=](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         // Passes the address of the closure's own copy of the stamp, which lives as long as the
         // row does.
         return SchedulerVer3::SetTaskTimeStamp(h, id, &stamp, b);
       },
       nullptr,
       [](ScheduleConnection** h, uint64_t id, ScheduleErrorBlob* b) {
         return SchedulerVer3::SetTaskTimeStamp(h, id, nullptr, b);
       }},
  };
}

// googletest makes a new fixture object for each test, so no stored value or logged request is
// carried from one test to the next.
class ExtensionTest : public ServiceTest {
 protected:
  void SetUp() override {
    ServiceTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function. Without this
    // check the handlers would be installed on a service that may not have started.
    if (IsSkipped() || HasFatalFailure()) return;
    InstallExtensionHandlers(service, state);
  }

  // Lists the codes in log order since the last ClearLog, so callers must clear the log first if
  // they want the getter's requests alone.
  std::vector<uint32_t> Codes() const {
    std::vector<uint32_t> codes;
    for (const Request& r : service.Requests()) codes.push_back(r.code());
    return codes;
  }

  // A value the service keeps for the task outside the tables of values, as the time stamp.
  Bytes StoredStamp(uint64_t id) {
    // Held until the return value has been copied out, because the service's side may touch the
    // same map. A task with no stamp gives an empty vector.
    auto lock = service.Lock();
    auto it = state->time_stamps.find(id);
    return it == state->time_stamps.end() ? Bytes{} : Bytes(it->second.begin(), it->second.end());
  }

  // Shared with the installed handlers, so a test can look at what a setter stored when no getter
  // exists to read it back.
  std::shared_ptr<ExtensionState> state = std::make_shared<ExtensionState>();
};

// Runs on the whole table, including the time stamp row, so its tests must check for a getter
// before they call one.
class MemberTest : public ExtensionTest, public ::testing::WithParamInterface<Member> {};

TEST_P(MemberTest, SetterSendsTheValueAndTheGetterHandsItBack) {
  const Member& m = GetParam();
  ErrorRecord blob;
  // Old contents make sure that success really writes the no-error record and does not merely
  // leave the caller's record alone.
  blob.FillWithOldError();
  ASSERT_EQ(m.set(handle(), kTask, blob.get()), 1);
  EXPECT_EQ(blob.bytes(), NoErrorBlob());
  const Request set = service.LastRequest();
  EXPECT_EQ(set.code(), m.set_code);
  // The payload starts right after the head: a number gives 24 bytes, and the 3-digit parameter or
  // port in other rows adds nothing.
  EXPECT_EQ(set.length, 20 + m.payload.size());
  EXPECT_EQ(set.ShortId(), kTask);
  EXPECT_EQ(set.parameter(), m.parameter);
  EXPECT_EQ(BytesFrom(set, 20), m.payload);

  // Without a getter, the service's own state is the only place where the value can be confirmed.
  if (!m.get) {
    EXPECT_EQ(StoredStamp(kTask), m.value);
    return;
  }
  // Drops the setter's request, which would otherwise come first in the list of codes.
  service.ClearLog();
  Bytes value;
  ASSERT_EQ(m.get(handle(), kTask, blob.get(), value), 1);
  EXPECT_EQ(value, m.value);
  EXPECT_EQ(Codes(), m.get_codes);
  const Request get = service.Requests().front();
  // Number getters send four bytes after the head; the others send the head alone, with a data
  // type, where there is one, inside it.
  EXPECT_EQ(get.length, m.shape == Shape::kNumber ? 24u : 20u);
  EXPECT_EQ(get.ShortId(), kTask);
}

// Deriving does not run the parent's tests again, since TEST_P ties a test to the suite it names.
// A separate suite is needed so that it can be given only the rows with a getter.
class MemberGetterTest : public MemberTest {};

// The second column: the same value through an older service.
TEST_P(MemberGetterTest, GetterFallsBackToTheOlderCodeOfAnOlderService) {
  const Member& m = GetParam();
  ASSERT_EQ(m.set(handle(), kTask, nullptr), 1);
  // Switched after the value is stored, so only the getter meets the older behaviour.
  service.SetOlderService(true);
  service.ClearLog();
  Bytes value;
  ErrorRecord blob;
  ASSERT_EQ(m.get(handle(), kTask, blob.get(), value), 1);
  EXPECT_EQ(value, m.value);
  EXPECT_EQ(Codes(), m.older_get_codes);
}

// Only the exit error counts "not found" as success.
TEST_P(MemberGetterTest, GetterOfAValueNeverSetAnswersNotFoundWithItsOutputCleared) {
  const Member& m = GetParam();
  // Nothing is set in either pass, so both start from the same empty state; the streamed flag
  // tells which pass failed.
  for (const bool older : {false, true}) {
    service.SetOlderService(older);
    Bytes value;
    ErrorRecord blob;
    EXPECT_EQ(m.get(handle(), kTask, blob.get(), value), m.shape == Shape::kBytes ? 1 : 0) << older;
    EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000)) << older;
    Bytes cleared = m.shape == Shape::kNumber ? U32Bytes(0) : Bytes{};
    // The joined value of an empty host and a zero port is 00 00 00 00, not an empty vector.
    if (m.shape == Shape::kTextAndPort) cleared = U32Bytes(0);
    EXPECT_EQ(value, cleared) << older;
  }
}

TEST_P(MemberTest, ZeroTaskIdAndUnconnectedHandleAreRefusedBeforeAnyRequest) {
  const Member& m = GetParam();
  ErrorRecord blob;
  // The exit error's setter takes task 0 for the calling process.
  if (m.shape != Shape::kBytes) {
    EXPECT_EQ(m.set(handle(), 0, blob.get()), 0);
    ExpectMissingArgument(blob);
  }
  // A valid pointer to a null connection counts as not connected, while a null pointer in its
  // place is a missing argument, as the byte setter tests show.
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(m.set(&none, kTask, blob.get()), 0);
  ExpectNotConnected(blob);
  if (m.get) {
    Bytes value;
    EXPECT_EQ(m.get(handle(), 0, blob.get(), value), 0);
    ExpectMissingArgument(blob);
    EXPECT_EQ(m.get(&none, kTask, blob.get(), value), 0);
    ExpectNotConnected(blob);
  }
  // Checked once at the end, so it covers all the refused calls above. The exit error's setter
  // with task 0 had to be left out because it would send a request.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_P(MemberTest, MissingRequiredValueIsRefusedBeforeAnyRequest) {
  const Member& m = GetParam();
  ErrorRecord blob;
  blob.FillWithOldError();
  // The task and connection are valid, so the missing pointer is the only possible ground for
  // refusal.
  EXPECT_EQ(m.without_value(handle(), kTask, blob.get()), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(service.RequestCount(), 0u);
}

std::vector<Member> MembersWithGetters() {
  std::vector<Member> members;
  // The loop keeps the temporary table alive until it ends, and its rows are thrown away
  // afterwards, so they can be moved from.
  for (Member& m : Members())
    if (m.get) members.push_back(std::move(m));
  return members;
}

// The row's name becomes part of the test's name, so it has to be unique in the table and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Members, MemberTest, ::testing::ValuesIn(Members()),
                         [](const ::testing::TestParamInfo<Member>& p) { return p.param.name; });
INSTANTIATE_TEST_SUITE_P(Members, MemberGetterTest, ::testing::ValuesIn(MembersWithGetters()),
                         [](const ::testing::TestParamInfo<Member>& p) { return p.param.name; });

// ---- The text setter's length ----

struct TextLength {
  const char* name;
  std::string text;
  // Needed as a separate flag because a std::string cannot stand for a null pointer.
  bool null_text;
  // 0 asks the setter to measure the text up to its first NUL; a positive number is taken as the
  // byte count.
  int32_t length;
  uint32_t request_length;  // 0: refused with 0x901F6
};
void PrintTo(const TextLength& row, std::ostream* os) { *os << row.name; }

class TextLengthTest : public ExtensionTest, public ::testing::WithParamInterface<TextLength> {};

TEST_P(TextLengthTest, RequestIsTheHeadTheGivenBytesAndANul) {
  const TextLength& c = GetParam();
  ErrorRecord blob;
  const int32_t result =
      ScheduleSetLogonLogoffSid(handle(), kTask, c.null_text ? nullptr : c.text.c_str(), blob.get(), c.length);
  // A refused length must leave no trace at the service, so the log is checked before leaving.
  if (c.request_length == 0) {
    EXPECT_EQ(result, 0);
    ExpectMissingArgument(blob);
    EXPECT_EQ(service.RequestCount(), 0u);
    return;
  }
  ASSERT_EQ(result, 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 31u);
  ASSERT_EQ(request.length, c.request_length);
  // The 21 is the 20-byte head plus the NUL. For "abcdef" with length 2 the request has 23 bytes,
  // so n is 2 and the expected payload is "ab" and a NUL.
  const size_t n = c.request_length - 21;
  EXPECT_EQ(BytesFrom(request, 20), WithNul(Bytes(c.text.begin(), c.text.begin() + n)));
}

// The limit lies between 3367 characters, a request of 3388 bytes, and 3368, and is the same for
// measured and given lengths. Negative lengths have rows of their own because a signed comparison
// with the upper limit alone would let them through.
INSTANTIATE_TEST_SUITE_P(
    Lengths, TextLengthTest,
    ::testing::Values(TextLength{"Measured", "abc", false, 0, 24}, TextLength{"Empty", "", false, 0, 21},
                      TextLength{"GivenShorter", "abcdef", false, 2, 23},
                      // The given length counts, NULs inside it included.
                      TextLength{"GivenWithInnerNul", std::string("ab\0cd", 5), false, 5, 26},
                      TextLength{"LongestMeasured", std::string(3367, 'x'), false, 0, 3388},
                      TextLength{"LongestGiven", std::string(3367, 'y'), false, 3367, 3388},
                      TextLength{"TooLongMeasured", std::string(3368, 'z'), false, 0, 0},
                      TextLength{"TooLongGiven", std::string(3368, 'z'), false, 3368, 0},
                      TextLength{"Negative", "abc", false, -1, 0}, TextLength{"NegativeLarge", "abc", false, -3000, 0},
                      TextLength{"NullText", "", true, 0, 0}, TextLength{"NullTextWithLength", "", true, 4, 0}),
    [](const ::testing::TestParamInfo<TextLength>& p) { return std::string(p.param.name); });

// ---- Byte setters ----

TEST_F(ExtensionTest, ExitErrorWithoutATaskNamesTheCallingProcess) {
  // Process requests use another code than task requests, 85 instead of 95, and carry the process
  // id in the first id word with 0 in the second.
  const Bytes bytes = {1, 2, 3};
  ErrorRecord blob;
  ASSERT_EQ(ScheduleSetExitError(handle(), bytes.data(), 3, blob.get(), 0, 0x42), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 85u);
  EXPECT_EQ(request.length, 23u);
  EXPECT_EQ(request.U32(12), uint32_t(getpid()));
  EXPECT_EQ(request.U32(16), 0u);
  EXPECT_EQ(request.parameter(), 0x42u);
  EXPECT_EQ(BytesFrom(request, 20), bytes);
  // No bytes at all: the head alone.
  ASSERT_EQ(ScheduleSetExitError(handle(), nullptr, 0, blob.get(), kTask, 0), 1);
  // A null pointer is accepted here because the size is 0 too; the same pointer with a nonzero
  // size is refused in the next test.
  EXPECT_EQ(service.LastRequest().code(), 95u);
  EXPECT_EQ(service.LastRequest().length, 20u);
}

TEST_F(ExtensionTest, ByteSettersRefuseBytesTheRequestCannotCarry) {
  const uint8_t bytes[4] = {1, 2, 3, 4};
  ErrorRecord blob;
  EXPECT_EQ(ScheduleSetExitError(handle(), nullptr, 4, blob.get(), kTask, 0), 0);
  ExpectMissingArgument(blob);
  // The smallest size that wraps when the head is added: 0xFFFFFFEC + 20 is 0 in 32 bits, so the
  // size must be checked before the addition.
  EXPECT_EQ(ScheduleSetExitError(handle(), bytes, 0xFFFFFFFFu - 19, blob.get(), kTask, 0), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(ScheduleSetExitError(nullptr, bytes, 4, blob.get(), kTask, 0), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(ScheduleSetBinaryData(handle(), kTask, 1, nullptr, 4, blob.get()), 0);
  ExpectMissingArgument(blob);
  // A pointer with size 0 is refused, whereas a null pointer with size 0 is the request to drop
  // the type.
  EXPECT_EQ(ScheduleSetBinaryData(handle(), kTask, 1, bytes, 0, blob.get()), 0);
  ExpectMissingArgument(blob);
  // With the head this wraps to 19, less than the head itself, so it must also be caught before
  // the sum is used.
  EXPECT_EQ(ScheduleSetBinaryData(handle(), kTask, 1, bytes, 0xFFFFFFFFu, blob.get()), 0);
  ExpectMissingArgument(blob);
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleSetExitError(&none, bytes, 4, blob.get(), kTask, 0), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(ScheduleSetBinaryData(&none, kTask, 1, bytes, 4, blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ExtensionTest, BinaryDataWithoutBytesDropsTheTypeInATwentyFourByteRequest) {
  const uint8_t bytes[2] = {8, 9};
  // Stores a value first, so that the "not found" at the end comes from the drop and not from an
  // empty task.
  ASSERT_EQ(ScheduleSetBinaryData(handle(), kTask, 0x0A0B0C0D, bytes, 2, nullptr), 1);
  ErrorRecord blob;
  ASSERT_EQ(ScheduleSetBinaryData(handle(), kTask, 0x0A0B0C0D, nullptr, 0, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 78u);
  EXPECT_EQ(request.length, 24u);
  EXPECT_EQ(request.ShortId(), kTask);
  EXPECT_EQ(request.parameter(), 0u);
  // For a drop the type moves from the parameter word to the payload, which makes 20 + 4 bytes.
  // Its four bytes all differ, so a wrong byte order would show.
  EXPECT_EQ(request.U32(20), 0x0A0B0C0Du);
  Buffer data;
  // Starts at 0, so the 1 expected below has to be written by the getter.
  uint32_t not_found = 0;
  EXPECT_EQ(ScheduleGetBinaryData(handle(), kTask, 0x0A0B0C0D, &data.b, blob.get(), &not_found), 0);
  EXPECT_EQ(not_found, 1u);
}

// ---- Byte getters ----

TEST_F(ExtensionTest, BinaryDataOfAMissingTypeFailsWithNotFoundAndAnEmptyBuffer) {
  const uint8_t bytes[3] = {1, 2, 3};
  // Type 1 is stored and type 2 is asked for, so a lookup that ignored the type would wrongly
  // succeed.
  ASSERT_EQ(ScheduleSetBinaryData(handle(), kTask, 1, bytes, 3, nullptr), 1);
  for (const bool older : {false, true}) {
    service.SetOlderService(older);
    Buffer data;
    // Gives the buffer an old length of 12, so the later length of 0 proves that the getter
    // cleared it.
    SchedulerVer3::ResizeByteBuffer(data.b, 12);
    uint32_t not_found = 0;
    ErrorRecord blob;
    EXPECT_EQ(ScheduleGetBinaryData(handle(), kTask, 2, &data.b, blob.get(), &not_found), 0) << older;
    EXPECT_EQ(not_found, 1u) << older;
    EXPECT_EQ(data.b.length, 0u) << older;
    EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000)) << older;
  }
  // Without an error record or a not-found flag the data still arrive.
  service.SetOlderService(false);
  Buffer data;
  EXPECT_EQ(ScheduleGetBinaryData(handle(), kTask, 1, &data.b, nullptr, nullptr), 1);
  EXPECT_EQ(data.bytes(), Bytes(bytes, bytes + 3));
  // The buffer is exactly as large as the data; unlike text, raw bytes get no room for a NUL.
  EXPECT_EQ(data.b.capacity, 3u);
}

TEST_F(ExtensionTest, BinaryDataGetterChecksItsBuffer) {
  // Neither 0 nor 1, so the flag is seen to be reset even when the call is refused for its missing
  // buffer.
  uint32_t not_found = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleGetBinaryData(handle(), kTask, 1, nullptr, blob.get(), &not_found), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(not_found, 0u);
}

struct ExitErrorCase {
  const char* name;
  bool older;
  // Chooses what the service will answer: nothing stored, a failing status, or a success that
  // carries no exit error.
  enum Setup { kNotSet, kServiceFailure, kNoErrorAnswer } setup;
  int32_t result;
  uint32_t not_found;
  Bytes blob;  // what the caller's error record holds
};
void PrintTo(const ExitErrorCase& row, std::ostream* os) { *os << row.name; }

class ExitErrorTest : public ExtensionTest, public ::testing::WithParamInterface<ExitErrorCase> {};

TEST_P(ExitErrorTest, ExitErrorRecordStaysEmptyAndTheOutcomeGoesToTheErrorRecord) {
  const ExitErrorCase& c = GetParam();
  service.SetOlderService(c.older);
  // An older service rejects 94 before the getter turns to 30, so the failure has to be placed on
  // the code whose answer decides the result.
  if (c.setup == ExitErrorCase::kServiceFailure) service.AnswerStatus(c.older ? 30 : 94, 1317);
  // A success whose parameter word is 0: the blob is the outcome, not an exit error.
  if (c.setup == ExitErrorCase::kNoErrorAnswer) service.AnswerStatus(94, 0);
  ErrorRecord exit;
  // Without old contents, an exit record the getter never touched would pass the check for
  // emptiness.
  exit.FillWithOldError();
  ErrorRecord blob;
  uint32_t not_found = 7;
  EXPECT_EQ(ScheduleGetExitError(handle(), kTask, exit.get(), blob.get(), &not_found), c.result);
  EXPECT_EQ(not_found, c.not_found);
  EXPECT_TRUE(exit.empty());
  EXPECT_EQ(blob.bytes(), c.blob);
}

// The flag separates results that the return value cannot: "not set" and "no error" both return 1
// but differ in not_found, and a service failure returns 0 without setting it.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExitErrorTest,
    ::testing::Values(
        // No exit error counts as success, from the older service too.
        ExitErrorCase{"NotSet", false, ExitErrorCase::kNotSet, 1, 1, ServiceErrorBlob(15000)},
        ExitErrorCase{"NotSetOlder", true, ExitErrorCase::kNotSet, 1, 1, ServiceErrorBlob(15000)},
        ExitErrorCase{"ServiceFailure", false, ExitErrorCase::kServiceFailure, 0, 0, ServiceErrorBlob(1317)},
        ExitErrorCase{"ServiceFailureOlder", true, ExitErrorCase::kServiceFailure, 0, 0, ServiceErrorBlob(1317)},
        ExitErrorCase{"NoErrorAnswer", false, ExitErrorCase::kNoErrorAnswer, 1, 0, NoErrorBlob()}),
    [](const ::testing::TestParamInfo<ExitErrorCase>& p) { return std::string(p.param.name); });

// One record passed for both outputs: what the transport or the service reports stays in it.
constexpr uint32_t StatusCode(uint32_t status) { return 0x90000u + status + 2000; }

struct SharedRecordCase {
  const char* name;
  bool older;
  // kLengthTooLarge makes sense only with the older service, whose answer comes in two steps with
  // the length announced first.
  enum Setup { kNotSet, kServiceFailure, kLengthTooLarge, kNoTask } setup;
  int32_t result;
  // Built with StatusCode, which adds 2000 and the 0x90000 base: 15000 becomes 0x94268 and 1317
  // becomes 0x90CF5.
  uint32_t code;  // of the error the record holds
};
void PrintTo(const SharedRecordCase& row, std::ostream* os) { *os << row.name; }

class ExitErrorSharedRecordTest : public ExtensionTest, public ::testing::WithParamInterface<SharedRecordCase> {};

TEST_P(ExitErrorSharedRecordTest, TheTransportsOrTheServicesErrorWins) {
  const SharedRecordCase& c = GetParam();
  service.SetOlderService(c.older);
  if (c.setup == SharedRecordCase::kServiceFailure) service.AnswerStatus(c.older ? 30 : 94, 1317);
  if (c.setup == SharedRecordCase::kLengthTooLarge) {
    const Bytes exit_error = {1, 2, 3};
    // An exit error must exist first, or the getter would end with "not found" and never reach the
    // announced length.
    ASSERT_EQ(ScheduleSetExitError(handle(), exit_error.data(), 3, nullptr, kTask, 0), 1);
    service.OverrideTwoStepLength(0xFFFFFFFFu);
  }
  ErrorRecord record;
  record.FillWithOldError();
  const uint64_t task = c.setup == SharedRecordCase::kNoTask ? 0 : kTask;
  // The same record is passed for both outputs. If the getter emptied the exit record after
  // writing the outcome, the error would be lost, and the code check below would show it.
  EXPECT_EQ(ScheduleGetExitError(handle(), task, record.get(), record.get(), nullptr), c.result);
  EXPECT_EQ(record.code(), c.code);
}

// The 15007 row ends in a receive failure on the caller's side, although the service itself
// reported no error.
INSTANTIATE_TEST_SUITE_P(
    Answers, ExitErrorSharedRecordTest,
    ::testing::Values(
        SharedRecordCase{"NotSet", false, SharedRecordCase::kNotSet, 1, StatusCode(15000)},
        SharedRecordCase{"NotSetOlder", true, SharedRecordCase::kNotSet, 1, StatusCode(15000)},
        SharedRecordCase{"ServiceFailure", false, SharedRecordCase::kServiceFailure, 0, StatusCode(1317)},
        SharedRecordCase{"ServiceFailureOlder", true, SharedRecordCase::kServiceFailure, 0, StatusCode(1317)},
        // The length the service announces cannot be requested: the receive failure 15007.
        SharedRecordCase{"LengthTooLargeOlder", true, SharedRecordCase::kLengthTooLarge, 0, StatusCode(15007)},
        // The argument check fails first.
        SharedRecordCase{"NoTask", false, SharedRecordCase::kNoTask, 0, kMissingArgumentCode}),
    [](const ::testing::TestParamInfo<SharedRecordCase>& p) { return std::string(p.param.name); });

TEST_F(ExtensionTest, ExitErrorGetterChecksEmptyTheExitRecord) {
  ErrorRecord exit;
  exit.FillWithOldError();
  ErrorRecord blob;
  uint32_t not_found = 7;
  // The outputs are cleared even when the task id is refused, so a caller never reads an old exit
  // error after a failed call.
  EXPECT_EQ(ScheduleGetExitError(handle(), 0, exit.get(), blob.get(), &not_found), 0);
  ExpectMissingArgument(blob);
  EXPECT_TRUE(exit.empty());
  EXPECT_EQ(not_found, 0u);
  EXPECT_EQ(ScheduleGetExitError(handle(), kTask, nullptr, blob.get(), &not_found), 0);
  ExpectMissingArgument(blob);
  // The first call emptied the record, so it is filled again; otherwise the last check would hold
  // even if the unconnected case cleared nothing.
  exit.FillWithOldError();
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleGetExitError(&none, kTask, exit.get(), blob.get(), &not_found), 0);
  ExpectNotConnected(blob);
  EXPECT_TRUE(exit.empty());
}

// ---- Host ----

TEST_F(ExtensionTest, HostGetterRequiresHostAndPortAndClearsBoth) {
  // Stores a real host and port, so the refusals below cannot be mistaken for a missing value. The
  // log is then cleared because this request would spoil the final count.
  ASSERT_EQ(ScheduleSetHostToBeAvailable(handle(), kTask, "h", 1, nullptr, 0), 1);
  service.ClearLog();
  Buffer host;
  SchedulerVer3::ResizeTextBuffer(host.b, 6);
  // Overwrites the text area, so the NUL later found at the start can only come from the getter
  // clearing the buffer.
  std::memset(host.b.data, 'q', 6);
  ErrorRecord blob;
  EXPECT_EQ(ScheduleGetHostToBeAvailable(handle(), kTask, &host.b, nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(host.b.length, 0u);
  // The length is 0 by now, so this looks at the first byte, where a 'q' stood before the call.
  EXPECT_TRUE(host.nul_behind());
  uint32_t port = 9;
  EXPECT_EQ(ScheduleGetHostToBeAvailable(handle(), kTask, nullptr, &port, blob.get()), 0);
  ExpectMissingArgument(blob);
  // The reverse case: with no host buffer, the port that was given is still reset from 9 to 0.
  EXPECT_EQ(port, 0u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

}  // namespace
