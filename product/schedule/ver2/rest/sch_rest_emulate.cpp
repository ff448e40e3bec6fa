// ScheduleRestEmulateSend: one GET request put to the job routes inside the process.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/rest/sch_rest"

#include "product/schedule/ver2/rest/sch_rest_emulate.h"

#include <cxxabi.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "http/request.h"
#include "http/response.h"
#include "http/utility/body/block_body.h"
#include "product/core/common/error.h"
#include "product/schedule/utils/http_server/server_emulator.h"
#include "product/schedule/utils/tolvik_client/emulator_token.h"
#include "product/schedule/utils/tolvik_client/tolvik_client.h"
#include "product/schedule/ver2/rest/sch_rest.h"
#include "schedule.h"

namespace SchedulerVer3 {
namespace Rest {

void SplitRequestTarget(const std::string& target, ::Http::Uri& uri) {
  if (target.empty()) return;
  const size_t end = target.size();
  const size_t q = std::min(target.find('?'), end);

  // Only the text before the query names a scheme: a URL inside a query value changes nothing.
  size_t authority = 0;
  const size_t colon = target.find(':');
  if (colon < q && end - colon > 3 && target.compare(colon, 3, "://") == 0) {
    uri.SetScheme(target.substr(0, colon));
    authority = colon + 3;
  }

  const size_t slash = std::min(target.find('/', authority), end);
  const size_t authorityEnd = slash != end ? slash : q;

  ::Http::UriAuthority parts = uri.GetAuthority();
  const size_t portColon = target.find(':', authority);
  // A target that starts with '/', as the emulated requests do, has authorityEnd equal to
  // authority, so neither branch runs and the URI keeps its host and port. A ':' further along in
  // the path lies past authorityEnd and is no port.
  if (portColon != std::string::npos && portColon < authorityEnd) {
    parts.host = target.substr(authority, portColon - authority);
    const std::string port = target.substr(portColon + 1, authorityEnd - portColon - 1);
    parts.port = static_cast<int32_t>(static_cast<uint32_t>(std::strtol(port.c_str(), nullptr, 10)));
  } else if (authorityEnd > authority) {
    parts.host = target.substr(authority, authorityEnd - authority);
  }
  uri.SetAuthority(parts);

  if (slash != end) {
    ::Http::UriPath path = uri.GetPath();
    // A '/' found only behind the query (a URL inside a query value) names no path.
    path.path = slash <= q ? target.substr(slash, q - slash) : std::string();
    uri.SetPath(path);
  }
  if (q != end) uri.SetRawQuery(target.substr(q + 1));
}

}  // namespace Rest
}  // namespace SchedulerVer3

namespace {

constexpr char kPathPrefix[] = "/api/scheduler/";
constexpr size_t kPathPrefixLength = sizeof kPathPrefix - 1;

int32_t Answer(int32_t result, uint64_t* size, uint64_t bodySize) {
  if (size != nullptr) *size = bodySize;
  return result;
}

// Returns the route's HTTP status, 0 when the body does not fit into capacity, or a value derived
// from the error code when the REST object cannot be created. That object is built before the
// method and path are checked, so a creation error wins over a 415.
int32_t EmulateSend(const char* method, const char* path, const char* body, uint64_t* size, int64_t capacity,
                    void* buffer) {
  const std::string token = Scheduler::Tolvik::GetEmulatorToken();
  std::shared_ptr<Scheduler::Http::ServerEmulator> emulator = Scheduler::Http::CreateServerEmulator();
  std::shared_ptr<Scheduler::Tolvik::SimpleClient> client = Scheduler::Tolvik::CreateTolvikSimpleClient(token);

  std::unique_ptr<SchedulerVer3::SchedulerRest> rest;
  try {
    std::shared_ptr<Scheduler::Tolvik::Client> verifier = client->GetShared();
    std::shared_ptr<Scheduler::Http::Server> server = emulator->GetShared();
    rest = SchedulerVer3::CreateSchedulerRest(server, verifier, 0);
  } catch (const Common::Error& error) {
    const int32_t result = error.head() == nullptr ? 0 : -static_cast<int32_t>(Common::LowWord(error.Code()));
    return Answer(result, size, 0);
  }

  if (method == nullptr || std::strcmp(method, "GET") != 0) return Answer(415, size, 0);
  if (path == nullptr || std::strncmp(path, kPathPrefix, kPathPrefixLength) != 0) return Answer(415, size, 0);

  const ::Http::HeaderPairs headers = {{"Content-Type", "application/json"}, {"Authorization", "BEARER " + token}};
  auto request = std::make_unique<::Http::SimpleRequest>(
      headers, std::make_unique<::Http::StringBody>(std::string(body != nullptr ? body : "")));
  request->SetNumber(0);
  request->SetText(std::string());
  request->SetOption(2);
  request->SetMethod(::Http::HttpMethod::kGet);
  SchedulerVer3::Rest::SplitRequestTarget(std::string(path), request->GetUri());

  std::unique_ptr<::Http::Response> response = emulator->HandleRequest(std::move(request));
  // The routes always store a response; a dispatch without one is answered as a server failure.
  if (!response) return Answer(500, size, 0);

  const ::Http::Body& answer = *response->GetBody();
  const uint64_t bodySize = answer.Size();
  // The size is reported before the capacity check, so a caller can learn it from a failed
  // attempt: a 120 byte body with capacity 100 gives *size 120 and returns 0. A second call with
  // more room runs the whole request again.
  if (size != nullptr) *size = bodySize;
  // Sizes above the int64_t maximum are refused first, because the cast would turn them negative
  // and they would pass as fitting.
  if (bodySize > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) ||
      capacity < static_cast<int64_t>(bodySize)) {
    return 0;
  }
  if (buffer != nullptr && bodySize != 0) {
    const uint8_t* data = answer.Data(std::numeric_limits<uint64_t>::max());
    if (data != nullptr) std::memcpy(buffer, data, static_cast<size_t>(bodySize));
  }
  return static_cast<int32_t>(response->GetStatus());
}

}  // namespace

extern "C" SCHEDULE_API int32_t ScheduleRestEmulateSend(const char* method, const char* path, const char* body,
                                                        uint64_t* size, int64_t capacity, void* buffer) {
  try {
    return EmulateSend(method, path, body, size, capacity, buffer);
  } catch (abi::__forced_unwind&) {
    // With the GNU C library, thread cancellation travels as this exception, and a handler that
    // swallows it ends the process, so it must go on past the catch-all below.
    throw;
  } catch (...) {
    // Lack of memory, or anything else but a route's own answer: a server failure without body.
    if (size != nullptr) *size = 0;
    return 500;
  }
}
