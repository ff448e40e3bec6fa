// The fake service's answers beside the task records (see report_service.h).
#include "support/report_service.h"

#include <mutex>
#include <set>

namespace ScheduleTest {
namespace {

using Key = std::pair<uint64_t, uint32_t>;  // task id, getter code

// Values are stored under the getter code, so both codes of a row meet in one slot. With {33, 34},
// setter 33 for task 5 writes numbers[{5, 34}], which getter 34 reads.
struct NumberValue {
  uint32_t set_code;
  uint32_t get_code;
};
// The number extensions: setter and getter codes.
const NumberValue kNumbers[] = {{33, 34}, {37, 38}, {39, 40}, {45, 46}, {49, 50}, {51, 52},
                                {53, 54}, {55, 56}, {57, 58}, {59, 60}, {61, 62}};

// All three codes of a row share the slot named by get_code. With {31, 96, 32}, setter 31 stores
// under 96, and both 96 and 32 answer from there, in different reply forms.
struct TextValue {
  uint32_t set_code;
  uint32_t get_code;
  uint32_t older_get_code;
};
// The text extensions: setter, getter and the older getter the library falls back to.
const TextValue kTexts[] = {{31, 96, 32},    {35, 97, 36},    {41, 98, 42},    {43, 99, 44},
                            {65, 101, 66},   {63, 102, 64},   {104, 107, 105}, {109, 111, 110},
                            {114, 116, 115}, {118, 120, 119}, {122, 124, 123}};

constexpr uint32_t kSetHost = 47, kGetHost = 100, kGetHostOlder = 48;
constexpr uint32_t kAddVolume = 22, kDelVolume = 23, kClearVolumes = 24, kNextVolume = 25, kReadVolume = 26;
constexpr uint32_t kSetExitError = 95, kGetExitError = 94;
constexpr uint32_t kSetBinaryData = 71, kDropBinaryData = 78, kGetBinaryData = 103;
constexpr uint32_t kGetServiceStatus = 108, kGetUserName = 12, kGetUserSid = 13;
constexpr uint32_t kGetShutdownTimeout = 90, kSetShutdownTimeout = 91;
constexpr uint32_t kReadNextTask = 2;
// A second start cursor beside 0: the high half is all ones and the low half zero.
constexpr uint64_t kWalkStart = 0xFFFFFFFF00000000ull;

// Message offsets of the record fields these requests use.
constexpr size_t kMessageFlags = Wire::kBody + 0;
constexpr size_t kMessageType = Wire::kBody + 4;
constexpr size_t kMessageExecFlags = Wire::kBody + 540;
constexpr size_t kMessageExecDir = Wire::kBody + 544;
constexpr size_t kMessageProduct = Wire::kBody + 1056;
constexpr size_t kMessageUser = Wire::kBody + 1224;
constexpr size_t kMessageMutexes = Wire::kBody + 2248;
// Three adjacent 8-byte fields, counted from the start of the message and not from Wire::kBody.
constexpr size_t kVolumeDelta = 16, kVolumeCurrent = 24, kVolumeLast = 32;

}  // namespace

// The data shared by the request handlers and the public setters. Every handler holds a shared_ptr
// to it, so it stays alive as long as a handler does, even after the ReportService is gone. The
// mutex guards all the other members.
struct ReportService::State {
  std::mutex mutex;
  ReportServiceStatus status;
  std::map<uint32_t, ReportUser> users;
  std::map<uint32_t, uint32_t> shutdown;
  std::map<Key, uint32_t> numbers;
  std::map<Key, std::string> texts;
  std::map<uint64_t, std::pair<std::string, uint32_t>> hosts;
  std::map<uint64_t, std::vector<ReportVolume>> volumes;
  std::map<uint64_t, std::pair<std::vector<uint8_t>, uint32_t>> exit_errors;
  std::map<Key, std::vector<uint8_t>> binary;
  std::map<Key, std::pair<uint32_t, std::string>> failures;
  std::map<Key, std::pair<uint32_t, std::string>> binary_failures;  // task id, type
  std::set<uint64_t> losses;

  // Answers the registered failure of this getter for this task, if there is one.
  bool Failing(uint64_t task, uint32_t code, Reply& reply) { return Fail(failures, {task, code}, reply); }
  // Takes the table as an argument so that it serves both failures and binary_failures. The caller
  // must hold the mutex. On true the reply already has its status and error blob, and the handler
  // must return without adding to it.
  static bool Fail(const std::map<Key, std::pair<uint32_t, std::string>>& table, Key key, Reply& reply) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    reply.Fail(it->second.first);
    reply.SetBlob(ServiceErrorBlob(it->second.first, it->second.second));
    return true;
  }
};

ReportService::ReportService(FakeService& service) : state_(std::make_shared<State>()) {
  // A local copy lets the handlers capture the pointer by value; naming state_ in a lambda would
  // capture this instead.
  std::shared_ptr<State> st = state_;

  // The walk in id order, from the first task at the start cursors.
  service.SetHandler(kReadNextTask, [st](FakeService& s, const Request& rq, Reply& rp) {
    const uint64_t cursor = rq.SplitId();
    uint64_t id = 0;
    TaskRecord record;
    {
      // The record is copied out under the service's lock, which is released before st->mutex is
      // taken, so this handler never holds both.
      auto lock = s.Lock();
      // upper_bound needs no task with the cursor's id. With tasks 3, 5 and 9, cursor 5 leads to 9
      // even if 5 has been deleted meanwhile, and cursor 9 ends the walk with not found.
      auto it = (cursor == 0 || cursor == kWalkStart) ? s.tasks().begin() : s.tasks().upper_bound(cursor);
      if (it == s.tasks().end()) return rp.Fail(Wire::kStatusNotFound);
      id = it->first;
      record = it->second;
    }
    rp.SetRecord(record);
    rp.SetSplitId(id);
    std::lock_guard<std::mutex> lock(st->mutex);
    // Only the status changes here; the record and id set above stay in the reply.
    if (st->losses.count(id) != 0) rp.status = Wire::kStatusMoreData;
  });
  service.SetHandler(kGetServiceStatus, [st](FakeService&, const Request&, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // The status travels in the offsets of unrelated record fields: the build number, for
    // instance, sits where a record has its product.
    rp.SetU32(kMessageFlags, st->status.capabilities);
    rp.SetU32(kMessageMutexes, st->status.capabilities2);
    rp.SetU32(kMessageExecFlags, st->status.flags);
    rp.SetU32(kMessageProduct, st->status.build);
    rp.SetU32(Wire::kMessageUserIndex, st->status.current_user);
    rp.message[kMessageType] = uint8_t(st->status.battery);
  });
  // Both requests look up the same user and differ only in the text returned. An unknown index is
  // answered with not found.
  for (uint32_t code : {kGetUserName, kGetUserSid}) {
    const bool name = code == kGetUserName;
    service.SetHandler(code, [st, name](FakeService&, const Request& rq, Reply& rp) {
      std::lock_guard<std::mutex> lock(st->mutex);
      auto it = st->users.find(rq.U32(Wire::kMessageUserIndex));
      if (it == st->users.end()) return rp.Fail(Wire::kStatusNotFound);
      rp.SetText16(kMessageUser, name ? it->second.name : it->second.sid);
    });
  }
  service.SetHandler(kGetShutdownTimeout, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    auto it = st->shutdown.find(rq.U32(Wire::kIdLow));
    // A product without a timeout reads as 0, not as an error.
    rp.SetParameter(it == st->shutdown.end() ? 0 : it->second);
  });
  service.SetHandler(kSetShutdownTimeout, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->shutdown[rq.U32(Wire::kIdLow)] = rq.parameter();
  });

  for (const NumberValue& v : kNumbers) {
    const uint32_t get = v.get_code;
    service.SetHandler(v.set_code, [st, get](FakeService&, const Request& rq, Reply&) {
      std::lock_guard<std::mutex> lock(st->mutex);
      st->numbers[{rq.ShortId(), get}] = rq.U32(Wire::kShortArgs);
    });
    service.SetHandler(get, [st, get](FakeService&, const Request& rq, Reply& rp) {
      std::lock_guard<std::mutex> lock(st->mutex);
      if (st->Failing(rq.ShortId(), get, rp)) return;
      auto it = st->numbers.find({rq.ShortId(), get});
      // An unset number is a successful 0, which a client can't tell from a stored 0.
      rp.SetU32(Wire::kShortArgs, it == st->numbers.end() ? 0 : it->second);
    });
  }

  for (const TextValue& v : kTexts) {
    const uint32_t get = v.get_code;
    service.SetHandler(v.set_code, [st, get](FakeService&, const Request& rq, Reply&) {
      std::lock_guard<std::mutex> lock(st->mutex);
      st->texts[{rq.ShortId(), get}] = rq.Text8(Wire::kShortArgs);
    });
    service.SetHandler(get, [st, get](FakeService&, const Request& rq, Reply& rp) {
      std::lock_guard<std::mutex> lock(st->mutex);
      if (st->Failing(rq.ShortId(), get, rp)) return;
      auto it = st->texts.find({rq.ShortId(), get});
      // An unset text is likewise a successful empty answer.
      rp.SetTextBlob(it == st->texts.end() ? std::string() : it->second);
    });
    service.SetHandler(v.older_get_code, [st, get](FakeService& s, const Request& rq, Reply& rp) {
      std::string text;
      {
        std::lock_guard<std::mutex> lock(st->mutex);
        // Failures are looked up under the newer code here too. FailGetter with 96 makes both 96
        // and 32 fail, while registering 32 has no effect.
        if (st->Failing(rq.ShortId(), get, rp)) return;
        auto it = st->texts.find({rq.ShortId(), get});
        if (it != st->texts.end()) text = it->second;
      }
      // The text was copied in the block above so that the mutex is free again before the fake
      // service is called.
      s.AnswerTwoStep(rq, rp, std::vector<uint8_t>(text.begin(), text.end()), true);
    });
  }

  service.SetHandler(kSetHost, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // The port comes in the parameter word, apart from the host text.
    st->hosts[rq.ShortId()] = {rq.Text8(Wire::kShortArgs), rq.parameter()};
  });
  service.SetHandler(kGetHost, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->Failing(rq.ShortId(), kGetHost, rp)) return;
    auto it = st->hosts.find(rq.ShortId());
    rp.SetTextBlob(it == st->hosts.end() ? std::string() : it->second.first);
    rp.SetParameter(it == st->hosts.end() ? 0 : it->second.second);
  });
  service.SetHandler(kGetHostOlder, [st](FakeService& s, const Request& rq, Reply& rp) {
    std::pair<std::string, uint32_t> host;
    {
      std::lock_guard<std::mutex> lock(st->mutex);
      // As with the texts, a failure registered for kGetHost covers the older getter as well.
      if (st->Failing(rq.ShortId(), kGetHost, rp)) return;
      auto it = st->hosts.find(rq.ShortId());
      if (it != st->hosts.end()) host = it->second;
    }
    s.AnswerTwoStep(rq, rp, std::vector<uint8_t>(host.first.begin(), host.first.end()), true, host.second);
  });

  service.SetHandler(kAddVolume, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    ReportVolume volume{rq.Text16(kMessageExecDir), rq.U64(kVolumeDelta), 0, 0};
    // Names are unique within a task: adding a known name changes only its delta and keeps its
    // place, current and last. A new one goes to the end with current and last at 0.
    auto& list = st->volumes[rq.SplitId()];
    for (auto& v : list)
      if (v.name == volume.name) return void(v.delta = volume.delta);
    list.push_back(volume);
  });
  // Deleting an unknown name is an error, whereas kClearVolumes succeeds even when the task has no
  // volumes.
  service.SetHandler(kDelVolume, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    auto& list = st->volumes[rq.SplitId()];
    const std::u16string name = rq.Text16(kMessageExecDir);
    for (auto it = list.begin(); it != list.end(); ++it)
      if (it->name == name) return void(list.erase(it));
    rp.Fail(Wire::kStatusNotFound);
  });
  service.SetHandler(kClearVolumes, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    st->volumes.erase(rq.SplitId());
  });
  // The volume after the one named in ExecDir (the first after an empty name).
  service.SetHandler(kNextVolume, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->Failing(rq.SplitId(), kNextVolume, rp)) return;
    const std::u16string cursor = rq.Text16(kMessageExecDir);
    const auto& list = st->volumes[rq.SplitId()];
    // With volumes C and D, an empty cursor gives index 0, cursor C gives 1 (D), and cursor D
    // gives 2, the end. An unknown name runs to 2 and is then raised to 3, so it also ends the
    // walk instead of restarting it.
    size_t next = 0;
    if (!cursor.empty()) {
      while (next < list.size() && list[next].name != cursor) ++next;
      ++next;
    }
    if (next >= list.size()) return rp.Fail(Wire::kStatusNotFound);
    rp.SetText16(kMessageExecDir, list[next].name);
    rp.SetU64(kVolumeDelta, list[next].delta);
    rp.SetU64(kVolumeCurrent, list[next].current);
    rp.SetU64(kVolumeLast, list[next].last);
  });
  // Reads one volume by name. Registered failures aren't consulted here, only in the kNextVolume
  // walk.
  service.SetHandler(kReadVolume, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    const std::u16string name = rq.Text16(kMessageExecDir);
    for (const auto& v : st->volumes[rq.SplitId()]) {
      if (v.name != name) continue;
      rp.SetU64(kVolumeDelta, v.delta);
      rp.SetU64(kVolumeCurrent, v.current);
      rp.SetU64(kVolumeLast, v.last);
      return;
    }
    rp.Fail(Wire::kStatusNotFound);
  });

  service.SetHandler(kSetExitError, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // Everything after the short header is kept as the serialized error, byte for byte; the value
    // comes separately in the parameter word.
    st->exit_errors[rq.ShortId()] = {std::vector<uint8_t>(rq.bytes.begin() + Wire::kShortArgs, rq.bytes.end()),
                                     rq.parameter()};
  });
  service.SetHandler(kGetExitError, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    if (st->Failing(rq.ShortId(), kGetExitError, rp)) return;
    auto it = st->exit_errors.find(rq.ShortId());
    // Unlike numbers and texts, a missing exit error is reported as not found.
    if (it == st->exit_errors.end()) return rp.Fail(Wire::kStatusNotFound);
    rp.SetParameter(it->second.second);
    rp.SetBlob(it->second.first);
  });

  service.SetHandler(kSetBinaryData, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // One task can hold a blob for each type, and a second set replaces the first whole.
    st->binary[{rq.ShortId(), rq.parameter()}] =
        std::vector<uint8_t>(rq.bytes.begin() + Wire::kShortArgs, rq.bytes.end());
  });
  service.SetHandler(kDropBinaryData, [st](FakeService&, const Request& rq, Reply&) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // The type is read from the first argument word here, while set and get take it from the
    // parameter word. Dropping a type that isn't stored still succeeds.
    st->binary.erase({rq.ShortId(), rq.U32(Wire::kShortArgs)});
  });
  service.SetHandler(kGetBinaryData, [st](FakeService&, const Request& rq, Reply& rp) {
    std::lock_guard<std::mutex> lock(st->mutex);
    // A failure of the whole getter wins over one registered for a single type.
    if (st->Failing(rq.ShortId(), kGetBinaryData, rp)) return;
    if (State::Fail(st->binary_failures, {rq.ShortId(), rq.parameter()}, rp)) return;
    auto it = st->binary.find({rq.ShortId(), rq.parameter()});
    if (it == st->binary.end()) return rp.Fail(Wire::kStatusNotFound);
    rp.SetBlob(it->second);
  });
}

// Like the other setters, takes the handlers' mutex, so a test may change the answers while
// requests are being served.
void ReportService::SetStatus(const ReportServiceStatus& status) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->status = status;
}

void ReportService::SetUser(uint32_t index, const ReportUser& user) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->users[index] = user;
}

// The product is matched with the low id word of the timeout requests.
void ReportService::SetShutdownTimeout(uint32_t product, uint32_t timeout) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->shutdown[product] = timeout;
}

// get_code must be the getter of a kNumbers row: a value stored under 34 is found, one stored
// under its setter code 33 is never read.
void ReportService::SetNumber(uint64_t task, uint32_t get_code, uint32_t value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->numbers[{task, get_code}] = value;
}

// get_code must be the middle code of a kTexts row, which feeds the older getter too.
void ReportService::SetText(uint64_t task, uint32_t get_code, const std::string& text) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->texts[{task, get_code}] = text;
}

void ReportService::SetHost(uint64_t task, const std::string& host, uint32_t port) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->hosts[task] = {host, port};
}

// Appends without searching for the name, unlike the kAddVolume handler, and takes current and
// last from the caller. Names must differ within a task, because the walk finds its place by the
// first match.
void ReportService::AddVolume(uint64_t task, const ReportVolume& volume) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->volumes[task].push_back(volume);
}

void ReportService::SetExitError(uint64_t task, std::vector<uint8_t> serialized, uint32_t value) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->exit_errors[task] = {std::move(serialized), value};
}

void ReportService::SetBinaryData(uint64_t task, uint32_t type, std::vector<uint8_t> bytes) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->binary[{task, type}] = std::move(bytes);
}

// Fails one type of one task; its stored bytes are kept and its other types still answer.
void ReportService::FailBinaryData(uint64_t task, uint32_t type, uint32_t status, const std::string& message) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->binary_failures[{task, type}] = {status, message};
}

// The walk still delivers this task's record, but with the more-data status. The mark stays for
// the life of the state.
void ReportService::ReportLosses(uint64_t task) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->losses.insert(task);
}

// Works for the codes the handlers look up: the getters of kNumbers, the newer getters of kTexts,
// kGetHost, kNextVolume, kGetExitError and kGetBinaryData. Setting a value later doesn't lift the
// failure; registering again replaces its status and message.
void ReportService::FailGetter(uint64_t task, uint32_t code, uint32_t status, const std::string& message) {
  std::lock_guard<std::mutex> lock(state_->mutex);
  state_->failures[{task, code}] = {status, message};
}

}  // namespace ScheduleTest
