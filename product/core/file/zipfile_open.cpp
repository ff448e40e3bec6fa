// Opening a zip archive: locating its end record (through an ELF ".zip" section or by a
// backward search), checking it and reading the central directory.
#define SCHEDULE_SOURCE_FILE "product/core/file/zipfile"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "product/core/file/zipfile.h"

namespace Zip {
namespace {

constexpr uint64_t kMaxSeek = uint64_t(std::numeric_limits<int64_t>::max());

// a + b <= limit, without overflow.
bool FitsIn(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

// "Error occurred while reading the file." with the archive file's error as its reason.
Common::Error ReadError(const Common::Error& reason, Common::ErrorLocation where) {
  Common::Error error = MakeFileTextError(FileError::kRead, where);
  Common::AttachReason(error, reason);
  return error;
}

// ELF identification and header fields of the two classes.
struct ElfLayout {
  bool is64;
  uint32_t ehsizeMin;  // smallest valid e_ehsize
  uint32_t shentMin;   // smallest usable e_shentsize
};

// The position of the end record at the end of the ".zip" section, or false.
bool SearchCentralDirInElf(zip_file_state& state, uint64_t sectionEnd, uint64_t fileSize,
                           uint64_t& position) {
  // The lower bound keeps the subtraction below from wrapping. The record has to be the section's
  // last 22 bytes, so an archive with a trailing comment is not found this way and is left to the
  // backward search.
  if (sectionEnd < kEndRecordSize || sectionEnd > fileSize) return false;
  uint8_t record[kEndRecordSize];
  Common::Error ignored;
  if (!state.ReadAt(sectionEnd - kEndRecordSize, record, sizeof record, ignored)) return false;
  if (Get32(record) != kEndRecordSignature) return false;
  position = sectionEnd - kEndRecordSize;
  return true;
}

// The backward search over the last 64 KiB of the file, 1024 bytes at a time with windows that
// overlap by 4 bytes; the hit nearest the file's end wins.
bool SearchCentralDir(zip_file_state& state, uint64_t& position, Common::Error& error) {
  const uint64_t size = state.file->GetSize();
  if (state.file->HasError()) {
    error = ReadError(TakeLastError(*state.file), ERROR_HERE("SearchCentralDir"));
    return false;
  }
  if (size > 18) {
    // The windows end 18 bytes before the end of the file, so the last 4-byte signature tested
    // starts at size - 22, where a whole end record just fits. Open can therefore read all 22
    // bytes at whatever position is found here.
    const uint64_t top = size - 18;
    const uint64_t reach = std::min<uint64_t>(size - 19, 65517);
    if (reach > 4) {
      uint8_t window[1024];
      uint64_t back = 4;
      do {
        // With a size of 5000, top is 4982 and the windows start at 3958, 2938, 1918, 898 and
        // finally 1, where back is capped by reach. A step of 1020 with 1024-byte windows lets a
        // signature that straddles two windows be seen whole in one of them.
        back = std::min<uint64_t>(back + 1020, reach);
        const uint64_t length = std::min<uint64_t>(back, sizeof window);
        Common::Error reason;
        if (!state.ReadAt(top - back, window, length, reason)) {
          error = ReadError(reason, ERROR_HERE("SearchCentralDir"));
          return false;
        }
        // The scan runs downwards from the last offset with 4 bytes left in the window, so later
        // positions are tried first. The length is at least 5 because reach is above 4.
        for (uint64_t i = length - 4 + 1; i-- > 0;) {
          if (Get32(window + i) == kEndRecordSignature) {
            position = top - back + i;
            return true;
          }
        }
      } while (back < reach);
    }
  }
  error = MakeFileTextError(FileError::kCorrupted, ERROR_HERE("SearchCentralDir"));
  return false;
}

}  // namespace

bool CentralDirectory::HeaderAt(uint64_t offset) const {
  const uint64_t size = bytes.size();
  // The fixed 46 bytes must be there before the signature and the three length fields can be read.
  // After this test offset + 46 cannot overflow either, which the last line relies on.
  if (!FitsIn(offset, kCentralHeaderSize, size)) return false;
  const uint8_t* h = bytes.data() + offset;
  if (Get32(h) != kCentralHeaderSignature) return false;
  const uint64_t variable = uint64_t(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32);
  return FitsIn(offset + kCentralHeaderSize, variable, size);
}

uint64_t CentralDirectory::HeaderLength(uint64_t offset) const {
  const uint8_t* h = bytes.data() + offset;
  // A header with a 9-byte name and no extra field or comment is 55 bytes long. The lengths are
  // read without a check, so HeaderAt must have accepted the offset first.
  return kCentralHeaderSize + uint64_t(Get16(h + 28)) + Get16(h + 30) + Get16(h + 32);
}

bool zip_file_state::ReadAt(uint64_t position, void* buffer, uint64_t length, Common::Error& reason) {
  // Seeking and reading form one step under the mutex: members and directories share a single file
  // position, and another reader moving it in between would yield the wrong bytes.
  std::lock_guard<std::recursive_mutex> lock(mutex);
  // Larger values would turn negative in the cast to the signed seek offset.
  if (position > kMaxSeek) {
    reason = MakeFileTextError(FileError::kSeek, ERROR_HERE("ReadAt"));
    return false;
  }
  file->SeekBegin(int64_t(position));
  if (!file->HasError() && ReadExact(*file, buffer, length)) return true;
  // Taking the error out also clears it, so one failed read does not block the other users of the
  // shared file.
  reason = TakeLastError(*file);
  return false;
}

bool GetElfZipSection(zip_file_state& state, const uint8_t* header, uint64_t& sectionEnd) {
  if (std::memcmp(header, "\x7f" "ELF", 4) != 0) return false;
  // Either ELF class is accepted, but just little-endian files of version 1, as Get16, Get32 and
  // Get64 read little-endian fields.
  if ((header[4] != 1 && header[4] != 2) || header[5] != 1 || header[6] != 1) return false;
  const ElfLayout elf = header[4] == 2 ? ElfLayout{true, 64, 64} : ElfLayout{false, 52, 40};
  if (Get32(header + 20) != 1) return false;
  const uint64_t shoff = elf.is64 ? Get64(header + 40) : Get32(header + 32);
  const uint32_t ehsize = Get16(header + (elf.is64 ? 52 : 40));
  const uint32_t shentsize = Get16(header + (elf.is64 ? 58 : 46));
  const uint32_t shnum = Get16(header + (elf.is64 ? 60 : 48));
  const uint32_t shstrndx = Get16(header + (elf.is64 ? 62 : 50));
  // The minimum header size guarantees that the offset and size fields read below lie inside their
  // table entry; larger entries work because the loop steps by shentsize.
  if (ehsize < elf.ehsizeMin || shentsize < elf.shentMin || shnum == 0) return false;
  // Keeps the name-table header taken below inside the table.
  if (shstrndx >= shnum) return false;

  const uint64_t fileSize = state.file->GetSize();
  if (state.file->HasError()) {
    TakeLastError(*state.file);
    return false;
  }
  // At most 65535 headers of at most 65535 bytes each: no overflow in 64 bits.
  const uint64_t tableSize = uint64_t(shnum) * shentsize;
  // Checked before allocating, so damaged counts cannot ask for more memory than the file has
  // bytes.
  if (!FitsIn(shoff, tableSize, fileSize)) return false;
  std::unique_ptr<uint8_t[]> table(new (std::nothrow) uint8_t[tableSize]);
  if (!table) return false;
  Common::Error ignored;
  if (!state.ReadAt(shoff, table.get(), tableSize, ignored)) return false;

  auto offsetOf = [&](const uint8_t* h) { return elf.is64 ? Get64(h + 24) : Get32(h + 16); };
  auto sizeOf = [&](const uint8_t* h) { return elf.is64 ? Get64(h + 32) : Get32(h + 20); };

  const uint8_t* names = table.get() + uint64_t(shstrndx) * shentsize;
  const uint64_t namesOffset = offsetOf(names);
  const uint64_t namesSize = sizeOf(names);
  if (namesSize == 0 || !FitsIn(namesOffset, namesSize, fileSize)) return false;
  std::unique_ptr<uint8_t[]> strings(new (std::nothrow) uint8_t[namesSize]);
  if (!strings) return false;
  if (!state.ReadAt(namesOffset, strings.get(), namesSize, ignored)) return false;

  static const char kName[] = ".zip";
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* h = table.get() + uint64_t(i) * shentsize;
    const uint32_t name = Get32(h);
    // The name offset comes from the file, so it is checked against the name table, and the
    // terminator must also lie inside it. Requiring it exactly 4 bytes on rejects a longer name
    // such as ".zipped".
    if (name >= namesSize) continue;
    const uint8_t* text = strings.get() + name;
    const uint64_t room = namesSize - name;
    const void* nul = std::memchr(text, 0, room);
    if (nul == nullptr) continue;
    if (static_cast<const uint8_t*>(nul) - text != 4 || std::memcmp(text, kName, 4) != 0) continue;
    const uint64_t offset = offsetOf(h);
    const uint64_t size = sizeOf(h);
    // The first section with the name decides: a bad range ends the lookup instead of trying later
    // sections.
    if (!FitsIn(offset, size, fileSize)) return false;
    sectionEnd = offset + size;
    return true;
  }
  return false;
}

bool LocateEndOfCentralDir(zip_file_state& state, uint64_t& position, Common::Error& error) {
  // The ELF path: the archive ends with the ".zip" section. Any failure falls back to the
  // backward search and leaves no error behind.
  uint8_t header[64];
  state.file->Rewind();
  // A file shorter than 64 bytes fails here and goes to the backward search.
  if (!state.file->HasError() && ReadExact(*state.file, header, sizeof header)) {
    uint64_t sectionEnd = 0;
    if (GetElfZipSection(state, header, sectionEnd)) {
      const uint64_t fileSize = state.file->GetSize();
      if (!state.file->HasError() && SearchCentralDirInElf(state, sectionEnd, fileSize, position)) {
        return true;
      }
    }
  }
  // The leftover error must be cleared, since SearchCentralDir checks HasError right after asking
  // for the size and would otherwise fail on it.
  if (state.file->HasError()) TakeLastError(*state.file);
  return SearchCentralDir(state, position, error);
}

}  // namespace Zip

void zip_file_impl::Open() {
  using namespace Zip;
  zip_file_state& state = *state_;
  uint64_t position = 0;
  Common::Error error;
  if (!LocateEndOfCentralDir(state, position, error)) {
    SetLastError(std::move(error));
    return;
  }
  uint8_t record[kEndRecordSize];
  Common::Error reason;
  if (!state.ReadAt(position, record, sizeof record, reason)) {
    SetLastError(ReadError(reason, ERROR_HERE("zip_file_impl")));
    return;
  }
  const uint16_t disk = Get16(record + 4);
  const uint16_t centralDisk = Get16(record + 6);
  const uint16_t diskEntries = Get16(record + 8);
  const uint16_t entries = Get16(record + 10);
  const uint32_t centralSize = Get32(record + 12);
  const uint32_t centralOffset = Get32(record + 16);
  // The record is checked in full because a signature match may be chance bytes. Archives split
  // over several disks and archives without entries are refused. The sum is formed in 64 bits and
  // may not pass the record's position, so the subtraction for base below cannot wrap.
  if (Get32(record) != kEndRecordSignature || disk != 0 || centralDisk != 0 ||
      diskEntries != entries || entries == 0 ||
      uint64_t(centralOffset) + centralSize > position) {
    SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("zip_file_impl")));
    return;
  }
  auto central = std::make_shared<CentralDirectory>();
  central->entries = entries;
  // centralSize <= position <= the file's size: a directory larger than the file never gets here.
  central->bytes.resize(centralSize);
  if (centralSize != 0 &&
      !state.ReadAt(position - centralSize, central->bytes.data(), centralSize, reason)) {
    SetLastError(ReadError(reason, ERROR_HERE("zip_file_impl")));
    return;
  }
  // The central directory is taken to end where the end record starts, and its stored offset
  // counts from the archive's start. With the record at 9000, a size of 500 and an offset of 7000,
  // the directory is read from 8500 and base is 1500, which ReadLocalHeader adds to each local
  // header offset. This is how an archive behind other data is read.
  state.base = position - centralSize - centralOffset;
  // Set last, so after a failure it stays null, which GetIterator and EntryOf test for.
  state.central = std::move(central);
  ClearLastError();
}

i_dir* OpenZipDir(ri_file* file, Common::Error& error) {
  if (file == nullptr) {
    error = MakeFileTextError(FileError::kOpen, ERROR_HERE("OpenZipDir"));
    return nullptr;
  }
  std::shared_ptr<Zip::zip_file_state> state;
  std::unique_ptr<zip_file_impl> dir;
  try {
    // Until the state exists, this pointer frees the file if the allocation throws; afterwards the
    // state does. The file is thus destroyed on the failure paths from here on, and the caller
    // must not use it again.
    std::unique_ptr<ri_file> owned(file);
    state = std::make_shared<Zip::zip_file_state>(owned.get());
    owned.release();  // the state owns the file now
    dir.reset(new zip_file_impl(std::move(state)));
  } catch (const std::bad_alloc&) {
    error = MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("OpenZipDir"));
    return nullptr;
  }
  dir->Open();
  if (dir->HasError()) {
    // The error is moved out before the return destroys the directory and, with it, the last
    // reference to the state and the file.
    error = TakeLastError(*dir);
    return nullptr;
  }
  error = Common::EmptyError();
  return dir.release();
}

i_dir* OpenZipDir(ri_file* file) {
  Common::Error ignored;
  return OpenZipDir(file, ignored);
}
