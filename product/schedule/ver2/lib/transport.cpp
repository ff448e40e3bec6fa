// The socket transport: frame, send and receive loops, and the one routine through which every
// export talks to the service.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_methods_u"

#include "product/schedule/ver2/lib/transport.h"

#include <sys/socket.h>
#include <unistd.h>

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

// A blob is received into storage that grows with the bytes that actually arrive, so that a
// length the service announces but does not send never makes a large allocation.
constexpr uint32_t kFirstBlobChunk = 64u << 10;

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

// Receives `size` blob bytes into a block of the library's allocator. Null when the bytes do
// not arrive or cannot be stored. A size of 0 gives a block of one byte, as ScheduleAllocMemory.
uint8_t* ReceiveBlob(int socket, uint32_t size) {
  if (size == 0) return static_cast<uint8_t*>(std::malloc(1));
  size_t capacity = size < kFirstBlobChunk ? size : kFirstBlobChunk;
  auto* data = static_cast<uint8_t*>(std::malloc(capacity));
  size_t received = 0;
  while (data != nullptr) {
    if (RecvAll(socket, data + received, capacity - received) < 0) break;
    received = capacity;
    if (received == size) return data;
    const size_t next = capacity * 2 < size ? capacity * 2 : size;
    auto* grown = static_cast<uint8_t*>(std::realloc(data, next));
    if (grown == nullptr) break;
    data = grown;
    capacity = next;
  }
  std::free(data);
  return nullptr;
}

// The exchange on a connected socket.
bool Exchange(int socket, void* message, uint32_t length, ScheduleErrorBlob* blob) {
  const uint32_t lead = 0;
  if (SendAll(socket, &lead, sizeof lead, true) != 0 || SendAll(socket, &length, sizeof length, true) != 0 ||
      SendAll(socket, message, length, false) != 0)
    return Fail(blob, kSendFailedAt, kStatusSendFailed);

  uint32_t reply_lead = 0;
  if (RecvAll(socket, &reply_lead, sizeof reply_lead) < 0 || reply_lead != 0)
    return Fail(blob, kReceiveFailedAt, kStatusReceiveFailed);
  uint32_t blob_size = 0;
  if (RecvAll(socket, message, length) < 0 || RecvAll(socket, &blob_size, sizeof blob_size) < 0)
    return Fail(blob, kReceiveFailedAt, kStatusReceiveFailed);
  uint8_t* data = ReceiveBlob(socket, blob_size);
  if (data == nullptr) return Fail(blob, kReceiveFailedAt, kStatusReceiveFailed);

  if (blob != nullptr) {
    EmptyErrorBlob(blob);
    blob->data = data;
    blob->size = blob_size;
  } else {
    std::free(data);
  }
  return true;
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
  return Exchange(socket, message, length, blob);
}

bool CallService(ScheduleConnection* connection, uint32_t code, ScheduleErrorBlob* blob, void* message,
                 uint32_t length, ServiceReply& reply) {
  reply = ServiceReply{};
  if (message == nullptr) message = &connection->message;
  if (length == 0) length = kFullMessageLength;
  PutU32(message, offsetof(ScheduleMessage, Marker), kMessageMarker);
  PutU32(message, offsetof(ScheduleMessage, Code), code);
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

}  // namespace SchedulerVer3
