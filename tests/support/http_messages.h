// Helpers for tests of the in-process HTTP classes: reading bodies and headers, making requests.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "http/http.h"
#include "product/core/common/error.h"
#include "product/core/common/text.h"

namespace testing_support {

// Every byte of the body as text.
inline std::string BodyText(const Http::Body& body) {
  const uint8_t* data = body.Data(std::numeric_limits<uint64_t>::max());
  if (data == nullptr) return std::string();
  return std::string(reinterpret_cast<const char*>(data), static_cast<size_t>(body.Size()));
}

using Pairs = std::vector<std::pair<std::string, std::string>>;

class PairCollector : public Http::HeaderVisitor {
 public:
  void Visit(const std::string& name, const std::string& value) override { pairs.emplace_back(name, value); }
  Pairs pairs;
};

// The pairs in the order Accept visits them.
template <typename Collection>
Pairs VisitedPairs(const Collection& collection) {
  PairCollector collector;
  collection.Accept(collector);
  return collector.pairs;
}

// A request of the method for the path text (no query), with the headers and the body text.
inline std::unique_ptr<Http::SimpleRequest> MakeRequest(Http::HttpMethod method, const std::string& path,
                                                        const std::string& body = std::string(),
                                                        const Http::HeaderPairs& headers = {}) {
  auto request = std::make_unique<Http::SimpleRequest>(headers, std::make_unique<Http::StringBody>(body));
  request->SetMethod(method);
  Http::UriPath uriPath;
  uriPath.path = path;
  request->GetUri().SetPath(uriPath);
  return request;
}

// The first node's message as UTF-8.
inline std::string MessageUtf8(const Common::Error& error) {
  std::string out;
  const std::u16string text = error.Message();
  Common::Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

}  // namespace testing_support
