// A stand-in for the scheduler service, for the example program and for programs written against
// the library: serves the service's frame on its fixed socket path
// (/var/lib/Morvane/Scheduler/socket) until SIGINT or SIGTERM, keeping the tasks it is given and
// answering the status, user and extension requests, the run-control requests and the change
// waits. A run sets the task running until it is terminated; a run, a terminate and every
// create, rewrite, copy or delete of a task post a change of that task to the waits.
//
//   schedule_test_peer [--user NAME] [--ready FILE] [--records FILE]
//
// NAME is the user the service reports as the calling one (default: the process's user); the
// --ready FILE is created once the socket listens; the --records FILE receives, when the peer
// stops, the number of task records it still holds. The socket lies below /var/lib: run the peer only where
// /var/lib is private to it (tools/example.sh mounts a tmpfs over it in a mount namespace).
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "support/fake_service.h"
#include "support/fake_service_run.h"
#include "support/report_service.h"

namespace {

std::u16string Widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

std::string ProcessUser() {
  const passwd* entry = ::getpwuid(::getuid());
  return entry != nullptr && entry->pw_name != nullptr ? entry->pw_name : "user";
}

int Usage() {
  std::fprintf(stderr, "usage: schedule_test_peer [--user NAME] [--ready FILE] [--records FILE]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string user = ProcessUser();
  std::string ready;
  std::string records;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--user" && i + 1 < argc) {
      user = argv[++i];
    } else if (arg == "--ready" && i + 1 < argc) {
      ready = argv[++i];
    } else if (arg == "--records" && i + 1 < argc) {
      records = argv[++i];
    } else {
      return Usage();
    }
  }

  // The signals that stop the peer are taken with sigwait, by the main thread only: block them
  // before the service starts its threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  ScheduleTest::FakeService service;
  ScheduleTest::ReportService peer(service);
  ScheduleTest::InstallLiveRunHandlers(service, std::make_shared<ScheduleTest::RunState>());
  ScheduleTest::ReportServiceStatus status;
  status.capabilities = 0x00C0F3FF;
  status.capabilities2 = 0x1;
  status.flags = 0x20000000;  // on AC power
  status.build = 11523;
  status.current_user = 0;
  peer.SetStatus(status);
  peer.SetUser(0, ScheduleTest::ReportUser{Widen(user), u"S-1-22-1-" + Widen(std::to_string(::getuid()))});
  peer.SetShutdownTimeout(1, 30);

  std::string problem;
  if (!service.Start(&problem)) {
    std::fprintf(stderr, "schedule_test_peer: %s\n", problem.c_str());
    return 1;
  }
  if (!ready.empty()) std::ofstream(ready) << ::getpid() << '\n';
  std::fprintf(stderr, "schedule_test_peer: serving on %s\n", service.socket_path().c_str());

  int signal_number = 0;
  sigwait(&stop, &signal_number);
  service.Stop();
  if (!records.empty()) {
    size_t left = 0;
    {
      auto lock = service.Lock();
      left = service.tasks().size();
    }
    std::ofstream out(records);
    out << left << '\n';
    out.close();
    if (!out) {
      std::fprintf(stderr, "schedule_test_peer: cannot write %s\n", records.c_str());
      return 1;
    }
  }
  return 0;
}
