// Language names, the language list built from a language file and "LANG", the listener
// registry, and localized files read from a directory with per-language folders.
#include "product/core/common/language.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "file/dir.h"
#include "product/core/file/zipfile.h"
#include "tests/support/memory_file.h"

namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

TEST(NormalizeLocaleName, MapsLocalesToLanguageNames) {
  // Hong Kong, Macau and Hant map to zh_TW, while the incomplete "zh_Han" falls back to zh.
  // Regions with a language name of their own, such as pt_BR, keep it, and others are cut to two
  // letters, so "POSIX" becomes "PO". "x\n" passes unchanged: this step does not check characters,
  // IsUsableLanguageName does.
  const std::vector<std::pair<const char*, const char*>> table = {
      {"zh_TW.UTF-8", "zh_TW"}, {"zh_HK", "zh_TW"},   {"zh_MO.Big5", "zh_TW"}, {"zh_Hant", "zh_TW"},
      {"zh_Han", "zh"},         {"zh_CN", "zh"},       {"en_UK", "en_GB"},      {"en_GB.UTF-8", "en_GB"},
      {"en_US.UTF-8", "en"},    {"es_MX", "es_MX"},    {"es_ES", "es"},         {"pt_BR", "pt_BR"},
      {"pt_PT", "pt"},          {"de_DE.UTF-8", "de"}, {"de", "de"},            {"C", ""},
      {"", ""},                 {"POSIX", "PO"},       {"x\n", "x\n"},
  };
  for (const auto& [locale, language] : table) EXPECT_EQ(Common::NormalizeLocaleName(locale), language) << locale;
  EXPECT_EQ(Common::NormalizeLocaleName(nullptr), "");
}

// A language file and LANG for ComputeLanguages, restored afterwards.
class LanguageListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // getenv gives null for an unset variable, and saved_ then stays empty so that TearDown unsets
    // LANG again. The value is copied because a later setenv may invalidate the pointer.
    const char* lang = std::getenv("LANG");
    if (lang != nullptr) saved_ = lang;
    // The process id keeps test processes that run side by side from sharing one file. Any
    // leftover is removed next, so each test starts without a language file.
    file_ = (fs::temp_directory_path() / ("i18n-test-" + std::to_string(::getpid()))).string();
    fs::remove(file_);
  }
  void TearDown() override {
    if (saved_) {
      ::setenv("LANG", saved_->c_str(), 1);
    } else {
      ::unsetenv("LANG");
    }
    fs::remove(file_);
  }
  // Null removes the variable, while an empty text sets it to nothing; the tests need both cases.
  void SetLang(const char* value) {
    if (value != nullptr) {
      ::setenv("LANG", value, 1);
    } else {
      ::unsetenv("LANG");
    }
  }
  // The temporary stream is closed at the end of the statement, so the content is on disk before
  // Languages() reads it.
  void WriteFile(const std::string& content) { std::ofstream(file_, std::ios::binary) << content; }
  Names Languages() { return Common::detail::ComputeLanguages(file_.c_str()); }

  std::optional<std::string> saved_;
  std::string file_;
};

TEST_F(LanguageListTest, LangGivesOneLanguageWithItsFallback) {
  // Most locales give one name. zh_TW adds zh, es adds es_ES and pt_BR adds pt, in order of
  // preference, while es_MX stays alone. Names with dots or slashes are dropped in favour of en,
  // because a language also serves as a folder name for localized files.
  const std::vector<std::pair<const char*, Names>> table = {
      {"de_DE.UTF-8", {"de"}},       {"zh_HK.UTF-8", {"zh_TW", "zh"}}, {"zh_TW", {"zh_TW", "zh"}},
      {"es_ES.UTF-8", {"es", "es_ES"}}, {"es_MX", {"es_MX"}},          {"pt_BR", {"pt_BR", "pt"}},
      {"pt_PT", {"pt"}},             {"C", {"en"}},                    {"", {"en"}},
      {"..", {"en"}},                {"/x", {"en"}},                   {"d/", {"en"}},
      {"a.", {"en"}},                {"en", {"en"}},
  };
  for (const auto& [lang, expected] : table) {
    SetLang(lang);
    EXPECT_EQ(Languages(), expected) << "LANG=" << lang;
  }
  SetLang(nullptr);
  EXPECT_EQ(Languages(), Names{"en"});
}

TEST_F(LanguageListTest, LanguageFileWinsOverLangFromItsSixthByte) {
  SetLang("fr_FR");
  // The first five bytes are skipped without being compared, so "xxxxxpt_BR" works as well as
  // "LANG=pt_BR". What follows must have at least two bytes, or LANG decides and gives fr. Once
  // the file has won, an unusable name leads to en and not back to LANG: "C\n" has two bytes and
  // gives en.
  const std::vector<std::pair<std::string, Names>> table = {
      {"LANG=de_DE.UTF-8\n", {"de"}},
      {"xxxxxpt_BR", {"pt_BR", "pt"}},
      {"LANG=es", {"es", "es_ES"}},
      {"LANG=d", {"fr"}},          // one byte: the file is ignored
      {"LANG=", {"fr"}},           // nothing after the first five bytes
      {"LA", {"fr"}},
      {"LANG=C\n", {"en"}},        // "C\n" is no language name
      {"LANG=\"de\"", {"en"}},
      {std::string("LANG=") + std::string(40, 'x'), {"xx"}},
  };
  for (const auto& [content, expected] : table) {
    WriteFile(content);
    EXPECT_EQ(Languages(), expected) << content;
  }
  fs::remove(file_);
  // With the file gone, LANG=fr_FR counts again and is shortened to fr.
  EXPECT_EQ(Languages(), Names{"fr"});
}

TEST(LanguageNames, OnlyLettersDigitsAndUnderscoresAreUsable) {
  for (const char* good : {"de", "zh_TW", "x1", "EN"}) EXPECT_TRUE(Common::detail::IsUsableLanguageName(good)) << good;
  for (const char* bad : {"", "..", "/x", "d\n", "de-DE", "a.", "\"d", "de "}) {
    EXPECT_FALSE(Common::detail::IsUsableLanguageName(bad)) << bad;
  }
}

TEST(LanguageSettings, ProcessLanguagesAreNeverEmpty) {
  // The result depends on the machine running the test, so only the guarantee that callers rely on
  // is checked: there is a first language.
  EXPECT_FALSE(Common::GetLanguages().empty());
}

// ---- Listeners ----

std::vector<std::string> g_calls;

// The registry takes plain function pointers, which can carry no state, so the listeners record
// their calls in the global g_calls.
void ListenerA() { g_calls.push_back("A"); }
void ListenerB() { g_calls.push_back("B"); }
void ListenerC() {
  // Recorded before the nested registration, which is why the tests expect C ahead of B.
  g_calls.push_back("C");
  Common::RegisterLanguageListener(&ListenerB);  // from inside its own first call
}
void Throwing() { throw std::runtime_error("listener failed"); }

class ListenerTest : public ::testing::Test {
 protected:
  void SetUp() override { g_calls.clear(); }
  void TearDown() override {
    // The registry outlives each test. A listener left in it would make the next registration
    // return false without a call, so all four are removed, including those this test did not
    // register.
    for (auto f : {&ListenerA, &ListenerB, &ListenerC, &Throwing}) Common::UnregisterLanguageListener(f);
  }
};

TEST_F(ListenerTest, RegisteringCallsOnceAndTwiceAddsNothing) {
  EXPECT_TRUE(Common::RegisterLanguageListener(&ListenerA));
  // False means already registered, and the listener is not called again; g_calls below still
  // holds a single A.
  EXPECT_FALSE(Common::RegisterLanguageListener(&ListenerA));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"A"}));
  Common::UnregisterLanguageListener(&ListenerA);
  EXPECT_TRUE(Common::RegisterLanguageListener(&ListenerA));  // removed by one unregistration
  EXPECT_EQ(g_calls, (std::vector<std::string>{"A", "A"}));
}

TEST_F(ListenerTest, AListenerRegisteredFromInsideAnotherIsCalledAtOnce) {
  EXPECT_TRUE(Common::RegisterLanguageListener(&ListenerC));
  // B has run by the time the outer registration returns; it is not postponed until C is finished
  // and registered anew.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"C", "B"}));
  EXPECT_FALSE(Common::RegisterLanguageListener(&ListenerB));
  EXPECT_FALSE(Common::RegisterLanguageListener(&ListenerC));
}

TEST_F(ListenerTest, AThrowingListenerStaysRegisteredAndLeavesTheRegistryUsable) {
  EXPECT_THROW(Common::RegisterLanguageListener(&Throwing), std::runtime_error);
  // False shows that the listener was entered before its first call and stayed there. Had it been
  // dropped, this would call it again and throw.
  EXPECT_FALSE(Common::RegisterLanguageListener(&Throwing));
  // The depth went back: a listener registered now, outside any call, is called normally.
  EXPECT_TRUE(Common::RegisterLanguageListener(&ListenerC));
  EXPECT_EQ(g_calls, (std::vector<std::string>{"C", "B"}));
}

// ---- Localized files ----

std::vector<uint8_t> ReadFixture(const std::string& name) {
  // The directory comes from the build as a macro. A file that cannot be opened gives an empty
  // vector and no error at this point.
  std::ifstream in(std::string(SCHEDULE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::unique_ptr<i_dir> OpenFixture(const std::string& name) {
  return std::unique_ptr<i_dir>(OpenZipDir(new Testing::MemoryFile(ReadFixture(name))));
}

// Takes ownership of the file and deletes it on return. "(null)" stands for no file, which keeps
// it apart from an empty one, and the text is cut to the bytes really read.
std::string ReadAll(si_file* file) {
  std::unique_ptr<si_file> owned(file);
  if (!owned) return "(null)";
  std::string data(owned->GetSize(), '\0');
  uint64_t done = 0;
  owned->Read(data.data(), data.size(), done);
  data.resize(done);
  return data;
}

TEST(LocalizedFile, LanguageFoldersAndThePlainNameForEnglish) {
  std::unique_ptr<i_dir> dir = OpenFixture("deflated.zip");
  ASSERT_TRUE(dir);
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(dir.get(), "schedule.msg", "de")), "German catalogue stand-in");
  // English uses the plain name without a folder. The same name in German finds nothing, so this
  // function does not fall back to English by itself; an empty or null language is not taken as
  // English either.
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(dir.get(), "hello.txt", "en")).size(), 1900u);
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(dir.get(), "hello.txt", "de")), "(null)");
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(dir.get(), "hello.txt", "")), "(null)");
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(dir.get(), "hello.txt", nullptr)), "(null)");
  EXPECT_EQ(ReadAll(Common::OpenLocalizedFileForLanguage(nullptr, "hello.txt", "en")), "(null)");
}

TEST(LocalizedFile, ReadsTheWholeFileAndItsSize) {
  std::unique_ptr<i_dir> dir = OpenFixture("deflated.zip");
  ASSERT_TRUE(dir);
  uint32_t size = 0;
  std::unique_ptr<unsigned char[]> data = Common::ReadLocalizedFile(dir.get(), "text.txt", &size);
  ASSERT_TRUE(data);
  EXPECT_EQ(size, 133890u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data.get()), 10), "line 0 of ");
  // The size output is optional; null is accepted.
  EXPECT_TRUE(Common::ReadLocalizedFile(dir.get(), "hello.txt", nullptr));
}

TEST(LocalizedFile, FailuresGiveNull) {
  std::unique_ptr<i_dir> dir = OpenFixture("deflated.zip");
  ASSERT_TRUE(dir);
  // 77 is a marker: none of the failures may write to the size, so callers must test the returned
  // pointer and not the size. An empty member counts as a failure too, like a missing one.
  uint32_t size = 77;
  EXPECT_FALSE(Common::ReadLocalizedFile(dir.get(), "missing.txt", &size));
  EXPECT_FALSE(Common::ReadLocalizedFile(dir.get(), "empty.txt", &size));
  EXPECT_FALSE(Common::ReadLocalizedFile(nullptr, "hello.txt", &size));
  EXPECT_EQ(size, 77u);
  // A member whose data fail their CRC-32 at the end gives nothing, not the damaged bytes.
  std::unique_ptr<i_dir> damaged = OpenFixture("bad_crc.zip");
  ASSERT_TRUE(damaged);
  EXPECT_FALSE(Common::ReadLocalizedFile(damaged.get(), "schedule.msg", &size));
  EXPECT_EQ(size, 77u);
}

TEST(LocalizedFile, MembersLargerThanTheCapAreNotRead) {
  // An archive whose only member declares 16 MiB + 1 bytes: rewrite small.zip's sizes.
  std::vector<uint8_t> zip = ReadFixture("small.zip");
  // The end record is taken to be the last thing in the archive, which holds only without an
  // archive comment. The offset of the central directory is at byte 16 of that record.
  const size_t end = zip.size() - Zip::kEndRecordSize;
  const size_t central = Zip::Get32(zip.data() + end + 16);
  const uint32_t huge = Common::kMaxLocalizedFileSize + 1;
  // The uncompressed size is stored twice: at byte 24 of the central entry and at byte 22 of the
  // local header, which starts the file. Both are changed so that they agree.
  for (size_t at : {central + 24, size_t(22)}) {
    // ZIP stores numbers with the low byte first, so 0x1000001 is written as 01 00 00 01.
    for (int i = 0; i < 4; ++i) zip[at + i] = uint8_t(huge >> (8 * i));
  }
  std::unique_ptr<i_dir> dir(OpenZipDir(new Testing::MemoryFile(zip)));
  // The archive still opens with the large size in it; the refusal comes only when the member is
  // read.
  ASSERT_TRUE(dir);
  EXPECT_FALSE(Common::ReadLocalizedFile(dir.get(), "one.txt", nullptr));
}

}  // namespace
