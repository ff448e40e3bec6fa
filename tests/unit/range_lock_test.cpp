// Per-file range locks over local files: conflicts between descriptors of one process, what
// the operating system is asked for (seen from a child process), and the three kinds.
#include "product/core/common/range_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/lock_probe.h"

namespace {

using Common::Locks::CreateFileObject;
using Common::Locks::FileObject;
using Common::Locks::FileObjectKind;
using Common::Locks::kLockExclusive;
using Common::Locks::kLockShared;
using Common::Locks::kMaxOffset;
using LockTest::ChildCanFlock;
using LockTest::ChildCanLock;

// Each test works on a 200-byte scratch file with one FileObject and as many descriptors of the
// file as it opens. Record locks belong to a process, so two descriptors here never conflict at
// the operating system. Conflicts between them must come from the FileObject itself, and what was
// really locked is visible only to a child process.
class RangeLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path_ = dir_.Write("data", std::string(200, 'x'));
    // Counted after the file is written and before a test opens anything, so every later surplus
    // is a descriptor the test or the FileObject left open.
    baseline_ = LockTest::OpenDescriptorCount();
  }
  void TearDown() override {
    // The object goes first, while the descriptors it may still hold locks on are open. It also
    // closes its parked descriptors, which the count below would otherwise report as leaked.
    file_.reset();
    for (int fd : fds_) close(fd);
    EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_);
  }

  // A descriptor of the file that the fixture closes at the end.
  int Open(int flags = O_RDWR) {
    const int fd = open(path_.c_str(), flags);
    EXPECT_GE(fd, 0);
    fds_.push_back(fd);
    return fd;
  }
  // A second call destroys the previous object, so a reference from an earlier call must not be
  // used after it.
  FileObject& Make(FileObjectKind kind) {
    file_ = CreateFileObject(kind);
    return *file_;
  }

  LockTest::ScratchDir dir_;
  std::string path_;
  size_t baseline_ = 0;
  std::vector<int> fds_;
  std::unique_ptr<FileObject> file_;
};

// The ranges are [0, 100) and [50, 150), which share [50, 100). Each probe spans both: a write
// lock fails on either shared lock, while a read lock fits beside them.
TEST_F(RangeLockTest, OverlappingSharedRangesOfTwoDescriptorsBothGranted) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  EXPECT_EQ(file.LockRegion(a, 0, 100, kLockShared, false), 0);
  EXPECT_EQ(file.LockRegion(b, 50, 100, kLockShared, false), 0);
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 0, 150));
  EXPECT_TRUE(ChildCanLock(path_, F_RDLCK, 0, 150));
}

TEST_F(RangeLockTest, ExclusiveOverlappingAnotherDescriptorsRangeIsRefused) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  // Descriptor a holds [10, 30). The refused request is [25, 35), which overlaps it in [25, 30);
  // the later [30, 40) and [0, 10) meet it at its ends without sharing a byte.
  ASSERT_EQ(file.LockRegion(a, 10, 20, kLockShared, false), 0);
  errno = 0;
  EXPECT_EQ(file.LockRegion(b, 25, 10, kLockExclusive, false), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(file.HolderCount(b, 25, 10), 0u) << "a refused request leaves nothing behind";
  // Ranges that only touch do not overlap.
  EXPECT_EQ(file.LockRegion(b, 30, 10, kLockExclusive, false), 0);
  EXPECT_EQ(file.LockRegion(b, 0, 10, kLockExclusive, false), 0);
}

TEST_F(RangeLockTest, SharedRequestAgainstAnExclusiveRangeIsRefused) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(file.LockRegion(a, 0, kMaxOffset, kLockExclusive, false), 0);
  errno = 0;
  // Byte 1000 lies past the end of the 200-byte file. Ranges are compared as numbers, whatever the
  // file's size, so the request still conflicts.
  EXPECT_EQ(file.LockRegion(b, 1000, 1, kLockShared, false), -1);
  EXPECT_EQ(errno, EAGAIN);
}

// The last argument of LockRegion asks it to wait. When the blocking range belongs to the same
// descriptor, a waiting request fails with EDEADLK and is not queued, and one that does not wait
// gets the usual EAGAIN. The shared hold survives both refusals.
TEST_F(RangeLockTest, ConflictWithOwnDescriptorIsRefusedAtOnceEvenWhenWaiting) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 10, kLockShared, false), 0);
  errno = 0;
  EXPECT_EQ(file.LockRegion(a, 0, 10, kLockExclusive, true), -1);  // an upgrade would wait for itself
  EXPECT_EQ(errno, EDEADLK);
  EXPECT_EQ(file.WaiterCount(), 0u);
  errno = 0;
  EXPECT_EQ(file.LockRegion(a, 5, 10, kLockExclusive, false), -1);
  EXPECT_EQ(errno, EAGAIN);
  EXPECT_EQ(file.HolderCount(a, 0, 10), 1u);
}

// The operating system does not count repeated record locks: one unlock would drop the range
// however often it was locked. The count therefore lives in the FileObject, and the range goes
// back to the system when it falls from 1 to 0.
TEST_F(RangeLockTest, SameSharedRangeTwiceIsCountedAndReleasedByTheLastUnlock) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 100, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(a, 0, 100, kLockShared, false), 0);
  EXPECT_EQ(file.HolderCount(a, 0, 100), 2u);

  EXPECT_EQ(file.UnlockRegion(a, 0, 100), 0);
  EXPECT_EQ(file.HolderCount(a, 0, 100), 1u);
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 0, 100)) << "still held at the operating system";

  EXPECT_EQ(file.UnlockRegion(a, 0, 100), 0);
  EXPECT_EQ(file.HolderCount(a, 0, 100), 0u);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 100));
}

TEST_F(RangeLockTest, ReleaseGivesBackOnlyWhatNoOtherRangeCovers) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 100, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(b, 40, 20, kLockShared, false), 0);
  // Unlocking all of [0, 100) at the operating system would also drop b's lock, because both
  // belong to this process. Only [0, 40) and [60, 100) may be released; the probe of byte 59
  // checks the last byte of b's [40, 60).
  ASSERT_EQ(file.UnlockRegion(a, 0, 100), 0);

  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 40));
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 60, 40));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 40, 20));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 59, 1));
}

TEST_F(RangeLockTest, ReleaseWithSeveralCoveringRangesKeepsEachOfThem) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  const int c = Open();
  ASSERT_EQ(file.LockRegion(a, 10, 80, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(b, 0, 20, kLockShared, false), 0);   // reaches in from the left
  ASSERT_EQ(file.LockRegion(c, 50, 60, kLockShared, false), 0);  // reaches out to the right
  // What is released is [10, 90) less b's [0, 20) and c's [50, 110). Bytes 19 and 50 are the ones
  // on either side of the gap, and 89 is the last byte of the released range, still covered by c.
  ASSERT_EQ(file.UnlockRegion(a, 10, 80), 0);

  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 20, 30));   // the only gap: [20, 50)
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 19, 1));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 50, 1));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 89, 1));
}

TEST_F(RangeLockTest, UnlockMustNameExactlyALockedRange) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 100, kLockExclusive, false), 0);
  struct Case {
    int fd;
    int64_t start;
    int64_t length;
  };
  // In turn: too short, too long, starting one byte late, and the right range on a descriptor that
  // does not hold it. An unlock cannot split or shrink a range, and the holder is part of the
  // match.
  for (const Case& c : {Case{a, 0, 50}, Case{a, 0, 101}, Case{a, 1, 99}, Case{b, 0, 100}}) {
    errno = 0;
    EXPECT_EQ(file.UnlockRegion(c.fd, c.start, c.length), -1);
    EXPECT_EQ(errno, EINVAL);
  }
  EXPECT_EQ(file.HolderCount(a, 0, 100), 1u);
  // The range is exclusive, so even a read lock from the child fails while it is intact.
  EXPECT_FALSE(ChildCanLock(path_, F_RDLCK, 0, 100));
}

// For fcntl a length of zero means up to the end of the file, however far it grows. The child must
// see exactly that form, not a length of kMaxOffset, with this process as the owner.
TEST_F(RangeLockTest, WholeFileRangeIsPassedToFcntlAsLengthZero) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  ASSERT_EQ(file.LockRegion(a, 0, kMaxOffset, kLockExclusive, false), 0);
  const LockTest::SeenLock seen = LockTest::ChildSeesLock(path_, 0, 0);
  EXPECT_EQ(seen.type, F_WRLCK);
  EXPECT_EQ(seen.start, 0);
  EXPECT_EQ(seen.length, 0);
  EXPECT_EQ(seen.pid, getpid());

  ASSERT_EQ(file.UnlockRegion(a, 0, kMaxOffset), 0);
  EXPECT_EQ(LockTest::ChildSeesLock(path_, 0, 0).type, F_UNLCK);
}

// Nothing in the FileObject conflicts with this request, so the refusal comes from fcntl. The
// range must then be absent from the bookkeeping too, or it would block later requests without any
// lock behind it.
TEST_F(RangeLockTest, OperatingSystemRefusalLeavesNoRange) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int readOnly = Open(O_RDONLY);
  errno = 0;
  EXPECT_EQ(file.LockRegion(readOnly, 0, 10, kLockExclusive, false), -1);  // F_WRLCK needs write access
  EXPECT_EQ(errno, EBADF);
  EXPECT_EQ(file.HolderCount(readOnly, 0, 10), 0u);
  EXPECT_FALSE(file.HasHeldRanges());
}

// Unlike the POSIX kind, this one does not spare the parts that other descriptors still cover.
// After a's unlock, b's [40, 60) has no lock at the operating system.
TEST_F(RangeLockTest, WindowsKindReleasesExactlyTheRange) {
  FileObject& file = Make(FileObjectKind::kWindows);
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 100, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(b, 40, 20, kLockShared, false), 0);
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 0, 100));
  ASSERT_EQ(file.UnlockRegion(a, 0, 100), 0);
  // The whole [0, 100) went back to the operating system; the bookkeeping keeps b's range.
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 100));
  EXPECT_EQ(file.HolderCount(b, 40, 20), 1u);
  errno = 0;
  // The request for [45, 50) falls inside b's range. The system has nothing left to refuse it
  // with, so EAGAIN comes from the bookkeeping.
  EXPECT_EQ(file.LockRegion(a, 45, 5, kLockExclusive, false), -1);
  EXPECT_EQ(errno, EAGAIN);
}

// flock locks and record locks do not see each other on a local file. The same file can thus be
// refused to a child's flock and be free for its fcntl lock, which shows which of the two calls
// was made.
TEST_F(RangeLockTest, NoRangesKindLocksTheWholeFileWithFlock) {
  FileObject& file = Make(FileObjectKind::kWindowsNoRanges);
  const int a = Open();
  ASSERT_EQ(file.LockRegion(a, 0, kMaxOffset, kLockExclusive, false), 0);
  EXPECT_FALSE(ChildCanFlock(path_, LOCK_SH));
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0)) << "no record lock is taken";
  ASSERT_EQ(file.UnlockRegion(a, 0, kMaxOffset), 0);
  EXPECT_TRUE(ChildCanFlock(path_, LOCK_EX));

  ASSERT_EQ(file.LockRegion(a, 0, kMaxOffset, kLockShared, false), 0);
  EXPECT_TRUE(ChildCanFlock(path_, LOCK_SH));
  EXPECT_FALSE(ChildCanFlock(path_, LOCK_EX));
}

TEST_F(RangeLockTest, NoRangesKindRefusesPartialRanges) {
  FileObject& file = Make(FileObjectKind::kWindowsNoRanges);
  const int a = Open();
  // The first range starts at 0 but stops short; the second reaches kMaxOffset but starts at 10.
  // Both ends must match the whole file for this kind to accept a request.
  for (const auto& range : {std::pair<int64_t, int64_t>{0, 100}, {10, kMaxOffset - 10}}) {
    errno = 0;
    EXPECT_EQ(file.LockRegion(a, range.first, range.second, kLockShared, false), -1);
    EXPECT_EQ(errno, EOPNOTSUPP);
  }
  EXPECT_FALSE(file.HasHeldRanges());
  EXPECT_TRUE(ChildCanFlock(path_, LOCK_EX));
}

TEST_F(RangeLockTest, ReleaseAllHeldByDropsEveryHoldOfThatDescriptorOnly) {
  FileObject& file = Make(FileObjectKind::kPosix);
  const int a = Open();
  const int b = Open();
  ASSERT_EQ(file.LockRegion(a, 0, 10, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(a, 0, 10, kLockShared, false), 0);
  ASSERT_EQ(file.LockRegion(a, 100, 10, kLockExclusive, false), 0);
  ASSERT_EQ(file.LockRegion(b, 5, 10, kLockShared, false), 0);
  // One call drops both counts of [0, 10) as well as the exclusive [100, 110). Bytes 5 to 9 were
  // also covered by b's [5, 15), so just [0, 5) of the first range becomes free.
  file.ReleaseAllHeldBy(a);
  EXPECT_EQ(file.HolderCount(a, 0, 10), 0u);
  EXPECT_EQ(file.HolderCount(a, 100, 10), 0u);
  EXPECT_EQ(file.HolderCount(b, 5, 10), 1u);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 5));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 5, 10));
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 100, 10));
}

TEST_F(RangeLockTest, ParkedDescriptorsAreReusedByFlagsAndClosedByCloseFds) {
  FileObject& file = Make(FileObjectKind::kPosix);
  // Opened directly and not through Open(), because parking hands them to the FileObject; TearDown
  // would close them a second time.
  const int readOnly = open(path_.c_str(), O_RDONLY);
  const int readWrite = open(path_.c_str(), O_RDWR);
  const int appending = open(path_.c_str(), O_RDWR | O_APPEND);
  ASSERT_GE(appending, 0);
  file.Park(readOnly, O_RDONLY);
  file.Park(appending, O_RDWR | O_APPEND);
  file.Park(readWrite, O_RDWR);
  EXPECT_EQ(file.ParkedCount(), 3u);

  // Flags must match exactly: a parked O_RDWR descriptor could write, but it does not serve a
  // request for O_WRONLY. Taking a descriptor removes it, so the second O_RDWR request finds none,
  // and it is parked again for CloseFds to close.
  EXPECT_EQ(file.TakeParked(O_WRONLY), -1);
  EXPECT_EQ(file.TakeParked(O_RDWR), readWrite) << "the appending descriptor is not a plain one";
  EXPECT_EQ(file.TakeParked(O_RDWR), -1);
  file.Park(readWrite, O_RDWR);

  file.CloseFds();
  EXPECT_EQ(file.ParkedCount(), 0u);
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_);
}

TEST_F(RangeLockTest, DestructionClosesParkedDescriptors) {
  FileObject& file = Make(FileObjectKind::kWindows);
  file.Park(open(path_.c_str(), O_WRONLY), O_WRONLY);
  file.Park(open(path_.c_str(), O_RDONLY), O_RDONLY);
  // Both descriptors are open and owned by the object alone, so the return to the baseline can
  // only come from its destructor.
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_ + 2);
  file_.reset();
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_);
}

}  // namespace
