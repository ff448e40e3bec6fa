// Requests of the POSIX directory whose units are not part of this build yet: backup and
// restore of entries, and change notification. Each answers "not supported" until its unit
// takes the definition over.
#define SCHEDULE_SOURCE_FILE "product/core/file/unix/posixsp"

#include "product/core/file/unix/posix_dir.h"

void PosixBackupRequest(posix_dir& dir, ioctl_request& /*request*/) {
  dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL")));
}

void PosixRestoreRequest(posix_dir& dir, ioctl_request& /*request*/) {
  dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL")));
}

void PosixEnableNotification(posix_dir& dir, NotificationCallback* callback) {
  if (callback == nullptr) {
    dir.SetWatch(nullptr);
    dir.ClearLastError();
    return;
  }
  dir.SetLastError(MakeFileTextError(FileError::kNotSupported, ERROR_HERE("EnableNotification")));
}

void PosixRearmNotification(posix_dir& /*dir*/) {}
