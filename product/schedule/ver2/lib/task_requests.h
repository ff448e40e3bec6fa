// Request routines shared by the record reads and by the getters of the per-task extensions and
// the service exports: the record read, the two-step reads that fetch a value of any length
// through the message itself, and the newer text read that gets its value in the reply's blob.
#pragma once

#include <cstdint>
#include <set>

#include "product/schedule/ver2/lib/transport.h"
#include "schedule.h"

namespace SchedulerVer3 {

// Request codes of the task records.
constexpr uint32_t kRequestCreateTask = 0;
constexpr uint32_t kRequestDeleteTask = 1;
constexpr uint32_t kRequestReadNextTask = 2;
constexpr uint32_t kRequestReadTask = 3;
constexpr uint32_t kRequestReadTaskByGuid = 19;
constexpr uint32_t kRequestReadTaskByGuidFlagged = 20;
constexpr uint32_t kRequestReadTaskIndirect = 21;
constexpr uint32_t kRequestReadNextTaskByGuid = 27;
constexpr uint32_t kRequestReadTaskFlagged = 28;
constexpr uint32_t kRequestCopyTask = 73;

// Binary data: the one code whose two-step read has no room for a NUL.
constexpr uint32_t kRequestGetBinaryDataOlder = 72;

// The start cursor of a walk over the service's records (low half 0, high half 0xFFFFFFFF).
constexpr uint64_t kFirstTaskCursor = 0xFFFFFFFF00000000ull;

// The end rule of the library's walks over the service's records (the local report, the
// management layer): the walk goes on only after a read that succeeded and handed back a task id
// not given before in the same walk. A failed read ends it, whether the service reported the end
// of the records, an error or a failure without one; an id that comes round again ends it too,
// as a service that starts the walk over would otherwise be asked forever.
class TaskWalk {
 public:
  // The cursor the reads take and replace.
  uint64_t* cursor() noexcept { return &cursor_; }
  // After each read: true when it delivered a record not met before and the walk goes on.
  bool TakeRead(bool succeeded);

 private:
  uint64_t cursor_ = kFirstTaskCursor;
  std::set<uint64_t> seen_;
};

// Zeroes the block's message before a request is written into it, so that nothing a previous
// reply left there (another task's record, its account texts) travels with the next request.
void ClearMessage(ScheduleMessage& message) noexcept;

// Sets a text buffer's length to 0, keeping a NUL behind it where it has storage.
void ClearTextBuffer(ScheduleBuffer& buffer) noexcept;

// The outcome of a record read: the not-found (or end) flag is status 15000 and the more flag
// status 24, each written when given; status 24 delivers the record and counts as success, with
// the error record emptied. True when the read succeeded.
bool TakeRecordReadOutcome(const ServiceReply& reply, ScheduleErrorBlob* blob, uint32_t* not_found, uint32_t* more);

// The whole export of a record read by id (`code` 3, 28 or 21): checks, request, the reply's
// record copied into `out` after every exchange; `not_found` = status 15000, `more` = status 24
// (which counts as success, with the record delivered and the error record emptied).
int32_t ReadTaskRecord(ScheduleConnection** handle, uint64_t id, task_parameters* out, ScheduleErrorBlob* blob,
                       uint32_t* not_found, uint32_t* more, uint32_t code);

// Two-step read of a text: a 20-byte request with `code`; on status 24 the reply's parameter
// word L is the text's length, and a second request of 20 + L + 1 bytes (its head, then zeros)
// brings the text at offset 20, received into storage that grows as it arrives. `out` takes that
// storage over and ends as the text (length L, NUL behind); a failure keeps its storage and
// leaves it the empty text. `word` (optional) receives the parameter word of the final reply (0
// on failure). A length the request size cannot hold, or storage that cannot be had, fails as a
// receive failure (15007).
// The caller holds the connection mutex and has checked the handle.
int32_t ReadVariableText(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                         uint32_t code, uint32_t* word);

// Two-step read of bytes: as ReadVariableText with `parameter` in the parameter word of both
// requests, byte growth, and no NUL room for code 72. `not_found` (optional) = status 15000 of the
// reply that ended the read. The caller holds the connection mutex and has checked the handle.
int32_t ReadVariableBinary(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                           uint32_t code, uint32_t parameter, uint32_t* not_found);

// The whole export of a newer text getter: a 20-byte request with `code` whose reply's blob is the
// text with its NUL; a service that answers 50 is asked with `older_code` in the two-step read.
// `word` (optional) receives the parameter word of the reply that delivered the text (0 when
// none did).
int32_t ReadStringValue(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* out, ScheduleErrorBlob* blob,
                        uint32_t code, uint32_t older_code, uint32_t* word = nullptr);

}  // namespace SchedulerVer3
