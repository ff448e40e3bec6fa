// A stand-in for the scheduler service: listens on the service's socket, speaks its frame and
// answers requests from a table of handlers keyed by request code.
//
// Frame (little-endian u32 words): the client sends 0, N and N message bytes; the service answers
// 0, N reply bytes, the blob length B and B blob bytes, then closes.
//
// Each connection is served on a thread of its own, so a handler that blocks (a change wait) does
// not hold up other requests. Handlers receive the request as it arrived and fill a Reply that
// starts as a copy of the request; the peer writes the status word and sends it. Every request is
// logged (code, length, bytes) before it is answered.
//
// Fault controls act before the handler: answer a status (with any blob) for a code, fail the k-th
// request, behave as an older service (newer codes answer 50), and break the frame in the ways a
// failing service can (see FrameFault).
//
// Tests that use it run in a private mount namespace (service_namespace.h), so the fixed socket
// path below never lies on the machine's /var/lib.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/wire.h"

namespace ScheduleTest {

constexpr const char* kServiceDirectory = "/var/lib/Morvane/Scheduler";
constexpr const char* kServiceSocketPath = "/var/lib/Morvane/Scheduler/socket";
constexpr uint32_t kAnyCode = 0xFFFFFFFFu;

// The newer request codes that an older service does not know (it answers them with 50).
const std::set<uint32_t>& NewerRequestCodes();

// A serialized error as the service sends it (version 1, one node with code
// 0x90000 | (status + 2000), the given message, file, function and line).
std::vector<uint8_t> ServiceErrorBlob(uint32_t status, const std::string& message = {});
// The serialized form of "no error": the single byte 1.
std::vector<uint8_t> NoErrorBlob();

struct Request {
  uint32_t lead = 0;            // first word of the frame (0 from a sound client)
  uint32_t length = 0;          // N, the message length announced in the frame
  std::vector<uint8_t> bytes;   // the N message bytes
  uint64_t serial = 0;          // 1 for the first request the service received

  uint32_t code() const { return Wire::GetU32(bytes, Wire::kCode); }
  uint32_t parameter() const { return Wire::GetU32(bytes, Wire::kParameter); }
  uint32_t U32(size_t offset) const { return Wire::GetU32(bytes, offset); }
  uint64_t U64(size_t offset) const { return Wire::GetU64(bytes, offset); }
  // The task id of a full-size request: low half at 12, high half in the UserIndex word.
  uint64_t SplitId() const {
    return (uint64_t(U32(Wire::kMessageUserIndex)) << 32) | U32(Wire::kIdLow);
  }
  // The task id of a short request: one u64 at 12.
  uint64_t ShortId() const { return U64(Wire::kIdLow); }
  std::u16string Text16(size_t offset, size_t units = Wire::kTextUnits) const;
  // NUL-terminated 8-bit text from offset to the end of the message.
  std::string Text8(size_t offset) const;
  // The record part of a full-size request (zeros where the message is shorter).
  std::array<uint8_t, Wire::kRecordSize> Record() const;
};

struct Reply {
  std::vector<uint8_t> message;  // sent as the reply's N bytes (starts as the request's bytes)
  uint32_t status = 0;           // written at offset 4 before sending
  // The blob. Unless a handler sets one, a success sends NoErrorBlob() and a failure
  // ServiceErrorBlob(status).
  std::optional<std::vector<uint8_t>> blob;

  void SetU32(size_t offset, uint32_t v) { Wire::PutU32(message, offset, v); }
  void SetU64(size_t offset, uint64_t v) { Wire::PutU64(message, offset, v); }
  void SetParameter(uint32_t v) { SetU32(Wire::kParameter, v); }
  void SetSplitId(uint64_t id);  // low half at 12, high half in the UserIndex word
  void SetRecord(const std::array<uint8_t, Wire::kRecordSize>& record);
  void SetText16(size_t offset, const std::u16string& text, size_t units = Wire::kTextUnits);
  void Fail(uint32_t s) {
    status = s;
    blob.reset();
  }
  void SetBlob(std::vector<uint8_t> b) { blob = std::move(b); }
  void SetTextBlob(const std::string& text, bool with_nul = true);
};

// Ways of breaking the frame.
enum class FrameFault {
  kNone,
  kLeadWordNotZero,    // the reply's lead word is `value` (1 when 0), then the usual reply
  kCloseAfterRequest,  // reads the request, then closes without a word of reply
  kCloseMidReply,      // sends the lead word and the first half of the reply message, then closes
  kBlobLengthTooLarge, // announces `value` blob bytes (blob size + 100 when 0), sends the blob, closes
  kCloseBeforeReading, // reads only the two frame words of the request, then closes
};

// What the service does with a request that announces more message bytes than it takes (above
// 64 MiB). Unless told otherwise it closes at once, after the two frame words. The other answers
// keep the first 20 message bytes in the request log (the length as announced) and never hold the
// rest, so a length near 4 GB costs the service no memory.
enum class OversizedRequest {
  kCloseAtOnce,     // reads the two frame words, then closes; nothing is logged
  kCloseAfterPart,  // reads the first `bytes` message bytes (at most the announced length), then closes
  kShortReply,      // reads the whole message, sends the lead word 0 and the first `bytes` bytes of
                    // a reply (the request's head with status 0, zeros after), then closes
};

class FakeService;
using Handler = std::function<void(FakeService& service, const Request& request, Reply& reply)>;

using TaskRecord = std::array<uint8_t, Wire::kRecordSize>;

class FakeService {
 public:
  explicit FakeService(std::string socket_path = kServiceSocketPath);
  ~FakeService();
  FakeService(const FakeService&) = delete;
  FakeService& operator=(const FakeService&) = delete;

  // Creates the socket directory, binds and listens. False (and a text) when that fails.
  bool Start(std::string* problem = nullptr);
  // Stops accepting, ends every open connection, wakes blocked handlers, joins all threads and
  // removes the socket. Safe to call twice.
  void Stop();
  bool running() const { return running_.load(); }
  const std::string& socket_path() const { return path_; }

  // ---- Handler table ----
  void SetHandler(uint32_t code, Handler handler);
  void RemoveHandler(uint32_t code);
  // The handler installed for `code`, empty when there is none (so that another can wrap it).
  Handler HandlerOf(uint32_t code) const;
  // Codes without a handler answer 50 (unsupported).

  // Values kept beside the tasks, addressed by (task id, key). Installs handlers for a text
  // value: `set_code` stores the 8-bit text at offset 20 (length N - 21); `get_code` answers it in
  // the blob with its NUL; `older_get_code` answers it with the two-step read (status 24 and the
  // length in the parameter word while the request is too short, then the text at offset 20). The
  // key is set_code. A value never set answers 15000.
  void DefineTextValue(uint32_t set_code, uint32_t get_code, uint32_t older_get_code);
  // Number value: `set_code` stores the u32 at 20; `get_code` answers it at 20 (15000 when unset).
  void DefineNumberValue(uint32_t set_code, uint32_t get_code);
  // The two-step answer shared by older getters. `extra_nul` adds the room for a NUL to the
  // length the second request must have (text reads; binary data of code 72 has none).
  void AnswerTwoStep(const Request& request, Reply& reply, const std::vector<uint8_t>& value,
                     bool extra_nul, uint32_t final_word = 0);

  // ---- State (take Lock() around direct access from handlers and tests) ----
  std::unique_lock<std::mutex> Lock() { return std::unique_lock<std::mutex>(state_mutex_); }
  std::map<uint64_t, TaskRecord>& tasks() { return tasks_; }
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>>& values() { return values_; }
  // Adds a task with a fresh id (high half `user`), stores it with its UserIndex word set to
  // `user`, and answers the id.
  uint64_t AddTask(TaskRecord record, uint32_t user = 0);
  uint64_t AddTask(const std::u16string& guid = {}, uint32_t user = 0);
  // Signalled by Notify() and by Stop(); blocking handlers wait on it with the lock held.
  std::condition_variable& changed() { return changed_; }
  void Notify() { changed_.notify_all(); }
  bool stopping() const { return stopping_.load(); }

  // ---- Request log ----
  std::vector<Request> Requests() const;
  size_t RequestCount() const;
  Request LastRequest() const;  // an empty request when none arrived
  void ClearLog();
  // Waits (up to `seconds`) until at least `count` requests arrived.
  bool WaitForRequests(size_t count, int seconds = 10) const;

  // ---- Fault controls (all of them stay until ClearFaults) ----
  // Every request with `code` (or kAnyCode) answers `status`, with `blob` or, when none is given,
  // ServiceErrorBlob(status) for a failure and NoErrorBlob() for 0. The message is echoed.
  void AnswerStatus(uint32_t code, uint32_t status,
                    std::optional<std::vector<uint8_t>> blob = std::nullopt);
  // The k-th request from now (1 = the next one) answers `status` instead of being handled.
  void FailNthRequest(size_t k, uint32_t status);
  // Newer request codes (NewerRequestCodes) answer 50; the older ones keep their handlers.
  void SetOlderService(bool older) { older_.store(older); }
  // Breaks the frame of every request with `code` (or kAnyCode).
  void BreakFrame(FrameFault fault, uint32_t code = kAnyCode, uint32_t value = 0);
  // The length the two-step answer reports while the request is too short (instead of the real
  // one), e.g. 0xFFFFFFFF.
  void OverrideTwoStepLength(std::optional<uint32_t> length);
  // The answer to every request that announces more than the service takes (see OversizedRequest).
  void AnswerOversized(OversizedRequest how, uint32_t bytes = 0);
  void ClearFaults();

 private:
  struct Fault {
    FrameFault kind = FrameFault::kNone;
    uint32_t value = 0;
  };
  struct Connection {
    int fd = -1;
    std::thread thread;
    std::atomic<bool> done{false};
  };

  void AcceptLoop();
  void Serve(Connection* connection);
  void Answer(Request& request, Reply& reply, Fault& fault);
  void ServeOversized(int fd, uint32_t lead, uint32_t length);
  void InstallTaskHandlers();
  void ReapFinished(bool all);

  std::string path_;
  int listen_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  std::atomic<bool> running_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> older_{false};

  mutable std::mutex connections_mutex_;
  std::vector<std::unique_ptr<Connection>> connections_;

  mutable std::mutex handlers_mutex_;
  std::map<uint32_t, Handler> handlers_;

  mutable std::mutex log_mutex_;
  mutable std::condition_variable log_cv_;
  std::vector<Request> log_;
  uint64_t serial_ = 0;

  std::mutex faults_mutex_;
  std::map<uint32_t, std::pair<uint32_t, std::optional<std::vector<uint8_t>>>> status_faults_;
  std::map<uint64_t, uint32_t> nth_faults_;  // serial -> status
  std::map<uint32_t, Fault> frame_faults_;
  std::optional<uint32_t> two_step_length_;
  OversizedRequest oversized_ = OversizedRequest::kCloseAtOnce;
  uint32_t oversized_bytes_ = 0;

  std::mutex state_mutex_;
  std::condition_variable changed_;
  std::map<uint64_t, TaskRecord> tasks_;
  std::map<std::pair<uint64_t, uint32_t>, std::vector<uint8_t>> values_;
  uint32_t next_low_ = 1;
};

// Walks a service never ends: every read of a walk (codes 2 and 27) is answered as `answer` says
// for the first `bound` reads, then with status `after` and its error, so that a walk that keeps
// asking shows as that failure instead of running forever.
enum class EndlessWalk {
  kEndWithoutError,  // status 15000 with the empty "no error" form: the cursor starts over
  kSameTask,         // the first stored task, whatever the cursor
};
void AnswerWalksEndlessly(FakeService& service, EndlessWalk answer, size_t bound, uint32_t after);

}  // namespace ScheduleTest
