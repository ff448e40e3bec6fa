// URIs and their (empty) query collection.
#include "http/uri.h"

namespace Http {

// Keeps the parts of a URI as separate values that are stored and returned without parsing,
// validation or escaping. The query exists as raw text, which AddQuery extends, and the collection
// behind GetQuery is a fixed empty one that the raw text never reaches.
UriQuery::~UriQuery() = default;

StdMapUriQuery::StdMapUriQuery() = default;
StdMapUriQuery::~StdMapUriQuery() = default;

// There are no entries, so the visitor is not called.
void StdMapUriQuery::Accept(HeaderVisitor&) const {}
bool StdMapUriQuery::Get(const std::string&, std::string&) const { return false; }
void StdMapUriQuery::Set(const std::string&, const std::string&) {}
// False tells the caller that nothing was inserted.
bool StdMapUriQuery::Add(const std::string&, const std::string&) { return false; }

Uri::~Uri() = default;

SimpleUri::SimpleUri() = default;
SimpleUri::~SimpleUri() = default;

std::string SimpleUri::GetScheme() const { return scheme_; }
void SimpleUri::SetScheme(const std::string& scheme) { scheme_ = scheme; }
UriAuthority SimpleUri::GetAuthority() const { return authority_; }
void SimpleUri::SetAuthority(const UriAuthority& authority) { authority_ = authority; }
UriPath SimpleUri::GetPath() const { return path_; }
void SimpleUri::SetPath(const UriPath& path) { path_ = path; }
std::string SimpleUri::GetRawQuery() const { return rawQuery_; }
void SimpleUri::SetRawQuery(const std::string& query) { rawQuery_ = query; }

// Joins the parts with '&', leaving it out before the first: "a=1" and then "b=2" give "a=1&b=2".
// The text is appended as it is, so the caller must have escaped it.
void SimpleUri::AddQuery(const std::string& text) {
  if (!rawQuery_.empty()) rawQuery_ += '&';
  rawQuery_ += text;
}

// To read the query text, use GetRawQuery.
UriQuery& SimpleUri::GetQuery() { return query_; }
const UriQuery& SimpleUri::GetQuery() const { return query_; }
std::string SimpleUri::GetFragment() const { return fragment_; }
void SimpleUri::SetFragment(const std::string& fragment) { fragment_ = fragment; }

}  // namespace Http
