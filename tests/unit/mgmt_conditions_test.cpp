// Condition records and their native form, end to end through the fake service: the flag bits,
// fields and extensions each kind writes, the records read back (kinds, values, list order), and
// the failures.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "product/schedule/management/management_errors.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "support/conversion_fixture.h"

// Converts condition records to native task records and back, checking at each stage the entry in
// memory, the service's copy and the error chain. Writing tests build records with MakeCondition
// and apply one through ApplyOne or a whole ConditionList through Apply. Reading tests set flag
// bits on an entry and store extension values by hand, which allows states that the writer would
// not produce. The entry and the service's record are two copies, and the service's one changes
// when a create request is sent, so the order of requests matters in many of these checks.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using namespace SchedulerVer3::ScheduleManagement;

// Setter codes of the extensions (the fake service keys the values by them).
constexpr uint32_t kHostSet = 47;
// The policy-use condition needs two values, the GUID as text and the seconds as a number.
constexpr uint32_t kPolicyGuidSet = 43;
constexpr uint32_t kPolicySecondsSet = 45;
// Hash and ID of a device are separate values, so one can be missing while the other is there.
constexpr uint32_t kDeviceHashSet = 55;
constexpr uint32_t kDeviceIdSet = 114;
constexpr uint32_t kBannedWifiSet = 104;
constexpr uint32_t kAllowedWifiSet = 118;
constexpr uint32_t kIpRangesSet = 109;
// Not an extension: this request writes the whole task record. In the logs below it marks the
// moment when the flag bits reach the service.
constexpr uint32_t kCreateTask = 0;

// A condition record of `size` bytes (zero, then kind and destroy callback) filled by `fill`,
// held by a new reference.
template <typename Record>
RefPtr MakeCondition(uint64_t kind, DestroyRecordFunction destroy = nullptr,
                     const std::function<void(Record&)>& fill = nullptr) {
  // Allocated with the product's allocator and not with new, because the reference takes the
  // record over below and the product code disposes of it.
  auto* record = static_cast<Record*>(ScheduleAllocMemory(sizeof(Record)));
  // Zeroing makes each field that the callback leaves alone a defined 0, which the cases without a
  // callback rely on. The cast to void* avoids the compiler warning about memset on a type that is
  // not trivial.
  std::memset(static_cast<void*>(record), 0, sizeof(Record));
  // Relies on each record type starting with the Condition header, so one function can set kind
  // and destroy for all of them.
  auto* header = reinterpret_cast<Condition*>(record);
  header->destroy = destroy;
  header->kind = kind;
  // Runs after the header is set and is skipped when empty, since calling an empty std::function
  // throws.
  if (fill) fill(*record);
  RefPtr ref{nullptr, nullptr};
  // From here on the reference owns the record. The caller owes one release, which ApplyOne and
  // the ConditionList constructor carry out.
  AdoptRecord(ref, record);
  return ref;
}

// Takes the kind as 64 bits so that a test can also fill its high half.
RefPtr HeaderOnly(uint64_t kind) { return MakeCondition<Condition>(kind); }

// A field of a packed record by value, so that no reference binds to it unaligned.
template <typename T>
T V(T value) {
  return value;
}

// A list owning its conditions; `refs` are pushed to the front in order (so the list's last node
// is the first of them) and released.
class ConditionList {
 public:
  ConditionList() { InitList(list); }
  // Consumes the references it is given. As the conversion starts at the last node, the vector's
  // order is the order of application: its first element is applied first.
  explicit ConditionList(std::vector<RefPtr> refs) : ConditionList() {
    for (RefPtr& r : refs) {
      ListPushFront(list, r);
      // The list holds its own reference after the push, so the one handed in is released; keeping
      // it would leak the record.
      ReleaseConditionRef(r);
    }
  }
  ~ConditionList() { ClearRefList(list); }
  // A copy would point at the same nodes and its destructor would clear them a second time.
  ConditionList(const ConditionList&) = delete;
  ConditionList& operator=(const ConditionList&) = delete;

  // The records from the first node to the last.
  std::vector<const void*> Records() const {
    // The pointers are borrowed and stay valid only as long as the list keeps its nodes.
    std::vector<const void*> out;
    ForEachNode(list, [&](const ListNode* n) { out.push_back(NodeOf<RefNode>(n)->ref.record); });
    return out;
  }
  std::vector<uint64_t> Kinds() const {
    std::vector<uint64_t> out;
    for (const void* r : Records()) out.push_back(static_cast<const Condition*>(r)->kind);
    return out;
  }
  // Returns the first record of the kind, starting at the front. The caller must name the record
  // type that belongs to the kind, because the cast is not checked.
  template <typename Record>
  const Record& Find(uint64_t kind) const {
    for (const void* r : Records())
      if (static_cast<const Condition*>(r)->kind == kind) return *static_cast<const Record*>(r);
    // A missing kind fails the test but still returns a zeroed record, so the checks that follow
    // report wrong values and do not crash on a null pointer.
    ADD_FAILURE() << "no condition of kind " << kind;
    static Record none{};
    return none;
  }

  // Public because the read functions fill the list directly.
  List list;
};

class ConditionsTest : public ConversionTest {
 protected:
  Common::Error Apply(ConditionList& conditions, NativeTaskList& entries) {
    return Conditions2TaskParams(conditions.list, entries, manager);
  }
  // Takes over the reference and releases it on success and on failure alike, so callers can pass
  // a freshly made condition without keeping it.
  Common::Error ApplyOne(RefPtr ref, NativeTaskEntry& entry) {
    const Common::Error e = Condition2TaskParam(ref, entry, manager);
    ReleaseConditionRef(ref);
    return e;
  }
  // The record the service keeps under the id.
  task_parameters ServiceRecord(uint64_t id) {
    task_parameters t;
    // An unknown id leaves the record all zero, which callers see as a record without any flag.
    std::memset(static_cast<void*>(&t), 0, sizeof t);
    auto lock = service.Lock();
    auto it = service.tasks().find(id);
    // Copies sizeof t bytes out of the stored vector, so that vector must be at least as long as
    // the record.
    if (it != service.tasks().end()) std::memcpy(static_cast<void*>(&t), it->second.data(), sizeof t);
    return t;
  }
};

// Expected values of the four flag words after one condition has been applied to a fresh entry.
struct BitsCase {
  const char* name;
  // A function and not a finished reference: the record is made when its row runs, and ApplyOne
  // releases it there.
  std::function<RefPtr()> make;
  // Compared in this order with Flags, FlagsEx, FlagsEx2 and FlagsLater.
  uint32_t flags, ex, ex2, later;
};

TEST_F(ConditionsTest, EachKindSetsItsNativeBits) {
  // Some rows show how a value changes the bits. A once-a-day condition has 0x40 in the last word,
  // and no_later 1 takes it away; utc adds 0x2000000 to 0x1000. Power cable and battery have
  // identical bits, so only the stored battery level tells them apart when they are read.
  const std::vector<BitsCase> cases = {
      {"once a day", [] { return MakeCondition<ConditionOnceADay>(0x1); }, 0x8000000, 0, 0, 0x40},
      {"once a day, no later",
       [] { return MakeCondition<ConditionOnceADay>(0x1, nullptr, [](ConditionOnceADay& c) { c.no_later = 1; }); },
       0x8000000, 0, 0, 0},
      {"users idle", [] { return HeaderOnly(0x2); }, 0, 0x20, 0, 0x80},
      {"host", [] { return MakeCondition<ConditionHostPortAvailable>(0x4, &DestroyHostAvailableCondition); }, 0,
       0x4000, 0, 0x400},
      {"time interval", [] { return MakeCondition<ConditionTimeInterval>(0x8); }, 0, 0x1000, 0, 0x200},
      {"time interval utc",
       [] { return MakeCondition<ConditionTimeInterval>(0x8, nullptr, [](ConditionTimeInterval& c) { c.utc = 1; }); },
       0, 0x1000 | 0x2000000, 0, 0x200},
      {"logged off", [] { return HeaderOnly(0x10); }, 0, 0x400, 0, 0x100},
      {"policy use", [] { return MakeCondition<ConditionTimeSinceLastPolicyUse>(0x20); }, 0, 0x2000, 0, 0x800},
      {"device", [] { return MakeCondition<ConditionDevicePresent>(0x80, &DestroyDevicePresentCondition); }, 0,
       0x800000, 0, 0x1000},
      {"power cable", [] { return HeaderOnly(0x100); }, 0, 0, 0x10, 0x4000},
      {"battery", [] { return MakeCondition<ConditionMinBatteryLevel>(0x4000); }, 0, 0, 0x10, 0x4000},
      {"ip ranges", [] { return MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition); }, 0, 0, 0x100,
       0x20000},
      {"outside ip ranges",
       [] {
         // The outside setting adds 0x200 to the 0x100 of the range condition; the last word stays
         // the same.
         return MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition,
                                                 [](ConditionIpRanges& c) { c.outside = 1; });
       },
       0, 0, 0x100 | 0x200, 0x20000},
      {"banned wifi", [] { return MakeCondition<ConditionWifiNetworks>(0x20000, &DestroyNotOnWifiCondition); }, 0, 0,
       0x40, 0x8000},
      {"non metered", [] { return HeaderOnly(0x40000); }, 0, 0, 0x400, 0x40000},
      {"allowed wifi", [] { return MakeCondition<ConditionWifiNetworks>(0x80000, &DestroyOnWifiCondition); }, 0, 0,
       0x800, 0x80000},
      {"online", [] { return HeaderOnly(0x100000); }, 0, 0, 0x2000, 0x100000},
  };
  for (const BitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh entry per row keeps bits of the row before out. The words are compared whole, so an
    // extra bit fails as well as a missing one.
    auto entry = StoredEntry();
    ASSERT_FALSE(ApplyOne(c.make(), *entry));
    EXPECT_EQ(V(entry->record->Flags), c.flags);
    EXPECT_EQ(V(entry->record->FlagsEx), c.ex);
    EXPECT_EQ(V(entry->record->FlagsEx2), c.ex2);
    EXPECT_EQ(V(entry->record->FlagsLater), c.later);
  }
}

TEST_F(ConditionsTest, EveryStorableKindReadsBackWithItsValues) {
  const TaskGuid policy{0x89ABCDEF, 0x0123, 0x4567, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  // The power cable kind 0x100 is left out, since it shares its bits and the battery byte with
  // kind 0x4000 and the record can hold just one of the two.
  ConditionList conditions({
      MakeCondition<ConditionOnceADay>(0x1, nullptr, [](ConditionOnceADay& c) { c.no_later = 1; }),
      HeaderOnly(0x2),
      MakeCondition<ConditionHostPortAvailable>(0x4, &DestroyHostAvailableCondition,
                                                [](ConditionHostPortAvailable& c) {
                                                  c.host = MakeText(u"backup.example");
                                                  c.port = 8443;
                                                }),
      MakeCondition<ConditionTimeInterval>(0x8, nullptr,
                                           [](ConditionTimeInterval& c) {
                                             // The fields are second, minute, hour, so this is
                                             // 22:30:05.
                                             c.start = ScheduleTimeOfDay{5, 30, 22};
                                             c.utc = 1;
                                             c.length = 7200;
                                             // 0x41 sets bits 0 and 6, the two ends of the
                                             // seven-bit day mask.
                                             c.days = 0x41;
                                             c.outside = 1;
                                           }),
      HeaderOnly(0x10),
      MakeCondition<ConditionTimeSinceLastPolicyUse>(0x20, nullptr,
                                                     [&](ConditionTimeSinceLastPolicyUse& c) {
                                                       // The GUID is a local variable, which is why this
                                                       // callback captures while the others do not.
                                                       c.policy_guid = policy;
                                                       c.seconds = 86400;
                                                     }),
      MakeCondition<ConditionDevicePresent>(0x80, &DestroyDevicePresentCondition,
                                            [](ConditionDevicePresent& c) {
                                              c.device_id = MakeText(u"USB\\VID_0781");
                                              // Has the top bit set, so a signed conversion on the
                                              // way would show.
                                              c.device_hash = 0xCAFEF00D;
                                            }),
      MakeCondition<ConditionMinBatteryLevel>(0x4000, nullptr, [](ConditionMinBatteryLevel& c) { c.percent = 30; }),
      MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition,
                                       [](ConditionIpRanges& c) {
                                         String a = MakeText(u"10.0.0.0-10.0.0.255");
                                         String b = MakeText(u"192.168.1.7");
                                         StringArrayAppend(c.ranges, a);
                                         StringArrayAppend(c.ranges, b);
                                         // The local texts are released once they have been
                                         // appended; the destroy callback of the record takes care
                                         // of the array.
                                         FreeString(a);
                                         FreeString(b);
                                       }),
      MakeCondition<ConditionWifiNetworks>(0x20000, &DestroyNotOnWifiCondition,
                                           [](ConditionWifiNetworks& c) { c.networks = MakeText(u"Caf\u00E9 Free"); }),
      HeaderOnly(0x40000),
      MakeCondition<ConditionWifiNetworks>(0x80000, &DestroyOnWifiCondition,
                                           [](ConditionWifiNetworks& c) { c.networks = MakeText(u"Office\u2013A"); }),
      HeaderOnly(0x100000),
  });
  NativeTaskList entries{StoredEntry()};
  ASSERT_FALSE(Apply(conditions, entries));
  const uint64_t id = entries[0]->id;

  // What went to the service.
  EXPECT_EQ(StoredText(id, kHostSet), "backup.example");
  // The port is not among the stored texts and numbers; the fake service keeps it in a map of its
  // own, by task id.
  EXPECT_EQ(extensions->host_ports[id], 8443u);
  // The GUID is stored as upper-case text with dashes and without braces. The first two bytes of
  // the last field, FE and DC, form the fourth group.
  EXPECT_EQ(StoredText(id, kPolicyGuidSet), "89ABCDEF-0123-4567-FEDC-BA9876543210");
  uint32_t number = 0;
  ASSERT_TRUE(StoredNumber(id, kPolicySecondsSet, &number));
  EXPECT_EQ(number, 86400u);
  ASSERT_TRUE(StoredNumber(id, kDeviceHashSet, &number));
  EXPECT_EQ(number, 0xCAFEF00Du);
  EXPECT_EQ(StoredText(id, kDeviceIdSet), "USB\\VID_0781");
  // The ranges become a single text joined by a semicolon, in the order of the array.
  EXPECT_EQ(StoredText(id, kIpRangesSet), "10.0.0.0-10.0.0.255;192.168.1.7");
  // Wi-Fi lists are stored as UTF-8: U+00E9 becomes the two bytes C3 A9.
  EXPECT_EQ(StoredText(id, kBannedWifiSet), "Caf\xC3\xA9 Free");
  // U+2013 becomes E2 80 93. The literal is split because a hex escape would otherwise swallow the
  // A that follows as another digit.
  EXPECT_EQ(StoredText(id, kAllowedWifiSet), "Office\xE2\x80\x93" "A");
  EXPECT_EQ(V(entries[0]->record->BatteryLevel), 30);
  EXPECT_EQ(V(entries[0]->record->ManagementMarks & 0x3), 0x3);
  // Checks the same marks in the service's copy, since the entry alone would not show whether they
  // were sent.
  EXPECT_EQ(V(ServiceRecord(id).ManagementMarks & 0x3), 0x3);

  // Reads from the same entries into a new list, so the values below have passed through the
  // record and the service and are not the ones built above.
  ConditionList read;
  ASSERT_FALSE(TaskParams2Conditions(entries, read.list, manager));
  // The reverse of the order of the checks.
  EXPECT_EQ(read.Kinds(), (std::vector<uint64_t>{0x100000, 0x40000, 0x10000, 0x80000, 0x20000, 0x4000, 0x80, 0x20,
                                                  0x10, 0x8, 0x4, 0x2, 0x1}));
  EXPECT_EQ(V(read.Find<ConditionOnceADay>(0x1).no_later), 1);
  const auto& host = read.Find<ConditionHostPortAvailable>(0x4);
  EXPECT_EQ(TextOf(host.host), u"backup.example");
  EXPECT_EQ(V(host.port), 8443u);
  const auto& interval = read.Find<ConditionTimeInterval>(0x8);
  EXPECT_EQ(V(interval.start.Second), 5);
  EXPECT_EQ(V(interval.start.Minute), 30);
  EXPECT_EQ(V(interval.start.Hour), 22);
  // The utc and outside settings come back from different places than the start time, so each gets
  // its own check.
  EXPECT_EQ(V(interval.utc), 1);
  EXPECT_EQ(V(interval.length), 7200u);
  EXPECT_EQ(V(interval.days), 0x41);
  EXPECT_EQ(V(interval.outside), 1);
  const auto& since = read.Find<ConditionTimeSinceLastPolicyUse>(0x20);
  EXPECT_EQ(std::memcmp(&since.policy_guid, &policy, sizeof policy), 0);
  EXPECT_EQ(V(since.seconds), 86400u);
  const auto& device = read.Find<ConditionDevicePresent>(0x80);
  EXPECT_EQ(TextOf(device.device_id), u"USB\\VID_0781");
  EXPECT_EQ(V(device.device_hash), 0xCAFEF00Du);
  EXPECT_EQ(V(read.Find<ConditionMinBatteryLevel>(0x4000).percent), 30u);
  const auto& ranges = read.Find<ConditionIpRanges>(0x10000);
  // ASSERT, because the two items are indexed next and may not exist if the count is wrong.
  ASSERT_EQ(ranges.ranges.count, 2u);
  EXPECT_EQ(TextOf(ranges.ranges.items[0]), u"10.0.0.0-10.0.0.255");
  EXPECT_EQ(TextOf(ranges.ranges.items[1]), u"192.168.1.7");
  // Stays 0 although the time interval has outside set to 1: the two settings are stored apart.
  EXPECT_EQ(V(ranges.outside), 0);
  EXPECT_EQ(TextOf(read.Find<ConditionWifiNetworks>(0x20000).networks), u"Caf\u00E9 Free");
  EXPECT_EQ(TextOf(read.Find<ConditionWifiNetworks>(0x80000).networks), u"Office\u2013A");
}

TEST_F(ConditionsTest, TheTimeIntervalFieldsAreCopiedAfterTheRecordIsWritten) {
  auto entry = StoredEntry();
  ASSERT_FALSE(ApplyOne(MakeCondition<ConditionTimeInterval>(0x8, nullptr,
                                                             [](ConditionTimeInterval& c) {
                                                               // Second 1, minute 2, hour 3; three different
                                                               // numbers reveal swapped fields.
                                                               c.start = ScheduleTimeOfDay{1, 2, 3};
                                                               c.length = 60;
                                                               c.days = 0xFF;  // bit 7 is not a day
                                                             }),
                        *entry));
  EXPECT_EQ(V(entry->record->RecurringTimeIntervalStart.Hour), 3);
  EXPECT_EQ(V(entry->record->RecurringTimeIntervalDuration), 60u);
  // 0xFF cut to seven bits is 0x7F.
  EXPECT_EQ(V(entry->record->DayMaskForTimeIntervalCondition), 0x7F);
  // The service's copy already has the condition's flag bit but still a duration of 0, because the
  // fields were filled in after the write. They reach the service with a later write of the same
  // entry, so a caller that applies this condition last has to see to that write.
  const task_parameters stored = ServiceRecord(entry->id);
  EXPECT_EQ(V(stored.FlagsEx & 0x1000), 0x1000u);
  EXPECT_EQ(V(stored.RecurringTimeIntervalDuration), 0u);
}

TEST_F(ConditionsTest, OnceInLifeAndUnknownKindsAreRefused) {
  // The explicit types give the braces one common element type, without which the loop would not
  // compile.
  for (uint64_t kind : {uint64_t(0x40), uint64_t(0x200), uint64_t(0)}) {
    auto entry = StoredEntry();
    const Common::Error error = ApplyOne(HeaderOnly(kind), *entry);
    ASSERT_TRUE(error);
    EXPECT_EQ(error.Code(), 0x9002Bu);
  }
  // The first element is applied first, so the valid kind 0x2 has done its work when 0x40 fails.
  ConditionList conditions({HeaderOnly(0x2), HeaderOnly(0x40)});
  NativeTaskList entries{StoredEntry()};
  const Common::Error error = Apply(conditions, entries);
  ASSERT_TRUE(error);
  // The list conversion puts its own code around the error; the refusal of the single condition is
  // its reason.
  EXPECT_EQ(error.Code(), 0x9001Eu);
  EXPECT_EQ(error.Reason().Code(), 0x9002Bu);
  EXPECT_EQ(V(entries[0]->record->FlagsEx), 0x20u);  // the condition before it stays applied
}

TEST_F(ConditionsTest, OnlyTheLowHalfOfTheKindCounts) {
  auto entry = StoredEntry();
  // The high 32 bits hold noise and the low half is 2, so the entry must get the same bit as for
  // kind 0x2.
  ASSERT_FALSE(ApplyOne(HeaderOnly(0xFFFF000000000002ull), *entry));
  EXPECT_EQ(V(entry->record->FlagsEx), 0x20u);
}

TEST_F(ConditionsTest, ConditionsAreAppliedFromTheLastNodeToEveryRecordInOrder) {
  // Battery levels show the order: the one applied last wins.
  ConditionList conditions({
      MakeCondition<ConditionMinBatteryLevel>(0x4000, nullptr, [](ConditionMinBatteryLevel& c) { c.percent = 10; }),
      MakeCondition<ConditionMinBatteryLevel>(0x4000, nullptr, [](ConditionMinBatteryLevel& c) { c.percent = 20; }),
  });
  // Two entries, so that the order is checked for the second record as well as for the first.
  NativeTaskList entries{StoredEntry(), StoredEntry()};
  ASSERT_FALSE(Apply(conditions, entries));
  // Level 10 is applied first and 20 overwrites it. A walk from the front of the list would leave
  // 10.
  EXPECT_EQ(V(entries[0]->record->BatteryLevel), 20);
  EXPECT_EQ(V(entries[1]->record->BatteryLevel), 20);
}

TEST_F(ConditionsTest, ABatteryLevelKeepsItsLowByteAndZeroReadsAsThePowerCable) {
  auto entry = StoredEntry();
  ASSERT_FALSE(ApplyOne(
      MakeCondition<ConditionMinBatteryLevel>(0x4000, nullptr, [](ConditionMinBatteryLevel& c) { c.percent = 300; }),
      *entry));
  // The level is one byte in the record: 300 minus 256 is 44. No error is reported for the lost
  // part.
  EXPECT_EQ(V(entry->record->BatteryLevel), 44);
  {
    // The inner scope frees this list before the second one of the same name is declared.
    ConditionList read;
    ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
    ASSERT_EQ(read.Kinds(), std::vector<uint64_t>{0x4000});
    EXPECT_EQ(V(read.Find<ConditionMinBatteryLevel>(0x4000).percent), 44u);
  }
  auto zero = StoredEntry();
  ASSERT_FALSE(ApplyOne(
      MakeCondition<ConditionMinBatteryLevel>(0x4000, nullptr, [](ConditionMinBatteryLevel& c) { c.percent = 0; }),
      *zero));
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*zero, read.list, manager));
  // Level 0 and the power cable condition are the same in the record, and the reader decides for
  // kind 0x100. A minimum level of 0 therefore does not come back as kind 0x4000.
  EXPECT_EQ(read.Kinds(), std::vector<uint64_t>{0x100});
}

TEST_F(ConditionsTest, IpRangeTextIsSplitAtSeparatorsSkippingEmptyPieces) {
  auto entry = StoredEntry();
  // Sets the bits by hand, as the writer would for ranges with outside set; the reader asks for
  // the text because of 0x100.
  entry->record->FlagsEx2 = 0x100 | 0x200;
  // A plain split would give five pieces, three of them empty; two must remain.
  StoreText(entry->id, kIpRangesSet, ";10.1.1.1;;10.2.2.2;");
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
  const auto& ranges = read.Find<ConditionIpRanges>(0x10000);
  ASSERT_EQ(ranges.ranges.count, 2u);
  EXPECT_EQ(TextOf(ranges.ranges.items[0]), u"10.1.1.1");
  EXPECT_EQ(TextOf(ranges.ranges.items[1]), u"10.2.2.2");
  EXPECT_EQ(V(ranges.outside), 1);
}

TEST_F(ConditionsTest, AnEmptyIpRangeArraySendsAnEmptyText) {
  auto entry = StoredEntry();
  ASSERT_FALSE(ApplyOne(MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition), *entry));
  // An empty array still sends its setter. Otherwise the reader would find the flag bit without a
  // text behind it.
  EXPECT_EQ(StoredText(entry->id, kIpRangesSet), "");
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
  // Find reports a failure if the condition is missing, so this also shows that it is read back,
  // just with no ranges.
  EXPECT_EQ(read.Find<ConditionIpRanges>(0x10000).ranges.count, 0u);
}

TEST_F(ConditionsTest, ADeviceWithoutHashOrIdSendsBothAsZeroAndEmptyAndWritesTheRecord) {
  auto entry = StoredEntry();
  // Cleared after the entry exists, so that the codes collected below belong to the condition
  // alone.
  service.ClearLog();
  ASSERT_FALSE(ApplyOne(MakeCondition<ConditionDevicePresent>(0x80, &DestroyDevicePresentCondition), *entry));
  std::vector<uint32_t> codes;
  for (const Request& r : service.Requests()) codes.push_back(r.code());
  // Both setters go out even for 0 and an empty text, and both before the record.
  EXPECT_EQ(codes, (std::vector<uint32_t>{kDeviceHashSet, kDeviceIdSet, kCreateTask}));
  EXPECT_EQ(V(ServiceRecord(entry->id).FlagsEx), 0x800000u);
}

TEST_F(ConditionsTest, ADeviceWhoseHashOrIdTheServiceDoesNotHoldReadsAsZeroAndEmpty) {
  // Faults are set by the code of the request, and a read uses the getter's code, not the
  // setter's.
  constexpr uint32_t kDeviceHashGet = 56;
  auto entry = StoredEntry();
  ASSERT_FALSE(ApplyOne(MakeCondition<ConditionDevicePresent>(0x80, &DestroyDevicePresentCondition,
                                                              [](ConditionDevicePresent& c) {
                                                                c.device_id = MakeText(u"PCI\\1");
                                                                c.device_hash = 7;
                                                              }),
                        *entry));
  {
    auto lock = service.Lock();
    // Stored values are keyed by the setter's code even though the read asks with another one. The
    // lock ends with this block, before the conversion talks to the service again.
    service.values().erase({entry->id, kDeviceHashSet});
  }
  {
    ConditionList read;
    ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
    const auto& device = read.Find<ConditionDevicePresent>(0x80);
    EXPECT_EQ(V(device.device_hash), 0u);
    // The missing hash must not affect the ID, which is still held.
    EXPECT_EQ(TextOf(device.device_id), u"PCI\\1");
  }
  {
    auto lock = service.Lock();
    service.values().erase({entry->id, kDeviceIdSet});
  }
  {
    ConditionList read;
    ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
    // Now both values are gone, and the condition itself is still read because its flag bit is in
    // the record.
    EXPECT_EQ(TextOf(read.Find<ConditionDevicePresent>(0x80).device_id), u"");
  }
  // Any other failure of the read still fails the conversion.
  service.AnswerStatus(kDeviceHashGet, 5);
  ConditionList read;
  EXPECT_TRUE(TaskParam2Conditions(*entry, read.list, manager));
}

TEST_F(ConditionsTest, ADeviceSetsItsExtensionsBeforeTheRecordIsWritten) {
  auto entry = StoredEntry();
  service.ClearLog();
  ASSERT_FALSE(ApplyOne(MakeCondition<ConditionDevicePresent>(0x80, &DestroyDevicePresentCondition,
                                                              [](ConditionDevicePresent& c) {
                                                                c.device_id = MakeText(u"PCI\\1");
                                                                c.device_hash = 7;
                                                              }),
                        *entry));
  std::vector<uint32_t> codes;
  for (const Request& r : service.Requests()) codes.push_back(r.code());
  // The order does not change with real values. With the values stored first, the record never
  // announces a device whose hash and ID are yet to come. The Wi-Fi condition works the other way
  // round and writes the record before its text.
  EXPECT_EQ(codes, (std::vector<uint32_t>{kDeviceHashSet, kDeviceIdSet, kCreateTask}));
}

TEST_F(ConditionsTest, ConditionsReadBackInTheReverseOrderOfTheChecks) {
  auto entry = StoredEntry();
  // Users idle here and online in the next word; neither has an extension, so no stored value is
  // needed.
  entry->record->FlagsEx = 0x20;
  entry->record->FlagsEx2 = 0x2000;
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
  // Users idle is checked first and pushed first, then online goes in front of it.
  EXPECT_EQ(read.Kinds(), (std::vector<uint64_t>{0x100000, 0x2}));
}

TEST_F(ConditionsTest, APolicyGuidTextThatDoesNotScanReadsAsTheZeroGuid) {
  auto entry = StoredEntry();
  entry->record->FlagsEx = 0x2000;
  StoreNumber(entry->id, kPolicySecondsSet, 600);
  // The last group of twelve digits is missing.
  StoreText(entry->id, kPolicyGuidSet, "89ABCDEF-0123-4567-FEDC");
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
  const auto& since = read.Find<ConditionTimeSinceLastPolicyUse>(0x20);
  EXPECT_EQ(V(since.seconds), 600u);
  // A text that cannot be parsed is no error: the condition is kept with its seconds and a GUID of
  // zeros.
  const TaskGuid zero{};
  EXPECT_EQ(std::memcmp(&since.policy_guid, &zero, sizeof zero), 0);
}

TEST_F(ConditionsTest, APolicyGuidTextInLowerCaseReadsBack) {
  auto entry = StoredEntry();
  entry->record->FlagsEx = 0x2000;
  StoreNumber(entry->id, kPolicySecondsSet, 1);
  // The writer produces upper case, so lower case can be tested just by storing the text by hand.
  StoreText(entry->id, kPolicyGuidSet, "89abcdef-0123-4567-fedc-ba9876543210");
  ConditionList read;
  ASSERT_FALSE(TaskParam2Conditions(*entry, read.list, manager));
  const auto& since = read.Find<ConditionTimeSinceLastPolicyUse>(0x20);
  EXPECT_EQ(V(since.policy_guid.Data1), 0x89ABCDEFu);
  // Checking the first field and the last byte covers both ends of the text.
  EXPECT_EQ(since.policy_guid.Data4[7], 0x10);
}

TEST_F(ConditionsTest, AWifiTextThatIsNotUtf8FailsWith90021AndKeepsTheEarlierRecords) {
  auto entry = StoredEntry();
  entry->record->FlagsEx = 0x20;
  entry->record->FlagsEx2 = 0x40;
  // In UTF-8 the byte E9 opens a three-byte sequence, and here the text ends after it.
  StoreText(entry->id, kBannedWifiSet, "Caf\xE9");
  ConditionList read;
  const Common::Error error = TaskParam2Conditions(*entry, read.list, manager);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90021u);
  // No reason is attached because the failure is the conversion of the text itself and not a
  // refused request.
  EXPECT_FALSE(error.Reason());
  // Users idle was read before the failure and stays in the list, so a caller has to clear the
  // list after an error too.
  EXPECT_EQ(read.Kinds(), std::vector<uint64_t>{0x2});

  NativeTaskList entries{entry};
  ConditionList again;
  const Common::Error wrapped = TaskParams2Conditions(entries, again.list, manager);
  ASSERT_TRUE(wrapped);
  EXPECT_EQ(wrapped.Code(), 0x90021u);
  // The list form wraps the error in another one with the same code, so the code alone does not
  // tell which level reported it.
  EXPECT_EQ(wrapped.Reason().Code(), 0x90021u);
}

TEST_F(ConditionsTest, AFailedGetterIs90044WithTheClientErrorAsReason) {
  auto entry = StoredEntry();
  entry->record->FlagsEx = 0x4000;  // host, never set: the service answers "not found"
  ConditionList read;
  const Common::Error error = TaskParam2Conditions(*entry, read.list, manager);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90044u);
  // Client errors for a service status are built as 0x90000 plus 2000 plus the status; "not found"
  // is status 15000.
  EXPECT_EQ(error.Reason().Code(), 0x90000u + 15000 + 2000);
  EXPECT_TRUE(read.Kinds().empty());
}

TEST_F(ConditionsTest, AFailedSetterIs90044AndAFailedWriteIs90061) {
  auto entry = StoredEntry();
  // Makes just this setter fail, so the fault is bound to the extension and not to the record.
  service.AnswerStatus(kIpRangesSet, 3);
  Common::Error error = ApplyOne(MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition), *entry);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90044u);
  // Status 3 by the same rule: 0x90000 + 2000 + 3.
  EXPECT_EQ(error.Reason().Code(), 0x90000u + 3 + 2000);

  // Faults stay until cleared; the code for the range setter must not remain beside the new one.
  service.ClearFaults();
  service.AnswerStatus(kCreateTask, 4);
  // Restricts the count at the end to the requests of the second condition.
  service.ClearLog();
  error = ApplyOne(MakeCondition<ConditionWifiNetworks>(0x80000, &DestroyOnWifiCondition), *entry);
  ASSERT_TRUE(error);
  // A record that could not be written has a code of its own, different from that of a failed
  // extension.
  EXPECT_EQ(error.Code(), 0x90061u);
  EXPECT_EQ(error.Reason().Code(), 0x90000u + 4 + 2000);
  EXPECT_EQ(CountRequests(kAllowedWifiSet), 0u);  // nothing further for this condition
}

TEST_F(ConditionsTest, ATooLongHostIsRefusedByTheClientAs90044) {
  auto entry = StoredEntry();
  const Common::Error error =
      ApplyOne(MakeCondition<ConditionHostPortAvailable>(
                   0x4, &DestroyHostAvailableCondition,
                   [](ConditionHostPortAvailable& c) { c.host = MakeText(std::u16string(4000, u'h')); }),
               *entry);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x90044u);
  // The reason lies below the 2000 that is added to a service status, so it is the client's own
  // refusal and not an answer of the service.
  EXPECT_EQ(error.Reason().Code(), 0x901F6u);
}

TEST_F(ConditionsTest, AHostOrIpRangeAboveU00FFIsRefusedBeforeAnyRequest) {
  auto entry = StoredEntry();
  service.ClearLog();
  // U+20AC would be stored as its low byte 0xAC.
  Common::Error error = ApplyOne(MakeCondition<ConditionHostPortAvailable>(
                                     0x4, &DestroyHostAvailableCondition,
                                     [](ConditionHostPortAvailable& c) { c.host = MakeText(u"nas\u20ac"); }),
                                 *entry);
  EXPECT_EQ(error.Code(), kErrorDeployCannotConvertTask);
  error = ApplyOne(MakeCondition<ConditionIpRanges>(0x10000, &DestroyIpRangesCondition,
                                                    [](ConditionIpRanges& c) {
                                                      // The first range is fine and the second contains
                                                      // U+0100, the first unit that does not fit into one
                                                      // byte. A single such range refuses the whole
                                                      // condition.
                                                      for (const char16_t* range : {u"10.0.0.1", u"10.\u0100"}) {
                                                        String text = MakeText(range);
                                                        StringArrayAppend(c.ranges, text);
                                                        FreeString(text);
                                                      }
                                                    }),
                   *entry);
  EXPECT_EQ(error.Code(), kErrorDeployCannotConvertTask);
  // Covers both attempts, since the log was cleared before the first. Wi-Fi lists have no such
  // limit because they are sent as UTF-8.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(ConditionsTest, AnEmptyReferenceOrEntryIsRefused) {
  auto entry = StoredEntry();
  // First way to be empty: no record and no counter.
  RefPtr empty{nullptr, nullptr};
  EXPECT_EQ(Condition2TaskParam(empty, *entry, manager).Code(), 0x90005u);
  RefPtr released = HeaderOnly(0x2);
  uint32_t zero = 0;
  // Second way: the record exists but its count is 0. This reference borrows the record and a
  // counter on the stack, so it must not be released.
  RefPtr dead{released.record, &zero};
  EXPECT_EQ(Condition2TaskParam(dead, *entry, manager).Code(), 0x90005u);
  NativeTaskEntry no_record;
  // Here the reference is valid and the entry has no record, which gives a different code.
  EXPECT_EQ(Condition2TaskParam(released, no_record, manager).Code(), 0x90003u);
  ReleaseConditionRef(released);
  ConditionList read;
  EXPECT_EQ(TaskParam2Conditions(no_record, read.list, manager).Code(), 0x90003u);
  // An empty list of entries is not an error; the conversion succeeds and adds nothing.
  EXPECT_FALSE(TaskParams2Conditions(NativeTaskList{}, read.list, manager));
  EXPECT_TRUE(read.Kinds().empty());
}

}  // namespace
