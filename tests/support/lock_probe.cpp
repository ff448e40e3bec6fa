/*
 * Answers from a second process whether a lock held by the test process would block somebody else.
 * Each probe forks through RunInChild, opens the path afresh in the child and makes one lock call
 * that doesn't wait. The yes/no probes send their answer back as exit status 0 or 1, while
 * ChildSeesLock sends a whole record through a pipe; other statuses mean the probe itself failed
 * and become exceptions in the parent. A lock the child gets ends with the child, so probing
 * leaves nothing locked.
 */
#include "support/lock_probe.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace LockTest {

namespace {

// A non-zero result stops nftw, so the first entry that can't be removed ends the cleanup.
int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Runs `child` in a forked process and returns its exit status (-1 when it did not exit).
template <typename Child>
int RunInChild(Child child) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  // _exit skips the exit handlers and stdio buffers copied from the parent, which would otherwise
  // run or print twice.
  if (pid == 0) _exit(child());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) throw std::runtime_error("waitpid failed");
  }
  // -1 can't be mistaken for an exit status, which lies in 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

ScratchDir::ScratchDir() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") +
                        "/locks-test-XXXXXX";
  // mkdtemp overwrites the X characters in place, so pattern holds the real name afterwards.
  if (mkdtemp(&pattern[0]) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

// FTW_DEPTH visits contents before their directory, since remove fails on a non-empty one;
// FTW_PHYS removes symbolic links without following them.
ScratchDir::~ScratchDir() { nftw(path_.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

std::string ScratchDir::File(const std::string& name) const { return path_ + "/" + name; }

std::string ScratchDir::Write(const std::string& name, const std::string& contents) const {
  const std::string path = File(name);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << contents;
  if (!out) throw std::runtime_error("cannot write " + path);
  return path;
}

size_t OpenDescriptorCount() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - 1;  // the directory stream's own descriptor
}

bool ChildCanLock(const std::string& path, short type, off_t start, off_t length) {
  const int status = RunInChild([&] {
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return 3;
    struct flock record = {};
    record.l_type = type;
    record.l_whence = SEEK_SET;
    record.l_start = start;
    record.l_len = length;
    if (fcntl(fd, F_SETLK, &record) == 0) return 0;
    // POSIX allows either error for a conflicting lock.
    return errno == EAGAIN || errno == EACCES ? 1 : 2;
  });
  if (status != 0 && status != 1) throw std::runtime_error("lock probe failed");
  return status == 0;
}

SeenLock ChildSeesLock(const std::string& path, off_t start, off_t length) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) throw std::runtime_error("pipe failed");
  const int status = RunInChild([&] {
    close(pipeFds[0]);
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) return 3;
    struct flock record = {};
    // A write lock conflicts with both read and write locks, so either kind is reported.
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    record.l_start = start;
    record.l_len = length;
    if (fcntl(fd, F_GETLK, &record) != 0) return 2;
    SeenLock seen{record.l_type, record.l_start, record.l_len, record.l_pid};
    return write(pipeFds[1], &seen, sizeof seen) == static_cast<ssize_t>(sizeof seen) ? 0 : 2;
  });
  // With the parent's write end still open, read would block forever if the child had written
  // nothing.
  close(pipeFds[1]);
  SeenLock seen{};
  const ssize_t n = read(pipeFds[0], &seen, sizeof seen);
  close(pipeFds[0]);
  if (status != 0 || n != static_cast<ssize_t>(sizeof seen)) {
    throw std::runtime_error("lock query failed");
  }
  return seen;
}

bool ChildCanFlock(const std::string& path, int operation) {
  const int status = RunInChild([&] {
    // The child needs its own open: an inherited descriptor shares the parent's flock and wouldn't
    // conflict with it.
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 3;
    if (flock(fd, operation | LOCK_NB) == 0) return 0;
    return errno == EWOULDBLOCK ? 1 : 2;
  });
  if (status != 0 && status != 1) throw std::runtime_error("flock probe failed");
  return status == 0;
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace LockTest
