// Calendar records and the calendar area of the native record: every kind written into a native
// record and read back, the native fields each kind uses, and the refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"

namespace {

using namespace SchedulerVer3::ScheduleManagement;

using Bytes = std::vector<uint8_t>;

// A calendar record laid out byte by byte: the kind (u64) and the payload.
Bytes CalendarBytes(uint64_t kind, const Bytes& payload) {
  // The kind always takes eight bytes, so payload byte n sits at record offset 8 + n, and a
  // two-byte daily payload gives a ten-byte record.
  Bytes b(8 + payload.size());
  // Shifting writes the lowest byte first, the order in which a little-endian machine reads a u64:
  // 0x80 becomes 80 followed by seven zero bytes.
  for (size_t i = 0; i < 8; ++i) b[i] = uint8_t(kind >> (8 * i));
  for (size_t i = 0; i < payload.size(); ++i) b[8 + i] = payload[i];
  return b;
}

// The reference points into the vector's own storage, so the bytes must outlive its use. A
// temporary passed within a call lasts until that full expression ends, which is long enough for
// the conversion.
const Calendar& AsCalendar(const Bytes& b) { return *reinterpret_cast<const Calendar*>(b.data()); }

// Gives raw access by native offset and needs an entry that already has a record; writes through
// the pointer change that record directly.
uint8_t* NativeBytes(NativeTaskEntry& e) { return reinterpret_cast<uint8_t*>(e.record.get()); }

// The calendar a reference holds, as bytes of its kind's size.
Bytes Held(const RefPtr& ref, size_t size) {
  // The size comes from the caller and counts the eight kind bytes too; it must not exceed the
  // record of the kind held, since nothing here checks it.
  const auto* p = static_cast<const uint8_t*>(ref.record);
  return Bytes(p, p + size);
}

struct KindCase {
  const char* name;
  uint64_t kind;
  Bytes payload;         // distinct non-zero bytes in every field
  uint8_t type;          // native Type
  uint8_t sub_flags;     // native byte 25 after the write
  std::vector<std::pair<size_t, Bytes>> native;  // bytes at native offsets
};

// In each row payload byte n is expected at native offset 16 + n. For example, the ninth payload
// byte of "ex weekdays", 0xF0, lands at 16 + 8 = 24, just before the sub-flags at 25.
std::vector<KindCase> KindCases() {
  return {
      {"daily", 0x1, {0x34, 0x12}, 0, 0, {{16, {0x34, 0x12}}}},
      {"weekly", 0x2, {0x02, 0x00, 0x41}, 1, 0, {{16, {0x02, 0x00}}, {18, {0x41}}}},
      {"monthly date", 0x4, {0x01, 0x02, 0x03, 0x84, 0x05, 0x06}, 2, 0,
       {{16, {0x01, 0x02, 0x03, 0x84}}, {20, {0x05, 0x06}}}},
      {"monthly dow", 0x8, {0x7E, 0x0F, 0x34, 0x0A}, 3, 0, {{16, {0x7E}}, {17, {0x0F}}, {18, {0x34, 0x0A}}}},
      {"ex day step", 0x10, {0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00}, 4, 0,
       {{16, {0x02, 0x00, 0x00, 0x00}}, {20, {0x01, 0x00, 0x00, 0x00}}}},
      {"ex days", 0x20, {0x03, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0x7F}, 4, 2,
       {{16, {0x03, 0x00, 0x00, 0x00}}, {20, {0xFE, 0xFF, 0xFF, 0x7F}}}},
      {"ex weekdays", 0x40, {0x01, 0x00, 0x00, 0x00, 0x3E, 0x00, 0x00, 0x00, 0xF0}, 4, 6,
       {{16, {0x01, 0x00, 0x00, 0x00}}, {20, {0x3E, 0x00, 0x00, 0x00}}, {24, {0xF0}}}},
      {"ex months day step", 0x80, {0xFF, 0x0F, 0x00, 0x00, 0x06, 0x00, 0x00, 0x00}, 4, 1,
       {{16, {0xFF, 0x0F, 0x00, 0x00}}, {20, {0x06, 0x00, 0x00, 0x00}}}},
  };
}

// The native bytes are checked before reading back, because a write and a read that shared the
// same wrong offset would still round-trip.
TEST(Calendar2TaskParam, EachKindWritesItsTypeSubFlagsAndFieldsAndReadsBackByteForByte) {
  for (const KindCase& c : KindCases()) {
    SCOPED_TRACE(c.name);
    const Bytes calendar = CalendarBytes(c.kind, c.payload);
    NativeTaskEntry entry;  // no record: one is made
    ASSERT_FALSE(Calendar2TaskParam(AsCalendar(calendar), entry));
    ASSERT_TRUE(entry.record);
    EXPECT_EQ(NativeBytes(entry)[4], c.type);
    // The expected 0 for the daily to day-step rows relies on the new record being zero-filled;
    // the two tests below show that daily and day step leave this byte alone.
    EXPECT_EQ(NativeBytes(entry)[25], c.sub_flags);
    for (const auto& field : c.native)
      EXPECT_EQ(Bytes(NativeBytes(entry) + field.first, NativeBytes(entry) + field.first + field.second.size()),
                field.second)
          << "native offset " << field.first;

    RefPtr ref{nullptr, nullptr};
    ASSERT_FALSE(TaskParam2Calendar(entry.record, ref));
    ASSERT_NE(ref.counter, nullptr);
    EXPECT_EQ(*ref.counter, 1u);
    // The comparison covers the kind as well as the payload, so the kind must be rebuilt from Type
    // and the sub-flags with its upper half zero.
    EXPECT_EQ(Held(ref, calendar.size()), calendar);
    ReleaseCalendarRef(ref);
  }
}

TEST(Calendar2TaskParam, LeavesEveryOtherByteOfTheRecordAsItWas) {
  NativeTaskEntry entry;
  entry.record = NewNativeRecord();
  // A non-zero fill exposes stray writes of zero, which a zero-filled record would hide.
  std::memset(NativeBytes(entry), 0xA5, sizeof(task_parameters));
  const Bytes before(NativeBytes(entry), NativeBytes(entry) + sizeof(task_parameters));
  // Daily maps Type and native 16..17 only; 18..25 keep their bytes.
  ASSERT_FALSE(Calendar2TaskParam(AsCalendar(CalendarBytes(0x1, {0x07, 0x00})), entry));
  for (size_t i = 0; i < sizeof(task_parameters); ++i) {
    if (i == 4 || i == 16 || i == 17) continue;
    ASSERT_EQ(NativeBytes(entry)[i], before[i]) << "byte " << i;
  }
  EXPECT_EQ(NativeBytes(entry)[4], 0);
  EXPECT_EQ(NativeBytes(entry)[16], 7);
}

// The kept value 0x04 has neither bit 0x01 nor 0x02 set, so the record still reads back as the
// day-step kind 0x10.
TEST(Calendar2TaskParam, TheDayStepKindLeavesTheSubFlagsByte) {
  NativeTaskEntry entry;
  entry.record = NewNativeRecord();
  NativeBytes(entry)[25] = 0x04;
  ASSERT_FALSE(Calendar2TaskParam(AsCalendar(CalendarBytes(0x10, Bytes(8, 1))), entry));
  EXPECT_EQ(NativeBytes(entry)[4], 4);
  EXPECT_EQ(NativeBytes(entry)[25], 0x04);
}

TEST(Calendar2TaskParam, OnlyTheLowHalfOfTheKindCounts) {
  NativeTaskEntry entry;
  entry.record = NewNativeRecord();
  // Type starts as 3 so that the 0 expected below proves a write, not a leftover from the zero
  // fill.
  NativeBytes(entry)[4] = 3;
  ASSERT_FALSE(Calendar2TaskParam(AsCalendar(CalendarBytes(0x1234567800000001ull, {0x05, 0x00})), entry));
  EXPECT_EQ(NativeBytes(entry)[4], 0);  // daily
  EXPECT_EQ(NativeBytes(entry)[16], 5);
}

TEST(Calendar2TaskParam, AnUnknownKindFailsWith9002DAndChangesNothing) {
  // The kinds cover no bit, two bits at once, the first bit past 0x80, and a bit in the upper half
  // only, which counts as 0.
  for (uint64_t kind : {uint64_t(0), uint64_t(3), uint64_t(0x100), uint64_t(0x1) << 32}) {
    SCOPED_TRACE(kind);
    NativeTaskEntry entry;
    entry.record = NewNativeRecord();
    NativeBytes(entry)[4] = 2;
    const Bytes before(NativeBytes(entry), NativeBytes(entry) + sizeof(task_parameters));
    const Common::Error error = Calendar2TaskParam(AsCalendar(CalendarBytes(kind, Bytes(9, 0xEE))), entry);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Code(), 0x9002Du);
    EXPECT_EQ(Bytes(NativeBytes(entry), NativeBytes(entry) + sizeof(task_parameters)), before);
  }
  // The record is made even though the kind is then refused, so a caller can find a record in the
  // entry after a failure.
  NativeTaskEntry fresh;  // an entry without record still gets its zero-filled record
  EXPECT_EQ(Calendar2TaskParam(AsCalendar(CalendarBytes(3, Bytes(9, 0))), fresh).Code(), 0x9002Du);
  ASSERT_TRUE(fresh.record);
  EXPECT_EQ(NativeBytes(fresh)[4], 0);
}

TEST(TaskParam2Calendar, TheMonthlyExtendedSubFlagsChooseTheKind) {
  struct Case {
    uint8_t sub_flags;
    uint64_t kind;
  };
  // Bit 0x01 wins over the rest, so 7 gives 0x80. Without it, 0x02 together with 0x04 gives 0x40
  // and 0x02 alone gives 0x20; 0x04 alone counts as no flag and gives 0x10. 0xFE has 0x01 clear
  // and both others set, hence 0x40.
  for (const Case& c : {Case{7, 0x80}, Case{1, 0x80}, Case{6, 0x40}, Case{2, 0x20}, Case{4, 0x10}, Case{0, 0x10},
                        Case{0xFE, 0x40}}) {
    SCOPED_TRACE(int(c.sub_flags));
    auto record = NewNativeRecord();
    auto* n = reinterpret_cast<uint8_t*>(record.get());
    n[4] = 4;
    n[25] = c.sub_flags;
    const uint8_t area[9] = {1, 2, 3, 4, 5, 6, 7, 8, 0x99};
    // Nine bytes fill 16 to 24 and stop short of the sub-flags at 25 set above.
    std::memcpy(n + 16, area, 9);
    RefPtr ref{nullptr, nullptr};
    ASSERT_FALSE(TaskParam2Calendar(record, ref));
    uint64_t kind = 0;
    std::memcpy(&kind, ref.record, 8);
    EXPECT_EQ(kind, c.kind);
    const auto* r = static_cast<const uint8_t*>(ref.record);
    EXPECT_EQ(Bytes(r + 8, r + 16), Bytes(area, area + 8));
    // Only this kind has a ninth payload byte; for the others, offset 16 is already past the
    // fields of the record.
    if (c.kind == 0x40) {
      EXPECT_EQ(r[16], 0x99);  // the week mask from native byte 24
    }
    ReleaseCalendarRef(ref);
  }
}

TEST(TaskParam2Calendar, TheThreeEarlyTypesShareTheAreaWithDifferentLayouts) {
  auto record = NewNativeRecord();
  auto* n = reinterpret_cast<uint8_t*>(record.get());
  const uint8_t area[6] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  std::memcpy(n + 16, area, 6);

  n[4] = 2;  // monthly by date: monthdays at 16 (u32), months at 20
  RefPtr ref{nullptr, nullptr};
  ASSERT_FALSE(TaskParam2Calendar(record, ref));
  const auto* date = static_cast<const CalendarMonthlyDate*>(ref.record);
  EXPECT_EQ(date->monthdays, 0x44332211u);
  EXPECT_EQ(date->months, 0x6655u);

  n[4] = 3;  // monthly by day of week: weekdays 16, weeks 17, months 18 (u16)
  // The reference was the only holder of the first calendar, so `date` must not be used after this
  // call.
  ASSERT_FALSE(TaskParam2Calendar(record, ref));  // replaces the first calendar
  const auto* dow = static_cast<const CalendarMonthlyDow*>(ref.record);
  EXPECT_EQ(dow->weekdays, 0x11);
  EXPECT_EQ(dow->weeks, 0x22);
  EXPECT_EQ(dow->months, 0x4433u);
  ReleaseCalendarRef(ref);
}

TEST(TaskParam2Calendar, AReplacedCalendarStillHeldElsewhereSurvives) {
  auto record = NewNativeRecord();
  RefPtr first{nullptr, nullptr};
  ASSERT_FALSE(TaskParam2Calendar(record, first));
  RefPtr other = first;
  // Copying a RefPtr does not raise the count, so the second holder is counted by hand. `ref`
  // below takes over the share of `first`, which is why `first` is never released itself.
  ++*other.counter;
  RefPtr ref = first;
  reinterpret_cast<uint8_t*>(record.get())[4] = 1;
  // The count of the daily calendar falls from 2 to 1, and `ref` receives a new weekly calendar
  // with a counter of its own.
  ASSERT_FALSE(TaskParam2Calendar(record, ref));
  EXPECT_EQ(*other.counter, 1u);  // one reference dropped, the record kept
  EXPECT_EQ(static_cast<const Calendar*>(other.record)->kind, 0x1u);
  EXPECT_EQ(static_cast<const Calendar*>(ref.record)->kind, 0x2u);
  ReleaseCalendarRef(ref);
  ReleaseCalendarRef(other);
}

TEST(TaskParam2Calendar, ATypeAbove4FailsWith9002CAndLeavesTheReference) {
  auto record = NewNativeRecord();
  RefPtr ref{nullptr, nullptr};
  ASSERT_FALSE(TaskParam2Calendar(record, ref));
  // A plain copy for comparing pointers; it holds no share and must not be released.
  const RefPtr before = ref;
  for (uint8_t type : {uint8_t(5), uint8_t(6), uint8_t(0xFF)}) {
    reinterpret_cast<uint8_t*>(record.get())[4] = type;
    const Common::Error error = TaskParam2Calendar(record, ref);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Code(), 0x9002Cu);
    EXPECT_EQ(ref.record, before.record);
    EXPECT_EQ(ref.counter, before.counter);
    EXPECT_EQ(*ref.counter, 1u);
  }
  ReleaseCalendarRef(ref);
}

TEST(TaskParam2Calendar, NoRecordFailsWith90003) {
  RefPtr ref{nullptr, nullptr};
  const Common::Error error = TaskParam2Calendar(SharedRecord(), ref);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90003u);
  // The reference stays empty on this failure, so there is nothing to release.
  EXPECT_EQ(ref.record, nullptr);
}

}  // namespace
