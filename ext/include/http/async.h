// Asynchronous jobs and their completion handlers.
#pragma once

#include "http/non_copyable.h"
#include "product/core/common/error.h"
#include "product/core/common/thread.h"

namespace Http {
namespace Async {

// Work that runs on after the call that started it returned.
class Job : private Common::NonCopyable {
 public:
  virtual ~Job();
  virtual void Cancel() = 0;
};

// Learns the outcome of an operation; called once per operation.
class ActionHandler : private Common::NonCopyable {
 public:
  virtual ~ActionHandler();
  virtual void Complete(const Common::Error& result) = 0;
};

// A completion handler that a thread can wait on. Complete stores the result and then signals
// an automatic-reset event, so one wait consumes one completion; the completion may come from
// another thread, the event carrying the hand-over. Read the result only after a wait.
class WaitingHandler : public ActionHandler {
 public:
  WaitingHandler();
  ~WaitingHandler() override;

  void Complete(const Common::Error& result) override;
  // Waits without a time limit for the next completion.
  void Wait();
  // The result of the last completion; success before any.
  const Common::Error& Result() const { return result_; }

 private:
  Common::Event event_;
  Common::Error result_;
};

}  // namespace Async
}  // namespace Http
