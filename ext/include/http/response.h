// Responses.
#pragma once

#include <cstdint>
#include <memory>

#include "http/body.h"
#include "http/headers.h"
#include "http/non_copyable.h"

namespace Http {

class Response : private Common::NonCopyable {
 public:
  virtual ~Response();
  virtual uint16_t GetStatus() const = 0;
  virtual void SetStatus(uint16_t status) = 0;
  virtual Headers& GetHeaders() = 0;
  virtual const Headers& GetHeaders() const = 0;
  // Never null; the response keeps ownership.
  virtual Body* GetBody() const = 0;
  // Takes the body over (a null one becomes an empty body) and destroys the previous body.
  virtual void SetBody(std::unique_ptr<Body> body) = 0;
};

class SimpleResponse : public Response {
 public:
  // A null body becomes an empty body.
  SimpleResponse(uint16_t status, const HeaderPairs& headers, std::unique_ptr<Body> body);
  ~SimpleResponse() override;

  uint16_t GetStatus() const override;
  void SetStatus(uint16_t status) override;
  Headers& GetHeaders() override;
  const Headers& GetHeaders() const override;
  Body* GetBody() const override;
  void SetBody(std::unique_ptr<Body> body) override;

 private:
  uint16_t status_;
  StdMapHeaders headers_;
  std::unique_ptr<Body> body_;
};

}  // namespace Http
