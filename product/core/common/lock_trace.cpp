/*
 * Formats trace lines and writes each to standard error with one fprintf call. The call and error
 * helpers check the level before they resolve a descriptor's path, then pass their text to
 * LockTraceLine, which checks the level again, builds the tail and hands it to WriteLine. The
 * cached level is the only state kept between calls.
 */
#include "product/core/common/lock_trace.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <string>

#include "product/core/common/text.h"

namespace Common {
namespace Locks {

namespace {

int ReadTraceLevel() {
  const std::u16string value = GetEnvVariable(u"LX_SUPP_LOG");
  if (value.empty()) return 0;
  if (value[0] == u'F' || value[0] == u'f') return 2;
  return 1;
}

// Restores errno when the trace call returns, whatever it did in between.
class ErrnoKeeper {
 public:
  ErrnoKeeper() : saved_(errno) {}
  ~ErrnoKeeper() { errno = saved_; }
  ErrnoKeeper(const ErrnoKeeper&) = delete;
  ErrnoKeeper& operator=(const ErrnoKeeper&) = delete;

 private:
  int saved_;
};

void WriteLine(const char* label, const std::string& tail) {
  const unsigned long long seconds = static_cast<unsigned long long>(time(nullptr));
  const std::string tid = std::to_string(static_cast<long>(syscall(SYS_gettid)));
  fprintf(stderr, "%llu:[%d:%s] %s:%s", seconds, static_cast<int>(getpid()), tid.c_str(), label,
          tail.c_str());
}

}  // namespace

int LockTraceLevel() {
  static const int level = ReadTraceLevel();
  return level;
}

std::string DescriptorName(int fd) {
  char link[64];
  snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  // readlink adds no terminating NUL, so the string is built from the returned count; a target
  // longer than 4095 bytes is cut there.
  const ssize_t n = readlink(link, target, sizeof target - 1);
  if (n < 0) return "(invalid fd)";
  return std::string(target, static_cast<size_t>(n));
}

void LockTraceCall(const char* label, int fd) {
  ErrnoKeeper keep;
  if (LockTraceLevel() < 2) return;
  LockTraceLine(2, label, "called with fd = %d, name = %s\n", fd, DescriptorName(fd).c_str());
}

void LockTraceError(const char* label, int line, int fd) {
  ErrnoKeeper keep;
  // Taken before LockTraceLevel, whose first call reads the environment and could change errno.
  const int error = errno;
  if (LockTraceLevel() < 1) return;
  LockTraceLine(1, label, "Line = %d, Error = %d, name = %s\n", line, error,
                DescriptorName(fd).c_str());
}

void LockTraceLine(int level, const char* label, const char* format, ...) {
  ErrnoKeeper keep;
  if (LockTraceLevel() < level) return;
  va_list args;
  va_start(args, format);
  va_list copy;
  // Measuring consumes an argument list, so it runs on a copy and args stays unread for the real
  // formatting.
  va_copy(copy, args);
  const int n = vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string tail;
  if (n > 0) {
    // The extra byte holds the NUL that vsnprintf writes; the second resize drops it. For "fd =
    // 7", n is 6, the buffer 7 and the final tail 6.
    tail.resize(static_cast<size_t>(n) + 1);
    vsnprintf(&tail[0], tail.size(), format, args);
    tail.resize(static_cast<size_t>(n));
  }
  va_end(args);
  WriteLine(label, tail);
}

const char* LockKindName(uint32_t kind) {
  switch (kind) {
    case 0:
      return "LOCK_NONE";
    case 1:
      return "LOCK_SHARED";
    case 2:
      return "LOCK_EXCLUSIVE";
    default:
      return "Unknown";
  }
}

}  // namespace Locks
}  // namespace Common
