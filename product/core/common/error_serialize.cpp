// The serialized form of error chains: byte sinks, the writer and the reader.
//
// Form: version byte 1, then per node: u32 code, u64 location hash, UTF-8 message + NUL,
// parameter records (name + NUL, tag 'A' | 'W' | 'N', value), the location fields "$file",
// "$func" and "$line" as records, and an empty name. Integers are little-endian.
#define SCHEDULE_SOURCE_FILE "product/core/common/error"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "product/core/common/error.h"
#include "product/core/common/text.h"

namespace Common {

// ---- Byte sinks ----

bool StaticBuffer::Write(const void* data, size_t length) {
  // The position advances by the full length even when bytes were cut off, so Size() ends up as
  // the space the whole output needs. With capacity 10 and position 8, writing 5 bytes stores 2
  // and moves the position to 13.
  WriteAt(position_, data, length);
  position_ += length;
  return true;
}

void StaticBuffer::WriteAt(size_t position, const void* data, size_t length) {
  // Returning for a position at or past the capacity also keeps the unsigned subtraction below
  // from wrapping. A null buffer stores nothing, which turns the sink into a pure byte counter.
  if (buffer_ == nullptr || position >= capacity_) return;
  const size_t n = length < capacity_ - position ? length : capacity_ - position;
  if (n == 0) return;
  if (data != nullptr) {
    std::memcpy(buffer_ + position, data, n);
  } else {
    std::memset(buffer_ + position, 0, n);
  }
}

DynamicBuffer::~DynamicBuffer() { std::free(data_); }

// Appends, growing by half or to the exact need if that is larger: a full 100-byte block asked for
// one more byte becomes 150, an empty buffer gets just `length`. `data` must not point into this
// buffer, since the old block is freed before the copy.
bool DynamicBuffer::Write(const void* data, size_t length) {
  if (length > std::numeric_limits<size_t>::max() - size_) throw std::bad_alloc();
  if (size_ + length > capacity_) {
    size_t grown = capacity_ + capacity_ / 2;
    if (grown < size_ + length) grown = size_ + length;
    // The new block is obtained before the old one is touched, so a throw leaves the contents as
    // they were.
    auto* block = static_cast<uint8_t*>(std::malloc(grown));
    if (block == nullptr) throw std::bad_alloc();
    if (size_ != 0) std::memcpy(block, data_, size_);
    std::free(data_);
    data_ = block;
    capacity_ = grown;
  }
  if (length != 0) WriteAt(size_, data, length);
  size_ += length;
  return true;
}

// Does no bounds check and never grows: the range must lie within the allocated block. Null `data`
// writes zeros, as in StaticBuffer.
void DynamicBuffer::WriteAt(size_t position, const void* data, size_t length) {
  if (length == 0) return;
  if (data != nullptr) {
    std::memcpy(data_ + position, data, length);
  } else {
    std::memset(data_ + position, 0, length);
  }
}

uint8_t* DynamicBuffer::Take() {
  // The members are reset so that the destructor does not free the block handed out, and the
  // buffer can be filled again from empty.
  uint8_t* data = data_;
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
  return data;
}

namespace {

// ---- Writer ----

template <typename T>
bool WriteLittleEndian(Buffer& sink, T value) {
  uint8_t bytes[sizeof(T)];
  // Shifting makes the byte order independent of the host: the 32-bit code 0xFFF1 becomes F1 FF 00
  // 00.
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  return sink.Write(bytes, sizeof bytes);
}

bool WriteText(Buffer& sink, const char* text, size_t length) {
  // Null data means zero bytes to a sink, so the second write is the terminating NUL.
  return sink.Write(text, length) && sink.Write(nullptr, 1);
}

bool WriteText(Buffer& sink, const std::string& text) {
  return sink.Write(text.c_str(), text.size() + 1);
}

// A record's name with its terminator and the tag: 7 bytes for the location fields.
bool WriteRecordHead(Buffer& sink, const char* name, size_t length, char tag) {
  return WriteText(sink, name, length) && sink.Write(&tag, 1);
}

// Finds a parameter's type by probing: narrow text first, then wide text, and a number if both are
// null. For a posix node "$module" is written as 'A' and "code" as 'N'; a name that no getter
// knows becomes 'N' with whatever GetNumberParam answers.
bool WriteParameter(Buffer& sink, const ErrorNode* node, const std::string& name) {
  const char* ansi = node->ops->GetAnsiParam(node, name.c_str());
  if (ansi != nullptr) {
    return WriteRecordHead(sink, name.data(), name.size(), 'A') &&
           WriteText(sink, ansi, std::strlen(ansi));
  }
  const char16_t* wide = node->ops->GetWideParam(node, name.c_str());
  if (wide != nullptr) {
    std::string utf8;
    const std::u16string text = ReadUnalignedText(wide);  // a parameter may lie at any offset
    Utf16ToUtf8(utf8, text.c_str());
    return WriteRecordHead(sink, name.data(), name.size(), 'W') && WriteText(sink, utf8);
  }
  return WriteRecordHead(sink, name.data(), name.size(), 'N') &&
         WriteLittleEndian<uint64_t>(sink, node->ops->GetNumberParam(node, name.c_str()));
}

bool WriteNode(Buffer& sink, const ErrorNode* node) {
  if (!WriteLittleEndian<uint32_t>(sink, node->code) ||
      !WriteLittleEndian<uint64_t>(sink, node->location.hash)) {
    return false;
  }
  WString message;
  node->ops->GetMessage(message, node);
  std::string utf8;
  Utf16ToUtf8(utf8, message.c_str());
  if (!WriteText(sink, utf8)) return false;

  const char* names = node->ops->GetParamNames(node);
  std::string name;
  // The loop also visits the final NUL, so the last name is written by the same branch as the
  // others: "code,$module" gives two records. Empty names are skipped because an empty name marks
  // the end of the records.
  for (const char* p = names ? names : "";; ++p) {
    if (*p == ',' || *p == '\0') {
      if (!name.empty() && !WriteParameter(sink, node, name)) return false;
      name.clear();
      if (*p == '\0') break;
    } else {
      name.push_back(*p);
    }
  }

  // Absent location fields are left out entirely; BuildNode starts from null, null and 0, so they
  // read back as absent.
  const ErrorLocation& loc = node->location;
  if (loc.file != nullptr && !(WriteRecordHead(sink, "$file", 5, 'A') &&
                               WriteText(sink, loc.file, std::strlen(loc.file)))) {
    return false;
  }
  if (loc.function != nullptr && !(WriteRecordHead(sink, "$func", 5, 'A') &&
                                   WriteText(sink, loc.function, std::strlen(loc.function)))) {
    return false;
  }
  if (loc.line != 0 && !(WriteRecordHead(sink, "$line", 5, 'N') &&
                         WriteLittleEndian<uint64_t>(sink, loc.line))) {
    return false;
  }
  return sink.Write(nullptr, 1);
}

// ---- The deserialized kind ----
//
// Node layout: header | u32 table[count + 1] | message (UTF-16, NUL) | names (NUL) | values.
// table[0] is the offset of the comma-joined names, table[1 + i] the offset of parameter i's
// tag, which its value follows: 'N' + u64, 'A' + text + NUL, 'W' + UTF-16 text + NUL unit.
// A 'W' tag is placed at an odd offset so that its UTF-16 text is 2-byte aligned.

uint32_t LoadU32(const uint8_t* p) {
  // Each byte is widened before shifting, so a high top byte does not land in the sign bit of an
  // int. Reading bytewise also allows any alignment.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint64_t LoadU64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadU32(p)) | static_cast<uint64_t>(LoadU32(p + 4)) << 32;
}

const uint8_t* NodeBytes(const ErrorNode* node) { return reinterpret_cast<const uint8_t*>(node); }

uint32_t TableEntry(const ErrorNode* node, size_t index) {
  uint32_t v;
  // Table entries are in host byte order, unlike the 'N' values, because BuildNode copies them
  // straight from its uint32_t vector.
  std::memcpy(&v, NodeBytes(node) + sizeof(ErrorNode) + 4 * index, sizeof v);
  return v;
}

size_t ParameterCount(const ErrorNode* node) {
  // The message starts right behind the table, so its offset gives the table's length. With an
  // 80-byte header and message offset 92, the table has 3 entries: the names and 2 parameters.
  return (node->message - sizeof(ErrorNode)) / 4 - 1;
}

void GetDeserializedMessage(WString& out, const ErrorNode* node) {
  out = ReadUnalignedText(NodeBytes(node) + node->message);
}

uint64_t GetDeserializedNumber(const ErrorNode* node, const char* name) {
  const uint8_t* value = FindParam(node, name);
  // A parameter of another type reads as 0 here and as null in the two text getters.
  // WriteParameter's probing relies on this to give each parameter its former tag when the node is
  // serialized again.
  return value != nullptr && *value == 'N' ? LoadU64(value + 1) : 0;
}

const char* GetDeserializedAnsi(const ErrorNode* node, const char* name) {
  const uint8_t* value = FindParam(node, name);
  return value != nullptr && *value == 'A' ? reinterpret_cast<const char*>(value + 1) : nullptr;
}

const char16_t* GetDeserializedWide(const ErrorNode* node, const char* name) {
  const uint8_t* value = FindParam(node, name);
  return value != nullptr && *value == 'W' ? reinterpret_cast<const char16_t*>(value + 1) : nullptr;
}

const char* GetDeserializedNames(const ErrorNode* node) {
  return reinterpret_cast<const char*>(NodeBytes(node) + TableEntry(node, 0));
}

// DefaultClone's plain byte copy suffices because the node refers to its own contents by offsets
// only, and its location names are interned rather than owned. The table's address also serves as
// the mark by which FindParam recognises this kind.
const ErrorNodeOps kDeserializedOps = {
    &DefaultDestroy,      &DefaultClone,          &GetDeserializedMessage, &GetDeserializedNumber,
    &GetDeserializedAnsi, &GetDeserializedWide,   &GetDeserializedNames,
};

// ---- Reader ----

enum class Field { kParameter, kFile, kFunction, kLine };

// One parsed record. The pointers refer to the input bytes, which must outlive it; BuildNode
// copies what it keeps.
struct Record {
  const uint8_t* name;
  size_t name_length;
  uint8_t tag;
  const uint8_t* value;  // behind the tag
  Field field;
};

bool IsName(const Record& r, const char* name) {
  return r.name_length == 5 && std::memcmp(r.name, name, 5) == 0;
}

// The tag counts as well as the name: a "$line" record holding text stays an ordinary parameter.
Field Classify(const Record& r) {
  if (r.tag == 'A' && IsName(r, "$file")) return Field::kFile;
  if (r.tag == 'A' && IsName(r, "$func")) return Field::kFunction;
  if (r.tag == 'N' && IsName(r, "$line")) return Field::kLine;
  return Field::kParameter;
}

// Validates the records that start at p; on success `records` holds them and *records_end
// points at the empty name that ends them. False when the records are damaged or cut short.
bool ScanRecords(const uint8_t* p, const uint8_t* end, std::vector<Record>& records,
                 const uint8_t** records_end) {
  for (;;) {
    if (p >= end) return false;
    if (*p == 0) {
      *records_end = p;
      return true;
    }
    const auto* name_end = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
    // At least the tag must follow the name's NUL. The value may still be empty space at `end`,
    // which the checks for each tag below reject.
    if (name_end == nullptr || end - name_end < 2) return false;
    Record r{p, size_t(name_end - p), name_end[1], name_end + 2, Field::kParameter};
    const uint8_t* next;
    switch (r.tag) {
      case 'N':
        if (end - r.value < 8) return false;
        next = r.value + 8;
        break;
      case 'A':
      case 'W': {
        const auto* z = static_cast<const uint8_t*>(std::memchr(r.value, 0, size_t(end - r.value)));
        if (z == nullptr) return false;
        next = z + 1;
        break;
      }
      default:
        // An unknown tag has no known length, so nothing behind it could be located.
        return false;
    }
    r.field = Classify(r);
    records.push_back(r);
    p = next;
  }
}

// Builds one deserialized node from validated records; null when a 'W' value is ill-formed
// or the node would not fit its 32-bit size word. Throws std::bad_alloc when out of memory.
ErrorNode* BuildNode(uint32_t code, uint64_t hash, const WString& message,
                     const std::vector<Record>& records) {
  // The table comes before the message and the values, so the parameters are counted first to know
  // its size. A second pass then appends the values.
  size_t count = 0;
  std::string names;
  for (const Record& r : records) {
    if (r.field != Field::kParameter) continue;
    if (count++ != 0) names.push_back(',');
    names.append(reinterpret_cast<const char*>(r.name), r.name_length);
  }

  ErrorLocation location{hash, nullptr, nullptr, 0};
  DynamicBuffer body;
  const uint64_t table_end = sizeof(ErrorNode) + 4 * (uint64_t(count) + 1);
  // Header and table are reserved as zeros and filled in once the offsets are known.
  body.Write(nullptr, table_end);
  body.Write(message.c_str(), (message.size() + 1) * sizeof(char16_t));
  std::vector<uint32_t> table;
  table.reserve(count + 1);
  // A value cut by this cast never reaches a node: the body only grows, so the final size check
  // would return null.
  table.push_back(static_cast<uint32_t>(body.Size()));
  body.Write(names.c_str(), names.size() + 1);

  WString wide;
  for (const Record& r : records) {
    const char* text = reinterpret_cast<const char*>(r.value);
    switch (r.field) {
      case Field::kFile:
        // The node stores only a pointer, so the name is interned to outlive the input. Location
        // fields skip the table push below, which keeps the entries in step with the joined names.
        location.file = InternString(text);
        continue;
      case Field::kFunction:
        location.function = InternString(text);
        continue;
      case Field::kLine:
        location.line = static_cast<uint32_t>(LoadU64(r.value));
        continue;
      case Field::kParameter:
        break;
    }
    // If the body is 120 bytes long, one zero byte is added, the tag goes to 121 and the text
    // starts at 122.
    if (r.tag == 'W' && body.Size() % 2 == 0) body.Write(nullptr, 1);
    if (body.Size() > UINT32_MAX) return nullptr;
    table.push_back(static_cast<uint32_t>(body.Size()));
    body.Write(&r.tag, 1);
    if (r.tag == 'N') {
      body.Write(r.value, 8);
    } else if (r.tag == 'A') {
      body.Write(r.value, std::strlen(text) + 1);
    } else {
      if (!Utf8ToUtf16(wide, text)) return nullptr;
      body.Write(wide.c_str(), (wide.size() + 1) * sizeof(char16_t));
    }
  }
  if (body.Size() > UINT32_MAX) return nullptr;

  for (size_t i = 0; i < table.size(); ++i) {
    body.WriteAt(sizeof(ErrorNode) + 4 * i, &table[i], 4);
  }
  const size_t size = body.Size();
  void* storage = AllocateErrorNode(size);
  // Lack of memory throws because null already means unusable data, which ReadChain treats as a
  // quiet end.
  if (storage == nullptr) throw std::bad_alloc();
  std::memcpy(storage, body.Data(), size);
  auto* node = static_cast<ErrorNode*>(storage);
  new (&node->refs) std::atomic<uint64_t>(1);
  node->code = code;
  node->reason = nullptr;
  node->ops = &kDeserializedOps;
  node->location = location;
  node->size = static_cast<uint32_t>(size);
  node->message = table_end;
  return node;
}

// Reads the chain into `chain`; ends quietly at the first node that cannot be read.
void ReadChain(Error& chain, const uint8_t* data, uint32_t size) {
  // 13 bytes are the version, a code and a hash. An empty chain serializes to the version byte
  // alone and so reads back as no error.
  if (size < 13 || data[0] != 1) return;
  const uint8_t* const end = data + size;
  const uint8_t* p = data + 1;
  ErrorNode* last = nullptr;
  std::vector<Record> records;
  // A zero code ends the chain, as does a remainder too short for code and hash.
  while (end - p >= 12 && LoadU32(p) != 0) {
    const uint8_t* text = p + 12;
    const auto* text_end = static_cast<const uint8_t*>(std::memchr(text, 0, size_t(end - text)));
    if (text_end == nullptr) return;
    WString message;
    // The conversion gets no length, so the NUL must have been found within the input first.
    if (!Utf8ToUtf16(message, reinterpret_cast<const char*>(text))) return;
    records.clear();
    const uint8_t* records_end = nullptr;
    if (!ScanRecords(text_end + 1, end, records, &records_end)) return;
    ErrorNode* node = BuildNode(LoadU32(p), LoadU64(p + 4), message, records);
    if (node == nullptr) return;
    // The first node goes to `chain` at once, so nodes already read are kept on damage and
    // released on an exception. Later nodes hand their single reference to the predecessor's
    // `reason`.
    if (last == nullptr) {
      chain = Error::Adopt(node);
    } else {
      last->reason = node;
    }
    last = node;
    p = records_end + 1;
  }
}

}  // namespace

const uint8_t* FindParam(const ErrorNode* node, const char* name) {
  // Other kinds have no offset table, so their bytes must not be read as one.
  if (node == nullptr || name == nullptr || node->ops != &kDeserializedOps) return nullptr;
  const size_t count = ParameterCount(node);
  const size_t wanted = std::strlen(name);
  const char* p = GetDeserializedNames(node);
  for (size_t index = 0; index < count; ++index) {
    const char* stop = std::strchr(p, ',');
    const size_t length = stop ? size_t(stop - p) : std::strlen(p);
    // Comparing lengths first keeps "code" from matching "code2". Entry 0 holds the names, hence
    // the index + 1.
    if (length == wanted && std::memcmp(p, name, length) == 0) {
      return NodeBytes(node) + TableEntry(node, index + 1);
    }
    if (stop == nullptr) break;
    p = stop + 1;
  }
  return nullptr;
}

void SerializeError(Buffer& sink, const ErrorNode* head) {
  const uint8_t version = 1;
  if (!sink.Write(&version, 1)) return;
  for (const ErrorNode* node = head; node != nullptr; node = node->reason) {
    if (!WriteNode(sink, node)) return;
  }
}

// Returns the size the full form needs, even if it exceeds `capacity`; a larger result means the
// output was cut. A call with a null buffer just measures.
uint32_t SerializeErrorSize(const Error& error, uint8_t* buffer, uint32_t capacity) {
  StaticBuffer sink(buffer, capacity);
  SerializeError(sink, error.head());
  return static_cast<uint32_t>(sink.Size());
}

void DeserializeError(Error& out, const uint8_t* data, uint32_t size) {
  // The chain is built aside, so `out` keeps its old value if reading throws. Otherwise it is
  // replaced, with no error when `data` is null or unreadable from the start.
  Error chain;
  if (data != nullptr) ReadChain(chain, data, size);
  out = std::move(chain);
}

Error DeserializeError(const uint8_t* data, uint32_t size) {
  Error chain;
  DeserializeError(chain, data, size);
  return chain;
}

}  // namespace Common
