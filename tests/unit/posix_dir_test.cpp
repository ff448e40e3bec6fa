// The POSIX directory: paths, opening, iterators and attributes, special and current
// directories, changes and requests, all in temporary trees.
#include "product/core/file/unix/posix_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "product/core/common/text.h"
#include "product/core/file/unix/posix_file.h"
#include "support/temp_tree.h"
#include "support/test_catalogue.h"

namespace {

using testing_support::TempTree;

// A null pointer gives the same empty string as an empty name, so tests that must tell the two
// apart check the pointer first.
std::string N(const char16_t* wide) {
  std::string out;
  if (wide != nullptr) Common::Utf16ToUtf8(out, wide);
  return out;
}

// The paths ("path", or "path1" and "path2") an error's top node carries.
std::string PathOf(const Common::Error& error, const char* name = "path") {
  const char* path = error.GetAnsiParam(name);
  return path != nullptr ? path : "<none>";
}

// Looks at the direct reason only, not further down the chain. A false answer is how tests show
// that a request was refused without a failed system call being recorded.
bool HasSystemErrorReason(const Common::Error& error) {
  return error.Reason().Code() == Common::kPosixErrorCode;
}

// Takes over the raw pointer that the directory methods hand out, so an assertion that leaves the
// test early still deletes the object. Null passes through, which lets the result be tested like
// the pointer.
template <class T>
std::unique_ptr<T> Own(T* p) {
  return std::unique_ptr<T>(p);
}

// Each test gets its own objects. The members are built in the order declared and destroyed in
// reverse, so the catalogue exists before the temporary tree and outlasts it.
class PosixDirTest : public ::testing::Test {
 protected:
  // The path need not exist: building the object does not examine it, and several tests start from
  // a missing directory on purpose.
  std::unique_ptr<posix_dir> Dir(const std::string& path) { return std::make_unique<posix_dir>(path); }
  std::unique_ptr<posix_dir> Root() { return Dir(tree.root()); }

  testing_support::TestCatalogue catalogue{testing_support::FileLayerTexts()};
  TempTree tree;
};

// ---- Paths ----

TEST_F(PosixDirTest, NamesJoinOntoTheDirectoryPathComponentByComponent) {
  struct Case {
    const char* base;
    const char16_t* name;
    const char* expected;
  };
  // An absolute name replaces the base, an empty name or "." leaves it, and ".." stops at the
  // root: "/a/b" with "../../.." reaches "/" at the second step and stays there. Only whole
  // components count as special, so "..x" and ".y" are kept. A backslash is an ordinary character
  // of a name.
  const Case cases[] = {
      {"/tmp", u"a/./b", "/tmp/a/b"},   {"/tmp", u"../etc", "/etc"},     {"/", u"..", "/"},
      {"/tmp", u"/etc//x/", "/etc/x"}, {"/tmp", u"", "/tmp"},           {"/tmp", u".", "/tmp"},
      {"/", u"x", "/x"},               {"/a/b", u"../../..", "/"},      {"/a", u"b\\c", "/a/b\\c"},
      {"/a", u"..x/.y", "/a/..x/.y"},
  };
  for (const Case& c : cases) {
    auto base = Dir(c.base);
    auto dir = Own(base->OpenDir(c.name));
    ASSERT_NE(dir, nullptr) << c.base << " + " << N(c.name);
    EXPECT_EQ(dir->NativePath(), c.expected) << c.base << " + " << N(c.name);
    EXPECT_FALSE(base->HasError());
  }
}

TEST_F(PosixDirTest, OpenPathDirOpensTheDirectoryPartAndAdvancesToTheLastComponent) {
  auto x = Dir("/x");
  const char16_t* const nested = u"a/b/c.txt";
  // The path argument is both input and output: the call opens "a/b" below the directory and
  // leaves the pointer at "c.txt". The original start is kept apart in a pointer that the call
  // cannot move.
  const char16_t* path = nested;
  auto dir = Own(x->OpenPathDir(path));
  ASSERT_NE(dir, nullptr);
  EXPECT_EQ(dir->NativePath(), "/x/a/b");
  EXPECT_EQ(std::u16string(path), u"c.txt");

  const char16_t* const plain = u"c.txt";
  path = plain;
  // Without a separator there is no directory part, so the answer is a new object for the same
  // directory, which the caller owns as well.
  auto same = Own(x->OpenDirOfPath(path));
  ASSERT_NE(same, nullptr);
  EXPECT_EQ(same->NativePath(), "/x");
  // This compares addresses, not text: nothing was skipped, so the pointer must still be at the
  // first character of the name.
  EXPECT_EQ(path, plain);

  // An absolute text ignores the base "/x" altogether, as it does when names are joined.
  const char16_t* const absolute = u"/usr/lib/libschedule.so";
  path = absolute;
  auto lib = Own(x->OpenPathDir(path));
  ASSERT_NE(lib, nullptr);
  EXPECT_EQ(lib->NativePath(), "/usr/lib");
  EXPECT_EQ(std::u16string(path), u"libschedule.so");
}

// The root is its own separator and must not become "//", while other paths gain one at the end.
// NativePath, in contrast, has no trailing separator.
TEST_F(PosixDirTest, GetPathEndsInTheSeparator) {
  EXPECT_EQ(std::u16string(Dir("/")->GetPath()), u"/");
  EXPECT_EQ(std::u16string(Dir("/var/lib")->GetPath()), u"/var/lib/");
  // An undecodable byte keeps its escape.
  EXPECT_EQ(std::u16string(Dir("/a\xff")->GetPath()), (std::u16string{u'/', u'a', 0xF8FF, u'/'}));
}

// The relation is one-way: it tells where the argument lies as seen from the receiver. "/q/r" is
// inside "/q", but the reverse question answers unrelated. "/qr" starts with the same characters
// as "/q" yet differs in its first component, so a plain prefix comparison would get it wrong.
// Null is accepted and counts as unrelated.
TEST_F(PosixDirTest, RelationComparesPathsByComponent) {
  auto q = Dir("/q");
  auto q2 = Dir("/q");
  auto qr = Dir("/q/r");
  auto qr_flat = Dir("/qr");
  auto root = Dir("/");
  auto x = Dir("/x");
  EXPECT_EQ(q->GetRelation(qr.get()), kRelationInside);
  EXPECT_EQ(q->GetRelation(qr_flat.get()), kRelationUnrelated);
  EXPECT_EQ(q->GetRelation(q2.get()), kRelationSame);
  EXPECT_EQ(q->GetRelation(q.get()), kRelationSame);
  EXPECT_EQ(qr->GetRelation(q.get()), kRelationUnrelated);
  EXPECT_EQ(root->GetRelation(x.get()), kRelationInside);
  EXPECT_EQ(q->GetRelation(nullptr), kRelationUnrelated);
}

TEST_F(PosixDirTest, FixedAnswersNameTheSlashTheSeparator) {
  auto dir = Root();
  EXPECT_EQ(dir->GetCapabilities(), 0x83u);
  EXPECT_TRUE(dir->GetKindFlag());
  EXPECT_EQ(dir->GetPathSeparator(), u'/');
  // Refusing the backslash agrees with the joining rules above, where "b\c" stays one component.
  EXPECT_TRUE(dir->IsPathSeparator(u'/'));
  EXPECT_FALSE(dir->IsPathSeparator(u'\\'));
}

// ---- Special and current directories ----

class SpecialDirTest : public PosixDirTest {
 protected:
  // HOME belongs to the whole process and tests of this class change it. The value is copied into
  // a string because the pointer from getenv may become invalid at the next setenv.
  void SetUp() override {
    const char* home = std::getenv("HOME");
    if (home != nullptr) savedHome_ = home;
  }
  // An unset HOME is different from an empty one, hence the optional: without a saved value the
  // variable is removed again. TearDown also runs after a fatal assertion, so the change does not
  // leak into later tests.
  void TearDown() override {
    if (savedHome_) {
      setenv("HOME", savedHome_->c_str(), 1);
    } else {
      unsetenv("HOME");
    }
  }
  // Kind -> path of the new directory object, or the error code it failed with.
  std::string Special(int32_t kind) {
    // A fresh base object for each call makes sure that the error read below belongs to this kind
    // and not to an earlier one.
    auto base = Root();
    auto dir = Own(base->OpenSpecialDir(kind));
    if (dir == nullptr) return "error " + std::to_string(base->LastError().Code());
    return N(dir->GetPath());
  }
  std::optional<std::string> savedHome_;
};

// The expected paths end in a slash because the helper reads GetPath. A kind that is not known is
// reported as not supported, and so is 0.
TEST_F(SpecialDirTest, FixedKindsNameTheirWellKnownDirectories) {
  EXPECT_EQ(Special(143), "/var/lib/");
  EXPECT_EQ(Special(149), "/tmp/");
  EXPECT_EQ(Special(156), "/var/log/");
  EXPECT_EQ(Special(150), "error " + std::to_string(FileError::kNotSupported));
  EXPECT_EQ(Special(0), "error " + std::to_string(FileError::kNotSupported));
}

TEST_F(SpecialDirTest, HomeKindsFollowAnAbsoluteHome) {
  // Kinds 144 and 145 both lead to the home directory. HOME is read at each call, so changing it
  // between calls shows at once.
  setenv("HOME", tree.root().c_str(), 1);
  EXPECT_EQ(Special(144), tree.root() + "/");
  EXPECT_EQ(Special(145), tree.root() + "/");
  // Redundant separators do not end up in the directory's path.
  setenv("HOME", (tree.root() + "//").c_str(), 1);
  EXPECT_EQ(Special(144), tree.root() + "/");

  // A relative, an empty and an unset HOME all count as a failed open, not as an unsupported kind.
  // A caller can therefore tell an unusable environment from an unknown kind.
  const std::string failed = "error " + std::to_string(FileError::kOpen);
  setenv("HOME", "relative/home", 1);
  EXPECT_EQ(Special(144), failed);
  setenv("HOME", "", 1);
  EXPECT_EQ(Special(145), failed);
  unsetenv("HOME");
  EXPECT_EQ(Special(144), failed);

  // HOME is still unset here. The failure gives a null pointer, and the error stays in the object
  // that was asked.
  auto base = Root();
  EXPECT_EQ(base->OpenSpecialDir(144), nullptr);
  EXPECT_EQ(base->LastError().Message(), u"Error occurred while opening the file.");
  EXPECT_STREQ(base->LastError().head()->location.function, "OpenSpecialDir");
}

TEST_F(PosixDirTest, CurrentDirectoryIsReadOnce) {
  char cwd[4096];
  // The expected value is taken before the first call, so this test relies on the process still
  // being in the directory where the stored answer was read.
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  auto first = Own(OpenCurrentDir());
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->NativePath(), cwd);
  ASSERT_EQ(chdir(tree.root().c_str()), 0);
  auto second = Own(OpenCurrentDir());
  // The process returns to its old directory before the comparison, so a mismatch cannot leave
  // later tests inside a temporary tree. The second answer was obtained while the tree was
  // current, yet it must name the old directory.
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(second->NativePath(), cwd);
}

// ---- Iterators and attributes ----

struct Listed {
  // The answers are copied out during the walk because the iterator moves on and describes just
  // the entry it stands on.
  uint32_t type;
  bool hidden;
};

// Walks a directory to its end and collects the entries by name, so tests do not depend on the
// order in which the file system lists them.
std::map<std::string, Listed> ListAll(i_dir& dir) {
  std::map<std::string, Listed> seen;
  auto it = Own(dir.GetIterator());
  // A fatal assertion needs a function returning void, so the null case is reported here and then
  // left by hand.
  EXPECT_NE(it, nullptr);
  if (it == nullptr) return seen;
  // Reaching the end is itself reported as an error, so this one condition stops the loop both at
  // the end and at a real failure. The check after the loop tells the two apart.
  while (!it->HasError()) {
    seen[N(it->GetName())] = {it->GetType(), it->IsHidden()};
    it->Next();
  }
  EXPECT_EQ(it->LastError().Code(), FileError::kEndOfFile);
  return seen;
}

TEST_F(PosixDirTest, ListingSkipsDotEntriesAndReportsTypes) {
  tree.WriteFile("file", "12345");
  tree.MakeDir("sub");
  tree.WriteFile(".profile", "");
  // "..x" begins like the parent entry but is an ordinary name. A filter that looked only at the
  // first two characters would drop it.
  tree.WriteFile("..x", "");
  ASSERT_EQ(symlink("sub", tree.Path("link").c_str()), 0);
  ASSERT_EQ(mkfifo(tree.Path("fifo").c_str(), 0600), 0);

  auto dir = Root();
  const auto seen = ListAll(*dir);
  // Six is exactly what was created: file, sub, .profile, ..x, link and fifo. Had "." or ".." been
  // listed, the count would be higher.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen.at("file").type, EntryType::kRegular);
  EXPECT_EQ(seen.at("sub").type, EntryType::kDirectory);
  EXPECT_EQ(seen.at("link").type, EntryType::kSymLink);  // the link, not the directory it names
  EXPECT_EQ(seen.at("fifo").type, EntryType::kFifo);
  EXPECT_TRUE(seen.at(".profile").hidden);
  EXPECT_TRUE(seen.at("..x").hidden);
  EXPECT_FALSE(seen.at("file").hidden);
  EXPECT_FALSE(dir->HasError());
}

TEST_F(PosixDirTest, AttributesComeFromLstat) {
  tree.WriteFile("file", "12345");
  ASSERT_EQ(chmod(tree.Path("file").c_str(), 0640), 0);
  ASSERT_EQ(link(tree.Path("file").c_str(), tree.Path("second").c_str()), 0);
  // The fractions are chosen to show truncation to milliseconds: 1 s and 999999999 ns give 1000 +
  // 999 = 1999, not a rounded 2000, and 7 s and 250000000 ns give 7250.
  const timespec times[2] = {{7, 250000000}, {1, 999999999}};  // access, modification
  ASSERT_EQ(utimensat(AT_FDCWD, tree.Path("file").c_str(), times, 0), 0);
  struct stat info {};
  // The reference values are read after the mode, the link and the times were set, because each of
  // these steps updates the change time.
  ASSERT_EQ(lstat(tree.Path("file").c_str(), &info), 0);

  auto dir = Root();
  auto it = Own(dir->GetIterator(u"file"));
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(std::u16string(it->GetName()), u"file");
  EXPECT_EQ(it->GetSize(), 5u);
  EXPECT_EQ(it->GetType(), EntryType::kRegular);
  EXPECT_EQ(it->GetUnixMode(), static_cast<uint32_t>(S_IFREG | 0640));
  EXPECT_EQ(it->GetUnixOwner(), info.st_uid);
  EXPECT_EQ(it->GetUnixGroup(), info.st_gid);
  EXPECT_EQ(it->GetLinkCount(), 2u);
  EXPECT_EQ(it->GetInode(), info.st_ino);
  EXPECT_EQ(it->GetModificationTime(), 1999u);
  EXPECT_EQ(it->GetAccessTime(), 7250u);
  EXPECT_EQ(it->GetChangeTime(), static_cast<uint64_t>(info.st_ctim.tv_sec) * 1000 + info.st_ctim.tv_nsec / 1000000);
  // st_blocks counts units of 512 bytes, whatever block size the file system itself uses.
  EXPECT_EQ(it->GetAllocatedSize(), static_cast<uint64_t>(info.st_blocks) * 512);
  // A regular file has no link text, and a creation time and DOS attributes are not provided here.
  // These answers are plain defaults, and asking for them must not leave an error behind.
  EXPECT_EQ(it->GetLinkTarget(), nullptr);
  EXPECT_EQ(it->GetCreationTime(), 0u);
  EXPECT_EQ(it->GetDOSAttributes(), kNoAttribute);
  EXPECT_FALSE(it->HasError());
}

TEST_F(PosixDirTest, SparseFileReportsItsAllocatedBlocks) {
  const int fd = open(tree.Path("sparse").c_str(), O_CREAT | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  const std::string block(4096, 'x');
  ASSERT_EQ(pwrite(fd, block.data(), block.size(), 0), 4096);
  // Extending the file from 4096 to 1048576 bytes leaves a hole, so the reported size and the
  // space in use differ widely.
  ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
  // Some file systems allocate blocks only when data is written back. Flushing first keeps the
  // block count from changing between the stat below and the iterator's own look.
  ASSERT_EQ(fsync(fd), 0);
  close(fd);
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("sparse").c_str(), &info), 0);

  auto dir = Root();
  auto it = Own(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(it->GetSize(), 1u << 20);
  EXPECT_EQ(it->GetAllocatedSize(), static_cast<uint64_t>(info.st_blocks) * 512);
  EXPECT_LT(it->GetAllocatedSize(), 1u << 20);
}

TEST_F(PosixDirTest, LinkTargetIsTheStoredText) {
  tree.MakeDir("sub");
  ASSERT_EQ(symlink("../x", tree.Path("sub/up").c_str()), 0);
  ASSERT_EQ(symlink("/abs/target", tree.Path("abs").c_str()), 0);
  auto sub = Dir(tree.Path("sub"));
  // The directory holds a single entry, so a new iterator already stands on it and no search by
  // name is needed.
  auto it = Own(sub->GetIterator());
  ASSERT_NE(it, nullptr);
  EXPECT_EQ(std::u16string(it->GetName()), u"up");
  ASSERT_NE(it->GetLinkTarget(), nullptr);
  // The text comes back as stored: it is neither joined onto the directory nor resolved, although
  // "../x" does not exist.
  EXPECT_EQ(std::u16string(it->GetLinkTarget()), u"../x");
  EXPECT_EQ(std::u16string(it->GetLinkTarget()), u"../x");  // read once, answered again

  auto root = Root();
  auto abs = Own(root->GetIterator(u"abs"));
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(N(abs->GetLinkTarget()), "/abs/target");
}

TEST_F(PosixDirTest, AWalkingIteratorReadsAnEntrysLinkOnce) {
  tree.MakeDir("sub");
  ASSERT_EQ(symlink("old", tree.Path("sub/link").c_str()), 0);
  auto sub = Dir(tree.Path("sub"));
  auto it = Own(sub->GetIterator());
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(std::u16string(it->GetName()), u"link");
  // The raw pointer is kept to check later that the same buffer is handed out again, not merely
  // equal text.
  const char16_t* first = it->GetLinkTarget();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::u16string(first), u"old");

  // The link is replaced meanwhile: every lstat-based answer sees the new entry, but the
  // link text is the one read for this entry, and the text handed out stays valid.
  ASSERT_EQ(unlink(tree.Path("sub/link").c_str()), 0);
  const std::string longer(200, 'n');
  ASSERT_EQ(symlink(longer.c_str(), tree.Path("sub/link").c_str()), 0);
  // The size of a symbolic link is the length of its text, so 200 instead of 3 proves that the
  // iterator examined the new entry.
  EXPECT_EQ(it->GetSize(), longer.size());
  // An address comparison: reading the link again would have given the 200 character text.
  EXPECT_EQ(it->GetLinkTarget(), first);
  EXPECT_EQ(std::u16string(first), u"old");
  EXPECT_FALSE(it->HasError());
}

TEST_F(PosixDirTest, ALinkThatCannotBeReadAnswersNullOnceThenEmpty) {
  ASSERT_EQ(symlink("target", tree.Path("link").c_str()), 0);
  auto dir = Root();
  auto it = Own(dir->GetIterator(u"link"));  // examined now, never again
  ASSERT_NE(it, nullptr);
  ASSERT_EQ(unlink(tree.Path("link").c_str()), 0);
  // An iterator opened by name keeps what it learned when it was made, so the type is still known
  // after the link is gone. The link text was not read then, and that later read is what fails.
  EXPECT_EQ(it->GetType(), EntryType::kSymLink);
  // The order of these calls matters: the first request reports the failure as null, and later
  // ones answer an empty text. A caller that asks twice cannot recognise the failure from the
  // second answer.
  EXPECT_EQ(it->GetLinkTarget(), nullptr);
  ASSERT_NE(it->GetLinkTarget(), nullptr);
  EXPECT_EQ(std::u16string(it->GetLinkTarget()), u"");
}

TEST_F(PosixDirTest, EmptyDirectoryIteratorStartsAtTheEnd) {
  tree.MakeDir("empty");
  auto dir = Dir(tree.Path("empty"));
  auto it = Own(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  // Reaching the end is a matter for the iterator; the directory that made it holds no error.
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(it->LastError().Code(), FileError::kEndOfFile);
  EXPECT_EQ(it->LastError().Message(), u"The end of the file has been reached.");
  // The path is the directory, a separator and the current name. With no entry the name is empty,
  // which leaves the trailing slash.
  EXPECT_EQ(PathOf(it->LastError()), tree.Path("empty") + "/");
  EXPECT_TRUE(HasSystemErrorReason(it->LastError()));
  EXPECT_EQ(std::u16string(it->GetName()), u"");
  EXPECT_EQ(it->GetType(), 0u);
  EXPECT_EQ(it->GetIdentifier(), nullptr);
  // With no entry to judge, the answer is hidden, while the other calls give empty, zero or null
  // answers.
  EXPECT_TRUE(it->IsHidden());
}

TEST_F(PosixDirTest, AnEntryThatVanishesLeavesAStickyError) {
  tree.WriteFile("gone", "abc");
  tree.WriteFile("kept", "abc");
  auto dir = Root();
  auto it = Own(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  // The order of the two entries is up to the file system, so the test asks which one comes first
  // and removes that one.
  const std::string first = N(it->GetName());
  ASSERT_EQ(unlink(tree.Path(first).c_str()), 0);
  // The attributes are fetched when first asked for, which is after the removal; that is why
  // making the iterator succeeded and this call fails.
  EXPECT_EQ(it->GetSize(), 0u);
  EXPECT_EQ(it->LastError().Code(), FileError::kNotFound);
  EXPECT_EQ(PathOf(it->LastError()), tree.Path(first));
  // While the error is held, the answers are fixed substitutes: no attribute for the mode, but 1
  // for the link count.
  EXPECT_EQ(it->GetUnixMode(), kNoAttribute);
  EXPECT_EQ(it->GetLinkCount(), 1u);
  it->Next();  // does nothing while the error is held
  EXPECT_EQ(N(it->GetName()), first);
  // Taking the error out is what lets the walk go on. The next step reaches the other file, whose
  // three bytes can be read as usual.
  TakeLastError(*it);
  it->Next();
  EXPECT_FALSE(it->HasError());
  EXPECT_NE(N(it->GetName()), first);
  EXPECT_EQ(it->GetSize(), 3u);
}

TEST_F(PosixDirTest, SelfIteratorStandsOnOneEntry) {
  auto root = Dir("/");
  auto self = Own(root->GetSelfIterator());
  ASSERT_NE(self, nullptr);
  // The root has no last component, so it is named by the separator itself.
  EXPECT_EQ(std::u16string(self->GetName()), u"/");
  EXPECT_EQ(self->GetType(), EntryType::kDirectory);
  // An iterator on the directory itself has no successor. It reports this as not supported and not
  // as the end, so a loop that waits for the end code alone would not recognise it.
  self->Next();
  EXPECT_EQ(self->LastError().Code(), FileError::kNotSupported);
  EXPECT_STREQ(self->LastError().head()->location.function, "Next");

  auto dir = Root();
  auto it = Own(dir->GetSelfIterator());
  ASSERT_NE(it, nullptr);
  // For other directories the name is the part after the last slash of the path.
  EXPECT_EQ(N(it->GetName()), tree.root().substr(tree.root().rfind('/') + 1));
  EXPECT_EQ(it->GetType(), EntryType::kDirectory);
}

TEST_F(PosixDirTest, MissingEntriesLeaveTheNotFoundErrorInTheDirectory) {
  auto missing = Dir(tree.Path("missing"));
  // No iterator is returned that could hold the error, so it is left in the directory object.
  EXPECT_EQ(missing->GetSelfIterator(), nullptr);
  EXPECT_EQ(missing->LastError().Code(), FileError::kNotFound);
  EXPECT_EQ(missing->LastError().Message(), u"The specified file does not exist.");
  EXPECT_EQ(PathOf(missing->LastError()), tree.Path("missing"));

  auto dir = Root();
  EXPECT_EQ(dir->GetIterator(u"nothing"), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_EQ(PathOf(dir->LastError()), tree.Path("nothing"));

  EXPECT_EQ(missing->GetIterator(), nullptr);
  EXPECT_EQ(missing->LastError().Code(), FileError::kNotFound);
  EXPECT_STREQ(missing->LastError().head()->location.function, "GetIterator");

  // No path at all names nothing to examine.
  auto unnamed = Dir("");
  EXPECT_EQ(unnamed->GetIterator(u""), nullptr);
  EXPECT_EQ(unnamed->LastError().Code(), FileError::kOpen);
  EXPECT_EQ(unnamed->LastError().Message(), u"Error occurred while opening the file.");
  EXPECT_STREQ(unnamed->LastError().head()->location.function, "GetIterator");

  // Opening a directory object does not look at the file system.
  auto later = Own(dir->OpenDir(u"not/yet"));
  ASSERT_NE(later, nullptr);
  EXPECT_FALSE(dir->HasError());
}

TEST_F(PosixDirTest, IdentifiersReopenTheirEntry) {
  tree.MakeDir("sub");
  tree.WriteFile("sub/inner", "data");
  tree.WriteFile("file", "abc");
  auto dir = Root();
  // The identifiers are kept beyond the block in which the iterator lives, so they must stay
  // usable after it is destroyed.
  std::map<std::string, std::unique_ptr<file_identifier>> ids;
  {
    auto it = Own(dir->GetIterator());
    ASSERT_NE(it, nullptr);
    for (; !it->HasError(); it->Next()) ids[N(it->GetName())] = Own(it->GetIdentifier());
  }
  // Two entries, since the walk does not go down into "sub" and "inner" is not listed.
  ASSERT_EQ(ids.size(), 2u);

  auto sub = Own(dir->OpenDir(ids["sub"].get()));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->NativePath(), tree.Path("sub"));
  auto entry = Own(dir->GetIterator(ids["file"].get()));
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->GetSize(), 3u);
  auto file = Own(dir->OpenI(ids["file"].get(), 1));
  ASSERT_NE(file, nullptr);
  char bytes[3];
  EXPECT_TRUE(ReadExact(*file, bytes, 3));
  EXPECT_EQ(std::string(bytes, 3), "abc");

  auto copy = Own(ids["file"]->Clone());
  // A clone is a separate object with its own owner but compares equal. For different entries, or
  // null, the test asks only for a nonzero result, not for a sign.
  EXPECT_EQ(dir->CompareIdentifiers(ids["file"].get(), copy.get()), 0);
  EXPECT_NE(dir->CompareIdentifiers(ids["file"].get(), ids["sub"].get()), 0);
  EXPECT_NE(dir->CompareIdentifiers(ids["file"].get(), nullptr), 0);

  // Without a native name an identifier names nothing.
  the_identifier nameOnly(u"file", nullptr, 0);
  EXPECT_EQ(dir->OpenI(&nameOnly, 1), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  EXPECT_EQ(dir->LastError().Message(), u"Error occurred while opening the file.");
  EXPECT_EQ(dir->GetIterator(&nameOnly), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  // The cast selects the overload that takes an identifier; a bare nullptr would also fit the one
  // that takes a name.
  EXPECT_EQ(dir->OpenDir(static_cast<const file_identifier*>(nullptr)), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
}

// An iterator of another directory kind.
class ForeignIterator : public i_dir::iterator {
 public:
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  // The name matches the file that the test below creates, so a refusal cannot be put down to a
  // missing entry.
  const char16_t* GetName() override { return u"file"; }
  uint64_t GetSize() override { return 0; }
  uint32_t GetType() override { return 0; }
};

TEST_F(PosixDirTest, OpeningByIteratorNeedsAPosixIteratorOnAnEntry) {
  tree.WriteFile("file", "abc");
  auto dir = Root();
  ForeignIterator foreign;
  // The iterator's kind decides here, not its name: "file" exists, yet the open is refused. The
  // failing function is GetPath, so the refusal comes while the path is being worked out.
  EXPECT_EQ(dir->OpenI(foreign, 1), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  EXPECT_STREQ(dir->LastError().head()->location.function, "GetPath");

  auto it = Own(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  auto file = Own(dir->OpenRW(*it, 1));
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->GetSize(), 3u);
  it->Next();  // at the end: no entry to open
  EXPECT_EQ(dir->OpenO(*it, 1), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
}

// ---- Names outside the code page ----

TEST_F(PosixDirTest, UndecodableNativeNamesSurviveTheEscape) {
  // Neither 0xFF nor 0xFE can occur in UTF-8. Each such byte becomes the character 0xF800 plus its
  // value: 0xFF turns into 0xF8FF and 0xFE into 0xF8FE, and converting back restores the byte.
  const std::string native = "a\xff\xfe";
  ASSERT_EQ(mkdir(tree.Path(native).c_str(), 0755), 0);
  ASSERT_EQ(mkdir(tree.Path(native + "/inner").c_str(), 0755), 0);
  auto dir = Root();
  auto it = Own(dir->GetIterator());
  ASSERT_NE(it, nullptr);
  const std::u16string name = it->GetName();
  EXPECT_EQ(name, (std::u16string{u'a', 0xF8FF, 0xF8FE}));

  // The escaped name has to work wherever a name is accepted: opening, removing below it and
  // renaming all lead back to the native bytes.
  auto sub = Own(dir->OpenDir(name.c_str()));
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(sub->NativePath(), tree.Path(native));
  dir->RemoveDir((name + u"/inner").c_str());
  EXPECT_FALSE(dir->HasError());
  dir->Rename(name.c_str(), u"plain");
  EXPECT_FALSE(dir->HasError());
  EXPECT_TRUE(tree.Exists("plain"));
}

TEST_F(PosixDirTest, ANameThatCannotBeConvertedNeverNamesTheDirectoryItself) {
  // The unusual mode and the file inside serve as markers: if a failed conversion ended as an
  // empty name, the operations below would hit this directory itself, because joining an empty
  // name gives the base.
  tree.MakeDir("d", 0750);
  tree.WriteFile("d/keep", "x");
  auto dir = Dir(tree.Path("d"));
  const char16_t bad[] = {u'x', 0xD800, 0};  // a lone surrogate has no native form

  EXPECT_EQ(dir->OpenI(bad, 1), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  EXPECT_EQ(dir->OpenDir(bad), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  EXPECT_EQ(dir->GetIterator(bad), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kOpen);
  EXPECT_EQ(dir->Create(bad, 1, nullptr), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kCreate);

  // Pairs an operation with the error code it must leave, and its name is printed when a check
  // fails. The calls are stored as functions so that one loop applies the same checks to all of
  // them.
  struct Change {
    const char* what;
    std::function<void()> run;
    uint32_t code;
  };
  const std::vector<Change> changes = {
      {"RemoveDir", [&] { dir->RemoveDir(bad); }, FileError::kDelete},
      {"Remove", [&] { dir->Remove(bad); }, FileError::kDelete},
      {"SetUnixPermissions", [&] { dir->SetUnixPermissions(bad, 0777); }, FileError::kOpen},
      {"SetUnixOwner", [&] { dir->SetUnixOwner(bad, 1234, 1234); }, FileError::kOpen},
      {"Rename", [&] { dir->Rename(bad, u"moved"); }, FileError::kRename},
      {"CreateDir", [&] { dir->CreateDir(bad, nullptr); }, FileError::kCreate},
      {"CreateSymLink", [&] { dir->CreateSymLink(u"link", bad); }, FileError::kCreate},
      {"empty name", [&] { dir->RemoveDir(u""); }, FileError::kDelete},
  };
  for (const Change& c : changes) {
    c.run();
    EXPECT_EQ(dir->LastError().Code(), c.code) << c.what;
    // Without a system reason, the name was turned down before the file system was asked to change
    // anything.
    EXPECT_FALSE(HasSystemErrorReason(dir->LastError())) << c.what;
  }
  struct stat info {};
  ASSERT_EQ(lstat(tree.Path("d").c_str(), &info), 0);
  // The directory still has its mode, owner and contents, so none of the refused calls fell
  // through to it. In the symbolic link case the bad text was the target, hence the check that no
  // link appeared.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_EQ(info.st_uid, geteuid());
  EXPECT_TRUE(tree.Exists("d/keep"));
  EXPECT_FALSE(tree.Exists("d/link"));
}

// ---- Opening files ----

TEST_F(PosixDirTest, AWholeFileLockRefusesASecondOpenWithoutSharedAccess) {
  tree.WriteFile("locked", "contents");
  auto dir = Root();
  // Opening with 0 takes the lock on the whole file, and the object keeps it until it is
  // destroyed.
  auto holder = Own(dir->OpenRW(u"locked", 0));
  ASSERT_NE(holder, nullptr);

  // Both opens come from one process, so the lock has to conflict between separate opens. Classic
  // POSIX record locks belong to the process and would let this one through.
  EXPECT_EQ(dir->OpenI(u"locked", 0), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kAccessDenied);
  EXPECT_EQ(dir->LastError().Message(), u"Access to the file is denied.");
  EXPECT_EQ(dir->LastError().Reason().Code(), FileError::kLockFailed);
  EXPECT_STREQ(dir->LastError().head()->location.function, "Open");

  auto shared = Own(dir->OpenI(u"locked", 1));
  EXPECT_NE(shared, nullptr);
  // The successful open also cleared the error that the refused one had left.
  EXPECT_FALSE(dir->HasError());

  // The truncation of a create waits for the lock, which it does not get.
  EXPECT_EQ(dir->Create(u"locked", 0, nullptr), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kAccessDenied);
  // The contents prove that the refused create did not truncate the file before finding it locked.
  EXPECT_EQ(tree.ReadFile("locked"), "contents");

  // Both objects must go before the next create, which asks for the lock again and this time
  // truncates.
  holder.reset();
  shared.reset();
  auto created = Own(dir->Create(u"locked", 0, nullptr));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(tree.ReadFile("locked"), "");
}

TEST_F(PosixDirTest, OpenedDescriptorsAreCloseOnExec) {
  tree.WriteFile("file", "x");
  auto dir = Root();
  auto file = Own(dir->OpenI(u"file", 1));
  ASSERT_NE(file, nullptr);
  // The descriptor is available on the POSIX class only, so the general file object is cast first.
  // Without the flag, a program started by exec would inherit the open file.
  auto* posix = dynamic_cast<posix_file*>(file.get());
  ASSERT_NE(posix, nullptr);
  EXPECT_NE(fcntl(posix->descriptor(), F_GETFD) & FD_CLOEXEC, 0);
}

TEST_F(PosixDirTest, OpenOfAMissingFileReportsItsPath) {
  auto dir = Root();
  EXPECT_EQ(dir->OpenI(u"missing", 1), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_EQ(PathOf(dir->LastError()), tree.Path("missing"));
  EXPECT_TRUE(HasSystemErrorReason(dir->LastError()));
}

// ---- Changes ----

TEST_F(PosixDirTest, CreateUsesDefaultModesAndTruncates) {
  // The mask is fixed because it decides the default modes: 022 removes the write bits of group
  // and others, giving 0755 for the directory and 0644 for the file. The explicit modes 0700 and
  // 0600 contain none of these bits and arrive unchanged.
  const mode_t old = umask(022);
  auto dir = Root();
  dir->CreateDir(u"sub", nullptr);
  EXPECT_FALSE(dir->HasError());
  auto file = Own(dir->Create(u"file", 1, nullptr));
  ASSERT_NE(file, nullptr);
  EXPECT_TRUE(WriteExact(*file, "hello", 5));
  file.reset();
  const file_access privateAccess{0, 0700};
  dir->CreateDir(u"private", &privateAccess);
  const file_access secretAccess{0, 0600};
  auto secret = Own(dir->Create(u"secret", 1, &secretAccess));
  ASSERT_NE(secret, nullptr);
  // The mask applies to the whole process, so it is put back before the checks that follow, any of
  // which may end the test.
  umask(old);

  struct stat info {};
  ASSERT_EQ(stat(tree.Path("sub").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  ASSERT_EQ(stat(tree.Path("private").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u);
  ASSERT_EQ(stat(tree.Path("secret").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  EXPECT_EQ(tree.ReadFile("file"), "hello");
  // Creating over an existing file succeeds and empties it; it is not reported as already
  // existing.
  auto again = Own(dir->Create(u"file", 1, nullptr));
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(tree.ReadFile("file"), "");
}

TEST_F(PosixDirTest, CreateInAMissingDirectoryKeepsThePreciseError) {
  auto dir = Root();
  // The code from the open is already precise, so it stays on top, as the function name "Open"
  // shows.
  EXPECT_EQ(dir->Create(u"missing/file", 1, nullptr), nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_STREQ(dir->LastError().head()->location.function, "Open");

  // An open error without a more precise code is wrapped in the create error.
  tree.WriteFile("plain", "");
  EXPECT_EQ(dir->Create(u"plain/file", 1, nullptr), nullptr);  // ENOTDIR
  // Here the create error is on top and the open error is its reason, so the path has to be looked
  // up one level down.
  EXPECT_EQ(dir->LastError().Code(), FileError::kCreate);
  EXPECT_EQ(dir->LastError().Message(), u"Error occurred while creating the file.");
  EXPECT_EQ(dir->LastError().Reason().Code(), FileError::kOpen);
  EXPECT_EQ(PathOf(dir->LastError().Reason()), tree.Path("plain/file"));
}

TEST_F(PosixDirTest, CreateRenameAndRemoveInATree) {
  auto dir = Root();
  dir->CreateDir(u"a", nullptr);
  ASSERT_FALSE(dir->HasError());
  // Unlike creating a file, creating a directory that is already there is an error.
  dir->CreateDir(u"a", nullptr);
  EXPECT_EQ(dir->LastError().Code(), FileError::kAlreadyExists);
  EXPECT_EQ(dir->LastError().Message(), u"The file (folder) already exists.");
  EXPECT_EQ(PathOf(dir->LastError()), tree.Path("a"));

  tree.WriteFile("a/f", "1");
  dir->Rename(u"a/f", u"a/g");
  EXPECT_FALSE(dir->HasError());
  EXPECT_TRUE(tree.Exists("a/g"));
  // An operation on two names reports both, the source as path1 and the destination as path2, each
  // joined onto the directory.
  dir->Rename(u"a/none", u"a/other");
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_EQ(PathOf(dir->LastError(), "path1"), tree.Path("a/none"));
  EXPECT_EQ(PathOf(dir->LastError(), "path2"), tree.Path("a/other"));

  // The directory still contains "g", and rmdir removes empty directories only. Once the file is
  // gone, the same call succeeds.
  dir->RemoveDir(u"a");
  EXPECT_EQ(dir->LastError().Code(), FileError::kDelete);  // ENOTEMPTY keeps the delete error
  EXPECT_EQ(dir->LastError().Message(), u"Error occurred while deleting the file.");
  dir->Remove(u"a/g");
  EXPECT_FALSE(dir->HasError());
  dir->RemoveDir(u"a");
  EXPECT_FALSE(dir->HasError());
  EXPECT_FALSE(tree.Exists("a"));
  dir->Remove(u"a");
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
}

TEST_F(PosixDirTest, LinksAreMadeAsGiven) {
  tree.WriteFile("target", "t");
  auto dir = Root();
  // The target does not exist and is not looked for: the text is stored as given, all 14
  // characters of it.
  dir->CreateSymLink(u"rel", u"../elsewhere/x");
  EXPECT_FALSE(dir->HasError());
  char text[64] = {};
  // readlink writes no terminator, so the buffer is zeroed and one byte is held back for it.
  ASSERT_EQ(readlink(tree.Path("rel").c_str(), text, sizeof text - 1), 14);
  EXPECT_STREQ(text, "../elsewhere/x");

  // The first name is the new link and the second the existing file. Both are joined onto the
  // directory, and the link count of 2 shows that they share one inode.
  dir->CreateHardLink(u"hard", u"target");
  EXPECT_FALSE(dir->HasError());
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("target").c_str(), &info), 0);
  EXPECT_EQ(info.st_nlink, 2u);

  dir->CreateHardLink(u"hard", u"target");
  EXPECT_EQ(dir->LastError().Code(), FileError::kAlreadyExists);
  EXPECT_EQ(PathOf(dir->LastError(), "path1"), tree.Path("hard"));
  EXPECT_EQ(PathOf(dir->LastError(), "path2"), tree.Path("target"));
  dir->CreateSymLink(u"rel", u"x");
  EXPECT_EQ(dir->LastError().Code(), FileError::kAlreadyExists);
  // For a symbolic link the second path is the raw text, not a joined path as with the hard link
  // above.
  EXPECT_EQ(PathOf(dir->LastError(), "path2"), "x");
}

TEST_F(PosixDirTest, DeviceNodesTakeTheirTypeFromTheFileType) {
  auto dir = Root();
  // The mode claims a regular file, but the type argument decides: the bits of S_IFREG must not
  // reach the new node.
  dir->CreateDeviceNode(u"fifo", EntryType::kFifo, S_IFREG | 0640, 0, 0);
  EXPECT_FALSE(dir->HasError());
  struct stat info {};
  ASSERT_EQ(lstat(tree.Path("fifo").c_str(), &info), 0);
  EXPECT_TRUE(S_ISFIFO(info.st_mode));

  // A symbolic link is no device node. It is refused without a system error, and nothing is
  // created.
  dir->CreateDeviceNode(u"link", EntryType::kSymLink, 0644, 0, 0);
  EXPECT_EQ(dir->LastError().Code(), FileError::kCreate);
  EXPECT_FALSE(HasSystemErrorReason(dir->LastError()));
  EXPECT_FALSE(tree.Exists("link"));

  // Numbers beyond 8 bits use the split encoding (the kernel keeps 12-bit majors, 20-bit minors).
  dir->CreateDeviceNode(u"chr", EntryType::kCharDevice, 0600, 0x123, 0x45678);
  // Making a device needs a privilege that the test may not have, so either result passes, but a
  // failure must be the access error.
  if (!dir->HasError()) {
    auto it = Own(dir->GetIterator(u"chr"));
    ASSERT_NE(it, nullptr);
    EXPECT_EQ(it->GetType(), EntryType::kCharDevice);
    EXPECT_EQ(it->GetDeviceMajor(), 0x123u);
    EXPECT_EQ(it->GetDeviceMinor(), 0x45678u);
    struct stat device {};
    ASSERT_EQ(lstat(tree.Path("chr").c_str(), &device), 0);
    // The low 8 bits of the minor stay at the bottom, the major follows from bit 8, and the rest
    // of the minor moves up by 12: 0x78, 0x12300 and 0x45600000 make 0x45612378.
    EXPECT_EQ(device.st_rdev, (0x123u << 8) | 0x78u | (0x45600u << 12));
  } else {
    EXPECT_EQ(dir->LastError().Code(), FileError::kAccessDenied);  // no right to make devices here
  }
}

TEST_F(PosixDirTest, PermissionsRefuseSymbolicLinksAndOwnersChangeTheLink) {
  tree.WriteFile("file", "x");
  ASSERT_EQ(chmod(tree.Path("file").c_str(), 0600), 0);
  ASSERT_EQ(symlink("file", tree.Path("link").c_str()), 0);
  auto dir = Root();

  // chmod on a link would change the file it names. The request is refused instead, and the file's
  // mode of 0600 shows that nothing went through.
  dir->SetUnixPermissions(u"link", 0777);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotSupported);
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);

  const file_access access{0, 0640};
  dir->SetAccessRights(u"file", &access);
  EXPECT_FALSE(dir->HasError());
  ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0640u);

  dir->SetUnixPermissions(u"missing", 0600);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_STREQ(dir->LastError().head()->location.function, "SetUnixPermissions");

  // Giving an entry to another user needs root. The new owner is then seen on the link itself
  // through lstat, while the file it names still belongs to user 0.
  if (geteuid() == 0) {
    dir->SetUnixOwner(u"link", 1234, 4321);
    EXPECT_FALSE(dir->HasError());
    ASSERT_EQ(lstat(tree.Path("link").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 1234u);
    EXPECT_EQ(info.st_gid, 4321u);
    ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
  }
}

TEST_F(PosixDirTest, ChangesWithoutTheRightFailWithAccessDenied) {
  // With 0755, others may enter the directory and read it but not create or remove entries in it.
  tree.MakeDir("owned", 0755);
  tree.WriteFile("owned/file", "x");
  const std::string root = tree.root();
  // Root would pass the permission checks, so the calls run in a child process with an
  // unprivileged identity.
  testing_support::RunAsUnprivilegedChild([&root] {
    posix_dir dir(root + "/owned");
    dir.SetUnixPermissions(u"file", 0777);
    EXPECT_EQ(dir.LastError().Code(), FileError::kAccessDenied);
    EXPECT_EQ(dir.LastError().Message(), u"Access to the file is denied.");
    EXPECT_EQ(PathOf(dir.LastError()), root + "/owned/file");

    dir.SetUnixOwner(u"file", testing_support::kUnprivilegedId, testing_support::kUnprivilegedId);
    EXPECT_EQ(dir.LastError().Code(), FileError::kAccessDenied);
    EXPECT_EQ(PathOf(dir.LastError()), root + "/owned/file");

    dir.CreateDir(u"sub", nullptr);
    EXPECT_EQ(dir.LastError().Code(), FileError::kAccessDenied);
    dir.Remove(u"file");
    EXPECT_EQ(dir.LastError().Code(), FileError::kAccessDenied);
    EXPECT_EQ(dir.Create(u"new", 1, nullptr), nullptr);
    EXPECT_EQ(dir.LastError().Code(), FileError::kAccessDenied);
  });
  // The parent looks at the tree itself, apart from the errors that the child saw: the file is
  // still there and its mode did not become 0777.
  EXPECT_TRUE(tree.Exists("owned/file"));
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("owned/file").c_str(), &info), 0);
  EXPECT_NE(info.st_mode & 07777, 0777u);
}

// ---- Requests ----

TEST_F(PosixDirTest, SetEntryTimesSetsAccessAndModificationButNotThroughLinks) {
  tree.WriteFile("file", "x");
  ASSERT_EQ(symlink("file", tree.Path("link").c_str()), 0);
  auto dir = Root();
  stme_request request{};
  request.code = kIoctlSetEntryTimes;
  request.name = u"file";
  // Times are milliseconds since 1970, split into seconds and nanoseconds: 1500000001234 becomes
  // 1500000001 s and 234000000 ns.
  request.first = 1500000001234;   // modification
  request.second = 42;             // not used
  request.third = 1400000000567;   // access
  dir->IOCTL(request);
  EXPECT_FALSE(dir->HasError());
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1500000001);
  EXPECT_EQ(info.st_mtim.tv_nsec, 234000000);
  EXPECT_EQ(info.st_atim.tv_sec, 1400000000);
  EXPECT_EQ(info.st_atim.tv_nsec, 567000000);

  request.name = u"link";
  // A different time is requested for the link, so writing through it would show on the file as
  // second 1. The file must keep the earlier value.
  request.first = 1000;
  dir->IOCTL(request);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotSupported);
  ASSERT_EQ(stat(tree.Path("file").c_str(), &info), 0);
  EXPECT_EQ(info.st_mtim.tv_sec, 1500000001);

  request.name = u"missing";
  dir->IOCTL(request);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotFound);
  EXPECT_STREQ(dir->LastError().head()->location.function, "IOCTL");
}

TEST_F(PosixDirTest, SetEntryTimesFloorsTimesBefore1970) {
  // {milliseconds, seconds, nanoseconds}: floored as Python's divmod(ms, 1000) gives them.
  const struct {
    // tv_nsec may not be negative, so the seconds round down and the rest is added back. For
    // -1500, division in C++ gives -1 and a remainder of -500; flooring gives -2 s and 500 ms, and
    // -2000 + 500 is -1500 again. An exact multiple such as -1000 needs no correction.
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
  tree.WriteFile("file", "x");
  tree.MakeDir("sub");
  auto dir = Root();
  // Both a file and a directory are covered, since the request works on either kind of entry.
  const std::pair<const char16_t*, const char*> entries[] = {{u"file", "file"}, {u"sub", "sub"}};
  for (const auto& [name, native] : entries) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(native) + " " + std::to_string(c.ms));
      stme_request request{};
      request.code = kIoctlSetEntryTimes;
      request.name = name;
      // Both times get the same value, so the modification and the access time are held to the
      // same rounding.
      request.first = c.ms;
      request.third = c.ms;
      dir->IOCTL(request);
      ASSERT_FALSE(dir->HasError());
      struct stat info {};
      ASSERT_EQ(stat(tree.Path(native).c_str(), &info), 0);
      EXPECT_EQ(info.st_mtim.tv_sec, c.seconds);
      EXPECT_EQ(info.st_mtim.tv_nsec, c.nanoseconds);
      EXPECT_EQ(info.st_atim.tv_sec, c.seconds);
      EXPECT_EQ(info.st_atim.tv_nsec, c.nanoseconds);
    }
  }
}

TEST_F(PosixDirTest, SystemPathIsAnsweredByTheNearestExistingAncestor) {
  tree.MakeDir("q");
  struct stat info {};
  ASSERT_EQ(stat(tree.Path("q").c_str(), &info), 0);
  // Neither "r" nor "s" exists, so the search goes up from "q/r/s" to "q", and the device numbers
  // must be those of "q".
  auto dir = Dir(tree.Path("q/r/s"));
  gsyp_request request{};
  request.code = kIoctlGetSystemPath;
  dir->IOCTL(request);
  EXPECT_FALSE(dir->HasError());
  EXPECT_EQ(request.major, major(info.st_dev));
  EXPECT_EQ(request.minor, minor(info.st_dev));
  ASSERT_NE(request.path, nullptr);
  // The ancestor supplies the device only; the path returned is still the one that was asked
  // about.
  EXPECT_EQ(N(request.path), tree.Path("q/r/s") + "/");
}

TEST_F(PosixDirTest, FileSystemTypeIsNamedInCapitals) {
  auto proc = Dir("/proc");
  gfst_request request{};
  request.code = kIoctlGetFileSystemType;
  proc->IOCTL(request);
  EXPECT_EQ(std::u16string(request.name), u"PROCFS");

  // There is no search for an ancestor here, unlike the system path request: a missing directory
  // is an error.
  auto missing = Dir(tree.Path("missing"));
  missing->IOCTL(request);
  EXPECT_EQ(missing->LastError().Code(), FileError::kNotFound);
}

TEST_F(PosixDirTest, DriveSizeComesFromStatfs) {
  auto dir = Root();
  uint64_t total = 0, free = 0, available = 0;
  dir->GetDriveSize(total, free, available);
  EXPECT_FALSE(dir->HasError());
  struct statfs info {};
  ASSERT_EQ(statfs(tree.root().c_str(), &info), 0);
  // The cast comes before the multiplication so that the product is formed in 64 bits. Only the
  // total is compared exactly, because free space can change between the two calls.
  EXPECT_EQ(total, static_cast<uint64_t>(info.f_blocks) * info.f_bsize);
  // Free space may include blocks reserved for privileged users, which the available figure leaves
  // out.
  EXPECT_GE(free, available);

  auto missing = Dir(tree.Path("missing"));
  missing->GetDriveSize(total, free, available);
  EXPECT_EQ(missing->LastError().Code(), FileError::kNotFound);
  // The variables still held the numbers of the first call, so a sum of zero shows that a failure
  // resets all three.
  EXPECT_EQ(total + free + available, 0u);
}

TEST_F(PosixDirTest, UnknownRequestsReplaceAnyHeldError) {
  auto dir = Dir(tree.Path("missing"));
  // A failed call first leaves an error to be replaced. A directory drops the held error when a
  // new request comes in, while an iterator keeps its error until it is taken.
  EXPECT_EQ(dir->GetSelfIterator(), nullptr);
  ASSERT_EQ(dir->LastError().Code(), FileError::kNotFound);
  ioctl_request request{IoctlCode("ZZZZ")};
  dir->IOCTL(request);
  EXPECT_EQ(dir->LastError().Code(), FileError::kNotSupported);
  EXPECT_EQ(dir->LastError().Message(), u"The operation is not supported.");
}

}  // namespace
