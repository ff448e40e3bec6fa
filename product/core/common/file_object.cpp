// The file-object base: last error, the default request answer, and the file interfaces'
// destructors.
#define SCHEDULE_SOURCE_FILE "product/core/common/file_object"

#include "file/file.h"

// Gives file objects their default behaviour, with failures kept in lastError until TakeLastError
// moves them out.
file_object::~file_object() = default;

void file_object::IOCTL(ioctl_request& /*request*/) {
  // An earlier error wins over the not-supported answer.
  if (HasError()) return;
  lastError = MakeFileTextError(FileError::kNotSupported, ERROR_HERE("IOCTL"));
}

Common::Error TakeLastError(file_object& object) {
  Common::Error taken = std::move(object.lastError);
  object.ClearLastError();
  return taken;
}

i_file::~i_file() = default;

o_file::~o_file() = default;

void o_file::Flush() {}

sized_file::~sized_file() = default;
si_file::~si_file() = default;
raccess_file::~raccess_file() = default;
ri_file::~ri_file() = default;
ro_file::~ro_file() = default;
rio_file::~rio_file() = default;

template <typename T>
void buf_ofile<T>::Write(const void* buffer, uint64_t length, uint64_t& done) {
  // With length 0 the buffer is never touched, so it may be null.
  if (length != 0) {
    const T* bytes = static_cast<const T*>(buffer);
    data.insert(data.end(), bytes, bytes + length);
  }
  // Set after the insert, so done stays unchanged if growing data throws.
  done = length;
}

// Write is defined in this source file, so other element types need their own instantiation here.
template class buf_ofile<unsigned char>;
