// A deadline for test steps whose fault shows as a hang. While a HangWatchdog lives, a thread of
// its own waits for the deadline; Progress() moves the deadline on by the watchdog's limit. When
// the deadline passes, the watchdog prints what did not end (from `describe`, called on the
// watchdog's thread) and ends the process at once with status 1: a stuck thread cannot be joined,
// so the test cannot fail in the ordinary way, and the message reads in seconds instead of at
// CTest's timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace ScheduleTest {

class HangWatchdog {
 public:
  HangWatchdog(std::chrono::milliseconds limit, std::function<std::string()> describe)
      : limit_(limit), describe_(std::move(describe)), deadline_(std::chrono::steady_clock::now() + limit) {
    thread_ = std::thread([this] { Watch(); });
  }

  // For a fixed text.
  HangWatchdog(std::chrono::milliseconds limit, const std::string& what)
      : HangWatchdog(limit, [what] { return what; }) {}

  HangWatchdog(const HangWatchdog&) = delete;
  HangWatchdog& operator=(const HangWatchdog&) = delete;

  ~HangWatchdog() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  void Progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + limit_;
  }

 private:
  void Watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      const auto deadline = deadline_;
      if (cv_.wait_until(lock, deadline, [&] { return done_ || deadline_ != deadline; })) continue;
      const std::string what = describe_();
      std::fprintf(stderr, "\nwatchdog: no progress for %lld ms: %s did not end\n",
                   static_cast<long long>(limit_.count()), what.c_str());
      std::fflush(stderr);
      std::_Exit(1);
    }
  }

  const std::chrono::milliseconds limit_;
  const std::function<std::string()> describe_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::chrono::steady_clock::time_point deadline_;
  bool done_ = false;
  std::thread thread_;
};

}  // namespace ScheduleTest
