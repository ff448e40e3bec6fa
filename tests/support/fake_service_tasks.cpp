// The fake service's task records: create, read, enumerate, read by GUID, copy and delete.
//
// Ids: a new task gets the next low half (from 1) and the high half its creator asked for; the
// record's UserIndex word always holds the high half. An enumeration starts at cursor 0 or at the
// cursor with low half 0 and high half 0xFFFFFFFF and walks the tasks in id order.
#include <atomic>
#include <cstring>
#include <memory>

#include "support/fake_service.h"

namespace ScheduleTest {
namespace {

using Wire::kStatusNotFound;

constexpr uint64_t kWalkStart = 0xFFFFFFFF00000000ull;

void SetUserIndex(TaskRecord& record, uint64_t id) {
  const uint32_t high = uint32_t(id >> 32);
  std::memcpy(record.data() + Wire::kRecordUserIndex, &high, 4);
}

std::u16string GuidOf(const TaskRecord& record) {
  return Wire::GetText16(record.data() + Wire::kRecordGuid);
}

void Deliver(Reply& reply, uint64_t id, const TaskRecord& record) {
  reply.SetRecord(record);
  reply.SetSplitId(id);
}

// The task after `cursor` in id order (from the first at the start cursors), optionally only those
// with the given GUID text.
std::map<uint64_t, TaskRecord>::iterator NextTask(std::map<uint64_t, TaskRecord>& tasks,
                                                 uint64_t cursor, const std::u16string* guid) {
  auto it = (cursor == 0 || cursor == kWalkStart) ? tasks.begin() : tasks.upper_bound(cursor);
  if (guid)
    while (it != tasks.end() && GuidOf(it->second) != *guid) ++it;
  return it;
}

void Create(FakeService& s, const Request& rq, Reply& rp) {
  TaskRecord record = rq.Record();
  uint64_t id = rq.SplitId();
  auto lock = s.Lock();
  if (uint32_t(id) == 0) {
    lock.unlock();
    id = s.AddTask(record, uint32_t(id >> 32));
    lock.lock();
  }
  SetUserIndex(record, id);
  s.tasks()[id] = record;
  Deliver(rp, id, record);
}

void Delete(FakeService& s, const Request& rq, Reply& rp) {
  auto lock = s.Lock();
  if (s.tasks().erase(rq.SplitId()) == 0) rp.Fail(kStatusNotFound);
}

void Read(FakeService& s, const Request& rq, Reply& rp) {
  auto lock = s.Lock();
  auto it = s.tasks().find(rq.SplitId());
  if (it == s.tasks().end()) return rp.Fail(kStatusNotFound);
  Deliver(rp, it->first, it->second);
}

void ReadNext(FakeService& s, const Request& rq, Reply& rp) {
  auto lock = s.Lock();
  auto it = NextTask(s.tasks(), rq.SplitId(), nullptr);
  if (it == s.tasks().end()) return rp.Fail(kStatusNotFound);
  Deliver(rp, it->first, it->second);
}

void ReadByGuid(FakeService& s, const Request& rq, Reply& rp) {
  const std::u16string guid = rq.Text16(Wire::kMessageGuid);
  auto lock = s.Lock();
  auto it = NextTask(s.tasks(), 0, &guid);
  if (it == s.tasks().end()) return rp.Fail(kStatusNotFound);
  Deliver(rp, it->first, it->second);
}

void ReadNextByGuid(FakeService& s, const Request& rq, Reply& rp) {
  const std::u16string guid = rq.Text16(Wire::kMessageGuid);
  auto lock = s.Lock();
  auto it = NextTask(s.tasks(), rq.SplitId(), &guid);
  if (it == s.tasks().end()) return rp.Fail(kStatusNotFound);
  Deliver(rp, it->first, it->second);
}

// u64 at 12: the target id (0: a new task); u64 at 20: the task to copy.
void Copy(FakeService& s, const Request& rq, Reply& rp) {
  const uint64_t source = rq.U64(Wire::kShortArgs);
  uint64_t target = rq.U64(Wire::kIdLow);
  auto lock = s.Lock();
  auto it = s.tasks().find(source);
  if (it == s.tasks().end()) return rp.Fail(kStatusNotFound);
  TaskRecord record = it->second;
  if (target == 0) {
    lock.unlock();
    target = s.AddTask(record, uint32_t(source >> 32));
    lock.lock();
  }
  SetUserIndex(record, target);
  s.tasks()[target] = record;
  rp.SetU64(Wire::kIdLow, target);
}

}  // namespace

uint64_t FakeService::AddTask(TaskRecord record, uint32_t user) {
  std::lock_guard<std::mutex> lock(state_mutex_);
  const uint64_t id = (uint64_t(user) << 32) | next_low_++;
  SetUserIndex(record, id);
  tasks_[id] = record;
  return id;
}

uint64_t FakeService::AddTask(const std::u16string& guid, uint32_t user) {
  TaskRecord record{};
  Wire::PutText16(record.data() + Wire::kRecordGuid, guid);
  return AddTask(record, user);
}

void FakeService::InstallTaskHandlers() {
  SetHandler(0, Create);
  SetHandler(1, Delete);
  SetHandler(2, ReadNext);
  SetHandler(3, Read);
  SetHandler(28, Read);
  SetHandler(21, Read);
  SetHandler(19, ReadByGuid);
  SetHandler(20, ReadByGuid);
  SetHandler(27, ReadNextByGuid);
  SetHandler(73, Copy);
}

void AnswerWalksEndlessly(FakeService& service, EndlessWalk answer, size_t bound, uint32_t after) {
  auto reads = std::make_shared<std::atomic<size_t>>(0);
  const Handler handler = [answer, bound, after, reads](FakeService& s, const Request&, Reply& rp) {
    if (++*reads > bound) return rp.Fail(after);
    if (answer == EndlessWalk::kEndWithoutError) {
      rp.Fail(kStatusNotFound);
      return rp.SetBlob(NoErrorBlob());
    }
    auto lock = s.Lock();
    if (s.tasks().empty()) return rp.Fail(kStatusNotFound);
    Deliver(rp, s.tasks().begin()->first, s.tasks().begin()->second);
  };
  service.SetHandler(2, handler);
  service.SetHandler(27, handler);
}

}  // namespace ScheduleTest
