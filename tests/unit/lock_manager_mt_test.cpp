// The byte-range lock manager: descriptors opened, reused, parked and closed through the
// registry, locks seen from a child process, requests refused, waiters woken, and the choice
// of lock kind for CIFS files.
#include "product/core/common/lock_manager.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/lock_probe.h"

namespace {

using Common::Locks::ChooseFileObjectKind;
using Common::Locks::FileObjectKind;
using LockTest::ChildCanLock;

// Builds an absolute (SEEK_SET) record for one range and passes it to LinuxExRangeLock. With wait
// false a conflict comes back at once as -1 with errno EAGAIN; with wait true the calling thread
// blocks. A length of 0 means up to the end of the file, however far that moves.
int Lock(int fd, short type, off_t start, off_t length, bool wait = false) {
  struct flock record = {};
  record.l_type = type;
  record.l_whence = SEEK_SET;
  record.l_start = start;
  record.l_len = length;
  return LinuxExRangeLock(fd, wait ? F_SETLKW : F_SETLK, &record);
}

// Goes through Lock with wait left false. The start and length have to repeat those of the lock
// being released; a different pair inside the same range is refused with EINVAL.
int Unlock(int fd, off_t start, off_t length) { return Lock(fd, F_UNLCK, start, length); }

// Asks the kernel, not the registry, so a parked descriptor counts as open although it has already
// been given to LinuxExClose.
bool IsOpen(int fd) { return fcntl(fd, F_GETFD) != -1; }

// Gives each test a fresh 20-byte file and checks afterwards that the descriptor and registry
// counts are back where they started. A test body therefore has to close whatever it obtained from
// Get, or TearDown reports the leak.
class LockManagerTest : public ::testing::Test {
 protected:
  // The counts are taken after the file is written and before the test body opens anything, so
  // they form the baseline. The leading '0' of the contents lets a test recognise a read from
  // offset 0.
  void SetUp() override {
    path_ = dir_.Write("data", "0123456789abcdefghij");
    descriptors_ = LockTest::OpenDescriptorCount();
    files_ = Common::Locks::RegisteredFileCount();
  }
  void TearDown() override {
    EXPECT_EQ(LockTest::OpenDescriptorCount(), descriptors_) << "a descriptor was left open";
    EXPECT_EQ(Common::Locks::RegisteredFileCount(), files_) << "a file was left registered";
  }

  int Get(int flags = O_RDWR) { return Get(path_, flags); }
  // Uses EXPECT_GE because gtest's ASSERT macros cannot be used in a function that returns a
  // value; after a failed open the test goes on with a negative descriptor. The mode 0644 matters
  // only when flags make open create the file.
  int Get(const std::string& path, int flags) {
    const int fd = GetDescriptor(path.c_str(), flags, 0644);
    EXPECT_GE(fd, 0) << path << ": errno " << errno;
    return fd;
  }

  LockTest::ScratchDir dir_;
  std::string path_;
  size_t descriptors_ = 0;
  size_t files_ = 0;
};

// ---- Descriptors ----

TEST_F(LockManagerTest, ClosingOneOfTwoDescriptorsKeepsTheOthersLocks) {
  // Both descriptors name the same file, and only the second takes a lock. Under POSIX record-lock
  // rules, closing any descriptor of a file drops the locks the process holds on it, so a real
  // close of the first would release bytes 0 to 9.
  const int first = Get();
  const int second = Get();
  ASSERT_NE(first, second);
  ASSERT_EQ(Lock(second, F_WRLCK, 0, 10), 0);

  EXPECT_EQ(LinuxExClose(first), 0);
  EXPECT_TRUE(IsOpen(first)) << "parked, because closing it would drop the lock";
  // Asked through the second descriptor, since the first is no longer handed out; the count
  // belongs to the file the two share.
  EXPECT_EQ(Common::Locks::ParkedDescriptorCount(second), 1u);
  // The probe runs in another process because a process's own record locks do not conflict with
  // each other in the kernel.
  EXPECT_FALSE(ChildCanLock(path_, F_RDLCK, 0, 10));

  // The last close closes the parked descriptor too and forgets the file.
  EXPECT_EQ(LinuxExClose(second), 0);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 10));
}

TEST_F(LockManagerTest, ClosingADescriptorWithoutOtherLocksClosesIt) {
  const int first = Get();
  const int second = Get();
  ASSERT_EQ(Lock(first, F_WRLCK, 0, 10), 0);
  EXPECT_EQ(LinuxExClose(first), 0);  // releases its own range; nobody else holds one
  EXPECT_EQ(Common::Locks::ParkedDescriptorCount(second), 0u);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 10));
  // One above the baseline is the second descriptor alone, which shows that the first was really
  // closed and not parked.
  EXPECT_EQ(LockTest::OpenDescriptorCount(), descriptors_ + 1);
  EXPECT_EQ(LinuxExClose(second), 0);
}

TEST_F(LockManagerTest, ReopenWithTheSameAccessModeReusesTheParkedDescriptorRewound) {
  const int holder = Get();
  // This lock is what makes the later close park its descriptor; without a lock held elsewhere on
  // the file there would be nothing to reuse.
  ASSERT_EQ(Lock(holder, F_RDLCK, 0, 5), 0);
  const int first = Get(O_RDONLY);
  // Moves the offset away from 0 so that the rewind on reuse can be observed further down.
  ASSERT_EQ(lseek(first, 7, SEEK_SET), 7);
  ASSERT_EQ(LinuxExClose(first), 0);

  // Opened while the read-only descriptor is still parked, so a match that ignored the access mode
  // would hand it out here.
  const int other = Get(O_WRONLY);
  EXPECT_NE(other, first) << "another access mode opens anew";
  // O_CLOEXEC takes no part in the match. The parked descriptor was opened without it, so the flag
  // seen below must have been set at reuse.
  const int again = Get(O_RDONLY | O_CLOEXEC);
  EXPECT_EQ(again, first);
  EXPECT_EQ(lseek(again, 0, SEEK_CUR), 0);
  EXPECT_EQ(fcntl(again, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
  char c = 0;
  EXPECT_EQ(read(again, &c, 1), 1);
  EXPECT_EQ(c, '0');

  // The holder goes last: while it keeps its lock, the other two are parked when closed, and its
  // own close then has to close them as well. TearDown's counts confirm it.
  for (int fd : {other, again, holder}) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockManagerTest, OpensThatAskForMoreThanAnAccessModeNeverReuse) {
  const std::string link = dir_.File("link");
  ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
  const int holder = Get();
  ASSERT_EQ(Lock(holder, F_RDLCK, 0, 5), 0);

  const int parked = Get(O_RDWR);
  ASSERT_EQ(LinuxExClose(parked), 0);
  ASSERT_EQ(Common::Locks::ParkedDescriptorCount(holder), 1u);

  // No-follow is checked by open itself: the link is refused although the file it names has
  // a parked descriptor of the same access mode.
  errno = 0;
  EXPECT_EQ(GetDescriptor(link.c_str(), O_RDWR | O_NOFOLLOW, 0), -1);
  EXPECT_EQ(errno, ELOOP);

  // Exclusive creation of an existing file fails; it is not served by the parked descriptor.
  errno = 0;
  EXPECT_EQ(GetDescriptor(path_.c_str(), O_RDWR | O_CREAT | O_EXCL, 0644), -1);
  EXPECT_EQ(errno, EEXIST);

  // Truncation happens.
  const int truncating = Get(O_RDWR | O_TRUNC);
  // Only a real open can empty the file, so both the new number and the empty contents show that
  // the parked descriptor was passed over.
  EXPECT_NE(truncating, parked);
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "");

  // The plain open still gets the parked one.
  const int plain = Get(O_RDWR);
  // Getting the same number back shows that the two refused opens and the truncating one left the
  // parked descriptor in place.
  EXPECT_EQ(plain, parked);

  for (int fd : {truncating, plain, holder}) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockManagerTest, HardLinksShareOneFileObject) {
  const std::string other = dir_.File("hard");
  ASSERT_EQ(link(path_.c_str(), other.c_str()), 0);
  // Two paths lead to one inode. The write lock on bytes 0 to 9 taken through one name must refuse
  // a read lock on byte 5 through the other, so the file object cannot be keyed by path.
  const int a = Get(path_, O_RDWR);
  const int b = Get(other, O_RDWR);
  ASSERT_EQ(Lock(a, F_WRLCK, 0, 10), 0);
  errno = 0;
  EXPECT_EQ(Lock(b, F_RDLCK, 5, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(LinuxExClose(a), 0);
  EXPECT_EQ(LinuxExClose(b), 0);
}

TEST_F(LockManagerTest, CloseOfADescriptorNotHandedOutFailsAndLeavesItOpen) {
  // Opened directly with open, so the registry does not know it. A refused LinuxExClose must leave
  // it usable, and the test closes it with plain close.
  const int raw = open(path_.c_str(), O_RDONLY);
  ASSERT_GE(raw, 0);
  errno = 0;
  EXPECT_EQ(LinuxExClose(raw), -1);
  EXPECT_EQ(errno, EBADF);
  EXPECT_TRUE(IsOpen(raw));
  close(raw);

  const int fd = Get();
  ASSERT_EQ(LinuxExClose(fd), 0);
  errno = 0;
  EXPECT_EQ(LinuxExClose(fd), -1) << "already closed";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LockManagerTest, FailedOpensLeaveNothingBehind) {
  errno = 0;
  EXPECT_EQ(GetDescriptor(dir_.File("missing").c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(OpenDescriptorNoThrow(dir_.File("missing").c_str(), O_RDWR, 0), -1);
  EXPECT_EQ(errno, ENOENT);
  // An absolute zero, not a comparison with the baseline: neither failed open may leave an entry,
  // and this test holds no descriptor of its own.
  EXPECT_EQ(Common::Locks::RegisteredDescriptorCount(), 0u);
}

// ---- Requests ----

TEST_F(LockManagerTest, MalformedRequestsAreRefused) {
  const int fd = Get();
  struct Case {
    const char* what;
    int command;
    short whence;
    off_t start;
    off_t length;
    int error;
  };
  // Each row breaks one rule and differs from a valid request in little else. A negative length is
  // refused although fcntl itself would read start 100, length -10 as bytes 90 to 99. Start 100
  // with length LLONG_MAX would end beyond the largest off_t. The SEEK_END row uses F_SETLKW to
  // show that a malformed request fails without waiting.
  const Case cases[] = {
      {"query command", F_GETLK, SEEK_SET, 0, 10, EOPNOTSUPP},
      {"relative to the position", F_SETLK, SEEK_CUR, 0, 10, EOPNOTSUPP},
      {"relative to the end", F_SETLKW, SEEK_END, 0, 10, EOPNOTSUPP},
      {"negative start", F_SETLK, SEEK_SET, -1, 10, EINVAL},
      {"nothing left after the largest start", F_SETLK, SEEK_SET, LLONG_MAX, 0, EINVAL},
      {"negative length", F_SETLK, SEEK_SET, 100, -10, EINVAL},
      {"past the largest offset", F_SETLK, SEEK_SET, 100, LLONG_MAX, EINVAL},
  };
  for (const Case& c : cases) {
    struct flock record = {};
    record.l_type = F_WRLCK;
    record.l_whence = c.whence;
    record.l_start = c.start;
    record.l_len = c.length;
    errno = 0;
    EXPECT_EQ(LinuxExRangeLock(fd, c.command, &record), -1) << c.what;
    EXPECT_EQ(errno, c.error) << c.what;
  }
  errno = 0;
  EXPECT_EQ(LinuxExRangeLock(fd, F_SETLK, nullptr), -1);
  EXPECT_EQ(errno, EFAULT);
  // Start 0 with length 0 probes the whole file, so a lock left by any of the rows would make the
  // child fail.
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0)) << "nothing was locked";
  EXPECT_EQ(LinuxExClose(fd), 0);

  errno = 0;
  EXPECT_EQ(Lock(fd, F_RDLCK, 0, 1), -1) << "closed descriptor";
  EXPECT_EQ(errno, EBADF);
}

TEST_F(LockManagerTest, LengthZeroLocksUpToTheEndOfTheFile) {
  const int fd = Get();
  // Locks byte 4 and everything after it, leaving bytes 0 to 3 free for the child.
  ASSERT_EQ(Lock(fd, F_WRLCK, 4, 0), 0);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 4));
  // The offset lies far beyond the 20 bytes of the file, so the range is open-ended and does not
  // stop at the current size. The cast makes the shift happen in off_t, as 1 << 40 does not fit an
  // int.
  EXPECT_FALSE(ChildCanLock(path_, F_RDLCK, off_t(1) << 40, 1));
  errno = 0;
  EXPECT_EQ(Unlock(fd, 4, 100), -1) << "an unlock names exactly a locked range";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(Unlock(fd, 4, 0), 0);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));
  EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockManagerTest, DescriptorsOfOneFileLockAgainstEachOther) {
  const int a = Get();
  const int b = Get();
  // Read locks on bytes 0 to 9 and 5 to 14 overlap at 5 to 9 and are both granted. A write lock on
  // byte 8 then meets the other descriptor's read lock and gets EAGAIN.
  ASSERT_EQ(Lock(a, F_RDLCK, 0, 10), 0);
  EXPECT_EQ(Lock(b, F_RDLCK, 5, 10), 0);
  errno = 0;
  EXPECT_EQ(Lock(b, F_WRLCK, 8, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  errno = 0;
  // The range is already read-locked by this same descriptor, and a blocked call could not release
  // it. The request therefore fails at once with EDEADLK, despite asking to wait.
  EXPECT_EQ(Lock(a, F_WRLCK, 0, 10, /*wait=*/true), -1) << "would wait for itself";
  EXPECT_EQ(errno, EDEADLK);
  EXPECT_EQ(LinuxExClose(a), 0);
  EXPECT_EQ(LinuxExClose(b), 0);
}

// ---- Waiting ----

// A thread that takes a range with F_SETLKW through its own descriptor and holds it until told.
class Waiter {
 public:
  // The thread stores its result before it appends its id, so a test that has seen the id can read
  // the outcome. A refused request is reported in the same way as a granted one. The order vector,
  // its mutex and fd must outlive the thread.
  Waiter(int fd, short type, off_t start, off_t length, std::vector<int>* order, std::mutex* m, int id)
      : thread_([=] {
          result_ = Lock(fd, type, start, length, true);
          {
            std::lock_guard<std::mutex> lock(*m);
            order->push_back(id);
          }
          std::unique_lock<std::mutex> lock(mutex_);
          released_.wait(lock, [this] { return release_; });
          // A refused request owns no range, so only a granted one is unlocked.
          if (result_ == 0) Unlock(fd, start, length);
        }) {}
  // Joins the thread, so whatever blocks its request must be released before the Waiter goes out
  // of scope, or the destructor hangs. The tests put waiters in an inner block so that this join
  // comes before the descriptors are closed.
  ~Waiter() {
    Release();
    thread_.join();
  }
  // The flag is set under the mutex so that the wake-up cannot fall between the thread's check and
  // its wait. Calling it again, as the destructor does after an explicit release, changes nothing.
  void Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    release_ = true;
    released_.notify_all();
  }
  int result() const { return result_; }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool release_ = false;
  // Starts at 1, a value distinct from the 0 of a granted lock and the -1 of a refused one, so an
  // unfinished request cannot pass for either.
  std::atomic<int> result_{1};
  // Declared last because members are initialised in declaration order: the thread starts in the
  // constructor and uses the mutex, condition and flags at once.
  std::thread thread_;
};

// Adds the shared record of outcomes. Tests alternate between waiting for a request to queue up
// and waiting for an outcome, which fixes the order of events without sleeping.
class LockWaitTest : public LockManagerTest {
 protected:
  // Blocks until `count` requests wait on the file of fd (no time limit: the waits are
  // internal and certain to come).
  static void AwaitWaiters(int fd, size_t count) {
    while (Common::Locks::WaitingRequestCount(fd) != count) std::this_thread::yield();
  }
  // Blocks until `count` waiters reported their outcome.
  void AwaitOutcomes(size_t count) {
    // The mutex is given up before each yield; otherwise the waiters could not append their ids.
    for (;;) {
      {
        std::lock_guard<std::mutex> lock(orderMutex_);
        if (order_.size() >= count) return;
      }
      std::this_thread::yield();
    }
  }
  // Returns a copy taken under the mutex, so the comparison runs on a stable list while other
  // waiters may still report.
  std::vector<int> Order() {
    std::lock_guard<std::mutex> lock(orderMutex_);
    return order_;
  }

  std::mutex orderMutex_;
  std::vector<int> order_;
};

TEST_F(LockWaitTest, ExclusiveWaitersAreGrantedOnePerReleaseInArrivalOrder) {
  const int holder = Get();
  const int fd1 = Get();
  const int fd2 = Get();
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
  {
    Waiter first(fd1, F_WRLCK, 0, 10, &order_, &orderMutex_, 1);
    // Waiting for the first request to be queued before starting the second makes the arrival
    // order certain; thread start order alone would not.
    AwaitWaiters(holder, 1);
    Waiter second(fd2, F_WRLCK, 5, 10, &order_, &orderMutex_, 2);
    AwaitWaiters(holder, 2);

    ASSERT_EQ(Unlock(holder, 0, 10), 0);
    AwaitOutcomes(1);
    EXPECT_EQ(Order(), std::vector<int>({1}));
    // The first waiter now holds bytes 0 to 9 and the second wants 5 to 14, so they clash at 5 to
    // 9 and the second stays queued until the first lets go.
    EXPECT_EQ(Common::Locks::WaitingRequestCount(holder), 1u) << "the second still conflicts";

    first.Release();
    AwaitOutcomes(2);
    EXPECT_EQ(Order(), std::vector<int>({1, 2}));
    EXPECT_EQ(first.result(), 0);
    EXPECT_EQ(second.result(), 0);
  }
  for (int fd : {holder, fd1, fd2}) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockWaitTest, OneReleaseWakesEveryCompatibleSharedWaiter) {
  const int holder = Get();
  std::vector<int> fds;
  for (int i = 0; i < 3; ++i) fds.push_back(Get());
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 100), 0);
  {
    std::vector<std::unique_ptr<Waiter>> waiters;
    for (int i = 0; i < 3; ++i) {
      // The ranges are bytes 0 to 49, 10 to 59 and 20 to 69. They overlap each other, so one
      // unlock can satisfy all three only because they are shared.
      waiters.push_back(std::make_unique<Waiter>(fds[i], F_RDLCK, i * 10, 50, &order_,
                                                 &orderMutex_, i));
      AwaitWaiters(holder, static_cast<size_t>(i) + 1);
    }
    ASSERT_EQ(Unlock(holder, 0, 100), 0);
    AwaitOutcomes(3);
    // Only the number is checked: the three threads wake together and may report in any order.
    EXPECT_EQ(Order().size(), 3u);
    for (const auto& waiter : waiters) EXPECT_EQ(waiter->result(), 0);
    // The waiters still hold their ranges here, which together cover bytes 0 to 69. Another
    // process may read-lock them but not write-lock them.
    EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 0, 70));
    EXPECT_TRUE(ChildCanLock(path_, F_RDLCK, 0, 70));
  }
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));
  EXPECT_EQ(LinuxExClose(holder), 0);
  for (int fd : fds) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockWaitTest, ALaterWaiterWhoseRangeIsFreeGoesBeforeAnEarlierOneThatStillConflicts) {
  const int left = Get();
  const int right = Get();
  const int fd1 = Get();
  const int fd2 = Get();
  ASSERT_EQ(Lock(left, F_WRLCK, 0, 10), 0);
  ASSERT_EQ(Lock(right, F_WRLCK, 20, 10), 0);
  {
    // Wants bytes 0 to 29 and so is blocked by both holders, at 0 to 9 and at 20 to 29. The narrow
    // request is blocked by the left one alone.
    Waiter wide(fd1, F_WRLCK, 0, 30, &order_, &orderMutex_, 1);
    AwaitWaiters(left, 1);
    Waiter narrow(fd2, F_RDLCK, 0, 10, &order_, &orderMutex_, 2);
    AwaitWaiters(left, 2);

    ASSERT_EQ(Unlock(left, 0, 10), 0);
    AwaitOutcomes(1);
    EXPECT_EQ(Order(), std::vector<int>({2}));
    // The wide request now needs two things: the narrow waiter's bytes 0 to 9 and the right
    // holder's 20 to 29. It is granted once both are gone, in whichever order that happens.
    narrow.Release();
    ASSERT_EQ(Unlock(right, 20, 10), 0);
    AwaitOutcomes(2);
    EXPECT_EQ(Order(), std::vector<int>({2, 1}));
    EXPECT_EQ(wide.result(), 0);
  }
  for (int fd : {left, right, fd1, fd2}) EXPECT_EQ(LinuxExClose(fd), 0);
}

TEST_F(LockWaitTest, AWaiterWhoseOwnDescriptorTookAConflictingRangeIsRefused) {
  const int holder = Get();
  const int fd = Get();
  ASSERT_EQ(Lock(holder, F_WRLCK, 0, 10), 0);
  {
    Waiter waiter(fd, F_WRLCK, 0, 20, &order_, &orderMutex_, 1);
    AwaitWaiters(holder, 1);
    // Bytes 15 to 19 are free, as the holder has only 0 to 9, so this is granted at once. It lies
    // inside the queued request for 0 to 19, which would from then on wait for its own descriptor.
    ASSERT_EQ(Lock(fd, F_RDLCK, 15, 5), 0);  // the waiter's own descriptor, another thread
    ASSERT_EQ(Unlock(holder, 0, 10), 0);
    AwaitOutcomes(1);
    EXPECT_EQ(waiter.result(), -1);
    // The refused request has left the queue, while the range taken by the main thread survives
    // and can still be unlocked below.
    EXPECT_EQ(Common::Locks::WaitingRequestCount(holder), 0u);
    EXPECT_EQ(Unlock(fd, 15, 5), 0);
  }
  for (int d : {holder, fd}) EXPECT_EQ(LinuxExClose(d), 0);
}

TEST_F(LockWaitTest, ThreadsLockingAndClosingConcurrentlyLeaveNothingOpen) {
  constexpr int kThreads = 6;
  constexpr int kRounds = 200;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Odd rounds open read-only and take a read lock, even rounds open read-write and take a
        // write lock, because fcntl demands write access for F_WRLCK.
        const int fd = GetDescriptor(path_.c_str(), (round % 2) != 0 ? O_RDONLY : O_RDWR, 0);
        if (fd < 0) {
          ++failures;
          continue;
        }
        const short type = (round % 2) != 0 ? F_RDLCK : F_WRLCK;
        // Starts fall between 0 and 15, so the four-byte ranges of different threads often overlap
        // and stay within the 20-byte file. Thread 5 in round 199 gets (35 + 199) % 16 = 10, that
        // is bytes 10 to 13. A thread holds at most one range while it waits, so no cycle of waits
        // can form.
        const off_t start = (t * 7 + round) % 16;
        if (Lock(fd, type, start, 4, /*wait=*/true) == 0 && (round % 3) != 0) {
          if (Unlock(fd, start, 4) != 0) ++failures;
        }
        if (LinuxExClose(fd) != 0) ++failures;  // also releases what round % 3 kept
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // Failures are counted in an atomic and checked once, after the threads have been joined.
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(Common::Locks::RegisteredDescriptorCount(), 0u);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));
}

// ---- Choice of lock kind ----

TEST(LockKindChoice, CifsFilesGetRangesOnlyInsideANetworkMountDirectory) {
  const std::string prefix = "/run/.mnt_net_";
  const uint64_t cifs = Common::Locks::kCifsMagic;
  struct Case {
    uint64_t type;
    const char* path;
    FileObjectKind kind;
  };
  // A CIFS path must begin with the prefix and have a slash somewhere after it; the name between
  // them may be empty, as in the third row. The comparison is textual, so another spelling of the
  // directory does not match. The row with the upper 32 bits set is still treated as CIFS. For the
  // last two types the path makes no difference.
  const Case cases[] = {
      {cifs, "/run/.mnt_net_share/file", FileObjectKind::kWindows},
      {cifs, "/run/.mnt_net_share/sub/file", FileObjectKind::kWindows},
      {cifs, "/run/.mnt_net_/file", FileObjectKind::kWindows},
      {cifs, "/run/.mnt_net_share", FileObjectKind::kWindowsNoRanges},  // the directory itself
      {cifs, "/run/.mnt_net", FileObjectKind::kWindowsNoRanges},
      {cifs, "/run/mnt_net_share/file", FileObjectKind::kWindowsNoRanges},
      {cifs, "/var/run/.mnt_net_share/file", FileObjectKind::kWindowsNoRanges},  // as written
      {cifs, "run/.mnt_net_share/file", FileObjectKind::kWindowsNoRanges},       // relative
      {cifs, "/mnt/share/file", FileObjectKind::kWindowsNoRanges},
      {0xFFFFFFFFFF534D42ull, "/run/.mnt_net_share/file", FileObjectKind::kWindows},
      {0xEF53, "/run/.mnt_net_share/file", FileObjectKind::kPosix},
      {0x01021994, "/mnt/share/file", FileObjectKind::kPosix},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseFileObjectKind(c.type, c.path, prefix), c.kind) << c.path << " " << c.type;
  }
}

TEST(LockKindChoice, NetworkMountPrefixIsTheCanonicalRunDirectory) {
  const std::string& prefix = Common::Locks::NetworkMountPrefix();
  const std::string tail = "/.mnt_net_";
  // Guards the subtraction below: the sizes are unsigned, so a prefix shorter than the tail would
  // wrap around and make substr throw.
  ASSERT_GT(prefix.size(), tail.size());
  EXPECT_EQ(prefix.substr(prefix.size() - tail.size()), tail);
  EXPECT_EQ(prefix[0], '/');
  // Compares addresses, not contents, so both calls must return a reference to the same string
  // object.
  EXPECT_EQ(&prefix, &Common::Locks::NetworkMountPrefix()) << "computed once";
}

TEST(LockKindChoice, OnlyPlainAccessModesMayReuseAParkedDescriptor) {
  // O_CLOEXEC is allowed because it can be set on a descriptor that is already open.
  for (int flags : {O_RDONLY, O_WRONLY, O_RDWR, O_RDWR | O_CLOEXEC}) {
    EXPECT_TRUE(Common::Locks::IsReusableOpen(flags)) << flags;
  }
  // These flags ask open to check or change something, or give the descriptor a property beyond
  // its access mode, which a parked one may lack. One extra flag is enough to rule reuse out, even
  // O_EXCL without O_CREAT.
  for (int flags : {O_RDWR | O_TRUNC, O_RDWR | O_CREAT, O_RDWR | O_EXCL, O_RDONLY | O_NOFOLLOW,
                    O_WRONLY | O_APPEND, O_RDONLY | O_DIRECTORY, O_RDWR | O_SYNC}) {
    EXPECT_FALSE(Common::Locks::IsReusableOpen(flags)) << flags;
  }
}

}  // namespace
