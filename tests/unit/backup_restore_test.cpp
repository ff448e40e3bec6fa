// Backup and restore of directory entries through the "BKUP" and "RSTR" requests of a POSIX
// directory: a whole temporary tree backed up and restored entry by entry, the bytes of each
// chunk kind, and restores of hand-made streams, malformed ones included.
#include <fcntl.h>
#include <dirent.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/fs.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "product/core/file/backup.h"
#include "product/core/file/unix/posix_dir.h"
#include "support/chunk_stream.h"
#include "support/temp_tree.h"
#include "support/test_catalogue.h"

namespace {

using Testing::Bytes;
using Testing::Chunk;
using Testing::GetLittleEndian;
using Testing::MemoryChunkSink;
using Testing::MemoryChunkSource;
using Testing::RecordingCallback;
using testing_support::TempTree;

std::u16string W(const std::string& ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string N(const char16_t* wide) {
  std::string out;
  if (wide != nullptr) Common::Utf16ToUtf8(out, wide);
  return out;
}

// The codes of an error chain, top first.
std::vector<uint32_t> Codes(const Common::Error& error) {
  std::vector<uint32_t> codes;
  for (const Common::ErrorNode* node = error.head(); node != nullptr; node = node->reason) codes.push_back(node->code);
  return codes;
}

std::string Param(const Common::Error& error, const char* name) {
  const char* value = error.GetAnsiParam(name);
  return value != nullptr ? value : "<none>";
}

int64_t Milliseconds(const timespec& t) { return int64_t(t.tv_sec) * 1000 + t.tv_nsec / 1000000; }

struct stat Lstat(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0;
}

std::string ReadLink(const std::string& path) {
  char buffer[4096];
  const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
  return n < 0 ? std::string("<none>") : std::string(buffer, size_t(n));
}

std::map<std::string, std::string> Xattrs(const std::string& path) {
  std::map<std::string, std::string> values;
  char names[4096];
  const ssize_t size = llistxattr(path.c_str(), names, sizeof names);
  for (ssize_t at = 0; at < size;) {
    const std::string name(names + at);
    char value[4096];
    const ssize_t n = lgetxattr(path.c_str(), name.c_str(), value, sizeof value);
    values[name] = n < 0 ? "<unreadable>" : std::string(value, size_t(n));
    at += ssize_t(name.size()) + 1;
  }
  return values;
}

void SetTimes(const std::string& path, timespec modified) {
  const timespec times[2] = {modified, modified};
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

Chunk Payload(uint32_t kind, const std::string& text) { return Bytes().Text(text).As(kind); }

// A kind-6 record with the five fixed fields; `size` is what the record claims.
Bytes TypeRecord(uint32_t size, uint32_t type, uint32_t mode, uint32_t user = 0xFFFFFFFF, uint32_t group = 0xFFFFFFFF) {
  Bytes b;
  b.Put<uint32_t>(size).Put<uint32_t>(type).Put<uint32_t>(user).Put<uint32_t>(group).Put<uint32_t>(mode);
  return b;
}

Bytes LinkRecord(const std::string& target) {
  Bytes b = TypeRecord(uint32_t(24 + 2 * target.size()), 5, 0120777);
  b.Put<uint16_t>(uint16_t(target.size()));
  for (char c : target) b.Put<uint16_t>(uint16_t(c));
  b.Put<uint16_t>(0);
  return b;
}

// One stream of a Windows backup stream: header, name, data.
Bytes& WindowsStream(Bytes& b, uint32_t id, int64_t size, const std::string& name = "") {
  b.Put<uint32_t>(id).Put<uint32_t>(0).Put<int64_t>(size).Put<uint32_t>(uint32_t(name.size())).Text(name);
  return b;
}

Bytes XattrRecord(const std::string& name, const std::string& value) {
  Bytes b;
  b.Put<uint16_t>(uint16_t(name.size() + 1)).Put<uint64_t>(value.size()).Text(name).Put<uint8_t>(0).Text(value);
  return b;
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    source.MakeDir("src");
    source.MakeDir("dst");
    src = std::make_unique<posix_dir>(source.Path("src"));
    dst = std::make_unique<posix_dir>(source.Path("dst"));
  }

  std::string Src(const std::string& name) const { return source.Path("src/" + name); }
  std::string Dst(const std::string& name) const { return source.Path("dst/" + name); }

  // An identifier made by an iterator of the directory.
  std::unique_ptr<file_identifier> Identifier(posix_dir& dir, const std::string& name) {
    const std::u16string wide = W(name);
    std::unique_ptr<i_dir::iterator> it(dir.GetIterator(wide.c_str()));
    EXPECT_NE(it, nullptr) << name;
    if (it == nullptr) return nullptr;
    return std::unique_ptr<file_identifier>(it->GetIdentifier());
  }

  Common::Error Backup(posix_dir& dir, const file_identifier* id, BackupChunkSink* sink, uint32_t flags = 0,
                       ChunkStreamCallback* callback = nullptr) {
    bkup_request request{};
    request.code = kIoctlBackup;
    request.context = BackupContext{sink, callback, flags};
    request.entry = id;
    dir.IOCTL(request);
    return TakeLastError(dir);
  }

  Common::Error BackupEntry(const std::string& name, MemoryChunkSink& sink, uint32_t flags = 0,
                            ChunkStreamCallback* callback = nullptr) {
    std::unique_ptr<file_identifier> id = Identifier(*src, name);
    return Backup(*src, id.get(), &sink, flags, callback);
  }

  Common::Error Restore(posix_dir& dir, const std::string& name, RestoreChunkSource* stream, uint32_t flags = 0,
                        ChunkStreamCallback* callback = nullptr) {
    const std::u16string wide = W(name);
    rstr_request request{};
    request.code = kIoctlRestore;
    request.context = RestoreContext{stream, callback, flags};
    request.name = wide.c_str();
    dir.IOCTL(request);
    return TakeLastError(dir);
  }

  Common::Error RestoreChunks(const std::string& name, std::vector<Chunk> chunks, uint32_t flags = 0,
                              ChunkStreamCallback* callback = nullptr) {
    MemoryChunkSource stream(std::move(chunks));
    return Restore(*dst, name, &stream, flags, callback);
  }

  testing_support::TestCatalogue catalogue{testing_support::FileLayerTexts()};
  TempTree source;
  std::unique_ptr<posix_dir> src;
  std::unique_ptr<posix_dir> dst;
};

// ---- A whole tree, backed up and restored entry by entry ----

TEST_F(BackupRestoreTest, TreeRestoresEntryByEntryWithContentOwnersTimesAndAttributes) {
  const bool root = geteuid() == 0;
  const uid_t user = root ? 1234 : geteuid();
  const gid_t group = root ? 2345 : getegid();
  const timespec when{981173045, 123000000};  // 2001-02-03T04:04:05.123Z
  const timespec before1970{-2, 500000000};   // 1969-12-31T23:59:58.500Z

  std::vector<std::string> names;
  auto add = [&](const std::string& name, mode_t mode, timespec modified) {
    if (!S_ISLNK(Lstat(Src(name)).st_mode)) {
      ASSERT_EQ(chmod(Src(name).c_str(), mode), 0);
    }
    ASSERT_EQ(lchown(Src(name).c_str(), user, group), 0);
    SetTimes(Src(name), modified);
    names.push_back(name);
  };

  {  // a file with holes: data at the start, in the middle and at the end of 1 MiB
    const int fd = open(Src("holes").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
    ASSERT_EQ(pwrite(fd, "head", 4, 0), 4);
    ASSERT_EQ(pwrite(fd, "middle", 6, 300000), 6);
    ASSERT_EQ(pwrite(fd, "tail", 4, (1 << 20) - 4), 4);
    close(fd);
    add("holes", 0640, when);
  }
  source.WriteFile("src/empty", "");
  add("empty", 0600, when);
  source.WriteFile("src/old", "from before 1970");
  add("old", 0644, before1970);
  source.WriteFile("src/hard1", "shared content");
  ASSERT_EQ(link(Src("hard1").c_str(), Src("hard2").c_str()), 0);
  add("hard1", 0604, when);
  names.push_back("hard2");
  ASSERT_EQ(symlink("../elsewhere/target", Src("link").c_str()), 0);
  add("link", 0777, when);
  ASSERT_EQ(mkfifo(Src("fifo").c_str(), 0600), 0);
  add("fifo", 0620, before1970);  // set through the directory, not an open file
  source.MakeDir("src/dir", 0700);
  add("dir", 0750, when);
  if (mknod(Src("cdev").c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0) {
    add("cdev", 0640, when);
  } else {
    std::printf("device node skipped: mknod not permitted (errno %d)\n", errno);
  }
  source.WriteFile("src/xattrs", "with attributes");
  const bool xattrs = lsetxattr(Src("xattrs").c_str(), "user.comment", "hello", 5, 0) == 0 &&
                      lsetxattr(Src("xattrs").c_str(), "user.empty", "", 0, 0) == 0;
  if (!xattrs) std::printf("extended attributes skipped: refused by the file system (errno %d)\n", errno);
  add("xattrs", 0644, when);

  for (const std::string& name : names) {
    MemoryChunkSink sink;
    ASSERT_EQ(Codes(BackupEntry(name, sink)), std::vector<uint32_t>{}) << name;
    for (const Chunk& chunk : sink.chunks) EXPECT_TRUE(chunk.ended) << name << " kind " << chunk.kind;
    MemoryChunkSource stream(sink.chunks);
    ASSERT_EQ(Codes(Restore(*dst, name, &stream)), std::vector<uint32_t>{}) << name;
  }

  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const struct stat was = Lstat(Src(name));
    const struct stat now = Lstat(Dst(name));
    EXPECT_EQ(now.st_mode & S_IFMT, was.st_mode & S_IFMT);
    if (!S_ISLNK(was.st_mode)) {
      EXPECT_EQ(now.st_mode & 07777, was.st_mode & 07777);
    }
    EXPECT_EQ(now.st_uid, was.st_uid);
    EXPECT_EQ(now.st_gid, was.st_gid);
    if (S_ISREG(was.st_mode)) {
      EXPECT_EQ(now.st_size, was.st_size);
      EXPECT_TRUE(source.ReadFile("dst/" + name) == source.ReadFile("src/" + name));
    }
    if (S_ISLNK(was.st_mode)) {
      EXPECT_EQ(ReadLink(Dst(name)), ReadLink(Src(name)));
    }
    if (S_ISCHR(was.st_mode)) {
      EXPECT_EQ(now.st_rdev, was.st_rdev);
    }
    if (!S_ISDIR(was.st_mode) && !S_ISLNK(was.st_mode)) {
      // The access time is restored as the modification time.
      EXPECT_EQ(Milliseconds(now.st_mtim), Milliseconds(was.st_mtim));
      EXPECT_EQ(Milliseconds(now.st_atim), Milliseconds(was.st_mtim));
    }
    EXPECT_EQ(Xattrs(Dst(name)), Xattrs(Src(name)));
  }
  EXPECT_EQ(Milliseconds(Lstat(Dst("old")).st_mtim), -1500);
  EXPECT_EQ(Milliseconds(Lstat(Dst("fifo")).st_mtim), -1500);
  if (xattrs) {
    EXPECT_EQ(Xattrs(Dst("xattrs")).at("user.comment"), "hello");
  }
}

TEST_F(BackupRestoreTest, DirectoryItselfBacksUpWithoutIdentifierAndRestores) {
  source.MakeDir("src/self", 0751);
  posix_dir self(Src("self"));
  MemoryChunkSink sink;
  ASSERT_EQ(Codes(Backup(self, nullptr, &sink)), std::vector<uint32_t>{});
  ASSERT_GE(sink.chunks.size(), 3u);
  EXPECT_EQ(sink.chunks[0].kind, ChunkKind::kAttributes);
  EXPECT_EQ(GetLittleEndian<uint32_t>(sink.chunks[0].bytes, 0), 0x10u);
  EXPECT_EQ(sink.Find(ChunkKind::kTimes), nullptr);
  EXPECT_EQ(sink.Find(ChunkKind::kData), nullptr);
  const Chunk* type = sink.Find(ChunkKind::kType);
  ASSERT_NE(type, nullptr);
  EXPECT_EQ(type->bytes.size(), 20u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type->bytes, 4), 128u);

  MemoryChunkSource stream(sink.chunks);
  ASSERT_EQ(Codes(Restore(*dst, "self", &stream)), std::vector<uint32_t>{});
  EXPECT_TRUE(S_ISDIR(Lstat(Dst("self")).st_mode));
  EXPECT_EQ(Lstat(Dst("self")).st_mode & 07777, 0751u);
}

TEST_F(BackupRestoreTest, DirectoryItselfReportsItsOwnInodeFlagsNotThoseOfAChildOfTheSameName) {
  source.MakeDir("src/same");
  source.WriteFile("src/same/same", "child");
  auto flagsOf = [](const std::string& path, int* flags) {
    const int fd = open(path.c_str(), O_RDONLY);
    const bool ok = fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, flags) == 0;
    if (fd >= 0) close(fd);
    return ok;
  };
  int child = 0;
  int dir = 0;
  if (!flagsOf(Src("same/same"), &child)) GTEST_SKIP() << "inode flags not supported here";
  {
    const int fd = open(Src("same/same").c_str(), O_RDONLY);
    int marked = child | FS_NODUMP_FL;
    const bool set = ioctl(fd, FS_IOC_SETFLAGS, &marked) == 0;
    close(fd);
    if (!set) GTEST_SKIP() << "inode flags cannot be changed here";
  }
  ASSERT_TRUE(flagsOf(Src("same/same"), &child));
  ASSERT_TRUE(flagsOf(Src("same"), &dir));
  ASSERT_NE(child, dir);

  posix_dir self(Src("same"));
  MemoryChunkSink sink;
  ASSERT_EQ(Codes(Backup(self, nullptr, &sink)), std::vector<uint32_t>{});
  const Chunk* flags = sink.Find(ChunkKind::kInodeFlags);
  if (dir == 0) {
    EXPECT_EQ(flags, nullptr);
  } else {
    ASSERT_NE(flags, nullptr);
    EXPECT_EQ(GetLittleEndian<uint32_t>(flags->bytes, 0), uint32_t(dir));
  }
}

// ---- Names the UTF-16 form cannot tell apart ----

// Native names that are the UTF-8 form of U+F880..U+F8FF look like the one-byte names that
// UTF-16 keeps in that range: every property of an entry comes from the entry itself.
class LookAlikeNamesTest : public BackupRestoreTest {
 protected:
  static constexpr const char* kMine = "\xEF\xA3\xA9";
  static constexpr const char* kOther = "\xE9";

  bool MakeEntry(const std::string& name, const std::string& content, const std::string& owner) {
    source.WriteFile("src/" + name, content);
    return lsetxattr(Src(name).c_str(), "user.owner", owner.data(), owner.size(), 0) == 0;
  }

  // Every entry of the source directory backed up through identifiers of the walking iterator,
  // keyed by the data its backup carries.
  std::map<std::string, std::vector<Chunk>> BackUpAll() {
    std::map<std::string, std::vector<Chunk>> byContent;
    std::unique_ptr<i_dir::iterator> it(src->GetIterator());
    for (; it != nullptr && !it->HasError(); it->Next()) {
      std::unique_ptr<file_identifier> id(it->GetIdentifier());
      MemoryChunkSink sink;
      EXPECT_EQ(Codes(Backup(*src, id.get(), &sink)), std::vector<uint32_t>{});
      const Chunk* data = sink.Find(ChunkKind::kData);
      const std::string content = data != nullptr ? std::string(data->bytes.begin(), data->bytes.end()) : "";
      byContent.emplace(content, sink.chunks);
    }
    return byContent;
  }

  static const Chunk* Find(const std::vector<Chunk>& chunks, uint32_t kind) {
    for (const Chunk& c : chunks) {
      if (c.kind == kind) return &c;
    }
    return nullptr;
  }
};

TEST_F(LookAlikeNamesTest, EachEntryCarriesItsOwnAttributesBesideItsLookAlike) {
  if (!MakeEntry(kMine, "mine", "MINE") || !MakeEntry(kOther, "theirs", "OTHER")) {
    GTEST_SKIP() << "extended attributes refused";
  }
  const auto backups = BackUpAll();
  ASSERT_EQ(backups.size(), 2u);
  const Chunk* mine = Find(backups.at("mine"), ChunkKind::kXattrs);
  const Chunk* theirs = Find(backups.at("theirs"), ChunkKind::kXattrs);
  ASSERT_NE(mine, nullptr);
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(mine->bytes, XattrRecord("user.owner", "MINE").data);
  EXPECT_EQ(theirs->bytes, XattrRecord("user.owner", "OTHER").data);
}

TEST_F(LookAlikeNamesTest, AttributesAreNotDroppedWithoutALookAlike) {
  if (!MakeEntry(kMine, "mine", "MINE")) GTEST_SKIP() << "extended attributes refused";
  const auto backups = BackUpAll();
  ASSERT_EQ(backups.size(), 1u);
  const Chunk* mine = Find(backups.at("mine"), ChunkKind::kXattrs);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(mine->bytes, XattrRecord("user.owner", "MINE").data);
}

TEST_F(LookAlikeNamesTest, InodeFlagsComeFromTheEntryItself) {
  source.WriteFile(std::string("src/") + kMine, "mine");
  source.WriteFile(std::string("src/") + kOther, "theirs");
  int flags = 0;
  const int fd = open(Src(kMine).c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  bool marked = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (marked) {
    flags |= FS_NODUMP_FL;
    marked = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  }
  close(fd);
  if (!marked) GTEST_SKIP() << "inode flags cannot be changed here";

  const auto backups = BackUpAll();
  ASSERT_EQ(backups.size(), 2u);
  const Chunk* mine = Find(backups.at("mine"), ChunkKind::kInodeFlags);
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLittleEndian<uint32_t>(mine->bytes, 0), uint32_t(flags));
  const Chunk* theirs = Find(backups.at("theirs"), ChunkKind::kInodeFlags);
  if (theirs != nullptr) {
    EXPECT_EQ(GetLittleEndian<uint32_t>(theirs->bytes, 0) & FS_NODUMP_FL, 0u);
  }
}

// ---- The chunks of a backup ----

TEST_F(BackupRestoreTest, RegularFileGivesAttributesDataTimesTypeAndAttributeChunksInOrder) {
  source.WriteFile("src/f", std::string(40000, 'x'));
  MemoryChunkSink sink;
  RecordingCallback callback;
  ASSERT_EQ(Codes(BackupEntry("f", sink, 0, &callback)), std::vector<uint32_t>{});
  const std::vector<uint32_t> kinds = sink.Kinds();
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(kinds.begin(), kinds.begin() + 5), (std::vector<uint32_t>{1, 4, 5, 6, 7}));
  for (size_t i = 5; i < kinds.size(); ++i) EXPECT_TRUE(kinds[i] == 8 || kinds[i] == 10) << kinds[i];

  const struct stat info = Lstat(Src("f"));
  EXPECT_EQ(sink.chunks[0].bytes, (std::vector<uint8_t>{0, 0, 0, 0}));
  EXPECT_EQ(sink.chunks[1].pieces, (std::vector<uint64_t>{16384, 16384, 7232}));
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{16384, 32768, 40000}));
  ASSERT_EQ(sink.chunks[2].bytes.size(), 16u);
  EXPECT_EQ(GetLittleEndian<int64_t>(sink.chunks[2].bytes, 0), Milliseconds(info.st_mtim));
  EXPECT_EQ(GetLittleEndian<uint64_t>(sink.chunks[2].bytes, 8), 0u);
  const std::vector<uint8_t>& type = sink.chunks[3].bytes;
  ASSERT_EQ(type.size(), 20u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type, 0), 20u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type, 4), 0u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type, 8), info.st_uid);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type, 12), info.st_gid);
  EXPECT_EQ(GetLittleEndian<uint32_t>(type, 16), info.st_mode);
}

TEST_F(BackupRestoreTest, FlagsLeaveOutTheDataOrTheMetadata) {
  source.WriteFile("src/f", "content");
  MemoryChunkSink noData;
  ASSERT_EQ(Codes(BackupEntry("f", noData, BackupFlag::kNoData)), std::vector<uint32_t>{});
  std::vector<uint32_t> kinds = noData.Kinds();
  EXPECT_EQ(std::vector<uint32_t>(kinds.begin(), kinds.begin() + 4), (std::vector<uint32_t>{1, 5, 6, 7}));

  MemoryChunkSink noMetadata;
  ASSERT_EQ(Codes(BackupEntry("f", noMetadata, BackupFlag::kNoMetadata)), std::vector<uint32_t>{});
  kinds = noMetadata.Kinds();
  EXPECT_EQ(std::vector<uint32_t>(kinds.begin(), kinds.begin() + 2), (std::vector<uint32_t>{4, 7}));
  EXPECT_EQ(noMetadata.Find(ChunkKind::kAttributes), nullptr);
  EXPECT_EQ(noMetadata.Find(ChunkKind::kTimes), nullptr);
  EXPECT_EQ(noMetadata.Find(ChunkKind::kType), nullptr);
}

TEST_F(BackupRestoreTest, EmptyFileGivesAnEmptyDataChunkThatIsBegunAndEnded) {
  source.WriteFile("src/empty", "");
  MemoryChunkSink sink;
  ASSERT_EQ(Codes(BackupEntry("empty", sink)), std::vector<uint32_t>{});
  const Chunk* data = sink.Find(ChunkKind::kData);
  ASSERT_NE(data, nullptr);
  EXPECT_TRUE(data->ended);
  EXPECT_TRUE(data->pieces.empty());
}

TEST_F(BackupRestoreTest, TypeRecordsOfLinksAndDevicesCarryTargetOrNumbers) {
  ASSERT_EQ(symlink("abc", Src("link").c_str()), 0);
  MemoryChunkSink link;
  ASSERT_EQ(Codes(BackupEntry("link", link)), std::vector<uint32_t>{});
  const Chunk* record = link.Find(ChunkKind::kType);
  ASSERT_NE(record, nullptr);
  const struct stat info = Lstat(Src("link"));
  std::vector<uint8_t> expected = TypeRecord(30, 5, info.st_mode, info.st_uid, info.st_gid).data;
  for (uint8_t b : std::initializer_list<uint8_t>{3, 0, 'a', 0, 'b', 0, 'c', 0, 0, 0}) expected.push_back(b);
  EXPECT_EQ(record->bytes, expected);
  EXPECT_EQ(link.Find(ChunkKind::kData), nullptr);

  if (mknod(Src("dev").c_str(), S_IFCHR | 0600, makedev(4, 65)) != 0) GTEST_SKIP() << "mknod not permitted";
  MemoryChunkSink dev;
  ASSERT_EQ(Codes(BackupEntry("dev", dev)), std::vector<uint32_t>{});
  record = dev.Find(ChunkKind::kType);
  ASSERT_NE(record, nullptr);
  ASSERT_EQ(record->bytes.size(), 28u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(record->bytes, 0), 28u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(record->bytes, 4), 1u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(record->bytes, 20), 4u);
  EXPECT_EQ(GetLittleEndian<uint32_t>(record->bytes, 24), 65u);
}

TEST_F(BackupRestoreTest, ExtendedAttributeRecordHoldsSizesNameAndValue) {
  source.WriteFile("src/f", "");
  if (lsetxattr(Src("f").c_str(), "user.x", "abc", 3, 0) != 0) GTEST_SKIP() << "extended attributes refused";
  MemoryChunkSink sink;
  ASSERT_EQ(Codes(BackupEntry("f", sink)), std::vector<uint32_t>{});
  const Chunk* attributes = sink.Find(ChunkKind::kXattrs);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->bytes, XattrRecord("user.x", "abc").data);
  EXPECT_EQ(attributes->bytes.size(), 20u);
}

TEST_F(BackupRestoreTest, FailuresComeBackAsBackupErrorWithPathNameAndCause) {
  source.WriteFile("src/f", "content");
  RecordingCallback cancel;
  cancel.cancelAfter = 0;
  MemoryChunkSink sink;
  const Common::Error canceled = BackupEntry("f", sink, 0, &cancel);
  ASSERT_EQ(Codes(canceled).size(), 2u);
  EXPECT_EQ(canceled.Code(), 0x40019u);
  EXPECT_EQ(canceled.Reason().Code(), 0x4000Fu);
  EXPECT_EQ(N(canceled.Message().c_str()), "Error occurred while backing up.");
  EXPECT_STREQ(canceled.GetParamNames(), "path,name,$module");
  EXPECT_EQ(N(canceled.GetWideParam("path")), Src("") );
  EXPECT_EQ(N(canceled.GetWideParam("name")), "f");
  EXPECT_EQ(canceled.GetWideParam("path1"), nullptr);

  std::unique_ptr<file_identifier> id = Identifier(*src, "f");
  const Common::Error noSink = Backup(*src, id.get(), nullptr);
  EXPECT_EQ(Codes(noSink), (std::vector<uint32_t>{0x40019, 0x40003}));

  MemoryChunkSink refusing;
  refusing.refuseKind = ChunkKind::kType;
  EXPECT_EQ(Codes(BackupEntry("f", refusing)), (std::vector<uint32_t>{0x40019, 0x40003}));
  for (const Chunk& chunk : refusing.chunks) EXPECT_TRUE(chunk.ended);

  MemoryChunkSink failing;
  failing.failWritesOfKind = ChunkKind::kData;
  EXPECT_EQ(Codes(BackupEntry("f", failing)), (std::vector<uint32_t>{0x40019, 0x40004}));
  for (const Chunk& chunk : failing.chunks) EXPECT_TRUE(chunk.ended);
}

TEST_F(BackupRestoreTest, RequestRecordsPlaceTheirFieldsAtTheFixedOffsets) {
  bkup_request backup{};
  rstr_request restore{};
  auto offset = [](const void* base, const void* field) {
    return static_cast<const char*>(field) - static_cast<const char*>(base);
  };
  EXPECT_EQ(offset(&backup, &backup.context.sink), 8);
  EXPECT_EQ(offset(&backup, &backup.context.callback), 16);
  EXPECT_EQ(offset(&backup, &backup.context.flags), 24);
  EXPECT_EQ(offset(&backup, &backup.entry), 32);
  EXPECT_EQ(offset(&restore, &restore.context.source), 8);
  EXPECT_EQ(offset(&restore, &restore.name), 32);
  EXPECT_EQ(kIoctlBackup, 0x50554B42u);
  EXPECT_EQ(kIoctlRestore, 0x52545352u);
}

// ---- Restores of hand-made streams ----

TEST_F(BackupRestoreTest, PlainStreamRestoresContentTimesAndMode) {
  const int64_t t1 = 1234567890123;
  RecordingCallback callback;
  const Common::Error error = RestoreChunks(
      "f",
      {Bytes().Put<uint32_t>(0).As(1), Bytes().Fill(40000, 'z').As(4),
       Bytes().Put<int64_t>(t1).Put<int64_t>(999).As(5), TypeRecord(20, 0, 0100644, geteuid(), getegid()).As(6)},
      0, &callback);
  ASSERT_EQ(Codes(error), std::vector<uint32_t>{});
  const struct stat info = Lstat(Dst("f"));
  EXPECT_EQ(source.ReadFile("dst/f"), std::string(40000, 'z'));
  EXPECT_EQ(Milliseconds(info.st_mtim), t1);
  EXPECT_EQ(Milliseconds(info.st_atim), t1);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{16384, 16384, 7232}));
}

TEST_F(BackupRestoreTest, EmptyStreamRestoresAnEmptyRegularFile) {
  ASSERT_EQ(Codes(RestoreChunks("f", {})), std::vector<uint32_t>{});
  EXPECT_TRUE(S_ISREG(Lstat(Dst("f")).st_mode));
  EXPECT_EQ(Lstat(Dst("f")).st_size, 0);
}

TEST_F(BackupRestoreTest, DirectoryRecordCreatesOrAcceptsADirectoryAndSkipsData) {
  ASSERT_EQ(Codes(RestoreChunks("d", {TypeRecord(20, 128, 040755).As(6), Payload(4, "ignored")})),
            std::vector<uint32_t>{});
  EXPECT_TRUE(S_ISDIR(Lstat(Dst("d")).st_mode));
  source.WriteFile("dst/d/kept", "inside");
  ASSERT_EQ(Codes(RestoreChunks("d", {TypeRecord(20, 128, 040700).As(6)})), std::vector<uint32_t>{});
  EXPECT_EQ(Lstat(Dst("d")).st_mode & 07777, 0700u);
  EXPECT_EQ(source.ReadFile("dst/d/kept"), "inside");
}

TEST_F(BackupRestoreTest, LinkRecordCreatesTheLinkWithItsTarget) {
  ASSERT_EQ(Codes(RestoreChunks("l", {LinkRecord("xyz").As(6)})), std::vector<uint32_t>{});
  EXPECT_EQ(ReadLink(Dst("l")), "xyz");
  EXPECT_EQ(LinkRecord("xyz").data.size(), 30u);
}

TEST_F(BackupRestoreTest, FifoRecordCreatesAFifo) {
  ASSERT_EQ(Codes(RestoreChunks("p", {TypeRecord(20, 3, 010640).As(6)})), std::vector<uint32_t>{});
  EXPECT_TRUE(S_ISFIFO(Lstat(Dst("p")).st_mode));
  EXPECT_EQ(Lstat(Dst("p")).st_mode & 07777, 0640u);
}

TEST_F(BackupRestoreTest, DirectoryCreatedBeforeAConflictingRecordStays) {
  const Common::Error error = RestoreChunks("d", {Bytes().Put<uint32_t>(0x10).As(1), TypeRecord(20, 0, 0100644).As(6)});
  EXPECT_EQ(Codes(error), (std::vector<uint32_t>{0x4001A, 0x4000D}));
  EXPECT_TRUE(S_ISDIR(Lstat(Dst("d")).st_mode));
}

TEST_F(BackupRestoreTest, UnreadChunksAndIgnoredTimesLeaveTheEntryAlone) {
  // Kind 8 and unknown kinds are skipped; kind 7 of a directory is skipped.
  ASSERT_EQ(Codes(RestoreChunks("d", {Bytes().Put<uint32_t>(0x10).As(1), Payload(7, "not a record"),
                                      Payload(8, "??"), Payload(9, ""), Payload(200, "x")})),
            std::vector<uint32_t>{});
  EXPECT_TRUE(S_ISDIR(Lstat(Dst("d")).st_mode));

  source.WriteFile("dst/f", "");
  const timespec kept{1000000000, 0};
  SetTimes(Dst("f"), kept);
  ASSERT_EQ(Codes(RestoreChunks("f", {Payload(4, "data"), Payload(5, "short")}, RestoreFlag::kIgnoreTimes)),
            std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "data");
  EXPECT_NE(Milliseconds(Lstat(Dst("f")).st_mtim), int64_t(1000000000) * 1000);  // written now, not restored
}

TEST_F(BackupRestoreTest, AttributeRecordsAreSetOnTheFile) {
  std::vector<uint8_t> records = XattrRecord("user.one", "1").data;
  const std::vector<uint8_t> second = XattrRecord("user.two", std::string(300, 'v')).data;
  records.insert(records.end(), second.begin(), second.end());
  const Common::Error error = RestoreChunks("f", {Payload(4, "x"), Chunk{7, records, {}, true}});
  if (error.Reason().Code() == 0x4000E) GTEST_SKIP() << "extended attributes refused";
  ASSERT_EQ(Codes(error), std::vector<uint32_t>{});
  const auto values = Xattrs(Dst("f"));
  EXPECT_EQ(values.at("user.one"), "1");
  EXPECT_EQ(values.at("user.two"), std::string(300, 'v'));
}

TEST_F(BackupRestoreTest, AttributeTheFileSystemRefusesFailsTheRestore) {
  const Common::Error error = RestoreChunks("f", {Payload(4, "x"), XattrRecord("nosuchspace.x", "1").As(7)});
  EXPECT_EQ(Codes(error).front(), 0x4001Au);
  EXPECT_EQ(error.Reason().Code(), 0x4000Eu);
  EXPECT_EQ(error.Reason().GetAnsiParam("path"), Dst("f"));
  EXPECT_FALSE(Exists(Dst("f")));
}

// ---- Restoring over an existing file ----

class RestoreOverExistingTest : public BackupRestoreTest {
 protected:
  static constexpr const char* kOld = "PRECIOUS-OLD-CONTENT";

  void SetUp() override {
    BackupRestoreTest::SetUp();
    MakeOldFile();
  }

  // dst/f afresh: the old content, mode 0640 and "user.old" where the file system allows it.
  void MakeOldFile() {
    unlink(Dst("f").c_str());
    source.WriteFile("dst/f", kOld);
    ASSERT_EQ(chmod(Dst("f").c_str(), 0640), 0);
    oldInode = Lstat(Dst("f")).st_ino;
    oldXattr = lsetxattr(Dst("f").c_str(), "user.old", "kept", 4, 0) == 0;
  }

  bool SetXattr(const std::string& name, const std::string& value) {
    return lsetxattr(Dst("f").c_str(), name.c_str(), value.data(), value.size(), 0) == 0;
  }

  // A whole entry: attributes, data, times, type record and an extended attribute.
  std::vector<Chunk> Stream() const {
    return {Bytes().Put<uint32_t>(0).As(ChunkKind::kAttributes), Payload(ChunkKind::kData, "NEW-CONTENT"),
            Bytes().Put<int64_t>(1234567890123).Put<int64_t>(0).As(ChunkKind::kTimes),
            TypeRecord(20, 0, 0100604, geteuid(), getegid()).As(ChunkKind::kType),
            XattrRecord("user.new", "fresh").As(ChunkKind::kXattrs)};
  }

  std::vector<std::string> DstEntries() const {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(source.Path("dst").c_str()), closedir);
    while (dirent* e = readdir(dir.get())) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    return names;
  }

  void ExpectOldFileIntact() {
    EXPECT_EQ(source.ReadFile("dst/f"), kOld);
    const struct stat now = Lstat(Dst("f"));
    EXPECT_EQ(now.st_ino, oldInode);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    if (oldXattr) {
      EXPECT_EQ(Xattrs(Dst("f")), (std::map<std::string, std::string>{{"user.old", "kept"}}));
    }
    EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});  // nothing left beside it
  }

  ino_t oldInode = 0;
  bool oldXattr = false;
};

TEST_F(RestoreOverExistingTest, StreamCutAtAnyChunkLeavesTheOldFileByteForByte) {
  const std::vector<Chunk> whole = Stream();
  for (size_t k = 0; k < whole.size(); ++k) {
    SCOPED_TRACE("cut in chunk " + std::to_string(k) + " of kind " + std::to_string(whole[k].kind));
    std::vector<Chunk> chunks(whole.begin(), whole.begin() + std::ptrdiff_t(k + 1));
    MemoryChunkSource stream(chunks);
    if (whole[k].kind == ChunkKind::kData) {
      stream.failReadsOfChunk = k;  // plain data has no length of its own: its reader fails
      stream.failReadsFrom = 3;
    } else {
      chunks.back().bytes.resize(chunks.back().bytes.size() / 2);
      stream.chunks = chunks;
    }
    const Common::Error error = Restore(*dst, "f", &stream);
    EXPECT_EQ(error.Code(), 0x4001Au);
    EXPECT_NE(error.Reason().Code(), 0u);
    ExpectOldFileIntact();
  }
}

TEST_F(RestoreOverExistingTest, SourceFailingBeforeAnyChunkLeavesTheOldFileByteForByte) {
  const std::vector<Chunk> whole = Stream();
  for (size_t k = 0; k < whole.size(); ++k) {
    SCOPED_TRACE("source fails at chunk " + std::to_string(k));
    MemoryChunkSource stream(whole);
    stream.failAt = k;
    EXPECT_EQ(Codes(Restore(*dst, "f", &stream)), (std::vector<uint32_t>{0x4001A, 0x40001}));
    ExpectOldFileIntact();
  }
}

TEST_F(RestoreOverExistingTest, CancelOrAnAttributeFailureLeavesTheOldFileByteForByte) {
  for (uint64_t questions = 0; questions < 8; ++questions) {
    SCOPED_TRACE("canceled after " + std::to_string(questions) + " questions");
    RecordingCallback cancel;
    cancel.cancelAfter = questions;
    MemoryChunkSource stream(Stream());
    EXPECT_EQ(Codes(Restore(*dst, "f", &stream, 0, &cancel)), (std::vector<uint32_t>{0x4001A, 0x4000F}));
    ExpectOldFileIntact();
  }

  std::vector<Chunk> refused = Stream();
  refused.back() = XattrRecord("nosuchspace.x", "1").As(ChunkKind::kXattrs);
  MemoryChunkSource stream(refused);
  const Common::Error error = Restore(*dst, "f", &stream);
  EXPECT_EQ(error.Code(), 0x4001Au);
  EXPECT_EQ(error.Reason().Code(), 0x4000Eu);
  EXPECT_EQ(error.Reason().GetAnsiParam("path"), Dst("f"));
  ExpectOldFileIntact();
}

TEST_F(RestoreOverExistingTest, WholeStreamReplacesTheOldFile) {
  MemoryChunkSource stream(Stream());
  ASSERT_EQ(Codes(Restore(*dst, "f", &stream)), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "NEW-CONTENT");
  const struct stat now = Lstat(Dst("f"));
  EXPECT_EQ(now.st_mode & 07777, 0604u);
  EXPECT_EQ(Milliseconds(now.st_mtim), 1234567890123);
  if (oldXattr) {
    EXPECT_EQ(Xattrs(Dst("f")), (std::map<std::string, std::string>{{"user.new", "fresh"}, {"user.old", "kept"}}));
  }
  EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});

  // A stream without a type record keeps the old file's permissions.
  MemoryChunkSource plain({Payload(ChunkKind::kData, "PLAIN")});
  ASSERT_EQ(Codes(Restore(*dst, "f", &plain)), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "PLAIN");
  EXPECT_EQ(Lstat(Dst("f")).st_mode & 07777, 0604u);
  EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});
}

TEST_F(RestoreOverExistingTest, FileThatMayNotBeWrittenIsNotReplaced) {
  source.MakeDir("open", 0777);
  ASSERT_EQ(chmod(source.Path("open").c_str(), 0777), 0);
  const std::string dir = source.Path("open");
  testing_support::RunAsUnprivilegedChild([&] {
    const int fd = open((dir + "/f").c_str(), O_CREAT | O_WRONLY, 0444);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kOld, std::strlen(kOld)), ssize_t(std::strlen(kOld)));
    close(fd);
    posix_dir target(dir);
    MemoryChunkSource stream({Payload(ChunkKind::kData, "data")});
    EXPECT_EQ(Codes(Restore(target, "f", &stream)).front(), 0x4001Au);
    std::ifstream in(dir + "/f", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kOld);
  });
}

TEST_F(RestoreOverExistingTest, SetIdBitsEndAsAWriteInPlaceLeavesThem) {
  source.MakeDir("open", 0777);
  ASSERT_EQ(chmod(source.Path("open").c_str(), 0777), 0);
  const std::string dir = source.Path("open");
  testing_support::RunAsUnprivilegedChild([&] {
    // The kernel's own answer: what a write by this process leaves of a set-user-ID file. The
    // replacement gets the old permissions before its data are written, so the same rule ends it.
    const std::string control = dir + "/control";
    for (const std::string& path : {control, dir + "/f"}) {
      const int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0755);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(fchmod(fd, 04755), 0);
      close(fd);
    }
    {
      const int fd = open(control.c_str(), O_WRONLY | O_TRUNC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(write(fd, "data", 4), 4);
      close(fd);
    }
    struct stat written {};
    ASSERT_EQ(stat(control.c_str(), &written), 0);
    posix_dir target(dir);
    MemoryChunkSource stream({Payload(ChunkKind::kData, "data")});
    EXPECT_EQ(Codes(Restore(target, "f", &stream)), std::vector<uint32_t>{});
    struct stat restored {};
    ASSERT_EQ(stat((dir + "/f").c_str(), &restored), 0);
    EXPECT_EQ(restored.st_mode & 07777, written.st_mode & 07777);
  });
}

TEST_F(RestoreOverExistingTest, OwnerThatCannotBeSetLeavesTheOldFile) {
  source.MakeDir("open", 0777);
  ASSERT_EQ(chmod(source.Path("open").c_str(), 0777), 0);
  const std::string dir = source.Path("open");
  testing_support::RunAsUnprivilegedChild([&] {
    const int fd = open((dir + "/f").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, kOld, std::strlen(kOld)), ssize_t(std::strlen(kOld)));
    close(fd);
    posix_dir target(dir);
    MemoryChunkSource stream({Payload(ChunkKind::kData, "data"), TypeRecord(20, 0, 0100644, 0, 0).As(6)});
    const Common::Error error = Restore(target, "f", &stream);
    EXPECT_EQ(Codes(error).front(), 0x4001Au);
    EXPECT_EQ(Param(error.Reason(), "path"), dir + "/f");  // the entry, not the replacement's hidden name
    std::ifstream in(dir + "/f", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), kOld);
    std::unique_ptr<DIR, int (*)(DIR*)> listing(opendir(dir.c_str()), closedir);
    int entries = 0;
    while (dirent* e = readdir(listing.get())) entries += e->d_name[0] != '.' || e->d_name[1] > '.' ? 1 : 0;
    EXPECT_EQ(entries, 1);
  });
}

// An access ACL in the kernel's attribute form: version 2, then tag, permissions and id of each
// entry. Owner rw-, the named user rw-, owning group r--, mask rw-, others ---: mode 0660.
std::string AccessAcl(uint32_t user) {
  Bytes b;
  b.Put<uint32_t>(2);
  auto entry = [&b](uint16_t tag, uint16_t permissions, uint32_t id) {
    b.Put<uint16_t>(tag).Put<uint16_t>(permissions).Put<uint32_t>(id);
  };
  entry(0x01, 6, 0xFFFFFFFF);
  entry(0x02, 6, user);
  entry(0x04, 4, 0xFFFFFFFF);
  entry(0x10, 6, 0xFFFFFFFF);
  entry(0x20, 0, 0xFFFFFFFF);
  return std::string(b.data.begin(), b.data.end());
}

TEST_F(RestoreOverExistingTest, AttributesTheStreamDoesNotBringStayAsTheOldFileHadThem) {
  if (!oldXattr) GTEST_SKIP() << "no user attributes on this file system";
  const std::string binary("\0\x01\xff value", 9);
  ASSERT_TRUE(SetXattr("user.both", "old"));
  ASSERT_TRUE(SetXattr("user.binary", binary));
  std::map<std::string, std::string> expected{{"user.old", "kept"}, {"user.both", "stream"}, {"user.binary", binary}};
  const std::string acl = AccessAcl(4321);
  const bool withAcl = SetXattr("system.posix_acl_access", acl);
  if (withAcl) expected["system.posix_acl_access"] = acl;
  if (SetXattr("trusted.old", "t")) expected["trusted.old"] = "t";  // only for an administrator

  MemoryChunkSource stream({Payload(ChunkKind::kData, "NEW-CONTENT"),
                            XattrRecord("user.both", "stream").As(ChunkKind::kXattrs)});
  ASSERT_EQ(Codes(Restore(*dst, "f", &stream)), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "NEW-CONTENT");
  const struct stat now = Lstat(Dst("f"));
  EXPECT_NE(now.st_ino, oldInode);
  EXPECT_EQ(Xattrs(Dst("f")), expected);
  // The old permissions, as the ACL left them.
  EXPECT_EQ(now.st_mode & 07777, withAcl ? 0660u : 0640u);
  EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});
}

TEST_F(RestoreOverExistingTest, CapabilitiesAndIntegrityValuesOfTheOldContentAreNotCarriedOver) {
  if (!oldXattr) GTEST_SKIP() << "no user attributes on this file system";
  // Version 2 file capabilities: CAP_NET_BIND_SERVICE permitted.
  Bytes capability;
  capability.Put<uint32_t>(0x02000000).Put<uint32_t>(1u << 10).Put<uint32_t>(0).Put<uint32_t>(0).Put<uint32_t>(0);
  if (!SetXattr("security.capability", std::string(capability.data.begin(), capability.data.end()))) {
    GTEST_SKIP() << "file capabilities cannot be set here";
  }
  SetXattr("security.ima", std::string("\x03\x04", 2) + std::string(32, 'h'));
  SetXattr("security.evm", std::string("\x03", 1) + std::string(20, 'e'));

  MemoryChunkSource stream({Payload(ChunkKind::kData, "NEW-CONTENT")});
  ASSERT_EQ(Codes(Restore(*dst, "f", &stream)), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "NEW-CONTENT");
  EXPECT_EQ(Xattrs(Dst("f")), (std::map<std::string, std::string>{{"user.old", "kept"}}));
}

TEST_F(RestoreOverExistingTest, AttributesTheRestorerMayNotSetAreLeftOut) {
  source.MakeDir("open", 0777);
  ASSERT_EQ(chmod(source.Path("open").c_str(), 0777), 0);
  const std::string dir = source.Path("open");
  const std::string file = dir + "/f";
  source.WriteFile("open/f", kOld);
  // The restorer's own file, so that it is replaced: a file it could not give back its owner
  // would be written in place, attributes and all.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to hand the file over";
  ASSERT_EQ(chown(file.c_str(), testing_support::kUnprivilegedId, testing_support::kUnprivilegedId), 0);
  ASSERT_EQ(chmod(file.c_str(), 0666), 0);
  if (lsetxattr(file.c_str(), "user.old", "kept", 4, 0) != 0) GTEST_SKIP() << "no user attributes on this file system";
  const bool security = lsetxattr(file.c_str(), "security.old", "s", 1, 0) == 0;  // administrators only
  const bool trusted = lsetxattr(file.c_str(), "trusted.old", "t", 1, 0) == 0;    // administrators only
  if (!security && !trusted) GTEST_SKIP() << "no attribute that only an administrator may set";
  testing_support::RunAsUnprivilegedChild([&] {
    posix_dir target(dir);
    MemoryChunkSource stream({Payload(ChunkKind::kData, "NEW-CONTENT")});
    EXPECT_EQ(Codes(Restore(target, "f", &stream)), std::vector<uint32_t>{});
  });
  EXPECT_EQ(source.ReadFile("open/f"), "NEW-CONTENT");
  EXPECT_EQ(Xattrs(file), (std::map<std::string, std::string>{{"user.old", "kept"}}));
}

// Makes the calling process's system call `number` fail with `error` from now on.
void FailSystemCall(long number, int error) {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(number), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{uint16_t(sizeof filter / sizeof filter[0]), filter};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

// Makes every open of a file without a name (O_TMPFILE) fail with EOPNOTSUPP from now on, as on a
// file system that has no such files.
void RefuseUnnamedFiles() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, uint32_t(SYS_openat), 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, uint32_t(__O_TMPFILE & ~O_DIRECTORY), 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | uint32_t(EOPNOTSUPP)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  sock_fprog program{uint16_t(sizeof filter / sizeof filter[0]), filter};
  ASSERT_EQ(prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0), 0);
  ASSERT_EQ(prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program), 0);
}

TEST_F(RestoreOverExistingTest, WithoutFilesWithoutANameTheReplacementHasOne) {
  testing_support::RunInChild([&] {
    RefuseUnnamedFiles();
    ASSERT_LT(open(source.Path("dst").c_str(), O_TMPFILE | O_RDWR, 0600), 0);
    MemoryChunkSource stream(Stream());
    ASSERT_EQ(Codes(Restore(*dst, "f", &stream)), std::vector<uint32_t>{});
    EXPECT_EQ(source.ReadFile("dst/f"), "NEW-CONTENT");
    EXPECT_NE(Lstat(Dst("f")).st_ino, oldInode);
    EXPECT_EQ(Lstat(Dst("f")).st_mode & 07777, 0604u);
    EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});

    MakeOldFile();
    MemoryChunkSource failing(Stream());
    failing.failAt = 3;
    EXPECT_EQ(Codes(Restore(*dst, "f", &failing)), (std::vector<uint32_t>{0x4001A, 0x40001}));
    ExpectOldFileIntact();
  });
}

TEST_F(RestoreOverExistingTest, FailureToCopyTheOldAttributesFailsTheEntryUnlessTheyAreNotOursToCopy) {
  if (!oldXattr) GTEST_SKIP() << "no user attributes on this file system";
  struct Case {
    const char* call;
    long number;
    int error;
    bool fails;
  };
  const Case cases[] = {
      {"flistxattr", SYS_flistxattr, EIO, true},     {"fgetxattr", SYS_fgetxattr, EIO, true},
      {"fsetxattr", SYS_fsetxattr, ENOSPC, true},    {"fsetxattr", SYS_fsetxattr, EDQUOT, true},
      {"flistxattr", SYS_flistxattr, ENOTSUP, false}, {"fgetxattr", SYS_fgetxattr, ENODATA, false},
      {"fgetxattr", SYS_fgetxattr, EACCES, false},   {"fsetxattr", SYS_fsetxattr, EPERM, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " failing with " + std::strerror(c.error));
    MakeOldFile();
    testing_support::RunInChild([&] {
      FailSystemCall(c.number, c.error);
      MemoryChunkSource stream({Payload(ChunkKind::kData, "NEW-CONTENT")});
      const Common::Error error = Restore(*dst, "f", &stream);
      if (c.fails) {
        // The old file, and the attribute once there is one.
        EXPECT_EQ(error.Code(), 0x4001Au);
        const Common::Error reason = error.Reason();
        if (c.number == SYS_flistxattr) {
          EXPECT_EQ(Param(reason, "path"), Dst("f"));
        } else {
          EXPECT_EQ(Param(reason, "path1"), Dst("f"));
          EXPECT_EQ(Param(reason, "path2"), "user.old");
        }
      } else {
        EXPECT_EQ(Codes(error), std::vector<uint32_t>{});
      }
    });
    if (c.fails) {
      ExpectOldFileIntact();
    } else {
      EXPECT_EQ(source.ReadFile("dst/f"), "NEW-CONTENT");
      EXPECT_EQ(Xattrs(Dst("f")), (std::map<std::string, std::string>{}));
      EXPECT_EQ(DstEntries(), std::vector<std::string>{"f"});
    }
  }
}

// ---- Restoring over a file of another user ----

// Users and groups of the table: A and B share group G, C is in no group but its own.
constexpr uid_t kUserA = 61001;
constexpr uid_t kUserB = 61002;
constexpr uid_t kUserC = 61003;
constexpr gid_t kGroupG = 61010;

struct Person {
  const char* name;
  uid_t uid;
  std::vector<gid_t> groups;  // the first is the primary group
};

const Person kRoot{"root", 0, {0}};
const Person kA{"A", kUserA, {kUserA, kGroupG}};
const Person kB{"B", kUserB, {kUserB, kGroupG}};
const Person kC{"C", kUserC, {kUserC}};

// Runs body in a child process that has become the person; the child's exit status, or -1 when
// it did not exit (the signal's number is in `signal` then).
int RunAs(const Person& who, const std::function<int()>& body, int* signal = nullptr) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    const gid_t group = who.groups.front();
    if (setgroups(who.groups.size(), who.groups.data()) != 0 || setresgid(group, group, group) != 0 ||
        setresuid(who.uid, who.uid, who.uid) != 0) {
      _exit(100);
    }
    _exit(body());
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  if (signal != nullptr) *signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> Entries(const std::string& path) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(path.c_str()), closedir);
  while (dirent* e = dir != nullptr ? readdir(dir.get()) : nullptr) {
    const std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool SetInodeFlags(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  const bool set = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return set;
}

class RestoreAsAnotherUserTest : public BackupRestoreTest {
 protected:
  static constexpr const char* kOld = "OLD-CONTENT-OF-B";
  static constexpr const char* kNew = "NEW";

  struct Case {
    const char* what;
    uid_t dirOwner;
    gid_t dirGroup;
    mode_t dirMode;
    bool appendOnly;  // the directory takes new entries but lets none be replaced or removed
    uid_t fileOwner;
    gid_t fileGroup;
    mode_t fileMode;
    Person restorer;
    bool keepsOldOnFailure;  // a replacement is possible: a failing stream leaves the old file
  };

  void SetUp() override {
    BackupRestoreTest::SetUp();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as several users";
  }
  void TearDown() override {
    if (!dir.empty()) SetInodeFlags(dir, 0);
  }

  // A fresh directory with the file "f" and its twin "twin", both as the case says. False
  // (the case skipped) where the directory cannot be made append-only.
  bool MakeDirectory(const Case& c, const std::string& name) {
    if (!dir.empty()) SetInodeFlags(dir, 0);
    dir = source.Path(name);
    EXPECT_EQ(mkdir(dir.c_str(), 0700), 0);
    for (const char* file : {"f", "twin"}) {
      const std::string path = dir + "/" + file;
      source.WriteFile(name + "/" + file, kOld);
      EXPECT_EQ(chown(path.c_str(), c.fileOwner, c.fileGroup), 0);
      EXPECT_EQ(chmod(path.c_str(), c.fileMode), 0);
    }
    EXPECT_EQ(chown(dir.c_str(), c.dirOwner, c.dirGroup), 0);
    EXPECT_EQ(chmod(dir.c_str(), c.dirMode), 0);
    return !c.appendOnly || SetInodeFlags(dir, FS_APPEND_FL);
  }

  std::string dir;
};

TEST_F(RestoreAsAnotherUserTest, RestoreEndsAsAWriteInPlaceLeavesTheFile) {
  const Case cases[] = {
      // what, directory owner, group, mode, append-only, file owner, group, mode, restorer, old file kept on failure
      {"group member, group-writable directory", 0, kGroupG, 0775, false, kUserB, kGroupG, 0664, kA, false},
      {"sticky directory, file of another", 0, 0, 01777, false, kUserB, kUserB, 0666, kA, false},
      {"directory the restorer may not write", 0, 0, 0755, false, kUserB, kUserB, 0666, kA, false},
      {"file the restorer may not write", 0, kGroupG, 0775, false, kUserB, kGroupG, 0644, kA, true},
      {"file the restorer may write but not read", 0, 0, 0777, false, kUserB, kUserB, 0662, kA, false},
      {"owner, group-writable directory", 0, kGroupG, 0775, false, kUserB, kGroupG, 0664, kB, true},
      {"root, group-writable directory", 0, kGroupG, 0775, false, kUserB, kGroupG, 0664, kRoot, true},
      {"root, sticky directory", 0, 0, 01777, false, kUserB, kUserB, 0666, kRoot, true},
      {"owner, sticky directory", 0, 0, 01777, false, kUserB, kUserB, 0644, kB, true},
      {"sticky directory of the restorer, file of another", kUserA, kUserA, 01777, false, kUserB, kUserB, 0666, kA,
       false},
      {"owner outside the file's group", 0, 0, 0777, false, kUserB, kUserC, 0666, kB, false},
      {"another user, open directory", 0, 0, 0777, false, kUserB, kUserB, 0666, kC, false},
      {"owner, directory the owner may not write", 0, 0, 0755, false, kUserB, kUserB, 0644, kB, false},
      {"owner, set-group-ID directory of another group", 0, kGroupG, 02775, false, kUserB, kUserB, 0664, kB, true},
      {"root, append-only directory", 0, 0, 0777, true, kUserB, kUserB, 0644, kRoot, false},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ", restored by " + c.restorer.name);
    const std::string name = "case" + std::to_string(index++);
    if (!MakeDirectory(c, name)) {
      std::printf("skipped: %s (no append-only directories here)\n", c.what);
      continue;
    }
    // The kernel's own answer for the twin: what this user's write into the old file leaves.
    const std::string where = dir;
    const int status = RunAs(c.restorer, [&] {
      int wrote = 0;
      const int fd = open((where + "/twin").c_str(), O_WRONLY | O_TRUNC);
      if (fd >= 0) {
        wrote = write(fd, kNew, std::strlen(kNew)) == ssize_t(std::strlen(kNew)) ? 1 : 0;
        close(fd);
      }
      posix_dir target(where);
      MemoryChunkSource stream({Payload(ChunkKind::kData, kNew)});
      const bool restored = Restore(target, "f", &stream).Code() == 0;
      return wrote | (restored ? 2 : 0);
    });
    ASSERT_GE(status, 0);
    ASSERT_LT(status, 4) << "the child could not become " << c.restorer.name;
    EXPECT_EQ((status & 2) != 0, (status & 1) != 0) << "restored, against the write in place";
    EXPECT_EQ(source.ReadFile(name + "/f"), source.ReadFile(name + "/twin"));
    const struct stat restored = Lstat(dir + "/f");
    const struct stat written = Lstat(dir + "/twin");
    EXPECT_EQ(restored.st_uid, written.st_uid);
    EXPECT_EQ(restored.st_gid, written.st_gid);
    EXPECT_EQ(restored.st_mode, written.st_mode);
    EXPECT_EQ(Entries(dir), (std::vector<std::string>{"f", "twin"}));

    // A stream that fails after its data: the old file stays only where it could be replaced.
    if (!MakeDirectory(c, name + "-failing")) continue;
    const std::string failing = dir;
    ASSERT_EQ(RunAs(c.restorer, [&] {
                posix_dir target(failing);
                MemoryChunkSource stream({Payload(ChunkKind::kData, kNew), Payload(ChunkKind::kData, "more")});
                stream.failAt = 1;
                return Restore(target, "f", &stream).Code() == 0x4001A ? 0 : 1;
              }),
              0);
    const std::vector<std::string> left = Entries(failing);
    if (c.keepsOldOnFailure) {
      EXPECT_EQ(source.ReadFile(name + "-failing/f"), kOld);
      EXPECT_EQ(Lstat(failing + "/f").st_mode & 07777, c.fileMode);
      EXPECT_EQ(left, (std::vector<std::string>{"f", "twin"}));
    } else {
      EXPECT_NE(source.ReadFile(name + "-failing/f"), kOld);
      EXPECT_TRUE(left == std::vector<std::string>{"twin"} || left == (std::vector<std::string>{"f", "twin"}))
          << "left: " << testing::PrintToString(left);
    }
  }
}

// A source that ends the process with SIGKILL when asked for chunk `killAt` (the chunk count:
// when asked for the end of the stream).
class KillingSource : public MemoryChunkSource {
 public:
  KillingSource(std::vector<Chunk> list, size_t at) : MemoryChunkSource(std::move(list)), killAt(at) {}
  i_file* NextChunk(uint8_t& kind) override {
    if (next == killAt) raise(SIGKILL);
    return MemoryChunkSource::NextChunk(kind);
  }
  size_t killAt;
};

class KillingCallback : public RecordingCallback {
 public:
  void Progress(uint64_t bytes) override {
    if (killInProgress) raise(SIGKILL);
    RecordingCallback::Progress(bytes);
  }
  uint32_t AskSecurity(Common::Error error, const char16_t* path) override {
    raise(SIGKILL);
    return RecordingCallback::AskSecurity(std::move(error), path);
  }
  bool killInProgress = false;
};

TEST_F(RestoreAsAnotherUserTest, RestoreKilledAtAnyPointLeavesNoOtherName) {
  {
    // Only where files without a name can be made: elsewhere the replacement has a name.
    const int fd = open(source.Path("dst").c_str(), O_TMPFILE | O_RDWR, 0600);
    if (fd < 0) GTEST_SKIP() << "no files without a name on this file system";
    close(fd);
  }
  // A file of B in B's directory, restored by B, whose stream names an owner B may not give.
  const std::vector<Chunk> chunks = {
      Bytes().Put<uint32_t>(0).As(ChunkKind::kAttributes), Payload(ChunkKind::kData, std::string(40000, 'n')),
      Bytes().Put<int64_t>(1234567890123).Put<int64_t>(0).As(ChunkKind::kTimes),
      TypeRecord(20, 0, 0100644, 0, 0).As(ChunkKind::kType), XattrRecord("user.new", "fresh").As(ChunkKind::kXattrs)};
  struct Kill {
    std::string where;
    size_t atChunk;
    bool inProgress;
  };
  std::vector<Kill> kills;
  for (size_t k = 0; k <= chunks.size(); ++k) kills.push_back({"before chunk " + std::to_string(k), k, false});
  kills.push_back({"after the first data piece", SIZE_MAX, true});
  kills.push_back({"in the question about the owner", SIZE_MAX, false});
  const Case c{"B's own directory", kUserB, kUserB, 0755, false, kUserB, kUserB, 0644, kB, true};
  int index = 0;
  for (const Kill& kill : kills) {
    SCOPED_TRACE("killed " + kill.where);
    const std::string name = "kill" + std::to_string(index++);
    ASSERT_TRUE(MakeDirectory(c, name));
    const std::string where = dir;
    int signal = 0;
    RunAs(
        c.restorer,
        [&] {
          posix_dir target(where);
          KillingSource stream(chunks, kill.atChunk);
          KillingCallback callback;
          callback.killInProgress = kill.inProgress;
          Restore(target, "f", &stream, 0, &callback);
          return 0;
        },
        &signal);
    EXPECT_EQ(signal, SIGKILL);
    EXPECT_EQ(Entries(where), (std::vector<std::string>{"f", "twin"}));
    EXPECT_TRUE(source.ReadFile(name + "/f") == kOld) << "the old content is gone";
  }
}

// ---- Windows backup streams ----

TEST_F(BackupRestoreTest, WindowsDataStreamIsWrittenAtOffsetZero) {
  Bytes b;
  WindowsStream(b, 1, 10).Text("0123456789");
  ASSERT_EQ(Codes(RestoreChunks("f", {b.As(2)})), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "0123456789");
}

TEST_F(BackupRestoreTest, SparseBlocksLeaveTheGapsAsHoles) {
  Bytes b;
  WindowsStream(b, 9, 12).Put<int64_t>(0).Text("abcd");
  WindowsStream(b, 9, 12).Put<int64_t>(65536).Text("wxyz");
  RecordingCallback callback;
  ASSERT_EQ(Codes(RestoreChunks("f", {b.As(2)}, 0, &callback)), std::vector<uint32_t>{});
  const std::string content = source.ReadFile("dst/f");
  ASSERT_EQ(content.size(), 65540u);
  EXPECT_EQ(content.substr(0, 4), "abcd");
  EXPECT_EQ(content.substr(4, 65532), std::string(65532, '\0'));
  EXPECT_EQ(content.substr(65536), "wxyz");
  EXPECT_LT(Lstat(Dst("f")).st_blocks * 512, 65536);
  EXPECT_EQ(callback.progress, (std::vector<uint64_t>{4, 4}));
}

TEST_F(BackupRestoreTest, StreamEndingInAGapGetsItsFullLength) {
  Bytes b;
  WindowsStream(b, 9, 8).Put<int64_t>(100);
  ASSERT_EQ(Codes(RestoreChunks("f", {b.As(2)})), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), std::string(100, '\0'));
}

TEST_F(BackupRestoreTest, OtherWindowsStreamsAreReadOverAndNotWritten) {
  Bytes b;
  WindowsStream(b, 1, 5, std::string("\x3A\0n\0", 4)).Text("named");  // a named data stream
  WindowsStream(b, 8, 6).Text("secure");                            // a security stream
  WindowsStream(b, 1, 4).Text("data");
  ASSERT_EQ(Codes(RestoreChunks("f", {b.As(2)})), std::vector<uint32_t>{});
  EXPECT_EQ(source.ReadFile("dst/f"), "data");
}

TEST_F(BackupRestoreTest, SparseOffsetsCountFromTheStartOfTheEntrysData) {
  auto sparse = [](int64_t offset, const std::string& data) {
    Bytes b;
    WindowsStream(b, 9, int64_t(8 + data.size())).Put<int64_t>(offset).Text(data);
    return b.As(ChunkKind::kWindowsStream);
  };
  struct Case {
    const char* what;
    std::vector<Chunk> chunks;
    uint32_t cause;       // 0: restored
    std::string content;  // when restored
  };
  const Case cases[] = {
      {"block right after the plain data", {Payload(4, "HELLO"), sparse(5, "abc")}, 0, "HELLOabc"},
      {"block past the plain data", {Payload(4, "HELLO"), sparse(8, "abc")}, 0, std::string("HELLO\0\0\0abc", 11)},
      {"block over the plain data", {Payload(4, "HELLO"), sparse(0, "abc")}, 0x4000D, ""},
      {"block inside the plain data", {Payload(4, "HELLO"), sparse(4, "abc")}, 0x4000D, ""},
      {"block over an earlier stream", {sparse(0, "abcd"), sparse(2, "xy")}, 0x4000D, ""},
      {"empty block over the plain data", {Payload(4, "HELLO"), sparse(3, "")}, 0x4000D, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Common::Error error = RestoreChunks("f", c.chunks);
    if (c.cause == 0) {
      ASSERT_EQ(Codes(error), std::vector<uint32_t>{});
      EXPECT_EQ(source.ReadFile("dst/f"), c.content);
      ASSERT_EQ(unlink(Dst("f").c_str()), 0);
    } else {
      EXPECT_EQ(Codes(error), (std::vector<uint32_t>{0x4001A, c.cause}));
      EXPECT_FALSE(Exists(Dst("f")));
    }
  }
}

// ---- Malformed streams ----

struct Malformed {
  const char* what;
  std::vector<Chunk> chunks;
  uint32_t cause;
};

std::vector<Malformed> MalformedStreams() {
  auto windows = [](std::function<void(Bytes&)> fill) {
    Bytes b;
    fill(b);
    return b.As(2);
  };
  Bytes noTerminator = TypeRecord(30, 5, 0120777);
  noTerminator.Put<uint16_t>(3).Put<uint16_t>('a').Put<uint16_t>('b').Put<uint16_t>('c').Put<uint16_t>('d');
  Bytes embeddedZero = TypeRecord(30, 5, 0120777);
  embeddedZero.Put<uint16_t>(3).Put<uint16_t>('a').Put<uint16_t>(0).Put<uint16_t>('c').Put<uint16_t>(0);
  Bytes wrongCount = TypeRecord(30, 5, 0120777);
  wrongCount.Put<uint16_t>(5).Put<uint16_t>('a').Put<uint16_t>('b').Put<uint16_t>('c').Put<uint16_t>(0);
  Bytes unterminatedName;
  unterminatedName.Put<uint16_t>(6).Put<uint64_t>(1).Text("user.x").Text("v");
  Bytes emptyName;
  emptyName.Put<uint16_t>(0).Put<uint64_t>(1).Text("v");
  Bytes hugeValue;
  hugeValue.Put<uint16_t>(7).Put<uint64_t>(uint64_t(1) << 63).Text("user.x").Put<uint8_t>(0);
  Bytes shortValue;
  shortValue.Put<uint16_t>(7).Put<uint64_t>(100).Text("user.x").Put<uint8_t>(0).Text("0123456789");

  return {
      {"attributes cut short", {Bytes().Put<uint16_t>(1).As(1)}, 0x40002},
      {"times cut short", {Payload(4, "x"), Bytes().Fill(15, 1).As(5)}, 0x40002},
      {"type record cut short", {Bytes().Fill(19, 0).As(6)}, 0x40002},
      {"type record smaller than its fields", {TypeRecord(8, 0, 0100644).As(6)}, 0x4000D},
      {"type record of absurd size", {TypeRecord(0xFFFFFFFF, 0, 0100644).As(6)}, 0x4000D},
      {"type record longer than its chunk", {TypeRecord(200, 0, 0100644).As(6)}, 0x40002},
      {"device record without numbers", {TypeRecord(20, 1, 020600).As(6)}, 0x4000D},
      {"device record with half the numbers", {TypeRecord(24, 2, 060600).Put<uint32_t>(8).As(6)}, 0x4000D},
      {"link record without target", {TypeRecord(20, 5, 0120777).As(6)}, 0x4000D},
      {"link target not terminated", {noTerminator.As(6)}, 0x4000D},
      {"link target with a 0 unit inside", {embeddedZero.As(6)}, 0x4000D},
      {"link unit count beyond the record", {wrongCount.As(6)}, 0x4000D},
      {"file, then a directory record", {Payload(4, "data"), TypeRecord(20, 128, 040755).As(6)}, 0x4000D},
      {"fifo, then a file record", {TypeRecord(20, 3, 010644).As(6), TypeRecord(20, 0, 0100644).As(6)}, 0x4000D},
      {"reserved kind before anything", {Payload(3, "")}, 0x4000E},
      {"attribute header cut short", {Payload(4, "x"), Payload(7, "12345")}, 0x40002},
      {"attribute name without its 0 byte", {Payload(4, "x"), unterminatedName.As(7)}, 0x4000D},
      {"attribute with an empty name", {Payload(4, "x"), emptyName.As(7)}, 0x4000D},
      {"attribute value of absurd size", {Payload(4, "x"), hugeValue.As(7)}, 0x4000D},
      {"attribute value longer than its chunk", {Payload(4, "x"), shortValue.As(7)}, 0x40002},
      {"stream header cut short", {Payload(2, "1234567")}, 0x40002},
      {"sparse block shorter than its offset", {windows([](Bytes& b) { WindowsStream(b, 9, 4).Text("abcd"); })}, 0x4000D},
      {"stream of negative size", {windows([](Bytes& b) { WindowsStream(b, 1, -5); })}, 0x4000D},
      {"skipped stream of negative size", {windows([](Bytes& b) { WindowsStream(b, 7, -1); })}, 0x4000D},
      {"sparse block at a negative offset",
       {windows([](Bytes& b) { WindowsStream(b, 9, 10).Put<int64_t>(-4).Text("ab"); })}, 0x4000D},
      {"sparse block ending beyond any offset",
       {windows([](Bytes& b) { WindowsStream(b, 9, INT64_MAX).Put<int64_t>(INT64_MAX - 2).Text("ab"); })}, 0x4000D},
      {"data longer than its chunk", {windows([](Bytes& b) { WindowsStream(b, 1, 100).Text("0123456789"); })}, 0x40002},
      {"second unnamed data stream",
       {windows([](Bytes& b) {
         WindowsStream(b, 1, 2).Text("ab");
         WindowsStream(b, 1, 2).Text("cd");
       })},
       0x4000D},
      {"skipped stream longer than its chunk", {windows([](Bytes& b) { WindowsStream(b, 7, 1000, "nm").Text("x"); })}, 0x40002},
  };
}

TEST_F(BackupRestoreTest, MalformedStreamsFailAndLeaveNothingBehind) {
  for (const Malformed& c : MalformedStreams()) {
    SCOPED_TRACE(c.what);
    const Common::Error error = RestoreChunks("bad", c.chunks);
    EXPECT_EQ(error.Code(), 0x4001Au);
    EXPECT_EQ(error.Reason().Code(), c.cause);
    EXPECT_FALSE(Exists(Dst("bad")));
    rmdir(Dst("bad").c_str());
  }
}

TEST_F(BackupRestoreTest, SourceOrReaderFailingPartWayFailsTheRestoreAndRemovesTheEntry) {
  MemoryChunkSource stream({Payload(4, "first"), Payload(4, "second")});
  stream.failAt = 1;
  EXPECT_EQ(Codes(Restore(*dst, "f", &stream)), (std::vector<uint32_t>{0x4001A, 0x40001}));
  EXPECT_FALSE(Exists(Dst("f")));

  MemoryChunkSource reading({Payload(4, std::string(50000, 'r'))});
  reading.failReadsOfChunk = 0;
  reading.failReadsFrom = 20000;
  EXPECT_EQ(Codes(Restore(*dst, "f", &reading)), (std::vector<uint32_t>{0x4001A, 0x40001}));
  EXPECT_FALSE(Exists(Dst("f")));

  EXPECT_EQ(Codes(Restore(*dst, "f", nullptr)), (std::vector<uint32_t>{0x4001A, 0x40001}));
  EXPECT_FALSE(Exists(Dst("f")));
}

TEST_F(BackupRestoreTest, CancelingStopsBeforeTheNextChunkOrPiece) {
  RecordingCallback before;
  before.cancelAfter = 0;
  EXPECT_EQ(Codes(RestoreChunks("f", {Payload(4, "x")}, 0, &before)), (std::vector<uint32_t>{0x4001A, 0x4000F}));
  EXPECT_FALSE(Exists(Dst("f")));

  RecordingCallback during;
  during.cancelAfter = 3;  // the loop's question, then two per piece
  EXPECT_EQ(Codes(RestoreChunks("f", {Payload(4, std::string(40000, 'c'))}, 0, &during)),
            (std::vector<uint32_t>{0x4001A, 0x4000F}));
  EXPECT_EQ(during.progress, (std::vector<uint64_t>{16384}));
  EXPECT_FALSE(Exists(Dst("f")));
}

TEST_F(BackupRestoreTest, SymbolicLinkAtTheNameIsNeverWrittenThrough) {
  source.WriteFile("outside", "precious");
  ASSERT_EQ(symlink(source.Path("outside").c_str(), Dst("victim").c_str()), 0);
  EXPECT_EQ(Codes(RestoreChunks("victim", {Payload(4, "overwritten")})).front(), 0x4001Au);
  EXPECT_EQ(source.ReadFile("outside"), "precious");
  EXPECT_EQ(ReadLink(Dst("victim")), source.Path("outside"));

  source.MakeDir("realdir");
  ASSERT_EQ(symlink(source.Path("realdir").c_str(), Dst("dirlink").c_str()), 0);
  const Common::Error overLink = RestoreChunks("dirlink", {TypeRecord(20, 128, 040777).As(6)});
  EXPECT_EQ(overLink.Code(), 0x4001Au);
  EXPECT_EQ(overLink.Reason().Code(), 0x40013u);
  EXPECT_EQ(Lstat(source.Path("realdir")).st_mode & 07777, 0755u);
}

TEST_F(BackupRestoreTest, OwnerThatCannotBeSetRemovesTheEntryAndFails) {
  source.MakeDir("open", 0777);
  ASSERT_EQ(chmod(source.Path("open").c_str(), 0777), 0);
  const std::string dir = source.Path("open");
  testing_support::RunAsUnprivilegedChild([&] {
    posix_dir target(dir);
    const std::vector<Chunk> chunks = {Payload(4, "data"), TypeRecord(20, 0, 0100644, 0, 0).As(6)};

    MemoryChunkSource plain(chunks);
    const Common::Error skipped = Restore(target, "f", &plain);
    EXPECT_EQ(Codes(skipped).front(), 0x4001Au);
    EXPECT_EQ(skipped.Reason().Code(), 0x40014u);
    EXPECT_FALSE(Exists(dir + "/f"));

    RecordingCallback refuse;
    refuse.answer = SecurityAnswer::kFail;
    MemoryChunkSource asked(chunks);
    const Common::Error failed = Restore(target, "f", &asked, 0, &refuse);
    EXPECT_EQ(failed.Code(), 0x4001Au);
    EXPECT_EQ(failed.Reason().Code(), 0x40014u);
    ASSERT_EQ(refuse.questions.size(), 1u);
    EXPECT_EQ(Codes(refuse.questions[0]).front(), 0x40023u);
    EXPECT_EQ(refuse.questions[0].Reason().Code(), 0x40014u);
    EXPECT_EQ(N(refuse.paths[0].c_str()), dir + "/f");
    EXPECT_FALSE(Exists(dir + "/f"));
  });
}

}  // namespace
