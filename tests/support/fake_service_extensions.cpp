// Handlers of the per-task extension requests of the fake service.
#include "support/fake_service_extensions.h"

#include <algorithm>
#include <cstring>

namespace ScheduleTest {
namespace {

using State = std::shared_ptr<ExtensionState>;

// 47 is both the request code that sets the host and the key of its text in values(), so the
// setter and both getters must use this same constant.
constexpr uint32_t kHostSetCode = 47;

// Copies the tail of the message from `offset`. An offset at or past the end gives an empty
// vector, because forming `begin() + offset` there would be invalid. A 28-byte request read from
// 20 yields 8 bytes.
std::vector<uint8_t> BytesFrom(const Request& rq, size_t offset) {
  return offset < rq.bytes.size() ? std::vector<uint8_t>(rq.bytes.begin() + offset, rq.bytes.end())
                                  : std::vector<uint8_t>{};
}

// Looks `key` up in `map` under the service lock; a missing one answers 15000.
template <typename Map, typename Key, typename Answer>
void Lookup(FakeService& service, Map& map, const Key& key, Reply& rp, Answer&& answer) {
  // The value is copied out so that `answer` runs after the lock is released. The state mutex is
  // not recursive, so a callback may take Lock() itself without deadlock.
  typename Map::mapped_type value;
  {
    auto lock = service.Lock();
    auto it = map.find(key);
    if (it == map.end()) return rp.Fail(Wire::kStatusNotFound);
    value = it->second;
  }
  answer(value);
}

// DefineTextValue installs plain text handlers for 47, 100 and 48, and the SetHandler calls below
// replace all three because a host also carries a port. The order matters: defining the text last
// would put the handlers without a port back.
void InstallHost(FakeService& service, const State& state) {
  service.DefineTextValue(kHostSetCode, 100, 48);
  service.SetHandler(kHostSetCode, [state](FakeService& s, const Request& rq, Reply&) {
    const std::string host = rq.Text8(Wire::kShortArgs);
    // Text and port are stored under one lock, so a getter cannot pair a new host with the
    // previous port.
    auto lock = s.Lock();
    s.values()[{rq.ShortId(), kHostSetCode}] = std::vector<uint8_t>(host.begin(), host.end());
    state->host_ports[rq.ShortId()] = rq.parameter();
  });
  service.SetHandler(100, [state](FakeService& s, const Request& rq, Reply& rp) {
    auto lock = s.Lock();
    auto it = s.values().find({rq.ShortId(), kHostSetCode});
    // The text decides whether a host is set. The port is read only after this check, since
    // `host_ports[...]` would insert a 0 for an unknown id.
    if (it == s.values().end()) return rp.Fail(Wire::kStatusNotFound);
    std::vector<uint8_t> blob = it->second;
    // The text is stored without its NUL, so a 3-character host is sent as 4 bytes.
    blob.push_back(0);
    rp.SetBlob(std::move(blob));
    rp.SetParameter(state->host_ports[rq.ShortId()]);
  });
  service.SetHandler(48, [state](FakeService& s, const Request& rq, Reply& rp) {
    // Host and port are copied inside the scope below, and the two-step answer is then built
    // without the lock.
    std::vector<uint8_t> host;
    uint32_t port = 0;
    {
      auto lock = s.Lock();
      auto it = s.values().find({rq.ShortId(), kHostSetCode});
      if (it == s.values().end()) return rp.Fail(Wire::kStatusNotFound);
      host = it->second;
      port = state->host_ports[rq.ShortId()];
    }
    s.AnswerTwoStep(rq, rp, host, true, port);
  });
}

void InstallExitError(FakeService& service, const State& state) {
  for (uint32_t code : {95u, 85u}) {
    service.SetHandler(code, [state](FakeService& s, const Request& rq, Reply&) {
      auto lock = s.Lock();
      // Both setters write one map, so a later request with the same u64 replaces the whole entry,
      // whichever code set it. `code` records which one did.
      state->exit_errors[rq.ShortId()] = ExitErrorValue{BytesFrom(rq, Wire::kShortArgs), rq.parameter(), rq.code()};
    });
  }
  service.SetHandler(94, [state](FakeService& s, const Request& rq, Reply& rp) {
    Lookup(s, state->exit_errors, rq.ShortId(), rp, [&](const ExitErrorValue& v) {
      // The reply starts as a copy of the request, so without this the parameter word would echo
      // the caller's. The stored `value` is not sent back by either getter.
      rp.SetParameter(1);
      rp.SetBlob(v.bytes);
    });
  });
  service.SetHandler(30, [state](FakeService& s, const Request& rq, Reply& rp) {
    Lookup(s, state->exit_errors, rq.ShortId(), rp,
           [&](const ExitErrorValue& v) { s.AnswerTwoStep(rq, rp, v.bytes, true); });
  });
}

void InstallBinaryData(FakeService& service, const State& state) {
  service.SetHandler(71, [state](FakeService& s, const Request& rq, Reply&) {
    auto lock = s.Lock();
    // A request with nothing after the head stores an empty vector. That still counts as set: 103
    // answers it with an empty blob, not with 15000.
    state->binary_data[{rq.ShortId(), rq.parameter()}] = BytesFrom(rq, Wire::kShortArgs);
  });
  service.SetHandler(78, [state](FakeService& s, const Request& rq, Reply& rp) {
    auto lock = s.Lock();
    // The erase count tells whether the entry existed, so dropping the same data twice fails the
    // second time.
    if (state->binary_data.erase({rq.ShortId(), rq.U32(Wire::kShortArgs)}) == 0) rp.Fail(Wire::kStatusNotFound);
  });
  service.SetHandler(103, [state](FakeService& s, const Request& rq, Reply& rp) {
    // The key needs make_pair because Lookup deduces its type, which a braced pair would not
    // allow.
    Lookup(s, state->binary_data, std::make_pair(rq.ShortId(), rq.parameter()), rp,
           [&](const std::vector<uint8_t>& bytes) { rp.SetBlob(bytes); });
  });
  service.SetHandler(72, [state](FakeService& s, const Request& rq, Reply& rp) {
    Lookup(s, state->binary_data, std::make_pair(rq.ShortId(), rq.parameter()), rp,
           [&](const std::vector<uint8_t>& bytes) { s.AnswerTwoStep(rq, rp, bytes, false); });
  });
}

// The number and text members: setter code, getter code and the getter's older code (the
// getter's own code for numbers, which have none).
struct ValueCodes {
  // Also the key under which the value lies in values().
  uint32_t set;
  uint32_t get;
  uint32_t older;
};

// Numbers have one getter, so `older` repeats `get` and the installer does not read it. In {33,
// 34, 34}, 33 stores and 34 reads.
const std::vector<ValueCodes>& NumberValueCodes() {
  static const std::vector<ValueCodes> codes = {{33, 34, 34}, {37, 38, 38}, {39, 40, 40}, {45, 46, 46},
                                                {49, 50, 50}, {51, 52, 52}, {53, 54, 54}, {55, 56, 56},
                                                {57, 58, 58}, {59, 60, 60}, {61, 62, 62}};
  return codes;
}

// In {31, 96, 32}, 31 stores, 96 answers in the blob and 32 by the two-step read. The host codes
// 47, 100 and 48 are left to InstallHost.
const std::vector<ValueCodes>& TextValueCodes() {
  static const std::vector<ValueCodes> codes = {{31, 96, 32},    {35, 97, 36},    {41, 98, 42},    {43, 99, 44},
                                                {63, 102, 64},   {65, 101, 66},   {104, 107, 105}, {109, 111, 110},
                                                {114, 116, 115}, {118, 120, 119}, {122, 124, 123}};
  return codes;
}

}  // namespace

// The groups share no request code, so their order here is free. A code added to two of them would
// keep just the handler installed last.
void InstallExtensionHandlers(FakeService& service, std::shared_ptr<ExtensionState> state) {
  for (const ValueCodes& c : NumberValueCodes()) service.DefineNumberValue(c.set, c.get);
  for (const ValueCodes& c : TextValueCodes()) service.DefineTextValue(c.set, c.get, c.older);
  InstallHost(service, state);
  InstallExitError(service, state);
  InstallBinaryData(service, state);
  service.SetHandler(121, [state](FakeService& s, const Request& rq, Reply&) {
    std::array<uint8_t, 8> stamp{};
    const std::vector<uint8_t> bytes = BytesFrom(rq, Wire::kShortArgs);
    // Copies at most 8 bytes. A shorter argument leaves the rest zero, so 3 bytes sent are stored
    // as those 3 and five zeros.
    std::memcpy(stamp.data(), bytes.data(), std::min(bytes.size(), stamp.size()));
    auto lock = s.Lock();
    state->time_stamps[rq.ShortId()] = stamp;
  });
}

}  // namespace ScheduleTest
