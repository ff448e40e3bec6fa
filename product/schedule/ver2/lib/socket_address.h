// The address of the service's socket: "socket" in the service directory below /var/lib, whose
// last two names are catalogue texts (slots 0 and 279: "Morvane/Scheduler").
#pragma once

#include <sys/un.h>

class i_dir;

namespace SchedulerVer3 {

// The service's socket directory: "/var/lib" (special directory 143 of the file layer) and the
// catalogue texts of slots 0 and 279 joined with "/" below it. A new object the caller deletes,
// or null when the directory cannot be named (no catalogue texts, no special directory).
i_dir* GetSocketDirectory();

// Fills `address` (zeroed, AF_UNIX) with the socket directory's path and "socket", creating the
// directory with its missing parents when it does not exist (a failed creation is left to the
// connect). A path longer than 107 bytes is cut there, so the field always ends with a NUL. False
// when the directory cannot be named or has no path; the path is then empty.
bool BuildSocketAddress(sockaddr_un& address);

// The process's socket address, built by the first exchange that needs it and then reused. Null
// while it cannot be built: a failed build is not remembered, so a later exchange tries again.
const sockaddr_un* ServiceSocketAddress();

namespace detail {
// Tests: forget the built address, so that the next exchange builds it again.
void ResetSocketAddress();
}  // namespace detail

}  // namespace SchedulerVer3
