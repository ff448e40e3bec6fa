// What the job-document reader shares between its files: records under construction, handing
// them to lists, texts into model strings, and raising its errors.
#pragma once

#include <cstdint>
#include <cstring>
#include <new>
#include <string>

#include "product/core/common/error.h"
#include "product/core/common/text.h"
#include "product/schedule/management/model.h"
#include "product/schedule/management/sch_mapi_conversions.h"
#include "product/schedule/utils/http_server/handler_utils.h"
#include "product/schedule/ver2/rest/json_parser.h"
#include "schedule.h"

namespace Scheduler {
namespace Rest {
namespace JobParserDetail {

namespace Mgmt = SchedulerVer3::ScheduleManagement;

// The header that alarm and condition records share.
struct RecordHeader {
  Mgmt::DestroyRecordFunction destroy;
  uint64_t kind;
};

// A zero-filled alarm or condition record being built: destroyed (its callback, then the block)
// unless it was adopted by a reference.
template <typename Record>
class RecordBuilder {
 public:
  RecordBuilder(uint64_t kind, Mgmt::DestroyRecordFunction destroy) : record_(Allocate()) {
    auto* header = reinterpret_cast<RecordHeader*>(record_);
    header->destroy = destroy;
    header->kind = kind;
  }
  ~RecordBuilder() { Mgmt::DestroyRecord(record_); }
  RecordBuilder(const RecordBuilder&) = delete;
  RecordBuilder& operator=(const RecordBuilder&) = delete;

  Record* operator->() { return record_; }
  Record& get() { return *record_; }

  // A reference with a counter of 1 holds the record from now on (when the counter cannot be
  // had the record is destroyed and std::bad_alloc propagates).
  Mgmt::RefPtr Adopt() {
    Mgmt::RefPtr reference{nullptr, nullptr};
    void* record = record_;
    record_ = nullptr;
    Mgmt::AdoptRecord(reference, record);
    return reference;
  }

 private:
  static Record* Allocate() {
    void* block = ScheduleAllocMemory(static_cast<uint32_t>(sizeof(Record)));
    if (block == nullptr) throw std::bad_alloc();
    std::memset(block, 0, sizeof(Record));
    return static_cast<Record*>(block);
  }
  Record* record_;
};

// A zero-filled calendar record with its kind, held by `target` (which holds nothing) with a
// counter of 1.
template <typename Calendar>
Calendar* NewCalendar(Mgmt::RefPtr& target, uint64_t kind) {
  void* block = ScheduleAllocMemory(static_cast<uint32_t>(sizeof(Calendar)));
  if (block == nullptr) throw std::bad_alloc();
  std::memset(block, 0, sizeof(Calendar));
  static_cast<Calendar*>(block)->header.kind = kind;
  Mgmt::AdoptCalendar(target, block);
  return static_cast<Calendar*>(block);
}

// Links the record into the list (which takes a reference of its own) and drops the caller's
// reference, also when linking fails.
inline void PushAndRelease(Mgmt::List& list, Mgmt::RefPtr& reference) {
  try {
    Mgmt::ListPushFront(list, reference);
  } catch (...) {
    Mgmt::ReleaseAlarmRef(reference);
    throw;
  }
  Mgmt::ReleaseAlarmRef(reference);
}

// The UTF-8 text (ill-formed sequences replaced) as UTF-16.
inline std::u16string Widen(const std::string& text) {
  std::u16string wide;
  Common::Utf8ToUtf16(wide, text.data(), text.size());
  return wide;
}

// `target` (empty) becomes the text; an empty text leaves it empty.
inline void AssignText(Mgmt::String& target, const std::u16string& text) {
  if (!text.empty()) Mgmt::AssignString(target, text.data(), text.size());
}
inline void AssignText(Mgmt::String& target, const std::string& text) { AssignText(target, Widen(text)); }

[[noreturn]] inline void Raise(const std::string& text, Common::ErrorLocation location) {
  throw Common::MakeTextError(kRestErrorInvalidDocument, text.c_str(), location);
}

// "<before> '<path>'<after>"
inline std::string QuotedPath(const char* before, const std::string& path, const std::string& after) {
  return std::string(before) + " '" + path + "'" + after;
}

// A text that goes into a record or a command line ends at its first NUL there, so a NUL inside
// it would silently cut it short: such a text is refused, naming the value's key path.
inline void RefuseNul(const std::string& text, const std::string& path, Common::ErrorLocation location) {
  if (text.find('\0') != std::string::npos)
    Raise(QuotedPath("Value", path, " must not hold a NUL character"), location);
}

// ParseString of a text that goes into a record.
inline std::string ParseRecordText(const Json::Value& parent, const char* name, const std::string& keyPath) {
  std::string text = ParseString(parent, name, keyPath);
  RefuseNul(text, JoinKeyPath(name, keyPath), ERROR_HERE("ParseJob"));
  return text;
}

// Whether the UTF-8 text has no character above U+00FF: the texts that the service keeps one
// byte per character cannot hold one unchanged.
inline bool FitsInBytes(const std::string& text) {
  const std::u16string wide = Widen(text);
  return Mgmt::FitsInBytes(wide.data(), wide.size());
}

// A text that the service keeps one byte per character and that holds a character above U+00FF
// is refused, naming the value's key path, rather than stored altered.
inline void RefuseAboveFf(const std::string& text, const std::string& path, Common::ErrorLocation location) {
  if (!FitsInBytes(text)) Raise(QuotedPath("Value", path, " must not hold a character above U+00FF"), location);
}

// ParseRecordText of a text that the service keeps one byte per character.
inline std::string ParseByteText(const Json::Value& parent, const char* name, const std::string& keyPath) {
  std::string text = ParseRecordText(parent, name, keyPath);
  RefuseAboveFf(text, JoinKeyPath(name, keyPath), ERROR_HERE("ParseJob"));
  return text;
}

}  // namespace JobParserDetail
}  // namespace Rest
}  // namespace Scheduler
