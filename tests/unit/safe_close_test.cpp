// Safe close: ordinary closes, and what closing something that is not open does in each mode.
// The mode is read when the library is loaded, so every mode runs in a fresh process: the test
// program re-executes itself with the variable set and runs only the child test.
#include "product/core/common/safe_close.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Common::SafeCloseMode;

constexpr const char* kChildVariable = "SCHEDULE_SAFE_CLOSE_CHILD";    // "close" or "fclose"
constexpr const char* kReportVariable = "SCHEDULE_SAFE_CLOSE_REPORT";  // descriptor number

void Report(char c) {
  const char* fd = std::getenv(kReportVariable);
  if (fd == nullptr) _exit(30);
  if (write(std::atoi(fd), &c, 1) != 1) _exit(31);
}

// Runs in the re-executed process only.
TEST(SafeCloseChild, CloseTwice) {
  const char* what = std::getenv(kChildVariable);
  if (what == nullptr) GTEST_SKIP() << "runs only in a child process";
  Report(char('0' + int(Common::GetSafeCloseMode())));
  if (std::strcmp(what, "close") == 0) {
    const int fd = open("/dev/null", O_RDONLY);
    if (fd < 0 || Common::SafeClose(fd) != 0) _exit(20);
    Report('V');  // a valid close answered 0
    const int result = Common::SafeClose(fd);
    Report(result == -1 && errno == EBADF ? 'E' : 'X');
  } else {
    FILE* stream = fopen("/dev/null", "r");
    if (stream == nullptr) _exit(21);
    FILE* valid = fopen("/dev/null", "r");
    if (valid == nullptr || Common::SafeFclose(valid) != 0) _exit(22);
    Report('V');
    close(fileno(stream));  // the stream's descriptor is no longer open
    const int result = Common::SafeFclose(stream);
    Report(result == EOF && errno == EBADF ? 'E' : 'X');
  }
  _exit(0);
}

struct Outcome {
  std::string report;  // what the child wrote before it ended
  int signal = 0;      // the signal that ended it, or 0
  int exitCode = -1;
};

Outcome RunChild(const char* value, const char* what) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("MORVANE_SAFE_CLOSE=", 0) == 0 || entry.rfind("SCHEDULE_SAFE_CLOSE_", 0) == 0) {
      continue;
    }
    env.push_back(entry);
  }
  if (value != nullptr) env.push_back(std::string("MORVANE_SAFE_CLOSE=") + value);
  env.push_back(std::string(kChildVariable) + "=" + what);
  env.push_back(std::string(kReportVariable) + "=" + std::to_string(fds[1]));
  std::vector<char*> envp;
  for (std::string& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string filter = "--gtest_filter=SafeCloseChild.*";
  std::string self = "/proc/self/exe";
  char* argv[] = {self.data(), filter.data(), nullptr};

  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    const int quiet = open("/dev/null", O_WRONLY);
    dup2(quiet, 1);
    dup2(quiet, 2);
    execve(self.c_str(), argv, envp.data());
    _exit(127);
  }
  close(fds[1]);
  Outcome outcome;
  char buffer[16];
  ssize_t n = 0;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) outcome.report.append(buffer, size_t(n));
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (WIFSIGNALED(status)) outcome.signal = WTERMSIG(status);
  if (WIFEXITED(status)) outcome.exitCode = WEXITSTATUS(status);
  return outcome;
}

struct ModeCase {
  const char* value;  // null: the variable is unset
  char mode;
  int signal;  // what a bad close does: 0 returns EBADF
};

const ModeCase kModes[] = {
    {nullptr, '1', SIGABRT},
    {"abort", '1', SIGABRT},
    {"break", '2', SIGTRAP},
    {"on abort or break", '2', SIGTRAP},  // "break" is looked for first
    {"", '0', 0},                          // empty is not unset
    {"off", '0', 0},
    {"ABORT", '0', 0},                     // the keywords are matched exactly
};

TEST(SafeCloseTest, BadCloseInEachModeInAFreshProcess) {
  for (const ModeCase& c : kModes) {
    for (const char* what : {"close", "fclose"}) {
      SCOPED_TRACE(testing::Message() << (c.value ? c.value : "(unset)") << " " << what);
      const Outcome outcome = RunChild(c.value, what);
      ASSERT_GE(outcome.report.size(), 2u) << "child ended early, exit " << outcome.exitCode;
      EXPECT_EQ(outcome.report[0], c.mode) << "mode read at load";
      EXPECT_EQ(outcome.report[1], 'V') << "a valid close answers 0";
      if (c.signal != 0) {
        EXPECT_EQ(outcome.signal, c.signal);
        EXPECT_EQ(outcome.report.size(), 2u);
      } else {
        EXPECT_EQ(outcome.signal, 0);
        EXPECT_EQ(outcome.exitCode, 0);
        EXPECT_EQ(outcome.report.substr(1), "VE") << "the failure is returned with EBADF";
      }
    }
  }
}

TEST(SafeCloseTest, ModeFromTheVariablesValue) {
  struct Case {
    const char* value;
    SafeCloseMode mode;
  };
  const Case cases[] = {
      {nullptr, SafeCloseMode::kAbort}, {"abort", SafeCloseMode::kAbort},
      {"xabortx", SafeCloseMode::kAbort}, {"break", SafeCloseMode::kBreak},
      {"abort,break", SafeCloseMode::kBreak}, {"breakabort", SafeCloseMode::kBreak},
      {"", SafeCloseMode::kIgnore}, {"0", SafeCloseMode::kIgnore},
      {"brea k", SafeCloseMode::kIgnore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Common::ParseSafeCloseMode(c.value), c.mode) << (c.value ? c.value : "(unset)");
  }
}

TEST(SafeCloseTest, OrdinaryFailuresAreReturned) {
  // A pipe whose reader is gone: closing the writer is an ordinary success; closing a stream
  // whose final flush fails returns the failure without the diagnostic.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  EXPECT_EQ(Common::SafeClose(fds[0]), 0);
  signal(SIGPIPE, SIG_IGN);
  FILE* stream = fdopen(fds[1], "w");
  ASSERT_NE(stream, nullptr);
  fputs("unflushed", stream);
  errno = 0;
  EXPECT_EQ(Common::SafeFclose(stream), EOF);
  EXPECT_EQ(errno, EPIPE);
  signal(SIGPIPE, SIG_DFL);
}

}  // namespace
