// Restores one entry into a temporary directory from fuzzed chunks, then removes the directory
// with whatever the restore left behind. The input is a control byte followed by chunks, each a kind byte, a
// 16-bit little-endian length and that many payload bytes (the last one may be cut short).
//
// Control byte: bits 0-1 the answer to a security question (3: no callback), bit 2 ignore
// times, bit 3 cancel before the fourth chunk, bit 4 restore over an existing file.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "product/core/file/backup.h"
#include "product/core/file/unix/posix_dir.h"
#include "tests/support/chunk_stream.h"

namespace {

int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
  remove(path);
  return 0;
}

// The directory and everything below it.
void RemoveTree(const std::string& path) { nftw(path.c_str(), RemoveOne, 16, FTW_DEPTH | FTW_PHYS); }

// A fresh directory for one input, removed again after it.
std::string MakeWorkDirectory() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp") + "/restore-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

constexpr char kOldContent[] = {'O', 'L', 'D'};
constexpr char kOldAttribute[] = "user.old";

// The existing file's attribute, or "<none>".
std::string OldAttribute(const std::string& path) {
  char value[16];
  const ssize_t n = lgetxattr(path.c_str(), kOldAttribute, value, sizeof value);
  return n < 0 ? std::string("<none>") : std::string(value, size_t(n));
}

std::string ReadAll(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW);
  if (fd < 0) return "<none>";
  char buffer[256];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) content.append(buffer, size_t(n));
  close(fd);
  return content;
}

// Entries of the directory, "." and ".." not counted.
int Entries(const std::string& path) {
  int count = 0;
  if (DIR* dir = opendir(path.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") ++count;
    }
    closedir(dir);
  }
  return count;
}

class FuzzCallback : public Testing::RecordingCallback {
 public:
  explicit FuzzCallback(bool cancel) : cancel_(cancel) {}
  bool IsCanceled() override { return cancel_ && ++asked_ > 3; }

 private:
  bool cancel_;
  int asked_ = 0;
};

std::vector<Testing::Chunk> ParseChunks(const uint8_t* data, size_t size) {
  std::vector<Testing::Chunk> chunks;
  size_t at = 0;
  while (at < size) {
    Testing::Chunk chunk;
    chunk.kind = data[at++];
    size_t length = 0;
    if (at < size) length = data[at++];
    if (at < size) length |= size_t(data[at++]) << 8;
    if (length > size - at) length = size - at;
    chunk.bytes.assign(data + at, data + at + length);
    at += length;
    chunks.push_back(std::move(chunk));
  }
  return chunks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t control = data[0];
  const std::string work = MakeWorkDirectory();

  Testing::MemoryChunkSource source(ParseChunks(data + 1, size - 1));
  FuzzCallback callback((control & 0x8) != 0);
  callback.answer = control & 0x3;
  const std::string entry = work + "/entry";
  const bool existed = (control & 0x10) != 0;
  if (existed) {
    const int fd = open(entry.c_str(), O_CREAT | O_WRONLY, 0600);
    if (fd < 0 || write(fd, kOldContent, sizeof kOldContent) != ssize_t(sizeof kOldContent)) std::abort();
    fsetxattr(fd, kOldAttribute, "kept", 4, 0);  // carried over to a replacement; none where unsupported
    close(fd);
  }
  const std::string oldAttribute = existed ? OldAttribute(entry) : std::string();
  posix_dir dir(work);
  rstr_request request{};
  request.code = kIoctlRestore;
  request.context = RestoreContext{&source, (control & 0x3) == 3 ? nullptr : &callback,
                                   (control & 0x4) != 0 ? RestoreFlag::kIgnoreTimes : 0u};
  request.name = u"entry";
  dir.IOCTL(request);

  // A failed restore leaves nothing but a directory behind, or the existing file as it was
  // and nothing beside it; a successful one over a file keeps the attribute unless the stream
  // brought one of its own.
  const Common::Error result = TakeLastError(dir);
  struct stat info {};
  if (result.Code() != 0) {
    if (existed && ReadAll(entry) != std::string(kOldContent, sizeof kOldContent)) std::abort();
    if (existed && OldAttribute(entry) != oldAttribute) std::abort();
    if (!existed && lstat(entry.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) std::abort();
    if (Entries(work) > 1) std::abort();
  } else if (existed && oldAttribute != "<none>" && OldAttribute(entry) == "<none>") {
    std::abort();
  }
  (void)result.Message();

  RemoveTree(work);
  return 0;
}
