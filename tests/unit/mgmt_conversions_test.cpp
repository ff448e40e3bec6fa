// The operations shared by the record conversions: GUID texts read into GUIDs, per-task texts
// moved between Strings and the service (through the fake service), and one native record
// written under its id.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "support/conversion_fixture.h"

// Each conversion is called directly and its result is compared with a literal or with what the
// fake service then holds. The GUID tests need no service: a text becomes a String, goes through
// ParseTaskGuid and is compared byte for byte. The fixture tests take a stored entry, so that a
// task id exists, and then either write through a conversion and look at the service's side, or
// plant a value there and read it back. Strings made or filled on the way are freed by hand.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// StoredText and StoreText take one of these numbers with a task id to pick one text of that task,
// so the same number can check a write or seed a read.
constexpr uint32_t kLogonSidSet = 31;
constexpr uint32_t kDeviceIdSet = 114;
constexpr uint32_t kEventChannelSet = 65;

TaskGuid ParseText(const std::u16string& text) {
  String s = MakeText(text);
  const TaskGuid guid = ParseTaskGuid(s);
  FreeString(s);
  return guid;
}

// The fields take 4 + 2 + 2 + 8 = 16 bytes and leave no padding, so comparing raw bytes is exact.
bool SameGuid(const TaskGuid& a, const TaskGuid& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// {u32, u16, u16, 8 bytes} of 01234567-89AB-CDEF-0123-456789ABCDEF.
TaskGuid ExpectedGuid() {
  TaskGuid g{};
  g.Data1 = 0x01234567;
  g.Data2 = 0x89AB;
  g.Data3 = 0xCDEF;
  // The last two groups are kept as bytes in text order: 0123 gives 01 23 and 456789ABCDEF gives
  // the other six. Only the first three fields are numbers.
  const uint8_t tail[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  std::memcpy(g.Data4, tail, 8);
  return g;
}

TEST(ParseTaskGuid, ReadsUpperAndLowerCaseDigitsAlike) {
  EXPECT_TRUE(SameGuid(ParseText(u"01234567-89AB-CDEF-0123-456789ABCDEF"), ExpectedGuid()));
  EXPECT_TRUE(SameGuid(ParseText(u"01234567-89ab-cdef-0123-456789abcdef"), ExpectedGuid()));
}

TEST(ParseTaskGuid, IgnoresTextAfterTheLastField) {
  EXPECT_TRUE(SameGuid(ParseText(u"01234567-89AB-CDEF-0123-456789ABCDEF}trailing"), ExpectedGuid()));
}

TEST(ParseTaskGuid, TextThatDoesNotGiveAllElevenFieldsIsTheZeroGuid) {
  const TaskGuid zero{};
  // The eleven fields are three numbers and eight two-digit bytes; the first text stops at 3 + 2 +
  // 5 = 10. Fields read before the failure must not stay in the result, or a half-filled GUID
  // could pass for a real one.
  for (const std::u16string& text : {std::u16string(u"01234567-89AB-CDEF-0123-456789ABCD"),  // ten fields
                                     std::u16string(u"01234567-89AB-CDEF-0123"), std::u16string(u""),
                                     std::u16string(u"{01234567-89AB-CDEF-0123-456789ABCDEF}"),
                                     std::u16string(u"01234567:89AB-CDEF-0123-456789ABCDEF"),
                                     std::u16string(u"0123456789AB-CDEF-0123-456789ABCDEF")})
    EXPECT_TRUE(SameGuid(ParseText(text), zero)) << std::string(text.begin(), text.end());
}

TEST(ParseTaskGuid, AStringWithLengthButNoDataIsTheZeroGuid) {
  // A full GUID text has 36 units, so a check of the length alone would go on to read through the
  // null pointer.
  String s{nullptr, 0, 36};
  EXPECT_TRUE(SameGuid(ParseTaskGuid(s), TaskGuid{}));
}

TEST(ParseTaskGuid, UnitsAreNarrowedToTheirLowBytes) {
  // 0x0130 narrows to '0'.
  std::u16string text = u"01234567-89AB-CDEF-0123-456789ABCDEF";
  // The unit replaced was '0' as well, so the expected GUID does not change.
  text[0] = char16_t(0x0130);
  EXPECT_TRUE(SameGuid(ParseText(text), ExpectedGuid()));
}

TEST(FormatGuidText, IsTheUpperCaseTextThatParsesBack) {
  // The first parse test reads this same literal, which is what ties the two directions together.
  EXPECT_EQ(FormatGuidText(ExpectedGuid()), "01234567-89AB-CDEF-0123-456789ABCDEF");
  EXPECT_EQ(FormatGuidText(TaskGuid{}), "00000000-0000-0000-0000-000000000000");
}

using SharedTextTest = ConversionTest;

TEST_F(SharedTextTest, TextsAreNarrowedOnTheWayOutAndWidenedOnTheWayBack) {
  auto entry = StoredEntry();
  // U+00C1 is the byte 0xC1; the text ends at its first NUL.
  std::u16string sid = u"S-1-5-21";
  sid.push_back(char16_t(0x00C1));
  // The counted one-unit string keeps the NUL inside the text; appended from a plain literal, the
  // text would stop there and the tail would not be tested.
  sid += std::u16string(1, u'\0') + u"tail";
  String source = MakeText(sid);
  ASSERT_FALSE(WriteLogonLogoffSid(manager, *entry, source));
  EXPECT_EQ(StoredText(entry->id, kLogonSidSet), "S-1-5-21\xC1");
  FreeString(source);

  String target{nullptr, 0, 0};
  ASSERT_FALSE(ReadLogonLogoffSid(manager, *entry, target));
  EXPECT_EQ(TextOf(target), u"S-1-5-21\u00C1");
  FreeString(target);
}

TEST_F(SharedTextTest, ATextAboveU00FFIsRefusedAndNotSent) {
  auto entry = StoredEntry();
  // 0x0141 would be stored as its low byte 'A'.
  String sid = MakeText(u"S-1-5-21\u0141");
  EXPECT_EQ(WriteLogonLogoffSid(manager, *entry, sid).Code(), kErrorDeployCannotConvertTask);
  FreeString(sid);
  String id = MakeText(u"USB\\VID_\u20ac");
  EXPECT_EQ(WriteDeviceChangedId(manager, *entry, id).Code(), kErrorDeployCannotConvertTask);
  FreeString(id);
  // An unset value shows that nothing was sent. Had the first text been narrowed and stored, this
  // would read S-1-5-21A.
  EXPECT_EQ(StoredText(entry->id, kLogonSidSet), "<unset>");
  EXPECT_EQ(StoredText(entry->id, kDeviceIdSet), "<unset>");
}

TEST_F(SharedTextTest, DeviceIdAndEventChannelUseTheirOwnValues) {
  auto entry = StoredEntry();
  String id = MakeText(u"USB\\VID_1234");
  ASSERT_FALSE(WriteDeviceChangedId(manager, *entry, id));
  FreeString(id);
  EXPECT_EQ(StoredText(entry->id, kDeviceIdSet), "USB\\VID_1234");

  StoreText(entry->id, kEventChannelSet, std::string("Appl\xE9", 5));
  String channel{nullptr, 0, 0};
  ASSERT_FALSE(ReadEventChannel(manager, *entry, channel));
  EXPECT_EQ(TextOf(channel), u"Appl\u00E9");  // the byte 0xE9 widened to one unit
  // Both values are now set on one task, so a read that picked the wrong one would show.
  String device{nullptr, 0, 0};
  ASSERT_FALSE(ReadDeviceChangedId(manager, *entry, device));
  EXPECT_EQ(TextOf(device), u"USB\\VID_1234");
  FreeString(channel);
  FreeString(device);
}

TEST_F(SharedTextTest, AnEmptyTextMakesTheTargetEmptyWhateverItHeld) {
  auto entry = StoredEntry();
  // A stored empty text is still a value: the read succeeds with length 0, while a value never
  // stored is an error.
  StoreText(entry->id, kLogonSidSet, "");
  String target = MakeText(u"old text");
  ASSERT_FALSE(ReadLogonLogoffSid(manager, *entry, target));
  EXPECT_EQ(target.length, 0u);
  FreeString(target);
}

TEST_F(SharedTextTest, AFailedReadIsTheClientErrorAndLeavesTheTarget) {
  auto entry = StoredEntry();  // no value: the service answers "not found"
  String target = MakeText(u"kept");
  const Common::Error error = ReadLogonLogoffSid(manager, *entry, target);
  ASSERT_TRUE(error);
  // The client's code is 0x90000 + status + 2000; with the status 15000 of an unset value that is
  // 0x94268.
  EXPECT_EQ(error.Code(), 0x90000u + 15000 + 2000);
  EXPECT_EQ(TextOf(target), u"kept");
  FreeString(target);
}

TEST_F(SharedTextTest, ATextTooLongForTheServiceIsRefusedByTheClient) {
  auto entry = StoredEntry();
  String source = MakeText(std::u16string(3368, u'x'));
  const Common::Error error = WriteDeviceChangedId(manager, *entry, source);
  // Freed before the assertions, because a failing ASSERT_TRUE leaves the test at once.
  FreeString(source);
  ASSERT_TRUE(error);
  // 0x1F6 is 502, less than the 2000 added to a service status, so this code cannot come from an
  // answer.
  EXPECT_EQ(error.Code(), 0x901F6u);
  EXPECT_EQ(StoredText(entry->id, kDeviceIdSet), "<unset>");
}

TEST_F(SharedTextTest, WriteNativeRecordCreatesThenRewritesUnderTheSameId) {
  NativeTaskEntry entry;
  entry.record = NewNativeRecord();
  entry.record->Flags = 0x11;
  ASSERT_FALSE(WriteNativeRecord(manager, entry));
  // The first write puts the new id into the entry, and that id makes the second write a rewrite
  // instead of another record.
  ASSERT_NE(entry.id, 0u);
  const uint64_t id = entry.id;
  entry.record->Flags = 0x22;
  ASSERT_FALSE(WriteNativeRecord(manager, entry));
  EXPECT_EQ(entry.id, id);
  auto lock = service.Lock();
  ASSERT_EQ(service.tasks().size(), 1u);
  uint32_t flags = 0;
  // Flags is the first field of the stored bytes; copying avoids reading a byte buffer through a
  // uint32_t pointer.
  std::memcpy(&flags, service.tasks().at(id).data(), 4);
  EXPECT_EQ(flags, 0x22u);
}

TEST_F(SharedTextTest, AFailedWriteIsTheClientError) {
  // The first argument selects the request code and the second is the status answered to it.
  service.AnswerStatus(0, 3);
  NativeTaskEntry entry;
  entry.record = NewNativeRecord();
  const Common::Error error = WriteNativeRecord(manager, entry);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90000u + 3 + 2000);
}

}  // namespace
