// Growth of ScheduleBuffer: the text rule, the byte rule, insertion and adopting the blob.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "include/schedule_internal/api_utils.h"

namespace {

using SchedulerVer3::AdoptBlobAsBytes;
using SchedulerVer3::AdoptBlobAsText;
using SchedulerVer3::InsertBufferBytes;
using SchedulerVer3::ReleaseBuffer;
using SchedulerVer3::ResizeByteBuffer;
using SchedulerVer3::ResizeTextBuffer;

// A buffer with `capacity` bytes of which `text` is in use, followed by a NUL when it fits.
ScheduleBuffer MakeBuffer(uint32_t capacity, const std::string& text) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  // Zero capacity leaves data null, the state a new buffer starts from. The text must not be
  // longer than capacity, since the copy does not check it.
  if (capacity != 0) {
    buffer.data = static_cast<uint8_t*>(ScheduleAllocMemory(capacity));
    // The 0xEE fill makes unused bytes visibly nonzero, so the zero checks in TextRule pass only
    // if the resize itself writes the zeros.
    std::memset(buffer.data, 0xEE, capacity);
    std::memcpy(buffer.data, text.data(), text.size());
    if (text.size() < capacity) buffer.data[text.size()] = 0;
  }
  buffer.capacity = capacity;
  buffer.length = static_cast<uint32_t>(text.size());
  return buffer;
}

// The bytes come from ScheduleAllocMemory, as in MakeBuffer, because after adoption ReleaseBuffer
// is called on the buffer that took them over. An empty vector skips the memcpy.
ScheduleErrorBlob MakeBlob(const std::vector<uint8_t>& bytes) {
  ScheduleErrorBlob blob{nullptr, static_cast<uint32_t>(bytes.size())};
  blob.data = static_cast<uint8_t*>(ScheduleAllocMemory(blob.size));
  if (!bytes.empty()) std::memcpy(blob.data, bytes.data(), bytes.size());
  return blob;
}

// capacity and text describe the buffer before the call, n is the length asked for, and
// new_capacity is the expected result. name becomes part of the test name, so it must be unique
// and alphanumeric.
struct TextGrowth {
  const char* name;
  uint32_t capacity;
  std::string text;
  uint32_t n;
  uint32_t new_capacity;
};
// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// the row type.
void PrintTo(const TextGrowth& row, std::ostream* os) { *os << row.name; }

class TextRule : public ::testing::TestWithParam<TextGrowth> {};

TEST_P(TextRule, CapacityLengthAndNul) {
  const TextGrowth& c = GetParam();
  ScheduleBuffer buffer = MakeBuffer(c.capacity, c.text);
  ResizeTextBuffer(buffer, c.n);
  EXPECT_EQ(buffer.capacity, c.new_capacity);
  EXPECT_EQ(buffer.length, c.n);
  // An assertion rather than an expectation, because the lines below read through the pointer.
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(buffer.data[c.n], 0) << "a NUL follows the text";
  // The shorter of the old and new lengths survives. FitsInPlace keeps min(3, 9) = 3 bytes, so the
  // loop below expects zeros at 3 to 8; Shrink keeps 3 of 8 and the loop does not run.
  const size_t kept = std::min<size_t>(c.text.size(), c.n);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), kept), c.text.substr(0, kept));
  for (uint32_t i = static_cast<uint32_t>(kept); i < c.n; ++i) EXPECT_EQ(buffer.data[i], 0) << "byte " << i;
  ReleaseBuffer(buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TextRule,
    ::testing::Values(
        // From nothing to 20: 0 + 0 is below 20, so n + 1.
        TextGrowth{"EmptyTo20", 0, "", 20, 21},
        // 10 + 5 = 15 is above 12: one and a half times.
        TextGrowth{"HalfAgainWhenEnough", 10, "abc", 12, 15},
        // 10 + 5 = 15 is not above 15: n + 1.
        TextGrowth{"ExactlyHalfAgainIsNotEnough", 10, "abc", 15, 16},
        // n equal to the capacity leaves no room for the NUL: grows.
        TextGrowth{"NAtCapacityGrows", 8, "abc", 8, 12},
        // Room enough: the capacity stays, new bytes are zero.
        TextGrowth{"FitsInPlace", 16, "abc", 9, 16},
        // A shorter n cuts the text.
        TextGrowth{"Shrink", 16, "abcdefgh", 3, 16},
        // Equal n changes nothing.
        TextGrowth{"Equal", 16, "abcdefgh", 8, 16}),
    [](const ::testing::TestParamInfo<TextGrowth>& p) { return std::string(p.param.name); });

// 4 + 2 = 6 is not above 100, so the capacity becomes 101. Reading the data as a C string also
// relies on a zero right after "abc".
TEST(TextRule, GrowingKeepsTheOldText) {
  ScheduleBuffer buffer = MakeBuffer(4, "abc");
  ResizeTextBuffer(buffer, 100);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data)), "abc");
  EXPECT_EQ(buffer.capacity, 101u);
  ReleaseBuffer(buffer);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(buffer.capacity, 0u);
  EXPECT_EQ(buffer.length, 0u);
}

TEST(TextRule, LengthPastTheCapacityIsReadAsFull) {
  ScheduleBuffer buffer = MakeBuffer(4, "abcd");
  // Only 4 bytes are allocated, so the resize must take the old length as 4; trusting 1000 would
  // copy from beyond the allocation.
  buffer.length = 1000;  // a caller's inconsistent buffer
  ResizeTextBuffer(buffer, 6);
  EXPECT_EQ(buffer.length, 6u);
  // The explicit count of 6 keeps the two zero bytes in the expected string, which would otherwise
  // end at "abcd".
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), 6), std::string("abcd\0\0", 6));
  EXPECT_EQ(buffer.data[6], 0);
  ReleaseBuffer(buffer);
}

struct ByteGrowth {
  const char* name;
  uint32_t capacity;
  uint32_t length;
  uint32_t n;
  uint32_t new_capacity;
};
void PrintTo(const ByteGrowth& row, std::ostream* os) { *os << row.name; }

class ByteRule : public ::testing::TestWithParam<ByteGrowth> {};

// Only the surviving bytes are compared. Bytes between the old length and a larger n are left
// unchecked, unlike in the text rule.
TEST_P(ByteRule, Capacity) {
  const ByteGrowth& c = GetParam();
  ScheduleBuffer buffer = MakeBuffer(c.capacity, std::string(c.length, 'x'));
  ResizeByteBuffer(buffer, c.n);
  EXPECT_EQ(buffer.capacity, c.new_capacity);
  EXPECT_EQ(buffer.length, c.n);
  for (uint32_t i = 0; i < std::min(c.length, c.n); ++i) EXPECT_EQ(buffer.data[i], 'x');
  ReleaseBuffer(buffer);
}

// Growth starts only when n is above the capacity, and takes the larger of n and one and a half
// times the capacity: 12 gives max(12, 15) = 15, 40 gives max(40, 15) = 40.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteRule,
    ::testing::Values(ByteGrowth{"EmptyTo20", 0, 0, 20, 20},  // no room kept for a NUL
                      ByteGrowth{"HalfAgainWhenLarger", 10, 10, 12, 15},
                      ByteGrowth{"NWhenLarger", 10, 10, 40, 40},
                      ByteGrowth{"NAtCapacityStays", 10, 4, 10, 10},
                      ByteGrowth{"Shrink", 10, 8, 2, 10}),
    [](const ::testing::TestParamInfo<ByteGrowth>& p) { return std::string(p.param.name); });

TEST(Insert, InsertsAtThePositionAndGrowsByTheByteRule) {
  ScheduleBuffer buffer = MakeBuffer(6, "abcdef");
  InsertBufferBytes(buffer, 2, "XYZ", 3);
  EXPECT_EQ(buffer.length, 9u);
  EXPECT_EQ(buffer.capacity, 9u);  // max(9, 6 + 3)
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "abXYZcdef");
  // The position is cut to the length, 9. The new length 10 exceeds the capacity 9, so here the
  // one-and-a-half step decides, while in the first insert both candidates were 9.
  InsertBufferBytes(buffer, 1000, "!", 1);  // past the end: appended
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "abXYZcdef!");
  EXPECT_EQ(buffer.capacity, 13u);  // 9 + 4
  ReleaseBuffer(buffer);
}

TEST(Insert, IntoAnEmptyBuffer) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  InsertBufferBytes(buffer, 0, "hello", 5);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), "hello");
  EXPECT_EQ(buffer.capacity, 5u);
  ReleaseBuffer(buffer);
}

struct AdoptCase {
  const char* name;
  std::vector<uint8_t> blob;
  std::string text;
};
void PrintTo(const AdoptCase& row, std::ostream* os) { *os << row.name; }

class AdoptText : public ::testing::TestWithParam<AdoptCase> {};

TEST_P(AdoptText, TextKeepsItsNul) {
  const AdoptCase& c = GetParam();
  // Starting with "old" in the buffer shows that adoption replaces earlier content instead of
  // appending to it.
  ScheduleBuffer buffer = MakeBuffer(8, "old");
  ScheduleErrorBlob blob = MakeBlob(c.blob);
  AdoptBlobAsText(buffer, blob);
  // The blob must be emptied, so that the memory has one owner and is released once, through the
  // buffer.
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.size, 0u);
  EXPECT_EQ(buffer.length, c.text.size());
  ASSERT_NE(buffer.data, nullptr);
  // Strictly greater, so that the read at index length stays inside the allocation. In WithoutNul
  // the two blob bytes are both text, so the capacity has to go beyond 2.
  EXPECT_GT(buffer.capacity, buffer.length);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer.data), buffer.length), c.text);
  EXPECT_EQ(buffer.data[buffer.length], 0);
  ReleaseBuffer(buffer);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AdoptText,
    ::testing::Values(AdoptCase{"WithNul", {'h', 'o', 's', 't', 0}, "host"},
                      AdoptCase{"OnlyNul", {0}, ""},
                      AdoptCase{"Empty", {}, ""},
                      AdoptCase{"WithoutNul", {'a', 'b'}, "ab"}),
    [](const ::testing::TestParamInfo<AdoptCase>& p) { return std::string(p.param.name); });

TEST(AdoptText, CapacityIsTheBlobSize) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  ScheduleErrorBlob blob = MakeBlob({'a', 'b', 'c', 0});
  // Saved before the call, because adoption sets blob.data to null.
  uint8_t* data = blob.data;
  AdoptBlobAsText(buffer, blob);
  EXPECT_EQ(buffer.data, data) << "the blob's data is taken over, not copied";
  EXPECT_EQ(buffer.capacity, 4u);
  EXPECT_EQ(buffer.length, 3u);
  ReleaseBuffer(buffer);
}

// Even without blob data the buffer must end up with an allocated NUL, so callers can read it as a
// C string.
TEST(AdoptText, NullBlobDataGivesAnEmptyText) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  ScheduleErrorBlob blob{nullptr, 0};
  AdoptBlobAsText(buffer, blob);
  ASSERT_NE(buffer.data, nullptr);
  EXPECT_EQ(buffer.length, 0u);
  EXPECT_EQ(buffer.data[0], 0);
  ReleaseBuffer(buffer);
}

TEST(AdoptBytes, LengthIsTheBlobSize) {
  ScheduleBuffer buffer = MakeBuffer(8, "old");
  // The zero in the middle and the nonzero last byte show that bytes are neither cut at a NUL nor
  // shortened by one. The capacity drops from 8 to the blob's 4.
  ScheduleErrorBlob blob = MakeBlob({1, 2, 0, 4});
  AdoptBlobAsBytes(buffer, blob);
  EXPECT_EQ(buffer.capacity, 4u);
  EXPECT_EQ(buffer.length, 4u);
  EXPECT_EQ(buffer.data[3], 4);
  EXPECT_EQ(blob.data, nullptr);
  EXPECT_EQ(blob.size, 0u);
  ReleaseBuffer(buffer);
}

}  // namespace
