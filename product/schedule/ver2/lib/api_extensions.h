// The per-task extensions that are not exported (the task management layer's conversions call
// them) and the request that every text setter stands on.
#pragma once

#include <cstdint>

#include "schedule.h"

namespace SchedulerVer3 {

// The longest 8-bit text a text setter sends: the text, its NUL and the 20-byte head fill a
// whole message.
constexpr uint32_t kMaxExtensionTextLength = 3367;

// A text setter's request with `code`: u64 id at 12, `parameter` in the parameter word, the text
// and a NUL at 20, 21 + L bytes. L is `length` when it is non-zero or the text is null, else the
// text's measured length; exactly L bytes of the text are sent. A zero id, a null text, a
// negative length or one above kMaxExtensionTextLength is 0x901F6.
int32_t SetTaskText(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob, int32_t length,
                    uint32_t code, uint32_t parameter = 0);

// Allowed Wi-Fi networks (SSIDs): set 118; get 120, falling back to 119.
int32_t SetAllowedWiFis(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob,
                        int32_t length);
int32_t GetAllowedWiFis(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text, ScheduleErrorBlob* blob);

// A command line too long for the record's field: set 122; get 124, falling back to 123.
int32_t SetLongExecCmd(ScheduleConnection** handle, uint64_t id, const char* text, ScheduleErrorBlob* blob,
                       int32_t length);
int32_t GetLongExecCmd(ScheduleConnection** handle, uint64_t id, ScheduleBuffer* text, ScheduleErrorBlob* blob);

// The time stamp of the task-finished trigger (121): u64 id at 12, the 8-byte stamp at 20.
int32_t SetTaskTimeStamp(ScheduleConnection** handle, uint64_t id, const ScheduleTimeStamp* stamp,
                         ScheduleErrorBlob* blob);

}  // namespace SchedulerVer3
