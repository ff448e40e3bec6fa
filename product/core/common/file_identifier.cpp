// File identifiers: the shared, immutable name-and-blob body of the POSIX identifier.
#include "product/core/common/file_identifier.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

// One heap block: this header, the name with its NUL, then the blob bytes.
struct the_identifier::Body {
  std::atomic<uint64_t> refs;
  const unsigned char* blob;
  char16_t* Name() { return reinterpret_cast<char16_t*>(this + 1); }
};

namespace {

// Shared by every identifier with an empty name and no blob; its first reference is never
// dropped, so it is never freed.
struct EmptyBody {
  the_identifier::Body body;
  char16_t name[1];
};
EmptyBody g_emptyBody = {{{1}, nullptr}, {0}};

void Retain(the_identifier::Body* body) { body->refs.fetch_add(1); }

void ReleaseBody(the_identifier::Body* body) {
  if (body->refs.fetch_sub(1) == 1) {
    body->~Body();
    std::free(body);
  }
}

}  // namespace

file_identifier::~file_identifier() = default;

the_identifier::the_identifier(const char16_t* name, const void* blob, uint32_t blobSize) {
  if (name == nullptr) name = u"";
  size_t units = 0;
  while (name[units] != 0) ++units;
  if (units == 0 && blobSize == 0) {
    Retain(&g_emptyBody.body);
    body_ = &g_emptyBody.body;
    return;
  }
  const size_t nameBytes = (units + 1) * sizeof(char16_t);
  void* memory = std::malloc(sizeof(Body) + nameBytes + blobSize);
  if (memory == nullptr) throw std::bad_alloc();
  Body* body = new (memory) Body{{1}, nullptr};
  std::memcpy(body->Name(), name, nameBytes);
  if (blobSize > 0) {
    unsigned char* bytes = reinterpret_cast<unsigned char*>(body->Name()) + nameBytes;
    if (blob != nullptr) {
      std::memcpy(bytes, blob, blobSize);
    } else {
      std::memset(bytes, 0, blobSize);
    }
    body->blob = bytes;
  }
  body_ = body;
}

the_identifier::~the_identifier() { ReleaseBody(body_); }

the_identifier* the_identifier::Clone() const {
  auto* copy = new (std::nothrow) the_identifier(body_);
  if (copy != nullptr) Retain(body_);
  return copy;
}

const char16_t* the_identifier::Name() const noexcept { return body_->Name(); }

const unsigned char* the_identifier::Blob() const noexcept { return body_->blob; }
