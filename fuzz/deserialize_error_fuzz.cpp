// Reads arbitrary bytes as a serialized error chain, then checks that the chain it got
// answers every question without fault and that writing and reading it again is stable.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "product/core/common/error.h"

namespace {

std::vector<uint8_t> Serialize(const Common::Error& e) {
  Common::DynamicBuffer sink;
  Common::SerializeError(sink, e.head());
  return std::vector<uint8_t>(sink.Data(), sink.Data() + sink.Size());
}

// Asks every parameter the node names under all three types.
void AskParameters(const Common::ErrorNode* node) {
  const std::string names = node->ops->GetParamNames(node);
  size_t start = 0;
  while (start <= names.size()) {
    size_t comma = names.find(',', start);
    if (comma == std::string::npos) comma = names.size();
    const std::string name = names.substr(start, comma - start);
    (void)node->ops->GetNumberParam(node, name.c_str());
    if (const char* a = node->ops->GetAnsiParam(node, name.c_str())) (void)std::strlen(a);
    if (const char16_t* w = node->ops->GetWideParam(node, name.c_str())) {
      while (*w != 0) ++w;
    }
    start = comma + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > UINT32_MAX) return 0;
  Common::Error first = Common::DeserializeError(data, static_cast<uint32_t>(size));
  for (const Common::ErrorNode* n = first.head(); n != nullptr; n = n->reason) {
    Common::WString message;
    n->ops->GetMessage(message, n);
    AskParameters(n);
  }

  // Copy on write of a deserialized top node.
  Common::Error copy = first;
  Common::AttachReason(copy, Common::MakeCodeError(0x40001, Common::ErrorLocation{1, nullptr, nullptr, 0}));

  // Once written by the library, a chain reads back and writes again to the same bytes.
  const std::vector<uint8_t> once = Serialize(first);
  const Common::Error second = Common::DeserializeError(once.data(), static_cast<uint32_t>(once.size()));
  const std::vector<uint8_t> twice = Serialize(second);
  const Common::Error third = Common::DeserializeError(twice.data(), static_cast<uint32_t>(twice.size()));
  if (Serialize(third) != twice) std::abort();

  const uint32_t needed = Common::SerializeErrorSize(first, nullptr, 0);
  if (needed != once.size()) std::abort();
  return 0;
}
