// Loads the shared library named by the first argument with dlopen, as a program that uses it
// would, then moves to the directory of the second argument (when given), so that a relative
// library name no longer leads to the file, and asks the library for an error: a request to a
// service that is not there. Prints the text that the serialized error carries for the failed
// connection, "Failed to connect to the socket." (or that text of the German test catalogue),
// or "(no text)" when the error carries none.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "schedule.h"

namespace {

template <typename F>
F Export(void* library, const char* name) {
  return reinterpret_cast<F>(::dlsym(library, name));
}

bool Holds(const ScheduleErrorBlob& blob, const std::string& text) {
  if (blob.data == nullptr || blob.size < text.size()) return false;
  return ::memmem(blob.data, blob.size, text.data(), text.size()) != nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: library_probe <library> [<directory>]\n");
    return 2;
  }
  void* library = ::dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::printf("dlopen failed: %s\n", ::dlerror());
    return 1;
  }
  if (argc > 2 && ::chdir(argv[2]) != 0) {
    std::printf("cannot change to %s\n", argv[2]);
    return 1;
  }
  auto connect = Export<decltype(&ScheduleConnectLocal)>(library, "ScheduleConnectLocal");
  auto remove = Export<decltype(&ScheduleDeleteTask)>(library, "ScheduleDeleteTask");
  auto disconnect = Export<decltype(&ScheduleDisconnect)>(library, "ScheduleDisconnect");
  auto release = Export<decltype(&ScheduleFreeMemory)>(library, "ScheduleFreeMemory");
  if (connect == nullptr || remove == nullptr || disconnect == nullptr || release == nullptr) {
    std::printf("exports missing\n");
    return 1;
  }
  ScheduleConnection* handle = nullptr;
  ScheduleErrorBlob blob = {nullptr, 0};
  connect(&handle, &blob, 0);
  const int32_t result = remove(&handle, 1, &blob);
  std::string answer = "(no text)";
  for (const char* text : {"[de] Failed to connect to the socket.", "Failed to connect to the socket."}) {
    if (Holds(blob, text)) {
      answer = text;
      break;
    }
  }
  std::printf("%s\n", result == 0 ? answer.c_str() : "the request succeeded");
  release(blob.data);
  disconnect(&handle, nullptr);
  return 0;
}
