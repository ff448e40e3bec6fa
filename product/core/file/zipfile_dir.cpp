// The archive as a directory: name lookup, iterators and identifiers over the central
// directory read at opening.
#define SCHEDULE_SOURCE_FILE "product/core/file/zipfile"

#include <new>

#include "product/core/file/zipfile.h"

namespace {

// Upper case for the letters a to z only.
char16_t FoldAscii(char16_t unit) { return unit >= u'a' && unit <= u'z' ? char16_t(unit - 0x20) : unit; }

// The sought name against an entry name: letters compare without case, a backslash sought
// matches a "/" stored and nothing else, and a stored backslash matches nothing.
bool NameMatches(const char16_t* sought, const char16_t* stored) {
  for (;; ++sought, ++stored) {
    // Both names must end on the same turn, so a sought "a" does not match a stored "a.txt".
    if (*sought == 0 || *stored == 0) return *sought == 0 && *stored == 0;
    // This test stands ahead of the next one because a stored backslash has to fail even against a
    // sought backslash. A sought "Lib\a.txt" against a stored "lib/A.TXT" passes the separator
    // through the branch below and the letters through FoldAscii.
    if (*stored == u'\\') return false;
    if (*sought == u'\\') {
      if (*stored != u'/') return false;
      continue;
    }
    if (FoldAscii(*sought) != FoldAscii(*stored)) return false;
  }
}

}  // namespace

// ---- zip_file_impl ----

zip_file_impl::~zip_file_impl() = default;

// An iterator is accepted by the address of its central directory, not by its contents. Directory
// objects made by OpenDir(".") or OpenPathDir share state_, so an iterator from one is accepted by
// the others, while one from a second opening of the same file is refused. An iterator that has
// run into its end or an error is refused too, although its offset still names the last entry it
// reached.
bool zip_file_impl::EntryOf(iterator& entry, uint64_t& offset) const {
  auto* it = dynamic_cast<zip_iterator*>(&entry);
  if (it == nullptr || it->HasError() || state_->central == nullptr) return false;
  if (it->Central() != state_->central.get()) return false;
  if (!state_->central->HeaderAt(it->Offset())) return false;
  offset = it->Offset();
  return true;
}

// A null id fails the cast just as an identifier of another kind does. Left() is checked because a
// new iterator counts down from it, and HeaderAt has to pass before the offset is handed on, since
// the constructors of zip_iterator and file_in_zip read the header there without a check.
bool zip_file_impl::EntryOf(const file_identifier* id, uint64_t& offset, uint32_t& left) const {
  auto* zid = dynamic_cast<const zip_identifier*>(id);
  if (zid == nullptr || state_->central == nullptr) return false;
  const Zip::CentralDirectory& central = *state_->central;
  if (zid->Archive() != &central || zid->Left() == 0 || zid->Left() > central.entries) return false;
  if (!central.HeaderAt(zid->Offset())) return false;
  offset = zid->Offset();
  left = zid->Left();
  return true;
}

// The offset must have passed EntryOf. A failed local header still yields an object: the error
// then sits in the member while the directory's own error is cleared, so a caller has to look at
// the member's error as well as for null.
si_file* zip_file_impl::OpenMember(uint64_t offset) {
  file_in_zip* member = new (std::nothrow) file_in_zip(state_, offset);
  if (member == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("OpenI")));
    return nullptr;
  }
  member->ReadLocalHeader();
  ClearLastError();
  return member;
}

si_file* zip_file_impl::OpenI(const char16_t* name, uint8_t sharedAccess) {
  iterator* it = GetIterator(name);
  if (it == nullptr) return nullptr;
  si_file* member = OpenI(*it, sharedAccess);
  // The member holds the shared state and the header offset, nothing of the iterator, so the
  // iterator can go now.
  delete it;
  return member;
}

si_file* zip_file_impl::OpenI(iterator& entry, uint8_t /*sharedAccess*/) {
  uint64_t offset = 0;
  if (!EntryOf(entry, offset)) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("OpenI")));
    return nullptr;
  }
  return OpenMember(offset);
}

si_file* zip_file_impl::OpenI(const file_identifier* id, uint8_t /*sharedAccess*/) {
  uint64_t offset = 0;
  uint32_t left = 0;
  if (!EntryOf(id, offset, left)) {
    SetLastError(MakeFileTextError(FileError::kOpen, ERROR_HERE("OpenI")));
    return nullptr;
  }
  return OpenMember(offset);
}

i_dir* zip_file_impl::OpenDir(const char16_t* name) {
  // The new object shares state_, so it stays usable after this one is deleted and no part of the
  // archive is read again.
  if (name != nullptr && name[0] == u'.' && name[1] == 0) {
    zip_file_impl* dir = new (std::nothrow) zip_file_impl(state_);
    if (dir == nullptr) {
      SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("OpenDir")));
      return nullptr;
    }
    ClearLastError();
    return dir;
  }
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("OpenDir")));
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(iterator& /*entry*/) {
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("OpenDir")));
  return nullptr;
}

i_dir* zip_file_impl::OpenDir(const file_identifier* /*id*/) {
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("OpenDir")));
  return nullptr;
}

// The archive is flat: the directory part of any path is the archive itself, and the path
// stays whole because member names hold their "/".
i_dir* zip_file_impl::OpenPathDir(const char16_t*& /*path*/) {
  zip_file_impl* dir = new (std::nothrow) zip_file_impl(state_);
  if (dir == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("OpenPathDir")));
    return nullptr;
  }
  ClearLastError();
  return dir;
}

zip_iterator* zip_file_impl::NewIterator(uint64_t offset, uint32_t left) {
  zip_iterator* it = new (std::nothrow) zip_iterator(state_->central, offset, left);
  if (it == nullptr) {
    SetLastError(MakeFileTextError(FileError::kOutOfMemory, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  ClearLastError();
  return it;
}

i_dir::iterator* zip_file_impl::GetIterator() {
  const auto& central = state_->central;
  // The central directory stays null when Open failed, so that test comes first. HeaderAt(0) is
  // needed because the iterator takes the first entry's name as soon as it is built.
  if (central == nullptr || central->entries == 0 || !central->HeaderAt(0)) {
    SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  return NewIterator(0, central->entries);
}

i_dir::iterator* zip_file_impl::GetIterator(const char16_t* name) {
  iterator* it = GetIterator();
  if (it == nullptr) return nullptr;
  const char16_t* sought = name != nullptr ? name : u"";
  // The walk follows the order of the central directory, so the first of several entries with
  // matching names wins. Without a match the iterator's error becomes the directory's: kEndOfFile
  // after the last entry, or kCorrupted when a bad header stops the walk earlier.
  for (;;) {
    if (NameMatches(sought, it->GetName())) return it;
    it->Next();
    if (it->HasError()) break;
  }
  SetLastError(TakeLastError(*it));
  delete it;
  return nullptr;
}

i_dir::iterator* zip_file_impl::GetIterator(const file_identifier* id) {
  uint64_t offset = 0;
  uint32_t left = 0;
  if (!EntryOf(id, offset, left)) {
    SetLastError(MakeFileTextError(FileError::kNotFound, ERROR_HERE("GetIterator")));
    return nullptr;
  }
  return NewIterator(offset, left);
}

i_dir::iterator* zip_file_impl::GetSelfIterator() {
  SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("GetSelfIterator")));
  return nullptr;
}

uint32_t zip_file_impl::GetRelation(i_dir* other) {
  // Sameness means the very same object: a second directory object over the same archive counts as
  // unrelated.
  return other == static_cast<i_dir*>(this) ? kRelationSame : kRelationUnrelated;
}

int32_t zip_file_impl::CompareIdentifiers(const file_identifier* a, const file_identifier* b) {
  auto* x = dynamic_cast<const zip_identifier*>(a);
  auto* y = dynamic_cast<const zip_identifier*>(b);
  // The result tells equal (0) from different (1) and gives no order to sort by. Two null
  // identifiers count as different.
  if (x == nullptr || y == nullptr) return 1;
  return x->Archive() == y->Archive() && x->Offset() == y->Offset() && x->Left() == y->Left() ? 0 : 1;
}

// ---- zip_iterator ----

zip_iterator::zip_iterator(std::shared_ptr<const Zip::CentralDirectory> central, uint64_t offset,
                           uint32_t left)
    : central_(std::move(central)), offset_(offset), left_(left) {
  TakeName();
}

zip_iterator::~zip_iterator() = default;

void zip_iterator::TakeName() {
  const uint8_t* h = central_->Header(offset_);
  const uint16_t length = Zip::Get16(h + 28);
  const uint8_t* bytes = h + Zip::kCentralHeaderSize;
  // One byte to one unit of the same value: names are not decoded.
  name_.assign(bytes, bytes + length);
}

void zip_iterator::Next() {
  if (HasError()) return;
  // left_ counts the current entry, so 1 means the last one: with three entries it runs 3, 2, 1,
  // and the next call reports kEndOfFile. On a failure here or below, the offset, count and name
  // stay at the last good entry.
  if (left_ < 2) {
    SetLastError(MakeFileTextError(FileError::kEndOfFile, ERROR_HERE("Next")));
    return;
  }
  const uint64_t next = offset_ + central_->HeaderLength(offset_);
  if (!central_->HeaderAt(next)) {
    SetLastError(MakeFileTextError(FileError::kCorrupted, ERROR_HERE("Next")));
    return;
  }
  offset_ = next;
  --left_;
  TakeName();
}

file_identifier* zip_iterator::GetIdentifier() {
  // Null when memory runs out; the iterator's error is not set then.
  return new (std::nothrow) zip_identifier(central_.get(), offset_, left_);
}

uint64_t zip_iterator::GetSize() { return Zip::Get32(central_->Header(offset_) + 24); }

uint64_t zip_iterator::GetAllocatedSize() { return Zip::Get32(central_->Header(offset_) + 20); }

// ---- zip_identifier ----

zip_identifier::~zip_identifier() = default;

zip_identifier* zip_identifier::Clone() const {
  return new (std::nothrow) zip_identifier(archive_, offset_, left_);
}
