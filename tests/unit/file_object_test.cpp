// File objects and file errors: MakeFileError's errno table and path parameters, the sticky
// last error, the default request answer, the in-memory output file and exact reads/writes.
#include "file/file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_catalogue.h"

namespace {

using testing_support::FileLayerTexts;
using testing_support::TestCatalogue;

const Common::ErrorLocation kHere = ERROR_LOCATION("tests/file", "Caller", 12);

std::u16string Text(uint32_t slot) { return FileLayerTexts().at(slot); }

class FileErrorTest : public ::testing::Test {
 protected:
  TestCatalogue catalogue_{FileLayerTexts()};
};

// MakeFileError takes the system error from errno, not from an argument, so errno is set right
// before the call. The message lookup runs in between and must leave errno alone.
Common::Error MakeWithErrno(int value, uint32_t code, uint32_t slot, const char* path1 = nullptr,
                            const char* path2 = nullptr) {
  errno = value;
  return MakeFileError(code, Common::LookupMessage(slot), path1, path2, kHere);
}

// ---- MakeFileError ----

struct ErrnoCase {
  int value;
  uint32_t callerCode;
  uint32_t callerSlot;
  uint32_t code;
  uint32_t slot;
};

// Each row gives an errno with the caller's code and message slot, then the code and slot expected
// back. A mapped errno replaces both: ENOENT turns 0x40007/157 into 0x40011/153. An unmapped one
// such as EIO, or 0, leaves the caller's pair. EACCES and EPERM are the special case, since they
// give way when the caller already passes 0x40017.
TEST_F(FileErrorTest, ErrnoChoosesCodeAndMessageOrKeepsTheCallers) {
  const ErrnoCase cases[] = {
      {EPERM, 0x40007, 157, 0x40014, 126},
      {EACCES, 0x40007, 157, 0x40014, 126},
      {ETXTBSY, 0x40003, 174, 0x40014, 126},
      {EACCES, 0x40017, 149, 0x40017, 149},  // a lock conflict stays a lock failure
      {EPERM, 0x40017, 149, 0x40017, 149},
      {ENOENT, 0x40007, 157, 0x40011, 153},
      {ENOMEM, 0x40001, 161, 0x40006, 158},
      {EBUSY, 0x40008, 162, 0x4000B, 155},
      {ENODEV, 0x40007, 157, 0x4000B, 155},
      {ENOMEDIUM, 0x40001, 161, 0x4000B, 155},
      {EEXIST, 0x4000A, 136, 0x40013, 127},
      {ENOSPC, 0x40003, 174, 0x40004, 139},
      {EROFS, 0x40003, 174, 0x4000C, 160},
      {EOPNOTSUPP, 0x40003, 174, 0x4000E, 169},
      {EIO, 0x40001, 161, 0x40001, 161},
      {EINTR, 0x40005, 166, 0x40005, 166},
      {0, 0x40003, 174, 0x40003, 174},
  };
  for (const ErrnoCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "errno " << c.value << " code " << std::hex << c.callerCode);
    Common::Error e = MakeWithErrno(c.value, c.callerCode, c.callerSlot);
    EXPECT_EQ(e.Code(), c.code);
    EXPECT_EQ(e.Message(), Text(c.slot));
    // Whatever happens to the outer code, the raw errno is kept one level down in a 0xFFF1 node,
    // even when it is 0, and the chain ends there.
    Common::Error reason = e.Reason();
    EXPECT_EQ(reason.Code(), 0xFFF1u);
    EXPECT_EQ(reason.GetNumberParam("code"), uint64_t(c.value));
    EXPECT_FALSE(reason.Reason());
    EXPECT_STREQ(e.head()->location.file, "tests/file");
    EXPECT_STREQ(e.head()->location.function, "Caller");
  }
}

TEST_F(FileErrorTest, OnePathNodeAnswersPathOnly) {
  std::string path = "/x/missing.txt";
  Common::Error e = MakeWithErrno(ENOENT, 0x40007, 157, path.c_str());
  path.assign("overwritten by the caller");  // the node keeps its own copy
  EXPECT_EQ(e.Code(), 0x40011u);
  EXPECT_EQ(e.Message(), u"The specified file does not exist.");
  EXPECT_STREQ(e.GetParamNames(), "path,$module");
  EXPECT_STREQ(e.GetAnsiParam("path"), "/x/missing.txt");
  EXPECT_EQ(e.GetAnsiParam("path1"), nullptr);
  // A mere prefix of a parameter name must not match.
  EXPECT_EQ(e.GetAnsiParam("pat"), nullptr);
  EXPECT_STREQ(e.GetAnsiParam("$module"), "schedule_glxa64_11523");
  // Asking for the path through the getter of another type gives 0 or null, not a conversion.
  EXPECT_EQ(e.GetNumberParam("path"), 0u);
  EXPECT_EQ(e.GetWideParam("path"), nullptr);
  EXPECT_EQ(e.Reason().GetNumberParam("code"), uint64_t(ENOENT));
}

TEST_F(FileErrorTest, TwoPathNodeAnswersBothPaths) {
  // EIO is unmapped, so the caller's 0x40009 stays. With two paths the names become path1 and
  // path2, and plain path is no longer answered.
  Common::Error e = MakeWithErrno(EIO, 0x40009, 163, "/a/old", "/a/new");
  EXPECT_EQ(e.Code(), 0x40009u);
  EXPECT_EQ(e.Message(), u"Error occurred while renaming the file.");
  EXPECT_STREQ(e.GetParamNames(), "path1,path2,$module");
  EXPECT_STREQ(e.GetAnsiParam("path1"), "/a/old");
  EXPECT_STREQ(e.GetAnsiParam("path2"), "/a/new");
  EXPECT_EQ(e.GetAnsiParam("path"), nullptr);
  EXPECT_STREQ(e.GetAnsiParam("$module"), "schedule_glxa64_11523");
}

TEST_F(FileErrorTest, SecondPathWithoutFirstGivesAPlainTextNode) {
  // The first path decides whether path parameters exist at all; a second one alone is dropped.
  Common::Error e = MakeWithErrno(EIO, 0x40001, 161, nullptr, "/only/second");
  EXPECT_EQ(e.Code(), 0x40001u);
  EXPECT_STREQ(e.GetParamNames(), "$module");
  EXPECT_EQ(e.GetAnsiParam("path"), nullptr);
  EXPECT_EQ(e.GetAnsiParam("path2"), nullptr);
}

TEST_F(FileErrorTest, CallerCodeZeroWithUnknownErrnoGivesOnlyTheSystemError) {
  // With code 0 and no mapping for EIO there is no outer node to build, so the 0xFFF1 node is
  // itself the head and the paths have nowhere to go.
  Common::Error e = MakeWithErrno(EIO, 0, 161, "/p1", "/p2");
  EXPECT_EQ(e.Code(), 0xFFF1u);
  EXPECT_EQ(e.GetNumberParam("code"), uint64_t(EIO));
  EXPECT_FALSE(e.Reason());
  EXPECT_EQ(e.GetAnsiParam("path1"), nullptr);
}

TEST_F(FileErrorTest, CallerCodeZeroWithKnownErrnoStillGetsTheMappedCode) {
  // The errno mapping takes precedence over the zero code, so ENOENT still yields a full node with
  // its path.
  Common::Error e = MakeWithErrno(ENOENT, 0, 161, "/p1");
  EXPECT_EQ(e.Code(), 0x40011u);
  EXPECT_STREQ(e.GetAnsiParam("path"), "/p1");
}

TEST_F(FileErrorTest, PathNodeSurvivesCopyOnWrite) {
  Common::Error first = MakeWithErrno(ENOENT, 0x40007, 157, "/shared/path");
  Common::Error second = first;
  // Both errors share one head until this change, which must give second a node of its own and
  // leave first with its old reason.
  Common::AttachReason(second, Common::MakeCodeError(0x40001, kHere));
  EXPECT_NE(first.head(), second.head()) << "the shared node was copied";
  EXPECT_STREQ(second.GetAnsiParam("path"), "/shared/path");
  EXPECT_EQ(second.Message(), u"The specified file does not exist.");
  EXPECT_EQ(second.Reason().Code(), 0x40001u);
  EXPECT_EQ(first.Reason().Code(), 0xFFF1u);
  // Releasing first shows that the path text in second does not live in the node first was
  // holding.
  first = Common::Error();
  EXPECT_STREQ(second.GetAnsiParam("path"), "/shared/path");
}

TEST_F(FileErrorTest, OutOfMemoryGivesTheOutOfMemoryErrorInsteadOfFailing) {
  // Arms a single allocation failure. The reset to 0 afterwards keeps a leftover failure from
  // reaching later allocations.
  Common::FailNextNodeAllocations(1);
  Common::Error e = MakeWithErrno(ENOENT, 0x40007, 157, "/p");
  Common::FailNextNodeAllocations(0);
  EXPECT_EQ(e.Code(), 0xFFF2u);
}

// Root is not stopped by permission bits, so a true EACCES needs a child that has given up its
// privileges. The child reports through distinct exit codes, because a test failure recorded in
// its memory would not reach the parent.
TEST_F(FileErrorTest, RealPermissionFailureInAnUnprivilegedChild) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop to another user";
  const passwd* nobody = getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user nobody";
  char dir[] = "/tmp/file_object_test.XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/secret";
  const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  // mkdtemp creates the directory with mode 0700. Opening it up to 0755 lets the other user reach
  // the file, so the denial comes from the file's own 0600 mode.
  ASSERT_EQ(chmod(dir, 0755), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user id is dropped, the process may no longer change
    // its group.
    if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) _exit(10);
    if (open(path.c_str(), O_RDONLY) >= 0) _exit(11);  // still privileged
    // Nothing may come between the failed open and this call that could alter errno, as the
    // mapping depends on it.
    Common::Error e = MakeFileError(0x40007, Common::LookupMessage(157), path.c_str(), nullptr, kHere);
    if (e.Code() != 0x40014u) _exit(12);
    if (e.Message() != u"Access to the file is denied.") _exit(13);
    if (e.Reason().GetNumberParam("code") != uint64_t(EACCES)) _exit(14);
    if (std::strcmp(e.GetAnsiParam("path"), path.c_str()) != 0) _exit(15);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Cleaning up before the status checks means a failing child does not leave its directory behind
  // in /tmp.
  unlink(path.c_str());
  rmdir(dir);
  // The exit code has a meaning only if the child ended normally and was not killed by a signal.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- Code table ----

TEST_F(FileErrorTest, EveryFileLayerCodeHasItsCatalogueMessage) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0x40001, 161}, {0x40002, 142}, {0x40003, 174}, {0x40004, 139}, {0x40005, 166},
      {0x40006, 158}, {0x40007, 157}, {0x40008, 162}, {0x40009, 163}, {0x4000A, 136},
      {0x4000B, 155}, {0x4000C, 160}, {0x4000D, 135}, {0x4000E, 169}, {0x4000F, 132},
      {0x40011, 153}, {0x40013, 127}, {0x40014, 126}, {0x40017, 149}, {0x40019, 129},
      {0x4001A, 164}, {0x40023, 165},
  };
  for (const auto& [code, slot] : table) {
    SCOPED_TRACE(testing::Message() << std::hex << code);
    Common::MessageId id = 0;
    ASSERT_TRUE(FileErrorMessageId(code, id));
    EXPECT_EQ(id, slot);
    Common::Error e = MakeFileTextError(code, kHere);
    EXPECT_EQ(e.Code(), code);
    EXPECT_EQ(e.Message(), Text(slot));
    EXPECT_FALSE(e.Reason());
  }
  EXPECT_EQ(FileErrorMessage(0x40019), Text(129)) << "Error occurred while backing up.";
  // These probe below the first code, in the gaps of the table (0x40010, 0x40012, 0x40018), just
  // past its last entry 0x40023, and in another range.
  for (uint32_t unknown : {0x40000u, 0x40010u, 0x40012u, 0x40018u, 0x40024u, 0x90001u}) {
    Common::MessageId id = 0;
    EXPECT_FALSE(FileErrorMessageId(unknown, id)) << std::hex << unknown;
    EXPECT_EQ(FileErrorMessage(unknown), nullptr);
  }
}

// ---- file objects ----

// An input file over a byte string; it can be told to fail.
class StringFile : public si_file {
 public:
  explicit StringFile(std::string bytes) : bytes_(std::move(bytes)) {}
  void Read(void* buffer, uint64_t length, uint64_t& done) override {
    // Cleared first so that both early returns report zero bytes.
    done = 0;
    if (HasError()) return;
    if (failWith != 0) {
      lastError = Common::MakeCodeError(failWith, kHere);
      return;
    }
    // Asking for 16 with 10 left copies 10 and sets no error, so noticing a short read is left to
    // the caller. position_ never passes the size, which keeps the subtraction from wrapping.
    const uint64_t n = std::min<uint64_t>(length, bytes_.size() - position_);
    std::memcpy(buffer, bytes_.data() + position_, n);
    position_ += n;
    done = n;
  }
  uint64_t Rewind() override { return position_ = 0; }
  uint64_t GetSize() override { return bytes_.size(); }
  // While nonzero, a read records this code as the last error and delivers nothing.
  uint32_t failWith = 0;

 private:
  std::string bytes_;
  uint64_t position_ = 0;
};

// An output file that accepts at most `room` bytes.
class SmallFile : public o_file {
 public:
  explicit SmallFile(uint64_t room) : room_(room) {}
  void Write(const void*, uint64_t length, uint64_t& done) override {
    // A short write is shown only by the count, with no error set. With room 5, writing 3 leaves
    // 2, and a following write of 4 reports 2.
    done = std::min(length, room_);
    room_ -= done;
  }

 private:
  uint64_t room_;
};

class FileObjectTest : public ::testing::Test {
 protected:
  TestCatalogue catalogue_{FileLayerTexts()};
};

TEST_F(FileObjectTest, NewObjectHoldsNoError) {
  StringFile file("abc");
  EXPECT_FALSE(file.HasError());
  EXPECT_FALSE(file.LastError());
}

TEST_F(FileObjectTest, DefaultRequestAnswerIsNotSupportedAndKeepsAnEarlierError) {
  // The extra field lets the test see that a request nobody handles comes back unchanged.
  struct Record : ioctl_request {
    uint64_t field;
  };
  StringFile file("abc");
  Record record;
  record.code = IoctlCode("ZZZZ");
  record.field = 0x1122334455667788ull;
  file.IOCTL(record);
  EXPECT_EQ(file.LastError().Code(), 0x4000Eu);
  EXPECT_EQ(file.LastError().Message(), u"The operation is not supported.");
  EXPECT_STREQ(file.LastError().head()->location.file, "product/core/common/file_object");
  EXPECT_STREQ(file.LastError().head()->location.function, "IOCTL");
  EXPECT_EQ(record.code, IoctlCode("ZZZZ"));
  EXPECT_EQ(record.field, 0x1122334455667788ull) << "the record is not touched";

  StringFile failed("abc");
  // An error set beforehand must win over the not-supported answer.
  failed.SetLastError(Common::MakeCodeError(0x40001, kHere));
  failed.IOCTL(record);
  EXPECT_EQ(failed.LastError().Code(), 0x40001u);
}

TEST_F(FileObjectTest, RequestCodesAreFourLettersInMemoryOrder) {
  // The first letter is the lowest byte: S, T, M, E are 0x53, 0x54, 0x4D, 0x45, which reads
  // 0x454D5453 as a number.
  EXPECT_EQ(IoctlCode("STME"), 0x454D5453u);
  EXPECT_EQ(IoctlCode("GUFL"), 0x4C465547u);
  EXPECT_EQ(kIoctlSetEntryTimes, 0x454D5453u);
  EXPECT_EQ(kIoctlGetInodeFlags, 0x4C465547u);
}

TEST_F(FileObjectTest, LastErrorIsStickyUntilTaken) {
  StringFile file("0123456789");
  file.failWith = 0x40001;
  char buffer[4];
  // Starts at 99 so that the zero seen below must have been written by Read.
  uint64_t done = 99;
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 0u);
  // Removing the cause is not enough; reads resume only after TakeLastError has handed the error
  // over and cleared it.
  file.failWith = 0;
  file.Read(buffer, 4, done);  // the earlier error stops the read
  EXPECT_EQ(done, 0u);
  Common::Error taken = TakeLastError(file);
  EXPECT_EQ(taken.Code(), 0x40001u);
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(TakeLastError(file).Code(), 0u) << "taking twice gives nothing";
  file.Read(buffer, 4, done);
  EXPECT_EQ(done, 4u);
}

TEST_F(FileObjectTest, OutputFileFlushDoesNothing) {
  SmallFile file(10);
  file.Flush();
  EXPECT_FALSE(file.HasError());
  // Flush must neither report something new nor clear an error that is already there.
  file.SetLastError(Common::MakeCodeError(0x40003, kHere));
  file.Flush();
  EXPECT_EQ(file.LastError().Code(), 0x40003u);
}

TEST_F(FileObjectTest, BufferFileCollectsEveryWrite) {
  buf_ofile<unsigned char> file;
  uint64_t done = 0;
  file.Write("abc", 3, done);
  EXPECT_EQ(done, 3u);
  file.Write("xyz", 0, done);
  EXPECT_EQ(done, 0u);
  // A null buffer is accepted when the length is 0.
  file.Write(nullptr, 0, done);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(std::string(file.data.begin(), file.data.end()), "abc");
  EXPECT_TRUE(Write(file, "de", 2));
  EXPECT_EQ(std::string(file.data.begin(), file.data.end()), "abcde");
  EXPECT_FALSE(file.HasError());
}

TEST_F(FileObjectTest, ExactReadOfTooFewBytesSetsEndOfFile) {
  StringFile file("0123456789");
  char buffer[16];
  // The file delivers 10 of the 16 bytes without an error of its own, so the helper adds end of
  // file and its own location.
  EXPECT_FALSE(Read(file, buffer, 16));
  EXPECT_EQ(file.LastError().Code(), 0x40002u);
  EXPECT_EQ(file.LastError().Message(), u"The end of the file has been reached.");
  EXPECT_STREQ(file.LastError().head()->location.file, "core/include/file/file");
  EXPECT_STREQ(file.LastError().head()->location.function, "Read");
}

TEST_F(FileObjectTest, ExactReadKeepsTheFilesOwnError) {
  StringFile file("0123456789");
  file.failWith = 0x40001;
  char buffer[16];
  // The count is short here too, but end of file must not cover up the error the file has already
  // set.
  EXPECT_FALSE(ReadExact(file, buffer, 16));
  EXPECT_EQ(file.LastError().Code(), 0x40001u);
}

TEST_F(FileObjectTest, ExactReadOfAvailableBytesSucceeds) {
  StringFile file("0123456789");
  char buffer[10];
  // Reading exactly up to the end is a success; only a request beyond it counts as end of file.
  EXPECT_TRUE(Read(file, buffer, 10));
  EXPECT_FALSE(file.HasError());
  EXPECT_EQ(std::string(buffer, 10), "0123456789");
}

TEST_F(FileObjectTest, ExactWriteThatComesUpShortSetsDiskFull) {
  SmallFile file(5);
  EXPECT_TRUE(WriteExact(file, "abc", 3));
  EXPECT_FALSE(file.HasError());
  // Only 2 of the 5 bytes of room remain, so 2 of these 4 are accepted and the helper turns the
  // short count into the disk-full error.
  EXPECT_FALSE(Write(file, "defg", 4));
  EXPECT_EQ(file.LastError().Code(), 0x40004u);
  EXPECT_EQ(file.LastError().Message(), u"The disk is full.");
  EXPECT_STREQ(file.LastError().head()->location.function, "Write");
}

}  // namespace
