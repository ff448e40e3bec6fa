// The error-out record: storing errors, the argument check, the library's allocator and the
// guard that turns exceptions into the record.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/error.h"

namespace {

using SchedulerVer3::BlobRecordOrTemporary;

struct Opaque {
  int unused;
};

// Copies the blob into a vector so that one comparison covers both length and contents; an emptied
// record, null with size 0, gives an empty vector.
std::vector<uint8_t> Bytes(const ScheduleErrorBlob& blob) { return {blob.data, blob.data + blob.size}; }

Common::Error ReadBack(const ScheduleErrorBlob& blob) { return Common::DeserializeError(blob.data, blob.size); }

class ErrorRecord : public ::testing::Test {
 protected:
  // The fixture owns whatever blob_ holds last. One free is enough because a store releases the
  // data it replaces, and tests that leave the record empty rely on ScheduleFreeMemory accepting
  // null.
  void TearDown() override { ScheduleFreeMemory(blob_.data); }
  // Has to start as null and zero: storing frees the old data first, so an uninitialised pointer
  // here would be handed to the allocator.
  ScheduleErrorBlob blob_{nullptr, 0};
};

TEST_F(ErrorRecord, StoreIntoNullRecordReturnsOneAndStoresNothing) {
  const Common::Error error = Common::MakeCodeError(0x40004, Common::ErrorLocation{0x2A, nullptr, nullptr, 41});
  // The result tells the two outcomes apart: 1 means there was no record to write to, 0 (as in the
  // tests below) means the error was stored.
  EXPECT_EQ(SchedulerVer3::StoreApiError(nullptr, error), 1);
  EXPECT_EQ(SchedulerVer3::SetApiError(nullptr, Common::ErrorLocation{1, nullptr, nullptr, 1}, 0x901F6), 1);
  EXPECT_EQ(SchedulerVer3::StoreServiceError(nullptr, Common::ErrorLocation{1, nullptr, nullptr, 1}, 15004, 0), 1);
}

TEST_F(ErrorRecord, StoreWritesTheSerializedChain) {
  // A code-only node with code 0x40004, hash 0x2A, no file or function, line 41.
  const Common::Error error = Common::MakeCodeError(0x40004, Common::ErrorLocation{0x2A, nullptr, nullptr, 41});
  ASSERT_EQ(SchedulerVer3::StoreApiError(&blob_, error), 0);
  std::vector<uint8_t> expected = {0x01, 0x04, 0x00, 0x04, 0x00, 0x2A, 0, 0, 0, 0, 0, 0, 0, 0x00};
  const std::string module = "$module";
  expected.insert(expected.end(), module.begin(), module.end());
  expected.push_back(0);
  expected.push_back('A');
  const std::string id = "schedule_glxa64_11523";
  expected.insert(expected.end(), id.begin(), id.end());
  expected.push_back(0);
  for (uint8_t b : {0x24, 0x6C, 0x69, 0x6E, 0x65, 0x00, 0x4E, 0x29, 0, 0, 0, 0, 0, 0, 0, 0x00}) expected.push_back(b);
  // Checks the hand-built vector itself before it is used: 14 leading bytes, 7 for the module key
  // and its 1 zero, the letter, 21 for the identifier and its 1 zero, then 16 closing bytes make
  // 61.
  ASSERT_EQ(expected.size(), 61u);
  EXPECT_EQ(Bytes(blob_), expected);
}

TEST_F(ErrorRecord, NoErrorIsTheSingleByteOne) {
  ASSERT_EQ(SchedulerVer3::StoreApiError(&blob_, Common::Error()), 0);
  // Storing "no error" still allocates a blob, so such a record differs from an emptied one, which
  // has null data and size 0.
  EXPECT_EQ(Bytes(blob_), std::vector<uint8_t>{1});
}

TEST_F(ErrorRecord, StoringAgainFreesTheOldData) {
  const Common::Error error = Common::MakeCodeError(0x901F7, Common::ErrorLocation{7, "a", "b", 3});
  SchedulerVer3::StoreApiError(&blob_, error);
  // Taken after the first store, so the baseline already includes one blob of this size. From here
  // on a store frees one blob and allocates an equal one, and the bytes in use should hardly move.
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) SchedulerVer3::StoreApiError(&blob_, error);
  // Both counts are unsigned, so the check below subtracts only when the heap grew; otherwise a
  // heap that shrank would wrap round to a huge difference.
  const size_t after = mallinfo2().uordblks;
  // 2000 leaked blobs of ~100 bytes would be ~200 KB.
  EXPECT_LT(after > before ? after - before : 0, 4096u);
  EXPECT_EQ(ReadBack(blob_).Code(), 0x901F7u);
}

TEST_F(ErrorRecord, EmptyingFreesAndZeroes) {
  SchedulerVer3::StoreApiError(&blob_, Common::MakeCodeError(0x901F6, Common::ErrorLocation{}));
  ASSERT_NE(blob_.data, nullptr);
  // Frees the data but leaves the record itself in place. With both fields reset it can be stored
  // into again, and the free in TearDown meets a null pointer.
  SchedulerVer3::EmptyErrorBlob(&blob_);
  EXPECT_EQ(blob_.data, nullptr);
  EXPECT_EQ(blob_.size, 0u);
  SchedulerVer3::EmptyErrorBlob(nullptr);
}

TEST_F(ErrorRecord, CodeOnlyErrorCarriesCodeAndLocation) {
  const Common::ErrorLocation location = ERROR_LOCATION("product/schedule/ver2/lib/api_methods_u", "X", 33);
  ASSERT_EQ(SchedulerVer3::SetApiError(&blob_, location, 0x901F6), 0);
  const Common::Error back = ReadBack(blob_);
  // An assertion rather than an expectation, because the lines below go through head(), which
  // needs a node to point at.
  ASSERT_TRUE(back);
  EXPECT_EQ(back.Code(), 0x901F6u);
  EXPECT_TRUE(back.Message().empty());
  EXPECT_EQ(back.head()->location.line, 33u);
  EXPECT_EQ(back.head()->location.hash, location.hash);
  EXPECT_STREQ(back.head()->location.file, "product/schedule/ver2/lib/api_methods_u");
  EXPECT_FALSE(back.Reason());
}

// ---- The argument check ----

struct CheckCase {
  const char* name;
  // The handle itself is null, so there is no pointer to look behind; this wins over null_block
  // when the handle is built.
  bool null_handle;
  // The handle is valid but the pointer it leads to is null: the state reported as not connected.
  bool null_block;
  bool arguments_present;
  uint32_t code;  // 0: the check passes
  // Line the stored location must carry: 22 for a missing handle or argument, 28 for a block that
  // is not connected.
  uint32_t line;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const CheckCase& row, std::ostream* os) { *os << row.name; }

class ArgumentCheck : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ArgumentCheck, StoresCodeAndLineOrPasses) {
  const CheckCase& c = GetParam();
  Opaque block{};
  Opaque* pointer = c.null_block ? nullptr : &block;
  Opaque** handle = c.null_handle ? nullptr : &pointer;
  ScheduleErrorBlob blob{nullptr, 0};
  // An id of 0 is what the check takes for a missing argument. The other argument passed below,
  // &block, is never null, so this value alone decides whether the arguments are complete.
  const uint64_t id = c.arguments_present ? 7 : 0;
  const bool passed = SchedulerVer3::ScheduleCheckParams(handle, &blob, id, &block);
  if (c.code == 0) {
    EXPECT_TRUE(passed);
    // A check that passes leaves the record alone, so there is nothing to free on this path.
    EXPECT_EQ(blob.data, nullptr);
    return;
  }
  EXPECT_FALSE(passed);
  const Common::Error back = ReadBack(blob);
  ASSERT_TRUE(back);
  EXPECT_EQ(back.Code(), c.code);
  EXPECT_EQ(back.head()->location.line, c.line);
  EXPECT_STREQ(back.head()->location.file, "include/schedule_internal/api_utils");
  EXPECT_STREQ(back.head()->location.function, "ScheduleCheckParams");
  EXPECT_TRUE(back.Message().empty());
  ScheduleFreeMemory(blob.data);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArgumentCheck,
    ::testing::Values(CheckCase{"NullHandle", true, false, true, 0x901F6, 22},
                      CheckCase{"NullHandleBeatsNullBlock", true, true, true, 0x901F6, 22},
                      CheckCase{"MissingArgument", false, false, false, 0x901F6, 22},
                      CheckCase{"MissingArgumentBeatsNotConnected", false, true, false, 0x901F6, 22},
                      CheckCase{"NotConnected", false, true, true, 0x901F7, 28},
                      CheckCase{"AllPresent", false, false, true, 0, 0}),
    [](const ::testing::TestParamInfo<CheckCase>& p) { return std::string(p.param.name); });

TEST(ArgumentCheckKinds, NullPointerZeroIdAndFailedLimitEachCountAsMissing) {
  Opaque block{};
  Opaque* pointer = &block;
  int value = 0;
  const uint32_t limit = 10;
  EXPECT_TRUE(SchedulerVer3::ScheduleCheckParams(&pointer, nullptr));
  // value is 0 but counts as present, because a pointer argument is tested for null and not for
  // what it points to. A limit is passed as a finished comparison: 10 <= 10 is true and passes, 11
  // <= 10 below is false and counts as missing.
  EXPECT_TRUE(SchedulerVer3::ScheduleCheckParams(&pointer, nullptr, &value, uint64_t{1}, 10u <= limit));
  EXPECT_FALSE(SchedulerVer3::ScheduleCheckParams(&pointer, nullptr, static_cast<int*>(nullptr)));
  EXPECT_FALSE(SchedulerVer3::ScheduleCheckParams(&pointer, nullptr, uint64_t{0}));
  EXPECT_FALSE(SchedulerVer3::ScheduleCheckParams(&pointer, nullptr, 11u <= limit));
}

TEST(ArgumentCheckKinds, ReplacesAnOldErrorInTheRecord) {
  ScheduleErrorBlob blob{nullptr, 0};
  SchedulerVer3::SetApiError(&blob, Common::ErrorLocation{}, 0x12345);
  // A typed null: a bare nullptr would give the template no block type to deduce.
  Opaque** handle = nullptr;
  EXPECT_FALSE(SchedulerVer3::ScheduleCheckParams(handle, &blob));
  EXPECT_EQ(ReadBack(blob).Code(), 0x901F6u);
  ScheduleFreeMemory(blob.data);
}

// ---- Allocator and temporary records ----

TEST(Allocator, ZeroSizeGivesAFreeableBlock) {
  // The C standard lets malloc(0) return null, which a caller would read as out of memory, so a
  // request for no bytes must still yield a real block.
  void* block = ScheduleAllocMemory(0);
  ASSERT_NE(block, nullptr);
  static_cast<uint8_t*>(block)[0] = 0x5A;  // one usable byte
  ScheduleFreeMemory(block);
  ScheduleFreeMemory(nullptr);
}

TEST(Allocator, BlocksPairWithTheCHeap) {
  void* block = ScheduleAllocMemory(64);
  std::memset(block, 0, 64);
  // Crossing the two pairs in both directions fixes a rule for the allocator: blocks must come
  // straight from the C heap. A private header in front of the block or a separate pool would
  // break one of these frees.
  std::free(block);
  void* other = std::malloc(16);
  ScheduleFreeMemory(other);
}

TEST(TemporaryRecord, FreeBlobRecordFreesDataAndRecord) {
  ScheduleErrorBlob* record = SchedulerVer3::AllocBlobRecord();
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->data, nullptr);
  EXPECT_EQ(record->size, 0u);
  SchedulerVer3::SetApiError(record, Common::ErrorLocation{}, 0x901F6);
  SchedulerVer3::FreeBlobRecord(record);  // leak checkers see both blocks freed
  SchedulerVer3::FreeBlobRecord(nullptr);
}

TEST(TemporaryRecord, UsesTheCallersRecordWhenGiven) {
  ScheduleErrorBlob caller{nullptr, 0};
  {
    BlobRecordOrTemporary record(&caller);
    EXPECT_EQ(record.get(), &caller);
  }
  // Given null, the wrapper supplies an empty record of its own, so code behind it can write
  // through get() without testing for a missing record.
  BlobRecordOrTemporary temporary(nullptr);
  ASSERT_NE(temporary.get(), nullptr);
  EXPECT_EQ(temporary.get()->data, nullptr);
}

// ---- The C boundary ----

TEST(Guard, ResultOfTheBodyPassesThrough) {
  ScheduleErrorBlob blob{nullptr, 0};
  EXPECT_EQ(SchedulerVer3::GuardExport(&blob, [] { return 1; }), 1);
  // A bool result is converted as well: false arrives as 0, the value that failures give.
  EXPECT_EQ(SchedulerVer3::GuardExport(&blob, [] { return false; }), 0);
  EXPECT_EQ(blob.data, nullptr);
}

TEST(Guard, ThrownErrorIsStoredAndGivesZero) {
  ScheduleErrorBlob blob{nullptr, 0};
  // The return type has to be spelled out: a body that does nothing but throw would be deduced as
  // void and leave the guard no result to pass on.
  const int32_t result = SchedulerVer3::GuardExport(&blob, []() -> int32_t {
    throw Common::MakeCodeError(0x90BF8, Common::ErrorLocation{9, "f", "g", 5});
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadBack(blob).Code(), 0x90BF8u);
  ScheduleFreeMemory(blob.data);
  // Without a record the error is dropped, yet the exception must still end here and become 0.
  EXPECT_EQ(SchedulerVer3::GuardExport(nullptr, []() -> int32_t { throw Common::Error(); }), 0);
}

TEST(Guard, OutOfMemoryBecomesTheOutOfMemoryErrorInsteadOfLeavingTheExport) {
  ScheduleErrorBlob blob{nullptr, 0};
  EXPECT_EQ(SchedulerVer3::GuardExport(&blob, []() -> int32_t { throw std::bad_alloc(); }), 0);
  EXPECT_EQ(ReadBack(blob).Code(), 0xFFF2u);
  ScheduleFreeMemory(blob.data);
  EXPECT_EQ(SchedulerVer3::GuardExport(nullptr, []() -> int32_t { throw std::bad_alloc(); }), 0);
}

TEST(Guard, AnyOtherExceptionBecomesASchedulingError) {
  ScheduleErrorBlob blob{nullptr, 0};
  EXPECT_EQ(SchedulerVer3::GuardExport(&blob, []() -> int32_t { throw std::runtime_error("x"); }), 0);
  // The same code that ConvertError gives for a status it has no text for. The original exception
  // type does not survive in the code.
  EXPECT_EQ(ReadBack(blob).Code(), 0x9FFFFu);
  ScheduleFreeMemory(blob.data);
}

}  // namespace
