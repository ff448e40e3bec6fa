// Helpers for lock tests: a scratch directory, descriptor counting and lock probes made from a
// forked child process (POSIX record locks never conflict inside one process, so only another
// process can see them).
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

namespace LockTest {

// A fresh directory under $TMPDIR (or /tmp), removed with everything in it at destruction.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + name
  std::string File(const std::string& name) const;
  // Creates (or replaces) the file with these contents; returns its path.
  std::string Write(const std::string& name, const std::string& contents) const;

 private:
  std::string path_;
};

// Entries of /proc/self/fd (the descriptor that reads the directory not included).
size_t OpenDescriptorCount();

// Whether a child process that opens `path` itself could take a record lock of `type`
// (F_RDLCK or F_WRLCK) on [start, start + length) at once (length 0: up to the end).
bool ChildCanLock(const std::string& path, short type, off_t start, off_t length);

// The record lock that conflicts with a write lock on [start, start + length), as a child
// process sees it with F_GETLK. type is F_UNLCK when nothing conflicts.
struct SeenLock {
  short type;
  off_t start;
  off_t length;
  pid_t pid;
};
SeenLock ChildSeesLock(const std::string& path, off_t start, off_t length);

// Whether a child process that opens `path` itself could flock it (LOCK_SH or LOCK_EX) at once.
bool ChildCanFlock(const std::string& path, int operation);

// The contents of a file ("" when it cannot be read).
std::string ReadWholeFile(const std::string& path);

}  // namespace LockTest
