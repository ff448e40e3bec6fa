// Header collections over an ordered map of unique names.
#include "http/headers.h"

namespace Http {

// Stores headers as one value per name and copies between collections through the visitor
// interface: the source's Accept calls Visit on the target, which stores each pair with Set. Set
// overwrites and Add does not, so the choice between them decides which value wins for a repeated
// name.
HeaderVisitor::~HeaderVisitor() = default;
Headers::~Headers() = default;

StdMapHeaders::StdMapHeaders() = default;

StdMapHeaders::StdMapHeaders(const HeaderPairs& pairs) {
  // With a name given twice, the later pair wins.
  for (const auto& pair : pairs) Set(pair.first, pair.second);
}

StdMapHeaders::~StdMapHeaders() = default;

void StdMapHeaders::Accept(HeaderVisitor& visitor) const {
  for (const auto& pair : values_) visitor.Visit(pair.first, pair.second);
}

bool StdMapHeaders::Get(const std::string& name, std::string& value) const {
  const auto found = values_.find(name);
  if (found == values_.end()) return false;
  value = found->second;
  return true;
}

void StdMapHeaders::Set(const std::string& name, const std::string& value) { values_[name] = value; }

bool StdMapHeaders::Add(const std::string& name, const std::string& value) {
  // An existing name keeps its value and the answer is false: after Set("A", "1"), Add("A", "2")
  // changes nothing.
  return values_.emplace(name, value).second;
}

void StdMapHeaders::Replace(const std::string& name, const std::string& value) { Set(name, value); }

void StdMapHeaders::CopyFrom(const Headers& other) {
  // Visiting itself would write to the map while Accept iterates over it.
  if (&other == this) return;
  // This merges: names that the other collection lacks stay as they are.
  other.Accept(static_cast<HeaderVisitor&>(*this));
}

void StdMapHeaders::Visit(const std::string& name, const std::string& value) { Set(name, value); }

}  // namespace Http
