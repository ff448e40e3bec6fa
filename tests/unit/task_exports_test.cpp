// Task-record exports and the request routines against the fake service: the bytes of every
// request at their offsets, the outputs after success, "not found", "more" and failures, the
// walks to their end, and the fallback of the newer text read to the two-step read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/task_requests.h"
#include "support/service_fixture.h"

// Each test drives the client exports against a fake service in three steps: it prepares the
// service's tasks, values or canned replies, makes a call, then checks the outputs, the caller's
// error record and the logged request bytes. The fixtures build on one another: the base one adds
// a way to soil the connection's message, and the next adds a caller-owned buffer and stored text
// values. Output variables usually start with odd values, so that a call which forgets to write
// them is noticed. The service's maps are touched only under its lock, and the two-step routines
// are called with the connection's mutex held.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint32_t kMissingArgument = 0x901F6;
constexpr uint32_t kNotConnected = 0x901F7;
// The high half, where a task id has its user index, is all ones and the low half is 0. The first
// walk test checks that this equals the public SCHEDULE_FIRST_TASK_CURSOR.
constexpr uint64_t kWalkStart = 0xFFFFFFFF00000000ull;

// Gives the code an error record holds for a status. Status 15007 becomes 0x90000 + 17007 =
// 0x9426F.
uint32_t ErrorCodeOf(uint32_t status) { return 0x90000u + status + 2000; }

// A record whose every byte is set, so that copies are visible.
TaskRecord PatternRecord(uint8_t seed) {
  TaskRecord r;
  // The sum wraps at 256, so seed 4 gives 4, 35, 66 and so on. Since 31 is odd, the pattern
  // repeats only after 256 bytes, and records with different seeds differ at every byte, which
  // makes a shifted or mixed-up copy visible.
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint8_t(seed + i * 31);
  return r;
}

// Copies as many bytes as a TaskRecord has, while FromBytes copies as many as the struct has. The
// pair therefore relies on both types having the same size, and on the struct being plain data
// that memcpy may fill.
TaskRecord Bytes(const task_parameters& t) {
  TaskRecord r;
  std::memcpy(r.data(), &t, r.size());
  return r;
}

task_parameters FromBytes(const TaskRecord& r) {
  task_parameters t;
  std::memcpy(&t, r.data(), sizeof t);
  return t;
}

// Goes through memcpy because the field lies in a byte array, with no promise of alignment for a
// direct 32-bit read.
uint32_t UserIndexOf(const TaskRecord& r) {
  uint32_t v;
  std::memcpy(&v, r.data() + Wire::kRecordUserIndex, 4);
  return v;
}

// The record is taken by value, so the caller's copy keeps its own GUID field.
TaskRecord WithGuid(TaskRecord r, const std::u16string& guid) {
  Wire::PutText16(r.data() + Wire::kRecordGuid, guid);
  return r;
}

// File and line are compared literally along with the code, so an export that reports the same
// code from another place fails here.
void ExpectMissingArgument(const ErrorRecord& record) {
  EXPECT_EQ(record.code(), kMissingArgument);
  EXPECT_EQ(record.file(), "include/schedule_internal/api_utils");
  EXPECT_EQ(record.line(), 22u);
}

void ExpectNotConnected(const ErrorRecord& record) {
  EXPECT_EQ(record.code(), kNotConnected);
  EXPECT_EQ(record.line(), 28u);
}

// The bytes of the request after the header and the fields it uses must be zero: nothing of an
// earlier reply travels with it.
void ExpectOnlyFields(const Request& request, std::vector<std::pair<size_t, size_t>> fields) {
  // The first 16 bytes are allowed for all callers, which list just what they use beyond them. The
  // vector is a private copy, so the added range does not reach the caller.
  fields.push_back({0, 16});
  for (size_t i = 0; i < request.bytes.size(); ++i) {
    bool inside = false;
    // Ranges are half-open pairs of offset and length: {16, 4} admits bytes 16 to 19. Overlaps are
    // harmless, as one match is enough.
    for (auto& f : fields) inside = inside || (i >= f.first && i < f.first + f.second);
    if (!inside) {
      // The fatal assertion leaves this helper at the first stray byte, which avoids thousands of
      // messages for one bad request. The calling test still goes on.
      ASSERT_EQ(request.bytes[i], 0) << "byte " << i << " of request " << request.code();
    }
  }
}

class TaskExportsTest : public ServiceTest {
 protected:
  // Leaves the block's message full of an earlier reply: a record with account texts.
  void DirtyTheBlockMessage() {
    TaskRecord secret = PatternRecord(0x5A);
    Wire::PutText16(secret.data() + Wire::kRecordUser, u"admin");
    // The second text lies 512 bytes, or 256 UTF-16 units, behind the first, so both are present
    // in the record at once.
    Wire::PutText16(secret.data() + Wire::kRecordUser + 512, u"password");
    const uint64_t id = service.AddTask(secret, 0);
    task_parameters out;
    // A successful read is what brings the texts into the connection's message. A later request
    // that did not clear it would carry them along, and ExpectOnlyFields would find them.
    ASSERT_EQ(ScheduleReadTask(handle(), id, &out, nullptr, nullptr, nullptr, 0), 1);
    // Drops the read made here, so that the log the test looks at holds its own requests.
    service.ClearLog();
  }
};

// ---- Create ----

TEST_F(TaskExportsTest, CreateSendsTheRecordWithTheIdSplitOverItsUserIndex) {
  TaskRecord record = PatternRecord(1);
  // A value that must not reach the service: the export replaces it with the id's high half, 7,
  // and leaves the other bytes of the record as they are.
  Wire::PutU32(record.data(), Wire::kRecordUserIndex, 0xDEADBEEF);
  const task_parameters in = FromBytes(record);
  uint64_t id = 0x0000000700000000ull;  // a new task (low half 0) of user 7
  ErrorRecord blob;
  blob.FillWithOldError();
  ASSERT_EQ(ScheduleCreateTask(handle(), &id, &in, blob.get()), 1);

  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 0u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.U32(Wire::kIdLow), 0u);
  EXPECT_EQ(request.U32(Wire::kMessageUserIndex), 7u);
  TaskRecord sent = request.Record();
  TaskRecord expected = record;
  Wire::PutU32(expected.data(), Wire::kRecordUserIndex, 7);
  EXPECT_TRUE(sent == expected);

  EXPECT_EQ(id >> 32, 7u);
  EXPECT_NE(uint32_t(id), 0u);
  // The lock stays held to the end of the test, because the task map belongs to the service and is
  // shared with it.
  auto lock = service.Lock();
  ASSERT_EQ(service.tasks().count(id), 1u);
  EXPECT_EQ(UserIndexOf(service.tasks()[id]), 7u);
  // The record was filled with an old error before the call, so this shows that success overwrites
  // it.
  EXPECT_EQ(blob.bytes(), NoErrorBlob());
}

// The reply both carries an id and fails with status 5. The call returns 0, yet the caller's id
// changes from 0 to the reply's 0x0000000300000011, so a caller must not take a changed id as a
// sign of success.
TEST_F(TaskExportsTest, CreateTakesTheReplysIdWhateverTheOutcome) {
  service.SetHandler(0, [](FakeService&, const Request&, Reply& reply) {
    reply.SetSplitId(0x0000000300000011ull);
    reply.Fail(5);
  });
  const task_parameters in = FromBytes(PatternRecord(2));
  uint64_t id = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleCreateTask(handle(), &id, &in, blob.get()), 0);
  EXPECT_EQ(id, 0x0000000300000011ull);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(5));
}

// A null handle counts as a missing argument, while a handle that points to a null connection
// counts as not connected. All four refusals come before anything is sent, hence the request count
// of 0.
TEST_F(TaskExportsTest, CreateChecksRecordIdPointerAndConnection) {
  const task_parameters in = FromBytes(PatternRecord(3));
  uint64_t id = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleCreateTask(handle(), &id, nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(ScheduleCreateTask(handle(), nullptr, &in, blob.get()), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(ScheduleCreateTask(nullptr, &id, &in, blob.get()), 0);
  ExpectMissingArgument(blob);
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(ScheduleCreateTask(&none, &id, &in, blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- Delete ----

TEST_F(TaskExportsTest, DeleteSendsOnlyTheIdSplit) {
  DirtyTheBlockMessage();
  const uint64_t id = service.AddTask(u"", 9);
  ErrorRecord blob;
  ASSERT_EQ(ScheduleDeleteTask(handle(), id, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 1u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.SplitId(), id);
  // The id's low half lies within the 16 bytes that are always allowed, so the four bytes of the
  // user index are the one extra field. Anything else would be left over from the soiled message.
  ExpectOnlyFields(request, {{Wire::kMessageUserIndex, 4}});
  auto lock = service.Lock();
  EXPECT_EQ(service.tasks().count(id), 0u);
}

// An id the service does not know gets the service's own status 15000. Id 0 never gets that far:
// it is refused as a missing argument.
TEST_F(TaskExportsTest, DeleteOfAMissingTaskFailsWithTheServiceError) {
  ErrorRecord blob;
  EXPECT_EQ(ScheduleDeleteTask(handle(), 12345, blob.get()), 0);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
  EXPECT_EQ(ScheduleDeleteTask(handle(), 0, blob.get()), 0);
  ExpectMissingArgument(blob);
}

// ---- Read by id ----

struct ReadVariant {
  const char* name;
  // Passed as the last argument of ScheduleReadTask. It has no effect in a row with indirect set,
  // since ScheduleReadTaskIndirect takes no such argument.
  int32_t flag;
  bool indirect;
  uint32_t code;
};
// GoogleTest finds this overload through the type's namespace and prints the row's name instead of
// its raw bytes.
void PrintTo(const ReadVariant& row, std::ostream* os) { *os << row.name; }

class TaskExportsReadTest : public TaskExportsTest, public ::testing::WithParamInterface<ReadVariant> {
 protected:
  // Sends the same arguments through whichever export the row names, so that each test body below
  // holds for all variants.
  int32_t Read(uint64_t id, task_parameters* out, ScheduleErrorBlob* blob, uint32_t* not_found,
               uint32_t* more) {
    if (GetParam().indirect) return ScheduleReadTaskIndirect(handle(), id, out, blob, not_found, more);
    return ScheduleReadTask(handle(), id, out, blob, not_found, more, GetParam().flag);
  }
};

TEST_P(TaskExportsReadTest, DeliversTheRecordOfTheId) {
  DirtyTheBlockMessage();
  const TaskRecord stored = PatternRecord(4);
  const uint64_t id = service.AddTask(stored, 2);
  task_parameters out{};
  // Both flags start at 7 because a successful read has to write 0 to them, not merely leave them
  // alone.
  uint32_t not_found = 7, more = 7;
  ErrorRecord blob;
  ASSERT_EQ(Read(id, &out, blob.get(), &not_found, &more), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), GetParam().code);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.SplitId(), id);
  ExpectOnlyFields(request, {{Wire::kMessageUserIndex, 4}});

  TaskRecord expected = stored;
  // The stored pattern has arbitrary bytes in the user index field, but the delivered record has
  // the id's high half there, in this case 2.
  Wire::PutU32(expected.data(), Wire::kRecordUserIndex, 2);
  EXPECT_TRUE(Bytes(out) == expected);
  EXPECT_EQ(not_found, 0u);
  EXPECT_EQ(more, 0u);
}

// Unlike a read by GUID, a read by id overwrites the caller's record even when the task is not
// found. The 0x77 bytes are gone afterwards, and the id 0x0000000400000005 leaves a 4 in the user
// index field.
TEST_P(TaskExportsReadTest, NotFoundSetsTheFlagAndCopiesTheReplyBody) {
  task_parameters out;
  std::memset(&out, 0x77, sizeof out);
  uint32_t not_found = 0, more = 9;
  ErrorRecord blob;
  EXPECT_EQ(Read(0x0000000400000005ull, &out, blob.get(), &not_found, &more), 0);
  EXPECT_EQ(not_found, 1u);
  EXPECT_EQ(more, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
  // The reply echoes the request: the record is all zero but the id's high half.
  TaskRecord expected{};
  Wire::PutU32(expected.data(), Wire::kRecordUserIndex, 4);
  EXPECT_TRUE(Bytes(out) == expected);
}

// Status 24 is the one nonzero reply status these reads treat as success: the call returns 1, sets
// the more flag and leaves no error behind.
TEST_P(TaskExportsReadTest, MoreDataCountsAsSuccessWithTheRecordAndAnEmptyErrorRecord) {
  const TaskRecord stored = PatternRecord(5);
  const uint64_t id = service.AddTask(stored, 0);
  service.SetHandler(GetParam().code, [stored](FakeService&, const Request&, Reply& reply) {
    reply.SetRecord(stored);
    reply.Fail(24);
  });
  task_parameters out{};
  uint32_t not_found = 9, more = 0;
  ErrorRecord blob;
  EXPECT_EQ(Read(id, &out, blob.get(), &not_found, &more), 1);
  EXPECT_EQ(more, 1u);
  EXPECT_EQ(not_found, 0u);
  EXPECT_TRUE(blob.empty());
  // The comparison includes the user index field, which still has its pattern bytes. The reply's
  // record is therefore handed over as it came, not patched with the id's high half, which is 0
  // here.
  EXPECT_TRUE(Bytes(out) == stored);
}

// The refusal still clears both flags, from 5 to 0, so a caller that looks at them after a failure
// does not see values from an earlier call. The record itself is not written.
TEST_P(TaskExportsReadTest, ZeroIdOrNullRecordIsRefusedWithTheRecordUntouched) {
  task_parameters out;
  std::memset(&out, 0x33, sizeof out);
  const TaskRecord before = Bytes(out);
  uint32_t not_found = 5, more = 5;
  ErrorRecord blob;
  EXPECT_EQ(Read(0, &out, blob.get(), &not_found, &more), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(not_found, 0u);
  EXPECT_EQ(more, 0u);
  EXPECT_TRUE(Bytes(out) == before);
  EXPECT_EQ(Read(3, nullptr, blob.get(), &not_found, &more), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_P(TaskExportsReadTest, TransportFailureSetsNoFlag) {
  // After a broken frame the message still holds the request; its code is not a reply status.
  service.BreakFrame(FrameFault::kCloseAfterRequest);
  service.SetHandler(GetParam().code, [](FakeService&, const Request&, Reply&) {});
  task_parameters out{};
  uint32_t not_found = 5, more = 5;
  ErrorRecord blob;
  // The id 0x3A98 is 15000 in decimal, the status that elsewhere means not found. Flags taken from
  // bytes of the request after a failed transfer could thus be set by the id alone.
  EXPECT_EQ(Read(0x3A98, &out, blob.get(), &not_found, &more), 0);
  EXPECT_EQ(blob.code(), ErrorCodeOf(15007));
  EXPECT_EQ(not_found, 0u);
  EXPECT_EQ(more, 0u);
}

// Flags 1 and -1 both lead to code 28, so the flag is not compared with 1. The row names become
// part of the test names and must therefore be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Variants, TaskExportsReadTest,
                         ::testing::Values(ReadVariant{"Plain", 0, false, 3}, ReadVariant{"Flagged", 1, false, 28},
                                           ReadVariant{"FlaggedNegative", -1, false, 28},
                                           ReadVariant{"Indirect", 0, true, 21}),
                         [](const ::testing::TestParamInfo<ReadVariant>& p) {
                           return std::string(p.param.name);
                         });

// The flag goes from 1 to 0 although there is no connection to ask, and a null pointer for the
// more flag is accepted.
TEST_F(TaskExportsTest, ReadOnAnUnconnectedHandleClearsTheNotFoundFlag) {
  ScheduleConnection* none = nullptr;
  task_parameters out{};
  uint32_t not_found = 1;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadTask(&none, 4, &out, blob.get(), &not_found, nullptr, 0), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(not_found, 0u);
}

// ---- Enumeration ----

TEST_F(TaskExportsTest, WalkFromTheStartCursorDeliversEveryTaskAndEndsWithTheEndFlag) {
  // The user indexes 0, 1, 0 make the order of insertion differ from the order of the ids. The
  // high half of an id is its user index, so the walk is expected to deliver both tasks of user 0
  // before the one of user 1.
  std::vector<uint64_t> ids = {service.AddTask(PatternRecord(10), 0), service.AddTask(PatternRecord(11), 1),
                               service.AddTask(PatternRecord(12), 0)};
  uint64_t cursor = kWalkStart;
  EXPECT_EQ(cursor, SCHEDULE_FIRST_TASK_CURSOR);
  std::vector<uint64_t> seen;
  std::vector<uint64_t> sent;
  ErrorRecord blob;
  uint32_t end = 0, more = 0;
  // The bound ends the test even if the walk never does. Three tasks need four calls, the last of
  // which reports the end.
  for (int step = 0; step < 10; ++step) {
    task_parameters out{};
    const int32_t ok = ScheduleReadNextTask(handle(), &cursor, &out, blob.get(), &end, &more);
    // Recorded before the check of the result, so that the final request, the one answered with
    // the end, is counted as well.
    sent.push_back(service.LastRequest().SplitId());
    EXPECT_EQ(service.LastRequest().code(), 2u);
    EXPECT_EQ(service.LastRequest().length, 3388u);
    if (!ok) break;
    EXPECT_EQ(end, 0u);
    EXPECT_EQ(UserIndexOf(Bytes(out)), uint32_t(cursor >> 32));
    seen.push_back(cursor);
  }
  std::vector<uint64_t> sorted = ids;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(seen, sorted);
  EXPECT_EQ(end, 1u);
  // The cursor is 0 after the end, not the id of the last task, so a finished walk cannot be
  // continued with it. A new one has to start from kWalkStart again.
  EXPECT_EQ(cursor, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
  // Each request carries the cursor the previous reply gave.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[0], kWalkStart);
  for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], seen[i - 1]);
}

// A failure and the end of a walk both return 0, and only the end flag tells them apart. With
// status 1064 it goes from 7 to 0, where the real end sets it to 1.
TEST_F(TaskExportsTest, WalkFailureIsToldFromTheEndByTheEndFlag) {
  service.AddTask(PatternRecord(13), 0);
  service.AnswerStatus(2, 1064);
  uint64_t cursor = kWalkStart;
  task_parameters out{};
  uint32_t end = 7;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadNextTask(handle(), &cursor, &out, blob.get(), &end, nullptr), 0);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1064));
}

TEST_F(TaskExportsTest, WalkThatFailsHalfWayStopsWithoutTheEndFlag) {
  service.AddTask(PatternRecord(14), 0);
  service.AddTask(PatternRecord(15), 0);
  // Fails the second request, so the first step still delivers a task and the error strikes in the
  // middle of the walk.
  service.FailNthRequest(2, 1064);
  uint64_t cursor = kWalkStart;
  task_parameters out{};
  uint32_t end = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadNextTask(handle(), &cursor, &out, blob.get(), &end, nullptr), 1);
  EXPECT_EQ(ScheduleReadNextTask(handle(), &cursor, &out, blob.get(), &end, nullptr), 0);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1064));
}

// A refused call clears the end flag but leaves the cursor where it was, so the caller can repeat
// the step with correct arguments.
TEST_F(TaskExportsTest, WalkChecksItsPointers) {
  task_parameters out{};
  uint64_t cursor = kWalkStart;
  uint32_t end = 1;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadNextTask(handle(), nullptr, &out, blob.get(), &end, nullptr), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(ScheduleReadNextTask(handle(), &cursor, nullptr, blob.get(), &end, nullptr), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(cursor, kWalkStart);
}

// ---- Read by GUID ----

TEST_F(TaskExportsTest, ReadByGuidSendsTheTextInTheGuidFieldAndDeliversTheTask) {
  DirtyTheBlockMessage();
  const std::u16string guid = u"0A1B2C3D-0000-4000-8000-00000000000F";
  // A task with another GUID comes first, so a search that ignored the text would deliver the
  // wrong one.
  service.AddTask(WithGuid(PatternRecord(20), u"other"), 0);
  const TaskRecord stored = WithGuid(PatternRecord(21), guid);
  const uint64_t id = service.AddTask(stored, 6);
  for (uint32_t flag : {0u, 1u}) {
    uint64_t got = 99;
    task_parameters out{};
    uint32_t not_found = 5, more = 5;
    ErrorRecord blob;
    ASSERT_EQ(ScheduleReadTaskByGuid(handle(), &got, &out, guid.c_str(), blob.get(), &not_found, &more, flag), 1);
    const Request request = service.LastRequest();
    EXPECT_EQ(request.code(), flag ? 20u : 19u);
    EXPECT_EQ(request.length, 3388u);
    // The caller's variable holds 99 before the call but is an output only: the request carries id
    // 0.
    EXPECT_EQ(request.SplitId(), 0u);
    EXPECT_EQ(request.Text16(Wire::kMessageGuid), guid);
    // The 36 units of this GUID take 72 bytes. The terminating NUL needs no range of its own,
    // since it is zero like the rest.
    ExpectOnlyFields(request, {{Wire::kMessageGuid, 2 * guid.size()}});
    EXPECT_EQ(got, id);
    EXPECT_EQ(UserIndexOf(Bytes(out)), 6u);
    EXPECT_EQ(not_found, 0u);
    EXPECT_EQ(more, 0u);
  }
}

TEST_F(TaskExportsTest, ReadByGuidSendsAtMost255Units) {
  std::u16string guid(300, u'g');
  // Cycling through the alphabet gives neighbouring units different values, so a text cut or
  // copied at the wrong place does not pass for the right one.
  for (size_t i = 0; i < guid.size(); ++i) guid[i] = char16_t(u'A' + i % 26);
  uint64_t got = 0;
  task_parameters out{};
  ScheduleReadTaskByGuid(handle(), &got, &out, guid.c_str(), nullptr, nullptr, nullptr, 0);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.Text16(Wire::kMessageGuid), guid.substr(0, 255));
  // The 32-bit read at byte 510 covers units 255 and 256. The mask keeps the low one, which is the
  // last unit of the 256-unit field.
  EXPECT_EQ(request.U32(Wire::kMessageGuid + 2 * 255) & 0xFFFF, 0u);  // the NUL in the last unit
  EXPECT_EQ(request.U32(Wire::kMessageGuid + 2 * 256), 0u);           // nothing behind the field
}

// The id goes from 99 to 0 but the record keeps its 0x44 bytes, whereas a read by id that finds
// nothing overwrites the record.
TEST_F(TaskExportsTest, ReadByGuidNotFoundLeavesTheRecordAndZeroesTheId) {
  uint64_t got = 99;
  task_parameters out;
  std::memset(&out, 0x44, sizeof out);
  const TaskRecord before = Bytes(out);
  uint32_t not_found = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadTaskByGuid(handle(), &got, &out, u"nothing", blob.get(), &not_found, nullptr, 0), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(not_found, 1u);
  EXPECT_TRUE(Bytes(out) == before);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
}

// The id output is cleared on both kinds of refusal, a null text and a missing connection, so that
// no stale id survives a failed call.
TEST_F(TaskExportsTest, ReadByGuidChecksItsArguments) {
  uint64_t got = 5;
  task_parameters out{};
  uint32_t not_found = 1;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadTaskByGuid(handle(), &got, &out, nullptr, blob.get(), &not_found, nullptr, 0), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(not_found, 0u);
  EXPECT_EQ(ScheduleReadTaskByGuid(handle(), nullptr, &out, u"x", blob.get(), nullptr, nullptr, 0), 0);
  ExpectMissingArgument(blob);
  ScheduleConnection* none = nullptr;
  got = 5;
  EXPECT_EQ(ScheduleReadTaskByGuid(&none, &got, &out, u"x", blob.get(), &not_found, nullptr, 0), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(service.RequestCount(), 0u);
}

// This walk starts with cursor 0, not with kWalkStart. The requests carry 0, a and c, and the last
// of them brings the end flag and sets the cursor back to 0.
TEST_F(TaskExportsTest, WalkByGuidVisitsOnlyTheTasksWithThatText) {
  const std::u16string guid = u"shared";
  const uint64_t a = service.AddTask(WithGuid(PatternRecord(30), guid), 0);
  service.AddTask(WithGuid(PatternRecord(31), u"else"), 0);
  const uint64_t c = service.AddTask(WithGuid(PatternRecord(32), guid), 0);
  uint64_t cursor = 0;
  std::vector<uint64_t> seen, sent;
  uint32_t end = 0;
  ErrorRecord blob;
  for (int step = 0; step < 10; ++step) {
    task_parameters out{};
    const int32_t ok = ScheduleReadNextTaskByGuid(handle(), &cursor, &out, guid.c_str(), blob.get(), &end, nullptr);
    const Request request = service.LastRequest();
    EXPECT_EQ(request.code(), 27u);
    EXPECT_EQ(request.Text16(Wire::kMessageGuid), guid);
    sent.push_back(request.SplitId());
    if (!ok) break;
    EXPECT_EQ(Wire::GetText16(Bytes(out).data() + Wire::kRecordGuid), guid);
    seen.push_back(cursor);
  }
  EXPECT_EQ(seen, (std::vector<uint64_t>{a, c}));
  EXPECT_EQ(sent, (std::vector<uint64_t>{0, a, c}));
  EXPECT_EQ(end, 1u);
  EXPECT_EQ(cursor, 0u);
}

TEST_F(TaskExportsTest, ReadByGuidWithMoreDataDeliversTheTask) {
  const TaskRecord stored = WithGuid(PatternRecord(40), u"g");
  service.SetHandler(19, [stored](FakeService&, const Request&, Reply& reply) {
    reply.SetRecord(stored);
    // Has to follow SetRecord: it writes the id's high half, 1, over the user index bytes that the
    // record brought along, which is why the expected record is patched below.
    reply.SetSplitId(0x0000000100000002ull);
    reply.Fail(24);
  });
  uint64_t got = 0;
  task_parameters out{};
  uint32_t more = 0;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleReadTaskByGuid(handle(), &got, &out, u"g", blob.get(), nullptr, &more, 0), 1);
  EXPECT_EQ(more, 1u);
  EXPECT_EQ(got, 0x0000000100000002ull);
  EXPECT_TRUE(blob.empty());
  TaskRecord expected = stored;
  Wire::PutU32(expected.data(), Wire::kRecordUserIndex, 1);
  EXPECT_TRUE(Bytes(out) == expected);
}

// ---- Copy ----

TEST_F(TaskExportsTest, CopySendsTargetAndSourceInA28ByteRequest) {
  const uint64_t source = service.AddTask(PatternRecord(50), 3);
  uint64_t id = 0;
  ErrorRecord blob;
  ASSERT_EQ(ScheduleCopyTask(handle(), source, &id, blob.get()), 1);
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 73u);
  EXPECT_EQ(request.length, 28u);
  // Ids travel whole here, not split: the target at byte 12 and the source at byte 20, which makes
  // 12 + 8 + 8 = 28 bytes.
  EXPECT_EQ(request.U64(12), 0u);
  EXPECT_EQ(request.U64(20), source);
  EXPECT_NE(id, 0u);
  EXPECT_NE(id, source);
  auto lock = service.Lock();
  EXPECT_EQ(service.tasks().count(id), 1u);
}

TEST_F(TaskExportsTest, CopyFailureZeroesTheId) {
  uint64_t id = 0x1234;
  ErrorRecord blob;
  EXPECT_EQ(ScheduleCopyTask(handle(), 999, &id, blob.get()), 0);
  // The id variable is also an input: the value it had, 0x1234, was sent as the target before the
  // failure set it to 0. A caller that has no target in mind must set it to 0 first.
  EXPECT_EQ(service.LastRequest().U64(12), 0x1234u);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));

  ScheduleConnection* none = nullptr;
  id = 8;
  EXPECT_EQ(ScheduleCopyTask(&none, 1, &id, blob.get()), 0);
  ExpectNotConnected(blob);
  EXPECT_EQ(id, 0u);
  EXPECT_EQ(ScheduleCopyTask(handle(), 1, nullptr, blob.get()), 0);
  ExpectMissingArgument(blob);
}

// ---- Request routines: the newer text read and the two-step reads ----

class TaskExportsTextReadTest : public TaskExportsTest {
 protected:
  void SetUp() override {
    TaskExportsTest::SetUp();
    // A skip or a fatal failure in the base SetUp returns from that function only. Without this
    // check the next line would use a service that may not be ready.
    if (IsSkipped() || HasFatalFailure()) return;
    // Ties the value kept under 31 to two request codes: 96 for the newer read and 32 for the
    // two-step read. SetValue stores its texts under the same 31.
    service.DefineTextValue(31, 96, 32);
  }
  void TearDown() override {
    // The library allocates the buffer's storage and the test owns it, so it is released here,
    // whether or not the test passed.
    SchedulerVer3::ReleaseBuffer(buffer);
    TaskExportsTest::TearDown();
  }
  void SetValue(uint64_t id, const std::string& text) {
    auto lock = service.Lock();
    service.values()[{id, 31}] = std::vector<uint8_t>(text.begin(), text.end());
  }
  std::string Text() const {
    return buffer.data ? std::string(reinterpret_cast<const char*>(buffer.data), buffer.length) : std::string();
  }
  // The buffer holding "previous" before a read that fails: its storage, to compare afterwards.
  struct Storage {
    const uint8_t* data;
    uint32_t capacity;
  };
  // Can be called again on a buffer that already has storage. The pointer and capacity are taken
  // after the resize, so they describe the storage the next read gets to see.
  Storage HoldPrevious() {
    SchedulerVer3::ResizeTextBuffer(buffer, 8);
    std::memcpy(buffer.data, "previous", 8);
    return Storage{buffer.data, buffer.capacity};
  }
  // The caller's storage is still `before`, empty, with `bytes` at its start.
  void ExpectStorageKept(const Storage& before, const std::string& bytes) const {
    // The pointer and the capacity together show that the storage was neither replaced nor grown.
    // The bytes are then read past the length of 0, which is valid because they still lie within
    // the capacity.
    EXPECT_EQ(buffer.data, before.data);
    EXPECT_EQ(buffer.capacity, before.capacity);
    EXPECT_EQ(buffer.length, 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data), bytes.size()), bytes);
  }
  // Starts without storage, so a test that does not resize it also covers the first allocation.
  ScheduleBuffer buffer{nullptr, 0, 0};
};

TEST_F(TaskExportsTextReadTest, NewerReadTakesTheTextFromTheBlob) {
  SetValue(5, "S-1-5-21-42");
  ErrorRecord blob;
  ASSERT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, blob.get(), 96, 32), 1);
  EXPECT_EQ(Text(), "S-1-5-21-42");
  // The NUL stands behind the counted length, so the text can be used as a C string although its
  // length does not include the terminator.
  EXPECT_EQ(buffer.data[buffer.length], 0);
  EXPECT_TRUE(blob.empty());
  const Request request = service.LastRequest();
  EXPECT_EQ(request.code(), 96u);
  EXPECT_EQ(request.length, 20u);
  EXPECT_EQ(request.ShortId(), 5u);
  EXPECT_EQ(request.parameter(), 0u);
}

TEST_F(TaskExportsTextReadTest, OlderServiceFallsBackToTheTwoStepRead) {
  const std::string value = "a text of some length";
  SetValue(0x0000000200000007ull, value);
  service.SetOlderService(true);
  ErrorRecord blob;
  ASSERT_EQ(SchedulerVer3::ReadStringValue(handle(), 0x0000000200000007ull, &buffer, blob.get(), 96, 32), 1);
  EXPECT_EQ(Text(), value);
  EXPECT_EQ(buffer.length, value.size());
  EXPECT_EQ(buffer.data[buffer.length], 0);

  const std::vector<Request> log = service.Requests();
  // The older service refuses code 96, then code 32 is sent twice: first with 20 bytes to learn
  // the length, then with room for the reply. For this text of 21 bytes the last request has 20 +
  // 21 + 1 = 42 bytes.
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].code(), 96u);
  EXPECT_EQ(log[1].code(), 32u);
  EXPECT_EQ(log[1].length, 20u);
  EXPECT_EQ(log[2].code(), 32u);
  EXPECT_EQ(log[2].length, 20u + value.size() + 1);
  EXPECT_EQ(log[2].ShortId(), 0x0000000200000007ull);
  EXPECT_EQ(log[2].parameter(), 0u);
  ExpectOnlyFields(log[2], {{16, 4}});  // the second request carries nothing but its head
}

TEST_F(TaskExportsTextReadTest, SecondRequestCarriesNoneOfTheCallersOldText) {
  SetValue(5, "new");
  SchedulerVer3::ResizeTextBuffer(buffer, 40);
  // Fills the buffer with bytes that would show up in the second request if that were built in the
  // caller's storage without clearing it. Behind the 20-byte head it must be all zeros.
  std::memset(buffer.data, 'x', 40);
  service.SetOlderService(true);
  ASSERT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, nullptr, 96, 32), 1);
  EXPECT_EQ(Text(), "new");
  const Request second = service.LastRequest();
  ExpectOnlyFields(second, {{12, 8}});
}

TEST_F(TaskExportsTextReadTest, TextReadWithoutACallersRecordUsesAPrivateOne) {
  SetValue(5, "abc");
  ASSERT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, nullptr, 96, 32), 1);
  EXPECT_EQ(Text(), "abc");
  EXPECT_EQ(SchedulerVer3::ReadStringValue(handle(), 6, &buffer, nullptr, 96, 32), 0);
  EXPECT_EQ(buffer.length, 0u);
}

TEST_F(TaskExportsTextReadTest, EmptyBlobGivesAnEmptyText) {
  service.AnswerStatus(96, 0, std::vector<uint8_t>{});
  ASSERT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, nullptr, 96, 32), 1);
  EXPECT_EQ(buffer.length, 0u);
  // An empty text still gets storage for its NUL, so after success the data pointer can be read
  // even when the length is 0.
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(buffer.data[0], 0);
}

TEST_F(TaskExportsTextReadTest, MissingValueFailsWithTheServiceErrorAndAnEmptyBuffer) {
  // Gives the buffer a length of 5 first, so that the checks below show the failure resetting it
  // to an empty text.
  SchedulerVer3::ResizeTextBuffer(buffer, 5);
  ErrorRecord blob;
  EXPECT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, blob.get(), 96, 32), 0);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.data[0], 0);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(15000));
}

TEST_F(TaskExportsTextReadTest, TextReadChecksItsArguments) {
  ErrorRecord blob;
  EXPECT_EQ(SchedulerVer3::ReadStringValue(handle(), 0, &buffer, blob.get(), 96, 32), 0);
  ExpectMissingArgument(blob);
  EXPECT_EQ(SchedulerVer3::ReadStringValue(handle(), 1, nullptr, blob.get(), 96, 32), 0);
  ExpectMissingArgument(blob);
  ScheduleConnection* none = nullptr;
  EXPECT_EQ(SchedulerVer3::ReadStringValue(&none, 1, &buffer, blob.get(), 96, 32), 0);
  ExpectNotConnected(blob);
}

TEST_F(TaskExportsTextReadTest, TwoStepReadWhoseFirstReplyIsNot24ReturnsThatResultAndWordZero) {
  // A first reply of status 0 ends the read with success after a single request. A reply other
  // than 24 never leads to a second one, and its own result is what the caller gets.
  service.AnswerStatus(32, 0);
  uint32_t word = 77;
  ErrorRecord blob;
  {
    // The two-step routines are called here with the connection's mutex held, while
    // ReadStringValue is called without it. The inner block gives the mutex back before the log
    // and the outputs are checked.
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableText(handle(), 5, &buffer, blob.get(), 32, &word), 1);
  }
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(service.RequestCount(), 1u);

  service.AnswerStatus(32, 1317);
  word = 77;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableText(handle(), 5, &buffer, blob.get(), 32, &word), 0);
  }
  EXPECT_EQ(word, 0u);
  EXPECT_EQ(blob.bytes(), ServiceErrorBlob(1317));
}

TEST_F(TaskExportsTextReadTest, TwoStepReadReportsTheFinalParameterWord) {
  service.SetHandler(48, [](FakeService& s, const Request& rq, Reply& rp) {
    const std::string host = "backup.example";
    s.AnswerTwoStep(rq, rp, std::vector<uint8_t>(host.begin(), host.end()), true, 8443);
  });
  uint32_t word = 0;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    ASSERT_EQ(SchedulerVer3::ReadVariableText(handle(), 5, &buffer, nullptr, 48, &word), 1);
  }
  // The word comes from the reply that ends the read, and it reaches the caller alongside the
  // text, not as part of it.
  EXPECT_EQ(word, 8443u);
  EXPECT_EQ(Text(), "backup.example");
}

TEST_F(TaskExportsTextReadTest, TwoStepLengthThatOverflowsTheRequestFailsAsReceiveFailure) {
  SetValue(5, "abc");
  service.SetOlderService(true);
  // In 32 bits 20 + 0xFFFFFFFF + 1 wraps round to 20, which would look like a valid request with
  // no room for the value.
  service.OverrideTwoStepLength(0xFFFFFFFFu);
  ErrorRecord blob;
  EXPECT_EQ(SchedulerVer3::ReadStringValue(handle(), 5, &buffer, blob.get(), 96, 32), 0);
  EXPECT_EQ(blob.code(), ErrorCodeOf(15007));
  EXPECT_EQ(buffer.length, 0u);
  // The two requests are the newer read with code 96 and the first step with code 32.
  EXPECT_EQ(service.RequestCount(), 2u);  // the second request is never sent
}

TEST_F(TaskExportsTextReadTest, TwoStepLengthJustInsideTheLimitIsStillChecked) {
  // 20 + L + 1 overflows 32 bits for every L above 0xFFFFFFEA.
  service.SetHandler(32, [](FakeService&, const Request&, Reply& rp) {
    // The smallest length that no longer fits: 20 + 0xFFFFFFEB + 1 is exactly 2 to the power of
    // 32, so the sum wraps to 0.
    rp.SetParameter(0xFFFFFFEBu);
    rp.Fail(24);
  });
  ErrorRecord blob;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableText(handle(), 5, &buffer, blob.get(), 32, nullptr), 0);
  }
  EXPECT_EQ(blob.code(), ErrorCodeOf(15007));
  EXPECT_EQ(service.RequestCount(), 1u);
}

// A false length whose second request still fits 32 bits (20 + 0xFFFFFFEA bytes of binary data
// of code 72): the read fails, as the service never takes a request that long, and the caller's
// buffer keeps its storage.
TEST_F(TaskExportsTextReadTest, AFailedTwoStepReadLeavesTheCallersStorageAsItWas) {
  service.SetHandler(72, [](FakeService&, const Request&, Reply& rp) {
    // The second request would have 0xFFFFFFFE bytes, which still fits 32 bits, so the overflow
    // check does not catch this length and the read has to fail later.
    rp.SetParameter(0xFFFFFFEAu);
    rp.Fail(24);
  });
  const Storage before = HoldPrevious();
  ErrorRecord blob;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableBinary(handle(), 5, &buffer, blob.get(), 72, 0, nullptr), 0);
  }
  // Only the presence of an error is checked, not which one, since the read may fail at more than
  // one point.
  EXPECT_NE(blob.code(), 0u);
  ExpectStorageKept(before, "previous");
}

// After a failed two-step text read the caller's storage is as it was, and so are its bytes but
// the first: the NUL of the empty text the buffer now holds.
TEST_F(TaskExportsTextReadTest, AFailedTwoStepTextReadLeavesAnEmptyTextInTheCallersStorage) {
  struct Failure {
    const char* name;
    uint32_t length;  // announced by the first reply
    uint32_t code;    // of the error in the caller's record
  };
  // The rows fail at different points: a 25-byte second request that is answered with an error,
  // one of 64 MiB and 21 bytes that the service does not take, and a length for which no second
  // request can be formed.
  const Failure failures[] = {
      {"SecondReplyFails", 4, ErrorCodeOf(15000)},
      {"ServiceRefusesTheSecondRequest", 64u << 20, ErrorCodeOf(15006)},
      {"LengthTheRequestCannotHold", 0xFFFFFFEBu, ErrorCodeOf(15007)},
  };
  for (const Failure& failure : failures) {
    SCOPED_TRACE(failure.name);
    const uint32_t length = failure.length;
    service.SetHandler(32, [length](FakeService&, const Request& rq, Reply& rp) {
      // A request of exactly 20 bytes is the first step. A longer one is the second, which this
      // handler always fails.
      if (rq.length != 20) return rp.Fail(15000);
      rp.SetParameter(length);
      rp.Fail(24);
    });
    // Needed in each round, because the failure before it left a NUL in place of the first letter.
    const Storage before = HoldPrevious();
    ErrorRecord blob;
    {
      std::lock_guard<std::mutex> lock(connection->mutex);
      EXPECT_EQ(SchedulerVer3::ReadVariableText(handle(), 5, &buffer, blob.get(), 32, nullptr), 0);
    }
    EXPECT_EQ(blob.code(), failure.code);
    // The explicit count of 9 keeps the constructor from stopping at the leading NUL. The ninth
    // byte is the terminator that stood behind the old text.
    ExpectStorageKept(before, std::string("\0revious\0", 9));
  }
}

// Values longer than the blocks the transport sends and receives in arrive whole: the second
// request is the head and zeros, and the buffer ends with the value, a NUL behind a text, and the
// capacity of an empty buffer grown to the second request's length by the growth rule (n + 1
// for a text, n for bytes).
struct LongValueCase {
  const char* name;
  uint32_t code;
  bool text;
  uint32_t room;  // the second request's byte behind the value
  uint32_t length;
};
void PrintTo(const LongValueCase& row, std::ostream* os) { *os << row.name; }

class TaskExportsLongValueTest : public TaskExportsTextReadTest, public ::testing::WithParamInterface<LongValueCase> {};

TEST_P(TaskExportsLongValueTest, TwoStepReadDeliversTheWholeValue) {
  const LongValueCase& row = GetParam();
  std::vector<uint8_t> value(row.length);
  // The values run from 1 to 251, so a zero in the result means a lost byte. The period of 251
  // does not divide a power of two, so blocks that are swapped or repeated show up too.
  for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i % 251 + 1);
  const bool extra_nul = row.room != 0;
  service.SetHandler(row.code, [value, extra_nul](FakeService& s, const Request& rq, Reply& rp) {
    s.AnswerTwoStep(rq, rp, value, extra_nul);
  });
  uint32_t not_found = 9;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    const int32_t ok =
        row.text ? SchedulerVer3::ReadVariableText(handle(), 5, &buffer, nullptr, row.code, nullptr)
                 : SchedulerVer3::ReadVariableBinary(handle(), 5, &buffer, nullptr, row.code, 0, &not_found);
    ASSERT_EQ(ok, 1);
  }
  // The head, the value and the spare byte if the code has one. A text of 65515 bytes gives 20 +
  // 65515 + 1 = 65536, and the buffer for it ends with a capacity of 65537.
  const uint32_t n = 20 + row.length + row.room;
  ASSERT_EQ(buffer.length, row.length);
  EXPECT_TRUE(std::equal(value.begin(), value.end(), buffer.data));
  EXPECT_EQ(buffer.capacity, row.text ? n + 1 : n);
  if (row.text) {
    EXPECT_EQ(buffer.data[buffer.length], 0);
  }
  const Request second = service.LastRequest();
  EXPECT_EQ(second.length, n);
  EXPECT_EQ(second.ShortId(), 5u);
  ExpectOnlyFields(second, {{16, 4}});
}

// The lengths sit on block edges. Text of 65515 and bytes of 65516 make the whole message 65536
// bytes long, while 65535 and 65536 make the part behind the head that long. The others span
// several blocks.
INSTANTIATE_TEST_SUITE_P(Lengths, TaskExportsLongValueTest,
                         ::testing::Values(LongValueCase{"TextFillingTheFirstReceiveBlock", 32, true, 1, 65515},
                                           LongValueCase{"TextOfOneZeroBlock", 32, true, 1, 65535},
                                           LongValueCase{"TextOfAMegabyte", 32, true, 1, (1u << 20) + 3},
                                           LongValueCase{"BinaryDataFillingTheFirstReceiveBlock", 72, false, 0, 65516},
                                           LongValueCase{"BinaryDataOfOneZeroBlock", 72, false, 0, 65536},
                                           LongValueCase{"ExitErrorOfSeveralBlocks", 30, false, 1, 300001}),
                         [](const ::testing::TestParamInfo<LongValueCase>& p) { return std::string(p.param.name); });

struct BinaryCase {
  const char* name;
  uint32_t code;
  uint32_t extra;  // room the second request has behind the value
};
void PrintTo(const BinaryCase& row, std::ostream* os) { *os << row.name; }

class TaskExportsBinaryReadTest : public TaskExportsTextReadTest, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(TaskExportsBinaryReadTest, TwoStepBinaryReadSizesTheSecondRequestByCode) {
  // The zeros inside the value show that its length comes from the reply and not from a search for
  // a NUL.
  const std::vector<uint8_t> value = {0, 1, 2, 0, 0xFF, 9};
  const uint32_t code = GetParam().code;
  service.SetHandler(code, [value, code](FakeService& s, const Request& rq, Reply& rp) {
    // The fake service has to expect the same spare byte as the library sends: none for code 72,
    // one for code 30. The six bytes thus give second requests of 26 and 27 bytes.
    s.AnswerTwoStep(rq, rp, value, code != 72);
  });
  uint32_t not_found = 9;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    ASSERT_EQ(SchedulerVer3::ReadVariableBinary(handle(), 5, &buffer, nullptr, code, 0x0B, &not_found), 1);
  }
  EXPECT_EQ(not_found, 0u);
  ASSERT_EQ(buffer.length, value.size());
  EXPECT_EQ(std::vector<uint8_t>(buffer.data, buffer.data + buffer.length), value);
  const std::vector<Request> log = service.Requests();
  ASSERT_EQ(log.size(), 2u);
  // The parameter goes out unchanged in both requests, so the second step asks for the same thing
  // as the first.
  EXPECT_EQ(log[0].parameter(), 0x0Bu);
  EXPECT_EQ(log[1].parameter(), 0x0Bu);
  EXPECT_EQ(log[1].length, 20u + value.size() + GetParam().extra);
}

INSTANTIATE_TEST_SUITE_P(Codes, TaskExportsBinaryReadTest,
                         ::testing::Values(BinaryCase{"BinaryData", 72, 0}, BinaryCase{"ExitError", 30, 1}),
                         [](const ::testing::TestParamInfo<BinaryCase>& p) {
                           return std::string(p.param.name);
                         });

TEST_F(TaskExportsTextReadTest, TwoStepBinaryNotFoundComesFromTheReplyThatEndedTheRead) {
  service.AnswerStatus(72, 15000);
  uint32_t not_found = 0;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableBinary(handle(), 5, &buffer, nullptr, 72, 1, &not_found), 0);
  }
  EXPECT_EQ(not_found, 1u);

  // The second reply ends it: the value vanished between the two requests.
  service.ClearFaults();
  service.SetHandler(72, [](FakeService&, const Request& rq, Reply& rp) {
    // Tells the two steps apart by size. The announced length of 4 makes the second request 24
    // bytes long, as code 72 has no spare byte.
    if (rq.length == 20) {
      rp.SetParameter(4);
      rp.Fail(24);
    } else {
      rp.Fail(15000);
    }
  });
  not_found = 0;
  {
    std::lock_guard<std::mutex> lock(connection->mutex);
    EXPECT_EQ(SchedulerVer3::ReadVariableBinary(handle(), 5, &buffer, nullptr, 72, 1, &not_found), 0);
  }
  // The flag follows the last reply: the first one had status 24 and said that there was a value,
  // but the second one's 15000 decides.
  EXPECT_EQ(not_found, 1u);
  EXPECT_EQ(buffer.length, 0u);
}

}  // namespace
