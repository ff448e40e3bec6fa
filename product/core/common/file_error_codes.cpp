// The file layer's error codes (module 4) and their catalogue messages.
#define SCHEDULE_SOURCE_FILE "product/core/common/file_object"

#include <iterator>

#include "file/file.h"

namespace {

// Turns file-layer error codes into catalogue messages and into ready-made text errors. A code is
// searched for in one constant table, the id found there goes through LookupMessage, and the
// resulting UTF-16 text is handed to MakeWideTextError.
struct CodeMessage {
  uint32_t code;
  Common::MessageId message;
};

// Keep codes unique: the search stops at the first match, so a second row for the same code would
// never be reached. MapErrno pairs some of these codes with messages too, kDiskFull for example,
// so change both places together.
constexpr CodeMessage kCodeTable[] = {
    {FileError::kRead, Common::Msg::kErrorOccurredReadingFile},
    {FileError::kEndOfFile, Common::Msg::kEndFileReached},
    {FileError::kWrite, Common::Msg::kErrorOccurredWritingFile},
    {FileError::kDiskFull, Common::Msg::kDiskFull},
    {FileError::kSeek, Common::Msg::kErrorOccurredSearchingFile},
    {FileError::kOutOfMemory, Common::Msg::kNotEnoughMemoryCompleteOperation},
    {FileError::kOpen, Common::Msg::kErrorOccurredOpeningFile},
    {FileError::kDelete, Common::Msg::kErrorOccurredDeletingFile},
    {FileError::kRename, Common::Msg::kErrorOccurredRenamingFile},
    {FileError::kCreate, Common::Msg::kErrorOccurredCreatingFile},
    {FileError::kDriveNotReady, Common::Msg::kDriveNotReady},
    {FileError::kReadOnly, Common::Msg::kFileReadOnly},
    {FileError::kCorrupted, Common::Msg::kFileCorrupted},
    {FileError::kNotSupported, Common::Msg::kOperationNotSupported},
    {FileError::kCanceled, Common::Msg::kCanceled},
    {FileError::kNotFound, Common::Msg::kSpecifiedFileDoesNotExist},
    {FileError::kAlreadyExists, Common::Msg::kFileFolderAlreadyExists},
    {FileError::kAccessDenied, Common::Msg::kAccessFileDenied},
    {FileError::kLockFailed, Common::Msg::kFailedLockFile},
    {FileError::kBackup, Common::Msg::kErrorOccurredBackingUp},
    {FileError::kRecover, Common::Msg::kErrorOccurredRecovering},
    {FileError::kSecurity, Common::Msg::kSecurityErrorOccurredOpeningFileWriting},
};

}  // namespace

// On a miss id keeps the caller's value, so check the result before using it.
bool FileErrorMessageId(uint32_t code, Common::MessageId& id) {
  for (const CodeMessage& entry : kCodeTable) {
    if (entry.code == code) {
      id = entry.message;
      return true;
    }
  }
  return false;
}

const char16_t* FileErrorMessage(uint32_t code) {
  Common::MessageId id = 0;
  // An unlisted code gives null here instead of a lookup of id 0.
  if (!FileErrorMessageId(code, id)) return nullptr;
  return Common::LookupMessage(id);
}

// The code is kept as given; unlike MakeFileError, errno does not replace it.
Common::Error MakeFileTextError(uint32_t code, Common::ErrorLocation location) {
  return Common::MakeWideTextError(code, FileErrorMessage(code), location);
}
