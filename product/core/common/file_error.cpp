// MakeFileError: file-layer errors built from errno, with one or two native paths as parameters.
#define SCHEDULE_SOURCE_FILE "product/core/common/file_object"

#include <cerrno>
#include <cstring>
#include <new>

#include "file/file.h"
#include "product/core/common/text.h"

namespace {

// A UTF-16 text node followed by the path words; each word is an offset into the node when
// smaller than the node's size, else the address of a catalogue text, 0 when absent.
template <int PathCount>
struct PathNode {
  Common::ErrorNode header;
  uint64_t paths[PathCount];
};

const char* StoredText(const Common::ErrorNode* node, uint64_t word) {
  if (word == 0) return nullptr;
  if (word < node->size) return reinterpret_cast<const char*>(node) + word;
  return reinterpret_cast<const char*>(static_cast<uintptr_t>(word));
}

const char* OnePathParam(const Common::ErrorNode* node, const char* name) {
  if (name == nullptr) return nullptr;
  const auto* n = reinterpret_cast<const PathNode<1>*>(node);
  if (std::strcmp(name, "path") == 0) return StoredText(node, n->paths[0]);
  return Common::DefaultGetAnsiParam(node, name);
}

const char* TwoPathParam(const Common::ErrorNode* node, const char* name) {
  if (name == nullptr) return nullptr;
  const auto* n = reinterpret_cast<const PathNode<2>*>(node);
  if (std::strcmp(name, "path1") == 0) return StoredText(node, n->paths[0]);
  if (std::strcmp(name, "path2") == 0) return StoredText(node, n->paths[1]);
  return Common::DefaultGetAnsiParam(node, name);
}

const char* OnePathNames(const Common::ErrorNode*) { return "path,$module"; }
const char* TwoPathNames(const Common::ErrorNode*) { return "path1,path2,$module"; }

// Nodes come from AllocateErrorNode and are copied by size; apart from the paths, the core's
// operations of a UTF-16 text node serve.
const Common::ErrorNodeOps kOnePathOps = {
    &Common::DefaultDestroy, &Common::DefaultClone,        &Common::DefaultGetWideMessage,
    &Common::DefaultGetNumberParam, &OnePathParam,         &Common::DefaultGetWideParam,
    &OnePathNames};
const Common::ErrorNodeOps kTwoPathOps = {
    &Common::DefaultDestroy, &Common::DefaultClone,        &Common::DefaultGetWideMessage,
    &Common::DefaultGetNumberParam, &TwoPathParam,         &Common::DefaultGetWideParam,
    &TwoPathNames};

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Where one text of a node goes: referenced when it lies in the catalogue, else copied.
struct TextPlan {
  const void* text;
  size_t bytes;  // bytes to copy, NUL included; 0 when referenced or absent
};

TextPlan PlanWide(const char16_t* text) {
  if (text == nullptr || Common::IsCatalogueText(text)) return {text, 0};
  return {text, (Common::UnalignedTextLength(text) + 1) * sizeof(char16_t)};
}

TextPlan PlanNarrow(const char* text) {
  if (text == nullptr || Common::IsCatalogueText(text)) return {text, 0};
  return {text, std::strlen(text) + 1};
}

// Stores the planned text behind the node at offset, or its address; returns the word.
uint64_t PlaceText(void* node, size_t& offset, const TextPlan& plan) {
  if (plan.text == nullptr) return 0;
  if (plan.bytes == 0) return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(plan.text));
  std::memcpy(static_cast<char*>(node) + offset, plan.text, plan.bytes);
  const uint64_t word = offset;
  offset += Align8(plan.bytes);
  return word;
}

template <int PathCount>
Common::Error MakePathNode(const Common::ErrorNodeOps& ops, uint32_t code, const char16_t* message,
                           const char* const (&paths)[PathCount], Common::ErrorLocation location) {
  const TextPlan messagePlan = PlanWide(message);
  TextPlan pathPlans[PathCount];
  size_t size = sizeof(PathNode<PathCount>) + Align8(messagePlan.bytes);
  for (int i = 0; i < PathCount; ++i) {
    pathPlans[i] = PlanNarrow(paths[i]);
    size += Align8(pathPlans[i].bytes);
  }
  void* memory = Common::AllocateErrorNode(size);
  if (memory == nullptr) {
    Common::ErrorNode* oom = Common::GetOutOfMemoryErrorNode();
    oom->refs.fetch_add(1);
    return Common::Error::Adopt(oom);
  }
  auto* node = new (memory) PathNode<PathCount>();
  node->header.refs.store(1);
  node->header.code = code;
  node->header.reason = nullptr;
  node->header.ops = &ops;
  node->header.location = location;
  node->header.size = static_cast<uint32_t>(size);
  size_t offset = sizeof(PathNode<PathCount>);
  node->header.message = PlaceText(memory, offset, messagePlan);
  for (int i = 0; i < PathCount; ++i) node->paths[i] = PlaceText(memory, offset, pathPlans[i]);
  return Common::Error::Adopt(&node->header);
}

struct Mapping {
  uint32_t code;
  Common::MessageId message;
};

// The code and message that errno names, or false to keep the caller's.
bool MapErrno(int value, uint32_t callerCode, Mapping& out) {
  switch (value) {
    case EPERM:
    case EACCES:
    case ETXTBSY:
      if (callerCode == FileError::kLockFailed) return false;
      out = {FileError::kAccessDenied, Common::Msg::kAccessFileDenied};
      return true;
    case ENOENT:
      out = {FileError::kNotFound, Common::Msg::kSpecifiedFileDoesNotExist};
      return true;
    case ENOMEM:
      out = {FileError::kOutOfMemory, Common::Msg::kNotEnoughMemoryCompleteOperation};
      return true;
    case EBUSY:
    case ENODEV:
    case ENOMEDIUM:
      out = {FileError::kDriveNotReady, Common::Msg::kDriveNotReady};
      return true;
    case EEXIST:
      out = {FileError::kAlreadyExists, Common::Msg::kFileFolderAlreadyExists};
      return true;
    case ENOSPC:
      out = {FileError::kDiskFull, Common::Msg::kDiskFull};
      return true;
    case EROFS:
      out = {FileError::kReadOnly, Common::Msg::kFileReadOnly};
      return true;
    case EOPNOTSUPP:
      out = {FileError::kNotSupported, Common::Msg::kOperationNotSupported};
      return true;
    default:
      return false;
  }
}

}  // namespace

Common::Error MakeFileError(uint32_t code, const char16_t* message, const char* path1,
                            const char* path2, Common::ErrorLocation location) {
  const int value = errno;
  Mapping mapped{};
  if (MapErrno(value, code, mapped)) {
    code = mapped.code;
    message = Common::LookupMessage(mapped.message);
  }
  Common::Error result;
  if (code != 0) {
    if (path1 == nullptr) {
      result = Common::MakeWideTextError(code, message, location);
    } else if (path2 == nullptr) {
      const char* const paths[1] = {path1};
      result = MakePathNode<1>(kOnePathOps, code, message, paths, location);
    } else {
      const char* const paths[2] = {path1, path2};
      result = MakePathNode<2>(kTwoPathOps, code, message, paths, location);
    }
  }
  Common::AddPosixError(result, value);
  errno = value;
  return result;
}
