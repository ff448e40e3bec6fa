// The fake service's socket, connection threads, request log and fault controls.
#include "support/fake_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace ScheduleTest {
namespace {

// Larger announcements are not a request of this protocol; the connection is dropped.
constexpr uint32_t kMaxRequestLength = 64u << 20;

// One recv call may deliver only part of the data, so the loop goes on until length bytes have
// arrived. A peer that closes early gives a return of 0 and counts as failure, just like an error.
// A length of 0 succeeds without touching the socket.
bool RecvExact(int fd, void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    const ssize_t n = ::recv(fd, p, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SendExact(int fd, const void* data, size_t length) {
  const auto* p = static_cast<const uint8_t*>(data);
  while (length > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it, SIGPIPE could
    // end the whole test program.
    const ssize_t n = ::send(fd, p, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool SendU32(int fd, uint32_t v) { return SendExact(fd, &v, sizeof v); }

bool MakeDirectories(const std::string& path, std::string* problem) {
  // Starting at 1 skips the slash of an absolute path, so the prefix is never empty. For "/a/b"
  // the loop creates "/a" at pos 2 and "/a/b" at pos 4; levels that already exist are accepted.
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos != path.size() && path[pos] != '/') continue;
    const std::string level = path.substr(0, pos);
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) {
      if (problem) *problem = "mkdir " + level + ": " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

}  // namespace

// Answer refuses these codes with the unsupported status while older_ is set, even if a handler is
// installed for them.
const std::set<uint32_t>& NewerRequestCodes() {
  static const std::set<uint32_t> codes = {94,  96,  97,  98,  99,  100, 101, 102, 103,
                                           106, 107, 108, 111, 116, 117, 120, 124};
  return codes;
}

// ---- Request and Reply ----

std::u16string Request::Text16(size_t offset, size_t units) const {
  if (offset >= bytes.size()) return {};
  // Cuts the count to the whole units that are present: with 5 bytes left after the offset, at
  // most 2 units are read.
  units = std::min(units, (bytes.size() - offset) / 2);
  return Wire::GetText16(bytes.data() + offset, units);
}

std::string Request::Text8(size_t offset) const {
  std::string s;
  // The text ends at the first NUL or at the end of the request, so a missing terminator does not
  // lead past the buffer.
  for (size_t i = offset; i < bytes.size() && bytes[i] != 0; ++i) s.push_back(char(bytes[i]));
  return s;
}

std::array<uint8_t, Wire::kRecordSize> Request::Record() const {
  std::array<uint8_t, Wire::kRecordSize> record{};
  // A body shorter than a record leaves the rest of the result zero.
  if (bytes.size() > Wire::kBody) {
    std::memcpy(record.data(), bytes.data() + Wire::kBody,
                std::min<size_t>(Wire::kRecordSize, bytes.size() - Wire::kBody));
  }
  return record;
}

void Reply::SetSplitId(uint64_t id) {
  // The id travels as two separate 32-bit fields: 0x100000002 stores 2 in the low field and 1 in
  // the other.
  SetU32(Wire::kIdLow, uint32_t(id));
  SetU32(Wire::kMessageUserIndex, uint32_t(id >> 32));
}

void Reply::SetRecord(const std::array<uint8_t, Wire::kRecordSize>& record) {
  if (message.size() >= Wire::kMessageSize)
    std::memcpy(message.data() + Wire::kBody, record.data(), record.size());
}

void Reply::SetText16(size_t offset, const std::u16string& text, size_t units) {
  // The text is written only when the whole field of 2 * units bytes fits; otherwise the message
  // stays as it was.
  if (offset + 2 * units <= message.size()) Wire::PutText16(message.data() + offset, text, units);
}

void Reply::SetTextBlob(const std::string& text, bool with_nul) {
  std::vector<uint8_t> b(text.begin(), text.end());
  // The terminator counts towards the blob's length: "ab" becomes 3 bytes.
  if (with_nul) b.push_back(0);
  blob = std::move(b);
}

// ---- Lifetime ----

FakeService::FakeService(std::string socket_path) : path_(std::move(socket_path)) {
  InstallTaskHandlers();
}

FakeService::~FakeService() { Stop(); }

// Starting a running service changes nothing and succeeds. On failure running_ stays false, so a
// later Stop, including the one in the destructor, returns at once.
bool FakeService::Start(std::string* problem) {
  if (running_.load()) return true;
  const size_t slash = path_.rfind('/');
  if (slash != std::string::npos && slash > 0 && !MakeDirectories(path_.substr(0, slash), problem))
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy below includes the terminating NUL, so a path as long as sun_path is already too
  // long.
  if (path_.size() >= sizeof address.sun_path) {
    if (problem) *problem = "socket path too long: " + path_;
    return false;
  }
  // The unlink that follows has to come before bind, which fails when a socket file from an
  // earlier run still occupies the path.
  std::memcpy(address.sun_path, path_.c_str(), path_.size() + 1);
  ::unlink(path_.c_str());
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listen_fd_, 256) != 0 || ::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    // The message is built before the close, which could overwrite errno.
    if (problem) *problem = std::string("listen on ") + path_ + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  }
  // Both flags are set before the acceptor thread exists; clearing stopping_ lets a stopped
  // service be started again.
  stopping_.store(false);
  running_.store(true);
  acceptor_ = std::thread(&FakeService::AcceptLoop, this);
  return true;
}

void FakeService::Stop() {
  // The exchange lets just one caller do the teardown; later calls return here.
  if (!running_.exchange(false)) return;
  {
    // Setting the flag under state_mutex_ means that a thread testing it under the same mutex
    // cannot miss the change between its test and its wait.
    std::lock_guard<std::mutex> lock(state_mutex_);
    stopping_.store(true);
  }
  changed_.notify_all();
  // The byte wakes the acceptor out of its endless poll. It is joined before the connections are
  // shut down, so no new connection can appear behind the loop below.
  const char byte = 1;
  (void)!::write(wake_pipe_[1], &byte, 1);
  acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  ::unlink(path_.c_str());
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    // Shutdown makes blocked receives and sends return, but leaves the descriptor open: Serve
    // closes it and sets fd to -1 under this same mutex.
    for (auto& c : connections_)
      if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
  }
  changed_.notify_all();
  // Waits for every connection thread, so a handler that does not return holds up Stop here.
  ReapFinished(true);
  ::close(wake_pipe_[0]);
  ::close(wake_pipe_[1]);
  wake_pipe_[0] = wake_pipe_[1] = -1;
}

void FakeService::AcceptLoop() {
  for (;;) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    // The wake-up is tested before the listening socket, so connections still queued at that
    // moment are not accepted.
    if (n < 0 || (fds[1].revents & POLLIN)) return;
    if (!(fds[0].revents & POLLIN)) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto connection = std::make_unique<Connection>();
    connection->fd = fd;
    Connection* raw = connection.get();
    {
      // The thread is stored while the mutex is held. Serve needs this mutex before it sets done,
      // so ReapFinished cannot find a finished connection whose thread member is not assigned yet.
      std::lock_guard<std::mutex> lock(connections_mutex_);
      connections_.push_back(std::move(connection));
      raw->thread = std::thread(&FakeService::Serve, this, raw);
    }
    // Joins threads that ended since the last accept, which keeps them from piling up during a
    // long test.
    ReapFinished(false);
  }
}

// Finished connections are moved out under the lock but joined after it is released: a Serve
// thread takes connections_mutex_ near its end, so joining with the lock held would deadlock.
void FakeService::ReapFinished(bool all) {
  std::vector<std::unique_ptr<Connection>> finished;
  {
    std::lock_guard<std::mutex> lock(connections_mutex_);
    auto keep = std::stable_partition(connections_.begin(), connections_.end(),
                                      [all](const std::unique_ptr<Connection>& c) {
                                        // True means keep. With all set it is false for every
                                        // connection, so running ones are taken out and joined
                                        // too.
                                        return !all && !c->done.load();
                                      });
    for (auto it = keep; it != connections_.end(); ++it) finished.push_back(std::move(*it));
    connections_.erase(keep, connections_.end());
  }
  for (auto& c : finished)
    if (c->thread.joinable()) c->thread.join();
}

// ---- One exchange ----

void FakeService::Serve(Connection* connection) {
  // A connection carries one exchange. The request is a lead word, a length word and the message;
  // the normal reply is a zero word, a message of the same length, a blob length and the blob.
  const int fd = connection->fd;
  Request request;
  uint32_t words[2] = {0, 0};
  bool ok = RecvExact(fd, words, sizeof words);
  // Tested before the buffer is sized, so a huge announced length is not allocated. Exactly 64 MiB
  // still counts as a normal request.
  if (ok && words[1] > kMaxRequestLength) {
    ServeOversized(fd, words[0], words[1]);
    ok = false;
  }
  if (ok) {
    request.lead = words[0];
    request.length = words[1];
    request.bytes.resize(words[1]);
    // The code comes first, so that a fault that closes before reading can match it.
    const size_t head = std::min<size_t>(8, words[1]);
    ok = RecvExact(fd, request.bytes.data(), head);
    Fault fault;
    {
      std::lock_guard<std::mutex> lock(faults_mutex_);
      // A fault set for this very code wins over one set for kAnyCode.
      auto it = frame_faults_.find(request.code());
      if (it == frame_faults_.end()) it = frame_faults_.find(kAnyCode);
      if (it != frame_faults_.end()) fault = it->second;
    }
    if (ok && fault.kind != FrameFault::kCloseBeforeReading)
      ok = RecvExact(fd, request.bytes.data() + head, request.bytes.size() - head);
    else if (ok)
      request.bytes.resize(head);
    if (ok) {
      {
        std::lock_guard<std::mutex> lock(log_mutex_);
        // The serial is the running number that FailNthRequest aims at. The request is logged
        // before it is answered, so a test woken by WaitForRequests may run before the reply is
        // sent.
        request.serial = ++serial_;
        log_.push_back(request);
      }
      log_cv_.notify_all();
      if (fault.kind != FrameFault::kCloseBeforeReading) {
        Reply reply;
        // The reply starts as a copy of the request, so fields the handler leaves alone go back
        // unchanged.
        reply.message = request.bytes;
        Answer(request, reply, fault);
        // The reply always has the request's length.
        reply.message.resize(request.length);
        // The status takes the place of the request code in the message.
        Wire::PutU32(reply.message, Wire::kCode, reply.status);
        // A blob set by the handler or a fault wins, even on success; otherwise the status decides
        // which default blob is sent.
        const std::vector<uint8_t> blob =
            reply.blob ? *reply.blob : (reply.status == 0 ? NoErrorBlob() : ServiceErrorBlob(reply.status));
        switch (fault.kind) {
          case FrameFault::kLeadWordNotZero:
            // The && chains stop at the first failed send.
            SendU32(fd, fault.value ? fault.value : 1) &&
                SendExact(fd, reply.message.data(), reply.message.size()) &&
                SendU32(fd, uint32_t(blob.size())) && SendExact(fd, blob.data(), blob.size());
            break;
          case FrameFault::kCloseAfterRequest:
            // The handler has already run, so its changes to the stored values remain although the
            // client gets no answer.
            break;
          case FrameFault::kCloseMidReply:
            SendU32(fd, 0) && SendExact(fd, reply.message.data(), reply.message.size() / 2);
            break;
          case FrameFault::kBlobLengthTooLarge:
            // Announces more than is sent: a 20-byte blob is declared as 120 bytes unless the
            // fault names a length, and then the connection closes.
            SendU32(fd, 0) && SendExact(fd, reply.message.data(), reply.message.size()) &&
                SendU32(fd, fault.value ? fault.value : uint32_t(blob.size() + 100)) &&
                SendExact(fd, blob.data(), blob.size());
            break;
          default:
            SendU32(fd, 0) && SendExact(fd, reply.message.data(), reply.message.size()) &&
                SendU32(fd, uint32_t(blob.size())) && SendExact(fd, blob.data(), blob.size());
            break;
        }
      }
    }
  }
  {
    // Closing under the mutex keeps Stop from shutting down a descriptor number that has been
    // reused meanwhile.
    std::lock_guard<std::mutex> lock(connections_mutex_);
    ::close(fd);
    connection->fd = -1;
  }
  // Must stay the last access to the connection, since ReapFinished may take it from here on.
  connection->done.store(true);
}

void FakeService::ServeOversized(int fd, uint32_t lead, uint32_t length) {
  OversizedRequest how;
  uint32_t bytes;
  {
    std::lock_guard<std::mutex> lock(faults_mutex_);
    how = oversized_;
    bytes = oversized_bytes_;
  }
  if (how == OversizedRequest::kCloseAtOnce) return;
  Request request;
  request.lead = lead;
  request.length = length;
  // Only kCloseAfterPart limits what is read; the other remaining modes take in the whole
  // announced length.
  const uint32_t read = how == OversizedRequest::kCloseAfterPart ? std::min(bytes, length) : length;
  request.bytes.resize(std::min<uint32_t>(Wire::kShortHeadSize, read));
  bool ok = RecvExact(fd, request.bytes.data(), request.bytes.size());
  // Only the short head is kept for the log. The rest is drained in pieces of at most 1 MiB, so
  // the announced size is never held in memory.
  std::vector<uint8_t> discard(1u << 20);
  for (uint32_t left = read - uint32_t(request.bytes.size()); ok && left > 0;) {
    const uint32_t chunk = std::min<uint32_t>(left, uint32_t(discard.size()));
    ok = RecvExact(fd, discard.data(), chunk);
    left -= chunk;
  }
  if (!ok) return;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    request.serial = ++serial_;
    log_.push_back(request);
  }
  log_cv_.notify_all();
  if (how != OversizedRequest::kShortReply) return;
  // The reply is cut to the configured size; it repeats the request's head and is zero after that.
  // No blob length follows it.
  std::vector<uint8_t> reply(std::min(bytes, length));
  std::copy_n(request.bytes.begin(), std::min(reply.size(), request.bytes.size()), reply.begin());
  if (reply.size() >= 8) Wire::PutU32(reply, Wire::kCode, 0);
  SendU32(fd, 0) && SendExact(fd, reply.data(), reply.size());
}

// The first match decides: a fault for this serial, a status for this code, a status for any code,
// the older-service refusal, then the handler. A code without a handler is unsupported.
void FakeService::Answer(Request& request, Reply& reply, Fault& /*fault*/) {
  const uint32_t code = request.code();
  {
    std::lock_guard<std::mutex> lock(faults_mutex_);
    auto nth = nth_faults_.find(request.serial);
    if (nth != nth_faults_.end()) {
      reply.Fail(nth->second);
      // A fault for a serial is used up once; status faults stay until ClearFaults.
      nth_faults_.erase(nth);
      return;
    }
    auto it = status_faults_.find(code);
    if (it == status_faults_.end()) it = status_faults_.find(kAnyCode);
    if (it != status_faults_.end()) {
      reply.status = it->second.first;
      reply.blob = it->second.second;
      return;
    }
  }
  if (older_.load() && NewerRequestCodes().count(code)) {
    reply.Fail(Wire::kStatusUnsupported);
    return;
  }
  // The handler is copied and runs with no lock of this function held, so it may itself change
  // handlers or call AnswerTwoStep, which locks faults_mutex_.
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(handlers_mutex_);
    auto it = handlers_.find(code);
    if (it != handlers_.end()) handler = it->second;
  }
  if (!handler) {
    reply.Fail(Wire::kStatusUnsupported);
    return;
  }
  handler(*this, request, reply);
}

// ---- Handler table and values ----

void FakeService::SetHandler(uint32_t code, Handler handler) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_[code] = std::move(handler);
}

void FakeService::RemoveHandler(uint32_t code) {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  handlers_.erase(code);
}

Handler FakeService::HandlerOf(uint32_t code) const {
  std::lock_guard<std::mutex> lock(handlers_mutex_);
  auto it = handlers_.find(code);
  // Gives a copy, or an empty Handler when the code has none.
  return it != handlers_.end() ? it->second : Handler();
}

void FakeService::AnswerTwoStep(const Request& request, Reply& reply,
                                const std::vector<uint8_t>& value, bool extra_nul,
                                uint32_t final_word) {
  std::optional<uint32_t> reported;
  {
    std::lock_guard<std::mutex> lock(faults_mutex_);
    reported = two_step_length_;
  }
  // A 10-byte value with extra_nul needs the short head plus 11 bytes. When the request is
  // smaller, the reported length is 10, without the NUL.
  const uint64_t needed = uint64_t(Wire::kShortHeadSize) + value.size() + (extra_nul ? 1 : 0);
  // An overridden length forces the more-data answer even when the value would fit.
  if (request.length < needed || reported) {
    reply.status = Wire::kStatusMoreData;
    reply.SetParameter(reported ? *reported : uint32_t(value.size()));
    return;
  }
  std::copy(value.begin(), value.end(), reply.message.begin() + Wire::kShortHeadSize);
  if (extra_nul) reply.message[Wire::kShortHeadSize + value.size()] = 0;
  reply.SetParameter(final_word);
  reply.status = 0;
}

void FakeService::DefineTextValue(uint32_t set_code, uint32_t get_code, uint32_t older_get_code) {
  // All three handlers share the setter's code as key, so both getters read what the one setter
  // stored. The value is kept without its NUL, and each getter adds one.
  const uint32_t key = set_code;
  SetHandler(set_code, [key](FakeService& s, const Request& rq, Reply&) {
    std::string text = rq.Text8(Wire::kShortArgs);
    auto lock = s.Lock();
    s.values()[{rq.ShortId(), key}] = std::vector<uint8_t>(text.begin(), text.end());
  });
  SetHandler(get_code, [key](FakeService& s, const Request& rq, Reply& rp) {
    auto lock = s.Lock();
    auto it = s.values().find({rq.ShortId(), key});
    if (it == s.values().end()) return rp.Fail(Wire::kStatusNotFound);
    std::vector<uint8_t> blob = it->second;
    blob.push_back(0);
    rp.SetBlob(std::move(blob));
  });
  SetHandler(older_get_code, [key](FakeService& s, const Request& rq, Reply& rp) {
    std::vector<uint8_t> value;
    {
      auto lock = s.Lock();
      auto it = s.values().find({rq.ShortId(), key});
      if (it == s.values().end()) return rp.Fail(Wire::kStatusNotFound);
      value = it->second;
    }
    s.AnswerTwoStep(rq, rp, value, true);
  });
}

void FakeService::DefineNumberValue(uint32_t set_code, uint32_t get_code) {
  // As with texts, the number is filed under the setter's code, as four bytes; a getter finding no
  // entry answers not found.
  const uint32_t key = set_code;
  SetHandler(set_code, [key](FakeService& s, const Request& rq, Reply&) {
    std::vector<uint8_t> v(4);
    Wire::PutU32(v, 0, rq.U32(Wire::kShortArgs));
    auto lock = s.Lock();
    s.values()[{rq.ShortId(), key}] = v;
  });
  SetHandler(get_code, [key](FakeService& s, const Request& rq, Reply& rp) {
    auto lock = s.Lock();
    auto it = s.values().find({rq.ShortId(), key});
    if (it == s.values().end()) return rp.Fail(Wire::kStatusNotFound);
    rp.SetU32(Wire::kShortArgs, Wire::GetU32(it->second, 0));
  });
}

// ---- Log ----

std::vector<Request> FakeService::Requests() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_;
}

size_t FakeService::RequestCount() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  return log_.size();
}

Request FakeService::LastRequest() const {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // An empty log gives a default Request.
  return log_.empty() ? Request{} : log_.back();
}

void FakeService::ClearLog() {
  std::lock_guard<std::mutex> lock(log_mutex_);
  // serial_ is not reset, so faults already planned by FailNthRequest still hit the intended
  // request.
  log_.clear();
}

bool FakeService::WaitForRequests(size_t count, int seconds) const {
  std::unique_lock<std::mutex> lock(log_mutex_);
  // Counts what is in the log now, so requests from before the last ClearLog do not count. False
  // means the time ran out.
  return log_cv_.wait_for(lock, std::chrono::seconds(seconds),
                          [&] { return log_.size() >= count; });
}

// ---- Faults ----

void FakeService::AnswerStatus(uint32_t code, uint32_t status,
                               std::optional<std::vector<uint8_t>> blob) {
  std::lock_guard<std::mutex> lock(faults_mutex_);
  // Without a blob, Serve picks the default one for the status.
  status_faults_[code] = {status, std::move(blob)};
}

void FakeService::FailNthRequest(size_t k, uint32_t status) {
  uint64_t serial;
  {
    std::lock_guard<std::mutex> lock(log_mutex_);
    // k counts from 1 for the next request: with serial_ at 7, k = 1 gives 8, the number the next
    // logged request receives.
    serial = serial_ + k;
  }
  std::lock_guard<std::mutex> lock(faults_mutex_);
  nth_faults_[serial] = status;
}

void FakeService::BreakFrame(FrameFault fault, uint32_t code, uint32_t value) {
  std::lock_guard<std::mutex> lock(faults_mutex_);
  // kNone removes only the entry of this code; an entry for kAnyCode would then apply to it.
  if (fault == FrameFault::kNone)
    frame_faults_.erase(code);
  else
    frame_faults_[code] = Fault{fault, value};
}

void FakeService::OverrideTwoStepLength(std::optional<uint32_t> length) {
  std::lock_guard<std::mutex> lock(faults_mutex_);
  two_step_length_ = length;
}

void FakeService::AnswerOversized(OversizedRequest how, uint32_t bytes) {
  std::lock_guard<std::mutex> lock(faults_mutex_);
  oversized_ = how;
  // The byte count is how much to read for kCloseAfterPart and how long the reply is for
  // kShortReply.
  oversized_bytes_ = bytes;
}

// Handlers, stored values and the log are left as they are; oversized requests go back to being
// closed at once.
void FakeService::ClearFaults() {
  {
    std::lock_guard<std::mutex> lock(faults_mutex_);
    oversized_ = OversizedRequest::kCloseAtOnce;
    oversized_bytes_ = 0;
    status_faults_.clear();
    nth_faults_.clear();
    frame_faults_.clear();
    two_step_length_.reset();
  }
  older_.store(false);
}

}  // namespace ScheduleTest
