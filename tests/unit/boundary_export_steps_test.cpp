// The steps of a service export run by RunServiceExport, observed on a stand-in connection
// block whose mutex and service call record what happens in which order.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/error.h"

namespace boundary_steps {

// Shared by the mutex, the service call and the lambdas of the tests, so that one list shows the
// order of steps taken by different parties.
struct Journal {
  std::vector<std::string> events;
  // Lets a step note whether it ran under the lock, which the order of events alone would not say
  // from inside the step.
  bool locked = false;
};

// Offers lock and unlock under the standard names, so the export can hold it like a real mutex. It
// never blocks and only keeps the journal.
struct ProbeMutex {
  // Must be set before the first lock, since lock and unlock use it without a test; the fixture's
  // constructor does this.
  Journal* journal = nullptr;
  void lock() {
    journal->locked = true;
    journal->events.push_back("lock");
  }
  void unlock() {
    journal->locked = false;
    journal->events.push_back("unlock");
  }
};

// The export works on message and mutex by name, so these two members must keep their names; the
// others serve the tests.
struct ProbeBlock {
  ScheduleMessage message;
  ProbeMutex mutex;
  Journal journal;
  // What the stand-in service sees and answers.
  uint32_t code = 0;
  uint32_t length = 0;
  const ScheduleMessage* message_seen = nullptr;
  // Starts as false, so a test that expects true also proves that the service call took place.
  bool blob_empty_at_call = false;
  uint32_t reply_status = 0;
  uint32_t reply_parameter = 0;
};

// Found by argument-dependent lookup from RunServiceExport: the service call for this block.
bool CallService(ProbeBlock* block, uint32_t code, ScheduleErrorBlob* blob, ScheduleMessage* message,
                 uint32_t length) {
  block->journal.events.push_back(block->journal.locked ? "call (locked)" : "call (unlocked)");
  block->code = code;
  block->length = length;
  block->message_seen = message;
  block->blob_empty_at_call = blob == nullptr || (blob->data == nullptr && blob->size == 0);
  // The reply overwrites the request in the same message. This is why the export must hold the
  // lock until the caller has read its results.
  message->Code = block->reply_status;
  message->Parameter = block->reply_parameter;
  if (block->reply_status != 0 && blob != nullptr) {
    // The stored code is derived from the status, so a test can tell that this error survived:
    // status 15000 gives 0x90000 + 0x3A98 = 0x93A98.
    SchedulerVer3::SetApiError(blob, Common::ErrorLocation{1, "service", "Reply", 1}, 0x90000 + block->reply_status);
  }
  return block->reply_status == 0;
}

class ExportSteps : public ::testing::Test {
 protected:
  ExportSteps() {
    std::memset(&block_.message, 0, sizeof block_.message);
    // Points into the same block, so a block must not be copied after this: the copy's mutex would
    // go on writing to the first block's journal.
    block_.mutex.journal = &block_.journal;
  }
  ~ExportSteps() override { ScheduleFreeMemory(blob_.data); }

  uint32_t StoredCode() const { return Common::DeserializeError(blob_.data, blob_.size).Code(); }

  ProbeBlock block_;
  ProbeBlock* pointer_ = &block_;
  ScheduleErrorBlob blob_{nullptr, 0};
};

TEST_F(ExportSteps, RunInOrderUnderTheLock) {
  SchedulerVer3::SetApiError(&blob_, Common::ErrorLocation{}, 0x12345);  // an old error
  block_.reply_parameter = 77;
  uint32_t out = 0;
  const int32_t result = SchedulerVer3::RunServiceExport(
      &pointer_, &blob_, true, 15, SchedulerVer3::kFullMessageLength,
      [&](ScheduleMessage& m) {
        block_.journal.events.push_back(block_.journal.locked ? "fill (locked)" : "fill (unlocked)");
        // The 64-bit id is split: the low half, 9, goes to TaskIdLow and the high half, 5, to the
        // UserIndex of the task record, as checked at the end.
        SchedulerVer3::WriteTaskIdSplit(m, 0x0000000500000009ull);
      },
      [&](const ScheduleMessage& reply, bool ok) {
        block_.journal.events.push_back(block_.journal.locked ? "finish (locked)" : "finish (unlocked)");
        out = reply.Parameter;
        return ok ? 1 : 0;
      });
  EXPECT_EQ(result, 1);
  EXPECT_EQ(out, 77u);
  EXPECT_EQ(block_.journal.events, (std::vector<std::string>{"lock", "fill (locked)", "call (locked)",
                                                             "finish (locked)", "unlock"}));
  EXPECT_EQ(block_.code, 15u);
  EXPECT_EQ(block_.length, 3388u);
  EXPECT_EQ(block_.message_seen, &block_.message);
  EXPECT_TRUE(block_.blob_empty_at_call) << "the old error must be emptied before the request";
  EXPECT_EQ(block_.message.TaskIdLow, 9u);
  EXPECT_EQ(block_.message.Body.Task.UserIndex, 5u);
}

TEST_F(ExportSteps, FailedCallKeepsTheServiceErrorAndGivesZero) {
  block_.reply_status = 15000;
  // No finishing step is passed here, so the result follows the success of the call: 0 now, 1 in
  // the test without a record.
  const int32_t result = SchedulerVer3::RunServiceExport(&pointer_, &blob_, true, 1, 20, [](ScheduleMessage&) {});
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredCode(), 0x90000u + 15000u);
  EXPECT_FALSE(block_.journal.locked);
}

TEST_F(ExportSteps, FailedCheckStopsBeforeTheLock) {
  bool filled = false;
  // Shared by the three refused calls below. It must not run for any of them, since in two cases
  // there is no block whose message it could fill.
  auto fill = [&](ScheduleMessage&) { filled = true; };
  EXPECT_EQ(SchedulerVer3::RunServiceExport(&pointer_, &blob_, false, 1, 0, fill), 0);
  EXPECT_EQ(StoredCode(), 0x901F6u);
  ProbeBlock* unconnected = nullptr;
  EXPECT_EQ(SchedulerVer3::RunServiceExport(&unconnected, &blob_, true, 1, 0, fill), 0);
  EXPECT_EQ(StoredCode(), 0x901F7u);
  ProbeBlock** no_handle = nullptr;
  EXPECT_EQ(SchedulerVer3::RunServiceExport(no_handle, &blob_, true, 1, 0, fill), 0);
  EXPECT_EQ(StoredCode(), 0x901F6u);
  EXPECT_FALSE(filled);
  EXPECT_TRUE(block_.journal.events.empty());
}

TEST_F(ExportSteps, ErrorThrownWhileLockedIsStoredAndTheLockReleased) {
  const int32_t result = SchedulerVer3::RunServiceExport(&pointer_, &blob_, true, 1, 0, [](ScheduleMessage&) {
    throw Common::MakeCodeError(0x90827, Common::ErrorLocation{3, "x", "y", 4});
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(StoredCode(), 0x90827u);
  EXPECT_FALSE(block_.journal.locked);
  // No call event: the throw from the filling step skips the request, and unwinding releases the
  // lock.
  EXPECT_EQ(block_.journal.events, (std::vector<std::string>{"lock", "unlock"}));
}

TEST_F(ExportSteps, NullRecordIsAllowed) {
  EXPECT_EQ(SchedulerVer3::RunServiceExport(&pointer_, nullptr, true, 2, 0, [](ScheduleMessage&) {}), 1);
  block_.reply_status = 5;
  EXPECT_EQ(SchedulerVer3::RunServiceExport(&pointer_, nullptr, true, 2, 0, [](ScheduleMessage&) {}), 0);
}

TEST(MessageFields, ShortAndSplitTaskIdsLieWhereTheFrameHasThem) {
  ScheduleMessage message;
  std::memset(&message, 0, sizeof message);
  SchedulerVer3::WriteShortTaskId(message, 0x1122334455667788ull);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
  const uint8_t expected[] = {0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(std::memcmp(bytes + 12, expected, 8), 0);
  EXPECT_EQ(SchedulerVer3::ReadShortTaskId(message), 0x1122334455667788ull);

  // Cleared again, since the short id also wrote bytes 16 to 19, which the split form leaves
  // alone: its high half lies at 3312.
  std::memset(&message, 0, sizeof message);
  SchedulerVer3::WriteTaskIdSplit(message, 0xAABBCCDD00000001ull);
  EXPECT_EQ(SchedulerVer3::GetU32(bytes, 12), 1u);
  EXPECT_EQ(SchedulerVer3::GetU32(bytes, 3312), 0xAABBCCDDu);  // the record's UserIndex word
  EXPECT_EQ(SchedulerVer3::ReadTaskIdSplit(message), 0xAABBCCDD00000001ull);
}

}  // namespace boundary_steps
