// A 64 MiB text read two-step: ScheduleGetLogonLogoffSid against an older service (the newer code
// answers 50, the older one 24 with the length, then the text in the second reply), beside a
// plain client that sends the same three frames with plain system calls from one buffer it keeps.
// BM_TwoStepRead64MiBPaired alternates the two against the same peer and reports the library's
// time as a ratio to the plain client's ("library_over_raw").
//
// The peer is a minimal one of this program (the test service keeps a copy of every request),
// serving one connection at a time on the service's socket in a private mount namespace with a
// tmpfs over /var/lib, as the tests do.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "schedule.h"
#include "support/fake_service.h"
#include "support/service_namespace.h"
#include "support/wire.h"

// The namespace set-up is compiled into this program (the benchmarks link the library only).
#include "support/service_namespace.cpp"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint32_t kValueLength = 64u << 20;
constexpr uint32_t kNewerCode = 96;
constexpr uint32_t kOlderCode = 32;
constexpr uint64_t kTaskId = 7;
// The second request: the 20-byte head, the text and its NUL.
constexpr uint32_t kSecondLength = Wire::kShortHeadSize + kValueLength + 1;

bool RecvExact(int fd, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::recv(fd, p, length, MSG_WAITALL);
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

bool SendExact(int fd, const void* data, size_t length, int flags = 0) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL | flags);
    if (n <= 0) return false;
    p += n;
    length -= size_t(n);
  }
  return true;
}

sockaddr_un ServiceAddress() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, kServiceSocketPath);
  return address;
}

// Answers the newer code with 50, the older one with 24 and the length while the request is too
// short, and with the text when it has room for it.
class TwoStepPeer {
 public:
  TwoStepPeer() : value_(kValueLength) {
    for (size_t i = 0; i < value_.size(); ++i) value_[i] = uint8_t('a' + i % 26);
    if (!PrivateServiceDirReady()) {
      problem_ = "no private /var/lib: " + PrivateServiceDirProblem();
      return;
    }
    ::mkdir("/var/lib/Morvane", 0755);
    ::mkdir(kServiceDirectory, 0755);
    ::unlink(kServiceSocketPath);
    listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = ServiceAddress();
    if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listen_fd_, 16) != 0) {
      problem_ = std::string("listen on ") + kServiceSocketPath + ": " + std::strerror(errno);
      return;
    }
    thread_ = std::thread([this] { Serve(); });
    thread_.detach();
  }
  bool ok() const { return problem_.empty(); }
  const std::string& problem() const { return problem_; }
  const std::vector<uint8_t>& value() const { return value_; }

 private:
  void Serve() {
    std::vector<uint8_t> message;
    for (;;) {
      const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      uint32_t words[2] = {0, 0};
      if (RecvExact(fd, words, sizeof words) && words[1] >= Wire::kShortHeadSize && words[1] <= kSecondLength) {
        message.resize(words[1]);
        if (RecvExact(fd, message.data(), message.size())) Answer(fd, message);
      }
      ::close(fd);
    }
  }

  void Answer(int fd, std::vector<uint8_t>& message) {
    const uint32_t code = Wire::GetU32(message, Wire::kCode);
    uint32_t status = 0;
    if (code == kNewerCode) {
      status = Wire::kStatusUnsupported;
    } else if (message.size() < kSecondLength) {
      status = Wire::kStatusMoreData;
      Wire::PutU32(message, Wire::kParameter, kValueLength);
    } else {
      std::memcpy(message.data() + Wire::kShortHeadSize, value_.data(), value_.size());
      message[Wire::kShortHeadSize + value_.size()] = 0;
      Wire::PutU32(message, Wire::kParameter, 0);
    }
    Wire::PutU32(message, Wire::kCode, status);
    const uint32_t lead = 0;
    const uint8_t no_error = 1;
    const uint32_t blob_size = 1;
    SendExact(fd, &lead, sizeof lead, MSG_MORE) && SendExact(fd, message.data(), message.size(), MSG_MORE) &&
        SendExact(fd, &blob_size, sizeof blob_size, MSG_MORE) && SendExact(fd, &no_error, 1);
  }

  std::vector<uint8_t> value_;
  int listen_fd_ = -1;
  std::thread thread_;
  std::string problem_;
};

TwoStepPeer& SharedPeer() {
  static TwoStepPeer peer;
  return peer;
}

// The plain client: one exchange of the frame with plain system calls, the reply over the request.
bool RawExchange(uint8_t* message, uint32_t length) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const sockaddr_un address = ServiceAddress();
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  const uint32_t head[2] = {0, length};
  ok = ok && SendExact(fd, head, sizeof head, MSG_MORE) && SendExact(fd, message, length);
  uint32_t lead = 1, blob_size = 0;
  ok = ok && RecvExact(fd, &lead, 4) && lead == 0 && RecvExact(fd, message, length) && RecvExact(fd, &blob_size, 4);
  std::vector<uint8_t> blob(blob_size);
  ok = ok && RecvExact(fd, blob.data(), blob.size());
  ::close(fd);
  return ok;
}

// The same three frames as the library's read, from one buffer the client keeps, or, with
// `fresh` set, from a buffer of its own for each read, as a client that hands the value on has.
struct RawClient {
  explicit RawClient(bool fresh_buffers = false) : fresh(fresh_buffers) {}
  const bool fresh;
  std::vector<uint8_t> message = std::vector<uint8_t>(kSecondLength);

  uint32_t Status() const { return Wire::GetU32(message, Wire::kCode); }
  void WriteRequest(uint32_t code, uint32_t length) {
    std::memset(message.data(), 0, length);
    Wire::PutU32(message, Wire::kLead, 4);
    Wire::PutU32(message, Wire::kCode, code);
    Wire::PutU64(message, Wire::kIdLow, kTaskId);
  }
  bool Read() {
    WriteRequest(kNewerCode, Wire::kShortHeadSize);
    if (!RawExchange(message.data(), Wire::kShortHeadSize) || Status() != Wire::kStatusUnsupported) return false;
    WriteRequest(kOlderCode, Wire::kShortHeadSize);
    if (!RawExchange(message.data(), Wire::kShortHeadSize) || Status() != Wire::kStatusMoreData) return false;
    const uint32_t length = Wire::kShortHeadSize + Wire::GetU32(message, Wire::kParameter) + 1;
    if (!fresh) {
      WriteRequest(kOlderCode, length);
      return RawExchange(message.data(), length) && Status() == 0;
    }
    // Zeroed pages that are new to the process, as calloc gives a block of this size.
    auto* block = static_cast<uint8_t*>(std::calloc(length, 1));
    if (block == nullptr) return false;
    Wire::PutU32(block, Wire::kLead, 4);
    Wire::PutU32(block, Wire::kCode, kOlderCode);
    Wire::PutU64(block, Wire::kIdLow, kTaskId);
    const bool ok = RawExchange(block, length) && Wire::GetU32(block, Wire::kCode) == 0;
    std::free(block);
    return ok;
  }
};

struct LibraryClient {
  ScheduleConnection* connection = nullptr;
  LibraryClient() { ScheduleConnectLocal(&connection, nullptr, 0); }
  ~LibraryClient() { ScheduleDisconnect(&connection, nullptr); }
  bool Read(size_t expected_length) {
    ScheduleBuffer text{nullptr, 0, 0};
    const int32_t ok = ScheduleGetLogonLogoffSid(&connection, kTaskId, &text, nullptr);
    const bool whole = ok == 1 && text.length == expected_length;
    ScheduleFreeMemory(text.data);
    return whole;
  }
};

void BM_TwoStepRead64MiB(benchmark::State& state) {
  TwoStepPeer& peer = SharedPeer();
  if (!peer.ok()) return state.SkipWithError(peer.problem().c_str());
  LibraryClient client;
  for (auto _ : state) {
    if (!client.Read(kValueLength)) return state.SkipWithError("ScheduleGetLogonLogoffSid failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kValueLength);
}
BENCHMARK(BM_TwoStepRead64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_RawTwoStepRead64MiB(benchmark::State& state) {
  TwoStepPeer& peer = SharedPeer();
  if (!peer.ok()) return state.SkipWithError(peer.problem().c_str());
  RawClient client;
  for (auto _ : state) {
    if (!client.Read()) return state.SkipWithError("raw exchange failed");
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kValueLength);
}
BENCHMARK(BM_RawTwoStepRead64MiB)->UseRealTime()->Unit(benchmark::kMillisecond);

// Alternates the clients read by read, so that all see the same peer and machine load. The
// library hands each value over in a block of its own, whose pages are new to the process: the
// plain client with a fresh buffer per read pays that too ("library_over_raw_fresh").
void BM_TwoStepRead64MiBPaired(benchmark::State& state) {
  TwoStepPeer& peer = SharedPeer();
  if (!peer.ok()) return state.SkipWithError(peer.problem().c_str());
  LibraryClient library_client;
  RawClient raw_client;
  RawClient fresh_client(true);
  using Clock = std::chrono::steady_clock;
  Clock::duration library{}, raw{}, fresh{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!library_client.Read(kValueLength)) return state.SkipWithError("ScheduleGetLogonLogoffSid failed");
    const auto library_end = Clock::now();
    if (!raw_client.Read()) return state.SkipWithError("raw exchange failed");
    const auto raw_end = Clock::now();
    if (!fresh_client.Read()) return state.SkipWithError("raw exchange failed");
    const auto fresh_end = Clock::now();
    library += library_end - start;
    raw += raw_end - library_end;
    fresh += fresh_end - raw_end;
  }
  const auto seconds = [](Clock::duration d) { return std::chrono::duration<double>(d).count(); };
  const double reads = double(state.iterations());
  state.counters["library_ms"] = reads > 0 ? seconds(library) * 1000 / reads : 0;
  state.counters["raw_ms"] = reads > 0 ? seconds(raw) * 1000 / reads : 0;
  state.counters["raw_fresh_ms"] = reads > 0 ? seconds(fresh) * 1000 / reads : 0;
  state.counters["library_over_raw"] = raw > Clock::duration{} ? seconds(library) / seconds(raw) : 0;
  state.counters["library_over_raw_fresh"] = fresh > Clock::duration{} ? seconds(library) / seconds(fresh) : 0;
}
BENCHMARK(BM_TwoStepRead64MiBPaired)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(3.0);

}  // namespace
