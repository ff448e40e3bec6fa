// The body of a request or a response.
#pragma once

#include <cstdint>
#include <memory>

#include "http/async.h"
#include "http/non_copyable.h"
#include "http/streams.h"

namespace Http {

class Body : private Common::NonCopyable {
 public:
  virtual ~Body();
  virtual bool IsBuffered() const = 0;
  // At least the first min(max, Size()) bytes of the body in one piece, valid while the body
  // lives; null when the body has no bytes to show. Pass UINT64_MAX for every byte.
  virtual const uint8_t* Data(uint64_t max) const = 0;
  virtual uint64_t Size() const = 0;
  // Writes the body's blocks to the stream; the handler learns the outcome. Stream and handler
  // must outlive the job that is answered.
  virtual std::shared_ptr<Async::Job> AsyncWrite(Streams::AsyncWriteStream& stream,
                                                 Streams::AsyncWriteHandler& handler) = 0;
};

}  // namespace Http
