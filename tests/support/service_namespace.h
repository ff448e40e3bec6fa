// Private service directory for test programs that talk to a fake service.
//
// The library reaches the service through a socket below /var/lib. A test program that runs a
// fake service must never touch the machine's /var/lib, and several such programs run at the same
// time. So each of them moves, before any thread starts, into a mount namespace of its own and
// mounts an empty tmpfs over /var/lib there:
//
//   #include "support/service_namespace.h"
//   SCHEDULE_TEST_PRIVATE_SERVICE_DIR();   // at namespace scope, once per test program
//
// The macro runs EnterPrivateServiceNamespace() from a static initializer. As root it only
// unshares the mount namespace; as another user it first enters a user namespace in which that
// user is root (where the kernel allows unprivileged user namespaces). Tests then call
// RequirePrivateServiceDir() (or use the ServiceTest fixture of fake_service.h), which skips the
// test when no private directory could be made, so nothing runs against the real /var/lib.
#pragma once

#include <string>

namespace ScheduleTest {

// The directory covered by the private tmpfs.
constexpr const char* kPrivateServiceRoot = "/var/lib";

// Unshares the mount namespace (and, when not root, the user namespace), makes every mount private
// and mounts a tmpfs on /var/lib. Must run while the process has a single thread. Safe to call more
// than once; only the first call acts. Answers whether the private directory is in place.
bool EnterPrivateServiceNamespace();

// Removes everything below the private /var/lib (nothing when it is not in place), so that a
// test starts without the directories an earlier test of the same process created.
void ClearPrivateServiceDir();

// Whether EnterPrivateServiceNamespace succeeded, and why not when it did not.
bool PrivateServiceDirReady();
const std::string& PrivateServiceDirProblem();

namespace detail {
struct PrivateServiceDirRegistrar {
  PrivateServiceDirRegistrar() { EnterPrivateServiceNamespace(); }
};
}  // namespace detail

}  // namespace ScheduleTest

#define SCHEDULE_TEST_PRIVATE_SERVICE_DIR()                                              \
  namespace {                                                                            \
  const ::ScheduleTest::detail::PrivateServiceDirRegistrar schedule_private_service_dir; \
  }                                                                                      \
  static_assert(true, "")

// Skips the current test (from a TEST body or SetUp) when the private directory is missing.
#define SCHEDULE_REQUIRE_PRIVATE_SERVICE_DIR()                                               \
  do {                                                                                       \
    if (!::ScheduleTest::PrivateServiceDirReady())                                           \
      GTEST_SKIP() << "no private /var/lib: " << ::ScheduleTest::PrivateServiceDirProblem(); \
  } while (0)
