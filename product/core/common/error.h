// Error objects: reference-counted chains of error nodes, and their serialized form.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "product/core/common/error_location.h"

namespace Common {

using WString = std::u16string;

struct ErrorNode;

// The operations of one kind of error node, in slot order.
struct ErrorNodeOps {
  void (*Destroy)(ErrorNode* node);
  ErrorNode* (*Clone)(const ErrorNode* node);  // copy with count 1 and no reason; null when out of memory
  void (*GetMessage)(WString& out, const ErrorNode* node);
  uint64_t (*GetNumberParam)(const ErrorNode* node, const char* name);
  const char* (*GetAnsiParam)(const ErrorNode* node, const char* name);
  const char16_t* (*GetWideParam)(const ErrorNode* node, const char* name);
  const char* (*GetParamNames)(const ErrorNode* node);
};

// The header that begins every node of every kind.
struct ErrorNode {
  std::atomic<uint64_t> refs;
  uint32_t code;
  ErrorNode* reason;
  const ErrorNodeOps* ops;
  ErrorLocation location;
  uint32_t size;     // bytes of the whole node; the posix kind keeps its errno here
  uint64_t message;  // < size: offset of the text inside the node; else its address; 0: none
};

constexpr uint32_t kModuleCore = 0;
constexpr uint32_t kPosixErrorCode = 0xFFF1;
constexpr uint32_t kOutOfMemoryCode = 0xFFF2;
constexpr const char* kModuleIdentifier = "schedule_glxa64_11523";

// The module of a code and the code within the module, as 32-bit values.
constexpr uint32_t HighWord(uint32_t v) { return v >> 16; }
constexpr uint32_t LowWord(uint32_t v) { return v & 0xFFFF; }

// The holder: no node means no error. Copies share the chain.
class Error {
 public:
  Error() noexcept = default;
  Error(const Error& other) noexcept;
  Error(Error&& other) noexcept;
  Error& operator=(const Error& other) noexcept;
  Error& operator=(Error&& other) noexcept;
  virtual ~Error();
  virtual void Nothing() const {}  // gives the class run-time type information

  ErrorNode* head() const { return head_; }
  explicit operator bool() const { return head_ != nullptr; }
  uint32_t Code() const { return head_ ? head_->code : 0; }
  WString Message() const;
  Error Reason() const;  // the next error of the chain
  uint64_t GetNumberParam(const char* name) const;
  const char* GetAnsiParam(const char* name) const;
  const char16_t* GetWideParam(const char* name) const;
  const char* GetParamNames() const;

  // Takes over a node reference the caller already owns.
  static Error Adopt(ErrorNode* node) noexcept;
  // Releases the holder's reference without touching the chain (for Adopt's reverse).
  ErrorNode* Release() noexcept;

 private:
  ErrorNode* head_ = nullptr;
};

// The one process-wide "no error".
const Error& EmptyError();

void ReleaseErrorChain(ErrorNode* node) noexcept;
void AssignError(Error& target, ErrorNode* head) noexcept;
void ClearWideString(WString& s);

// Constructors: code 0 gives no error; lack of memory gives the out-of-memory error.
void MakeCodeError(Error& out, uint32_t code, ErrorLocation location) noexcept;
void MakeTextError(Error& out, uint32_t code, const char* text, ErrorLocation location) noexcept;
void MakeWideTextError(Error& out, uint32_t code, const char16_t* text, ErrorLocation location) noexcept;
Error MakeCodeError(uint32_t code, ErrorLocation location) noexcept;
Error MakeTextError(uint32_t code, const char* text, ErrorLocation location) noexcept;
Error MakeWideTextError(uint32_t code, const char16_t* text, ErrorLocation location) noexcept;

// Adds a posix node (code 0xFFF1, the errno value as parameter "code") as the reason.
Error& AddPosixError(Error& error, int errno_value) noexcept;
void AppendPosixNode(Error& error, int errno_value, ErrorLocation location) noexcept;
// Makes reason's chain the reason of error's top node (copy on write when shared).
Error& AttachReason(Error& error, const Error& reason) noexcept;

ErrorNode* GetOutOfMemoryErrorNode() noexcept;
const char* InternString(const char* text);

// Reusable operations for error kinds of other layers. Nodes of every kind are allocated
// with AllocateErrorNode (null when out of memory, or when a test made it fail) and freed
// by DefaultDestroy.
void* AllocateErrorNode(size_t size) noexcept;
void DefaultDestroy(ErrorNode* node);
ErrorNode* DefaultClone(const ErrorNode* node);
void DefaultGetWideMessage(WString& out, const ErrorNode* node);
uint64_t DefaultGetNumberParam(const ErrorNode* node, const char* name);
const char* DefaultGetAnsiParam(const ErrorNode* node, const char* name);
const char16_t* DefaultGetWideParam(const ErrorNode* node, const char* name);
const char* DefaultGetParamNames(const ErrorNode* node);

// Test hook: makes the next `count` node allocations fail.
void FailNextNodeAllocations(int count) noexcept;

// ---- Serialized form ----

class Buffer {
 public:
  virtual bool Write(const void* data, size_t length) = 0;
  virtual void WriteAt(size_t position, const void* data, size_t length) = 0;
  virtual size_t Size() const = 0;
  virtual ~Buffer() = default;
};

class StaticBuffer final : public Buffer {
 public:
  StaticBuffer(uint8_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) {}
  StaticBuffer(const StaticBuffer&) = delete;
  StaticBuffer& operator=(const StaticBuffer&) = delete;
  bool Write(const void* data, size_t length) override;
  void WriteAt(size_t position, const void* data, size_t length) override;
  size_t Size() const override { return position_; }

 private:
  uint8_t* buffer_;
  size_t position_ = 0;
  size_t capacity_;
};

class DynamicBuffer final : public Buffer {
 public:
  DynamicBuffer() = default;
  DynamicBuffer(const DynamicBuffer&) = delete;
  DynamicBuffer& operator=(const DynamicBuffer&) = delete;
  ~DynamicBuffer() override;
  bool Write(const void* data, size_t length) override;
  void WriteAt(size_t position, const void* data, size_t length) override;
  size_t Size() const override { return size_; }
  uint8_t* Data() { return data_; }
  uint8_t* Take();  // the caller frees it with free()

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

void SerializeError(Buffer& sink, const ErrorNode* head);
uint32_t SerializeErrorSize(const Error& error, uint8_t* buffer, uint32_t capacity);
void DeserializeError(Error& out, const uint8_t* data, uint32_t size);
Error DeserializeError(const uint8_t* data, uint32_t size);
// In a node made by DeserializeError: the tagged value ('N', 'A' or 'W' and what follows it)
// of the first parameter called `name`, or null when it has none.
const uint8_t* FindParam(const ErrorNode* node, const char* name);

// Trace hook: no sink is registered; errors handed here at level >= 2 go nowhere.
void TraceError(uint32_t level, const Error& error);

}  // namespace Common
