// Defaults of the directory interfaces: what a directory or iterator that implements only the
// required operations answers, and every not-supported default with its error location.
#include "file/dir.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/test_catalogue.h"

namespace {

using testing_support::FileLayerTexts;
using testing_support::TestCatalogue;

// Drives small concrete directories and iterators whose overrides do next to nothing, so the
// answers observed come from the defaults of the base interfaces. The stubs record the names they
// are asked to open and keep a shared count of live objects, which lets the cases on reopening and
// symbolic links check ownership as well as results. The not-supported defaults go through one
// table: a factory makes a directory that already holds an error, a callback invokes one
// operation, and a common loop checks the error that replaced it. This location belongs to the
// errors planted beforehand; its file text differs from both expected ones, so a planted error
// cannot pass for a default's own.
const Common::ErrorLocation kHere = ERROR_LOCATION("tests/dir", "Test", 1);

// Counts RequiredReading objects of whatever base together with ReadWriteDir objects.
// PlainOutputDir does not take part. Compare it with a value read earlier in the same test rather
// than with zero.
int g_liveDirs = 0;

// The operations every concrete reading directory implements; nothing else is overridden.
template <typename Base>
class RequiredReading : public Base {
 public:
  RequiredReading() { ++g_liveDirs; }
  ~RequiredReading() override { --g_liveDirs; }
  using iterator = i_dir::iterator;

  si_file* OpenI(const char16_t*, uint8_t) override { return nullptr; }
  si_file* OpenI(iterator&, uint8_t) override { return nullptr; }
  si_file* OpenI(const file_identifier*, uint8_t) override { return nullptr; }
  // Logs the name before deciding on failure, so a refused attempt shows up in openedNames too. On
  // success the caller owns the new object, which starts with an empty log and with failOpenDir
  // off.
  i_dir* OpenDir(const char16_t* name) override {
    openedNames.emplace_back(name);
    if (failOpenDir) {
      // The this-> is required: Base depends on the template parameter, so an unqualified
      // SetLastError would not be looked up in it.
      this->SetLastError(Common::MakeCodeError(0x40007, kHere));
      return nullptr;
    }
    return new RequiredReading<Base>();
  }
  i_dir* OpenDir(iterator&) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  i_dir* OpenPathDir(const char16_t*&) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  uint32_t GetRelation(i_dir*) override { return kRelationUnrelated; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 1; }

  std::vector<std::u16string> openedNames;
  // Set by a test to make opening by name fail with 0x40007, a code that no default checked here
  // produces.
  bool failOpenDir = false;
};

using PlainDir = RequiredReading<i_dir>;
using SequentialDir = RequiredReading<si_dir>;
using RandomDir = RequiredReading<ri_dir>;

// Output side alone, for the defaults of o_dir. It neither logs names nor counts itself.
class PlainOutputDir : public o_dir {
 public:
  o_file* OpenO(const char16_t*, uint8_t) override { return nullptr; }
  void Remove(const char16_t*) override {}
  void Rename(const char16_t*, const char16_t*) override {}
  void CreateDir(const char16_t*, const file_access*) override {}
  void RemoveDir(const char16_t*) override {}
  o_file* Create(const char16_t*, uint8_t, const file_access*) override { return nullptr; }
  o_dir* OpenDir(const char16_t*) override { return nullptr; }
  o_dir* OpenPathDir(const char16_t*&) override { return nullptr; }
};

// Can be viewed as i_dir, as o_dir and as file_object, which the table below uses to reach the
// same default by different routes.
class ReadWriteDir : public rio_dir {
 public:
  ReadWriteDir() { ++g_liveDirs; }
  ~ReadWriteDir() override { --g_liveDirs; }
  si_file* OpenI(const char16_t*, uint8_t) override { return nullptr; }
  si_file* OpenI(iterator&, uint8_t) override { return nullptr; }
  si_file* OpenI(const file_identifier*, uint8_t) override { return nullptr; }
  // One function overrides the by-name OpenDir of both the reading and the writing interface.
  // Their return types are i_dir* and o_dir*, so the covariant result has to be a class that
  // converts to both.
  ReadWriteDir* OpenDir(const char16_t* name) override {
    openedNames.emplace_back(name);
    return new ReadWriteDir();
  }
  i_dir* OpenDir(iterator&) override { return nullptr; }
  i_dir* OpenDir(const file_identifier*) override { return nullptr; }
  rio_dir* OpenPathDir(const char16_t*&) override { return nullptr; }
  iterator* GetIterator() override { return nullptr; }
  iterator* GetIterator(const char16_t*) override { return nullptr; }
  iterator* GetIterator(const file_identifier*) override { return nullptr; }
  iterator* GetSelfIterator() override { return nullptr; }
  uint32_t GetRelation(i_dir*) override { return kRelationUnrelated; }
  int32_t CompareIdentifiers(const file_identifier*, const file_identifier*) override { return 1; }
  o_file* OpenO(const char16_t*, uint8_t) override { return nullptr; }
  o_file* OpenO(iterator&, uint8_t) override { return nullptr; }
  o_file* OpenO(const file_identifier*, uint8_t) override { return nullptr; }
  rio_file* OpenRW(const char16_t*, uint8_t) override { return nullptr; }
  rio_file* OpenRW(iterator&, uint8_t) override { return nullptr; }
  rio_file* OpenRW(const file_identifier*, uint8_t) override { return nullptr; }
  void Remove(const char16_t*) override {}
  void Rename(const char16_t*, const char16_t*) override {}
  void CreateDir(const char16_t*, const file_access*) override {}
  void RemoveDir(const char16_t*) override {}
  rio_file* Create(const char16_t*, uint8_t, const file_access*) override { return nullptr; }

  std::vector<std::u16string> openedNames;
};

class DirDefaultsTest : public ::testing::Test {
 protected:
  // GoogleTest builds a new fixture for each test, so the catalogue is in place before the body
  // runs and is gone afterwards.
  TestCatalogue catalogue_{FileLayerTexts()};
};

// ---- fixed answers ----

TEST_F(DirDefaultsTest, DirectoryWithOnlyRequiredOperationsGivesTheDefaultAnswers) {
  SequentialDir dir;
  // Failure is reported in two parts: a null result, and a code left in the directory for
  // LastError to hand out.
  EXPECT_EQ(dir.OpenSpecialDir(SpecialDir::kVarLib), nullptr);
  EXPECT_EQ(dir.LastError().Code(), 0x4000Eu);
  // Exact comparison: 0x89 is 0x80 + 0x08 + 0x01, so an additional bit in the default fails here
  // just as a missing one does.
  EXPECT_EQ(dir.GetCapabilities(), 0x89u);
  EXPECT_EQ(dir.GetPathSeparator(), u'\\');
  // Both slashes are accepted on input although GetPathSeparator names the backslash alone. The
  // colon is not a separator.
  EXPECT_TRUE(dir.IsPathSeparator(u'/'));
  EXPECT_TRUE(dir.IsPathSeparator(u'\\'));
  EXPECT_FALSE(dir.IsPathSeparator(u':'));
  EXPECT_FALSE(dir.GetKindFlag());
}

// For these operations a null answer is not a failure. A caller has to ask HasError to tell
// "nothing to give" from an error.
TEST_F(DirDefaultsTest, AnswersWithoutAnErrorLeaveTheDirectoryClean) {
  PlainDir dir;
  EXPECT_EQ(dir.CloneDir(), nullptr);
  EXPECT_EQ(dir.GetPath(), nullptr);
  // Does nothing and reports nothing, unlike EnableNotification, whose default sets the
  // not-supported error.
  dir.RearmNotification();
  EXPECT_FALSE(dir.HasError());
}

// The read-write default differs from the one in i_dir, which answers null: it calls the virtual
// OpenDir with "." and passes the result on.
TEST_F(DirDefaultsTest, ReadWriteDirectoryClonesByOpeningDot) {
  ReadWriteDir dir;
  rio_dir* clone = dir.CloneDir();
  ASSERT_NE(clone, nullptr);
  // Comparing the whole vector also shows that there was exactly one open.
  EXPECT_EQ(dir.openedNames, std::vector<std::u16string>{u"."});
  // The clone belongs to the caller and is deleted through the base pointer.
  delete clone;
}

// ---- the not-supported defaults ----

struct NotSupportedCase {
  // Label for SCOPED_TRACE, so that a failure inside the shared loop names its row.
  const char* name;
  const char* function;
  // File text the error location must carry; it depends on where the default reports from, see
  // kHeader and kSource.
  const char* source;
  std::function<std::unique_ptr<file_object>()> make;  // a fresh directory holding 0x40001
  std::function<bool(file_object&)> call;  // true when the result is null / nothing
};

// Gives back a factory, not a directory. The loop calls it when the row's turn comes, so no row
// sees an error left by another.
template <typename Dir>
std::function<std::unique_ptr<file_object>()> Holder() {
  return [] {
    auto dir = std::make_unique<Dir>();
    // Plants 0x40001 first. A default that kept an existing error would then answer 0x40001
    // instead of 0x4000E.
    dir->SetLastError(Common::MakeCodeError(0x40001, kHere));
    // Converting to the base pointer here lets rows with different directory types share one
    // function type.
    return std::unique_ptr<file_object>(std::move(dir));
  };
}

// Compared as complete strings, without a file extension. Of the rows below, GetDriveSize and
// GetVolumeLabel expect kSource and the others kHeader.
constexpr const char* kHeader = "core/include/file/dir";
constexpr const char* kSource = "product/core/file/dir";

// Goes from the common base back to one interface. A ReadWriteDir must be reachable as i_dir and
// as o_dir from the same file_object, which takes a checked cast; a wrong type throws
// std::bad_cast and fails the test.
template <typename T>
T& As(file_object& o) {
  return dynamic_cast<T&>(o);
}

TEST_F(DirDefaultsTest, NotSupportedDefaultsReplaceAnyErrorAndNameTheirOperation) {
  // Columns are the label, the expected function, the expected file, the factory and the call. The
  // function text is the bare operation name, without the class that was called.
  const NotSupportedCase cases[] = {
      {"i_dir OpenSpecialDir", "OpenSpecialDir", kHeader, Holder<PlainDir>(),
       [](file_object& o) { return As<i_dir>(o).OpenSpecialDir(143) == nullptr; }},
      {"si_dir OpenSpecialDir", "OpenSpecialDir", kHeader, Holder<SequentialDir>(),
       [](file_object& o) { return As<i_dir>(o).OpenSpecialDir(149) == nullptr; }},
      {"ri_dir OpenSpecialDir", "OpenSpecialDir", kHeader, Holder<RandomDir>(),
       [](file_object& o) { return As<i_dir>(o).OpenSpecialDir(156) == nullptr; }},
      {"rio_dir OpenSpecialDir", "OpenSpecialDir", kHeader, Holder<ReadWriteDir>(),
       [](file_object& o) { return As<i_dir>(o).OpenSpecialDir(144) == nullptr; }},
      {"i_dir IOCTL", "IOCTL", kHeader, Holder<PlainDir>(),
       [](file_object& o) {
         // The call's outcome shows in the directory's error alone, so the callback answers true
         // and the loop does the checking. Other rows that end in "return true" work the same way.
         ioctl_request r{IoctlCode("GFST")};
         As<i_dir>(o).IOCTL(r);
         return true;
       }},
      {"o_dir IOCTL", "IOCTL", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         ioctl_request r{IoctlCode("STME")};
         As<o_dir>(o).IOCTL(r);
         return true;
       }},
      {"rio_dir IOCTL through o_dir", "IOCTL", kHeader, Holder<ReadWriteDir>(),
       [](file_object& o) {
         // This row and the next use the same class through two static types. Both must arrive at
         // a default that reports the same location.
         ioctl_request r{IoctlCode("BKUP")};
         As<o_dir>(o).IOCTL(r);
         return true;
       }},
      {"rio_dir IOCTL through file_object", "IOCTL", kHeader, Holder<ReadWriteDir>(),
       [](file_object& o) {
         ioctl_request r{IoctlCode("RSTR")};
         o.IOCTL(r);
         return true;
       }},
      {"EnableNotification", "EnableNotification", kHeader, Holder<PlainDir>(),
       [](file_object& o) {
         As<i_dir>(o).EnableNotification(nullptr);
         return true;
       }},
      {"CreateHardLink", "CreateHardLink", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         As<o_dir>(o).CreateHardLink(u"new", u"old");
         return true;
       }},
      {"CreateSymLink", "CreateSymLink", kHeader, Holder<ReadWriteDir>(),
       [](file_object& o) {
         As<o_dir>(o).CreateSymLink(u"link", u"target");
         return true;
       }},
      {"SetAccessRights", "SetAccessRights", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         file_access access{0, 0644};
         As<o_dir>(o).SetAccessRights(u"f", &access);
         return true;
       }},
      {"SetDOSAttributes", "SetDOSAttributes", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         As<o_dir>(o).SetDOSAttributes(u"f", 0x20);
         return true;
       }},
      {"SetUnixPermissions", "SetUnixPermissions", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         As<o_dir>(o).SetUnixPermissions(u"f", 0600);
         return true;
       }},
      {"SetUnixOwner", "SetUnixOwner", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         As<o_dir>(o).SetUnixOwner(u"f", 1, 2);
         return true;
       }},
      {"CreateDeviceNode", "CreateDeviceNode", kHeader, Holder<PlainOutputDir>(),
       [](file_object& o) {
         As<o_dir>(o).CreateDeviceNode(u"n", EntryType::kFifo, 0644, 0, 0);
         return true;
       }},
      {"GetDriveSize", "GetDriveSize", kSource, Holder<PlainDir>(),
       [](file_object& o) {
         // Starts from three different non-zero values, so the zeros found afterwards prove that
         // the default wrote each output.
         uint64_t total = 1, free = 2, available = 3;
         As<i_dir>(o).GetDriveSize(total, free, available);
         return total == 0 && free == 0 && available == 0;
       }},
      {"GetVolumeLabel", "GetVolumeLabel", kSource, Holder<PlainDir>(),
       [](file_object& o) {
         // The buffer starts as "xyz". The default puts a terminator in element 0 and leaves the
         // rest, so element 1 must still be 'y'; a default that wiped the buffer would fail.
         char16_t label[4] = {u'x', u'y', u'z', 0};
         As<i_dir>(o).GetVolumeLabel(label, 4);
         return label[0] == 0 && label[1] == u'y';
       }},
  };
  for (const NotSupportedCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Owns the directory until the end of the pass; the plain reference below depends on it.
    std::unique_ptr<file_object> holder = c.make();
    file_object& dir = *holder;
    EXPECT_TRUE(c.call(dir)) << "result";
    const Common::Error& e = dir.LastError();
    EXPECT_EQ(e.Code(), 0x4000Eu) << "an error already held is replaced";
    EXPECT_EQ(e.Message(), u"The operation is not supported.");
    // The planted 0x40001 must be gone altogether, not hung below the new error as its reason.
    EXPECT_FALSE(e.Reason());
    // Fatal because head() is dereferenced next. A failure here leaves the test, so the remaining
    // rows do not run.
    ASSERT_TRUE(e.head());
    EXPECT_STREQ(e.head()->location.file, c.source);
    EXPECT_STREQ(e.head()->location.function, c.function);
  }
}

// With a size of zero there is no room even for the terminator, so nothing may be written, yet the
// error is still reported.
TEST_F(DirDefaultsTest, VolumeLabelOfSizeZeroLeavesTheBufferAlone) {
  PlainDir dir;
  char16_t label[2] = {u'q', 0};
  dir.GetVolumeLabel(label, 0);
  EXPECT_EQ(label[0], u'q');
  EXPECT_EQ(dir.LastError().Code(), 0x4000Eu);
}

// ---- ResolveSymLinks ----

class RefusingIdentifier : public file_identifier {
 public:
  // A null answer stands for a copy that could not be made, which ResolveSymLinks has to handle
  // after it has already reopened the directory.
  file_identifier* Clone() const override { return nullptr; }
};

TEST_F(DirDefaultsTest, ResolveSymLinksOfNullReopensTheDirectory) {
  PlainDir dir;
  // Read after dir was constructed, so dir itself is included and the count must return to this
  // value once the result is deleted.
  const int before = g_liveDirs;
  // The pair holds two raw pointers that the caller has to delete.
  auto [resolved, id] = dir.ResolveSymLinks(nullptr);
  ASSERT_NE(resolved, nullptr);
  // A null identifier goes in and comes out, so null here does not signal an error; the missing
  // directory pointer would.
  EXPECT_EQ(id, nullptr);
  EXPECT_FALSE(dir.HasError());
  EXPECT_EQ(dir.openedNames, std::vector<std::u16string>{u"."});
  delete resolved;
  EXPECT_EQ(g_liveDirs, before);
}

TEST_F(DirDefaultsTest, ResolveSymLinksCopiesTheIdentifier) {
  PlainDir dir;
  the_identifier original(u"entry", "entry", 6);
  auto [resolved, id] = dir.ResolveSymLinks(&original);
  ASSERT_NE(resolved, nullptr);
  ASSERT_NE(id, nullptr);
  // The cast shows that the copy kept its concrete type, which a copy made as a plain
  // file_identifier would lose.
  auto* copy = dynamic_cast<the_identifier*>(id);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::u16string(copy->Name()), u"entry");
  // The original is a local variable, so deleting id is valid just because id is a separate heap
  // object.
  delete id;
  delete resolved;
}

// The error set by OpenDir must reach the caller as it is: 0x40007 stays and is not turned into
// the not-supported or out-of-memory code.
TEST_F(DirDefaultsTest, ResolveSymLinksStopsWhenReopeningFails) {
  PlainDir dir;
  dir.failOpenDir = true;
  the_identifier original(u"entry", "entry", 6);
  auto [resolved, id] = dir.ResolveSymLinks(&original);
  EXPECT_EQ(resolved, nullptr);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(dir.LastError().Code(), 0x40007u);
}

// Covers the half-finished case: the reopened directory exists when Clone answers null. It has to
// be destroyed, because the caller receives two null pointers and could not free it.
TEST_F(DirDefaultsTest, ResolveSymLinksReportsAFailedCopyAsOutOfMemory) {
  PlainDir dir;
  const int before = g_liveDirs;
  RefusingIdentifier original;
  auto [resolved, id] = dir.ResolveSymLinks(&original);
  EXPECT_EQ(resolved, nullptr);
  EXPECT_EQ(id, nullptr);
  EXPECT_EQ(g_liveDirs, before) << "the reopened directory is destroyed";
  EXPECT_EQ(dir.LastError().Code(), 0x40006u);
  EXPECT_EQ(dir.LastError().Message(), u"Not enough memory to complete the operation.");
  EXPECT_STREQ(dir.LastError().head()->location.file, "product/core/file/dir");
  EXPECT_STREQ(dir.LastError().head()->location.function, "ResolveSymLinks");
}

// ---- iterator defaults ----

class MinimalIterator : public i_dir::iterator {
 public:
  void Next() override {}
  file_identifier* GetIdentifier() override { return nullptr; }
  const char16_t* GetName() override { return u"name.txt"; }
  uint64_t GetSize() override { return 1234; }
  uint32_t GetType() override { return EntryType::kRegular; }
};

TEST_F(DirDefaultsTest, IteratorWithOnlyRequiredOperationsGivesTheDefaultAttributes) {
  MinimalIterator it;
  // Falls back to GetSize, hence the same 1234. The alternative name falls back to GetName in the
  // same way.
  EXPECT_EQ(it.GetAllocatedSize(), 1234u);
  EXPECT_EQ(std::u16string(it.GetAltName()), u"name.txt");
  // Absent attributes, mode, owner and group have all 32 bits set. Zero would not do for the owner
  // or group, where it is root's number, so callers must compare with 0xFFFFFFFF before using a
  // value.
  EXPECT_EQ(it.GetDOSAttributes(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixMode(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixOwner(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetUnixGroup(), 0xFFFFFFFFu);
  EXPECT_EQ(it.GetLinkCount(), 1u);
  EXPECT_EQ(it.GetLinkTarget(), nullptr);
  // For the four times, zero means that nothing is known, and no error accompanies it.
  EXPECT_EQ(it.GetModificationTime(), 0u);
  EXPECT_EQ(it.GetChangeTime(), 0u);
  EXPECT_EQ(it.GetCreationTime(), 0u);
  EXPECT_EQ(it.GetAccessTime(), 0u);
  EXPECT_FALSE(it.IsHidden());
  EXPECT_EQ(it.GetDeviceMajor(), 0u);
  EXPECT_EQ(it.GetDeviceMinor(), 0u);
  EXPECT_EQ(it.GetInode(), 0u);
  EXPECT_FALSE(it.HasError());
}

// ---- notification callbacks ----

class CountingCallback : public NotificationCallback {
 public:
  explicit CountingCallback(bool* destroyed) : destroyed_(destroyed) {}
  // Writes through a pointer into the test, so the flag has to outlive the callback.
  ~CountingCallback() override { *destroyed_ = true; }
  void OnChange(i_dir*) override {}

 private:
  bool* destroyed_;
};

// A new callback already carries one reference. The count goes 1, 2 after AddRefCallback, 1 after
// the first release and 0 after the second, which deletes the object; the pointer must not be used
// after that.
TEST_F(DirDefaultsTest, CallbackIsDestroyedWithItsLastReference) {
  bool destroyed = false;
  auto* callback = new CountingCallback(&destroyed);
  AddRefCallback(callback);
  ReleaseCallback(callback);
  EXPECT_FALSE(destroyed);
  ReleaseCallback(callback);  // the creator's reference
  EXPECT_TRUE(destroyed);
}

}  // namespace
