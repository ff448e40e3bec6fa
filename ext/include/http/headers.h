// Header collections.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "http/non_copyable.h"

namespace Http {

using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// Receives name and value pairs.
class HeaderVisitor : private Common::NonCopyable {
 public:
  virtual ~HeaderVisitor();
  virtual void Visit(const std::string& name, const std::string& value) = 0;
};

class Headers : private Common::NonCopyable {
 public:
  virtual ~Headers();
  // Visits every pair once, in ascending byte order of the names.
  virtual void Accept(HeaderVisitor& visitor) const = 0;
  // Exact, case-sensitive lookup; value is left unchanged when the name is absent.
  virtual bool Get(const std::string& name, std::string& value) const = 0;
  // Inserts the pair or overwrites the value of the name.
  virtual void Set(const std::string& name, const std::string& value) = 0;
  // Inserts only when the name is absent; false (and nothing changed) otherwise.
  virtual bool Add(const std::string& name, const std::string& value) = 0;
  // The same as Set.
  virtual void Replace(const std::string& name, const std::string& value) = 0;
};

// Unique names compared byte by byte.
class StdMapHeaders : public Headers, private HeaderVisitor {
 public:
  StdMapHeaders();
  // Stores the pairs in order; a later pair of an equal name overwrites the earlier value.
  explicit StdMapHeaders(const HeaderPairs& pairs);
  ~StdMapHeaders() override;

  void Accept(HeaderVisitor& visitor) const override;
  bool Get(const std::string& name, std::string& value) const override;
  void Set(const std::string& name, const std::string& value) override;
  bool Add(const std::string& name, const std::string& value) override;
  void Replace(const std::string& name, const std::string& value) override;

  // Copies every pair of the other collection into this one, overwriting equal names.
  void CopyFrom(const Headers& other);

 private:
  void Visit(const std::string& name, const std::string& value) override;

  std::map<std::string, std::string> values_;
};

}  // namespace Http
