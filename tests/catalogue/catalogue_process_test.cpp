// Language selection and the first catalogue load, each in a fresh process: the probe program
// is linked into a temporary directory under the name "probe", with or without a "probe.dat"
// archive beside it, and run with the environment and the "/etc/i18n" of the case. The probe
// carries the build's resource archive in its own ".zip" section, as the library does.
//
// "/etc" is replaced for the probe by a directory of the test's own in a private mount
// namespace, so the machine's "/etc/i18n" neither counts nor is touched. The shared library is
// asked for its texts the same way, by a program that loads it, with a "/var/lib" of its own.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

// Puts questions about languages and texts to a newly started probe process, because the first
// catalogue load can be observed only once per process. A Probe sets up a temporary directory with
// the program, its archive and a replacement for "/etc"; Ask forks, mounts that replacement in the
// child, starts the program and gathers its output lines, which the tests compare as a whole. The
// ASK macro stands between the two and skips the test when the mounts are refused. Questions given
// to one Ask share a process, so their order is part of the test.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Exit status by which the child reports that the namespace or a mount failed. It must differ from
// 126 and 127, used for a failed chdir or execve, and from the statuses of the probe programs.
constexpr int kNoNamespace = 77;

std::string Fixture(const std::string& name) { return std::string(SCHEDULE_FIXTURE_DIR) + "/" + name; }

class TempDir {
 public:
  TempDir() {
    // mkdtemp overwrites the six X in place, hence a string of its own and not a constant. On
    // failure path_ stays empty and the destructor removes nothing.
    std::string pattern = (fs::temp_directory_path() / "catalogue-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

struct ProbeRun {
  // The raw waitpid status. The initial -1 stands when no pipe could be made and counts neither as
  // a normal exit nor as a missing namespace, so ASK reports a failure.
  int status = -1;
  std::vector<std::string> lines;
};

// The probe in a directory of its own, optionally with an archive as its ".dat".
class Probe {
 public:
  explicit Probe(const char* dat = nullptr) {
    program_ = dir_.path() + "/probe";
    // The link gives the program the name "probe" inside this directory, so the archive looked for
    // beside it is this case's "probe.dat" and not one beside the built program.
    EXPECT_EQ(::symlink(SCHEDULE_PROBE, program_.c_str()), 0);
    if (dat != nullptr) fs::copy_file(Fixture(dat), program_ + ".dat");
    // The probe's own "/etc": the loader's cache, and an "/etc/i18n" when the case has one.
    etc_ = dir_.path() + "/etc";
    fs::create_directory(etc_);
    std::error_code ignored;
    // Once "/etc" is replaced, the dynamic loader sees only this copy of its cache. A machine
    // without that file is no reason to fail, so the error is ignored.
    fs::copy_file("/etc/ld.so.cache", etc_ + "/ld.so.cache", ignored);
  }

  void SetSystemLanguageFile(const std::string& content) {
    std::ofstream(etc_ + "/i18n", std::ios::binary) << content;
  }

  // Gives the probe an empty "/var/lib" of its own, where the library may make the service's
  // directories.
  void UsePrivateVarLib() { privateVarLib_ = true; }

  // Runs the probe with LANG set to `lang` (unset when none) and the given questions.
  ProbeRun Ask(const std::optional<std::string>& lang, const std::vector<std::string>& questions,
          const std::string& program = "", const std::string& cwd = "") {
    // LANG and the LC_ variables of the test's own environment are left out, so that the case
    // alone decides the language.
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      if (std::strncmp(*e, "LANG=", 5) != 0 && std::strncmp(*e, "LC_", 3) != 0) env.push_back(*e);
    }
    if (lang) env.push_back("LANG=" + *lang);
    std::vector<char*> envp;
    // The pointers refer to the strings in env, which must not change from here to execve. Both
    // arrays are built before fork, so the child needs only system calls.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string path = program.empty() ? program_ : program;
    std::vector<std::string> args = {path};
    args.insert(args.end(), questions.begin(), questions.end());
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    // Each side closes the end it does not use. If the parent kept its write end open, its read
    // loop would never see the end of the output.
    int pipefd[2];
    ProbeRun run;
    if (::pipe(pipefd) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(pipefd[1], 1);
      ::close(pipefd[0]);
      ::close(pipefd[1]);
      // The order counts: unshare gives the child its own mount table, and the recursive
      // MS_PRIVATE stops later mounts from spreading back to the machine. Only then may the bind
      // mount cover "/etc".
      if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          ::mount(etc_.c_str(), "/etc", nullptr, MS_BIND, nullptr) != 0) {
        ::_exit(kNoNamespace);
      }
      if (privateVarLib_ && ::mount("tmpfs", "/var/lib", "tmpfs", MS_NOSUID | MS_NODEV, "size=1m") != 0) {
        ::_exit(kNoNamespace);
      }
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execve(path.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipefd[1]);
    // The output is read to its end before waitpid: a child that filled the pipe would block in
    // its write and never exit while the parent waited for it.
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipefd[0], buffer, sizeof buffer)) > 0) output.append(buffer, size_t(n));
    ::close(pipefd[0]);
    ::waitpid(pid, &run.status, 0);
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) run.lines.push_back(line);
    return run;
  }

  const std::string& program() const { return program_; }
  const std::string& dir() const { return dir_.path(); }

 private:
  TempDir dir_;
  std::string program_;
  std::string etc_;
  bool privateVarLib_ = false;
};

bool NoNamespace(const ProbeRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == kNoNamespace; }
bool Succeeded(const ProbeRun& run) { return WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0; }

// Runs the probe into `run`, or skips the test when no private mount namespace can be made.
#define ASK(run, probe, ...)                                                 \
  ProbeRun run = (probe).Ask(__VA_ARGS__);                                       \
  if (NoNamespace(run)) GTEST_SKIP() << "no private mount namespace (needs root)"; \
  EXPECT_TRUE(Succeeded(run)) << "status " << run.status

using Lines = std::vector<std::string>;

// A test name for a case: its index and the letters and digits of its label.
std::string CaseName(size_t index, const std::string& label) {
  // Test names may hold only letters, digits and underscores and must differ. Index 0 with
  // "de_DE.UTF-8" gives "0_deDEUTF8"; the index also keeps an empty label's name valid.
  std::string name = std::to_string(index) + "_";
  for (char c : label) {
    if (std::isalnum(static_cast<unsigned char>(c))) name.push_back(c);
  }
  return name;
}
const std::optional<std::string> kUnset;

// ---- The first load ----

TEST(CatalogueProcess, FirstLookupAnswersTheEnglishTextsFromTheEmbeddedArchive) {
  // The errno question stands first so that it covers the load itself, not a lookup in a catalogue
  // already present. Slot 135 and the error give the same text.
  Probe probe;
  ASK(run1, probe, kUnset, {"errno:212", "lookup:212", "lookup:0", "lookup:279", "lookup:135", "same:212", "error"});
  EXPECT_EQ(run1.lines,
            (Lines{"kept", "Scheduling error.", "Morvane", "Scheduler", "The file is corrupted.", "same",
                   "The file is corrupted."}));
}

// The hook runs within the load that the first lookup starts, so "during-load" must be the first
// question. The brackets tell an empty message from a hook that did not run, which would print
// "(not run)".
TEST(CatalogueProcess, ErrorsMadeWhileTheFirstLoadRunsCarryNoText) {
  Probe probe;
  ASK(run2, probe, kUnset, {"during-load", "lookup:135", "error"});
  EXPECT_EQ(run2.lines,
            (Lines{"[]", "The file is corrupted.", "The file is corrupted."}));
}

// A lookup after "free" does not load the catalogue again: it gives null, and a new error gets an
// empty message.
TEST(CatalogueProcess, AfterTheExitHandlerNoCatalogueIsCurrent) {
  Probe probe;
  ASK(run3, probe, kUnset, {"lookup:212", "free", "lookup:212", "error"});
  EXPECT_EQ(run3.lines,
            (Lines{"Scheduling error.", "freed", "(null)", ""}));
}

// ---- The ".dat" beside the program ----

TEST(CatalogueProcess, DatFileBesideTheProgramOverridesTheEmbeddedArchive) {
  Probe probe("lang.zip");
  ASK(run4, probe, std::string("de_DE.UTF-8"), {"lookup:212", "error"});
  EXPECT_EQ(run4.lines,
            (Lines{"[de] Scheduling error.", "[de] The file is corrupted."}));
  ASK(run5, probe, kUnset, {"lookup:212"});
  EXPECT_EQ(run5.lines, (Lines{"Scheduling error."}));
}

struct DatCase {
  const char* dat;
  const char* lookup212;
  const char* why;
};
void PrintTo(const DatCase& row, std::ostream* os) { *os << row.why; }

class CatalogueDat : public ::testing::TestWithParam<DatCase> {};

TEST_P(CatalogueDat, DatFileDecidesAlone) {
  Probe probe(GetParam().dat);
  ASK(run6, probe, kUnset, {"lookup:212", "error"});
  EXPECT_EQ(run6.lines,
            (Lines{GetParam().lookup212, std::string(GetParam().lookup212) == "(null)" ? "" : "The file is corrupted."}))
      << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Archives, CatalogueDat,
    ::testing::Values(DatCase{"english_only.zip", "Scheduling error.", "a readable catalogue"},
                      DatCase{"no_member.zip", "(null)", "the embedded archive is not tried when the .dat lacks the member"},
                      DatCase{"not_a_zip.dat", "(null)", "a .dat that is no zip archive gives no catalogue"},
                      DatCase{"bad_size.zip", "(null)", "first word differs from the size"},
                      DatCase{"bad_id.zip", "(null)", "catalogue id 308"},
                      DatCase{"bad_crc.zip", "(null)", "a damaged member gives no catalogue, not wrong texts"}),
    [](const ::testing::TestParamInfo<DatCase>& param) {
      std::string name = param.param.dat;
      return name.substr(0, name.find('.'));
    });

TEST(CatalogueProcess, LastTextWithoutItsTerminatorEndsAtTheImage) {
  // Slot 302 is the unterminated text and must end with the data; slot 212 shows that another text
  // is unaffected, and slot 1 that a slot without text gives null.
  Probe probe("unterminated.zip");
  ASK(run7, probe, kUnset, {"lookup:302", "lookup:212", "lookup:1"});
  EXPECT_EQ(run7.lines,
            (Lines{"last", "Scheduling error.", "(null)"}));
}

// ---- Language selection ----

struct LanguageCase {
  std::optional<std::string> lang;
  // The languages in the probe's own order, joined by commas; the text may come from a later one,
  // as for "zh_TW,zh" with its "[zh]" text.
  const char* languages;
  const char* lookup212;
};
void PrintTo(const LanguageCase& row, std::ostream* os) { *os << row.lang.value_or("unset"); }

class LanguageFromLang : public ::testing::TestWithParam<LanguageCase> {};

TEST_P(LanguageFromLang, LanguagesAndTheCatalogueFollowLang) {
  Probe probe("lang.zip");
  const LanguageCase& c = GetParam();
  ASK(run8, probe, c.lang, {"languages", "lookup:212"});
  EXPECT_EQ(run8.lines, (Lines{c.languages, c.lookup212}))
      << "LANG=" << c.lang.value_or("(unset)");
}

// it_IT and en_UK select languages for which the expected text is the English one without a mark.
// Values such as "..", "../../etc" and "/x" name no language and give "en", like an unset LANG.
INSTANTIATE_TEST_SUITE_P(
    Locales, LanguageFromLang,
    ::testing::Values(LanguageCase{std::string("de_DE.UTF-8"), "de", "[de] Scheduling error."},
                      LanguageCase{std::string("zh_HK.UTF-8"), "zh_TW,zh", "[zh] Scheduling error."},
                      LanguageCase{std::string("zh_TW"), "zh_TW,zh", "[zh] Scheduling error."},
                      LanguageCase{std::string("zh_Hant_TW"), "zh_TW,zh", "[zh] Scheduling error."},
                      LanguageCase{std::string("zh_CN.GB2312"), "zh", "[zh] Scheduling error."},
                      LanguageCase{std::string("es_ES.UTF-8"), "es,es_ES", "[es_ES] Scheduling error."},
                      LanguageCase{std::string("es_MX"), "es_MX", "[es_MX] Scheduling error."},
                      LanguageCase{std::string("pt_BR.UTF-8"), "pt_BR,pt", "[pt] Scheduling error."},
                      LanguageCase{std::string("pt_PT"), "pt", "[pt] Scheduling error."},
                      LanguageCase{std::string("fr_FR@euro"), "fr", "[fr] Scheduling error."},
                      LanguageCase{std::string("it_IT"), "it", "Scheduling error."},
                      LanguageCase{std::string("en_UK"), "en_GB", "Scheduling error."},
                      LanguageCase{std::string("C"), "en", "Scheduling error."},
                      LanguageCase{std::string(""), "en", "Scheduling error."},
                      LanguageCase{kUnset, "en", "Scheduling error."},
                      LanguageCase{std::string(".."), "en", "Scheduling error."},
                      LanguageCase{std::string("../../etc"), "en", "Scheduling error."},
                      LanguageCase{std::string("/x"), "en", "Scheduling error."}),
    [](const ::testing::TestParamInfo<LanguageCase>& param) { return CaseName(param.index, param.param.lang.value_or("unset")); });

struct SystemFileCase {
  const char* content;
  const char* languages;
  const char* why;
};
void PrintTo(const SystemFileCase& row, std::ostream* os) { *os << row.why; }

class LanguageFromSystemFile : public ::testing::TestWithParam<SystemFileCase> {};

// LANG is set to French in each case, so "fr" in the answer means that the file was passed over.
// An unusable name in the file gives "en" and not "fr": the file still counts.
TEST_P(LanguageFromSystemFile, SystemFileComesBeforeLang) {
  Probe probe("lang.zip");
  probe.SetSystemLanguageFile(GetParam().content);
  ASK(run9, probe, std::string("fr_FR.UTF-8"), {"languages"});
  EXPECT_EQ(run9.lines, (Lines{GetParam().languages})) << GetParam().why;
}

INSTANTIATE_TEST_SUITE_P(
    Files, LanguageFromSystemFile,
    ::testing::Values(SystemFileCase{"LANG=de_DE.UTF-8\n", "de", "the file's locale wins over LANG"},
                      SystemFileCase{"LANG=zh_HK\n", "zh_TW,zh", "with its fallback"},
                      SystemFileCase{"LANG=d", "fr", "one byte after the first five: LANG is used"},
                      SystemFileCase{"LAN", "fr", "nothing after the first five bytes"},
                      SystemFileCase{"LANG=\"de_DE.UTF-8\"\n", "en", "a name that is no language name counts as empty"},
                      SystemFileCase{"LANG=../de\n", "en", "no path out of the language folders"}),
    [](const ::testing::TestParamInfo<SystemFileCase>& param) { return CaseName(param.index, param.param.content); });

// ---- The program's own path ----

TEST(CatalogueProcess, RelativeProgramNameIsMadeAbsoluteAtLoad) {
  // The path handed to the program has "./", "sub/.." and a doubled slash, and the expected module
  // path is free of them. The directory "sub" has to exist for the system to resolve the name.
  Probe probe("lang.zip");
  fs::create_directory(probe.dir() + "/sub");
  const std::string expected = fs::canonical(probe.dir()).string() + "/probe";
  ASK(run10, probe, std::string("de"), {"module", "lookup:212"}, "./sub/.././/probe", fs::canonical(probe.dir()).string());
  EXPECT_EQ(run10.lines,
            (Lines{expected, "[de] Scheduling error."}));
  // Started by its absolute path, the program reports that path as given, and the link "probe" is
  // not followed to its target.
  ASK(run11, probe, kUnset, {"module"});
  EXPECT_EQ(run11.lines, (Lines{probe.program()}));
}

// ---- The shared library ----

struct LibraryCase {
  const char* library;
  const char* dat;  // the ".dat" beside it, if any
  std::optional<std::string> lang;
  const char* text;
  const char* why;
};
void PrintTo(const LibraryCase& row, std::ostream* os) { *os << row.why; }

class SharedLibrary : public ::testing::TestWithParam<LibraryCase> {};

// A copy of the library as lib/libschedule.so, loaded with dlopen by the relative name
// "./lib/libschedule.so"; the program then moves to "/" before the library makes its first error,
// so only the path taken when the library was loaded leads to its file.
TEST_P(SharedLibrary, ErrorsCarryTheTextsOfTheLibrarysOwnArchive) {
  const LibraryCase& c = GetParam();
  Probe probe;
  probe.UsePrivateVarLib();
  fs::create_directory(probe.dir() + "/lib");
  fs::copy_file(c.library, probe.dir() + "/lib/libschedule.so");
  // For the library ".dat" takes the place of ".so", while for the program it is appended to the
  // whole name.
  if (c.dat != nullptr) fs::copy_file(Fixture(c.dat), probe.dir() + "/lib/libschedule.dat");
  // The library probe replaces the usual program here: its arguments are the library's name
  // relative to the given working directory and the directory it moves to.
  ASK(run12, probe, c.lang, {"./lib/libschedule.so", "/"}, SCHEDULE_LIBRARY_PROBE, probe.dir());
  EXPECT_EQ(run12.lines, (Lines{c.text})) << c.why;
}

INSTANTIATE_TEST_SUITE_P(
    Libraries, SharedLibrary,
    ::testing::Values(LibraryCase{SCHEDULE_LIBRARY_FILE, nullptr, kUnset, "Failed to connect to the socket.",
                                  "the English text from the library's own .zip section"},
                      LibraryCase{SCHEDULE_LIBRARY_FILE, "lang.zip", std::string("de_DE.UTF-8"),
                                  "[de] Failed to connect to the socket.",
                                  "a .dat beside the library takes the place of its section"},
                      LibraryCase{SCHEDULE_LIBRARY_FILE, "not_a_zip.dat", kUnset, "(no text)",
                                  "a .dat that is no zip archive leaves the library without texts"},
                      LibraryCase{SCHEDULE_LIBRARY_WITHOUT_SECTION, nullptr, kUnset, "(no text)",
                                  "without its section and without a .dat the library has no texts"}),
    [](const ::testing::TestParamInfo<LibraryCase>& param) {
      // Rows without an archive are told apart by the library: "0_section" for the complete one,
      // "3_sectionremoved" for the one without its section.
      return CaseName(param.index, std::string(param.param.dat ? param.param.dat : "section") +
                                       (std::string(param.param.library) == SCHEDULE_LIBRARY_FILE ? "" : "removed"));
    });

}  // namespace
