// Directory helpers: operations of the directory interfaces combined into one step, with the
// outcome returned as an error instead of being left in an object.
#pragma once

#include <cstdint>

#include "file/dir.h"

// Makes the directory that dir names exist, creating missing ancestors level by level. The
// empty error when it exists afterwards (created now, by a concurrent creator, or already
// there); otherwise the error of the creation that failed. A level that exists but is not a
// directory fails. dir itself is not destroyed; every other directory object made is.
Common::Error CreateDirRecursive(rio_dir& dir);

// Reads the inode flags of a named entry (through the file opened for it). flags stays as it
// was when the entry cannot be opened.
Common::Error RequestGUFL(i_dir& dir, const char16_t* name, uint32_t& flags);
// Reads the inode flags of an open file; flags is 0 when the request fails.
Common::Error RequestGUFL(file_object& file, uint32_t& flags);
// Sends a 32-bit value for a named entry.
Common::Error RequestSMFN(o_dir& dir, const char16_t* name, uint32_t value);
// Sends a 32-bit value to an open file.
Common::Error RequestSMUF(file_object& object, uint32_t value);
// Reads a 32-bit value of a named entry; 0 when the request is not answered.
Common::Error RequestGMFN(o_dir& dir, const char16_t* name, uint32_t& value);

// ---- Request records ----

// "GUFL" travels in the POSIX file's gufl_request (product/core/file/unix/posix_file.h).

// "SMFN" and "GMFN": a 32-bit value of a named entry.
struct named_value_request : ioctl_request {
  const char16_t* name;
  uint32_t value;
};

// "SMUF": a 32-bit value of an open file.
struct file_value_request : ioctl_request {
  uint32_t value;
};
