// Temporary directory trees for file-layer tests, and a helper that runs a check in a child
// process without root rights.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace testing_support {

// A fresh directory below $TMPDIR (or /tmp), removed with everything in it at the end.
class TempTree {
 public:
  TempTree() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/dirs-test-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    // The canonical form, so paths compare with what the directory objects compute.
    root_ = std::filesystem::canonical(pattern).string();
    chmod(root_.c_str(), 0755);  // reachable by an unprivileged child
  }
  ~TempTree() {
    std::error_code ignored;
    // Entries a test made unwritable must not keep the tree alive.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
      if (it->is_directory(ignored) && !it->is_symlink(ignored)) chmod(it->path().c_str(), 0700);
    }
    std::filesystem::remove_all(root_, ignored);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& relative) const { return root_ + "/" + relative; }

  void MakeDir(const std::string& relative, mode_t mode = 0755) const {
    ASSERT_EQ(mkdir(Path(relative).c_str(), mode), 0) << relative;
  }
  void WriteFile(const std::string& relative, const std::string& content) const {
    std::ofstream out(Path(relative), std::ios::binary | std::ios::trunc);
    out << content;
    ASSERT_TRUE(out.good()) << relative;
  }
  std::string ReadFile(const std::string& relative) const {
    std::ifstream in(Path(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  bool Exists(const std::string& relative) const {
    struct stat info {};
    return lstat(Path(relative).c_str(), &info) == 0;
  }

 private:
  std::string root_;
};

// Runs body in a forked child and fails the calling test when the child reported a failure.
template <class Body>
void RunInChild(Body body) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "failures reported by the child above";
}

// The user and group the unprivileged child runs as.
constexpr uid_t kUnprivilegedId = 65534;

// Runs body in a forked child that has given up root (user and group 65534). Skips the test
// when the process is not root, since then there is nothing to give up.
template <class Body>
void RunAsUnprivilegedChild(Body body) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to drop";
  RunInChild([&body] {
    if (setgroups(0, nullptr) != 0 || setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0) {
      ADD_FAILURE() << "could not drop root";
      return;
    }
    body();
  });
}

}  // namespace testing_support
