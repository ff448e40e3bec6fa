// The resource archive: the ".dat" beside a library path, the library file's own ".zip"
// section, and the process's cached archive.
#include "product/core/common/resource.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "file/dir.h"
#include "product/core/common/module_path.h"

namespace {

namespace fs = std::filesystem;

std::string Fixture(const std::string& name) { return std::string(SCHEDULE_FIXTURE_DIR) + "/" + name; }

// A file that cannot be opened yields an empty vector and raises no error, so a wrong path shows
// up only as a mismatch in the comparison that follows.
std::vector<uint8_t> ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Widens byte by byte without decoding UTF-8, so it is correct for ASCII paths only.
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

TEST(DatPath, ReplacesTheLastExtensionOfTheFileName) {
  // Only a dot after the last slash starts an extension, so the dot in "lib.d" is ignored and
  // ".dat" is appended. A dot right after a slash still counts, turning "/opt/lib/.hidden" into
  // "/opt/lib/.dat", but a dot at the very start of the path does not, so ".so" becomes ".so.dat".
  const std::vector<std::pair<std::u16string, std::u16string>> table = {
      {u"/opt/lib/libname.so", u"/opt/lib/libname.dat"},
      {u"/opt/lib/libname.so.11.5.23", u"/opt/lib/libname.so.11.5.dat"},
      {u"/opt/lib/libname", u"/opt/lib/libname.dat"},
      {u"/opt/lib.d/libname", u"/opt/lib.d/libname.dat"},
      {u"/opt/lib/.hidden", u"/opt/lib/.dat"},
      {u".so", u".so.dat"},
      {u"a.b", u"a.dat"},
      {u"", u".dat"},
  };
  for (const auto& [path, dat] : table) {
    EXPECT_EQ(Common::detail::DatPathOf(path), dat) << std::string(path.begin(), path.end());
  }
}

// A copy of the built library in a directory of its own.
class ResourceArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the six X characters in place, so the template has to be a writable string,
    // and afterwards it holds the real directory name.
    std::string pattern = (fs::temp_directory_path() / "resource-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    // This name fixes where a neighbouring archive is looked for: the tests place theirs at
    // "libschedule.dat" in the same directory.
    library_ = dir_ + "/libschedule.so";
    fs::copy_file(SCHEDULE_LIBRARY_FILE, library_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Takes ownership of the archive, so every call needs a freshly opened one. Failures come back
  // as marker texts, which lets one string comparison tell a missing archive from a missing
  // member. The file is declared after the archive and is therefore destroyed before it.
  std::string Member(i_dir* archive, const char16_t* name) {
    std::unique_ptr<i_dir> owned(archive);
    if (!owned) return "(no archive)";
    std::unique_ptr<si_file> file(owned->OpenI(name, 0));
    if (!file) return "(no member)";
    std::string data(file->GetSize(), '\0');
    uint64_t done = 0;
    file->Read(data.data(), data.size(), done);
    // Cutting to the count actually read makes a short read fail the comparison instead of passing
    // on NUL padding.
    return data.substr(0, done);
  }

  std::string dir_;
  std::string library_;
};

TEST_F(ResourceArchiveTest, WithoutADatFileMembersComeFromTheLibrarysSection) {
  const std::vector<uint8_t> english = ReadWhole(SCHEDULE_CATALOGUE_FILE);
  EXPECT_EQ(Member(Common::OpenResourceArchive(Wide(library_).c_str()), u"schedule.msg"),
            std::string(english.begin(), english.end()));
}

TEST_F(ResourceArchiveTest, ADatFileBesideTheLibraryTakesItsPlace) {
  fs::copy_file(Fixture("deflated.zip"), dir_ + "/libschedule.dat");
  EXPECT_EQ(Member(Common::OpenResourceArchive(Wide(library_).c_str()), u"de/schedule.msg"), "German catalogue stand-in");
  // The library's own section is not consulted for a member the ".dat" lacks.
  EXPECT_EQ(Member(Common::OpenResourceArchive(Wide(library_).c_str()), u"schedule.msg"), "(no member)");
}

TEST_F(ResourceArchiveTest, ADatFileThatIsNoArchiveLeavesNoArchive) {
  fs::copy_file(Fixture("not_a_zip.dat"), dir_ + "/libschedule.dat");
  // A ".dat" that exists is decisive even when it cannot be opened as an archive: there is no
  // fallback to the library's section.
  EXPECT_EQ(Member(Common::OpenResourceArchive(Wide(library_).c_str()), u"schedule.msg"), "(no archive)");
}

TEST_F(ResourceArchiveTest, APathWithoutExtensionLooksForNameDotDat) {
  fs::create_directory(dir_ + "/lib.d");
  fs::copy_file(Fixture("small.zip"), dir_ + "/lib.d/module.dat");
  const std::string path = dir_ + "/lib.d/module";  // no such file: only the ".dat" exists
  EXPECT_EQ(Member(Common::OpenResourceArchive(Wide(path).c_str()), u"one.txt"), "the only member\n");
}

TEST_F(ResourceArchiveTest, MissingFilesAndNullPathsGiveNoArchive) {
  EXPECT_EQ(Common::OpenResourceArchive(nullptr), nullptr);
  EXPECT_EQ(Common::OpenResourceArchive(Wide(dir_ + "/missing.so").c_str()), nullptr);
}

TEST(ResourceZip, TheProcessArchiveIsOpenedOnceAndServesTheCatalogue) {
  // The pointer is borrowed from the process-wide cache, so unlike the archives given to Member it
  // must not be deleted here.
  i_dir* first = Common::GetResourceZip();
  ASSERT_NE(first, nullptr) << "no archive beside " << Common::GetModulePath();
  EXPECT_EQ(Common::GetResourceZip(), first);
  uint32_t size = 0;
  std::unique_ptr<unsigned char[]> member = Common::ReadResourceMember("schedule.msg", &size);
  ASSERT_TRUE(member);
  const std::vector<uint8_t> english = ReadWhole(SCHEDULE_CATALOGUE_FILE);
  // This must stop the test on a mismatch, because std::equal below reads english.size() bytes
  // from the member without a bound of its own.
  ASSERT_EQ(size, english.size());
  EXPECT_TRUE(std::equal(english.begin(), english.end(), member.get()));
  EXPECT_FALSE(Common::ReadResourceMember("missing.msg", &size));
}

}  // namespace
