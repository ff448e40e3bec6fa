// Error objects: the holder, node allocation and release, the built-in node kinds,
// chaining of reasons and the interned names of deserialized locations.
#define SCHEDULE_SOURCE_FILE "product/core/common/error"

#include "product/core/common/error.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "product/core/common/message.h"
#include "product/core/common/text.h"

namespace Common {
namespace {

// ---- Node storage ----

std::atomic<int> g_failing_allocations{0};

// Consumes one pending simulated failure; true when this allocation must fail.
bool TakeSimulatedFailure() noexcept {
  int pending = g_failing_allocations.load();
  while (pending > 0) {
    if (g_failing_allocations.compare_exchange_weak(pending, pending - 1)) return true;
  }
  return false;
}

// Fills the header of freshly allocated storage; the reference count starts at `refs`.
ErrorNode* ConstructHeader(void* storage, uint64_t refs, uint32_t code, const ErrorNodeOps* ops,
                           const ErrorLocation& location, uint32_t size,
                           uint64_t message) noexcept {
  auto* node = static_cast<ErrorNode*>(storage);
  new (&node->refs) std::atomic<uint64_t>(refs);
  node->code = code;
  node->reason = nullptr;
  node->ops = ops;
  node->location = location;
  node->size = size;
  node->message = message;
  return node;
}

// Allocates `size` bytes and copies them from `node`; the copy has one reference, no reason.
// The reference count is not copied: other holders may be changing it meanwhile.
ErrorNode* CopyNode(const ErrorNode* node, size_t size) noexcept {
  constexpr size_t kBody = offsetof(ErrorNode, code);
  void* storage = AllocateErrorNode(size);
  if (storage == nullptr) return nullptr;
  std::memcpy(static_cast<unsigned char*>(storage) + kBody,
              reinterpret_cast<const unsigned char*>(node) + kBody, size - kBody);
  auto* copy = static_cast<ErrorNode*>(storage);
  new (&copy->refs) std::atomic<uint64_t>(1);
  copy->reason = nullptr;
  return copy;
}

ErrorNode* AddReference(ErrorNode* node) noexcept {
  if (node != nullptr) node->refs.fetch_add(1);
  return node;
}

// ---- Messages ----

const void* MessageAddress(const ErrorNode* node) noexcept {
  if (node->message == 0) return nullptr;
  if (node->message < node->size) return reinterpret_cast<const unsigned char*>(node) + node->message;
  return reinterpret_cast<const void*>(static_cast<uintptr_t>(node->message));
}

void WidenBytes(WString& out, const char* text) {
  ClearWideString(out);
  if (text == nullptr) return;
  for (const auto* p = reinterpret_cast<const unsigned char*>(text); *p != 0; ++p) out.push_back(*p);
}

void GetNoMessage(WString& out, const ErrorNode*) { ClearWideString(out); }

void GetAnsiMessage(WString& out, const ErrorNode* node) {
  WidenBytes(out, static_cast<const char*>(MessageAddress(node)));
}

const char* SystemErrorText(int value, char* buffer, size_t size) {
  // Both forms of strerror_r: the GNU one answers a text, the POSIX one a status.
  struct Pick {
    static const char* From(const char* text, const char*) { return text; }
    static const char* From(int status, const char* buf) { return status == 0 ? buf : nullptr; }
  };
  buffer[0] = '\0';
  return Pick::From(strerror_r(value, buffer, size), buffer);
}

// ---- The posix kind: the errno value lives in the size word ----

int PosixValue(const ErrorNode* node) { return static_cast<int>(node->size); }

ErrorNode* ClonePosix(const ErrorNode* node) { return CopyNode(node, sizeof(ErrorNode)); }

void GetPosixMessage(WString& out, const ErrorNode* node) {
  char buffer[256];
  WidenBytes(out, SystemErrorText(PosixValue(node), buffer, sizeof buffer));
}

uint64_t GetPosixNumberParam(const ErrorNode* node, const char* name) {
  if (name != nullptr && std::strcmp(name, "code") == 0) {
    return static_cast<uint32_t>(PosixValue(node));
  }
  return DefaultGetNumberParam(node, name);
}

const char* GetPosixParamNames(const ErrorNode*) { return "code,$module"; }

// ---- The code-only kind and the static out-of-memory node ----

void DestroyCodeOnly(ErrorNode* node);

const ErrorNodeOps kCodeOnlyOps = {
    &DestroyCodeOnly,     &DefaultClone,        &GetNoMessage,         &DefaultGetNumberParam,
    &DefaultGetAnsiParam, &DefaultGetWideParam, &DefaultGetParamNames,
};

const ErrorNodeOps kAnsiTextOps = {
    &DefaultDestroy,      &DefaultClone,        &GetAnsiMessage,       &DefaultGetNumberParam,
    &DefaultGetAnsiParam, &DefaultGetWideParam, &DefaultGetParamNames,
};

const ErrorNodeOps kWideTextOps = {
    &DefaultDestroy,      &DefaultClone,        &DefaultGetWideMessage, &DefaultGetNumberParam,
    &DefaultGetAnsiParam, &DefaultGetWideParam, &DefaultGetParamNames,
};

const ErrorNodeOps kPosixOps = {
    &DefaultDestroy,      &ClonePosix,          &GetPosixMessage,   &GetPosixNumberParam,
    &DefaultGetAnsiParam, &DefaultGetWideParam, &GetPosixParamNames,
};

// One reference is held from the start and never dropped, so the node is never destroyed.
ErrorNode g_out_of_memory = {
    {1}, kOutOfMemoryCode, nullptr, &kCodeOnlyOps, {0, nullptr, nullptr, 0}, sizeof(ErrorNode), 0,
};

void DestroyCodeOnly(ErrorNode* node) {
  if (node != &g_out_of_memory) DefaultDestroy(node);
}

// ---- Constructors ----

// Builds a node with `extra` bytes of text behind the header, copied from `text`
// (or referenced when it lies in the catalogue). Falls back to the out-of-memory node.
ErrorNode* NewNode(uint32_t code, const ErrorNodeOps* ops, const ErrorLocation& location,
                   const void* text, size_t text_bytes) noexcept {
  uint64_t message = 0;
  size_t size = sizeof(ErrorNode);
  const bool copy = text != nullptr && !IsCatalogueText(text);
  if (text != nullptr && !copy) {
    message = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(text));
  } else if (copy) {
    if (text_bytes > UINT32_MAX - sizeof(ErrorNode)) return AddReference(&g_out_of_memory);
    message = sizeof(ErrorNode);
    size += text_bytes;
  }
  void* storage = AllocateErrorNode(size);
  if (storage == nullptr) return AddReference(&g_out_of_memory);
  if (copy) std::memcpy(static_cast<unsigned char*>(storage) + sizeof(ErrorNode), text, text_bytes);
  return ConstructHeader(storage, 1, code, ops, location, static_cast<uint32_t>(size), message);
}

// Gives `error`'s top node the chain `reason` as its reason; takes over one reference on
// `reason`, which is dropped again when the change cannot be made.
void AttachOwnedReason(Error& error, ErrorNode* reason) noexcept {
  ErrorNode* top = error.head();
  if (top == nullptr) {
    error = Error::Adopt(reason);
    return;
  }
  if (top->refs.load() == 1) {
    ErrorNode* former = top->reason;
    top->reason = reason;
    ReleaseErrorChain(former);
    return;
  }
  ErrorNode* clone = top->ops->Clone(top);
  if (clone == nullptr) {
    ReleaseErrorChain(reason);
    return;
  }
  clone->reason = reason;
  error = Error::Adopt(clone);
}

// ---- Interned names ----

struct StringLess {
  bool operator()(const char* a, const char* b) const { return std::strcmp(a, b) < 0; }
};

class InternedNames {
 public:
  InternedNames() = default;
  InternedNames(const InternedNames&) = delete;
  InternedNames& operator=(const InternedNames&) = delete;
  ~InternedNames() {
    for (const char* s : names_) std::free(const_cast<char*>(s));
  }

  const char* Intern(const char* text) {
    std::lock_guard<std::recursive_mutex> lock(mutex_);
    auto found = names_.find(text);
    if (found != names_.end()) return *found;
    const size_t bytes = std::strlen(text) + 1;
    auto* copy = static_cast<char*>(std::malloc(bytes));
    if (copy == nullptr) throw std::bad_alloc();
    std::memcpy(copy, text, bytes);
    try {
      names_.insert(copy);
    } catch (...) {
      std::free(copy);
      throw;
    }
    return copy;
  }

 private:
  std::recursive_mutex mutex_;
  std::set<const char*, StringLess> names_;
};

InternedNames& Names() {
  static InternedNames names;
  return names;
}

const Error& SharedEmptyError() {
  static const Error empty;
  return empty;
}

// Both are created when the library is loaded (and on first use, should another unit's
// static initialisation get there first).
[[maybe_unused]] const Error& g_empty_at_load = SharedEmptyError();
[[maybe_unused]] const InternedNames& g_names_at_load = Names();

}  // namespace

// ---- Holder ----

Error::Error(const Error& other) noexcept : head_(AddReference(other.head_)) {}

Error::Error(Error&& other) noexcept : head_(other.head_) { other.head_ = nullptr; }

Error& Error::operator=(const Error& other) noexcept {
  AssignError(*this, other.head_);
  return *this;
}

Error& Error::operator=(Error&& other) noexcept {
  if (this != &other) {
    ErrorNode* former = head_;
    head_ = other.head_;
    other.head_ = nullptr;
    ReleaseErrorChain(former);
  }
  return *this;
}

Error::~Error() { ReleaseErrorChain(head_); }

WString Error::Message() const {
  WString text;
  if (head_ != nullptr) head_->ops->GetMessage(text, head_);
  return text;
}

Error Error::Reason() const {
  if (head_ == nullptr) return Error();
  return Adopt(AddReference(head_->reason));
}

uint64_t Error::GetNumberParam(const char* name) const {
  return head_ ? head_->ops->GetNumberParam(head_, name) : 0;
}

const char* Error::GetAnsiParam(const char* name) const {
  return head_ ? head_->ops->GetAnsiParam(head_, name) : nullptr;
}

const char16_t* Error::GetWideParam(const char* name) const {
  return head_ ? head_->ops->GetWideParam(head_, name) : nullptr;
}

const char* Error::GetParamNames() const { return head_ ? head_->ops->GetParamNames(head_) : ""; }

Error Error::Adopt(ErrorNode* node) noexcept {
  Error e;
  e.head_ = node;
  return e;
}

ErrorNode* Error::Release() noexcept {
  ErrorNode* node = head_;
  head_ = nullptr;
  return node;
}

const Error& EmptyError() { return SharedEmptyError(); }

void ReleaseErrorChain(ErrorNode* node) noexcept {
  while (node != nullptr) {
    if (node->refs.fetch_sub(1) != 1) return;
    ErrorNode* next = node->reason;
    node->ops->Destroy(node);
    node = next;
  }
}

void AssignError(Error& target, ErrorNode* head) noexcept {
  target = Error::Adopt(AddReference(head));
}

void ClearWideString(WString& s) { s.clear(); }

// ---- Constructors ----

void MakeCodeError(Error& out, uint32_t code, ErrorLocation location) noexcept {
  out = Error();
  if (code == 0) return;
  out = Error::Adopt(NewNode(code, &kCodeOnlyOps, location, nullptr, 0));
}

void MakeTextError(Error& out, uint32_t code, const char* text, ErrorLocation location) noexcept {
  out = Error();
  if (code == 0) return;
  const size_t bytes = text ? std::strlen(text) + 1 : 0;
  out = Error::Adopt(NewNode(code, &kAnsiTextOps, location, text, bytes));
}

void MakeWideTextError(Error& out, uint32_t code, const char16_t* text,
                       ErrorLocation location) noexcept {
  out = Error();
  if (code == 0) return;
  // A catalogue text may lie at an odd offset of the image.
  const size_t bytes = text ? (UnalignedTextLength(text) + 1) * sizeof(char16_t) : 0;
  out = Error::Adopt(NewNode(code, &kWideTextOps, location, text, bytes));
}

Error MakeCodeError(uint32_t code, ErrorLocation location) noexcept {
  Error e;
  MakeCodeError(e, code, location);
  return e;
}

Error MakeTextError(uint32_t code, const char* text, ErrorLocation location) noexcept {
  Error e;
  MakeTextError(e, code, text, location);
  return e;
}

Error MakeWideTextError(uint32_t code, const char16_t* text, ErrorLocation location) noexcept {
  Error e;
  MakeWideTextError(e, code, text, location);
  return e;
}

// ---- Chaining ----

Error& AddPosixError(Error& error, int errno_value) noexcept {
  AppendPosixNode(error, errno_value, ERROR_LOCATION("product/core/common/error", "AddPosixError", 346));
  return error;
}

void AppendPosixNode(Error& error, int errno_value, ErrorLocation location) noexcept {
  ErrorNode* node;
  void* storage = AllocateErrorNode(sizeof(ErrorNode));
  if (storage == nullptr) {
    node = AddReference(&g_out_of_memory);
  } else {
    node = ConstructHeader(storage, 1, kPosixErrorCode, &kPosixOps, location,
                           static_cast<uint32_t>(errno_value), 0);
  }
  AttachOwnedReason(error, node);
}

Error& AttachReason(Error& error, const Error& reason) noexcept {
  // The reference is taken before the top node's count is looked at, so attaching a chain
  // that holds the top node itself clones it instead of closing a cycle.
  AttachOwnedReason(error, AddReference(reason.head()));
  return error;
}

ErrorNode* GetOutOfMemoryErrorNode() noexcept { return &g_out_of_memory; }

const char* InternString(const char* text) {
  if (text == nullptr) return nullptr;
  return Names().Intern(text);
}

// ---- Reusable operations ----

void* AllocateErrorNode(size_t size) noexcept {
  if (size < sizeof(ErrorNode) || TakeSimulatedFailure()) return nullptr;
  return std::malloc(size);
}

void DefaultDestroy(ErrorNode* node) { std::free(node); }

ErrorNode* DefaultClone(const ErrorNode* node) { return CopyNode(node, node->size); }

void DefaultGetWideMessage(WString& out, const ErrorNode* node) {
  ClearWideString(out);
  if (const void* text = MessageAddress(node)) out = ReadUnalignedText(text);
}

uint64_t DefaultGetNumberParam(const ErrorNode*, const char*) { return 0; }

const char* DefaultGetAnsiParam(const ErrorNode*, const char* name) {
  if (name != nullptr && std::strcmp(name, "$module") == 0) return kModuleIdentifier;
  return nullptr;
}

const char16_t* DefaultGetWideParam(const ErrorNode*, const char*) { return nullptr; }

const char* DefaultGetParamNames(const ErrorNode*) { return "$module"; }

void FailNextNodeAllocations(int count) noexcept { g_failing_allocations.store(count > 0 ? count : 0); }

void TraceError(uint32_t, const Error&) {}

}  // namespace Common
