// The POSIX file: reading, writing, seeking, truncation, the sticky last error, byte-range
// locks seen from a child process, the requests, and the lock manager's trace lines.
#include "product/core/file/unix/posix_file.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/core/common/lock_manager.h"
#include "product/core/common/message.h"
#include "support/lock_probe.h"

namespace {

using LockTest::ChildCanLock;

// Compared by exact text with the file name stored in each error's location, so it has to match
// what the file layer records there.
const char* kSource = "product/core/file/unix/posixsp";

// The error's message when the catalogue is loaded (an empty expectation otherwise).
std::u16string MessageOr(const Common::Error& error, const char16_t* expected) {
  // With no catalogue the expected text itself is returned, so the caller's comparison succeeds
  // and the rest of the error can still be checked.
  return Common::LookupMessage(0) == nullptr ? std::u16string(expected) : error.Message();
}

// Checks a two-level chain: the head holds the operation's code, place and message, and its reason
// holds the errno value under the parameter "code". A fatal assertion in here ends only this
// helper; the calling test goes on.
void ExpectError(const Common::Error& error, uint32_t code, const char* function,
                 const char16_t* message, int posixError) {
  ASSERT_NE(error.head(), nullptr);
  EXPECT_EQ(error.Code(), code);
  EXPECT_STREQ(error.head()->location.file, kSource);
  EXPECT_STREQ(error.head()->location.function, function);
  EXPECT_EQ(MessageOr(error, message), message);
  const Common::Error reason = error.Reason();
  ASSERT_NE(reason.head(), nullptr);
  EXPECT_EQ(reason.Code(), Common::kPosixErrorCode);
  EXPECT_EQ(reason.GetNumberParam("code"), static_cast<uint64_t>(posixError));
}

// Every test starts with a fresh ten-byte file in which the digit at each offset equals the
// offset, so "456789" can only come from a read at position 4. Files are owned by files_, which
// lets TearDown close them before it counts descriptors.
class PosixFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Common::LookupMessage(0);  // the catalogue, once loaded, keeps its archive open
    path_ = dir_.Write("data", "0123456789");
    // Taken last, after the catalogue and the data file have been dealt with, so a higher count
    // later comes from the test itself.
    baseline_ = LockTest::OpenDescriptorCount();
  }
  void TearDown() override {
    // The files must be destroyed before the count; as members they would otherwise outlive
    // TearDown and be reported as leaks.
    files_.clear();
    EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_) << "a descriptor was left open";
  }

  posix_file& Open(int flags = O_RDWR, bool shared = true) { return Open(path_, flags, shared); }
  // Returns a reference to an object held through a unique_ptr, so it stays valid when files_
  // grows and moves its pointers. The check is a non-fatal EXPECT because ASSERT cannot be used in
  // a function that returns a value.
  posix_file& Open(const std::string& path, int flags, bool shared) {
    const int fd = OpenDescriptorNoThrow(path.c_str(), flags, 0644);
    EXPECT_GE(fd, 0) << path << ": errno " << errno;
    files_.push_back(std::make_unique<posix_file>(fd, shared));
    return *files_.back();
  }
  // Finds the file by address and destroys it, which runs its close. The caller's reference
  // dangles afterwards, while references to the other files stay good. A file not in the list is
  // ignored.
  void Close(posix_file& file) {
    for (auto it = files_.begin(); it != files_.end(); ++it) {
      if (it->get() == &file) {
        files_.erase(it);
        return;
      }
    }
  }

  LockTest::ScratchDir dir_;
  std::string path_;
  size_t baseline_ = 0;
  std::vector<std::unique_ptr<posix_file>> files_;
};

// ---- Reading, writing, seeking ----

TEST_F(PosixFileTest, ReadStopsAtTheEndOfTheFileWithoutError) {
  posix_file& file = Open(O_RDONLY);
  char buffer[32] = {};
  // A start value no read here can produce: the zero seen after the empty read must have been
  // stored by Read.
  uint64_t done = 99;
  file.Read(buffer, 0, done);
  EXPECT_EQ(done, 0u);
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  // Asks for 32 bytes with 6 left after position 4; the short count is the only sign of the end,
  // and the next read gives 0.
  file.Read(buffer, sizeof buffer, done);
  EXPECT_EQ(done, 6u);
  EXPECT_EQ(std::string(buffer, 6), "456789");
  file.Read(buffer, sizeof buffer, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.HasError());

  // The exact-length read turns the short count into "The end of the file has been reached."
  file.Rewind();
  // Eleven is one more than the file holds, the smallest length that must fail from the start.
  EXPECT_FALSE(ReadExact(file, buffer, 11));
  EXPECT_EQ(file.LastError().Code(), FileError::kEndOfFile);
}

TEST_F(PosixFileTest, WriteSeekTruncateAndSize) {
  posix_file& file = Open(O_RDWR);
  uint64_t done = 0;
  EXPECT_EQ(file.SeekEnd(0), 10u);
  // Written at position 10, the old end, so the file grows to 13 bytes, the size checked below.
  file.Write("abc", 3, done);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(file.SeekBegin(2), 2u);
  EXPECT_EQ(file.SeekCurrent(3), 5u);
  EXPECT_EQ(file.GetSize(), 13u);
  EXPECT_EQ(file.SeekCurrent(0), 5u) << "GetSize leaves the position where it was";
  // Counted from the new end: 13 - 3 = 10.
  EXPECT_EQ(file.SeekEnd(-3), 10u);
  // Cuts the file to 4 while the position is still 10, beyond the new end; the size has to come
  // out as 4 regardless of the position.
  file.Truncate(4);
  file.Flush();
  EXPECT_EQ(file.GetSize(), 4u);
  EXPECT_EQ(file.Rewind(), 0u);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "0123");
}

TEST_F(PosixFileTest, AFullDiskGivesAShortWriteWithoutError) {
  // Writes to /dev/full fail with ENOSPC. Write reports that as zero bytes done and holds no
  // error; only WriteExact, which needs the full length, turns the short count into kDiskFull.
  posix_file& file = Open("/dev/full", O_WRONLY, true);
  uint64_t done = 99;
  file.Write("abc", 3, done);
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(file.HasError());
  EXPECT_FALSE(WriteExact(file, "abc", 3));
  EXPECT_EQ(file.LastError().Code(), FileError::kDiskFull);
}

TEST_F(PosixFileTest, TheFileSizeLimitGivesAShortWriteWithoutError) {
  // In a child: the limit and the ignored SIGXFSZ must not outlive the case.
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The default action of SIGXFSZ would kill the child at the limit; when it is ignored, the
    // system call reports the condition to the caller instead.
    signal(SIGXFSZ, SIG_IGN);
    // The file has 10 bytes and may grow to 12, so of the six bytes "abcdef" only "ab" fits and
    // done must be 2.
    const struct rlimit limit = {12, 12};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
    const int fd = OpenDescriptorNoThrow(path_.c_str(), O_WRONLY, 0);
    if (fd < 0) _exit(4);
    posix_file file(fd, true);
    file.SeekEnd(0);
    uint64_t done = 0;
    file.Write("abcdef", 6, done);
    // _exit leaves the child without running the fixture's teardown or the test runner's exit
    // handlers, which belong to the parent. Codes 3 and 4 mean the setup failed, 1 means the write
    // behaved differently.
    _exit(done == 2 && !file.HasError() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "0123456789ab");
}

// Each block opens its own file because the first error is held: a second failure on the same
// object would not replace it.
TEST_F(PosixFileTest, FailuresCarryTheOperationsCodeMessageAndLocation) {
  {
    posix_file& file = Open(O_WRONLY);
    char buffer[4];
    uint64_t done = 99;
    file.Read(buffer, 4, done);
    EXPECT_EQ(done, 0u);
    ExpectError(file.LastError(), FileError::kRead, "Read", u"Error occurred while reading the file.",
                EBADF);
  }
  {
    posix_file& file = Open(O_RDONLY);
    uint64_t done = 99;
    file.Write("x", 1, done);
    EXPECT_EQ(done, 0u);
    ExpectError(file.LastError(), FileError::kWrite, "Write",
                u"Error occurred while writing the file.", EBADF);
  }
  {
    posix_file& file = Open(O_RDONLY);
    // On Linux ftruncate answers EINVAL for a descriptor not open for writing, unlike write, which
    // answers EBADF.
    file.Truncate(1);
    ExpectError(file.LastError(), FileError::kWrite, "Truncate",
                u"Error occurred while writing the file.", EINVAL);
  }
  {
    posix_file& file = Open(O_RDONLY);
    // A failed seek returns 0, the same value as a successful move to the start, so callers have
    // to look at the error to tell them apart.
    EXPECT_EQ(file.SeekBegin(-1), 0u);
    ExpectError(file.LastError(), FileError::kSeek, "Seek",
                u"Error occurred while searching in the file.", EINVAL);
  }
  {
    posix_file& file = Open(O_RDONLY);
    // 10 - 100 would be position -90, which lseek refuses with EINVAL.
    EXPECT_EQ(file.SeekEnd(-100), 0u);
    ExpectError(file.LastError(), FileError::kSeek, "Seek",
                u"Error occurred while searching in the file.", EINVAL);
  }
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "0123456789");
}

TEST_F(PosixFileTest, AHeldErrorStopsEverythingButTheSeeks) {
  posix_file& file = Open(O_RDWR);
  file.SeekBegin(-1);
  ASSERT_EQ(file.LastError().Code(), FileError::kSeek);
  // Keeping the node's address lets the later check prove that the very same error is still held,
  // not a new one with an equal code.
  const Common::ErrorNode* held = file.LastError().head();

  char buffer[4] = {};
  uint64_t done = 99;
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  file.Write("zz", 2, done);
  EXPECT_EQ(done, 0u);
  // Would empty the file if it were carried out; the contents check at the end of the test shows
  // that neither this nor the write took effect.
  file.Truncate(0);
  file.Flush();
  ioctl_request append{kIoctlSetAppendMode};
  file.IOCTL(append);
  file.LockExclusive(0, 10, false);
  file.Unlock(0, 10);
  EXPECT_EQ(file.LastError().head(), held) << "the first error stays";
  // Length 0 covers everything from offset 0 on, so success here means LockExclusive set no lock
  // at all.
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));

  EXPECT_EQ(file.SeekBegin(6), 6u) << "seeks still move";
  EXPECT_EQ(file.SeekCurrent(0), 6u);
  EXPECT_EQ(file.GetSize(), 10u);

  // Taking the error hands it over and clears it, after which Read works again from position 6,
  // where the seek left it.
  EXPECT_EQ(TakeLastError(file).Code(), FileError::kSeek);
  EXPECT_FALSE(file.HasError());
  file.Read(buffer, 4, done);
  EXPECT_EQ(std::string(buffer, done), "6789");
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "0123456789");
}

// ---- Locks ----

TEST_F(PosixFileTest, RangeLocksAreSeenByAnotherProcess) {
  posix_file& file = Open(O_RDWR);
  // The arguments are offset, length and whether to wait: this locks bytes 2, 3 and 4.
  file.LockExclusive(2, 3, false);
  ASSERT_FALSE(file.HasError());
  // Byte 4 is the last locked one, and an exclusive lock refuses even a read lock. Bytes 5 to 9
  // just behind it must be free, which pins down the end of the range.
  EXPECT_FALSE(ChildCanLock(path_, F_RDLCK, 4, 1));
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 5, 5));
  file.Unlock(2, 3);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));

  file.LockShared(0, 0, true);  // up to the end of the file
  ASSERT_FALSE(file.HasError());
  // Offset 1000 lies far past the ten bytes of data: a lock of length 0 has no upper end. Being
  // shared, it lets other readers in and keeps writers out.
  EXPECT_TRUE(ChildCanLock(path_, F_RDLCK, 1000, 1));
  EXPECT_FALSE(ChildCanLock(path_, F_WRLCK, 1000, 1));
  file.Unlock(0, 0);
  EXPECT_FALSE(file.HasError());
}

// The kernel never sets fcntl locks of one process against each other, so these refusals have to
// come from the process's own record of its locks.
TEST_F(PosixFileTest, LocksOfTwoFilesOfOneProcessConflict) {
  posix_file& a = Open(O_RDWR);
  posix_file& b = Open(O_RDONLY);
  a.LockExclusive(0, 10, false);
  // Bytes 5 to 14 overlap the exclusive range 0 to 9 in 5 to 9. Without waiting, the conflict is
  // reported as EAGAIN.
  b.LockShared(5, 10, false);
  ExpectError(b.LastError(), FileError::kLockFailed, "DoLockFileHandle",
              u"Failed to lock the file.", EAGAIN);
  // The only lock in the way is the caller's own, so a wait could not end; EDEADLK is expected in
  // place of a hang.
  a.LockShared(0, 10, true);  // waits for itself: refused at once
  ExpectError(a.LastError(), FileError::kLockFailed, "DoLockFileHandle",
              u"Failed to lock the file.", EDEADLK);
}

// The kernel accepts an unlock of a range that is not locked, so EINVAL here shows that the holds
// are tracked above fcntl.
TEST_F(PosixFileTest, UnlockOfARangeNeverLockedFails) {
  posix_file& file = Open(O_RDWR);
  file.Unlock(0, 5);
  ExpectError(file.LastError(), FileError::kLockFailed, "DoLockFileHandle",
              u"Failed to lock the file.", EINVAL);
}

TEST_F(PosixFileTest, WithoutSharedAccessTheLockOperationsDoNothing) {
  posix_file& file = Open(O_RDWR, /*shared=*/false);
  file.LockExclusive(0, 10, false);
  file.LockShared(20, 10, true);
  // With shared access this unlock of an unheld range would fail; the absence of an error shows
  // that the call is skipped.
  file.Unlock(40, 10);
  EXPECT_FALSE(file.HasError());
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));
}

// Closing any descriptor of a file drops all fcntl locks the process has on that file. A
// descriptor closed while another object holds a lock is therefore kept open, reused by a later
// open, and really closed once the last file goes.
TEST_F(PosixFileTest, ClosingOneFileKeepsTheOtherFilesLocksAndTheLastCloseClosesAll) {
  posix_file& reader = Open(O_RDONLY);
  posix_file& writer = Open(O_RDWR);
  writer.LockExclusive(0, 4, false);
  ASSERT_FALSE(writer.HasError());
  Close(reader);
  EXPECT_FALSE(ChildCanLock(path_, F_RDLCK, 0, 4)) << "closing the reader kept the lock";
  // Two above the baseline: the writer's descriptor and the one the closed reader left behind.
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_ + 2) << "the reader's descriptor is parked";

  posix_file& again = Open(O_RDONLY);  // served by the parked descriptor
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_ + 2);
  char c = 0;
  uint64_t done = 0;
  again.Read(&c, 1, done);
  EXPECT_EQ(c, '0');
  Close(again);
  Close(writer);
  // Closing the writer, the last open file, releases its lock and the parked descriptor together.
  EXPECT_EQ(LockTest::OpenDescriptorCount(), baseline_);
  EXPECT_TRUE(ChildCanLock(path_, F_WRLCK, 0, 0));
}

// ---- Requests ----

TEST_F(PosixFileTest, AppendModeRequestMakesWritesGoToTheEnd) {
  posix_file& file = Open(O_RDWR);
  ioctl_request request{kIoctlSetAppendMode};
  file.IOCTL(request);
  ASSERT_FALSE(file.HasError());
  // The seek succeeds but does not decide where the data goes: with append mode on, each write
  // lands at the end, so "X" becomes the eleventh byte.
  file.SeekBegin(0);
  uint64_t done = 0;
  file.Write("X", 1, done);
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "0123456789X");
}

// O_APPEND belongs to the open file and survives for as long as the descriptor is kept. A parked
// descriptor handed out again with the flag still set would send the next user's writes to the
// end.
TEST_F(PosixFileTest, AppendModeOfAParkedDescriptorDoesNotReachTheNextOpen) {
  posix_file& holder = Open(O_RDWR);
  holder.LockShared(0, 4, false);
  ASSERT_FALSE(holder.HasError());
  posix_file& appender = Open(O_RDWR);
  ioctl_request request{kIoctlSetAppendMode};
  appender.IOCTL(request);
  ASSERT_FALSE(appender.HasError());
  Close(appender);  // kept open for the holder's lock

  posix_file& next = Open(O_RDWR);
  EXPECT_EQ(fcntl(next.descriptor(), F_GETFL) & O_APPEND, 0);
  // Positions 0 and 1 must be overwritten, giving "XY23456789"; with a leftover append flag the
  // result would be "0123456789XY".
  next.SeekBegin(0);
  uint64_t done = 0;
  next.Write("XY", 2, done);
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(LockTest::ReadWholeFile(path_), "XY23456789");
}

// The outcome of a device request travels in the request itself, as result and errno, so a refusal
// does not block the file's later operations.
TEST_F(PosixFileTest, DeviceControlStoresResultAndErrorWithoutAnError) {
  posix_file& file = Open(O_RDWR);
  uioc_request request{};
  request.code = kIoctlDeviceControl;
  request.request = 0x7fff1234;  // no such request
  request.argument = 0;
  file.IOCTL(request);
  EXPECT_EQ(request.result, -1);
  EXPECT_EQ(request.error, ENOTTY);
  EXPECT_FALSE(file.HasError());

  int pending = -1;
  // Cleared so that the -1 and ENOTTY of the first request cannot be taken for the second one's
  // answer.
  request = uioc_request{};
  request.code = kIoctlDeviceControl;
  // For a regular file this gives the bytes between the position and the end: 10, as nothing has
  // been read yet.
  request.request = FIONREAD;
  request.argument = reinterpret_cast<uint64_t>(&pending);
  file.IOCTL(request);
  EXPECT_EQ(request.result, 0);
  EXPECT_EQ(request.error, 0);
  EXPECT_EQ(pending, 10);
}

TEST_F(PosixFileTest, FileTimesRequestSetsAccessAndModificationTimes) {
  posix_file& file = Open(O_RDWR);
  sftm_request request{};
  request.code = kIoctlSetFileTimes;
  // Milliseconds since 1970, split into whole seconds and a rest: 1600000000123 gives 1600000000 s
  // and 123 ms, stored as 123000000 ns. The two times differ so that swapped fields would show.
  request.first = 1600000000123;   // modification
  request.second = 42;             // not used
  request.third = 1500000000999;   // access
  file.IOCTL(request);
  ASSERT_FALSE(file.HasError());
  struct stat st;
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 123000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
  EXPECT_EQ(st.st_atim.tv_nsec, 999000000);
}

// The nanosecond part must lie between 0 and 999999999, so the seconds are rounded down: -1500 ms
// is -2 s plus 500 ms. Plain C++ division would give -1 s and a negative rest of -500 ms.
TEST_F(PosixFileTest, FileTimesRequestFloorsTimesBefore1970) {
  // {milliseconds, seconds, nanoseconds}: floored as Python's divmod(ms, 1000) gives them.
  const struct {
    int64_t ms;
    time_t seconds;
    long nanoseconds;
  } cases[] = {
      {-1, -1, 999000000},
      {-1000, -1, 0},
      {-1500, -2, 500000000},
      {-86400001, -86401, 999000000},
      {-631151999999, -631152000, 1000000},  // 1950-01-01 00:00:00.001
  };
  posix_file& file = Open(O_RDWR);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ms);
    sftm_request request{};
    request.code = kIoctlSetFileTimes;
    request.first = c.ms;
    request.third = c.ms;
    file.IOCTL(request);
    ASSERT_FALSE(file.HasError());
    struct stat st;
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, c.seconds);
    EXPECT_EQ(st.st_mtim.tv_nsec, c.nanoseconds);
    EXPECT_EQ(st.st_atim.tv_sec, c.seconds);
    EXPECT_EQ(st.st_atim.tv_nsec, c.nanoseconds);
  }
}

TEST_F(PosixFileTest, FreeRangeRequestPunchesAHoleAndKeepsTheSize) {
  // Three blocks of 64 KiB, of which the middle one is freed. Offset and length are multiples of
  // the usual file system block sizes, so whole blocks can be released.
  const std::string big = dir_.Write("big", std::string(3 * 65536, 'y'));
  posix_file& file = Open(big, O_RDWR, true);
  sdat_request request{};
  request.code = kIoctlFreeRange;
  request.offset = 65536;
  request.length = 65536;
  file.IOCTL(request);
  // Only kNotSupported skips the test; any other error falls through to the assertion below and
  // fails it.
  if (file.HasError() && file.LastError().Code() == FileError::kNotSupported) {
    GTEST_SKIP() << "the file system cannot punch holes";
  }
  ASSERT_FALSE(file.HasError());
  const std::string contents = LockTest::ReadWholeFile(big);
  // Checked fatally first, because substr throws when its start lies beyond the end of the string.
  ASSERT_EQ(contents.size(), 3u * 65536);
  EXPECT_EQ(contents.substr(0, 65536), std::string(65536, 'y'));
  EXPECT_EQ(contents.substr(65536, 65536), std::string(65536, '\0'));
  EXPECT_EQ(contents.substr(2 * 65536), std::string(65536, 'y'));
}

TEST_F(PosixFileTest, SectorRequestReportsAHoleAsAllOnes) {
  const std::string sparse = dir_.File("sparse");
  {
    const int fd = open(sparse.c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // A single byte at offset 1 MiB leaves everything in front of it unwritten, so the start of
    // the file is a hole.
    ASSERT_EQ(pwrite(fd, "d", 1, 1 << 20), 1);
    // File systems may delay block allocation until data is written out; syncing settles the block
    // map before it is queried.
    fsync(fd);
    close(fd);
  }
  posix_file& file = Open(sparse, O_RDONLY, true);
  gsec_request request{};
  request.code = kIoctlGetSector;
  // A non-zero start value, so that the 0 expected below must have been stored by the request.
  request.flag = 7;
  file.IOCTL(request);
  if (file.HasError()) {
    EXPECT_EQ(file.LastError().Code(), FileError::kNotSupported);
    GTEST_SKIP() << "no block map on this file system";
  }
  EXPECT_EQ(request.sector, ~uint64_t(0));
  EXPECT_GT(request.sectorsLeft, 0u);
  EXPECT_EQ(request.flag, 0);
}

TEST_F(PosixFileTest, InodeFlagsRequestsReadAndWriteTheFlags) {
  posix_file& file = Open(O_RDWR);
  gufl_request get{};
  get.code = kIoctlGetInodeFlags;
  file.IOCTL(get);
  if (file.HasError()) {
    // The code and errno are taken from the error itself, since they depend on the file system.
    // What is really checked is the function name, the message that goes with the code, and that
    // the reason is a POSIX error.
    ExpectError(file.LastError(), file.LastError().Code(), "IOCTL",
                file.LastError().Code() == FileError::kNotSupported
                    ? u"The operation is not supported."
                    : u"Error occurred while writing the file.",
                static_cast<int>(file.LastError().Reason().GetNumberParam("code")));
    GTEST_SKIP() << "no inode flags on this file system";
  }
  sufl_request set{};
  set.code = kIoctlSetInodeFlags;
  // Added to the flags just read, so that the ones already set on the file are passed back along
  // with the new one.
  set.flags = get.flags | FS_NODUMP_FL;
  file.IOCTL(set);
  if (file.HasError()) GTEST_SKIP() << "the file system keeps no dump flag";
  gufl_request again{};
  again.code = kIoctlGetInodeFlags;
  file.IOCTL(again);
  EXPECT_NE(again.flags & FS_NODUMP_FL, 0u);
}

TEST_F(PosixFileTest, UnknownRequestIsNotSupported) {
  posix_file& file = Open(O_RDONLY);
  ioctl_request request{IoctlCode("ZZZZ")};
  file.IOCTL(request);
  EXPECT_EQ(file.LastError().Code(), FileError::kNotSupported);
}

// ---- Trace of the lock manager ----

constexpr const char* kBegin = "--- scenario begins";
// Both markers are matched as whole lines by RunTraceScenario, so they have to be printed without
// any prefix.
constexpr const char* kEnd = "--- scenario ends";

// Runs in a fresh process started by RunTraceScenario (the trace level is read once per
// process): locks, unlocks and closes through the whole stack, writing the trace to stderr.
TEST(PosixFileTraceScenario, InAFreshProcessOnly) {
  // Only RunTraceScenario sets this variable; in an ordinary run of the test program the scenario
  // is skipped.
  const char* path = getenv("LOCKS_TRACE_SCENARIO");
  if (path == nullptr) GTEST_SKIP() << "run by the trace tests in a child process";
  // The catalogue is read through the file layer too: load it first, and mark where the
  // scenario's own lines begin and end.
  Common::LookupMessage(0);
  fprintf(stderr, "%s\n", kBegin);
  const int fd = OpenDescriptorNoThrow(path, O_RDWR, 0);
  ASSERT_GE(fd, 0);
  {
    // The inner scope destroys the file before the end marker is printed, so the trace lines of
    // the close count as part of the scenario.
    posix_file file(fd, true);
    // The holds on the range go 1, 2, 1, 0 over the two locks and the first two unlocks, which
    // leaves nothing for the third unlock to release.
    file.LockShared(0, 10, false);
    file.LockShared(0, 10, false);
    file.Unlock(0, 10);
    file.Unlock(0, 10);
    file.Unlock(0, 10);  // not held any more: an error line
  }
  fprintf(stderr, "%s\n", kEnd);
}

struct TraceRun {
  pid_t pid = 0;
  std::vector<std::string> lines;  // without the "<seconds>:" at the front
  bool timesInRange = true;
};

// Runs the scenario in a child with its stderr sent to a file, then returns the lines between the
// markers. A null level removes the variable from the environment; an empty one sets it to an
// empty value.
TraceRun RunTraceScenario(const std::string& path, const char* level) {
  LockTest::ScratchDir out;
  const std::string errFile = out.File("stderr");
  TraceRun run;
  // Together with the time taken after the wait, this brackets the seconds that may stand at the
  // front of the trace lines.
  const time_t before = time(nullptr);
  run.pid = fork();
  if (run.pid == 0) {
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int nul = open("/dev/null", O_WRONLY);
    if (err < 0 || nul < 0) _exit(3);
    dup2(err, 2);
    dup2(nul, 1);
    if (level != nullptr) {
      setenv("LX_SUPP_LOG", level, 1);
    } else {
      unsetenv("LX_SUPP_LOG");
    }
    setenv("LOCKS_TRACE_SCENARIO", path.c_str(), 1);
    // Starting the program anew discards the state copied by fork, including a trace level that
    // was already read. The filter limits the new process to the scenario, and the environment
    // carries the path and the level.
    execl("/proc/self/exe", "posix_file_test", "--gtest_filter=PosixFileTraceScenario.*",
          static_cast<char*>(nullptr));
    // Reached only when execl fails; the parent then reports status 4.
    _exit(4);
  }
  int status = 0;
  waitpid(run.pid, &status, 0);
  const time_t after = time(nullptr);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  std::istringstream text(LockTest::ReadWholeFile(errFile));
  std::string line;
  bool inside = false;
  while (std::getline(text, line)) {
    // A marker switches collecting on or off and is not kept; output before the first or after the
    // last is dropped, such as what loading the catalogue or the test runner prints.
    if (line == kBegin || line == kEnd) {
      inside = line == kBegin;
      continue;
    }
    if (!inside) continue;
    const size_t colon = line.find(':');
    const long long seconds = atoll(line.substr(0, colon).c_str());
    if (colon == std::string::npos || seconds < before || seconds > after) run.timesInRange = false;
    // Cuts at the first colon only: "1700000000:[12:12] text" becomes "[12:12] text", with the
    // colon between the brackets kept. A line without a colon is kept whole and marks the times as
    // wrong.
    run.lines.push_back(colon == std::string::npos ? line : line.substr(colon + 1));
  }
  return run;
}

class LockTraceTest : public PosixFileTest {};

// The trace names files by their resolved path, which differs from path_ if the scratch directory
// is reached through a symbolic link. If realpath fails, the path is used as given; its result is
// allocated and must be freed.
std::string Canonical(const std::string& path) {
  char* resolved = realpath(path.c_str(), nullptr);
  const std::string result = resolved != nullptr ? resolved : path;
  free(resolved);
  return result;
}

TEST_F(LockTraceTest, FullTraceListsEveryCallAndTheFlockRecords) {
  const std::string canonical = Canonical(path_);
  const TraceRun run = RunTraceScenario(path_, "full");
  EXPECT_TRUE(run.timesInRange);
  // The child's own process id is expected in both places; execl keeps the id that fork returned.
  const std::string who = "[" + std::to_string(run.pid) + ":" + std::to_string(run.pid) + "] ";
  // The scenario's descriptor is the lowest free one of the fresh process: it is named in the
  // first line; every line must name the same one.
  ASSERT_FALSE(run.lines.empty());
  const std::string& first = run.lines.front();
  const size_t at = first.find("fd = ");
  ASSERT_NE(at, std::string::npos) << first;
  // Skips the five characters of "fd = " and stops before the comma: in "fd = 7, name" that leaves
  // "7".
  const std::string fd = first.substr(at + 5, first.find(',', at) - at - 5);
  ASSERT_FALSE(fd.empty());
  const std::string with = "called with fd = " + fd + ", name = " + canonical;
  const std::vector<std::string> lockCalls = {
      who + "LinuxExRangeLock:" + with, who + "DoLockOp:" + with, who + "GetFileObject:" + with,
      who + "LockRegion:" + with};
  // Only the first lock reaches fcntl and so adds the SysLockOp and DumpFlockStruct lines to the
  // common ones.
  std::vector<std::string> expected = lockCalls;
  expected.push_back(who + "SysLockOp:" + with);
  expected.push_back(who +
                     "DumpFlockStruct:calling fcntl for : LockType F_RDLCK, whence SEEK_SET, "
                     "start 0, len 10");
  expected.insert(expected.end(), lockCalls.begin(), lockCalls.end());  // counted: no fcntl
  const std::vector<std::string> unlockCalls = {
      who + "LinuxExRangeLock:" + with, who + "DoLockOp:" + with, who + "GetFileObject:" + with,
      who + "UnlockRegion:" + with};
  expected.insert(expected.end(), unlockCalls.begin(), unlockCalls.end());  // one hold left
  expected.insert(expected.end(), unlockCalls.begin(), unlockCalls.end());
  // The second unlock drops the last hold, and only then is the range released in the kernel.
  expected.push_back(who + "DoUnlockRegion:" + with);
  expected.push_back(who + "SysLockOp:" + with);
  expected.push_back(who +
                     "DumpFlockStruct:calling fcntl for : LockType F_UNLCK, whence SEEK_SET, "
                     "start 0, len 10");
  expected.insert(expected.end(), unlockCalls.begin(), unlockCalls.end());
  // The third unlock finds no hold and stops in UnlockRegion; 22 is EINVAL on Linux. The text is
  // matched literally, numbers included.
  expected.push_back(who + "UnlockRegion:Line = 541, Error = 22, name = " + canonical);
  expected.push_back(who + "LinuxExClose:" + with);
  expected.push_back(who + "ReleaseDescriptor:" + with);
  // Comparing the complete lists also fixes the order and rules out extra lines.
  EXPECT_EQ(run.lines, expected);
}

// Any value that is neither "full" nor empty is meant; the calls go unlisted and only the failing
// third unlock leaves a line.
TEST_F(LockTraceTest, OtherValuesTraceErrorsOnly) {
  const TraceRun run = RunTraceScenario(path_, "errors");
  const std::string canonical = Canonical(path_);
  // Fatal, so that the element access below cannot run on an empty list.
  ASSERT_EQ(run.lines.size(), 1u);
  const std::string who = "[" + std::to_string(run.pid) + ":" + std::to_string(run.pid) + "] ";
  EXPECT_EQ(run.lines[0], who + "UnlockRegion:Line = 541, Error = 22, name = " + canonical);
  EXPECT_TRUE(run.timesInRange);
}

// The scenario still makes its failing unlock here, so the empty result shows that even error
// lines are held back.
TEST_F(LockTraceTest, UnsetOrEmptyWritesNothing) {
  EXPECT_TRUE(RunTraceScenario(path_, nullptr).lines.empty());
  EXPECT_TRUE(RunTraceScenario(path_, "").lines.empty());
}

}  // namespace
