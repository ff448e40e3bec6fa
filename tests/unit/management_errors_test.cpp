// The management layer's error codes: every code's catalogue slot and English text, the node a
// raise builds (code, text, location, reason from a client's error-out record), and the text
// following the catalogue's language while the code stays.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "product/core/common/error_location.h"
#include "product/core/common/message.h"
#include "product/schedule/management/management_errors.h"
#include "support/fake_service.h"
#include "support/service_catalogue.h"

namespace {

using namespace SchedulerVer3::ScheduleManagement;

// One row of the expected table. The first test walks the rows and compares the library's answers
// with them; a new row also changes the slot count, and perhaps the slot range, that the test
// checks after its loop.
struct CodeText {
  // The key of a row. It is what a caller compares, and it stays the same whatever language the
  // catalogue is in.
  uint32_t code;
  // Position of the text in the message catalogue, the number LookupMessage takes. It does not
  // follow from the code: 0x90001 has slot 94 while 0x90002 has slot 92, so each pair has to be
  // written out.
  uint32_t slot;
  // Wording alone does not identify a code: 0x9001D and 0x90020 share one sentence but use slots
  // 54 and 67. A mix-up of such twins shows in the slot check and not in the text check.
  const char16_t* text;
};

// The codes with their slots and English texts as the layer's documentation lists them.
const CodeText kCodes[] = {
    {0x90001, 94, u"Internal error: The scheduler was not created."},
    {0x90002, 92, u"Internal error: The alarm pointer is null."},
    {0x90003, 95, u"Internal error: The task parameters pointer is null."},
    {0x90005, 93, u"Internal error: The condition pointer is null."},
    {0x90009, 90, u"Internal error: ExecApp value is too large."},
    {0x9000A, 60, u"Failed to convert: The task ID is invalid."},
    {0x90013, 77, u"Deployment has failed: The task ID is empty."},
    {0x90014, 78, u"Deployment has failed: The task already exists."},
    {0x90015, 76, u"Deployment has failed: Cannot convert the task to a task parameters list."},
    {0x90017, 104, u"Failed to remove: The task ID is empty."},
    {0x9001D, 54, u"Failed to convert: An error occurred while converting alarm settings to task parameters."},
    {0x9001E, 58, u"Failed to convert: An error occurred while converting conditions to task parameters."},
    {0x90020, 67, u"Failed to convert: An error occurred while converting alarm settings to task parameters."},
    {0x90021, 69, u"Failed to convert: An error occurred while converting conditions to task parameters."},
    {0x90022, 68, u"Failed to convert: An error occurred while converting task parameters to calendar settings."},
    {0x90023, 56, u"Failed to convert: An error occurred while converting calendar settings to task parameters."},
    {0x90025, 63, u"Failed to convert: Cannot schedule the task to run on free space change."},
    {0x90027, 64, u"Failed to convert: Cannot read the value of the free space change event from the scheduler."},
    {0x9002A, 53, u"Failed to convert: The alarm type is not supported."},
    {0x9002B, 57, u"Failed to convert: The condition type is not supported."},
    {0x9002C, 71, u"Failed to convert: The task type is not supported."},
    {0x9002D, 55, u"Failed to convert: The calendar type is not supported."},
    {0x9002E, 70, u"Failed to convert: An error occurred while converting task parameters to statistics."},
    {0x9002F, 65, u"Failed to convert: The task state is not supported."},
    {0x90037, 89, u"Cannot get IDs: An error occurred while processing the task."},
    {0x90039, 125, u"Failed to retrieve the task list: An error occurred while processing the task."},
    {0x9003B, 79, u"Deployment has failed: An error occurred while creating the task."},
    {0x9003C, 80, u"Deployment has failed: An error occurred while updating the task."},
    {0x9003D, 81, u"Deployment has failed: An error occurred while sending the task."},
    {0x9003F, 105, u"Failed to remove: An error occurred while updating the task."},
    {0x90041, 99, u"Modification has failed: An error occurred while deleting the task."},
    {0x90044, 61, u"Failed to convert: An error occurred while requesting the scheduler."},
    {0x90047, 110, u"Failed to run the task: An error occurred while enumerating the task."},
    {0x90048, 108, u"Failed to run the task: An error occurred while scheduling the task run request."},
    {0x90049, 107, u"Failed to run the task: An error occurred while scheduling the task read request."},
    {0x9004B, 59, u"Failed to convert: The SID is empty."},
    {0x9004C, 62, u"Failed to convert: An error occurred while converting the schedule to task parameters."},
    {0x9004D, 66, u"Failed to convert: An error occurred while converting task parameters to a schedule."},
    {0x90051, 51, u"ConfirmOrderedRun failed: No task found."},
    {0x90052, 52, u"ConfirmOrderedRun failed: An error occurred while requesting the scheduler."},
    {0x90056, 75, u"Deployment has failed: An error occurred while setting the centralized backup plan."},
    {0x9005C, 109, u"Failed to run the task: The task is already running."},
    {0x9005E, 111, u"Failed to run the task: The task has not been executed."},
    {0x90060, 112, u"Failed to run the task: The task timeout is over."},
    {0x90061, 72, u"Failed to create task: An error occurred in the scheduler API."},
    {0x90062, 73, u"Failed to create task: Null task ID obtained."},
    {0x90063, 100, u"Modification has failed: No task to modify."},
    {0x90064, 96, u"Modification has failed: An error occurred while converting alarm settings to task parameters."},
    {0x90065, 98, u"Modification has failed: Cannot create the task."},
    {0x90066, 97, u"Modification has failed: An error occurred while converting conditions to task parameters."},
    {0x90067, 101, u"Modification has failed: An error occurred while converting the schedule to task parameters."},
    {0x9006D, 115, u"Failed to run the scheduled task: Conditions are not met."},
    {0x9006E, 117, u"Failed to run the scheduled task: Unexpected conditions."},
    {0x9006F, 113, u"Failed to run the scheduled task: The task is already waiting."},
    {0x90070, 116, u"Failed to run the scheduled task: An error occurred while trying to run the task."},
    {0x90071, 114, u"Failed to run the scheduled task: Another task is already running."},
    {0x90074, 106, u"Failed to run the task: Cannot cancel a waiting task."},
    {0x90077, 120, u"Failed to stop the task: No task found."},
    {0x90078, 121, u"Failed to stop the task: An unsupported mode."},
    {0x90079, 119, u"Failed to stop the task: An error occurred while requesting the scheduler."},
    {0x9007A, 122, u"Task account check has failed: The task ID is empty."},
    {0x9007B, 124, u"Task account check has failed: No task found."},
    {0x9007C, 123, u"Task account check has failed: The credentials are incorrect."},
    {0x9007E, 102, u"Modification has failed: An error occurred while enumerating the task."},
    {0x90080, 83, u"Cannot disable or enable the task: No task found."},
    {0x90081, 84, u"Cannot disable or enable the task: An error occurred while reading the task contents."},
    {0x90082, 82, u"Cannot disable or enable the task: The task ID is empty."},
    {0x90084, 85, u"Cannot retrieve the user's SID: The task ID is empty."},
    {0x90086, 86, u"Cannot retrieve the user's SID: No such task in the scheduler."},
    {0x90087, 87, u"Cannot retrieve the user's SID: An error occurred while requesting the scheduler."},
    {0x90089, 118, u"Failed to set a policy GUID: An error occurred in the scheduler API."},
    {0x9008A, 88, u"Failed to get a policy GUID: An error occurred in the scheduler API."},
    {0x9008B, 74, u"Failed to delete the task: An error occurred in the scheduler API."},
    {0x9008C, 103, u"Failed to read the next task: An error occurred in the scheduler API."},
};

// Path given to ERROR_LOCATION throughout these tests. The location's hash is derived from it, so
// the raise and the expected hash have to use the same string.
constexpr const char* kSource = "product/schedule/management/sch_mapi_deploy";

// Tells whether English texts can be compared at all, by probing slot 78, the text of 0x90014. A
// null answer means no text was found, and a different sentence means another language; both give
// false. The null test has to come first, because a std::u16string cannot be built from a null
// pointer.
bool EnglishCatalogue() {
  const char16_t* text = Common::LookupMessage(78);
  return text != nullptr && std::u16string(text) == u"Deployment has failed: The task already exists.";
}

// Checks each row twice, through the slot lookup and through a raised error, and counts the slots
// on the way, so that the loop after it can prove the mapping is one to one.
TEST(ManagementErrors, EveryCodeHasItsOwnSlotAndEnglishText) {
  // GTEST_SKIP returns from the test body, so a missing or foreign catalogue counts as a skip and
  // does not produce a failure for each row.
  if (!EnglishCatalogue()) GTEST_SKIP() << "the library's English catalogue is not beside the test program";
  // Counts how many codes answered each slot. It is filled with the library's answers and not with
  // the table's numbers, so two codes sharing a slot would show up as a count of 2.
  std::map<uint32_t, uint32_t> slot_users;
  for (const CodeText& c : kCodes) {
    // Names the code in hex on a failure in this pass; without it the failing row could not be
    // told from the line number.
    SCOPED_TRACE(testing::Message() << std::hex << c.code);
    Common::MessageId slot = 0;
    // ASSERT and not EXPECT: if the lookup fails, slot may still be 0, and counting it would add a
    // misleading second failure below.
    ASSERT_TRUE(ManagementMessageSlot(c.code, &slot));
    EXPECT_EQ(slot, c.slot);
    ++slot_users[slot];
    const Common::Error error = ManagementError(c.code, ERROR_LOCATION(kSource, "Deploy", 40));
    EXPECT_EQ(error.Code(), c.code);
    EXPECT_EQ(error.Message(), c.text);
    // A plain raise has no cause attached. A reason comes in through ManagementErrorFromClient,
    // tested further down.
    EXPECT_FALSE(error.Reason());
  }
  // Slots 51 to 125, every one but 91, each used by one code.
  EXPECT_EQ(slot_users.size(), 74u);
  // Together with the count above this proves full coverage. The range 51 to 125 holds 75 numbers,
  // 74 without 91; 74 distinct slots that all lie in that set must fill it, so there is no gap to
  // look for.
  for (const auto& entry : slot_users) {
    EXPECT_EQ(entry.second, 1u) << "slot " << entry.first;
    EXPECT_TRUE(entry.first >= 51 && entry.first <= 125 && entry.first != 91) << "slot " << entry.first;
  }
}

// The samples are a number just before the first code, a gap between 0x90003 and 0x90005, one past
// the last code 0x9008C, and two numbers further away.
TEST(ManagementErrors, CodesOutsideTheTableHaveNoSlot) {
  for (uint32_t code : {0x90000u, 0x90004u, 0x9008Du, 0x901F6u, 0x4000Eu}) {
    // The null slot pointer is deliberate: a code without a slot has nothing to write, so the
    // answer must come back without one.
    EXPECT_FALSE(ManagementMessageSlot(code, nullptr)) << std::hex << code;
    // The lookup by code answers null here, which differs from the empty string that an error's
    // Message gives when its slot has no text.
    EXPECT_EQ(ManagementMessage(code), nullptr);
  }
}

TEST(ManagementErrors, ARaiseRecordsItsSiteAndReferencesTheCatalogueText) {
  if (!EnglishCatalogue()) GTEST_SKIP() << "the library's English catalogue is not beside the test program";
  const Common::Error error = ManagementError(0x90014, ERROR_LOCATION(kSource, "Deploy", 137));
  // Stops the test before the node is dereferenced in the lines below.
  ASSERT_NE(error.head(), nullptr);
  EXPECT_EQ(std::string(error.head()->location.file), kSource);
  EXPECT_EQ(std::string(error.head()->location.function), "Deploy");
  EXPECT_EQ(error.head()->location.line, 137u);
  // The hash is the file's hash plus the line, here 137, so two raises in one file differ by the
  // distance between their lines.
  EXPECT_EQ(error.head()->location.hash, Common::SourceFileHash(kSource) + 137);
  // The node points into the loaded catalogue instead of holding a copy.
  EXPECT_TRUE(Common::IsCatalogueText(reinterpret_cast<const void*>(error.head()->message)));
}

// The client's record arrives as a serialized blob. It has to become the reason under the
// management error, with the outer code unaffected by whatever the blob holds.
TEST(ManagementErrors, AClientFailureBecomesTheReasonWithItsWholeChain) {
  const std::vector<uint8_t> service_error = ScheduleTest::ServiceErrorBlob(5, "access denied");
  // The record's data pointer is not const, hence the cast. It points into service_error, which
  // therefore has to stay alive and unchanged until the error has been built.
  const ScheduleErrorBlob record{const_cast<uint8_t*>(service_error.data()), uint32_t(service_error.size())};
  const Common::Error error = ManagementErrorFromClient(0x9008B, ERROR_LOCATION(kSource, "Remove", 12), record);
  EXPECT_EQ(error.Code(), 0x9008Bu);
  const Common::Error reason = error.Reason();
  // Service status 5 is reported as 0x90000 + 2000 + 5, which is 0x907D5. That lies outside the
  // management table, so the two levels cannot be confused.
  EXPECT_EQ(reason.Code(), 0x90000u + 5 + 2000);
  EXPECT_FALSE(reason.Reason());

  // A record holding "no error" or nothing attaches no reason; a malformed blob still raises.
  const uint8_t no_error[] = {1};
  EXPECT_FALSE(ManagementErrorFromClient(0x9008B, ERROR_LOCATION(kSource, "Remove", 12),
                                         ScheduleErrorBlob{const_cast<uint8_t*>(no_error), 1})
                   .Reason());
  EXPECT_FALSE(ManagementErrorFromClient(0x9008B, ERROR_LOCATION(kSource, "Remove", 12), ScheduleErrorBlob{nullptr, 0})
                   .Reason());
  // Starts with the same byte as the no-error blob but has two more bytes behind it. The check
  // below covers the outer code alone and says nothing about a reason.
  const uint8_t truncated[] = {1, 0x99, 0x07};
  EXPECT_EQ(ManagementErrorFromClient(0x9008B, ERROR_LOCATION(kSource, "Remove", 12),
                                      ScheduleErrorBlob{const_cast<uint8_t*>(truncated), 3})
                .Code(),
            0x9008Bu);
}

TEST(ManagementErrors, AnotherLanguageChangesTheTextAndKeepsTheCode) {
  Common::LookupMessage(0);  // the first load has run and does not replace the swapped catalogue
  // Fills two slots and leaves the others empty. The swap is handed a bare pointer into this
  // vector; being declared first, the vector is destroyed after the swap.
  const std::vector<unsigned char> image =
      ScheduleTest::MakeCatalogueImage({{78, u"La tâche existe déjà."}, {67, u"Alarmes illisibles."}});
  const ScheduleTest::CatalogueSwap swap(image.data());
  // 0x90014 resolves to slot 78, so the code leads to the new text with no language-dependent step
  // in between.
  const Common::Error exists = ManagementError(0x90014, ERROR_LOCATION(kSource, "Deploy", 1));
  EXPECT_EQ(exists.Code(), 0x90014u);
  EXPECT_EQ(exists.Message(), u"La tâche existe déjà.");
  EXPECT_EQ(ManagementError(0x90020, ERROR_LOCATION(kSource, "Deploy", 2)).Message(), u"Alarmes illisibles.");
  // The twin code of 0x90020 keeps its own slot, which this catalogue leaves empty.
  EXPECT_EQ(ManagementError(0x9001D, ERROR_LOCATION(kSource, "Deploy", 3)).Message(), u"");
}

TEST(ManagementErrors, WithoutACatalogueTheNodeHasAnEmptyMessage) {
  // Called for its effect, not its answer: the first load has to be over before the swap, or it
  // could put a real catalogue in place of the null one.
  Common::LookupMessage(0);
  const ScheduleTest::CatalogueSwap swap(nullptr);
  const Common::Error error = ManagementError(0x90077, ERROR_LOCATION(kSource, "Stop", 9));
  EXPECT_EQ(error.Code(), 0x90077u);
  EXPECT_EQ(error.Message(), u"");
  // The location does not depend on the catalogue, so an error without text can still be traced to
  // its raise.
  EXPECT_EQ(error.head()->location.line, 9u);
}

TEST(ManagementErrors, ClientRecordFreesItsBlob) {
  ClientRecord record;
  // Unlike the stack arrays used above, this blob is handed over to the record to be released, so
  // it comes from the library's own allocator.
  record.get()->data = static_cast<uint8_t*>(ScheduleAllocMemory(1));
  record.get()->data[0] = 1;
  record.get()->size = 1;
  // A single byte of 1 stands for no error, so the record holds a blob and still yields an empty
  // error.
  EXPECT_FALSE(record.Error());
  record.Clear();
  // Both fields must be reset: a pointer left behind could be released a second time, and a
  // leftover size would describe bytes that are gone.
  EXPECT_EQ(record.blob().data, nullptr);
  EXPECT_EQ(record.blob().size, 0u);
}

}  // namespace
