// Diagnostic trace of the byte-range lock manager and its per-file range locks.
//
// Off unless the environment variable "LX_SUPP_LOG" is set; the level is read once, on the
// first trace call of the process, and kept:
//   unset or empty           0: nothing is written
//   first letter "F" or "f"  2: every call ("called with" lines, flock dumps) and every error
//   anything else            1: error lines only
// Every line goes to standard error and starts "<seconds>:[<pid>:<thread id>] <label>:".
// Tracing never changes errno.
#pragma once

#include <cstdint>
#include <string>

namespace Common {
namespace Locks {

int LockTraceLevel();

// "called with fd = %d, name = %s" at level 2.
void LockTraceCall(const char* label, int fd);
// "Line = %d, Error = %d, name = %s" (errno as it is now) at level 1 and above.
void LockTraceError(const char* label, int line, int fd);
// A line of the caller's own text after the common prefix, written when the level is at
// least `level`.
void LockTraceLine(int level, const char* label, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// The path the descriptor refers to ("/proc/self/fd/N"), or "(invalid fd)".
std::string DescriptorName(int fd);

// "LOCK_NONE", "LOCK_SHARED", "LOCK_EXCLUSIVE", else "Unknown".
const char* LockKindName(uint32_t kind);

}  // namespace Locks
}  // namespace Common
