// Change notification of POSIX directories: the poll step and interval, and the poller thread
// seeing changes of temporary directories, re-arming, removal and switching off while a
// notification is in progress.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "product/core/common/text.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/unix/posix_poller.h"
#include "support/temp_tree.h"

namespace {

using testing_support::TempTree;

// What the callbacks of one test saw; shared with the poller thread.
struct Probe {
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  std::string lastPath;
  bool sawPosixDir = false;
  bool destroyed = false;

  // Waits until the predicate holds (with the mutex held); false when it never did.
  bool WaitUntil(const std::function<bool()>& predicate,
                 std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, limit, predicate);
  }
  int Calls() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
};

class RecordingCallback : public NotificationCallback {
 public:
  explicit RecordingCallback(std::shared_ptr<Probe> probe, std::function<void(i_dir*)> extra = nullptr)
      : probe_(std::move(probe)), extra_(std::move(extra)) {}
  ~RecordingCallback() override {
    std::lock_guard<std::mutex> lock(probe_->mutex);
    probe_->destroyed = true;
    probe_->changed.notify_all();
  }
  void OnChange(i_dir* changed) override {
    if (extra_) extra_(changed);
    std::lock_guard<std::mutex> lock(probe_->mutex);
    ++probe_->calls;
    std::string path;
    if (changed != nullptr && changed->GetPath() != nullptr) Common::Utf16ToUtf8(path, changed->GetPath());
    probe_->lastPath = path;
    probe_->sawPosixDir = dynamic_cast<posix_dir*>(changed) != nullptr;
    probe_->changed.notify_all();
  }

 private:
  std::shared_ptr<Probe> probe_;
  std::function<void(i_dir*)> extra_;
};

// Gives the directory a new modification time (distinct for every call).
void Touch(const std::string& path) {
  static std::atomic<int64_t> next{1500000000};
  const timespec t{static_cast<time_t>(next.fetch_add(1)), 0};
  const timespec times[2] = {t, t};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Changes the directory until the probe has seen one more call than before: the first poll of
// a watch only records the time, and when that poll happens is the poller's business.
bool ChangeUntilNotified(const std::string& path, Probe& probe) {
  const int before = probe.Calls();
  for (int attempt = 0; attempt < 200; ++attempt) {
    Touch(path);
    if (probe.WaitUntil([&] { return probe.calls > before; }, std::chrono::milliseconds(250))) return true;
  }
  return false;
}

// ---- The poll step and the interval ----

TEST(NotificationPoll, IntervalSpreadsThePollsOverAboutASecond) {
  struct Case {
    uint32_t armed;
    uint32_t milliseconds;
  };
  for (const Case& c : {Case{1, 1000}, Case{3, 333}, Case{4, 250}, Case{10, 100}, Case{11, 100}, Case{20, 100},
                        Case{1000, 100}}) {
    EXPECT_EQ(NotificationPollInterval(c.armed), c.milliseconds) << c.armed << " armed";
  }
}

TEST(NotificationPoll, FirstPollOnlyRecordsAndEveryLaterDifferenceNotifies) {
  struct Step {
    PolledTime now;
    bool notifies;
  };
  const Step steps[] = {
      {{100, 5}, false},      // the first poll, whatever it finds
      {{100, 5}, false},      // unchanged
      {{100, 6}, true},       // nanoseconds differ
      {{100, 6}, false},
      {kStatFailed, true},    // the directory disappeared
      {kStatFailed, false},   // still gone
      {{200, 0}, true},       // and came back
      {{201, 0}, true},       // seconds differ
  };
  NotificationWatch watch;
  for (const Step& step : steps) {
    EXPECT_EQ(RecordPoll(watch, step.now), step.notifies) << step.now.seconds << "." << step.now.nanoseconds;
    EXPECT_EQ(watch.savedSeconds, step.now.seconds);
    EXPECT_EQ(watch.savedNanoseconds, step.now.nanoseconds);
  }

  NotificationWatch vanished;  // a directory missing at its first poll is no change either
  EXPECT_FALSE(RecordPoll(vanished, kStatFailed));
  EXPECT_TRUE(RecordPoll(vanished, {1, 0}));
}

// ---- The poller thread ----

class PollerTest : public ::testing::Test {
 protected:
  void SetUp() override { tree.MakeDir("watched"); }
  std::string Watched() const { return tree.Path("watched"); }

  TempTree tree;
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
};

TEST_F(PollerTest, ChangeIsReportedOnceUntilTheWatchIsArmedAgain) {
  posix_dir dir(Watched());
  auto* callback = new RecordingCallback(probe);
  dir.EnableNotification(callback);
  EXPECT_FALSE(dir.HasError());
  EXPECT_TRUE(IsNotificationArmed(dir));
  EXPECT_EQ(callback->refs.load(), 2u);

  ASSERT_TRUE(ChangeUntilNotified(Watched(), *probe));
  EXPECT_FALSE(IsNotificationArmed(dir));
  {
    std::lock_guard<std::mutex> lock(probe->mutex);
    EXPECT_EQ(probe->lastPath, Watched() + "/");
    EXPECT_TRUE(probe->sawPosixDir);
  }

  // A change while disarmed is not reported ...
  tree.WriteFile("watched/second", "x");
  Touch(Watched());
  // ... until re-arming, and then at the following poll, because the saved time is that of
  // the notification. Meanwhile a second watch proves that the poller kept polling.
  tree.MakeDir("probe");
  auto otherProbe = std::make_shared<Probe>();
  posix_dir other(tree.Path("probe"));
  auto* otherCallback = new RecordingCallback(otherProbe);
  other.EnableNotification(otherCallback);
  ReleaseCallback(otherCallback);
  ASSERT_TRUE(ChangeUntilNotified(tree.Path("probe"), *otherProbe));
  EXPECT_EQ(probe->Calls(), 1);

  dir.RearmNotification();
  ASSERT_TRUE(probe->WaitUntil([&] { return probe->calls == 2; }));
  EXPECT_EQ(probe->Calls(), 2);

  ReleaseCallback(callback);  // the watch still holds its reference
  EXPECT_FALSE(probe->destroyed);
}

TEST_F(PollerTest, CallbackCanRearmFromInsideOnChange) {
  posix_dir dir(Watched());
  auto* callback = new RecordingCallback(probe, [](i_dir* changed) { changed->RearmNotification(); });
  dir.EnableNotification(callback);
  ReleaseCallback(callback);
  ASSERT_TRUE(ChangeUntilNotified(Watched(), *probe));
  EXPECT_TRUE(IsNotificationArmed(dir));
  ASSERT_TRUE(ChangeUntilNotified(Watched(), *probe));
  EXPECT_GE(probe->Calls(), 2);
}

TEST_F(PollerTest, RemovalAndReturnOfTheDirectoryAreBothChanges) {
  posix_dir dir(Watched());
  auto* callback = new RecordingCallback(probe);
  dir.EnableNotification(callback);
  ReleaseCallback(callback);
  ASSERT_TRUE(ChangeUntilNotified(Watched(), *probe));  // the watch has been polled

  dir.RearmNotification();
  ASSERT_EQ(rmdir(Watched().c_str()), 0);
  ASSERT_TRUE(probe->WaitUntil([&] { return probe->calls == 2; }));

  ASSERT_EQ(mkdir(Watched().c_str(), 0755), 0);
  dir.RearmNotification();
  ASSERT_TRUE(probe->WaitUntil([&] { return probe->calls == 3; }));
}

TEST_F(PollerTest, SwitchingOffDuringOnChangeFreesTheWatchOnlyAfterTheCallback) {
  auto* owner = new posix_dir(Watched());
  bool aliveDuringCallback = false;
  auto* callback = new RecordingCallback(probe, [&](i_dir* changed) {
    delete owner;  // the owner switches notification off while it is in progress
    {
      std::lock_guard<std::mutex> lock(probe->mutex);
      aliveDuringCallback = !probe->destroyed;
    }
    changed->RearmNotification();  // the shared watch still knows what it watches
  });
  owner->EnableNotification(callback);
  ReleaseCallback(callback);  // only the watch holds the callback now

  ASSERT_TRUE(ChangeUntilNotified(Watched(), *probe));
  ASSERT_TRUE(probe->WaitUntil([&] { return probe->destroyed; }));
  EXPECT_TRUE(aliveDuringCallback);
  EXPECT_EQ(probe->Calls(), 1);
}

TEST_F(PollerTest, SwitchingOffReleasesTheCallbackAndANewCallbackReplacesTheOld) {
  posix_dir dir(Watched());
  dir.EnableNotification(nullptr);  // nothing to switch off
  EXPECT_FALSE(dir.HasError());
  EXPECT_EQ(dir.Watch(), nullptr);

  auto first = std::make_shared<Probe>();
  auto* one = new RecordingCallback(first);
  auto* two = new RecordingCallback(probe);
  dir.EnableNotification(one);
  dir.EnableNotification(two);
  EXPECT_EQ(one->refs.load(), 1u);
  EXPECT_EQ(two->refs.load(), 2u);
  ReleaseCallback(one);
  EXPECT_TRUE(first->destroyed);

  dir.EnableNotification(nullptr);
  EXPECT_EQ(dir.Watch(), nullptr);
  EXPECT_FALSE(dir.HasError());
  EXPECT_EQ(two->refs.load(), 1u);
  ReleaseCallback(two);
  EXPECT_TRUE(probe->destroyed);
}

TEST_F(PollerTest, DestroyingTheDirectorySwitchesNotificationOff) {
  auto* callback = new RecordingCallback(probe);
  {
    posix_dir dir(Watched());
    dir.EnableNotification(callback);
    EXPECT_EQ(callback->refs.load(), 2u);
  }
  EXPECT_EQ(callback->refs.load(), 1u);
  ReleaseCallback(callback);
  EXPECT_TRUE(probe->destroyed);
}

TEST_F(PollerTest, ManyWatchesOnSeveralThreadsEachSeeTheirChange) {
  constexpr int kDirs = 12;
  std::vector<std::shared_ptr<Probe>> probes;
  std::vector<std::unique_ptr<posix_dir>> dirs;
  for (int i = 0; i < kDirs; ++i) {
    tree.MakeDir("d" + std::to_string(i));
    probes.push_back(std::make_shared<Probe>());
    dirs.push_back(std::make_unique<posix_dir>(tree.Path("d" + std::to_string(i))));
  }
  std::vector<std::thread> threads;
  for (int i = 0; i < kDirs; ++i) {
    threads.emplace_back([&, i] {
      auto* callback = new RecordingCallback(probes[i]);
      dirs[i]->EnableNotification(callback);
      ReleaseCallback(callback);
      EXPECT_TRUE(ChangeUntilNotified(tree.Path("d" + std::to_string(i)), *probes[i])) << i;
    });
  }
  for (std::thread& t : threads) t.join();
  dirs.clear();
  // The last reference goes with the directory object, or with the end of a notification
  // still in progress.
  for (int i = 0; i < kDirs; ++i) EXPECT_TRUE(probes[i]->WaitUntil([&] { return probes[i]->destroyed; })) << i;
}

// ---- After the poller was stopped ----

// Exit codes of SwitchOnAfterTheStop: 0 when every step behaved, else the failing step.
int SwitchOnAfterTheStop() {
  int failed = 0;
  {
    TempTree tree;
    tree.MakeDir("before");
    tree.MakeDir("after");
    auto probe = std::make_shared<Probe>();
    posix_dir before(tree.Path("before"));
    auto* first = new RecordingCallback(probe);
    before.EnableNotification(first);
    if (before.HasError()) failed = 1;

    StopNotificationThread();

    // A directory without a watch: no watch is made and the callback is not kept.
    posix_dir after(tree.Path("after"));
    auto* second = new RecordingCallback(probe);
    after.EnableNotification(second);
    if (failed == 0 && after.LastError().Code() != 0x40007u) failed = 2;
    if (failed == 0 && (after.Watch() != nullptr || second->refs.load() != 1u)) failed = 3;
    ReleaseCallback(second);

    // A directory whose watch outlived the poller: switching on again fails the same way.
    auto* third = new RecordingCallback(probe);
    before.EnableNotification(third);
    if (failed == 0 && before.LastError().Code() != 0x40007u) failed = 4;
    if (failed == 0 && third->refs.load() != 1u) failed = 5;
    ReleaseCallback(third);

    // Switching off still works.
    before.EnableNotification(nullptr);
    if (failed == 0 && (before.HasError() || before.Watch() != nullptr)) failed = 6;
    ReleaseCallback(first);
  }
  return failed;
}

TEST(PollerStopped, SwitchingOnAfterTheStopFailsInsteadOfNeverPolling) {
  // The stop is for good, so it happens in a process of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::_Exit(SwitchOnAfterTheStop()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
