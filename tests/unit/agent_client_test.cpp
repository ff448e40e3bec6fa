// The simple agent-core client: token verification, the refused agent operations, shared
// ownership, and the EmulatorToken setting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>

#include "http/http.h"
#include "product/core/common/error.h"
#include "product/schedule/utils/tolvik_client/emulator_token.h"
#include "product/schedule/utils/tolvik_client/token_compare.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "support/http_messages.h"

namespace {

using Scheduler::Tolvik::CreateTolvikSimpleClient;
using Scheduler::Tolvik::TokenCheckCallback;

const TokenCheckCallback kAcceptAll = [](const std::string&, const std::string&, const std::string&,
                                         const std::string&) { return true; };

TEST(SimpleClientTest, AcceptsOnlyItsTokenByteForByte) {
  const auto client = CreateTolvikSimpleClient("QWERTYUI");
  EXPECT_EQ(client->VerifyToken("QWERTYUI", kAcceptAll), 0);
  for (const std::string& token : std::initializer_list<std::string>{"", "qwertyui", "Qwertyui", "QWERTYU", "QWERTYUIO", "QWERTYUJ", "AWERTYUI", " QWERTYUI", "QWERTYUI ",
        std::string("QWERTYUI\0", 9)}) {
    EXPECT_EQ(client->VerifyToken(token, kAcceptAll), 1) << token;
  }
}

TEST(SimpleClientTest, SetVerifyResultChangesTheAnswerForTheAcceptedTokenOnly) {
  const auto client = CreateTolvikSimpleClient("QWERTYUI");
  for (const int32_t result : {2, 7, -1, 0}) {
    client->SetVerifyResult(result);
    EXPECT_EQ(client->VerifyToken("QWERTYUI", kAcceptAll), result);
    EXPECT_EQ(client->VerifyToken("OTHERONE", kAcceptAll), 1);
  }
}

TEST(SimpleClientTest, CallbackIsNeverCalled) {
  int calls = 0;
  const TokenCheckCallback counting = [&](const std::string&, const std::string&, const std::string&,
                                          const std::string&) {
    ++calls;
    return false;
  };
  const auto client = CreateTolvikSimpleClient("QWERTYUI");
  EXPECT_EQ(client->VerifyToken("QWERTYUI", counting), 0);
  EXPECT_EQ(client->VerifyToken("OTHER", counting), 1);
  EXPECT_EQ(client->VerifyToken("QWERTYUI", TokenCheckCallback()), 0);
  EXPECT_EQ(calls, 0);
}

TEST(SimpleClientTest, EmptyAcceptedTokenAcceptsOnlyTheEmptyToken) {
  const auto client = CreateTolvikSimpleClient("");
  EXPECT_EQ(client->VerifyToken("", kAcceptAll), 0);
  EXPECT_EQ(client->VerifyToken("A", kAcceptAll), 1);
}

TEST(SimpleClientTest, AgentOperationsAreRefusedWithTheNotImplementedError) {
  const auto client = CreateTolvikSimpleClient("QWERTYUI");
  struct Case {
    const char* function;
    std::function<void()> call;
    const char* text;
    uint32_t line;
  };
  const Case cases[] = {
      {"HttpRoundTrip", [&] { client->HttpRoundTrip(testing_support::MakeRequest(Http::HttpMethod::kGet, "/")); },
       "HttpRoundTrip is not implemented", 41},
      {"IsOnline", [&] { client->IsOnline(); }, "IsOnline is not implemented", 46},
      {"PerformRequest", [&] { client->PerformRequest(Http::HttpMethod::kPost, "/agent", "{}"); },
       "PerformRequest is not implemented", 51},
  };
  for (const Case& c : cases) {
    std::optional<Common::Error> raised;
    try {
      c.call();
    } catch (const Common::Error& error) {
      raised = error;
    }
    ASSERT_TRUE(raised.has_value()) << c.function;
    const Common::ErrorNode* node = raised->head();
    ASSERT_NE(node, nullptr) << c.function;
    EXPECT_EQ(node->code, 0x2D20001u) << c.function;
    EXPECT_EQ(testing_support::MessageUtf8(*raised), c.text);
    EXPECT_STREQ(node->location.file, "product/schedule/utils/tolvik_client/impl/tolvik_simple_client");
    EXPECT_STREQ(node->location.function, c.function);
    EXPECT_EQ(node->location.line, c.line);
    EXPECT_EQ(node->reason, nullptr);
  }
  // Nothing changed: the token is still accepted.
  EXPECT_EQ(client->VerifyToken("QWERTYUI", kAcceptAll), 0);
}

TEST(SimpleClientTest, GetSharedOwnsTheSameClient) {
  auto client = CreateTolvikSimpleClient("QWERTYUI");
  std::shared_ptr<Scheduler::Tolvik::Client> shared = client->GetShared();
  EXPECT_EQ(shared.get(), static_cast<Scheduler::Tolvik::Client*>(client.get()));
  EXPECT_EQ(client.use_count(), 2);
  client->SetVerifyResult(2);
  client.reset();
  EXPECT_EQ(shared->VerifyToken("QWERTYUI", kAcceptAll), 2);
}

TEST(TokenCompareTest, EqualOnlyForTheSameBytes) {
  struct Case {
    std::string a;
    std::string b;
    bool equal;
  };
  const Case cases[] = {
      {"", "", true},
      {"ABCDEFGH", "ABCDEFGH", true},
      {"ABCDEFGH", "ABCDEFGh", false},
      {"ABCDEFGH", "ABCDEFG", false},
      {"ABCDEFG", "ABCDEFGH", false},
      {"", "A", false},
      {std::string("A\0", 2), "A", false},
      {std::string("\xFF", 1), std::string("\x7F", 1), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scheduler::Tolvik::TokensEqual(c.a, c.b), c.equal) << c.a << " / " << c.b;
  }
}

// ---- The setting ----

class EmulatorTokenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* value = std::getenv(Scheduler::Tolvik::kEmulatorTokenVariable);
    if (value != nullptr) saved_ = value;
  }
  void TearDown() override {
    if (saved_) {
      setenv(Scheduler::Tolvik::kEmulatorTokenVariable, saved_->c_str(), 1);
    } else {
      unsetenv(Scheduler::Tolvik::kEmulatorTokenVariable);
    }
  }

 private:
  std::optional<std::string> saved_;
};

TEST_F(EmulatorTokenTest, DefaultIsEightUpperCaseLetters) {
  unsetenv(Scheduler::Tolvik::kEmulatorTokenVariable);
  const std::string token = Scheduler::Tolvik::GetEmulatorToken();
  EXPECT_EQ(token, "EMULATOR");
  EXPECT_TRUE(Scheduler::Tolvik::IsValidEmulatorToken(token));
}

TEST_F(EmulatorTokenTest, EnvironmentSetsTheTokenWhenItIsEightUpperCaseLetters) {
  const std::string fallback = "EMULATOR";
  struct Case {
    const char* value;
    const char* token;
  };
  const Case cases[] = {
      {"ZYXWVUTS", "ZYXWVUTS"},       {"abcdefgh", fallback.c_str()}, {"ABCDEFG", fallback.c_str()},
      {"ABCDEFGHI", fallback.c_str()}, {"ABCD1234", fallback.c_str()}, {"ABCD EFG", fallback.c_str()},
      {"", fallback.c_str()},          {"\xC3\x84""BCDEFG", fallback.c_str()},
  };
  for (const Case& c : cases) {
    setenv(Scheduler::Tolvik::kEmulatorTokenVariable, c.value, 1);
    EXPECT_EQ(Scheduler::Tolvik::GetEmulatorToken(), c.token) << c.value;
  }
}

TEST_F(EmulatorTokenTest, ClientMadeWithTheSettingAcceptsIt) {
  setenv(Scheduler::Tolvik::kEmulatorTokenVariable, "LMNOPQRS", 1);
  const auto client = CreateTolvikSimpleClient(Scheduler::Tolvik::GetEmulatorToken());
  EXPECT_EQ(client->VerifyToken("LMNOPQRS", kAcceptAll), 0);
  EXPECT_EQ(client->VerifyToken("EMULATOR", kAcceptAll), 1);
}

}  // namespace
