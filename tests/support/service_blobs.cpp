// Serialized errors as the service writes them: version byte 1, then one node (u32 code, u64
// location hash, UTF-8 message and NUL, tagged parameters, the location fields, a NUL).
#include <cstring>
#include <string>

#include "support/fake_service.h"

namespace ScheduleTest {
namespace {

void Bytes(std::vector<uint8_t>& out, const void* data, size_t n) {
  const auto* p = static_cast<const uint8_t*>(data);
  out.insert(out.end(), p, p + n);
}

void Text(std::vector<uint8_t>& out, const std::string& s) {
  Bytes(out, s.c_str(), s.size() + 1);
}

void AnsiParam(std::vector<uint8_t>& out, const std::string& name, const std::string& value) {
  Text(out, name);
  out.push_back('A');
  Text(out, value);
}

}  // namespace

std::vector<uint8_t> NoErrorBlob() { return {1}; }

std::vector<uint8_t> ServiceErrorBlob(uint32_t status, const std::string& message) {
  std::vector<uint8_t> out{1};
  const uint32_t code = 0x90000u | ((status + 2000u) & 0xFFFFu);
  const uint64_t hash = 0x5EC0DE0000000000ull | status;
  Bytes(out, &code, 4);
  Bytes(out, &hash, 8);
  Text(out, message.empty() ? "service status " + std::to_string(status) : message);
  AnsiParam(out, "$module", "scheduler_service");
  AnsiParam(out, "$file", "service/requests");
  AnsiParam(out, "$func", "HandleRequest");
  Text(out, "$line");
  out.push_back('N');
  const uint64_t line = 100 + status % 1000;
  Bytes(out, &line, 8);
  out.push_back(0);
  return out;
}

}  // namespace ScheduleTest
