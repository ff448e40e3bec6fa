// Defaults of the directory interfaces that the interface header itself gives: the
// not-supported answers, the fixed answers and the destructors.
#define SCHEDULE_SOURCE_FILE "core/include/file/dir"

#include "file/dir.h"

namespace {

// The caller passes its own ERROR_HERE, so the stored error carries the place of the refused
// operation and not of this helper.
void SetNotSupported(file_object& object, Common::ErrorLocation location) {
  object.SetLastError(MakeFileTextError(FileError::kNotSupported, location));
}

}  // namespace

NotificationCallback::~NotificationCallback() = default;

// Null is accepted, so a caller without a callback need not test for it. Each call that counts
// needs a matching ReleaseCallback.
void AddRefCallback(NotificationCallback* callback) noexcept {
  if (callback != nullptr) callback->refs.fetch_add(1);
}

// fetch_sub returns the count before the subtraction: at 2 it returns 2 and the object lives on
// with 1, at 1 it returns 1 and the object is deleted. The pointer must not be used after giving
// up one's own reference.
void ReleaseCallback(NotificationCallback* callback) noexcept {
  if (callback != nullptr && callback->refs.fetch_sub(1) == 1) delete callback;
}

// ---- i_dir ----

i_dir::~i_dir() = default;
i_dir::iterator::~iterator() = default;

// Unlike OpenSpecialDir, the null comes without an error being set, so the last error does not
// explain it.
i_dir* i_dir::CloneDir() { return nullptr; }

i_dir* i_dir::OpenSpecialDir(int32_t /*kind*/) {
  SetNotSupported(*this, ERROR_HERE("OpenSpecialDir"));
  return nullptr;
}

const char16_t* i_dir::GetPath() { return nullptr; }

uint32_t i_dir::GetCapabilities() { return 0x89; }

// Both characters separate here, while GetPathSeparator gives only the backslash: u"a/b\\c" has
// three parts.
bool i_dir::IsPathSeparator(char16_t unit) { return unit == u'/' || unit == u'\\'; }

char16_t i_dir::GetPathSeparator() { return u'\\'; }

bool i_dir::GetKindFlag() { return false; }

// The request is left untouched, so its result fields keep what the caller put there; only the
// last error tells of the refusal.
void i_dir::IOCTL(ioctl_request& /*request*/) { SetNotSupported(*this, ERROR_HERE("IOCTL")); }

// No reference is taken on the callback, so the caller's count is unchanged.
void i_dir::EnableNotification(NotificationCallback* /*callback*/) {
  SetNotSupported(*this, ERROR_HERE("EnableNotification"));
}

// Does nothing and, unlike EnableNotification, sets no error.
void i_dir::RearmNotification() {}

// ---- si_dir, ri_dir ----

si_dir::~si_dir() = default;

i_dir* si_dir::OpenSpecialDir(int32_t /*kind*/) {
  SetNotSupported(*this, ERROR_HERE("OpenSpecialDir"));
  return nullptr;
}

ri_dir::~ri_dir() = default;

i_dir* ri_dir::OpenSpecialDir(int32_t /*kind*/) {
  SetNotSupported(*this, ERROR_HERE("OpenSpecialDir"));
  return nullptr;
}

// ---- o_dir, ro_dir ----

o_dir::~o_dir() = default;
ro_dir::~ro_dir() = default;

// Nothing is returned, so a caller learns of the refusal only from the object's last error; the
// setters below behave alike.
void o_dir::CreateHardLink(const char16_t* /*name*/, const char16_t* /*existing*/) {
  SetNotSupported(*this, ERROR_HERE("CreateHardLink"));
}

void o_dir::CreateSymLink(const char16_t* /*name*/, const char16_t* /*target*/) {
  SetNotSupported(*this, ERROR_HERE("CreateSymLink"));
}

void o_dir::SetAccessRights(const char16_t* /*name*/, const file_access* /*access*/) {
  SetNotSupported(*this, ERROR_HERE("SetAccessRights"));
}

void o_dir::SetDOSAttributes(const char16_t* /*name*/, uint32_t /*attributes*/) {
  SetNotSupported(*this, ERROR_HERE("SetDOSAttributes"));
}

void o_dir::SetUnixPermissions(const char16_t* /*name*/, uint32_t /*mode*/) {
  SetNotSupported(*this, ERROR_HERE("SetUnixPermissions"));
}

void o_dir::SetUnixOwner(const char16_t* /*name*/, uint32_t /*user*/, uint32_t /*group*/) {
  SetNotSupported(*this, ERROR_HERE("SetUnixOwner"));
}

void o_dir::CreateDeviceNode(const char16_t* /*name*/, uint32_t /*fileType*/, uint32_t /*mode*/,
                             uint32_t /*majorNumber*/, uint32_t /*minorNumber*/) {
  SetNotSupported(*this, ERROR_HERE("CreateDeviceNode"));
}

void o_dir::IOCTL(ioctl_request& /*request*/) { SetNotSupported(*this, ERROR_HERE("IOCTL")); }

// ---- rio_dir ----

rio_dir::~rio_dir() = default;

// Opens the directory anew through its own OpenDir, whose result, null included, is passed on
// unchanged.
rio_dir* rio_dir::CloneDir() { return OpenDir(u"."); }

i_dir* rio_dir::OpenSpecialDir(int32_t /*kind*/) {
  SetNotSupported(*this, ERROR_HERE("OpenSpecialDir"));
  return nullptr;
}

void rio_dir::IOCTL(ioctl_request& /*request*/) { SetNotSupported(*this, ERROR_HERE("IOCTL")); }
