// Members of one archive read from several threads at once: every read of the shared archive
// file is serialized by the archive, each member keeps its own position.
#include "product/core/file/zipfile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/memory_file.h"

namespace {

std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream in(std::string(SCHEDULE_FIXTURE_DIR) + "/" + name, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Reads in pieces until a Read delivers nothing or leaves an error. A failed open and a failed
// read both give an empty vector, which cannot equal the nonempty bytes the threads compare
// against.
std::vector<uint8_t> ReadMember(i_dir& dir, const char16_t* name, size_t piece) {
  std::unique_ptr<si_file> file(dir.OpenI(name, 0));
  if (!file) return {};
  std::vector<uint8_t> data, buffer(piece);
  for (;;) {
    uint64_t done = 0;
    file->Read(buffer.data(), buffer.size(), done);
    if (file->HasError() || done == 0) break;
    data.insert(data.end(), buffer.begin(), buffer.begin() + done);
  }
  return file->HasError() ? std::vector<uint8_t>{} : data;
}

TEST(ZipThreads, MembersOfOneArchiveReadConcurrentlyMatchASingleThreadedRead) {
  for (const char* label : {"deflated.zip", "stored.zip"}) {
    std::unique_ptr<i_dir> root(OpenZipDir(new Testing::MemoryFile(ReadFixture(label))));
    ASSERT_TRUE(root) << label;
    const std::vector<uint8_t> big = ReadMember(*root, u"big.bin", 200000);
    const std::vector<uint8_t> text = ReadMember(*root, u"text.txt", 200000);
    ASSERT_EQ(big.size(), 200000u);
    ASSERT_EQ(text.size(), 133890u);

    constexpr int kThreads = 6;
    // A directory holds the error of its last operation, so threads sharing one object would
    // overwrite each other's result.
    std::vector<std::unique_ptr<i_dir>> dirs;  // one directory object per thread, one archive
    for (int i = 0; i < kThreads; ++i) dirs.emplace_back(root->OpenDir(u"."));
    // Sized before the threads start, so the vector does not move; each thread writes its own
    // element and needs no lock.
    std::vector<int> matches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
      threads.emplace_back([&, i] {
        for (int round = 0; round < 4; ++round) {
          // Neighbouring threads start on different members: thread 0 reads big, text, big, text
          // while thread 1 reads text, big, text, big.
          const bool wantBig = (i + round) % 2 == 0;
          // The piece size runs from 1000 bytes for thread 0 to 4885 for thread 5, so the threads
          // step through the members differently.
          const auto data = ReadMember(*dirs[i], wantBig ? u"big.bin" : u"text.txt", 1000 + 777 * size_t(i));
          if (data == (wantBig ? big : text)) ++matches[i];
        }
      });
    }
    // Joining first makes the counts written by the threads visible to the checks below.
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) EXPECT_EQ(matches[i], 4) << label << " thread " << i;
  }
}

}  // namespace
