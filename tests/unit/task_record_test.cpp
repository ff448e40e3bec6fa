// The byte layout of the native task record and of the request message, checked against a
// table of offsets and sizes: each field is filled with 0xFF through its name, and the bytes
// that change must be exactly the ones the table gives.
#include <cstring>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/schedule/ver2/lib/task_record.h"

namespace {

using SchedulerVer3::task_parameters;

// One expected span of the record. The name is the member path as written in the table, so a dot
// in it marks a member of a nested value. The fill function takes the record as an argument, which
// lets the layout test apply each row to a fresh record.
struct FieldRow {
  const char* name;
  size_t offset;
  size_t size;
  std::function<void(task_parameters&)> fill;
};

// The lambda takes the address and size from the compiler's layout, while offset and size are
// literals from the table. The two sources are independent, so a moved or resized member shows up
// as a mismatch. The # operator keeps the dot of a nested path in the name, and the tiling test
// depends on that.
#define FIELD(field, offset, size) \
  FieldRow { #field, offset, size, [](task_parameters& t) { std::memset(&t.field, 0xFF, sizeof t.field); } }

// Offsets and sizes of the record's fields, in bytes from the start of the record.
const std::vector<FieldRow>& RecordTable() {
  // Built once, on the first call, and shared by the tests that read it. Rows without a dot
  // describe separate pieces of the record; dotted rows describe parts of those pieces again, and
  // the Trigger views even overlap each other. A new top-level field needs a row here, or its
  // bytes will count as unowned in the tiling test.
  static const std::vector<FieldRow> rows = {
      FIELD(Flags, 0, 4),
      FIELD(Type, 4, 1),
      FIELD(Time, 5, 3),
      FIELD(Begin, 8, 4),
      FIELD(End, 12, 4),
      FIELD(Trigger, 16, 12),
      FIELD(ExecCmd, 28, 512),
      FIELD(ExecFlags, 540, 4),
      FIELD(ExecDir, 544, 512),
      FIELD(Product, 1056, 4),
      FIELD(Last, 1060, 44),
      FIELD(LastChanged, 1104, 8),
      FIELD(RemainingAutoEnableDelay, 1112, 4),
      FIELD(LastTried, 1120, 8),
      FIELD(LastError, 1136, 4),
      FIELD(PrevSucc, 1140, 44),
      FIELD(ReadOnlyFlags, 1184, 4),
      FIELD(State, 1188, 1),
      FIELD(RunKind, 1189, 1),
      FIELD(NextTry, 1192, 8),
      FIELD(NextRetry, 1200, 8),
      FIELD(LastTryFailFlags, 1208, 4),
      FIELD(RunCounter, 1212, 4),
      FIELD(ProcessId, 1216, 4),
      FIELD(RetriesLeft, 1220, 4),
      FIELD(User, 1224, 512),
      FIELD(Password, 1736, 512),
      FIELD(Mutexes, 2248, 4),
      FIELD(FlagsLater, 2260, 4),
      FIELD(Guid, 2264, 512),
      FIELD(ExecApp, 2776, 512),
      FIELD(ProductSpecificFlags, 3288, 4),
      FIELD(ShowWindow, 3292, 2),
      FIELD(Delay, 3294, 2),
      FIELD(UserIndex, 3296, 4),
      FIELD(AutoDeleteDelay, 3300, 4),
      FIELD(AlreadySkipped, 3312, 4),
      FIELD(FlagsEx, 3316, 4),
      FIELD(TimeInterval, 3320, 4),
      FIELD(EndTime, 3324, 3),
      FIELD(ManagementMarks, 3327, 1),
      FIELD(RepeatInterval, 3328, 4),
      FIELD(RepeatTimes, 3332, 4),
      FIELD(RepeatCounter, 3336, 4),
      FIELD(RecurringTimeIntervalStart, 3340, 3),
      FIELD(RecurringTimeIntervalDuration, 3343, 4),
      FIELD(SkipCount, 3347, 4),
      FIELD(FlagsEx2, 3351, 4),
      FIELD(DayMaskForTimeIntervalCondition, 3355, 1),
      FIELD(SleepIntervalMask, 3356, 1),
      FIELD(SleepIntervalStart, 3357, 3),
      FIELD(SleepIntervalDuration, 3360, 4),
      FIELD(BatteryLevel, 3364, 1),
      FIELD(ExecDelay, 3368, 4),
      // Value types inside the record, and the trigger's views.
      FIELD(Last.Started, 1060, 8),
      FIELD(Last.Exited, 1076, 8),
      FIELD(Last.ExitCode, 1092, 4),
      FIELD(PrevSucc.ExitCode, 1172, 4),
      FIELD(Time.Second, 5, 1),
      FIELD(Time.Minute, 6, 1),
      FIELD(Time.Hour, 7, 1),
      FIELD(Begin.Day, 8, 1),
      FIELD(Begin.Month, 9, 1),
      FIELD(Begin.Year, 10, 2),
      FIELD(LastChanged.Second, 1104, 1),
      FIELD(LastChanged.Minute, 1105, 1),
      FIELD(LastChanged.Hour, 1106, 1),
      FIELD(LastChanged.Day, 1107, 1),
      FIELD(LastChanged.Month, 1108, 1),
      FIELD(LastChanged.Year, 1109, 2),
      FIELD(LastChanged.Daylight, 1111, 1),
      FIELD(Trigger.Daily.DayInterval, 16, 2),
      FIELD(Trigger.Weekly.WeekInterval, 16, 2),
      FIELD(Trigger.Weekly.WeekDays, 18, 1),
      FIELD(Trigger.MonthlyDate.MonthDays, 16, 4),
      FIELD(Trigger.MonthlyDate.Months, 20, 2),
      FIELD(Trigger.MonthlyDow.WeekDays, 16, 1),
      FIELD(Trigger.MonthlyDow.MonthWeeks, 17, 1),
      FIELD(Trigger.MonthlyDow.Months, 18, 2),
      FIELD(Trigger.MonthlyEx.MonthSelector, 16, 4),
      FIELD(Trigger.MonthlyEx.DaySelector, 20, 4),
      FIELD(Trigger.MonthlyEx.MonthWeeks, 24, 1),
      FIELD(Trigger.MonthlyEx.MonthlyExMode, 25, 1),
  };
  return rows;
}

#undef FIELD

// The byte ranges that no named field covers.
const std::vector<std::pair<size_t, size_t>> kReserved = {{1116, 4}, {1128, 8}, {1190, 2}, {2252, 8},
                                                          {3304, 8}, {3365, 3}};

// The sizes of the records that cross the interface.
static_assert(sizeof(task_parameters) == 3372, "task_parameters is 3372 bytes");
// 16 bytes of header words plus the 3372 bytes of the record.
static_assert(sizeof(ScheduleMessage) == 3388, "ScheduleMessage is 3388 bytes");
// Three bytes with no padding, so that Time can sit at 5 to 7, between the one-byte Type at 4 and
// Begin at 8.
static_assert(sizeof(ScheduleTimeOfDay) == 3, "ScheduleTimeOfDay is 3 bytes");
static_assert(sizeof(ScheduleDate) == 4, "ScheduleDate is 4 bytes");
// Seven fields fill the eight bytes only if the two-byte Year may start at odd offset 5, as in
// LastChanged, where 1104 + 5 = 1109. Natural alignment would insert padding before it.
static_assert(sizeof(ScheduleTimeStamp) == 8, "ScheduleTimeStamp is 8 bytes");
// Last and PrevSucc both have this type: 1060 + 44 = 1104, where LastChanged starts, and 1140 + 44
// = 1184, where ReadOnlyFlags starts.
static_assert(sizeof(RunRecord) == 44, "RunRecord is 44 bytes");
static_assert(sizeof(ScheduleErrorBlob) == 12, "ScheduleErrorBlob is 12 bytes");
static_assert(sizeof(ScheduleBuffer) == 16, "ScheduleBuffer is 16 bytes");
static_assert(sizeof(ScheduleServiceStatus) == 24, "ScheduleServiceStatus is 24 bytes");

// Checks one row at a time, so that a field which spills into its neighbour is reported under its
// own name.
TEST(TaskRecordLayout, EveryFieldCoversExactlyItsBytes) {
  for (const FieldRow& row : RecordTable()) {
    task_parameters record;
    // The bytes outside the field must be known to be zero, or a stray write could not be told
    // from leftover memory.
    std::memset(&record, 0, sizeof record);
    row.fill(record);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
    for (size_t i = 0; i < sizeof record; ++i) {
      // The range is half-open: Time, with offset 5 and size 3, owns bytes 5, 6 and 7 but not 8.
      const bool inside = i >= row.offset && i < row.offset + row.size;
      // The first wrong byte ends the test, which avoids thousands of follow-up failures from one
      // shifted field.
      ASSERT_EQ(bytes[i], inside ? 0xFF : 0x00) << row.name << " at byte " << i;
    }
  }
}

// Counts how many top-level fields or reserved ranges claim each byte. A count of 0 is a gap that
// nobody documented, and 2 is an overlap. This complements the test above, which cannot notice a
// field that has no row.
TEST(TaskRecordLayout, TopLevelFieldsAndReservedRangesTileTheRecord) {
  std::vector<int> owners(sizeof(task_parameters), 0);
  for (const FieldRow& row : RecordTable()) {
    // Dotted rows lie inside a top-level row and would count twice: Last.Started covers 1060 to
    // 1067, which Last already owns.
    if (std::strchr(row.name, '.') != nullptr) continue;
    for (size_t i = row.offset; i < row.offset + row.size; ++i) ++owners[i];
  }
  // The first range, for example, owns 1116 to 1119, between the end of RemainingAutoEnableDelay
  // and the start of LastTried at 1120.
  for (const auto& range : kReserved) {
    for (size_t i = range.first; i < range.first + range.second; ++i) ++owners[i];
  }
  for (size_t i = 0; i < owners.size(); ++i) ASSERT_EQ(owners[i], 1) << "byte " << i;
}

// The first two fields start at 3343 and 3351, neither a multiple of four, so this also shows that
// assignment through the member name works without alignment.
TEST(TaskRecordLayout, IntegersAreLittleEndianAtOddOffsets) {
  task_parameters record;
  std::memset(&record, 0, sizeof record);
  // All four bytes differ in each value, so any swapped order would show.
  record.RecurringTimeIntervalDuration = 0x11223344;
  record.FlagsEx2 = 0xA1B2C3D4;
  record.Flags = 0x04030201;
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  const uint8_t duration[] = {0x44, 0x33, 0x22, 0x11};
  const uint8_t flags_ex2[] = {0xD4, 0xC3, 0xB2, 0xA1};
  const uint8_t flags[] = {0x01, 0x02, 0x03, 0x04};
  EXPECT_EQ(std::memcmp(bytes + 3343, duration, 4), 0);
  EXPECT_EQ(std::memcmp(bytes + 3351, flags_ex2, 4), 0);
  EXPECT_EQ(std::memcmp(bytes + 0, flags, 4), 0);
}

// The message is four 32-bit words followed by a body at byte 16. Offsets inside the record
// therefore move by 16 when it travels in a message.
TEST(MessageLayout, HeaderWordsAndBody) {
  ScheduleMessage message;
  std::memset(&message, 0, sizeof message);
  message.Marker = 4;
  message.Code = 0x0A0B0C0D;
  message.Parameter = 0x01020304;
  message.TaskIdLow = 0xCAFEBABE;
  // Reaches the record through the Task view of the body; the last check below goes through the
  // Bytes view.
  message.Body.Task.UserIndex = 0x00000007;
  message.Body.Task.Guid[0] = u'G';
  const auto* bytes = reinterpret_cast<const uint8_t*>(&message);
  const uint8_t header[] = {4, 0, 0, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x03, 0x02, 0x01, 0xBE, 0xBA, 0xFE, 0xCA};
  EXPECT_EQ(std::memcmp(bytes, header, 16), 0);
  EXPECT_EQ(bytes[3312], 7);  // UserIndex: record offset 3296 + 16
  EXPECT_EQ(bytes[2280], 'G');  // Guid: record offset 2264 + 16
  // Compares addresses, not contents: Bytes has to begin where the header ends, the same place
  // from which the Task offsets are counted.
  EXPECT_EQ(static_cast<const void*>(&message.Body.Bytes[0]), static_cast<const void*>(bytes + 16));
}

TEST(TaskRecord, EmptyOnlyWhenEveryByteIsZero) {
  task_parameters record;
  std::memset(&record, 0, sizeof record);
  EXPECT_TRUE(SchedulerVer3::IsTaskEmpty(record));
  // A check that stopped one byte early, or looked only at the leading fields, would still call
  // this record empty.
  reinterpret_cast<uint8_t*>(&record)[3371] = 1;  // the last byte, in ExecDelay
  EXPECT_FALSE(SchedulerVer3::IsTaskEmpty(record));
}

TEST(TaskRecord, TextOf255UnitsFillsTheArrayWithItsNulLast) {
  task_parameters record;
  // A non-zero background proves that the terminating NUL is written by the call and was not there
  // before.
  std::memset(&record, 0xAB, sizeof record);
  const std::u16string text(255, u'x');
  EXPECT_EQ(SchedulerVer3::SetTaskText(record.ExecCmd, text.c_str()), 255u);
  EXPECT_EQ(record.ExecCmd[254], u'x');
  EXPECT_EQ(record.ExecCmd[255], 0);
  EXPECT_EQ(SchedulerVer3::TaskTextLength(record.ExecCmd), 255u);
  // ExecCmd starts at 28 and holds 256 units of two bytes, so it ends at 540. This is the first
  // byte that a write of one unit too many would hit.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(&record)[540], 0xAB) << "ExecFlags untouched";

  const std::u16string longer(300, u'y');
  // Longer text is cut, not refused: 300 units become 255, and the returned count is what was
  // stored, not what was offered.
  EXPECT_EQ(SchedulerVer3::SetTaskText(record.Guid, longer.c_str()), 255u);
  EXPECT_EQ(record.Guid[255], 0);
  EXPECT_EQ(SchedulerVer3::SetTaskText(record.User, u"ab"), 2u);
  EXPECT_EQ(record.User[2], 0);
  // A null source empties the field. User still held "ab" from the call before, so the zero in its
  // first unit is new.
  EXPECT_EQ(SchedulerVer3::SetTaskText(record.User, nullptr), 0u);
  EXPECT_EQ(record.User[0], 0);
}

TEST(TaskRecord, LengthOfAnArrayWithoutNulStopsAt255) {
  task_parameters record;
  // All 256 units are non-zero, so the length has no terminator to find. It must stop at 255, the
  // longest text the array can hold with its NUL.
  for (auto& unit : record.ExecApp) unit = u'z';
  EXPECT_EQ(SchedulerVer3::TaskTextLength(record.ExecApp), 255u);
}

TEST(ValueTypes, DatesAreSetByTheDayAndMonthRule) {
  EXPECT_FALSE(SchedulerVer3::IsDateSet(ScheduleDate{0, 0, 0}));
  // 31 February counts as set: only the ranges of day and month are checked, not the calendar.
  EXPECT_TRUE(SchedulerVer3::IsDateSet(ScheduleDate{31, 2, 2024}));
  EXPECT_FALSE(SchedulerVer3::IsDateSet(ScheduleDate{1, 13, 2024}));
  EXPECT_FALSE(SchedulerVer3::IsDateSet(ScheduleDate{32, 1, 2024}));
  // Year 0 does not matter, while in the next line day 0 makes the stamp unset although its other
  // fields are filled.
  EXPECT_TRUE(SchedulerVer3::IsTimeStampSet(ScheduleTimeStamp{0, 0, 0, 1, 12, 0, 0}));
  EXPECT_FALSE(SchedulerVer3::IsTimeStampSet(ScheduleTimeStamp{1, 2, 3, 0, 5, 2024, 1}));
  // Midnight has the same bytes as an unset time, so the two cannot be told apart.
  EXPECT_FALSE(SchedulerVer3::IsTimeOfDaySet(ScheduleTimeOfDay{0, 0, 0}));
  EXPECT_TRUE(SchedulerVer3::IsTimeOfDaySet(ScheduleTimeOfDay{1, 0, 0}));
}

TEST(ValueTypes, StampFromTmBytes) {
  std::tm tm{};
  tm.tm_year = 2024 - 1900;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  tm.tm_isdst = 0;
  const ScheduleTimeStamp stamp = SchedulerVer3::TimeStampFromTm(tm);
  // Month is 2 + 1 = 3, the year 2024 is 0x07E8 stored low byte first, and the final 1 is the
  // Daylight value for tm_isdst 0.
  const uint8_t expected[] = {0x09, 0x07, 0x0E, 0x05, 0x03, 0xE8, 0x07, 0x01};
  EXPECT_EQ(std::memcmp(&stamp, expected, 8), 0);
  tm.tm_isdst = 1;
  EXPECT_EQ(SchedulerVer3::TimeStampFromTm(tm).Daylight, 2);
  // Daylight is shifted by one against tm_isdst: -1, 0 and 1 become 0, 1 and 2, so an all-zero
  // stamp says that daylight saving is unknown.
  tm.tm_isdst = -1;
  EXPECT_EQ(SchedulerVer3::TimeStampFromTm(tm).Daylight, 0);
}

TEST(ValueTypes, TmFromStamp) {
  const ScheduleTimeStamp stamp{9, 7, 14, 5, 3, 2024, 1};
  const std::tm tm = SchedulerVer3::TmFromTimeStamp(stamp);
  EXPECT_EQ(tm.tm_year, 124);
  EXPECT_EQ(tm.tm_mon, 2);
  EXPECT_EQ(tm.tm_mday, 5);
  EXPECT_EQ(tm.tm_hour, 14);
  EXPECT_EQ(tm.tm_min, 7);
  EXPECT_EQ(tm.tm_sec, 9);
  EXPECT_EQ(tm.tm_isdst, 0);
  // The inverse mapping. A value outside 0 to 2, here 3, reads as unknown (-1) just like 0.
  for (const auto& c : {std::pair<uint8_t, int>{2, 1}, {0, -1}, {3, -1}}) {
    ScheduleTimeStamp s = stamp;
    s.Daylight = c.first;
    EXPECT_EQ(SchedulerVer3::TmFromTimeStamp(s).tm_isdst, c.second) << int(c.first);
  }
}

TEST(ValueTypes, TaskIdHalves) {
  // The high half comes first. With all its bits set, a shift done in 32 bits or a sign extension
  // would spoil the result.
  EXPECT_EQ(SchedulerVer3::MakeTaskId(0xFFFFFFFF, 0), 0xFFFFFFFF00000000ull);
  EXPECT_EQ(SchedulerVer3::MakeTaskId(2, 9), 0x0000000200000009ull);
}

}  // namespace
