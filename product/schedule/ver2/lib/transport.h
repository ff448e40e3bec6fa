// The socket transport to the scheduler service: one exchange per request on a fresh
// UNIX-domain stream connection.
//
// Frame (u32 words, little-endian): the library sends 0, the message length N and N bytes; the
// service answers 0, N bytes into the same buffer, the blob length B and B blob bytes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "schedule.h"

namespace SchedulerVer3 {

// Transport statuses, stored as service errors in the caller's record.
constexpr uint32_t kStatusSocketFailed = 15004;
constexpr uint32_t kStatusConnectFailed = 15005;
constexpr uint32_t kStatusSendFailed = 15006;
constexpr uint32_t kStatusReceiveFailed = 15007;

// Reply statuses the library interprets.
constexpr uint32_t kStatusSuccess = 0;
constexpr uint32_t kStatusMoreData = 24;      // message too short: the needed length follows
constexpr uint32_t kStatusUnsupported = 50;   // unknown request code: retry with the older one
constexpr uint32_t kStatusWaitTimedOut = 1053;
constexpr uint32_t kStatusNotFound = 15000;   // not found, or the end of an enumeration
constexpr uint32_t kStatusAlreadyRunning = 15001;

// Sends all bytes, continuing after partial sends and EINTR; with `more` set every send carries
// MSG_MORE. Never raises SIGPIPE. 0 on success, -1 on failure.
int SendAll(int socket, const void* bytes, size_t length, bool more);

// Receives exactly `length` bytes (MSG_WAITALL, continuing after EINTR). Answers the count, or -1
// when the receive failed or the peer closed before the count was complete.
ssize_t RecvAll(int socket, void* buffer, size_t length);

// One exchange in the frame above on `message` (N = length bytes, replaced by the reply). The
// blob goes into `blob` (its old data freed; size 0 allowed) or is discarded when `blob` is null.
// True when the frame completed, whatever the reply's status. On failure the transport error
// (15004 to 15007) is stored in `blob` and the buffer may hold a partial reply.
bool Transport(void* message, uint32_t length, ScheduleErrorBlob* blob);

// The outcome of one request, for callers that interpret the reply's status.
struct ServiceReply {
  bool exchanged = false;  // the frame completed; only then does `status` hold the reply's word
  uint32_t status = 0;
  bool Succeeded() const { return exchanged && status == kStatusSuccess; }
  bool Is(uint32_t s) const { return exchanged && status == s; }
};

// One request on a message of `length` bytes (at least 8; 0 means 3388) that is not necessarily
// a ScheduleMessage (a request routine's head of its own). A null message means the
// connection block's own. Writes 4 at offset 0 and `code` at offset 4, runs the transport and
// reports the outcome in `reply`. True when the exchange completed with status 0.
bool CallService(ScheduleConnection* connection, uint32_t code, ScheduleErrorBlob* blob, void* message,
                 uint32_t length, ServiceReply& reply);

// One request of `length` bytes whose first `head_length` bytes (at least 8, at most `length`) are
// `head` and whose rest is zeros, sent from a small fixed block; 4 and `code` are written into the
// head. The reply's first `head_length` bytes come back into `head`; the rest is received into
// storage that grows with the bytes that actually arrive, so a length the service announces but
// does not answer costs no more memory than what did arrive. Answers that storage when the frame
// completed: the `length - head_length` bytes behind the reply's head in a block of the library's
// allocator (std::free) with room for `spare` more bytes behind them, owned by the caller; else
// null, with the transport error stored in `blob`. `reply` tells the outcome as CallService's does.
uint8_t* CallServiceZeroPadded(uint32_t code, ScheduleErrorBlob* blob, void* head, uint32_t head_length,
                               uint32_t length, uint32_t spare, ServiceReply& reply);

}  // namespace SchedulerVer3
