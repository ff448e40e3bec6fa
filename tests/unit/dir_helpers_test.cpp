// Directory helpers: recursive creation and the typed requests, in temporary trees.
#include "product/core/file/dir_helpers.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "product/core/file/unix/posix_dir.h"
#include "support/temp_tree.h"
#include "support/test_catalogue.h"

namespace {

using testing_support::TempTree;

// The system error number the chain carries, or -1.
int SystemErrorOf(const Common::Error& error) {
  // Follows the reasons from the top and stops at the first system error. An empty Error converts
  // to false and ends the walk, so an empty chain gives -1.
  for (Common::Error e = error; e; e = e.Reason()) {
    if (e.Code() == Common::kPosixErrorCode) return static_cast<int>(e.GetNumberParam("code"));
  }
  return -1;
}

// Looks at the top node alone, not at its reasons. The placeholder avoids building a std::string
// from null, which is undefined, and reads well in a failed comparison.
std::string PathOf(const Common::Error& error) {
  const char* path = error.GetAnsiParam("path");
  return path != nullptr ? path : "<none>";
}

class DirHelpersTest : public ::testing::Test {
 protected:
  // Uses lstat, so a symbolic link to a directory does not count as one. A missing entry answers
  // false as well.
  bool IsDirectory(const std::string& relative) {
    struct stat info {};
    return lstat(tree.Path(relative).c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  }

  // Declared before the tree, so it is constructed first and destroyed last.
  testing_support::TestCatalogue catalogue{testing_support::FileLayerTexts()};
  TempTree tree;
};

TEST_F(DirHelpersTest, AnExistingDirectoryIsLeftAsItIs) {
  // Mode 0700 differs from the 0755 that creation would ask for, so a directory that was made
  // again or had its mode changed would be noticed.
  tree.MakeDir("a", 0700);
  posix_dir dir(tree.Path("a"));
  const Common::Error error = CreateDirRecursive(dir);
  EXPECT_EQ(error.Code(), 0u);
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("a").c_str(), &info), 0);
  // The mask 07777 drops the file type bits that st_mode also holds.
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  // The outcome travels in the returned Error; the directory object must not keep one of its own.
  EXPECT_FALSE(dir.HasError());
}

// Of the four levels just "a" exists, so b, c and d have to be made in that order, since mkdir
// needs an existing parent.
TEST_F(DirHelpersTest, MissingLevelsAreCreatedFromTheTopDown) {
  tree.MakeDir("a");
  posix_dir dir(tree.Path("a/b/c/d"));
  const Common::Error error = CreateDirRecursive(dir);
  EXPECT_EQ(error.Code(), 0u);
  EXPECT_TRUE(IsDirectory("a/b"));
  EXPECT_TRUE(IsDirectory("a/b/c"));
  EXPECT_TRUE(IsDirectory("a/b/c/d"));
  // Created with default permissions (0755 narrowed by the umask).
  const mode_t mask = umask(0);
  // The umask can be read only by setting it, so it is set to 0 and put back at once. Anything
  // created in between would get the wrong mode.
  umask(mask);
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("a/b/c/d").c_str(), &info), 0);
  // With a umask of 077, for example, 0755 & ~077 gives 0700.
  EXPECT_EQ(info.st_mode & 07777, 0755u & ~mask);
}

TEST_F(DirHelpersTest, AFileInThePathFailsTheLevelBelowIt) {
  tree.MakeDir("a");
  tree.WriteFile("a/f", "x");
  posix_dir dir(tree.Path("a/f/x"));
  const Common::Error error = CreateDirRecursive(dir);
  EXPECT_EQ(error.Code(), FileError::kCreate);
  EXPECT_EQ(error.Message(), u"Error occurred while creating the file.");
  // The error names the level that could not be made, a/f/x, and not the file that is in the way.
  EXPECT_EQ(PathOf(error), tree.Path("a/f/x"));
  EXPECT_EQ(SystemErrorOf(error), ENOTDIR);
  EXPECT_EQ(tree.ReadFile("a/f"), "x");
}

TEST_F(DirHelpersTest, ALastLevelThatIsNotADirectoryFails) {
  tree.WriteFile("file", "x");
  // The link target does not exist, so following the link finds nothing while the name itself is
  // taken.
  ASSERT_EQ(symlink("nowhere", tree.Path("dangling").c_str()), 0);
  ASSERT_EQ(symlink("file", tree.Path("to-file").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0600), 0);
  for (const char* name : {"file", "dangling", "to-file", "fifo"}) {
    posix_dir dir(tree.Path(name));
    const Common::Error error = CreateDirRecursive(dir);
    EXPECT_EQ(error.Code(), FileError::kCreate) << name;
    EXPECT_EQ(PathOf(error), tree.Path(name)) << name;
    // mkdir(2) answers EEXIST for a name that is taken, yet the chain must say ENOTDIR: the name
    // exists but cannot serve as a directory.
    EXPECT_EQ(SystemErrorOf(error), ENOTDIR) << name;
  }
  EXPECT_EQ(tree.ReadFile("file"), "x");
}

TEST_F(DirHelpersTest, ALinkToADirectoryCountsAsTheDirectory) {
  tree.MakeDir("real");
  ASSERT_EQ(symlink("real", tree.Path("alias").c_str()), 0);
  posix_dir dir(tree.Path("alias"));
  EXPECT_EQ(CreateDirRecursive(dir).Code(), 0u);

  posix_dir below(tree.Path("alias/new"));
  EXPECT_EQ(CreateDirRecursive(below).Code(), 0u);
  // Checked under the link's target, because the new level has to appear in the real directory.
  EXPECT_TRUE(IsDirectory("real/new"));
}

// A directory whose first look finds nothing, as when another process creates it right after.
class LateCreatedDir : public posix_dir {
 public:
  using posix_dir::posix_dir;
  i_dir::iterator* GetSelfIterator() override {
    // Creates the directory first and then reports it as missing. The caller therefore goes on to
    // create it and meets a name that already exists.
    mkdir(NativePath().c_str(), 0755);
    SetLastError(MakeFileTextError(FileError::kNotFound, ERROR_LOCATION("test", "GetSelfIterator", 1)));
    return nullptr;
  }
};

TEST_F(DirHelpersTest, ADirectoryCreatedMeanwhileIsSuccess) {
  LateCreatedDir dir(tree.Path("raced"));
  EXPECT_EQ(CreateDirRecursive(dir).Code(), 0u);
  EXPECT_TRUE(IsDirectory("raced"));
}

// The root as a directory that cannot be examined or created.
class StubbornRoot : public posix_dir {
 public:
  StubbornRoot() : posix_dir("/") {}
  // Fails with a code different from the one in CreateDir, so the test can tell which of the two
  // errors is handed back.
  i_dir::iterator* GetSelfIterator() override {
    SetLastError(MakeFileTextError(FileError::kRead, ERROR_LOCATION("test", "GetSelfIterator", 1)));
    return nullptr;
  }
  // Counts the attempt and fails without touching the file system.
  void CreateDir(const char16_t* /*name*/, const file_access* /*access*/) override {
    ++creations;
    SetLastError(MakeFileTextError(FileError::kDriveNotReady, ERROR_LOCATION("test", "CreateDir", 1)));
  }
  int creations = 0;
};

// The parent of "/" is "/" again, so a climb without a stop would not end. One attempt at creation
// is expected, and its error wins over the earlier one from examining the directory.
TEST_F(DirHelpersTest, TheRootStopsTheClimbAtOnce) {
  StubbornRoot root;
  const Common::Error error = CreateDirRecursive(root);
  EXPECT_EQ(error.Code(), FileError::kDriveNotReady);
  EXPECT_EQ(root.creations, 1);
}

TEST_F(DirHelpersTest, CreationWithoutTheRightReportsAccessDenied) {
  tree.MakeDir("locked", 0755);
  // A local copy of the path, so the function run in the child needs nothing from the fixture. The
  // work is done unprivileged because root passes the permission check on a 0755 directory.
  const std::string root = tree.root();
  testing_support::RunAsUnprivilegedChild([&root] {
    posix_dir dir(root + "/locked/a/b");
    const Common::Error error = CreateDirRecursive(dir);
    EXPECT_EQ(error.Code(), FileError::kAccessDenied);
    EXPECT_EQ(error.Message(), u"Access to the file is denied.");
    // Names the first level that was refused, locked/a, not the requested locked/a/b.
    EXPECT_EQ(PathOf(error), root + "/locked/a");
  });
  EXPECT_FALSE(tree.Exists("locked/a"));
}

TEST_F(DirHelpersTest, InodeFlagsOfAMissingEntryReportTheOpenError) {
  posix_dir dir(tree.root());
  uint32_t flags = 0xABCD;
  const Common::Error error = RequestGUFL(dir, u"missing", flags);
  EXPECT_EQ(error.Code(), FileError::kNotFound);
  EXPECT_EQ(PathOf(error), tree.Path("missing"));
  // When the entry cannot be opened, the output keeps its former value. Compare the unsupported
  // case in the next test, where it becomes 0.
  EXPECT_EQ(flags, 0xABCDu);
  EXPECT_FALSE(dir.HasError());
}

TEST_F(DirHelpersTest, InodeFlagsAreThoseOfTheFileSystem) {
  tree.WriteFile("file", "x");
  const int fd = open(tree.Path("file").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  int expected = 0;
  // Support depends on the file system that holds the temporary tree, so the kernel is asked
  // directly and its answer selects the branch below.
  const bool supported = ioctl(fd, FS_IOC_GETFLAGS, &expected) == 0;
  close(fd);

  posix_dir dir(tree.root());
  uint32_t flags = 0xABCD;
  const Common::Error error = RequestGUFL(dir, u"file", flags);
  if (supported) {
    EXPECT_EQ(error.Code(), 0u);
    EXPECT_EQ(flags, static_cast<uint32_t>(expected));
  } else {
    EXPECT_NE(error.Code(), 0u);
    // Here the file was opened but the request failed, and the output is cleared, so callers must
    // check the error before trusting 0 as real flags.
    EXPECT_EQ(flags, 0u);
  }
}

TEST_F(DirHelpersTest, ValueRequestsAreNotAnsweredByPosixObjects) {
  tree.WriteFile("file", "x");
  posix_dir dir(tree.root());
  uint32_t value = 77;
  Common::Error error = RequestGMFN(dir, u"file", value);
  EXPECT_EQ(error.Code(), FileError::kNotSupported);
  EXPECT_EQ(error.Message(), u"The operation is not supported.");
  // The start value 77 shows that a refused request writes 0 to its output.
  EXPECT_EQ(value, 0u);
  EXPECT_FALSE(dir.HasError());

  error = RequestSMFN(dir, u"file", 5);
  EXPECT_EQ(error.Code(), FileError::kNotSupported);
  EXPECT_FALSE(dir.HasError());

  std::unique_ptr<rio_file> file(dir.OpenRW(u"file", 1));
  ASSERT_NE(file, nullptr);
  error = RequestSMUF(*file, 5);
  EXPECT_EQ(error.Code(), FileError::kNotSupported);
  // As with the directory, the error is returned and not left behind in the file object.
  EXPECT_FALSE(file->HasError());
}

}  // namespace
