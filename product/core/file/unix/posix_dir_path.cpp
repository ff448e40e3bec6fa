/*
 * Builds and compares directory paths purely as text, without asking the file system, so ".."
 * drops a component even behind a symbolic link. Join edits its argument, Joined works on a copy,
 * and Relation compares prefixes.
 */
#include "product/core/file/unix/posix_dir_path.h"

#include <cstring>

namespace PosixPath {

namespace {

// "/a/b" becomes "/a", and "/a" becomes "/", because the leading slash must survive.
void RemoveLastComponent(std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) {
    path.resize(path.empty() ? 0 : 1);
  } else {
    path.resize(slash);
  }
}

}  // namespace

void Join(std::string& path, const char* name) {
  if (name == nullptr) return;
  if (*name == '/') {
    path = "/";
    ++name;
  }
  while (*name != '\0') {
    const char* end = std::strchr(name, '/');
    const size_t length = end != nullptr ? static_cast<size_t>(end - name) : std::strlen(name);
    if (length == 0 || (length == 1 && name[0] == '.')) {
      // nothing to add
    } else if (length == 2 && name[0] == '.' && name[1] == '.') {
      RemoveLastComponent(path);
    } else {
      if (path.size() > 1) path.push_back('/');
      path.append(name, length);
    }
    name += length;
    if (*name == '/') ++name;
  }
}

std::string Joined(const std::string& path, const char* name) {
  std::string result = path;
  Join(result, name);
  return result;
}

std::string WithSeparator(const std::string& path) {
  if (path.size() == 1) return path;
  return path + "/";
}

uint32_t Relation(const std::string& self, const std::string& other) {
  const size_t n = self.size();
  const size_t m = other.size();
  if (n > m) return 2;
  // A prefix must end at a component boundary: "/a" contains "/a/b" but not "/ab". The root passes
  // because it ends with "/" itself.
  if (n < m && n > 0 && self[n - 1] != '/' && other[n] != '/') return 2;
  if (other.compare(0, n, self) != 0) return 2;
  return n == m ? 0 : 1;
}

}  // namespace PosixPath
