// The socket transport: frame, send and receive loops, and the one routine through which every
// export talks to the service.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_methods_u"

#include "product/schedule/ver2/lib/transport.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/error_location.h"
#include "product/core/common/safe_close.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/socket_address.h"

namespace SchedulerVer3 {
namespace {

// The transport's errors are raised at these fixed sites.
constexpr const char* kTransportSource = "product/schedule/ver2/lib/api_impl_u";
constexpr Common::ErrorLocation kSocketFailedAt = ERROR_LOCATION(kTransportSource, "Transport", 31);
constexpr Common::ErrorLocation kConnectFailedAt = ERROR_LOCATION(kTransportSource, "Transport", 38);
constexpr Common::ErrorLocation kSendFailedAt = ERROR_LOCATION(kTransportSource, "Transport", 51);
constexpr Common::ErrorLocation kReceiveFailedAt = ERROR_LOCATION(kTransportSource, "Transport", 67);

// Bytes whose length comes from the service (the blob, the reply to a two-step read's second
// request) are received into storage that grows with the bytes that actually arrive, so that a
// length the service announces but does not send never makes a large allocation.
constexpr size_t kFirstReceiveChunk = 64u << 10;

// The zero body of a request that is sent from a fixed block (the two-step read's second request).
constexpr size_t kZeroBlockSize = 64u << 10;
const uint8_t kZeroBlock[kZeroBlockSize] = {};

// Closes the exchange's socket on every way out of Transport, also when storing its error runs
// out of memory.
class SocketCloser {
 public:
  explicit SocketCloser(int socket) : socket_(socket) {}
  ~SocketCloser() { Common::SafeClose(socket_); }
  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

 private:
  int socket_;
};

bool Fail(ScheduleErrorBlob* blob, Common::ErrorLocation location, uint32_t status) {
  StoreServiceError(blob, location, status, 0);
  return false;
}

// Receives `size` bytes into a block of the library's allocator with room for `spare` more bytes
// behind them (one byte at least in all, as ScheduleAllocMemory gives for 0). The block grows
// with the bytes that arrive. Null when the bytes do not arrive or cannot be stored.
uint8_t* ReceiveGrowing(int socket, size_t size, size_t spare) {
  const size_t total = std::max<size_t>(size + spare, 1);
  size_t capacity = std::min(total, kFirstReceiveChunk);
  auto* data = static_cast<uint8_t*>(std::malloc(capacity));
  size_t received = 0;
  while (data != nullptr) {
    const size_t wanted = std::min(capacity, size);
    if (wanted > received && RecvAll(socket, data + received, wanted - received) < 0) break;
    received = wanted;
    if (received == size && capacity == total) return data;
    const size_t next = std::min(capacity * 2, total);
    auto* grown = static_cast<uint8_t*>(std::realloc(data, next));
    if (grown == nullptr) break;
    data = grown;
    capacity = next;
  }
  std::free(data);
  return nullptr;
}

// One exchange's message: the request is `head` followed by zeros up to `length` bytes, and the
// reply comes back over it. When `grow_reply` is set, only the reply's first `head_length` bytes
// come back into `head`; the rest goes into storage of its own that grows as it arrives (`grown`,
// with `spare` bytes of room behind it). Otherwise head_length == length.
struct Frame {
  void* head;
  uint32_t head_length;
  uint32_t length;
  bool grow_reply;
  uint32_t spare;
  uint8_t* grown;
};

int SendMessage(int socket, const Frame& frame) {
  uint32_t zeros = frame.length - frame.head_length;
  if (SendAll(socket, frame.head, frame.head_length, zeros != 0) != 0) return -1;
  while (zeros != 0) {
    const auto chunk = static_cast<uint32_t>(std::min<size_t>(zeros, kZeroBlockSize));
    zeros -= chunk;
    if (SendAll(socket, kZeroBlock, chunk, zeros != 0) != 0) return -1;
  }
  return 0;
}

bool ReceiveMessage(int socket, Frame& frame) {
  if (RecvAll(socket, frame.head, frame.head_length) < 0) return false;
  if (!frame.grow_reply) return true;
  frame.grown = ReceiveGrowing(socket, frame.length - frame.head_length, frame.spare);
  return frame.grown != nullptr;
}

// The exchange on a connected socket. On failure `frame.grown` is freed (null).
bool Exchange(int socket, Frame& frame, ScheduleErrorBlob* blob) {
  const uint32_t lead = 0;
  if (SendAll(socket, &lead, sizeof lead, true) != 0 ||
      SendAll(socket, &frame.length, sizeof frame.length, true) != 0 || SendMessage(socket, frame) != 0)
    return Fail(blob, kSendFailedAt, kStatusSendFailed);

  uint32_t reply_lead = 0;
  if (RecvAll(socket, &reply_lead, sizeof reply_lead) < 0 || reply_lead != 0)
    return Fail(blob, kReceiveFailedAt, kStatusReceiveFailed);
  uint32_t blob_size = 0;
  uint8_t* data = nullptr;
  if (ReceiveMessage(socket, frame) && RecvAll(socket, &blob_size, sizeof blob_size) >= 0)
    data = ReceiveGrowing(socket, blob_size, 0);
  if (data == nullptr) {
    std::free(frame.grown);
    frame.grown = nullptr;
    return Fail(blob, kReceiveFailedAt, kStatusReceiveFailed);
  }

  if (blob != nullptr) {
    EmptyErrorBlob(blob);
    blob->data = data;
    blob->size = blob_size;
  } else {
    std::free(data);
  }
  return true;
}

// Socket and connect, then the exchange.
bool OpenAndExchange(Frame& frame, ScheduleErrorBlob* blob) {
  const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return Fail(blob, kSocketFailedAt, kStatusSocketFailed);
  const SocketCloser closer(socket);

  const sockaddr_un* address = ServiceSocketAddress();
  int connected = -1;
  if (address != nullptr) {
    do {
      connected = ::connect(socket, reinterpret_cast<const sockaddr*>(address), sizeof *address);
    } while (connected != 0 && errno == EINTR);
  }
  if (connected != 0) return Fail(blob, kConnectFailedAt, kStatusConnectFailed);
  return Exchange(socket, frame, blob);
}

void WriteHeader(void* message, uint32_t code) {
  PutU32(message, offsetof(ScheduleMessage, Marker), kMessageMarker);
  PutU32(message, offsetof(ScheduleMessage, Code), code);
}

}  // namespace

int SendAll(int socket, const void* bytes, size_t length, bool more) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  while (length > 0) {
    const ssize_t n = ::send(socket, p, length, flags);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    p += n;
    length -= static_cast<size_t>(n);
  }
  return 0;
}

ssize_t RecvAll(int socket, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  size_t received = 0;
  while (received < length) {
    const ssize_t n = ::recv(socket, p + received, length - received, MSG_WAITALL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) return -1;  // the service closed before the count was complete
    received += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(received);
}

bool Transport(void* message, uint32_t length, ScheduleErrorBlob* blob) {
  Frame frame{message, length, length, false, 0, nullptr};
  return OpenAndExchange(frame, blob);
}

bool CallService(ScheduleConnection* connection, uint32_t code, ScheduleErrorBlob* blob, void* message,
                 uint32_t length, ServiceReply& reply) {
  reply = ServiceReply{};
  if (message == nullptr) message = &connection->message;
  if (length == 0) length = kFullMessageLength;
  WriteHeader(message, code);
  if (!Transport(message, length, blob)) return false;
  reply.exchanged = true;
  reply.status = GetU32(message, offsetof(ScheduleMessage, Code));
  return reply.status == kStatusSuccess;
}

bool CallService(ScheduleConnection* connection, uint32_t code, ScheduleErrorBlob* blob, ScheduleMessage* message,
                 uint32_t length) {
  ServiceReply reply;
  return CallService(connection, code, blob, static_cast<void*>(message), length, reply);
}

uint8_t* CallServiceZeroPadded(uint32_t code, ScheduleErrorBlob* blob, void* head, uint32_t head_length,
                               uint32_t length, uint32_t spare, ServiceReply& reply) {
  reply = ServiceReply{};
  WriteHeader(head, code);
  Frame frame{head, head_length, length, true, spare, nullptr};
  if (!OpenAndExchange(frame, blob)) return nullptr;
  reply.exchanged = true;
  reply.status = GetU32(head, offsetof(ScheduleMessage, Code));
  return frame.grown;
}

}  // namespace SchedulerVer3
