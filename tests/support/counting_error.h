// An error node kind for tests that counts how many of its nodes were destroyed.
#pragma once

#include <atomic>
#include <new>

#include "product/core/common/error.h"

namespace testing_support {

inline std::atomic<int>& DestroyedCountingNodes() {
  static std::atomic<int> count{0};
  return count;
}

inline void DestroyCountingNode(Common::ErrorNode* node) {
  DestroyedCountingNodes().fetch_add(1);
  Common::DefaultDestroy(node);
}

inline const Common::ErrorNodeOps kCountingOps = {
    &DestroyCountingNode,          &Common::DefaultClone,        &Common::DefaultGetWideMessage,
    &Common::DefaultGetNumberParam, &Common::DefaultGetAnsiParam, &Common::DefaultGetWideParam,
    &Common::DefaultGetParamNames,
};

// A one-node error of the counting kind with the given code.
inline Common::Error MakeCountingError(uint32_t code) {
  void* storage = Common::AllocateErrorNode(sizeof(Common::ErrorNode));
  if (storage == nullptr) throw std::bad_alloc();
  auto* node = static_cast<Common::ErrorNode*>(storage);
  new (&node->refs) std::atomic<uint64_t>(1);
  node->code = code;
  node->reason = nullptr;
  node->ops = &kCountingOps;
  node->location = Common::ErrorLocation{0, nullptr, nullptr, 0};
  node->size = sizeof(Common::ErrorNode);
  node->message = 0;
  return Common::Error::Adopt(node);
}

}  // namespace testing_support
