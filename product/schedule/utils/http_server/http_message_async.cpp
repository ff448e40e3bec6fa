// Jobs, completion handlers and the handler that a thread waits on.
#include "http/async.h"

namespace Http {
namespace Async {

Job::~Job() = default;
ActionHandler::~ActionHandler() = default;

WaitingHandler::WaitingHandler() { Common::InitEvent(event_, false, false); }

WaitingHandler::~WaitingHandler() { Common::DestroyEvent(event_); }

void WaitingHandler::Complete(const Common::Error& result) {
  result_ = result;
  Common::SetEvent(event_);
}

void WaitingHandler::Wait() { Common::WaitEventInfinite(event_); }

}  // namespace Async
}  // namespace Http
