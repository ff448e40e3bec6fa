// Shared machinery of the exported functions: the error-out record, the argument check, the
// guard that keeps exceptions from crossing the C boundary, ScheduleBuffer growth, message
// field access and the steps of an export that talks to the service.
//
// A typical service export is one call:
//
//   extern "C" SCHEDULE_API int32_t ScheduleDeleteTask(ScheduleConnection** handle, uint64_t id,
//                                                      ScheduleErrorBlob* blob) {
//     return SchedulerVer3::RunServiceExport(handle, blob, id != 0, kRequestDeleteTask,
//                                            SchedulerVer3::kFullMessageLength,
//                                            [&](ScheduleMessage& m) { WriteTaskIdSplit(m, id); });
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/schedule/ver2/lib/transport.h"
#include "schedule.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "the records cross the interface in the host's byte order, which must be little-endian");

namespace SchedulerVer3 {

// ---- Error codes and locations of the shared checks ----

constexpr uint32_t kErrorMissingArgument = 0x901F6;  // a required argument is null or zero
constexpr uint32_t kErrorNotConnected = 0x901F7;     // the handle's block pointer is null

constexpr const char* kApiUtilsSource = "include/schedule_internal/api_utils";
constexpr Common::ErrorLocation kMissingArgumentLocation =
    ERROR_LOCATION("include/schedule_internal/api_utils", "ScheduleCheckParams", 22);
constexpr Common::ErrorLocation kNotConnectedLocation =
    ERROR_LOCATION("include/schedule_internal/api_utils", "ScheduleCheckParams", 28);

// Length of a full-size request: header and a whole task record.
constexpr uint32_t kFullMessageLength = sizeof(ScheduleMessage);
constexpr uint32_t kMessageHeaderLength = offsetof(ScheduleMessage, Body);
constexpr uint32_t kMessageMarker = 4;

// ---- The error-out record ----

// Frees the record's data and stores the serialized form of `error` in it, allocated with
// ScheduleAllocMemory. Returns 1 when the record is null (nothing stored), else 0.
int32_t StoreApiError(ScheduleErrorBlob* record, const Common::Error& error);

// Stores a code-only error raised at `location`. Returns what StoreApiError returns.
int32_t SetApiError(ScheduleErrorBlob* record, Common::ErrorLocation location, uint32_t code);

// Stores the error of a service status (0x90000 | (status + 2000) with its catalogue text,
// 0x9FFFF for an unknown one), with `system_error` as a posix reason when it is not 0.
int32_t StoreServiceError(ScheduleErrorBlob* record, Common::ErrorLocation location, uint32_t status,
                          uint32_t system_error);

// Frees the record's data and leaves it empty (data null, size 0). A null record is ignored.
void EmptyErrorBlob(ScheduleErrorBlob* record) noexcept;

// A zeroed record from ScheduleAllocMemory, for exports whose caller gave none but that need one
// to receive the service's blob; released with FreeBlobRecord.
ScheduleErrorBlob* AllocBlobRecord();

// Frees the record's data and then the record itself. Null is ignored.
void FreeBlobRecord(ScheduleErrorBlob* record) noexcept;

// The caller's record, or a temporary one of its own when the caller gave none.
class BlobRecordOrTemporary {
 public:
  explicit BlobRecordOrTemporary(ScheduleErrorBlob* caller)
      : record_(caller != nullptr ? caller : AllocBlobRecord()), owned_(caller == nullptr) {}
  ~BlobRecordOrTemporary() {
    if (owned_) FreeBlobRecord(record_);
  }
  BlobRecordOrTemporary(const BlobRecordOrTemporary&) = delete;
  BlobRecordOrTemporary& operator=(const BlobRecordOrTemporary&) = delete;
  ScheduleErrorBlob* get() const { return record_; }

 private:
  ScheduleErrorBlob* record_;
  bool owned_;
};

// ---- The argument check ----

// The check every export that talks to the service runs before anything else. Each of
// `required` must be true in a boolean context: a non-null pointer, a non-zero id, or the
// outcome of a limit check (`value <= kLimit`). A null handle or a missing argument stores
// 0x901F6 (line 22), a handle whose block pointer is null 0x901F7 (line 28); both return false.
template <typename Block, typename... Required>
bool ScheduleCheckParams(Block** handle, ScheduleErrorBlob* blob, const Required&... required) {
  if (handle == nullptr || !(true && ... && static_cast<bool>(required))) {
    SetApiError(blob, kMissingArgumentLocation, kErrorMissingArgument);
    return false;
  }
  if (*handle == nullptr) {
    SetApiError(blob, kNotConnectedLocation, kErrorNotConnected);
    return false;
  }
  return true;
}

// ---- The C boundary ----

// Stores the error of an exception that is neither a Common::Error nor std::bad_alloc
// (0x9FFFF "Scheduling error.").
int32_t StoreUnexpectedException(ScheduleErrorBlob* record) noexcept;
// Stores the out-of-memory error (0xFFF2) when the record can still be filled, else leaves
// the record empty.
int32_t StoreOutOfMemory(ScheduleErrorBlob* record) noexcept;

// Runs `body` (returning the export's result) and turns any exception into the error-out
// record and the result 0: a C caller cannot catch an exception, so none leaves an export.
// Memory exhaustion gives the out-of-memory error.
template <typename Body>
int32_t GuardExport(ScheduleErrorBlob* blob, Body&& body) {
  try {
    return static_cast<int32_t>(std::forward<Body>(body)());
  } catch (const Common::Error& error) {
    StoreApiError(blob, error);
    return 0;
  } catch (const std::bad_alloc&) {
    StoreOutOfMemory(blob);
    return 0;
  } catch (...) {
    StoreUnexpectedException(blob);
    return 0;
  }
}

// Stores 0x901F6 (line 22) for a required argument that an export checks before its frame and
// answers 0, under the same guard: storing the error may run out of memory too.
inline int32_t RefuseMissingArgument(ScheduleErrorBlob* blob) {
  return GuardExport(blob, [blob]() -> int32_t {
    SetApiError(blob, kMissingArgumentLocation, kErrorMissingArgument);
    return 0;
  });
}

// ---- Message fields (little-endian, at any offset) ----

inline void PutU32(void* base, size_t offset, uint32_t value) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}
inline void PutU64(void* base, size_t offset, uint64_t value) {
  std::memcpy(static_cast<uint8_t*>(base) + offset, &value, sizeof value);
}
inline uint32_t GetU32(const void* base, size_t offset) {
  uint32_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}
inline uint64_t GetU64(const void* base, size_t offset) {
  uint64_t value;
  std::memcpy(&value, static_cast<const uint8_t*>(base) + offset, sizeof value);
  return value;
}

// Full-size requests: low half at offset 12, high half in the record's UserIndex word.
inline void WriteTaskIdSplit(ScheduleMessage& message, uint64_t id) {
  message.TaskIdLow = static_cast<uint32_t>(id);
  message.Body.Task.UserIndex = static_cast<uint32_t>(id >> 32);
}
inline uint64_t ReadTaskIdSplit(const ScheduleMessage& message) {
  return (static_cast<uint64_t>(message.Body.Task.UserIndex) << 32) | message.TaskIdLow;
}
// Short requests: one u64 at offset 12.
constexpr size_t kShortTaskIdOffset = 12;
constexpr size_t kShortArgumentOffset = 20;
inline void WriteShortTaskId(ScheduleMessage& message, uint64_t id) { PutU64(&message, kShortTaskIdOffset, id); }
inline uint64_t ReadShortTaskId(const ScheduleMessage& message) { return GetU64(&message, kShortTaskIdOffset); }

// ---- ScheduleBuffer ----

// Frees the data (ScheduleFreeMemory) and leaves the buffer empty.
void ReleaseBuffer(ScheduleBuffer& buffer) noexcept;

// A ScheduleBuffer of the library's own, freed on every way out unless it is released to a
// caller.
struct OwnBuffer {
  OwnBuffer() = default;
  OwnBuffer(const OwnBuffer&) = delete;
  OwnBuffer& operator=(const OwnBuffer&) = delete;
  ~OwnBuffer() { ReleaseBuffer(buffer); }
  ScheduleBuffer Release() noexcept {
    const ScheduleBuffer taken = buffer;
    buffer = ScheduleBuffer{nullptr, 0, 0};
    return taken;
  }
  ScheduleBuffer buffer{nullptr, 0, 0};
};

// Text rule: n above the length grows the buffer when n is at least the capacity (to
// capacity + capacity/2 when n is below that, else n + 1, old bytes kept), zeroes the bytes
// from the old length to n; n below the length cuts the text. A NUL follows at offset n and
// the length becomes n. An equal n changes nothing.
void ResizeTextBuffer(ScheduleBuffer& buffer, uint32_t n);

// Byte rule: n above the capacity grows the buffer to the larger of n and capacity +
// capacity/2 (old bytes kept, new bytes zero); the length becomes n. No NUL follows.
void ResizeByteBuffer(ScheduleBuffer& buffer, uint32_t n);

// Inserts `count` bytes at `position` (past the length: at the end), growing by the byte rule.
void InsertBufferBytes(ScheduleBuffer& buffer, uint32_t position, const void* bytes, uint32_t count);

// Makes the service's blob the buffer's content: the old data is freed, the blob's data is
// taken over and the blob record zeroed. As text the length excludes the blob's closing NUL; a
// blob that is empty or has no closing NUL still gives a text with a NUL behind its length.
void AdoptBlobAsText(ScheduleBuffer& buffer, ScheduleErrorBlob& blob);
void AdoptBlobAsBytes(ScheduleBuffer& buffer, ScheduleErrorBlob& blob);

// ---- The steps of a service export ----

// The transport's single entry (defined with the connection block): one request with `code`,
// into `blob` (or null); a null message means the block's own, a length of 0 means 3388.
// True when the exchange completed and the reply's status is 0.
bool CallService(ScheduleConnection* connection, uint32_t code, ScheduleErrorBlob* blob, ScheduleMessage* message,
                 uint32_t length);

// The frame of a service export: check (`present` and the handle), empty the record, lock the
// block, then `body`(block) gives the result. The lock is released on every way out, and a
// Common::Error thrown on the way is stored in the record (result 0).
template <typename Body, typename Block>
int32_t RunLockedExport(Block** handle, ScheduleErrorBlob* blob, bool present, Body&& body) {
  return GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, present)) return 0;
    EmptyErrorBlob(blob);
    Block* block = *handle;
    std::lock_guard<decltype(block->mutex)> lock(block->mutex);
    return static_cast<int32_t>(body(*block));
  });
}

// Runs the steps of an export on the block's own message: check (`present` and the handle),
// empty the record, lock the block, `fill` the request, CallService with `code` and `length`,
// then `finish`(reply, ok) gives the result. The lock is released on every way out, and a
// Common::Error thrown on the way is stored in the record (result 0). Out-parameters that
// the export clears on entry are cleared by the caller before this runs.
//
// The block type is a template parameter so that this header needs only the declaration of
// ScheduleConnection; the block's `message` and `mutex` members are reached where it is used.
template <typename Fill, typename Finish, typename Block = ScheduleConnection>
int32_t RunServiceExport(Block** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint32_t length,
                         Fill&& fill, Finish&& finish) {
  return RunLockedExport(handle, blob, present, [&](Block& block) {
    ScheduleMessage& message = block.message;
    fill(message);
    const bool ok = CallService(&block, code, blob, &message, length);
    return finish(static_cast<const ScheduleMessage&>(message), ok);
  });
}

// The same steps for exports that read the reply's status: `finish`(reply, outcome) gives the
// result, where outcome tells whether the exchange completed and with which status.
template <typename Fill, typename Finish, typename Block = ScheduleConnection>
int32_t RunServiceRequest(Block** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint32_t length,
                          Fill&& fill, Finish&& finish) {
  return RunLockedExport(handle, blob, present, [&](Block& block) {
    ScheduleMessage& message = block.message;
    fill(message);
    ServiceReply outcome;
    CallService(&block, code, blob, static_cast<void*>(&message), length, outcome);
    return finish(static_cast<const ScheduleMessage&>(message), outcome);
  });
}

// The same for exports whose result is that of CallService and that read nothing back.
template <typename Fill, typename Block = ScheduleConnection>
int32_t RunServiceExport(Block** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint32_t length,
                         Fill&& fill) {
  return RunServiceExport(handle, blob, present, code, length, std::forward<Fill>(fill),
                          [](const ScheduleMessage&, bool ok) { return ok ? 1 : 0; });
}

// ---- Full-size requests that name one task ----

// Writes a full-size request that names one task: its id split, every other byte zero, so that
// nothing an earlier reply left in the block's message travels with it.
inline void WriteTaskRequest(ScheduleMessage& message, uint64_t id) {
  std::memset(&message, 0, sizeof message);
  WriteTaskIdSplit(message, id);
}

// An export whose full-size request carries nothing but one id, required not to be 0 (a task
// id split, or a wait id, which lies in the low half), and reads nothing back.
template <typename Block = ScheduleConnection>
int32_t SendIdRequest(Block** handle, ScheduleErrorBlob* blob, uint32_t code, uint64_t id) {
  return RunServiceExport(handle, blob, id != 0, code, kFullMessageLength,
                          [id](ScheduleMessage& message) { WriteTaskRequest(message, id); });
}

// ---- Short requests that carry one value ----

// Where a short request carries its one value: right after the u64 key (offset 20), or in the
// parameter word. `kLength` is the length of the request.
template <typename T>
struct ValueAfterKey {
  using Value = T;
  static constexpr uint32_t kLength = kShortArgumentOffset + sizeof(T);
  static void Put(ScheduleMessage& message, const T& value) {
    std::memcpy(reinterpret_cast<uint8_t*>(&message) + kShortArgumentOffset, &value, sizeof value);
  }
  static T Get(const ScheduleMessage& message) {
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&message) + kShortArgumentOffset, sizeof value);
    return value;
  }
};

struct ValueInParameterWord {
  using Value = uint32_t;
  static constexpr uint32_t kLength = kShortArgumentOffset;
  static void Put(ScheduleMessage& message, uint32_t value) { message.Parameter = value; }
  static uint32_t Get(const ScheduleMessage& message) { return message.Parameter; }
};

// Starts a short request of `length` bytes in `message`: the bytes that travel are zeroed, so
// that nothing an earlier reply left there goes with the request, and the u64 key (a task id, a
// product index, or 0) is written at offset 12.
inline void StartShortRequest(void* message, uint32_t length, uint64_t key) {
  std::memset(message, 0, length);
  PutU64(message, kShortTaskIdOffset, key);
}

// A setter of one value in a short request of `Shape`, on the block's message. `present` is the
// export's own argument check (a non-zero task id, or true); the handle is checked as always.
template <typename Shape, typename Block = ScheduleConnection>
int32_t SetShortValue(Block** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint64_t key,
                      const typename Shape::Value& value) {
  return RunServiceExport(handle, blob, present, code, Shape::kLength, [&](ScheduleMessage& message) {
    StartShortRequest(&message, Shape::kLength, key);
    Shape::Put(message, value);
  });
}

// A getter of one value in a short request of `Shape`. `value` is required and zeroed first; it
// takes the reply's value on success and stays zero on failure.
template <typename Shape, typename Block = ScheduleConnection>
int32_t GetShortValue(Block** handle, ScheduleErrorBlob* blob, bool present, uint32_t code, uint64_t key,
                      typename Shape::Value* value) {
  if (value != nullptr) *value = typename Shape::Value{};
  return RunServiceExport(
      handle, blob, present && value != nullptr, code, Shape::kLength,
      [&](ScheduleMessage& message) { StartShortRequest(&message, Shape::kLength, key); },
      [&](const ScheduleMessage& reply, bool ok) {
        if (ok) *value = Shape::Get(reply);
        return ok ? 1 : 0;
      });
}

}  // namespace SchedulerVer3
