// Handlers of the service, machine and account requests of the fake service.
#include "support/fake_service_service.h"

#include <cstring>

namespace ScheduleTest {
namespace {

using State = std::shared_ptr<ServiceState>;

constexpr uint32_t kAnyUser = 0xFFFFFFFFu;
// Message offsets of the three 8-byte values of a volume, which lie back to back from 16 to 39. An
// add request carries only the first.
constexpr size_t kVolumeDelta = 16;
constexpr size_t kVolumeCurrent = 24;
constexpr size_t kVolumeLast = 32;
// Layout of a product-setting request: index word at 12, a word at 16 that must be 0, and for the
// shutdown text the characters from 20 to the end.
constexpr size_t kProductIndex = 12;
constexpr size_t kProductReserved = 16;
constexpr size_t kShutdownText = 20;
constexpr size_t kLogonAnswerValid = 20;
// Directly behind the one-byte mark, so the 4-byte value is unaligned and ends at 25.
constexpr size_t kLogonAnswer = 21;

uint32_t UserIndexOf(const Request& rq) { return rq.U32(Wire::kMessageUserIndex); }

// The request is not looked at, so every code bound to this handler gets the same record.
void AnswerStatus(const State& state, const Request&, Reply& rp) {
  std::lock_guard<std::mutex> lock(state->mutex);
  rp.SetRecord(state->status_record);
}

// `texts` selects the map, so names and SIDs share one lookup. An entry in raw_user_fields wins
// over either map.
void AnswerUserText(const State& state, const std::map<uint32_t, std::u16string> ServiceState::*texts,
                    const Request& rq, Reply& rp) {
  std::lock_guard<std::mutex> lock(state->mutex);
  const uint32_t index = UserIndexOf(rq);
  auto raw = state->raw_user_fields.find(index);
  if (raw != state->raw_user_fields.end()) {
    std::u16string field = raw->second;
    // Pads a short text with 'x' or cuts a long one to exactly kTextUnits units. The copy below
    // then fills the whole field and leaves no NUL in it.
    field.resize(Wire::kTextUnits, u'x');
    std::memcpy(rp.message.data() + Wire::kMessageUser, field.data(), 2 * Wire::kTextUnits);
    return;
  }
  auto it = ((*state).*texts).find(index);
  if (it == ((*state).*texts).end()) return rp.Fail(Wire::kStatusNoSuchUser);
  rp.SetText16(Wire::kMessageUser, it->second);
}

// The caller must hold the state's mutex. An unknown user and a wrong password both give false, so
// the client sees the same status for either; the comparison is exact, including case.
bool ValidCredentials(const ServiceState& state, const std::u16string& user, const std::u16string& password) {
  auto it = state.accounts.find(user);
  return it != state.accounts.end() && it->second == password;
}

// Checks the account stored in the task's record, not one sent in the request.
void CheckTaskAccount(FakeService& service, const State& state, const Request& rq, Reply& rp) {
  TaskRecord record;
  {
    // The record is copied out under the service's lock, which is released before the state's
    // mutex is taken. The two are never held together here, so no lock order arises between them.
    auto lock = service.Lock();
    auto it = service.tasks().find(rq.SplitId());
    if (it == service.tasks().end()) return rp.Fail(Wire::kStatusNotFound);
    record = it->second;
  }
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!ValidCredentials(*state, Wire::GetText16(record.data() + Wire::kRecordUser),
                        Wire::GetText16(record.data() + Wire::kRecordPassword)))
    rp.Fail(Wire::kStatusLogonFailure);
}

void CheckAccount(const State& state, const Request& rq, Reply& rp) {
  std::lock_guard<std::mutex> lock(state->mutex);
  if (!ValidCredentials(*state, rq.Text16(Wire::kMessageUser), rq.Text16(Wire::kMessagePassword)))
    rp.Fail(Wire::kStatusLogonFailure);
}

void PutVolume(Reply& rp, const VolumeValues& v) {
  rp.SetU64(kVolumeDelta, v.delta);
  rp.SetU64(kVolumeCurrent, v.current);
  rp.SetU64(kVolumeLast, v.last);
}

void Volume(const State& state, const Request& rq, Reply& rp) {
  const uint64_t id = rq.SplitId();
  const std::u16string name = rq.Text16(Wire::kMessageExecDir);
  std::lock_guard<std::mutex> lock(state->mutex);
  // Creates an empty set for an id not seen before and does not ask the service whether the task
  // exists. For such an id, 23, 25 and 26 answer 15000, while 22 and 24 succeed.
  auto& volumes = state->volumes[id];
  switch (rq.code()) {
    case 22: {
      const uint64_t delta = rq.U64(kVolumeDelta);
      // Adding a name that is already there resets all three values: a delta of 100 stores 100,
      // 101 and 102.
      volumes[name] = VolumeValues{delta, delta + 1, delta + 2};
      return;
    }
    case 23:
      if (volumes.erase(name) == 0) rp.Fail(Wire::kStatusNotFound);
      return;
    case 24:
      volumes.clear();
      return;
    case 26: {
      auto it = volumes.find(name);
      if (it == volumes.end()) return rp.Fail(Wire::kStatusNotFound);
      return PutVolume(rp, it->second);
    }
    default: {  // 25: the volume after the cursor, the first for an empty cursor
      // upper_bound needs no entry equal to the cursor, so a walk goes on even if that volume was
      // deleted meanwhile. With volumes C and D, an empty cursor gives C, cursor C gives D, and
      // cursor D answers 15000.
      auto it = name.empty() ? volumes.begin() : volumes.upper_bound(name);
      if (it == volumes.end()) return rp.Fail(Wire::kStatusNotFound);
      // The client sends this name back as its next cursor.
      rp.SetText16(Wire::kMessageExecDir, it->first);
      return PutVolume(rp, it->second);
    }
  }
}

// The length is tested first because the word at 16 ends at byte 20.
bool WellFormedProductRequest(const Request& rq) { return rq.length >= 20 && rq.U32(kProductReserved) == 0; }

void GetSetting(const State& state, std::map<uint32_t, uint32_t> ServiceState::*values, const Request& rq,
                Reply& rp) {
  // A read must also send parameter 0, since the parameter word carries the value only in the
  // reply.
  if (!WellFormedProductRequest(rq) || rq.parameter() != 0) return rp.Fail(Wire::kStatusInvalidParameter);
  std::lock_guard<std::mutex> lock(state->mutex);
  auto it = ((*state).*values).find(rq.U32(kProductIndex));
  if (it == ((*state).*values).end()) return rp.Fail(Wire::kStatusNotFound);
  rp.SetParameter(it->second);
}

void SetSetting(const State& state, std::map<uint32_t, uint32_t> ServiceState::*values, const Request& rq,
                Reply& rp) {
  // The parameter is not checked here because it is the new value; an existing setting is
  // overwritten.
  if (!WellFormedProductRequest(rq)) return rp.Fail(Wire::kStatusInvalidParameter);
  std::lock_guard<std::mutex> lock(state->mutex);
  ((*state).*values)[rq.U32(kProductIndex)] = rq.parameter();
}

void SetShutdownText(const State& state, const Request& rq, Reply& rp) {
  if (!WellFormedProductRequest(rq) || rq.parameter() != 0) return rp.Fail(Wire::kStatusInvalidParameter);
  // The text's length comes from the request's size, not from a NUL. A request of 27 bytes gives
  // (27 - 20) / 2 = 3 units, and the odd last byte is dropped.
  std::u16string text((rq.bytes.size() - kShutdownText) / 2, u'\0');
  if (!text.empty()) std::memcpy(&text[0], rq.bytes.data() + kShutdownText, 2 * text.size());
  std::lock_guard<std::mutex> lock(state->mutex);
  state->shutdown_texts[rq.U32(kProductIndex)] = text;
}

void Logon(const State& state, const Request&, Reply& rp) {
  std::lock_guard<std::mutex> lock(state->mutex);
  // A reply with fewer than 25 bytes cannot hold the mark and the value, so it is left as it is.
  if (rp.message.size() < kLogonAnswer + 4) return;
  // The mark tells an answer of 0 apart from no answer, as the value is 0 in both cases.
  rp.message[kLogonAnswerValid] = state->logon_answer ? 1 : 0;
  rp.SetU32(kLogonAnswer, state->logon_answer.value_or(0));
}

}  // namespace

void InstallServiceHandlers(FakeService& service, std::shared_ptr<ServiceState> state) {
  for (uint32_t code : {108u, 106u, 14u})
    service.SetHandler(code, [state](FakeService&, const Request& rq, Reply& rp) { AnswerStatus(state, rq, rp); });
  service.SetHandler(15, [state](FakeService&, const Request& rq, Reply& rp) {
    if (UserIndexOf(rq) != kAnyUser) return rp.Fail(Wire::kStatusInvalidParameter);
    std::lock_guard<std::mutex> lock(state->mutex);
    rp.SetU32(Wire::kBody + Wire::kRecordFlags, state->log_flags);
  });
  service.SetHandler(16, [state](FakeService&, const Request& rq, Reply& rp) {
    if (UserIndexOf(rq) != kAnyUser) return rp.Fail(Wire::kStatusInvalidParameter);
    std::lock_guard<std::mutex> lock(state->mutex);
    state->log_flags = rq.U32(Wire::kBody + Wire::kRecordFlags);
  });
  service.SetHandler(12, [state](FakeService&, const Request& rq, Reply& rp) {
    AnswerUserText(state, &ServiceState::user_names, rq, rp);
  });
  service.SetHandler(13, [state](FakeService&, const Request& rq, Reply& rp) {
    AnswerUserText(state, &ServiceState::user_sids, rq, rp);
  });
  // The one handler here that uses the service it is called with, because the account is in the
  // task's record.
  service.SetHandler(10, [state](FakeService& s, const Request& rq, Reply& rp) { CheckTaskAccount(s, state, rq, rp); });
  service.SetHandler(11, [state](FakeService&, const Request& rq, Reply& rp) { CheckAccount(state, rq, rp); });
  // Volume tells these codes apart itself. Its default case is 25, so a code added to this list
  // without a case of its own would be answered as a walk.
  for (uint32_t code : {22u, 23u, 24u, 25u, 26u})
    service.SetHandler(code, [state](FakeService&, const Request& rq, Reply& rp) { Volume(state, rq, rp); });
  service.SetHandler(87, [state](FakeService&, const Request& rq, Reply& rp) {
    GetSetting(state, &ServiceState::postpone_runs, rq, rp);
  });
  service.SetHandler(86, [state](FakeService&, const Request& rq, Reply& rp) {
    SetSetting(state, &ServiceState::postpone_runs, rq, rp);
  });
  service.SetHandler(90, [state](FakeService&, const Request& rq, Reply& rp) {
    GetSetting(state, &ServiceState::shutdown_timeouts, rq, rp);
  });
  service.SetHandler(91, [state](FakeService&, const Request& rq, Reply& rp) {
    SetSetting(state, &ServiceState::shutdown_timeouts, rq, rp);
  });
  service.SetHandler(92, [state](FakeService&, const Request& rq, Reply& rp) { SetShutdownText(state, rq, rp); });
  service.SetHandler(79, [state](FakeService&, const Request& rq, Reply& rp) { Logon(state, rq, rp); });
}

}  // namespace ScheduleTest
