// Fuzz target for the zip directory reader: any bytes as an archive file (plain or ELF), then a
// walk over every entry, a lookup by name and a read of each member.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "product/core/file/zipfile.h"
#include "tests/support/memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<i_dir> dir(OpenZipDir(new Testing::MemoryFile(std::vector<uint8_t>(data, data + size))));
  if (!dir) return 0;
  std::unique_ptr<i_dir::iterator> it(dir->GetIterator());
  uint8_t buffer[4096];
  for (int entries = 0; it && !it->HasError() && entries < 64; ++entries) {
    std::unique_ptr<file_identifier> id(it->GetIdentifier());
    std::unique_ptr<i_dir::iterator> named(dir->GetIterator(it->GetName()));
    std::unique_ptr<i_dir::iterator> again(dir->GetIterator(id.get()));
    std::unique_ptr<si_file> file(dir->OpenI(*it, 0));
    for (int reads = 0; file && !file->HasError() && reads < 64; ++reads) {
      uint64_t done = 0;
      file->Read(buffer, sizeof buffer, done);
      if (done == 0) break;
    }
    it->Next();
  }
  return 0;
}
