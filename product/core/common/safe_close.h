// Closing descriptors and streams with a diagnostic for closing something that is not open.
#pragma once

#include <cstdio>

namespace Common {

// What a close of a descriptor that is not open (EBADF) does; chosen once at load from the
// environment variable "MORVANE_SAFE_CLOSE".
enum class SafeCloseMode : int {
  kIgnore = 0,  // return the failure
  kAbort = 1,   // stop the process with abort (the default)
  kBreak = 2,   // raise a debugger trap, then return the failure
};

// The mode read at load.
SafeCloseMode GetSafeCloseMode() noexcept;
// The mode a value of the variable selects (null: unset).
SafeCloseMode ParseSafeCloseMode(const char* value) noexcept;

// Closes the descriptor with the C library's close; returns its result (errno as close set it).
int SafeClose(int descriptor) noexcept;
// Closes the stream with the C library's fclose; returns its result.
int SafeFclose(FILE* stream) noexcept;

}  // namespace Common
