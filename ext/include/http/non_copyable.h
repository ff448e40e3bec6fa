// The empty base that forbids copying its derived classes.
#pragma once

namespace Common {

// Derive from it non-publicly. Derived classes may still define moves of their own.
class NonCopyable {
 protected:
  NonCopyable() = default;
  ~NonCopyable() = default;

 public:
  NonCopyable(const NonCopyable&) = delete;
  NonCopyable& operator=(const NonCopyable&) = delete;
};

}  // namespace Common
