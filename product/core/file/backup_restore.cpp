// The restore chunk processor: creating the entry once, reading the records of the stream and
// applying attributes, times and ownership when the stream has ended.
#define SCHEDULE_SOURCE_FILE "product/core/file/backup"

#include "product/core/file/backup_restore.h"

#include <string>
#include <vector>

#include "product/core/file/backup_bytes.h"
#include "product/core/file/dir_helpers.h"
#include "product/core/file/unix/posix_dir.h"
#include "product/core/file/unix/posix_file.h"

namespace RestoreHelpers {

namespace {

// A type record is at most a link record with a target of 65535 units.
constexpr uint64_t kLargestTypeRecord = kTypeRecordLinkBaseSize + 2 * 0xFFFFull;
// Permissions of a device node, FIFO or socket whose record knows no mode.
constexpr uint32_t kDefaultNodeMode = 0644;

Common::Error Corrupted(Common::ErrorLocation location) {
  return MakeFileTextError(FileError::kCorrupted, location);
}

// These are the types whose record must carry a major and a minor number after the fixed fields.
bool IsDevice(uint32_t type) { return type == EntryType::kCharDevice || type == EntryType::kBlockDevice; }

}  // namespace

RestoreChunkProcessor::~RestoreChunkProcessor() = default;

// A null name becomes an empty one, so later steps can pass the name on without checking it.
CommonRestoreChunkProcessor::CommonRestoreChunkProcessor(ro_dir& directory, const char16_t* name)
    : target_(std::make_unique<RestoreTarget>()) {
  target_->directory = &directory;
  target_->name = name != nullptr ? name : u"";
}

// Cleans up after a failed restore. The output is closed before the entry is removed. A directory
// stays even after an error, since MayCreateDirectory also accepts one that existed before, and a
// target without a name has nothing to remove.
CommonRestoreChunkProcessor::~CommonRestoreChunkProcessor() {
  RestoreTarget& t = *target_;
  t.output.reset();
  if (t.created != RestoreTarget::kNothing && t.created != static_cast<int32_t>(EntryType::kDirectory) &&
      t.HasError() && t.named) {
    // Nothing half-written stays behind.
    t.directory->Remove(t.name);
    // The outcome of the removal is dropped; the error that made the restore fail stays in the
    // target.
    TakeLastError(*t.directory);
  }
}

// Stores the error in the target as well as returning it, because the destructor decides by the
// target's error whether to remove the entry.
Common::Error CommonRestoreChunkProcessor::Fail(Common::Error error) {
  target_->error = error;
  return error;
}

// Moves the directory's last error into the target and returns true when there is none or it is
// the tolerated one. It overwrites whatever error the target held, so callers that must keep an
// earlier failure test HasError first. Passing 0 tolerates no failure.
bool CommonRestoreChunkProcessor::TakeDirectoryError(uint32_t tolerated) {
  RestoreTarget& t = *target_;
  t.error = TakeLastError(*t.directory);
  const uint32_t code = t.error.Code();
  if (code == 0 || code == tolerated) {
    t.error = Common::Error();
    return true;
  }
  return false;
}

// On failure the reader's error is moved to the target, which is why callers simply return the
// target's error.
bool CommonRestoreChunkProcessor::ReadField(i_file& reader, void* buffer, uint64_t length) {
  if (ReadExact(reader, buffer, length)) return true;
  target_->error = TakeLastError(reader);
  return false;
}

// ---- Creating the entry ----

bool CommonRestoreChunkProcessor::MayCreateDirectory() {
  RestoreTarget& t = *target_;
  // A directory is usually announced twice, by attribute bit 0x10 and by its type record; the
  // second call finds it created and succeeds. The other MayCreate methods repeat this pattern,
  // and a stream that asks for two different types is corrupted.
  if (t.created == static_cast<int32_t>(EntryType::kDirectory)) return true;
  if (t.created != RestoreTarget::kNothing) {
    t.error = Corrupted(ERROR_HERE("MayCreate"));
    return false;
  }
  t.directory->CreateDir(t.name, nullptr);
  // The error is kept in a local first, so that "already exists" can still be forgiven before the
  // target counts as failed.
  Common::Error error = TakeLastError(*t.directory);
  if (error.Code() == FileError::kAlreadyExists) {
    // An existing directory is accepted; anything else of that name (a file, a symbolic link
    // even to a directory) is not restored over.
    if (auto* reader = dynamic_cast<i_dir*>(t.directory)) {
      std::unique_ptr<i_dir::iterator> existing(reader->GetIterator(t.name));
      // A failed lookup is not reported itself: without an iterator the "already exists" error
      // simply stands.
      TakeLastError(*reader);
      if (existing != nullptr && existing->GetType() == EntryType::kDirectory) error = Common::Error();
    } else {
      // This directory object cannot look entries up, so the type of the existing entry is unknown
      // and it is accepted.
      error = Common::Error();
    }
  }
  if (error.Code() != 0) {
    t.error = error;
    return false;
  }
  t.created = static_cast<int32_t>(EntryType::kDirectory);
  return true;
}

o_file* CommonRestoreChunkProcessor::CreateOutputFile() { return target_->directory->Create(target_->name, 0, nullptr); }

// The opened file stays in the target after this call, so that later data chunks, the times and
// the named value can go through it.
bool CommonRestoreChunkProcessor::MayCreateFile() {
  RestoreTarget& t = *target_;
  if (t.created == static_cast<int32_t>(EntryType::kRegular)) return true;
  if (t.created != RestoreTarget::kNothing) {
    t.error = Corrupted(ERROR_HERE("MayCreate"));
    return false;
  }
  std::unique_ptr<o_file> file(CreateOutputFile());
  if (file == nullptr) {
    // If the directory gave no reason for the missing file, a general creation error is supplied;
    // otherwise the caller would see a failure without an error.
    if (TakeDirectoryError(0)) t.error = MakeFileTextError(FileError::kCreate, ERROR_HERE("MayCreate"));
    return false;
  }
  TakeLastError(*t.directory);
  t.output = std::move(file);
  t.created = static_cast<int32_t>(EntryType::kRegular);
  return true;
}

bool CommonRestoreChunkProcessor::MayCreateNode(uint32_t type, uint32_t mode, uint32_t majorNumber,
                                                uint32_t minorNumber) {
  RestoreTarget& t = *target_;
  // The comparison is with the exact type, so a repeated FIFO record is accepted while a FIFO
  // followed by a socket is corrupted.
  if (t.created == static_cast<int32_t>(type)) return true;
  if (t.created != RestoreTarget::kNothing) {
    t.error = Corrupted(ERROR_HERE("MayCreate"));
    return false;
  }
  t.directory->CreateDeviceNode(t.name, type, mode == kNoAttribute ? kDefaultNodeMode : mode, majorNumber,
                                minorNumber);
  if (!TakeDirectoryError(0)) return false;
  t.created = static_cast<int32_t>(type);
  return true;
}

bool CommonRestoreChunkProcessor::MayCreateLink(const char16_t* linkTarget) {
  RestoreTarget& t = *target_;
  if (t.created == static_cast<int32_t>(EntryType::kSymLink)) return true;
  if (t.created != RestoreTarget::kNothing) {
    t.error = Corrupted(ERROR_HERE("MayCreate"));
    return false;
  }
  t.directory->CreateSymLink(t.name, linkTarget);
  if (!TakeDirectoryError(0)) return false;
  t.created = static_cast<int32_t>(EntryType::kSymLink);
  return true;
}

// ---- Chunks ----

Common::Error CommonRestoreChunkProcessor::ProcessChunk(uint8_t kind, std::unique_ptr<i_file>& reader,
                                                        RestoreContext& context) {
  // Returning no error does not prove success: a failed creation may be left in the target alone,
  // and DoRestore checks for it before it asks for the next chunk.
  RestoreTarget& t = *target_;
  switch (kind) {
    case ChunkKind::kAttributes: {
      uint8_t field[4];
      if (!ReadField(*reader, field, sizeof field)) return t.error;
      attributes_ = BackupBytes::Get<uint32_t>(field);
      // Without the directory bit nothing is created yet, because the type is still open: a type
      // record, a data chunk or the end of the stream decides it.
      if ((attributes_ & kDosDirectoryAttribute) != 0) MayCreateDirectory();
      return Common::Error();
    }
    case ChunkKind::kWindowsStream:
    case ChunkKind::kData:
      return ProcessData(kind, reader, context);
    case ChunkKind::kReserved3:
      // This kind is passed over once the entry exists, but a stream cannot begin its entry with
      // it.
      if (t.created == RestoreTarget::kNothing) return Fail(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("ProcessChunk")));
      return Common::Error();
    case ChunkKind::kTimes: {
      if ((context.flags & RestoreFlag::kIgnoreTimes) != 0) return Common::Error();
      uint8_t field[16];
      if (!ReadField(*reader, field, sizeof field)) return t.error;
      // The times are just remembered here. Data chunks may still follow, and writing them would
      // change the modification time again.
      t1_ = BackupBytes::Get<uint64_t>(field);
      t2_ = BackupBytes::Get<uint64_t>(field + 8);
      return Common::Error();
    }
    case ChunkKind::kType:
      return ProcessTypeRecord(*reader);
    case ChunkKind::kNamedValue: {
      uint8_t field[4];
      if (!ReadField(*reader, field, sizeof field)) return t.error;
      namedValue_ = BackupBytes::Get<uint32_t>(field);
      return Common::Error();
    }
    default:
      return Common::Error();  // 0, 7, 8, 9 and unknown kinds: skipped unread
  }
}

Common::Error CommonRestoreChunkProcessor::ProcessData(uint8_t kind, std::unique_ptr<i_file>& reader,
                                                       RestoreContext& context) {
  RestoreTarget& t = *target_;
  if (t.created == RestoreTarget::kNothing && !MayCreateFile()) return Common::Error();  // the target holds why
  // Directories, links and nodes have no output, so their data chunks are passed over without an
  // error.
  if (t.output == nullptr) return Common::Error();  // not a file: skipped
  Common::Error error;
  if (kind == ChunkKind::kData) {
    // No length limit is set here, so the copy goes on to the end of the chunk's payload.
    error = RestorePlainStream(*reader, *t.output, INT64_MAX, context.callback);
  } else {
    // Ownership of the reader moves on, which leaves the caller's pointer null; it must not be
    // used after this call.
    std::unique_ptr<i_file> owned = std::move(reader);
    auto* destination = dynamic_cast<ro_file*>(t.output.get());
    error = destination != nullptr
                ? RestoreWindowsStream(*this, owned, *destination, context.callback)
                : MakeFileTextError(FileError::kNotSupported, ERROR_HERE("ProcessChunk"));
  }
  t.error = error;
  if (error.Code() == 0) {
    // Flushing now brings out delayed write errors while they can still fail this chunk, before
    // any metadata is applied.
    t.output->Flush();
    t.error = TakeLastError(*t.output);
  }
  return t.error;
}

Common::Error CommonRestoreChunkProcessor::ProcessTypeRecord(i_file& reader) {
  RestoreTarget& t = *target_;
  uint8_t fixed[kTypeRecordBaseSize];
  if (!ReadField(reader, fixed, sizeof fixed)) return t.error;
  TypeRecordHeader header;
  header.size = BackupBytes::Get<uint32_t>(fixed);
  header.type = BackupBytes::Get<uint32_t>(fixed + 4);
  header.user = BackupBytes::Get<uint32_t>(fixed + 8);
  header.group = BackupBytes::Get<uint32_t>(fixed + 12);
  header.mode = BackupBytes::Get<uint32_t>(fixed + 16);
  // The size comes from the stream and is checked before it is used. Below 20 the subtraction for
  // the rest would wrap around; the upper bound of 24 + 2 * 65535 = 131094 limits the buffer to
  // 131074 bytes.
  if (header.size < kTypeRecordBaseSize || header.size > kLargestTypeRecord) {
    return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
  }
  // Kept for ApplyMetadata, which sets owner and permissions from it. If the rest of the record
  // proves bad, the error ends the restore before that happens.
  type_ = header;

  std::vector<uint8_t> rest(header.size - kTypeRecordBaseSize);
  if (!rest.empty() && !ReadField(reader, rest.data(), rest.size())) return t.error;

  if (IsDevice(header.type)) {
    // At least 8 more bytes are needed: major at 0 and minor at 4 of the rest. A longer record is
    // accepted and its extra bytes are ignored.
    if (rest.size() < kTypeRecordDeviceSize - kTypeRecordBaseSize) return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
    MayCreateNode(header.type, header.mode, BackupBytes::Get<uint32_t>(rest.data()),
                  BackupBytes::Get<uint32_t>(rest.data() + 4));
    return Common::Error();
  }
  if (header.type == EntryType::kSymLink) {
    // u16 n, n units of target, a 0 unit: exactly the record's size, terminated inside it.
    if (rest.size() < kTypeRecordLinkBaseSize - kTypeRecordBaseSize) return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
    const uint64_t units = BackupBytes::Get<uint16_t>(rest.data());
    // For a target of 3 units the record must be 24 + 6 = 30 bytes. The rest is then 10 bytes: the
    // count at 0, the units at 2, 4 and 6, and the terminator at 8. This equality keeps the reads
    // below inside the buffer.
    if (header.size != kTypeRecordLinkBaseSize + 2 * units) return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
    std::u16string linkTarget;
    linkTarget.reserve(units);
    for (uint64_t i = 0; i < units; ++i) {
      const char16_t unit = BackupBytes::Get<uint16_t>(rest.data() + 2 + 2 * i);
      // The target is passed on as a 0-terminated string, so a 0 inside it would silently shorten
      // the link.
      if (unit == 0) return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
      linkTarget.push_back(unit);
    }
    if (BackupBytes::Get<uint16_t>(rest.data() + 2 + 2 * units) != 0) return Fail(Corrupted(ERROR_HERE("ProcessChunk")));
    MayCreateLink(linkTarget.c_str());
    return Common::Error();
  }
  switch (header.type) {
    case EntryType::kRegular:
    case 6:
      MayCreateFile();
      break;
    case EntryType::kFifo:
    case EntryType::kSocket:
      MayCreateNode(header.type, header.mode, 0, 0);
      break;
    case EntryType::kDirectory:
      MayCreateDirectory();
      break;
    default:
      // A type not handled above becomes a regular file, but an entry that already exists is left
      // as it is instead of being called corrupted.
      if (t.created == RestoreTarget::kNothing) MayCreateFile();
      break;
  }
  return Common::Error();
}

// Refuses the record without reading the chunk.
Common::Error CommonRestoreChunkProcessor::ProcessWinntStream(i_file& /*chunk*/, const WindowsStreamHeader& /*header*/,
                                                              ChunkStreamCallback* /*callback*/) {
  return MakeFileTextError(FileError::kNotSupported, ERROR_HERE("ProcessWinntStream"));
}

// ---- The whole restore ----

void CommonRestoreChunkProcessor::SetTargetTimes(int64_t a, int64_t b, int64_t c) {
  RestoreTarget& t = *target_;
  // Missing times are filled in this order, so the third can inherit a first that was itself
  // filled. Times 0, 500, 0 become 500, 500, 500, and 900, 500, 0 become 900, 500, 900. The second
  // is never filled.
  if (a == 0) a = b;
  if (c == 0) c = a;
  // An open file takes the times through its own handle, and any error counts. Other entries are
  // reached by name through the directory, where "not supported" is tolerated.
  if (t.output != nullptr) {
    sftm_request request{};
    request.code = kIoctlSetFileTimes;
    request.first = a;
    request.second = b;
    request.third = c;
    t.output->IOCTL(request);
    t.error = TakeLastError(*t.output);
    return;
  }
  stme_request request{};
  request.code = kIoctlSetEntryTimes;
  request.name = t.name;
  request.first = a;
  request.second = b;
  request.third = c;
  t.directory->IOCTL(request);
  TakeDirectoryError(FileError::kNotSupported);
}

uint32_t CommonRestoreChunkProcessor::Ask4SecurityWriting(RestoreContext& context) {
  RestoreTarget& t = *target_;
  // With nobody to ask, the entry is given up.
  if (context.callback == nullptr) return SecurityAnswer::kSkip;
  std::u16string path;
  auto* reader = dynamic_cast<i_dir*>(t.directory);
  const char16_t* directoryPath = reader != nullptr ? reader->GetPath() : nullptr;
  if (directoryPath != nullptr) path = directoryPath;
  // No separator is inserted between the directory's path and the entry's name.
  path += t.EntryName();
  Common::Error error = MakeFileTextError(FileError::kSecurity, ERROR_HERE("Ask4SecurityWriting"));
  // The cause goes along as the reason, while the target keeps its own error, so the restore still
  // fails after the question.
  Common::AttachReason(error, t.error);
  return context.callback->AskSecurity(error, path.c_str());
}

// Runs once the content is complete. Each step that would overwrite the target's error is guarded
// by HasError, so the first failure is the one reported.
void CommonRestoreChunkProcessor::ApplyMetadata(RestoreContext& context) {
  RestoreTarget& t = *target_;
  ro_dir& directory = *t.directory;
  if (attributes_ != kNoAttribute && !t.HasError()) {
    directory.SetDOSAttributes(t.name, attributes_);
    TakeDirectoryError(FileError::kNotSupported);
  }
  if ((t1_ != 0 || t2_ != 0) && !t.HasError()) {
    SetTargetTimes(static_cast<int64_t>(t1_), static_cast<int64_t>(t2_), 0);
  }
  // The size is 0 until a type record has been read, so this also tells whether there is an owner
  // or mode to set.
  if (type_.size >= kTypeRecordBaseSize) {
    // The owner goes first because on POSIX systems a change of owner can clear the set-user-ID
    // and set-group-ID bits, which the permissions then restore.
    if (!t.HasError()) SetOwner(type_.user, type_.group);
    // A record that knows no mode leaves the permissions the entry was created with.
    if (!t.HasError() && type_.mode != kNoAttribute) SetPermissions(type_.mode);
    if (t.HasError()) {
      const uint32_t answer = Ask4SecurityWriting(context);
      // The entry is removed in both cases, so the restore has failed either way.
      if (answer == SecurityAnswer::kFail || answer == SecurityAnswer::kSkip) return;
    }
  }
  // The value 0 means there is nothing to set. The outcome of the request is not examined here.
  if (namedValue_ != 0) {
    if (t.output != nullptr) {
      RequestSMUF(*t.output, namedValue_);
    } else {
      RequestSMFN(directory, t.name, namedValue_);
    }
  }
}

void CommonRestoreChunkProcessor::SetOwner(uint32_t user, uint32_t group) {
  target_->directory->SetUnixOwner(target_->name, user, group);
  TakeDirectoryError(FileError::kNotSupported);
}

void CommonRestoreChunkProcessor::SetPermissions(uint32_t mode) {
  target_->directory->SetUnixPermissions(target_->name, mode);
  TakeDirectoryError(FileError::kNotSupported);
}

// Succeeds when the target already has a name in the directory; otherwise it leaves a creation
// error, and CommitReplacement stops before the rename.
bool CommonRestoreChunkProcessor::NameReplacement() {
  if (target_->named) return true;
  target_->error = MakeFileTextError(FileError::kCreate, ERROR_HERE("MayCreate"));
  return false;
}

// Puts a finished replacement in the place of the old file. It does nothing when no file is being
// replaced or the restore has failed, so it must come after the content and metadata.
void CommonRestoreChunkProcessor::CommitReplacement() {
  RestoreTarget& t = *target_;
  if (t.replaced == nullptr || t.HasError()) return;
  if (!NameReplacement()) return;  // nothing stands beside the old file
  // The output is closed before the rename, so from here on the entry can be reached by name
  // alone.
  t.output.reset();
  t.directory->Rename(t.name, t.replaced);
  if (!TakeDirectoryError(0)) return;  // the replacement is removed, the old file stays
  // The entry now bears its final name, and clearing the other field makes a second call do
  // nothing.
  t.name = t.replaced;
  t.replaced = nullptr;
}

Common::Error CommonRestoreChunkProcessor::DoRestore(RestoreContext& context) {
  RestoreTarget& t = *target_;
  if (context.source == nullptr) return Fail(MakeFileTextError(FileError::kRead, ERROR_HERE("DoRestore")));
  RestoreChunkSource& source = *context.source;
  for (;;) {
    // Catches failures that ProcessChunk left in the target without returning them, such as a
    // directory that could not be created.
    if (t.HasError()) return t.error;
    // Cancellation is asked for once before each chunk, and it counts as an error, so a partly
    // written file is removed.
    if (context.callback != nullptr && context.callback->IsCanceled()) {
      return Fail(MakeFileTextError(FileError::kCanceled, ERROR_HERE("DoRestore")));
    }
    uint8_t kind = 0;
    // The reader lives for one pass, so it is destroyed before the next chunk is requested, even
    // if its payload was not read.
    std::unique_ptr<i_file> reader(source.NextChunk(kind));
    if (reader == nullptr) {
      // A source that gave up part-way fails the restore.
      if (source.HasError()) return Fail(TakeLastError(source));
      break;
    }
    Common::Error error = ProcessChunk(kind, reader, context);
    if (error.Code() != 0) return Fail(error);
  }
  if (t.HasError()) return t.error;
  // A stream that ended without creating anything, for example an empty one or one with times
  // alone, yields an empty regular file.
  if (t.created == RestoreTarget::kNothing && !MayCreateFile()) return t.error;
  ApplyMetadata(context);
  CommitReplacement();
  return t.error;
}

}  // namespace RestoreHelpers
