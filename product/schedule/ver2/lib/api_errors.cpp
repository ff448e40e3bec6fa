// The error-out record and the library's allocator, shared by every export.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <cstdlib>
#include <new>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/message.h"
#include "product/schedule/ver2/lib/conv_err.h"

// Allocates the library's memory and fills the error records that exports hand back. SetApiError
// and StoreServiceError build an error and pass it to StoreApiError, which serialises it into a
// new block owned by the record; the two noexcept functions do the same but fall back to an empty
// record. Storing answers 1 for a null record and 0 otherwise, even after that fallback.
extern "C" SCHEDULE_API void* ScheduleAllocMemory(uint32_t size) {
  // malloc may answer null for zero bytes, which the loop would take for exhaustion.
  const size_t bytes = size == 0 ? 1 : size;
  for (;;) {
    if (void* block = std::malloc(bytes)) return block;
    // Exhaustion: as operator new does, give the process's handler a chance to free memory.
    std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    // A handler that returns leads to another attempt; the loop ends with a block, an exception
    // from the handler, or no handler installed.
    handler();
  }
}

extern "C" SCHEDULE_API void ScheduleFreeMemory(void* block) { std::free(block); }

namespace SchedulerVer3 {

int32_t StoreApiError(ScheduleErrorBlob* record, const Common::Error& error) {
  if (record == nullptr) return 1;
  // Emptied before allocating, so if that raises, the record holds no pointer to freed memory.
  EmptyErrorBlob(record);
  // The first call only measures; the second writes into a block of exactly that size, so both
  // must get the same error.
  const uint32_t size = Common::SerializeErrorSize(error, nullptr, 0);
  auto* data = static_cast<uint8_t*>(ScheduleAllocMemory(size));
  Common::SerializeErrorSize(error, data, size);
  record->data = data;
  record->size = size;
  return 0;
}

int32_t SetApiError(ScheduleErrorBlob* record, Common::ErrorLocation location, uint32_t code) {
  if (record == nullptr) return 1;
  return StoreApiError(record, Common::MakeCodeError(code, location));
}

int32_t StoreServiceError(ScheduleErrorBlob* record, Common::ErrorLocation location, uint32_t status,
                          uint32_t system_error) {
  if (record == nullptr) return 1;
  Common::Error error;
  MakeServiceError(error, location, status, static_cast<int32_t>(system_error));
  return StoreApiError(record, error);
}

int32_t StoreUnexpectedException(ScheduleErrorBlob* record) noexcept {
  try {
    Common::Error error;
    Common::MakeWideTextError(error, kUnknownStatusCode, Common::LookupMessage(Common::Msg::kSchedulingError),
                              ERROR_HERE("GuardExport"));
    return StoreApiError(record, error);
  } catch (...) {
    // Building or storing the error may itself raise, and nothing may leave a noexcept function.
    EmptyErrorBlob(record);
    return record == nullptr ? 1 : 0;
  }
}

int32_t StoreOutOfMemory(ScheduleErrorBlob* record) noexcept {
  try {
    Common::Error out_of_memory;
    Common::AssignError(out_of_memory, Common::GetOutOfMemoryErrorNode());
    return StoreApiError(record, out_of_memory);
  } catch (...) {
    EmptyErrorBlob(record);
    return record == nullptr ? 1 : 0;
  }
}

void EmptyErrorBlob(ScheduleErrorBlob* record) noexcept {
  if (record == nullptr) return;
  // The data must be null or a block from this allocator, so a record needs initialising before
  // its first use. Clearing the fields afterwards makes a repeated call harmless.
  ScheduleFreeMemory(record->data);
  record->data = nullptr;
  record->size = 0;
}

ScheduleErrorBlob* AllocBlobRecord() {
  auto* record = static_cast<ScheduleErrorBlob*>(ScheduleAllocMemory(sizeof(ScheduleErrorBlob)));
  // The block arrives uninitialised; without this, the first EmptyErrorBlob would free a garbage
  // pointer.
  record->data = nullptr;
  record->size = 0;
  return record;
}

void FreeBlobRecord(ScheduleErrorBlob* record) noexcept {
  if (record == nullptr) return;
  // The data goes first, since its pointer lives inside the record.
  ScheduleFreeMemory(record->data);
  ScheduleFreeMemory(record);
}

}  // namespace SchedulerVer3
