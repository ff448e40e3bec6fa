// Request targets: a URI with its parts and its query collection.
#pragma once

#include <cstdint>
#include <string>

#include "http/headers.h"
#include "http/non_copyable.h"

namespace Http {

struct UriAuthority {
  std::string user;      // carried; nothing fills or reads it
  std::string password;  // carried; nothing fills or reads it
  std::string host;
  int32_t port = 0;
};

struct UriPath {
  std::string path;       // from the first '/' up to, not including, the '?'
  std::string decoded;    // carried; nothing fills or reads it
  std::string directory;  // carried; nothing fills or reads it
  std::string file;       // carried; nothing fills or reads it
  std::string extension;  // carried; nothing fills or reads it
};

// Query parameters as name and value pairs; visitors are those of the headers.
class UriQuery : private Common::NonCopyable {
 public:
  virtual ~UriQuery();
  virtual void Accept(HeaderVisitor& visitor) const = 0;
  virtual bool Get(const std::string& name, std::string& value) const = 0;
  virtual void Set(const std::string& name, const std::string& value) = 0;
  virtual bool Add(const std::string& name, const std::string& value) = 0;
};

// Holds no parameter: Get always answers false, Set and Add change nothing. Parameters are
// never parsed out of the raw query.
class StdMapUriQuery : public UriQuery {
 public:
  StdMapUriQuery();
  ~StdMapUriQuery() override;

  void Accept(HeaderVisitor& visitor) const override;
  bool Get(const std::string& name, std::string& value) const override;
  void Set(const std::string& name, const std::string& value) override;
  bool Add(const std::string& name, const std::string& value) override;
};

// Getters answer copies, setters store copies.
class Uri : private Common::NonCopyable {
 public:
  virtual ~Uri();
  virtual std::string GetScheme() const = 0;
  virtual void SetScheme(const std::string& scheme) = 0;
  virtual UriAuthority GetAuthority() const = 0;
  virtual void SetAuthority(const UriAuthority& authority) = 0;
  virtual UriPath GetPath() const = 0;
  virtual void SetPath(const UriPath& path) = 0;
  virtual std::string GetRawQuery() const = 0;
  virtual void SetRawQuery(const std::string& query) = 0;
  // Appends the text to the raw query, after a '&' when the raw query is not empty.
  virtual void AddQuery(const std::string& text) = 0;
  virtual UriQuery& GetQuery() = 0;
  virtual const UriQuery& GetQuery() const = 0;
  virtual std::string GetFragment() const = 0;
  virtual void SetFragment(const std::string& fragment) = 0;
};

// Every part starts empty, the port at 0.
class SimpleUri : public Uri {
 public:
  SimpleUri();
  ~SimpleUri() override;

  std::string GetScheme() const override;
  void SetScheme(const std::string& scheme) override;
  UriAuthority GetAuthority() const override;
  void SetAuthority(const UriAuthority& authority) override;
  UriPath GetPath() const override;
  void SetPath(const UriPath& path) override;
  std::string GetRawQuery() const override;
  void SetRawQuery(const std::string& query) override;
  void AddQuery(const std::string& text) override;
  UriQuery& GetQuery() override;
  const UriQuery& GetQuery() const override;
  std::string GetFragment() const override;
  void SetFragment(const std::string& fragment) override;

 private:
  std::string scheme_;
  UriAuthority authority_;
  UriPath path_;
  std::string rawQuery_;
  StdMapUriQuery query_;
  std::string fragment_;
};

}  // namespace Http
