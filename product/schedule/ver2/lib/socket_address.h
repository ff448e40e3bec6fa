// The address of the service's socket: "socket" in the service directory below /var/lib, whose
// last two names are catalogue texts (slots 0 and 279: "Morvane/Scheduler").
#pragma once

#include <sys/un.h>

#include <string>

namespace SchedulerVer3 {

// The native path of the service's socket directory, created with its missing parents when it
// does not exist (a failure to create it is left to the connect). False when the directory
// cannot be named: the catalogue texts are missing or the directory has no path.
bool GetSocketDirectory(std::string& path);

// Fills `address` (zeroed, AF_UNIX) with the socket directory's path and "socket"; a path longer
// than 107 bytes is cut there, so the field always ends with a NUL. False when the directory
// cannot be named; the path is then empty.
bool BuildSocketAddress(sockaddr_un& address);

// The process's socket address, built by the first exchange that needs it and then reused. Null
// while it cannot be built: a failed build is not remembered, so a later exchange tries again.
const sockaddr_un* ServiceSocketAddress();

namespace detail {
// Tests: forget the built address, so that the next exchange builds it again.
void ResetSocketAddress();
}  // namespace detail

}  // namespace SchedulerVer3
