// Process-wide state built on first use while threads race for it: the message catalogue and
// the random device. Each test runs in a process of its own under CTest.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "product/core/common/message.h"
#include "product/core/common/random.h"

namespace {

constexpr int kThreads = 8;

template <typename F>
void RunTogether(F body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ++ready;
      while (ready.load() < kThreads) std::this_thread::yield();
      body(i);
    });
  }
  for (auto& t : threads) t.join();
}

TEST(FirstUse, ConcurrentFirstLookupsAllAnswerTheLoadedText) {
  std::vector<const char16_t*> answers(kThreads, nullptr);
  RunTogether([&](int i) { answers[size_t(i)] = Common::LookupMessage(Common::Msg::kSchedulingError); });
  ASSERT_NE(answers[0], nullptr);
  EXPECT_EQ(std::u16string(answers[0]), u"Scheduling error.");
  for (const char16_t* answer : answers) EXPECT_EQ(answer, answers[0]);
}

TEST(FirstUse, ADeviceIsOpenedOnceWhenThreadsRaceForIt) {
  Common::detail::RandomDevice device("/dev/urandom");
  std::vector<std::vector<uint8_t>> buffers(kThreads, std::vector<uint8_t>(16, 0));
  RunTogether([&](int i) { Common::detail::FillRandom(device, buffers[size_t(i)].data(), 16); });
  EXPECT_EQ(device.OpenAttempts(), 1);
  for (size_t i = 1; i < buffers.size(); ++i) EXPECT_NE(buffers[i], buffers[0]);
  device.Close();
  // The process's own device, raced for the same way.
  RunTogether([&](int i) { Common::GetRandomBytes(buffers[size_t(i)].data(), 16); });
  for (size_t i = 1; i < buffers.size(); ++i) EXPECT_NE(buffers[i], buffers[0]);
}

}  // namespace
