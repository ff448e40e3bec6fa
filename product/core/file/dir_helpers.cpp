// Directory helpers: recursive creation and the typed requests.
#define SCHEDULE_SOURCE_FILE "product/core/file/dir"

#include "product/core/file/dir_helpers.h"

#include <cerrno>
#include <deque>
#include <memory>
#include <string>

#include "product/core/common/filename.h"
#include "product/core/file/unix/posix_file.h"

namespace {

bool ChainHas(const Common::Error& error, uint32_t code) {
  for (const Common::ErrorNode* node = error.head(); node != nullptr; node = node->reason) {
    if (node->code == code) return true;
  }
  return false;
}

// A creation succeeded when it left no error or found the directory already there, so that
// concurrent creators of one tree do not fail each other.
bool Created(const Common::Error& error) {
  return error.Code() == 0 || ChainHas(error, FileError::kAlreadyExists);
}

// The directory's native path for an error text, from its UTF-16 path without the trailing
// separator; empty when it has none.
std::string NativePathOf(i_dir& dir) {
  const char16_t* wide = dir.GetPath();
  if (wide == nullptr) return std::string();
  std::u16string path(wide);
  if (path.size() > 1 && path.back() == u'/') path.pop_back();
  return Common::FileNameToNative(path.c_str());
}

// dir exists as an entry: the empty error when it is a directory (or a link to one), else the
// creation error of a level that is in the way.
Common::Error CheckExistingLevel(rio_dir& dir, i_dir::iterator& self) {
  const uint32_t type = self.GetType();
  if (type == EntryType::kDirectory) return Common::Error();
  if (type == EntryType::kSymLink) {
    std::unique_ptr<i_dir::iterator> walk(dir.GetIterator());
    const Common::Error error = TakeLastError(dir);
    // A link to a directory can be walked, or at least is refused for another reason than a
    // missing or wrong target.
    if (walk != nullptr || (error.Code() != FileError::kNotFound && error.Code() != FileError::kOpen)) {
      return Common::Error();
    }
  }
  const std::string path = NativePathOf(dir);
  errno = ENOTDIR;
  return MakeFileError(FileError::kCreate, FileErrorMessage(FileError::kCreate), path.empty() ? nullptr : path.c_str(),
                       nullptr, ERROR_HERE("CreateDirRecursive"));
}

Common::Error CreateHere(rio_dir& dir) {
  dir.CreateDir(u".", nullptr);
  return TakeLastError(dir);
}

}  // namespace

Common::Error CreateDirRecursive(rio_dir& dir) {
  {
    std::unique_ptr<i_dir::iterator> self(dir.GetSelfIterator());
    if (self != nullptr) return CheckExistingLevel(dir, *self);
  }
  std::unique_ptr<rio_dir> parent(dir.OpenDir(u".."));
  Common::Error error = CreateHere(dir);
  if (Created(error)) return Common::Error();

  // Climb until a level exists (or could be made), keeping the missing levels in order.
  std::deque<std::unique_ptr<rio_dir>> missing;  // above dir, highest first
  auto lowestMissing = [&]() -> rio_dir& { return missing.empty() ? dir : *missing.front(); };
  bool reached = false;
  while (parent != nullptr) {
    if (parent->GetRelation(&lowestMissing()) != kRelationInside) break;  // the root's ".." is the root
    const char16_t* path = parent->GetPath();
    if (path == nullptr || path[0] == 0) break;
    error = CreateHere(*parent);
    if (Created(error)) {
      reached = true;
      break;
    }
    std::unique_ptr<rio_dir> above(parent->OpenDir(u".."));
    missing.push_front(std::move(parent));
    parent = std::move(above);
  }

  // Descend, creating each missing level and finally dir itself.
  if (reached) {
    for (auto& level : missing) {
      error = CreateHere(*level);
      if (!Created(error)) return error;
    }
    error = CreateHere(dir);
  }
  return Created(error) ? Common::Error() : error;
}

Common::Error RequestGUFL(i_dir& dir, const char16_t* name, uint32_t& flags) {
  std::unique_ptr<si_file> file(dir.OpenI(name, 1));
  if (file == nullptr) return TakeLastError(dir);
  return RequestGUFL(*file, flags);
}

Common::Error RequestGUFL(file_object& file, uint32_t& flags) {
  gufl_request request{};
  request.code = kIoctlGetInodeFlags;
  request.flags = 0;
  file.IOCTL(request);
  flags = file.HasError() ? 0 : request.flags;
  return TakeLastError(file);
}

Common::Error RequestSMFN(o_dir& dir, const char16_t* name, uint32_t value) {
  named_value_request request{};
  request.code = kIoctlSetNamedValue;
  request.name = name;
  request.value = value;
  dir.IOCTL(request);
  return TakeLastError(dir);
}

Common::Error RequestSMUF(file_object& object, uint32_t value) {
  file_value_request request{};
  request.code = kIoctlSetFileValue;
  request.value = value;
  object.IOCTL(request);
  return TakeLastError(object);
}

Common::Error RequestGMFN(o_dir& dir, const char16_t* name, uint32_t& value) {
  named_value_request request{};
  request.code = kIoctlGetNamedValue;
  request.name = name;
  request.value = 0;
  dir.IOCTL(request);
  value = request.value;
  return TakeLastError(dir);
}
