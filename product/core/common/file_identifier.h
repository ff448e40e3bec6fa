// File identifiers: opaque, copyable tokens of one directory entry, handed out by a
// directory iterator and accepted by the directory kind that made them.
#pragma once

#include <cstdint>

class file_identifier {
 public:
  file_identifier() noexcept = default;
  file_identifier(const file_identifier&) = delete;
  file_identifier& operator=(const file_identifier&) = delete;
  virtual ~file_identifier();
  // A new identifier of the same kind and contents, owned by the caller (delete it);
  // null when memory is exhausted.
  virtual file_identifier* Clone() const = 0;
};

// The identifier of the POSIX directories: a shared, immutable body holding the entry's UTF-16
// name and an optional byte blob (for POSIX directories the NUL-terminated native name).
// Identifiers sharing one body may be cloned, read and destroyed on different threads.
class the_identifier : public file_identifier {
 public:
  // A null name counts as the empty name. An empty name without blob allocates nothing.
  // Raises std::bad_alloc when the body cannot be allocated.
  the_identifier(const char16_t* name, const void* blob, uint32_t blobSize);
  ~the_identifier() override;
  // Shares the body; copies nothing.
  the_identifier* Clone() const override;

  const char16_t* Name() const noexcept;
  // Null when the identifier has no blob.
  const unsigned char* Blob() const noexcept;

  struct Body;

 private:
  explicit the_identifier(Body* body) noexcept : body_(body) {}
  Body* body_;
};
