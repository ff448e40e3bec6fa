// Requests.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "http/body.h"
#include "http/headers.h"
#include "http/method.h"
#include "http/non_copyable.h"
#include "http/uri.h"

namespace Http {

class Request : private Common::NonCopyable {
 public:
  virtual ~Request();
  // Number, text and option are carried for the request's creator; nothing reads them.
  virtual uint64_t GetNumber() const = 0;
  virtual void SetNumber(uint64_t number) = 0;
  virtual std::string GetText() const = 0;
  virtual void SetText(const std::string& text) = 0;
  virtual uint8_t GetOption() const = 0;
  virtual void SetOption(uint8_t option) = 0;
  virtual HttpMethod GetMethod() const = 0;
  virtual void SetMethod(HttpMethod method) = 0;
  virtual Uri& GetUri() = 0;
  virtual Headers& GetHeaders() = 0;
  virtual const Uri& GetUri() const = 0;
  virtual const Headers& GetHeaders() const = 0;
  // Never null; the request keeps ownership.
  virtual Body* GetBody() const = 0;
  // Takes the body over (a null one becomes an empty body) and destroys the previous body.
  virtual void SetBody(std::unique_ptr<Body> body) = 0;
};

class SimpleRequest : public Request {
 public:
  // The URI starts empty, number 0, text empty, option 0, method GET; a null body becomes an
  // empty body. A later pair of an equal header name overwrites the earlier value.
  SimpleRequest(const HeaderPairs& headers, std::unique_ptr<Body> body);
  ~SimpleRequest() override;

  uint64_t GetNumber() const override;
  void SetNumber(uint64_t number) override;
  std::string GetText() const override;
  void SetText(const std::string& text) override;
  uint8_t GetOption() const override;
  void SetOption(uint8_t option) override;
  HttpMethod GetMethod() const override;
  void SetMethod(HttpMethod method) override;
  Uri& GetUri() override;
  Headers& GetHeaders() override;
  const Uri& GetUri() const override;
  const Headers& GetHeaders() const override;
  Body* GetBody() const override;
  void SetBody(std::unique_ptr<Body> body) override;

 private:
  uint64_t number_ = 0;
  std::string text_;
  uint8_t option_ = 0;
  HttpMethod method_ = HttpMethod::kGet;
  SimpleUri uri_;
  StdMapHeaders headers_;
  std::unique_ptr<Body> body_;
};

}  // namespace Http
