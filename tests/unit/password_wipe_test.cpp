// Heap memory that held a password is wiped before it goes back to the allocator: the log-on
// request's texts, escaped password, message and reply (which the service may echo), and the
// account checks.
//
// While a test arms the search, every block that the calling thread frees is searched for the
// password's UTF-16 and UTF-8 bytes first (support/freed_block_search.h).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "product/schedule/ver2/lib/connection.h"
#include "support/freed_block_search.h"
#include "support/service_state_fixture.h"
#include "support/text_forms.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

// Longer than the slack an allocator leaves behind a block, so that a hit is the block's own
// content and not what an earlier owner of the memory left there.
constexpr char16_t kPassword[] = u"Wiped-Password-0123456789-ABCDEFGHIJ";
// With a line feed the document carries the password in a CDATA section, with markup escaped.
constexpr char16_t kCdataPassword[] = u"First-Line-Of-The-Password-0123456\nSecond<&>Line-Of-The-Password-789";

std::string Utf16Bytes(const std::u16string& text) {
  return std::string(reinterpret_cast<const char*>(text.data()), 2 * text.size());
}

// The forms in which the password's lines stand in memory: for each line, UTF-8 then UTF-16.
std::vector<std::string> SecretForms(const std::u16string& password) {
  std::vector<std::string> forms;
  size_t start = 0;
  while (start <= password.size()) {
    size_t end = password.find(u'\n', start);
    if (end == std::u16string::npos) end = password.size();
    const std::u16string line = password.substr(start, end - start);
    // The part of the line before any character that the document escapes.
    const std::u16string plain = line.substr(0, line.find_first_of(u"<&>"));
    if (plain.size() >= 24) {
      forms.push_back(Utf8(plain));
      forms.push_back(Utf16Bytes(plain));
    }
    start = end + 1;
  }
  return forms;
}

class PasswordWipe : public ServiceStateTest {
 protected:
  // Runs `call` with the search armed for `password`; answers how many freed blocks held it.
  template <typename Call>
  int FreedBlocksWithPassword(const std::u16string& password, Call&& call) {
    const std::vector<std::string> forms = SecretForms(password);
    EXPECT_FALSE(forms.empty());
    return FreedBlocks::CountWhile(forms, std::forward<Call>(call));
  }
};

TEST_F(PasswordWipe, TheSearchFindsAPasswordInAFreedBlock) {
  const std::u16string password = kPassword;
  EXPECT_EQ(FreedBlocksWithPassword(password, [&] { std::u16string copy = password; }), 1);
  EXPECT_EQ(FreedBlocksWithPassword(password, [&] { std::string copy = Utf8(password); }), 1);
}

TEST_F(PasswordWipe, LogonFreesNoBlockThatHoldsThePassword) {
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->logon_answer = 7;
  }
  for (const std::u16string& password : {std::u16string(kPassword), std::u16string(kCdataPassword)}) {
    SCOPED_TRACE(Utf8(password));
    uint32_t answer = 0;
    ErrorRecord record;
    EXPECT_EQ(FreedBlocksWithPassword(password,
                                      [&] {
                                        ScheduleLogonUserWithElevation(handle(), u"DOMAIN", u"user", password.c_str(),
                                                                       &answer, record.get());
                                      }),
              0);
    EXPECT_EQ(answer, 7u) << record.code();
    // The request did carry it: every UTF-8 form (the even entries) stands in the document.
    const Request sent = service.LastRequest();
    const std::string document(sent.bytes.begin(), sent.bytes.end());
    const std::vector<std::string> forms = SecretForms(password);
    for (size_t i = 0; i < forms.size(); i += 2) EXPECT_NE(document.find(forms[i]), std::string::npos) << i;
  }
}

TEST_F(PasswordWipe, LogonThatFailsFreesNoBlockThatHoldsThePassword) {
  const std::u16string password = kPassword;
  service.BreakFrame(FrameFault::kCloseMidReply, 79);
  uint32_t answer = 1;
  ErrorRecord record;
  EXPECT_EQ(FreedBlocksWithPassword(password,
                                    [&] {
                                      ScheduleLogonUserWithElevation(handle(), u"d", u"u", password.c_str(), &answer,
                                                                     record.get());
                                    }),
            0);
  EXPECT_EQ(answer, 0u);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(15007));
}

TEST_F(PasswordWipe, AccountChecksFreeNoBlockThatHoldsThePassword) {
  const std::u16string password = kPassword;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->accounts[u"alice"] = password;
  }
  task_parameters task{};
  Wire::PutText16(reinterpret_cast<uint8_t*>(&task) + Wire::kRecordUser, u"alice");
  Wire::PutText16(reinterpret_cast<uint8_t*>(&task) + Wire::kRecordPassword, password);
  ErrorRecord record;
  int32_t by_credentials = 0;
  int32_t by_record = 0;
  EXPECT_EQ(FreedBlocksWithPassword(password,
                                    [&] {
                                      by_credentials = ScheduleCheckAccountByCredentials(handle(), u"alice",
                                                                                         password.c_str(), record.get());
                                      by_record = ScheduleCheckAccountByTaskParams(handle(), &task, record.get());
                                    }),
            0);
  EXPECT_EQ(by_credentials, 1);
  EXPECT_EQ(by_record, 1);
  EXPECT_FALSE(ContainsText16(&connection->message, sizeof connection->message, password));
}

}  // namespace
