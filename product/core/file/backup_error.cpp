// The backup's error kind: a UTF-16 text node followed by two UTF-16 text words, "path" and
// "name". Each word, like the message word, is an offset into the node when smaller than the
// node's size, else the address of a catalogue text, 0 when absent.
#define SCHEDULE_SOURCE_FILE "product/core/file/backup"

#include <cstring>
#include <new>

#include "product/core/file/backup.h"

namespace {

struct PathNameNode {
  Common::ErrorNode header;
  uint64_t path;
  uint64_t name;
};

const char16_t* StoredText(const Common::ErrorNode* node, uint64_t word) {
  if (word == 0) return nullptr;
  if (word < node->size) return reinterpret_cast<const char16_t*>(reinterpret_cast<const char*>(node) + word);
  return reinterpret_cast<const char16_t*>(static_cast<uintptr_t>(word));
}

const char16_t* PathNameParam(const Common::ErrorNode* node, const char* name) {
  if (name == nullptr) return nullptr;
  const auto* n = reinterpret_cast<const PathNameNode*>(node);
  if (std::strcmp(name, "path") == 0) return StoredText(node, n->path);
  if (std::strcmp(name, "name") == 0) return StoredText(node, n->name);
  return nullptr;
}

const char* PathNameNames(const Common::ErrorNode*) { return "path,name,$module"; }

// Destroy, Clone (a copy by size) and the message are the core's.
const Common::ErrorNodeOps kPathNameErrorOps = {
    &Common::DefaultDestroy,        &Common::DefaultClone,        &Common::DefaultGetWideMessage,
    &Common::DefaultGetNumberParam, &Common::DefaultGetAnsiParam, &PathNameParam,
    &PathNameNames};

size_t Align8(size_t n) { return (n + 7) & ~size_t(7); }

// Bytes to copy into the node, NUL included; 0 for a text that is referenced or absent.
size_t CopiedBytes(const char16_t* text) {
  if (text == nullptr || Common::IsCatalogueText(text)) return 0;
  size_t units = 0;
  while (text[units] != 0) ++units;
  return (units + 1) * sizeof(char16_t);
}

uint64_t PlaceText(void* node, size_t& offset, const char16_t* text, size_t bytes) {
  if (text == nullptr) return 0;
  if (bytes == 0) return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  std::memcpy(static_cast<char*>(node) + offset, text, bytes);
  const uint64_t word = offset;
  offset += Align8(bytes);
  return word;
}

}  // namespace

Common::Error MakePathNameError(uint32_t code, const char16_t* message, const char16_t* path,
                                const char16_t* name, Common::ErrorLocation location) {
  if (code == 0) return Common::Error();
  const size_t texts[3] = {CopiedBytes(message), CopiedBytes(path), CopiedBytes(name)};
  size_t size = sizeof(PathNameNode);
  for (size_t bytes : texts) size += Align8(bytes);
  void* memory = size <= UINT32_MAX ? Common::AllocateErrorNode(size) : nullptr;
  if (memory == nullptr) {
    Common::ErrorNode* oom = Common::GetOutOfMemoryErrorNode();
    oom->refs.fetch_add(1);
    return Common::Error::Adopt(oom);
  }
  auto* node = new (memory) PathNameNode();
  node->header.refs.store(1);
  node->header.code = code;
  node->header.reason = nullptr;
  node->header.ops = &kPathNameErrorOps;
  node->header.location = location;
  node->header.size = static_cast<uint32_t>(size);
  size_t offset = sizeof(PathNameNode);
  node->header.message = PlaceText(memory, offset, message, texts[0]);
  node->path = PlaceText(memory, offset, path, texts[1]);
  node->name = PlaceText(memory, offset, name, texts[2]);
  return Common::Error::Adopt(&node->header);
}
