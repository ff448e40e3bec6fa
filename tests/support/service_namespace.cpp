// Private mount namespace with a tmpfs over /var/lib for the tests of the transport.
#include "support/service_namespace.h"

#include <fcntl.h>
#include <ftw.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifndef TMPFS_MAGIC
#define TMPFS_MAGIC 0x01021994
#endif

namespace ScheduleTest {
namespace {

// Function-local, because the first call comes from a static initializer of another unit.
struct State {
  std::once_flag once;
  bool ready = false;
  std::string problem = "the private /var/lib was never set up";
};

State& GetState() {
  static State state;
  return state;
}

std::string SystemText(const char* what) {
  return std::string(what) + ": " + std::strerror(errno);
}

bool WriteProcFile(const char* path, const std::string& text, std::string& problem) {
  const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) {
    problem = SystemText(path);
    return false;
  }
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int saved = errno;
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size())) {
    errno = saved;
    problem = SystemText(path);
    return false;
  }
  return true;
}

// Enters a new mount namespace, as root directly, otherwise inside a new user namespace in which
// the calling user is mapped to root.
bool UnshareMountNamespace(std::string& problem) {
  if (::geteuid() == 0 && ::unshare(CLONE_NEWNS) == 0) return true;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
    problem = SystemText("unshare(CLONE_NEWUSER|CLONE_NEWNS)");
    return false;
  }
  // Without this a process that is not root may not write its group map.
  if (!WriteProcFile("/proc/self/setgroups", "deny", problem) && errno != ENOENT) return false;
  char map[64];
  std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(uid));
  if (!WriteProcFile("/proc/self/uid_map", map, problem)) return false;
  std::snprintf(map, sizeof map, "0 %u 1\n", static_cast<unsigned>(gid));
  return WriteProcFile("/proc/self/gid_map", map, problem);
}

bool Enter(std::string& problem) {
  if (!UnshareMountNamespace(problem)) return false;
  // Nothing mounted from here on may reach the parent namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    problem = SystemText("mount --make-rprivate /");
    return false;
  }
  if (::mount("tmpfs", kPrivateServiceRoot, "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755,size=64m") !=
      0) {
    problem = SystemText("mount tmpfs on /var/lib");
    return false;
  }
  struct statfs fs {};
  if (::statfs(kPrivateServiceRoot, &fs) != 0 || fs.f_type != TMPFS_MAGIC) {
    problem = "/var/lib is not the private tmpfs after mounting";
    return false;
  }
  return true;
}

}  // namespace

bool EnterPrivateServiceNamespace() {
  State& state = GetState();
  std::call_once(state.once, [&state] {
    std::string problem;
    state.ready = Enter(problem);
    state.problem = state.ready ? std::string() : problem;
  });
  return state.ready;
}

void ClearPrivateServiceDir() {
  if (!PrivateServiceDirReady()) return;
  struct statfs fs {};
  if (::statfs(kPrivateServiceRoot, &fs) != 0 || fs.f_type != TMPFS_MAGIC) return;
  ::nftw(
      kPrivateServiceRoot,
      [](const char* path, const struct stat*, int, struct FTW* ftw) -> int {
        if (ftw->level > 0) ::remove(path);
        return 0;
      },
      16, FTW_DEPTH | FTW_PHYS | FTW_MOUNT);
}

bool PrivateServiceDirReady() { return GetState().ready; }

const std::string& PrivateServiceDirProblem() { return GetState().problem; }

}  // namespace ScheduleTest
