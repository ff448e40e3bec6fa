// Account and drive-space volume exports against the fake service: user names and SIDs, the
// account checks (and that no password stays in the block's message after them, nor after a task
// create that carried one), and the volumes added, read, walked to their end, deleted and cleared.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "product/schedule/ver2/lib/connection.h"
#include "support/service_state_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint64_t kTask = 0x0000000300000021ull;  // user 3, low half 0x21

class Accounts : public ServiceStateTest {
 protected:
  bool BlockHoldsText(const std::u16string& text) const {
    return ContainsText16(&connection->message, sizeof connection->message, text);
  }
};

// ---- Checks of every export ----

ScheduleWChar g_text[SCHEDULE_TEXT_UNITS] = u"text";
uint64_t g_value;
uint32_t g_word;
task_parameters g_record;

const std::vector<CheckedExport>& AccountExports() {
  static const std::vector<CheckedExport> exports = {
      {"GetUserName", [](auto h, auto b) { return ScheduleGetUserName(h, g_text, b, 0); }},
      {"GetUserSid", [](auto h, auto b) { return ScheduleGetUserSid(h, g_text, b, 0); }},
      {"CheckByTaskID", [](auto h, auto b) { return ScheduleCheckAccountByTaskID(h, kTask, b); }},
      {"CheckByTaskParams", [](auto h, auto b) { return ScheduleCheckAccountByTaskParams(h, &g_record, b); }},
      {"CheckByCredentials", [](auto h, auto b) { return ScheduleCheckAccountByCredentials(h, g_text, g_text, b); }},
      {"AddVolume", [](auto h, auto b) { return ScheduleDrvSpaceAddVolume(h, kTask, g_text, 1, b); }},
      {"DelVolume", [](auto h, auto b) { return ScheduleDrvSpaceDelVolume(h, kTask, g_text, b); }},
      {"ClearVolumes", [](auto h, auto b) { return ScheduleDrvSpaceClearVolumes(h, kTask, b); }},
      {"ReadVolume",
       [](auto h, auto b) { return ScheduleDrvSpaceReadVolume(h, kTask, g_text, &g_value, &g_value, &g_value, b); }},
      {"ReadNextVolume",
       [](auto h, auto b) {
         return ScheduleDrvSpaceReadNextVolume(h, kTask, &g_word, g_text, &g_value, &g_value, &g_value, b);
       }},
  };
  return exports;
}

// Calls with a missing required argument; each must be refused before anything is sent.
const std::vector<CheckedExport>& MissingArguments() {
  static const std::vector<CheckedExport> calls = {
      {"GetUserNameNullName", [](auto h, auto b) { return ScheduleGetUserName(h, nullptr, b, 0); }},
      {"GetUserSidNullSid", [](auto h, auto b) { return ScheduleGetUserSid(h, nullptr, b, 0); }},
      {"CheckByTaskIDZero", [](auto h, auto b) { return ScheduleCheckAccountByTaskID(h, 0, b); }},
      {"CheckByTaskParamsNull", [](auto h, auto b) { return ScheduleCheckAccountByTaskParams(h, nullptr, b); }},
      {"CheckNullUser", [](auto h, auto b) { return ScheduleCheckAccountByCredentials(h, nullptr, g_text, b); }},
      {"CheckNullPassword", [](auto h, auto b) { return ScheduleCheckAccountByCredentials(h, g_text, nullptr, b); }},
      {"AddVolumeZeroId", [](auto h, auto b) { return ScheduleDrvSpaceAddVolume(h, 0, g_text, 1, b); }},
      {"AddVolumeNullVolume", [](auto h, auto b) { return ScheduleDrvSpaceAddVolume(h, kTask, nullptr, 1, b); }},
      {"DelVolumeNullVolume", [](auto h, auto b) { return ScheduleDrvSpaceDelVolume(h, kTask, nullptr, b); }},
      {"ClearVolumesZeroId", [](auto h, auto b) { return ScheduleDrvSpaceClearVolumes(h, 0, b); }},
      {"ReadVolumeNullVolume",
       [](auto h, auto b) { return ScheduleDrvSpaceReadVolume(h, kTask, nullptr, nullptr, nullptr, nullptr, b); }},
      {"ReadNextVolumeZeroId",
       [](auto h, auto b) {
         return ScheduleDrvSpaceReadNextVolume(h, 0, &g_word, g_text, nullptr, nullptr, nullptr, b);
       }},
  };
  return calls;
}

TEST_F(Accounts, EveryExportRefusesANullOrUnconnectedHandle) {
  ExpectHandleChecks(AccountExports());
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(Accounts, MissingArgumentsAreRefusedBeforeAnythingIsSent) {
  for (const CheckedExport& e : MissingArguments()) {
    SCOPED_TRACE(e.name);
    ErrorRecord record;
    EXPECT_EQ(e.call(handle(), record.get()), 0);
    EXPECT_EQ(record.code(), kMissingArgumentCode);
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

// ---- User names and SIDs ----

struct UserText {
  const char* name;
  int32_t (*call)(ScheduleConnection**, ScheduleWChar*, ScheduleErrorBlob*, uint32_t);
  uint32_t code;
  std::map<uint32_t, std::u16string> ServiceState::*texts;
};
void PrintTo(const UserText& row, std::ostream* os) { *os << row.name; }

class UserTexts : public Accounts, public ::testing::WithParamInterface<UserText> {};

TEST_P(UserTexts, TextOfTheUserIndexAndAnEmptyTextForAnUnknownUser) {
  const UserText& u = GetParam();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    ((*state).*u.texts)[4] = u"S-1-5-21-1004 Ünïcode";
  }
  ErrorRecord record;
  ScheduleWChar text[SCHEDULE_TEXT_UNITS];
  ASSERT_EQ(u.call(handle(), text, record.get(), 4), 1);
  EXPECT_EQ(std::u16string(text), u"S-1-5-21-1004 Ünïcode");
  const Request r = service.LastRequest();
  EXPECT_EQ(r.code(), u.code);
  EXPECT_EQ(r.length, Wire::kMessageSize);
  EXPECT_EQ(r.U32(Wire::kMessageUserIndex), 4u);

  // The reply's text is copied after a failure too: the unknown user's reply holds none, so the
  // earlier text does not stay in the array.
  EXPECT_EQ(u.call(handle(), text, record.get(), 5), 0);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(Wire::kStatusNoSuchUser));
  EXPECT_EQ(text[0], 0);
}

TEST_P(UserTexts, AFieldWithoutNulGivesItsFirst255Units) {
  const UserText& u = GetParam();
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->raw_user_fields[2] = std::u16string(256, u'n');
  }
  std::vector<ScheduleWChar> text(SCHEDULE_TEXT_UNITS + 4, u'#');
  ASSERT_EQ(u.call(handle(), text.data(), nullptr, 2), 1);
  EXPECT_EQ(std::u16string(text.data()), std::u16string(255, u'n'));
  EXPECT_EQ(text[256], u'#');
}

INSTANTIATE_TEST_SUITE_P(Texts, UserTexts,
                         ::testing::Values(UserText{"Name", ScheduleGetUserName, 12, &ServiceState::user_names},
                                           UserText{"Sid", ScheduleGetUserSid, 13, &ServiceState::user_sids}),
                         CaseName());

// ---- Account checks ----

task_parameters RecordWith(const std::u16string& user, const std::u16string& password) {
  task_parameters record;
  std::memset(&record, 0x5A, sizeof record);
  Wire::PutText16(reinterpret_cast<uint8_t*>(&record) + Wire::kRecordUser, user);
  Wire::PutText16(reinterpret_cast<uint8_t*>(&record) + Wire::kRecordPassword, password);
  return record;
}

TEST_F(Accounts, CredentialsCheckSendsOnlyTheTwoTextsAndLeavesNoPasswordBehind) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->accounts[u"alice"] = u"s3cr3t-Pässword";
  }
  ErrorRecord record;
  EXPECT_EQ(ScheduleCheckAccountByCredentials(handle(), u"alice", u"s3cr3t-Pässword", record.get()), 1);
  const Request r = service.LastRequest();
  EXPECT_EQ(r.code(), 11u);
  EXPECT_EQ(r.length, Wire::kMessageSize);
  EXPECT_EQ(r.Text16(Wire::kMessageUser), u"alice");
  EXPECT_EQ(r.Text16(Wire::kMessagePassword), u"s3cr3t-Pässword");
  EXPECT_FALSE(BlockHoldsText(u"s3cr3t-Pässword"));

  EXPECT_EQ(ScheduleCheckAccountByCredentials(handle(), u"alice", u"wrong-Pässword", record.get()), 0);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(Wire::kStatusLogonFailure));
  EXPECT_FALSE(BlockHoldsText(u"wrong-Pässword"));
}

TEST_F(Accounts, RecordCheckSendsOnlyUserAndPasswordCutTo255Units) {
  const std::u16string long_password(300, u'p');
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->accounts[u"bob"] = long_password.substr(0, 255);
  }
  const task_parameters task = RecordWith(u"bob", long_password.substr(0, 255));
  ErrorRecord record;
  EXPECT_EQ(ScheduleCheckAccountByTaskParams(handle(), &task, record.get()), 1) << record.code();
  const Request r = service.LastRequest();
  EXPECT_EQ(r.Text16(Wire::kMessageUser), u"bob");
  EXPECT_EQ(r.Text16(Wire::kMessagePassword), long_password.substr(0, 255));
  // None of the record's other bytes travel.
  for (size_t i = Wire::kBody; i < r.bytes.size(); ++i) {
    const bool in_texts = i >= Wire::kMessageUser && i < Wire::kMessagePassword + 2 * Wire::kTextUnits;
    if (!in_texts) {
      ASSERT_EQ(r.bytes[i], 0) << "byte " << i;
    }
  }
  EXPECT_FALSE(BlockHoldsText(std::u16string(8, u'p')));

  // A caller's record whose password field has no NUL sends its first 255 units.
  task_parameters unterminated = RecordWith(u"bob", u"");
  std::fill(unterminated.Password, unterminated.Password + SCHEDULE_TEXT_UNITS, u'p');
  EXPECT_EQ(ScheduleCheckAccountByTaskParams(handle(), &unterminated, record.get()), 1);
  EXPECT_EQ(service.LastRequest().Text16(Wire::kMessagePassword), long_password.substr(0, 255));
  EXPECT_FALSE(BlockHoldsText(std::u16string(8, u'p')));
}

TEST_F(Accounts, NoPasswordStaysBehindWhenTheExchangeFails) {
  const std::u16string password = u"unsent-Secret";
  for (FrameFault fault : {FrameFault::kCloseAfterRequest, FrameFault::kCloseMidReply}) {
    service.BreakFrame(fault, 11);
    ErrorRecord record;
    EXPECT_EQ(ScheduleCheckAccountByCredentials(handle(), u"carol", password.c_str(), record.get()), 0);
    EXPECT_EQ(record.code(), ServiceStatusErrorCode(15007));
    EXPECT_FALSE(BlockHoldsText(password));
  }
  service.Stop();
  ErrorRecord record;
  EXPECT_EQ(ScheduleCheckAccountByCredentials(handle(), u"carol", password.c_str(), record.get()), 0);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(15005));
  EXPECT_FALSE(BlockHoldsText(password));
}

TEST_F(Accounts, TaskCreateLeavesNoPasswordBehind) {
  const task_parameters task = RecordWith(u"dave", u"create-Secret");
  uint64_t id = 0;
  ErrorRecord record;
  ASSERT_EQ(ScheduleCreateTask(handle(), &id, &task, record.get()), 1) << record.code();
  EXPECT_EQ(service.LastRequest().Text16(Wire::kMessagePassword), u"create-Secret");
  EXPECT_FALSE(BlockHoldsText(u"create-Secret"));
}

TEST_F(Accounts, TaskCheckUsesTheTaskIdSplit) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->accounts[u"erin"] = u"pw";
  }
  TaskRecord stored{};
  Wire::PutText16(stored.data() + Wire::kRecordUser, u"erin");
  Wire::PutText16(stored.data() + Wire::kRecordPassword, u"pw");
  const uint64_t id = service.AddTask(stored, 3);
  ErrorRecord record;
  EXPECT_EQ(ScheduleCheckAccountByTaskID(handle(), id, record.get()), 1) << record.code();
  const Request r = service.LastRequest();
  EXPECT_EQ(r.code(), 10u);
  EXPECT_EQ(r.SplitId(), id);
  EXPECT_EQ(ScheduleCheckAccountByTaskID(handle(), id + 1, record.get()), 0);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(Wire::kStatusNotFound));
}

// ---- Drive-space volumes ----

using Volumes = Accounts;

struct Walked {
  std::u16string name;
  uint64_t delta, current, last;
  bool operator==(const Walked& o) const {
    return name == o.name && delta == o.delta && current == o.current && last == o.last;
  }
};

std::vector<Walked> Walk(ScheduleConnection** handle, uint64_t id, int32_t& last_result, uint32_t& end) {
  std::vector<Walked> walked;
  ScheduleWChar volume[SCHEDULE_TEXT_UNITS] = {0};
  for (int guard = 0; guard < 100; ++guard) {
    uint64_t delta = 1, current = 1, last = 1;
    end = 7;
    last_result = ScheduleDrvSpaceReadNextVolume(handle, id, &end, volume, &delta, &current, &last, nullptr);
    if (last_result == 0) {
      EXPECT_EQ(delta + current + last, 0u);
      break;
    }
    EXPECT_EQ(end, 0u);
    walked.push_back({volume, delta, current, last});
  }
  return walked;
}

TEST_F(Volumes, AddedVolumesAreWalkedToTheirEnd) {
  ErrorRecord record;
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, u"/mnt/b", 500, record.get()), 1) << record.code();
  const Request add = service.LastRequest();
  EXPECT_EQ(add.code(), 22u);
  EXPECT_EQ(add.SplitId(), kTask);
  EXPECT_EQ(add.Text16(Wire::kMessageExecDir), u"/mnt/b");
  EXPECT_EQ(add.U64(16), 500u);
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, u"/", 1ull << 40, record.get()), 1);
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, u"/mnt/a", 7, record.get()), 1);

  int32_t result = 1;
  uint32_t end = 0;
  const std::vector<Walked> walked = Walk(handle(), kTask, result, end);
  const std::vector<Walked> expected = {
      {u"/", 1ull << 40, (1ull << 40) + 1, (1ull << 40) + 2}, {u"/mnt/a", 7, 8, 9}, {u"/mnt/b", 500, 501, 502}};
  EXPECT_EQ(walked, expected);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(end, 1u);
  // Each step sent the previous volume as its cursor.
  std::vector<std::u16string> cursors;
  for (const Request& r : service.Requests())
    if (r.code() == 25) cursors.push_back(r.Text16(Wire::kMessageExecDir));
  EXPECT_EQ(cursors, (std::vector<std::u16string>{u"", u"/", u"/mnt/a", u"/mnt/b"}));
}

TEST_F(Volumes, AFailedStepIsNotTheEnd) {
  service.AnswerStatus(25, 5);
  ScheduleWChar volume[SCHEDULE_TEXT_UNITS] = u"/kept";
  uint32_t end = 9;
  uint64_t delta = 1;
  ErrorRecord record;
  EXPECT_EQ(ScheduleDrvSpaceReadNextVolume(handle(), kTask, &end, volume, &delta, nullptr, nullptr, record.get()), 0);
  EXPECT_EQ(end, 0u);
  EXPECT_EQ(delta, 0u);
  EXPECT_EQ(std::u16string(volume), u"/kept");
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(5));
}

TEST_F(Volumes, ReadDeleteAndClear) {
  ErrorRecord record;
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, u"/data", 10, record.get()), 1);
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, u"/logs", 20, record.get()), 1);

  uint64_t delta = 0, current = 0, last = 0;
  ASSERT_EQ(ScheduleDrvSpaceReadVolume(handle(), kTask, u"/logs", &delta, &current, &last, record.get()), 1);
  EXPECT_EQ(service.LastRequest().code(), 26u);
  EXPECT_EQ((std::vector<uint64_t>{delta, current, last}), (std::vector<uint64_t>{20, 21, 22}));
  // Each output is optional.
  ASSERT_EQ(ScheduleDrvSpaceReadVolume(handle(), kTask, u"/logs", nullptr, &current, nullptr, record.get()), 1);
  EXPECT_EQ(current, 21u);

  ASSERT_EQ(ScheduleDrvSpaceDelVolume(handle(), kTask, u"/logs", record.get()), 1);
  EXPECT_EQ(service.LastRequest().code(), 23u);
  delta = current = last = 5;
  EXPECT_EQ(ScheduleDrvSpaceReadVolume(handle(), kTask, u"/logs", &delta, &current, &last, record.get()), 0);
  EXPECT_EQ((std::vector<uint64_t>{delta, current, last}), (std::vector<uint64_t>{0, 0, 0}));
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(Wire::kStatusNotFound));

  ASSERT_EQ(ScheduleDrvSpaceClearVolumes(handle(), kTask, record.get()), 1);
  const Request clear = service.LastRequest();
  EXPECT_EQ(clear.code(), 24u);
  EXPECT_EQ(clear.SplitId(), kTask);
  int32_t result = 1;
  uint32_t end = 0;
  EXPECT_TRUE(Walk(handle(), kTask, result, end).empty());
  EXPECT_EQ(end, 1u);
}

TEST_F(Volumes, AVolumeTextOf300UnitsIsSentAsItsFirst255) {
  const std::u16string volume(300, u'v');
  ASSERT_EQ(ScheduleDrvSpaceAddVolume(handle(), kTask, volume.c_str(), 1, nullptr), 1);
  const Request r = service.LastRequest();
  EXPECT_EQ(r.Text16(Wire::kMessageExecDir), volume.substr(0, 255));
  EXPECT_EQ(r.bytes[Wire::kMessageExecDir + 2 * 255], 0);
  EXPECT_EQ(r.bytes[Wire::kMessageExecDir + 2 * 255 + 1], 0);
}

}  // namespace
