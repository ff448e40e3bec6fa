// The exports that build a message of their own (the log-on request, the shutdown text) take no
// lock of the handle: they finish while another thread holds it, and they run beside requests on
// the block's own message from other threads.
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "product/schedule/ver2/lib/connection.h"
#include "support/service_state_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint32_t kAnswer = 5;

class NoLock : public ServiceStateTest {
 protected:
  void SetUp() override {
    ServiceStateTest::SetUp();
    std::lock_guard<std::mutex> lock(state->mutex);
    state->logon_answer = kAnswer;
  }

  // The log-on request's answer (0 when it gave none).
  uint32_t Logon(const std::u16string& password) {
    uint32_t answer = 0;
    ScheduleLogonUserWithElevation(handle(), u"domain", u"user", password.c_str(), &answer, nullptr);
    return answer;
  }
};

struct OwnMessageExport {
  const char* name;
  std::function<bool()> call;  // true when the call succeeded
};

TEST_F(NoLock, OwnMessageExportsFinishWhileTheHandleIsHeld) {
  const std::vector<OwnMessageExport> exports = {
      {"LogonUserWithElevation", [this] { return Logon(u"held") == kAnswer; }},
      {"SetShutdownText", [this] { return ScheduleSetShutdownText(handle(), 1, u"bye", nullptr, 0) == 1; }},
  };
  for (const OwnMessageExport& e : exports) {
    SCOPED_TRACE(e.name);
    std::unique_lock<std::mutex> held(connection->mutex);
    auto done = std::async(std::launch::async, e.call);
    // A guard against a hang only: the call must finish while the handle's mutex is held.
    ASSERT_EQ(done.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_TRUE(done.get());
  }
}

TEST_F(NoLock, LogonsFromSeveralThreadsBesideRequestsOnTheBlock) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 15;
  std::vector<std::thread> threads;
  std::vector<int> answered(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([this, t, &answered] {
      for (int i = 0; i < kRounds; ++i) {
        const std::u16string password = u"secret-" + std::u16string(1, char16_t(u'a' + t + i));
        if (Logon(password) == kAnswer) ++answered[t];
      }
    });
  }
  int flag_rounds = 0;
  for (int i = 0; i < kRounds; ++i) {
    uint32_t flags = 0;
    const bool set = ScheduleSetLogFlags(handle(), uint32_t(i), nullptr) == 1;
    if (set && ScheduleGetLogFlags(handle(), &flags, nullptr) == 1 && flags == uint32_t(i)) ++flag_rounds;
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(flag_rounds, kRounds);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answered[t], kRounds) << t;
  EXPECT_FALSE(ContainsText16(&connection->message, sizeof connection->message, u"secret-"));
}

}  // namespace
