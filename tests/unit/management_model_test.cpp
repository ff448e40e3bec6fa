// The management model's containers and task records: string growth and self-assignment, shared
// references across lists, string arrays, the destroy callbacks, and a task's initial state,
// release and deep copy, checked at the byte offsets callers build the records by.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "product/schedule/management/model.h"

namespace {

using namespace SchedulerVer3::ScheduleManagement;

// ---- Raw bytes of a record at the offsets of its published layout ----

template <typename T>
T At(const void* record, size_t offset) {
  // Copying the bytes out, instead of dereferencing a cast pointer, allows reads at offsets that
  // are not aligned for T. The task record needs this: its second list starts at byte 188, so the
  // 8-byte links there and at 196 are not on an 8-byte boundary.
  T value;
  std::memcpy(&value, static_cast<const uint8_t*>(record) + offset, sizeof value);
  return value;
}

uintptr_t AddressAt(const void* record, size_t offset) { return At<uintptr_t>(record, offset); }
uintptr_t Address(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// A string the test owns, freed at the end.
struct OwnedString {
  // Starts as the null string, so a test that fails an ASSERT before assigning anything still
  // reaches FreeString with defined fields.
  String s{nullptr, 0, 0};
  ~OwnedString() { FreeString(s); }
};

std::u16string Units(const String& s) { return ToU16String(s); }

// Makes a string of `capacity` units holding `text`, as a caller would build one by hand.
String MakeString(const std::u16string& text, uint32_t capacity) {
  // Capacity counts UTF-16 units, hence the doubling to bytes. The text must not be longer than
  // the capacity, as nothing here checks it. When it fills the buffer exactly there is no
  // terminator: "ABCD" with capacity 4 is stored as four bare units.
  String s{static_cast<char16_t*>(ScheduleAllocMemory(capacity * 2)), capacity, uint32_t(text.size())};
  std::memcpy(s.data, text.data(), 2 * text.size());
  if (text.size() < capacity) s.data[text.size()] = 0;
  return s;
}

// ---- Strings ----

struct GrowthCase {
  const char* name;
  uint32_t capacity;  // 0: {null, 0, 0}
  uint32_t units;
  // Capacity after the assignment, with the terminator's unit included.
  uint32_t expected_capacity;
  // Whether the old buffer must still be in use afterwards. It is false for the row that starts
  // from null, since a buffer has to be allocated there.
  bool same_buffer;
};
// GoogleTest finds this overload by argument-dependent lookup and shows the row's name in failure
// messages instead of a dump of the struct's bytes.
void PrintTo(const GrowthCase& row, std::ostream* os) { *os << row.name; }

class StringGrowth : public ::testing::TestWithParam<GrowthCase> {};

// The buffer is kept while units + 1 fits the capacity. Otherwise the new capacity is the larger
// of one and a half times the old one and units + 1. From 8, ten units need 11 and get 12, while
// twenty units need 21 and get 21.
TEST_P(StringGrowth, AssignmentGrowsByHalfOrToTheNeededLengthPlusOne) {
  const GrowthCase& c = GetParam();
  OwnedString target;
  if (c.capacity != 0) target.s = MakeString(u"old", c.capacity);
  const char16_t* before = target.s.data;
  const std::u16string text(c.units, u'x');
  AssignString(target.s, text.data(), text.size());
  EXPECT_EQ(target.s.capacity, c.expected_capacity);
  EXPECT_EQ(target.s.length, c.units);
  EXPECT_EQ(target.s.data[c.units], 0);
  EXPECT_EQ(Units(target.s), text);
  EXPECT_EQ(target.s.data == before, c.same_buffer);
}

// The rows sit on both sides of each limit for a capacity of 8. Seven units plus terminator just
// fit, eight do not. Eleven need exactly the 12 that growing by half gives, and twelve need 13, so
// there the needed length wins.
INSTANTIATE_TEST_SUITE_P(Rule, StringGrowth,
                         ::testing::Values(GrowthCase{"FiveIntoNothing", 0, 5, 6, false},
                                           GrowthCase{"TenIntoEight", 8, 10, 12, false},
                                           GrowthCase{"TwentyIntoEight", 8, 20, 21, false},
                                           GrowthCase{"SevenIntoEight", 8, 7, 8, true},
                                           GrowthCase{"EightIntoEight", 8, 8, 12, false},
                                           GrowthCase{"ElevenIntoEight", 8, 11, 12, false},
                                           GrowthCase{"TwelveIntoEight", 8, 12, 13, false}),
                         [](const auto& test) { return std::string(test.param.name); });

TEST(ModelString, SubstringIsClampedToTheSource) {
  OwnedString source, target;
  AssignString(source.s, u"ABCDEFG");
  // Start 2 and count 3 take units 2 to 4. The null target gets 3 + 1 = 4 units of capacity.
  AssignSubstring(target.s, source.s, 2, 3);
  EXPECT_EQ(Units(target.s), u"CDE");
  EXPECT_EQ(target.s.capacity, 4u);
  // Only two of the seven units remain from index 5, so the count of 100 is cut to 2. The result
  // fits the four units already there, and the terminator at index 2 has to overwrite the old "E".
  AssignSubstring(target.s, source.s, 5, 100);
  EXPECT_EQ(Units(target.s), u"FG");
  EXPECT_EQ(target.s.data[2], 0);
}

// Start 7 lies beyond the three units of the source. That counts as an empty result, not as an
// error, and like other empty assignments it gives up no storage.
TEST(ModelString, SubstringPastTheEndEmptiesTheTargetAndKeepsItsBuffer) {
  OwnedString source, target;
  AssignString(source.s, u"ABC");
  AssignString(target.s, u"previous");
  const char16_t* buffer = target.s.data;
  const uint32_t capacity = target.s.capacity;
  AssignSubstring(target.s, source.s, 7, 2);
  EXPECT_EQ(target.s.length, 0u);
  EXPECT_EQ(target.s.data, buffer);
  EXPECT_EQ(target.s.capacity, capacity);
}

// Assigning zero units only shortens the string. The capacity stays at the 5 that "text" needed (4
// + 1), so a later short text can reuse the buffer.
TEST(ModelString, EmptyAssignmentKeepsCapacityAndBuffer) {
  OwnedString target;
  AssignString(target.s, u"text");
  const char16_t* buffer = target.s.data;
  AssignString(target.s, u"", 0);
  EXPECT_EQ(target.s.length, 0u);
  EXPECT_EQ(target.s.capacity, 5u);
  EXPECT_EQ(target.s.data, buffer);
}

// The source pointer lies inside the target's own text, so the requested 10 units are cut to what
// the string holds from there: 5 - 2 = 3 units, "CDE". They are moved to the front of the same
// buffer and terminated at index 3.
TEST(ModelString, AssigningFromTheStringsOwnTextKeepsThatTailInPlace) {
  OwnedString target;
  target.s = MakeString(u"ABCDE", 8);
  char16_t* buffer = target.s.data;
  AssignString(target.s, buffer + 2, 10);
  EXPECT_EQ(Units(target.s), u"CDE");
  EXPECT_EQ(target.s.data, buffer);
  EXPECT_EQ(target.s.capacity, 8u);
  EXPECT_EQ(target.s.data[3], 0);
}

// Source and target are the same object, so the units must be moved within the buffer and the
// length read before it is overwritten. The second call starts at 9, past the new length of 2, and
// empties the string without freeing it.
TEST(ModelString, SubstringOfItselfMovesToTheFront) {
  OwnedString target;
  target.s = MakeString(u"ABCDE", 6);
  char16_t* buffer = target.s.data;
  AssignSubstring(target.s, target.s, 1, 2);
  EXPECT_EQ(Units(target.s), u"BC");
  EXPECT_EQ(target.s.data, buffer);
  EXPECT_EQ(target.s.data[2], 0);
  AssignSubstring(target.s, target.s, 9, 9);
  EXPECT_EQ(target.s.length, 0u);
  EXPECT_EQ(target.s.data, buffer);
}

TEST(ModelString, GrowingFromOlderTextInItsOwnBufferCopiesBeforeFreeing) {
  // An emptied string still holds its older text; assigning from there must read it before the
  // buffer is replaced.
  OwnedString target;
  // Capacity 4 leaves no room for a terminator. Assigning four units needs 5, so the buffer has to
  // grow, to 4 + 2 = 6, while the source text still lies in the old one.
  target.s = MakeString(u"ABCD", 4);
  target.s.length = 0;
  AssignString(target.s, target.s.data, 4);
  EXPECT_EQ(Units(target.s), u"ABCD");
  EXPECT_EQ(target.s.capacity, 6u);
}

// A copy is sized by the text and not by the source's capacity: "hello" in 40 units becomes 5 + 1
// = 6. A null source gives a null copy, with no buffer allocated for a lone terminator.
TEST(ModelString, CopyHasCapacityLengthPlusOneAndOwnStorage) {
  OwnedString source, copy;
  source.s = MakeString(u"hello", 40);
  CopyString(copy.s, source.s);
  EXPECT_EQ(Units(copy.s), u"hello");
  EXPECT_EQ(copy.s.capacity, 6u);
  EXPECT_NE(copy.s.data, source.s.data);
  OwnedString empty_copy;
  CopyString(empty_copy.s, String{nullptr, 0, 0});
  EXPECT_EQ(empty_copy.s.data, nullptr);
  EXPECT_EQ(empty_copy.s.length, 0u);
}

TEST(ModelString, TextTooLongForTheAllocatorLeavesTheTargetAsItWas) {
  OwnedString target;
  AssignString(target.s, u"keep");
  const char16_t* buffer = target.s.data;
  // One unit is all there is behind the pointer, so the exception must come before any of the
  // claimed 2^31 units is read. In bytes they would be 2^32, one more than a 32-bit size can
  // express.
  static const char16_t unit = u'x';
  EXPECT_THROW(AssignString(target.s, &unit, uint64_t(1) << 31), std::bad_alloc);
  EXPECT_EQ(Units(target.s), u"keep");
  EXPECT_EQ(target.s.data, buffer);
}

// Narrowing keeps the low byte of each unit, so 0x1234 becomes 0x34, and a negative count gives an
// empty string. Widening zero-extends: 0xFF becomes 0x00FF and not 0xFFFF, which a signed char
// would produce.
TEST(ModelString, NarrowAndWidenCopiesAreUnitByUnit) {
  const char16_t units[] = {u'A', 0x1234, 0x00E9, u'z'};
  const std::string narrow = NarrowCopy(units, 4);
  EXPECT_EQ(narrow, std::string("A\x34\xE9z", 4));
  EXPECT_EQ(narrow.c_str()[4], '\0');
  EXPECT_EQ(NarrowCopy(units, -3), "");
  const uint8_t bytes[] = {0x41, 0xE9, 0xFF};
  EXPECT_EQ(WidenCopy(bytes, 3), (std::u16string{u'A', 0x00E9, 0x00FF}));
}

// ---- Shared references and lists ----

// An alarm-like record: destroy callback first, then a counter of its destruction.
struct CountedRecord {
  DestroyRecordFunction destroy;
  // Points to the counter of the test, which must outlive the record. It may be null only when
  // destroy is null too, because CountDestruction dereferences it.
  int* destroyed;
};

// A destroy callback cleans up what the record owns and leaves the record's own block alone,
// because the release code frees that block after the call.
void CountDestruction(void* record) { ++*static_cast<CountedRecord*>(record)->destroyed; }

CountedRecord* NewCountedRecord(int* destroyed) {
  // The block must come from the schedule allocator, because whoever drops the last reference
  // frees it there. The caller owns the record until it is adopted or pushed to a list.
  auto* record = static_cast<CountedRecord*>(ScheduleAllocMemory(sizeof(CountedRecord)));
  record->destroy = CountDestruction;
  record->destroyed = destroyed;
  return record;
}

struct OwnedList {
  List list;
  // An empty list links to its own head, so it has to be initialised in place. Clearing leaves
  // such an empty list behind, which is why tests may clear the list themselves and let the
  // destructor do it again.
  OwnedList() { InitList(list); }
  ~OwnedList() { ClearRefList(list); }
};

// The count goes from 1 on adoption to 3 after two pushes, then to 2 with the release of the local
// reference, to 1 with the first list and to 0 with the second. Only that last step runs the
// callback.
TEST(ModelReferences, OneRecordInTwoListsIsDestroyedOnceWithTheLastReference) {
  int destroyed = 0;
  RefPtr first{nullptr, nullptr};
  AdoptRecord(first, NewCountedRecord(&destroyed));
  ASSERT_NE(first.counter, nullptr);
  EXPECT_EQ(*first.counter, 1u);

  OwnedList one, two;
  ListPushFront(one.list, first);
  ListPushFront(two.list, first);
  // Kept separately because releasing the reference sets its counter field to null. The pointer
  // may be read only while a reference is left, so it is not used after the second list is
  // cleared.
  uint32_t* counter = first.counter;
  EXPECT_EQ(*counter, 3u);

  ReleaseAlarmRef(first);
  EXPECT_EQ(first.record, nullptr);
  EXPECT_EQ(first.counter, nullptr);
  ClearRefList(one.list);
  EXPECT_EQ(*counter, 1u);
  EXPECT_EQ(destroyed, 0);
  ClearRefList(two.list);
  EXPECT_EQ(destroyed, 1);
  EXPECT_EQ(two.list.count, 0u);
  EXPECT_EQ(AddressAt(&two.list, 0), Address(&two.list));
}

TEST(ModelReferences, AdoptingNullLeavesAnEmptyReference) {
  RefPtr reference{nullptr, nullptr};
  AdoptRecord(reference, nullptr);
  EXPECT_EQ(reference.record, nullptr);
  EXPECT_EQ(reference.counter, nullptr);
  ReleaseConditionRef(reference);  // nothing to release
}

// Pushing a reference that has no counter creates one in the node, starting at 1, and the node
// becomes the owner. The caller's reference still has a null counter and must not be released; the
// list's destructor destroys the record.
TEST(ModelReferences, ARecordWithoutCounterIsHandedToTheListNode) {
  int destroyed = 0;
  RefPtr bare{NewCountedRecord(&destroyed), nullptr};
  {
    OwnedList list;
    ListPushFront(list.list, bare);
    const RefNode* node = NodeOf<RefNode>(list.list.head.next);
    EXPECT_EQ(node->ref.record, bare.record);
    ASSERT_NE(node->ref.counter, nullptr);
    EXPECT_EQ(*node->ref.counter, 1u);
    EXPECT_EQ(bare.counter, nullptr);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(ModelReferences, NullRecordsAndCallbacksAreSkippedOnRelease) {
  // The null counter pointer is harmless here, as the callback that would use it is removed on the
  // next line.
  auto* record = NewCountedRecord(nullptr);
  record->destroy = nullptr;
  RefPtr reference{nullptr, nullptr};
  AdoptRecord(reference, record);
  ReleaseAlarmRef(reference);  // no callback: only the blocks are freed
  EXPECT_EQ(reference.record, nullptr);

  // The opposite half-filled case: a counter with no record. Its count is set to 1 so that the
  // release is the last one and has to free the counter without touching a record.
  RefPtr counter_only{nullptr, static_cast<uint32_t*>(ScheduleAllocMemory(4))};
  *counter_only.counter = 1;
  ReleaseAlarmRef(counter_only);
  EXPECT_EQ(counter_only.counter, nullptr);
}

TEST(ModelLists, PushFrontLinksBeforeTheFirstNode) {
  int destroyed = 0;
  OwnedList list;
  RefPtr a{nullptr, nullptr}, b{nullptr, nullptr};
  AdoptRecord(a, NewCountedRecord(&destroyed));
  AdoptRecord(b, NewCountedRecord(&destroyed));
  ListPushFront(list.list, a);
  ListPushFront(list.list, b);
  EXPECT_EQ(list.list.count, 2u);
  // Raw links: head next -> b's node -> a's node -> head; prev the other way.
  const uintptr_t head = Address(&list.list);
  // A node starts with next at 0 and prev at 8, as the list head does, and the record pointer of
  // its reference follows at 16.
  const uintptr_t first = AddressAt(&list.list, 0);
  const uintptr_t last = AddressAt(&list.list, 8);
  EXPECT_EQ(AddressAt(reinterpret_cast<void*>(first), 16), Address(b.record));
  EXPECT_EQ(AddressAt(reinterpret_cast<void*>(last), 16), Address(a.record));
  EXPECT_EQ(AddressAt(reinterpret_cast<void*>(first), 0), last);
  EXPECT_EQ(AddressAt(reinterpret_cast<void*>(last), 0), head);
  EXPECT_EQ(AddressAt(reinterpret_cast<void*>(first), 8), head);
  std::vector<const void*> forward, backward;
  ForEachNode(list.list, [&](const ListNode* n) { forward.push_back(NodeOf<RefNode>(n)->ref.record); });
  ForEachNodeReverse(list.list, [&](const ListNode* n) { backward.push_back(NodeOf<RefNode>(n)->ref.record); });
  EXPECT_EQ(forward, (std::vector<const void*>{b.record, a.record}));
  EXPECT_EQ(backward, (std::vector<const void*>{a.record, b.record}));
  // Each push took a reference of its own, so these two must be dropped here. The records
  // themselves go when the list is cleared at the end of the scope.
  ReleaseAlarmRef(a);
  ReleaseAlarmRef(b);
}

TEST(ModelLists, ClearingReleasesFromTheLastNodeToTheFirst) {
  std::vector<int> order;
  // The destroy callback is a plain function pointer, and only a lambda without captures converts
  // to one. A static can be used without capturing it, so it carries the address of the local
  // vector.
  static std::vector<int>* seen = nullptr;
  seen = &order;
  struct Numbered {
    DestroyRecordFunction destroy;
    int number;
  };
  OwnedList list;
  for (int i = 1; i <= 3; ++i) {
    auto* record = static_cast<Numbered*>(ScheduleAllocMemory(sizeof(Numbered)));
    record->destroy = [](void* r) { seen->push_back(static_cast<Numbered*>(r)->number); };
    record->number = i;
    RefPtr reference{nullptr, nullptr};
    AdoptRecord(reference, record);
    ListPushFront(list.list, reference);
    // Leaves the node as the only holder, so that clearing the list destroys the record at once
    // and the order becomes visible.
    ReleaseAlarmRef(reference);
  }
  // Pushed 1, 2, 3 to the front: the list reads 3, 2, 1, so the last node holds 1.
  ClearRefList(list.list);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
  EXPECT_TRUE(ListIsEmpty(list.list));
}

TEST(ModelLists, AHeadCopiedByValueWithNoNodesIsNotWalked) {
  // A caller that copied a new, empty record by value leaves links that point at the original
  // head; with no node counted nothing is followed or freed.
  List original;
  InitList(original);
  // The copied links still point at the original's head and not at the copy's. Emptiness must
  // therefore be judged by the count, since comparing links with the own head would take the
  // original's head for a node.
  List copy = original;
  EXPECT_TRUE(ListIsEmpty(copy));
  ClearRefList(copy);
  // Clearing also points the copy's links at its own head, which makes it a usable list, and
  // leaves the original's links as they were.
  EXPECT_EQ(AddressAt(&copy, 0), Address(&copy));
  EXPECT_EQ(AddressAt(&original, 0), Address(&original));
}

TEST(ModelLists, GuidListNodesCarryTheGuidAtSixteen) {
  GuidList list;
  InitList(list);
  const TaskGuid guid{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  GuidListPushFront(list, guid);
  ASSERT_EQ(list.count, 1u);
  const uint8_t* node = reinterpret_cast<const uint8_t*>(AddressAt(&list, 0));
  // The integer fields appear in little-endian order, so 0x01020304 reads 4, 3, 2, 1 and 0x0506
  // reads 6, 5. The last eight bytes are an array and keep their order.
  const uint8_t expected[16] = {4, 3, 2, 1, 6, 5, 8, 7, 9, 10, 11, 12, 13, 14, 15, 16};
  EXPECT_EQ(std::memcmp(node + 16, expected, 16), 0);
  ClearGuidList(list);
  EXPECT_EQ(list.count, 0u);
  EXPECT_TRUE(ListIsEmpty(list));
}

// ---- String arrays ----

// ---- Destroy callbacks ----

// A record of 48 bytes with owned parts at 16 and 32, as the alarm and condition layouts have.
struct PartsRecord {
  // Zeroed bytes make the strings and the array at these offsets start as null with no capacity,
  // which the assignments and appends rely on.
  uint8_t bytes[48] = {};
  // A string takes 16 bytes, a pointer and two 32-bit fields, so 32 is the largest offset that
  // stays within the record.
  String& StringAt(size_t offset) { return *reinterpret_cast<String*>(bytes + offset); }
};

// Growth takes the larger of half as much again, rounded down, and one more than the count. That
// gives 1, 2, 3, 4 and then 6: from 3, both rules give 4, and from 4, half more gives 6. Each item
// is a copy with its own buffer, so the source text can be freed before the array.
TEST(ModelStringArray, GrowsToOneThenByHalf) {
  PartsRecord condition;
  StringArray& array = *reinterpret_cast<StringArray*>(condition.bytes + 16);
  String text{nullptr, 0, 0};
  AssignString(text, u"10.0.0.0/8");
  StringArrayAppend(array, text);
  EXPECT_EQ(array.capacity, 1u);
  EXPECT_EQ(array.count, 1u);
  StringArrayAppend(array, text);
  EXPECT_EQ(array.capacity, 2u);
  StringArrayAppend(array, text);
  EXPECT_EQ(array.capacity, 3u);
  StringArrayAppend(array, text);
  EXPECT_EQ(array.capacity, 4u);
  StringArrayAppend(array, text);  // the fifth into four
  EXPECT_EQ(array.capacity, 6u);
  EXPECT_EQ(array.count, 5u);
  for (uint32_t i = 0; i < array.count; ++i) {
    EXPECT_EQ(Units(array.items[i]), u"10.0.0.0/8");
    EXPECT_NE(array.items[i].data, text.data);
  }
  StringArrayAppend(array, text);  // room left: no new array
  EXPECT_EQ(array.capacity, 6u);
  FreeString(text);
  DestroyIpRangesCondition(condition.bytes);
  EXPECT_EQ(array.items, nullptr);
  EXPECT_EQ(array.count, 0u);
}

TEST(ModelDestroy, StringOwnersFreeTheirStringAtSixteen) {
  for (auto destroy : {DestroyLogonAlarm, DestroyLogoffAlarm, DestroyDeviceChangedAlarm, DestroyHostAvailableCondition,
                       DestroyDevicePresentCondition, DestroyNotOnWifiCondition, DestroyOnWifiCondition}) {
    PartsRecord record;
    AssignString(record.StringAt(16), u"S-1-5-21");
    // A marker next to the owned string. These seven callbacks must leave it alone, so its buffer
    // is compared afterwards and freed by the test.
    AssignString(record.StringAt(32), u"not owned");
    char16_t* not_owned = record.StringAt(32).data;
    destroy(record.bytes);
    EXPECT_EQ(record.StringAt(16).data, nullptr);
    EXPECT_EQ(record.StringAt(16).length, 0u);
    EXPECT_EQ(record.StringAt(32).data, not_owned);
    FreeString(record.StringAt(32));
  }
}

TEST(ModelDestroy, EventLogAlarmFreesBothStrings) {
  PartsRecord record;
  AssignString(record.StringAt(16), u"Application");
  AssignString(record.StringAt(32), u"Source");
  DestroyEventLogAlarm(record.bytes);
  EXPECT_EQ(record.StringAt(16).data, nullptr);
  EXPECT_EQ(record.StringAt(32).data, nullptr);
}

TEST(ModelDestroy, DriveSpaceAlarmFreesEveryVolumeNode) {
  PartsRecord record;
  List& volumes = *reinterpret_cast<List*>(record.bytes + 16);
  InitList(volumes);
  for (const char16_t* name : {u"/", u"/home", u"/var"}) {
    auto* node = static_cast<VolumeNode*>(ScheduleAllocMemory(sizeof(VolumeNode)));
    node->value = 1024;
    // AssignString looks at the present buffer and capacity, so a string in a newly allocated node
    // has to be made null first.
    node->volume = String{nullptr, 0, 0};
    AssignString(node->volume, name);
    // Links the node itself into the list and raises the count; no reference or counter is
    // involved, so the list's owner frees the nodes.
    LinkFront(volumes, &node->links);
  }
  EXPECT_EQ(volumes.count, 3u);
  DestroyDriveSpaceAlarm(record.bytes);
  EXPECT_EQ(volumes.count, 0u);
  EXPECT_TRUE(ListIsEmpty(volumes));
}

TEST(ModelDestroy, TimeAlarmsShareTheirCalendar) {
  PartsRecord first, second;
  RefPtr& calendar_of_first = *reinterpret_cast<RefPtr*>(first.bytes + 32);
  RefPtr& calendar_of_second = *reinterpret_cast<RefPtr*>(second.bytes + 32);
  calendar_of_first = RefPtr{nullptr, nullptr};
  AdoptCalendar(calendar_of_first, ScheduleAllocMemory(64));
  calendar_of_second = calendar_of_first;
  // Copying a reference as a plain struct does not count it. Without this increment the first
  // destroy would free the calendar while the second record still points to it.
  ++*calendar_of_second.counter;
  uint32_t* counter = calendar_of_first.counter;
  DestroyTimeAlarm(first.bytes);
  EXPECT_EQ(calendar_of_first.record, nullptr);
  EXPECT_EQ(*counter, 1u);
  DestroyTimeAlarm(second.bytes);  // the calendar and its counter go now
  EXPECT_EQ(calendar_of_second.counter, nullptr);
}

// ---- Task records ----

TEST(ModelTask, InitialStateAtItsByteOffsets) {
  Task task;
  // A non-zero fill makes every byte that the initialisation misses show up in the loop below.
  std::memset(static_cast<void*>(&task), 0xA5, sizeof task);
  InitManagementTask(task);
  const auto* bytes = reinterpret_cast<const uint8_t*>(&task);
  // As a little-endian number, 0x100 means a 1 in byte 81 and zeros in the rest of bytes 80 to 87.
  EXPECT_EQ(At<uint64_t>(&task, 80), 0x100u);  // state 1
  EXPECT_EQ(bytes[120], 2);                     // ordered_run
  EXPECT_EQ(AddressAt(&task, 168), Address(bytes + 168));
  EXPECT_EQ(AddressAt(&task, 176), Address(bytes + 168));
  EXPECT_EQ(At<uint32_t>(&task, 184), 0u);
  // Each list takes 20 bytes without padding, two links and a 32-bit count, so the one at 168 ends
  // at 188 and the next starts right there. Both are empty and link to themselves.
  EXPECT_EQ(AddressAt(&task, 188), Address(bytes + 188));
  EXPECT_EQ(AddressAt(&task, 196), Address(bytes + 188));
  EXPECT_EQ(At<uint32_t>(&task, 204), 0u);
  EXPECT_EQ(At<uint32_t>(&task, 208), 0xFFFFFFFFu);
  EXPECT_EQ(bytes[212], 2);
  EXPECT_EQ(bytes[215], 1);
  for (size_t i = 0; i < sizeof task; ++i) {
    // The bytes checked above that are not zero. Everything else, the two list counts at 184 and
    // 204 included, has to be zero, so a new field with another default needs an entry here.
    const bool set = (i >= 80 && i < 88) || i == 120 || (i >= 168 && i < 184) || (i >= 188 && i < 204) ||
                     (i >= 208 && i < 213) || i == 215;
    if (!set) {
      ASSERT_EQ(bytes[i], 0) << "byte " << i;
    }
  }
}

TEST(ModelTask, ClearOfATaskWithEmptyListsFreesItsStringsAndExitError) {
  Task* task = NewManagementTask();
  AssignString(task->user_name, u"backup");
  AssignString(task->password, u"secret");
  AssignString(task->application, u"/usr/bin/agent");
  AssignString(task->command_line, u"--run");
  task->statistics.exit_error.data = static_cast<uint8_t*>(ScheduleAllocMemory(3));
  task->statistics.exit_error.size = 3;
  ClearManagementTask(*task);
  EXPECT_EQ(task->user_name.data, nullptr);
  EXPECT_EQ(task->password.data, nullptr);
  EXPECT_EQ(task->application.data, nullptr);
  EXPECT_EQ(task->command_line.data, nullptr);
  EXPECT_EQ(task->statistics.exit_error.data, nullptr);
  EXPECT_TRUE(ListIsEmpty(task->schedule.alarms));
  EXPECT_EQ(task->statistics.state, 1);  // nothing else changes
  // Clearing left the strings and the exit error null, so freeing the task afterwards does not
  // release them twice.
  FreeManagementTask(task);
  FreeManagementTask(nullptr);
}

TEST(ModelTask, FreeingATaskDropsItsReferencesOnly) {
  int destroyed = 0;
  RefPtr alarm{nullptr, nullptr};
  AdoptRecord(alarm, NewCountedRecord(&destroyed));
  {
    // The task is freed at the end of this scope, which drops one reference for each of its two
    // lists: 3 goes to 1, and the record survives through the local reference.
    SharedTask task = MakeSharedTask();
    ListPushFront(task->schedule.alarms, alarm);
    ListPushFront(task->schedule.conditions, alarm);
    EXPECT_EQ(*alarm.counter, 3u);
  }
  EXPECT_EQ(*alarm.counter, 1u);
  EXPECT_EQ(destroyed, 0);
  ReleaseAlarmRef(alarm);
  EXPECT_EQ(destroyed, 1);
}

TEST(ModelTask, DeepCopyOwnsItsPartsAndSharesTheRecords) {
  int destroyed = 0;
  Task* source = NewManagementTask();
  source->task_guid = TaskGuid{0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  AssignString(source->user_name, u"user");
  AssignString(source->command_line, u"--backup");
  source->statistics.exit_error.data = static_cast<uint8_t*>(ScheduleAllocMemory(2));
  source->statistics.exit_error.data[0] = 0xAB;
  source->statistics.exit_error.data[1] = 0xCD;
  source->statistics.exit_error.size = 2;
  // Markers in the reserved areas, which a copy has to carry over along with the named fields.
  source->reserved1[0] = 0x5A;
  source->reserved4[31] = 0x77;
  RefPtr first{nullptr, nullptr}, second{nullptr, nullptr};
  AdoptRecord(first, NewCountedRecord(&destroyed));
  AdoptRecord(second, NewCountedRecord(&destroyed));
  ListPushFront(source->schedule.alarms, first);
  ListPushFront(source->schedule.alarms, second);

  Task copy;
  // The target needs no InitManagementTask first. Strings and the exit error get buffers of their
  // own, while the list nodes are new but refer to the same records.
  CopyManagementTask(copy, *source);
  EXPECT_EQ(std::memcmp(&copy.task_guid, &source->task_guid, 16), 0);
  EXPECT_EQ(Units(copy.user_name), u"user");
  EXPECT_NE(copy.user_name.data, source->user_name.data);
  EXPECT_EQ(Units(copy.command_line), u"--backup");
  EXPECT_EQ(copy.password.data, nullptr);
  ASSERT_NE(copy.statistics.exit_error.data, nullptr);
  EXPECT_NE(copy.statistics.exit_error.data, source->statistics.exit_error.data);
  EXPECT_EQ(copy.statistics.exit_error.data[1], 0xCD);
  EXPECT_EQ(copy.reserved1[0], 0x5A);
  EXPECT_EQ(copy.reserved4[31], 0x77);
  // Same records in the same order, each with one more reference.
  std::vector<const void*> copied;
  ForEachNode(copy.schedule.alarms, [&](const ListNode* n) { copied.push_back(NodeOf<RefNode>(n)->ref.record); });
  EXPECT_EQ(copied, (std::vector<const void*>{second.record, first.record}));
  // One reference each for the test, the source's list and the copy's list.
  EXPECT_EQ(*first.counter, 3u);
  // The copy's nodes link to the copy's own head.
  const ListNode* copy_head = &copy.schedule.alarms.head;
  // Links taken over byte for byte would lead back to the source's head, and clearing the copy
  // would then walk the wrong list.
  EXPECT_EQ(copy_head->next->prev, copy_head);
  EXPECT_EQ(copy_head->prev->next, copy_head);

  FreeManagementTask(source);
  EXPECT_EQ(*first.counter, 2u);
  // The copy lives on the stack, so only its contents are released; FreeManagementTask is for
  // tasks from NewManagementTask.
  ClearManagementTask(copy);
  EXPECT_EQ(destroyed, 0);
  ReleaseAlarmRef(first);
  ReleaseAlarmRef(second);
  EXPECT_EQ(destroyed, 2);
}

TEST(ModelTask, TaskListNodesHoldIndependentCopies) {
  Task* task = NewManagementTask();
  AssignString(task->application, u"/bin/true");
  TaskList list;
  InitList(list);
  TaskListPushFront(list, *task);
  // The original goes before the node is read, so the text found below can only come from the
  // node's own copy.
  FreeManagementTask(task);
  ASSERT_EQ(list.count, 1u);
  const TaskNode* node = NodeOf<TaskNode>(list.head.next);
  EXPECT_EQ(Units(node->task.application), u"/bin/true");
  ClearTaskList(list);
  EXPECT_EQ(list.count, 0u);
}

TEST(ModelTask, NullGuidMeansNoId) {
  EXPECT_TRUE(IsNullGuid(TaskGuid{}));
  // Only the last of the 16 bytes is set, so a check that stops after the integer fields would
  // fail here.
  EXPECT_FALSE(IsNullGuid(TaskGuid{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 1}}));
}

}  // namespace
