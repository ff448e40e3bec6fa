// A request whose URI has a query collection that holds values (the library's own collection
// never does), for route tests that read query parameters.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "http/http.h"

namespace testing_support {

// A query collection that holds values, which the library's own never does.
class ValueQuery : public Http::UriQuery {
 public:
  void Accept(Http::HeaderVisitor& visitor) const override {
    for (const auto& [name, value] : values) visitor.Visit(name, value);
  }
  bool Get(const std::string& name, std::string& value) const override {
    auto it = values.find(name);
    if (it == values.end()) return false;
    value = it->second;
    return true;
  }
  void Set(const std::string& name, const std::string& value) override { values[name] = value; }
  bool Add(const std::string& name, const std::string& value) override { return values.emplace(name, value).second; }
  std::map<std::string, std::string> values;
};

// A URI with such a query collection; everything else is a SimpleUri's.
class ValueQueryUri : public Http::Uri {
 public:
  std::string GetScheme() const override { return inner.GetScheme(); }
  void SetScheme(const std::string& v) override { inner.SetScheme(v); }
  Http::UriAuthority GetAuthority() const override { return inner.GetAuthority(); }
  void SetAuthority(const Http::UriAuthority& v) override { inner.SetAuthority(v); }
  Http::UriPath GetPath() const override { return inner.GetPath(); }
  void SetPath(const Http::UriPath& v) override { inner.SetPath(v); }
  std::string GetRawQuery() const override { return inner.GetRawQuery(); }
  void SetRawQuery(const std::string& v) override { inner.SetRawQuery(v); }
  void AddQuery(const std::string& v) override { inner.AddQuery(v); }
  Http::UriQuery& GetQuery() override { return query; }
  const Http::UriQuery& GetQuery() const override { return query; }
  std::string GetFragment() const override { return inner.GetFragment(); }
  void SetFragment(const std::string& v) override { inner.SetFragment(v); }
  Http::SimpleUri inner;
  ValueQuery query;
};

// A request that carries a ValueQueryUri; everything else is a SimpleRequest's.
class ValueQueryRequest : public Http::Request {
 public:
  explicit ValueQueryRequest(std::unique_ptr<Http::SimpleRequest> request) : inner(std::move(request)) {
    uri.SetPath(inner->GetUri().GetPath());
  }
  uint64_t GetNumber() const override { return inner->GetNumber(); }
  void SetNumber(uint64_t v) override { inner->SetNumber(v); }
  std::string GetText() const override { return inner->GetText(); }
  void SetText(const std::string& v) override { inner->SetText(v); }
  uint8_t GetOption() const override { return inner->GetOption(); }
  void SetOption(uint8_t v) override { inner->SetOption(v); }
  Http::HttpMethod GetMethod() const override { return inner->GetMethod(); }
  void SetMethod(Http::HttpMethod v) override { inner->SetMethod(v); }
  Http::Uri& GetUri() override { return uri; }
  Http::Headers& GetHeaders() override { return inner->GetHeaders(); }
  const Http::Uri& GetUri() const override { return uri; }
  const Http::Headers& GetHeaders() const override { return inner->GetHeaders(); }
  Http::Body* GetBody() const override { return inner->GetBody(); }
  void SetBody(std::unique_ptr<Http::Body> body) override { inner->SetBody(std::move(body)); }
  std::unique_ptr<Http::SimpleRequest> inner;
  ValueQueryUri uri;
};

}  // namespace testing_support
