// The record read, the two-step reads and the newer text read.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include "product/schedule/ver2/lib/task_requests.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "include/schedule_internal/api_utils.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/transport.h"

namespace SchedulerVer3 {
namespace {

constexpr uint32_t kShortRequestLength = 20;
constexpr uint32_t kValueOffset = 20;

// A length from the service that the request size (or the value's capacity) cannot hold fails
// the request as a receive failure.
int32_t FailOversized(ScheduleErrorBlob* blob, bool text) {
  StoreServiceError(blob, ERROR_HERE(text ? "ReadVariableText" : "ReadVariableBinary"), kStatusReceiveFailed, 0);
  return 0;
}

struct FreeBlock {
  void operator()(uint8_t* block) const noexcept { std::free(block); }
};

void WriteShortRequest(void* message, uint64_t id, uint32_t parameter) {
  PutU32(message, offsetof(ScheduleMessage, Parameter), parameter);
  PutU64(message, kShortTaskIdOffset, id);
}

// The shared two-step read. `text` selects the text growth rule (and the NUL kept behind the
// value); `room` is the extra byte the second request has after the value (0 or 1).
int32_t ReadVariableData(ScheduleConnection* block, uint64_t id, ScheduleBuffer& out, ScheduleErrorBlob* blob,
                         uint32_t code, uint32_t parameter, bool text, uint32_t room, uint32_t* word,
                         uint32_t* not_found) {
  ClearMessage(block->message);
  WriteShortRequest(&block->message, id, parameter);
  ServiceReply reply;
  const bool first_ok = CallService(block, code, blob, &block->message, kShortRequestLength, reply);
  if (!reply.Is(kStatusMoreData)) {
    if (not_found) *not_found = reply.Is(kStatusNotFound) ? 1 : 0;
    return first_ok ? 1 : 0;
  }

  // The second request is sent from its head and a fixed zero block, and the value lives in
  // storage of the read's own that grows as the reply arrives; the caller's buffer takes it over
  // only when the value arrived. A failure, whatever length the service announced, leaves the
  // caller's storage as it was, with the length 0, and has cost no more memory than what arrived.
  const auto fail = [&]() {
    if (text)
      ClearTextBuffer(out);
    else
      out.length = 0;
    return 0;
  };
  const uint32_t value_length = block->message.Parameter;
  const uint64_t request_length = uint64_t(kShortRequestLength) + value_length + room;
  // The value's storage has the capacity that the growth rule gives an empty buffer grown to the
  // request's length: for a text one byte more, the room for its NUL.
  const uint64_t capacity = request_length + (text ? 1 : 0);
  if (capacity > UINT32_MAX) {
    fail();
    return FailOversized(blob, text);
  }
  const auto n = static_cast<uint32_t>(request_length);
  // The value begins at offset 20 of the reply: the reply's head comes back into the request's,
  // and the storage holds what follows it.
  const uint32_t value_bytes = n - kValueOffset;
  uint8_t head[kShortRequestLength] = {};
  WriteShortRequest(head, id, parameter);
  std::unique_ptr<uint8_t, FreeBlock> received(CallServiceZeroPadded(
      code, blob, head, kShortRequestLength, n, static_cast<uint32_t>(capacity - value_bytes), reply));
  const bool ok = reply.Succeeded();
  if (word) *word = ok ? GetU32(head, offsetof(ScheduleMessage, Parameter)) : 0;
  if (not_found) *not_found = reply.Is(kStatusNotFound) ? 1 : 0;
  if (!ok) return fail();
  ReleaseBuffer(out);
  out.data = received.release();
  out.capacity = static_cast<uint32_t>(capacity);
  out.length = value_bytes - room;
  if (text) out.data[out.length] = 0;
  return 1;
}

}  // namespace

void ClearMessage(ScheduleMessage& message) noexcept { std::memset(&message, 0, sizeof message); }

void ClearTextBuffer(ScheduleBuffer& buffer) noexcept {
  buffer.length = 0;
  if (buffer.data != nullptr && buffer.capacity > 0) buffer.data[0] = 0;
}

bool TaskWalk::TakeRead(bool succeeded) { return succeeded && seen_.insert(cursor_).second; }

bool TakeRecordReadOutcome(const ServiceReply& reply, ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more) {
  if (not_found) *not_found = reply.Is(kStatusNotFound) ? 1 : 0;
  if (!reply.Is(kStatusMoreData)) return reply.Succeeded();
  if (more) *more = 1;
  EmptyErrorBlob(blob);
  return true;
}

int32_t ReadTaskRecord(ScheduleConnection** handle, uint64_t id, task_parameters* out, ScheduleErrorBlob* blob,
                       uint32_t* not_found, uint32_t* more, uint32_t code) {
  if (not_found) *not_found = 0;
  if (more) *more = 0;
  return RunServiceRequest(
      handle, blob, out != nullptr && id != 0, code, kFullMessageLength,
      [&](ScheduleMessage& message) { WriteTaskRequest(message, id); },
      [&](const ScheduleMessage& reply, const ServiceReply& outcome) {
        // The reply's record is delivered after every exchange, successful or not.
        *out = reply.Body.Task;
        return TakeRecordReadOutcome(outcome, blob, not_found, more) ? 1 : 0;
      });
}

int32_t ReadVariableText(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                         uint32_t code, uint32_t* word) {
  if (word) *word = 0;
  return ReadVariableData(*handle, id, *out, blob, code, 0, true, 1, word, nullptr);
}

int32_t ReadVariableBinary(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                           uint32_t code, uint32_t parameter, uint32_t* not_found) {
  if (not_found) *not_found = 0;
  const uint32_t room = code == kRequestGetBinaryDataOlder ? 0 : 1;
  return ReadVariableData(*handle, id, *out, blob, code, parameter, false, room, nullptr, not_found);
}

int32_t ReadStringValue(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                        uint32_t code, uint32_t older_code, uint32_t* word) {
  if (out) ClearTextBuffer(*out);
  if (word) *word = 0;
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, out, id)) return 0;
    EmptyErrorBlob(blob);
    BlobRecordOrTemporary record(blob);
    ScheduleConnection* block = *handle;
    std::lock_guard<std::mutex> lock(block->mutex);
    ClearMessage(block->message);
    WriteShortRequest(&block->message, id, 0);
    ServiceReply reply;
    if (CallService(block, code, record.get(), &block->message, kShortRequestLength, reply)) {
      AdoptBlobAsText(*out, *record.get());
      if (word) *word = block->message.Parameter;
      return 1;
    }
    if (reply.Is(kStatusUnsupported)) return ReadVariableText(handle, id, out, record.get(), older_code, word);
    return 0;
  });
}

}  // namespace SchedulerVer3
