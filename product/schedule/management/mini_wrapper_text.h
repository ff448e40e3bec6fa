// Text fields of native records as the management layer reads and writes them: at most 255
// units followed by a NUL, copied up to the source's NUL; read up to the first NUL and never past
// the field's units. The fields are named by member pointers, so no pointer into the packed
// record is formed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "product/schedule/management/model.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace ScheduleManagement {

using TextField = ScheduleWChar (::task_parameters::*)[SCHEDULE_TEXT_UNITS];

// Writes `length` units of `text` (fewer at a NUL, at most 255), then a NUL.
inline void WriteTextField(::task_parameters& record, TextField field, const char16_t* text, size_t length) {
  size_t n = 0;
  if (text != nullptr)
    for (; n < length && n < SCHEDULE_TEXT_UNITS - 1 && text[n] != 0; ++n) (record.*field)[n] = text[n];
  (record.*field)[n] = 0;
}

inline void WriteTextField(::task_parameters& record, TextField field, const String& text) {
  WriteTextField(record, field, text.data, text.length);
}

// The units up to the first NUL, at most the field's 256.
inline std::u16string ReadTextField(const ::task_parameters& record, TextField field) {
  std::u16string out;
  for (size_t n = 0; n < SCHEDULE_TEXT_UNITS && (record.*field)[n] != 0; ++n) out.push_back((record.*field)[n]);
  return out;
}

}  // namespace ScheduleManagement
}  // namespace SchedulerVer3
