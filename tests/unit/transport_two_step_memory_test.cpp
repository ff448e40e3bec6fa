// Memory of the two-step reads against a service that announces a value of nearly 4 GB: the read
// fails with the transport's error and the process's peak memory grows by no more than a few
// megabytes, whether the service closes at once, after part of the second request, or after
// part of a reply.
//
// Each read runs in a forked child, so the peak it is measured by (getrusage) is the child's own
// and not that of this program's other tests; the child resets its peak to what it holds before
// the read, where the kernel allows it. The fake service runs in this process.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "schedule.h"
#include "support/service_fixture.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

constexpr uint64_t kTaskId = 0x0000000300000005ull;
constexpr uint32_t kServiceStatusCodeBase = 0x90000;
// A few megabytes: a read that fails after part of a reply grows the peak by about 1.5 MB in a
// release build; the sanitizer builds keep freed blocks and their shadow besides.
constexpr long kAllowedGrowthKb = 8 * 1024;
constexpr uint32_t kPartOfTheRequest = 1u << 20;
constexpr uint32_t kPartOfTheReply = 256u << 10;
constexpr int kChildDeadlineSeconds = 60;

uint32_t ErrorCodeOf(uint32_t status) { return kServiceStatusCodeBase + status + 2000; }

// The getters whose older service is asked with the two-step read.
enum class Getter { kText, kBinaryData, kExitError };

struct HostileCase {
  const char* name;
  Getter getter;
  uint32_t older_code;    // the code of the two-step read
  uint32_t length;        // the value length the service announces
  uint32_t room;          // the second request's byte behind the value
  OversizedRequest how;   // what the service does with the second request
  uint32_t status;        // the transport failure the read ends with
  uint32_t line;
};
void PrintTo(const HostileCase& row, std::ostream* os) { *os << row.name; }

// The outcome of the read in the child, sent back through a pipe.
struct ChildOutcome {
  int32_t result;
  uint32_t code;
  uint32_t line;
  long peak_growth_kb;
};

int32_t RunGetter(const HostileCase& row, ScheduleConnection** handle, ScheduleErrorBlob* blob) {
  ScheduleBuffer buffer{nullptr, 0, 0};
  ScheduleErrorBlob exit_error{nullptr, 0};
  uint32_t not_found = 0;
  int32_t result = 0;
  switch (row.getter) {
    case Getter::kText:
      result = ScheduleGetLogonLogoffSid(handle, kTaskId, &buffer, blob);
      break;
    case Getter::kBinaryData:
      result = ScheduleGetBinaryData(handle, kTaskId, 0, &buffer, blob, &not_found);
      break;
    case Getter::kExitError:
      result = ScheduleGetExitError(handle, kTaskId, &exit_error, blob, &not_found);
      break;
  }
  ScheduleFreeMemory(buffer.data);
  ScheduleFreeMemory(exit_error.data);
  return result;
}

// Resets the process's peak resident size to its current one (Linux 4.0 and later).
void ResetPeakMemory() {
  if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
    std::fputs("5", f);
    std::fclose(f);
  }
}

long PeakMemoryKb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

class TwoStepMemoryTest : public ServiceTest, public ::testing::WithParamInterface<HostileCase> {
 protected:
  // Runs the getter in a forked child; false (with a failure) when the child did not report.
  bool ReadInChild(ChildOutcome& outcome) {
    int fds[2];
    if (pipe(fds) != 0) {
      ADD_FAILURE() << "pipe: " << errno;
      return false;
    }
    const pid_t child = fork();
    if (child == 0) {
      close(fds[0]);
      ErrorRecord record;
      ResetPeakMemory();
      const long before = PeakMemoryKb();
      ChildOutcome out{};
      out.result = RunGetter(GetParam(), handle(), record.get());
      out.peak_growth_kb = PeakMemoryKb() - before;
      out.code = record.code();
      out.line = record.line();
      const bool sent = write(fds[1], &out, sizeof out) == ssize_t(sizeof out);
      _exit(sent ? 0 : 1);
    }
    close(fds[1]);
    if (child < 0) {
      close(fds[0]);
      ADD_FAILURE() << "fork: " << errno;
      return false;
    }
    pollfd ready{fds[0], POLLIN, 0};
    int polled;
    do {
      polled = poll(&ready, 1, kChildDeadlineSeconds * 1000);
    } while (polled < 0 && errno == EINTR);
    const bool got = polled == 1 && read(fds[0], &outcome, sizeof outcome) == ssize_t(sizeof outcome);
    close(fds[0]);
    if (polled == 0) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    if (polled == 0) {
      ADD_FAILURE() << "the two-step read in the child process did not end within " << kChildDeadlineSeconds
                    << " s";
      return false;
    }
    if (!got) ADD_FAILURE() << "the child process ended without reporting (wait status " << status << ")";
    return got;
  }
};

TEST_P(TwoStepMemoryTest, HostileLengthFailsTheReadWithoutTakingItsMemory) {
  const HostileCase& row = GetParam();
  const uint32_t length = row.length;
  service.SetOlderService(true);
  service.SetHandler(row.older_code, [length](FakeService&, const Request&, Reply& reply) {
    reply.SetParameter(length);
    reply.Fail(24);
  });
  service.AnswerOversized(row.how, row.how == OversizedRequest::kCloseAfterPart ? kPartOfTheRequest
                                                                                : kPartOfTheReply);
  ChildOutcome outcome{};
  ASSERT_TRUE(ReadInChild(outcome));
  EXPECT_EQ(outcome.result, 0);
  EXPECT_EQ(outcome.code, ErrorCodeOf(row.status));
  EXPECT_EQ(outcome.line, row.line);
  EXPECT_LE(outcome.peak_growth_kb, kAllowedGrowthKb) << "peak memory grew by " << outcome.peak_growth_kb << " KB";

  if (row.how != OversizedRequest::kCloseAtOnce) {
    // The second request announces the length the value needs and carries the read's head.
    const Request second = service.LastRequest();
    EXPECT_EQ(second.code(), row.older_code);
    EXPECT_EQ(second.length, uint64_t(20) + length + row.room);
    EXPECT_EQ(second.ShortId(), kTaskId);
  }
}

constexpr uint32_t kSendLine = 51;
constexpr uint32_t kReceiveLine = 67;

// The largest length each read still requests: 20 + L + 1 bytes of text need a capacity of one
// more; binary data of code 72 has no room behind the value.
constexpr uint32_t kLongestText = 0xFFFFFFE9u;
constexpr uint32_t kLongestBinaryData = 0xFFFFFFEBu;
constexpr uint32_t kLongestExitError = 0xFFFFFFEAu;

INSTANTIATE_TEST_SUITE_P(
    Services, TwoStepMemoryTest,
    ::testing::Values(
        HostileCase{"TextCloseAtOnce", Getter::kText, 32, kLongestText, 1, OversizedRequest::kCloseAtOnce, 15006,
                    kSendLine},
        HostileCase{"TextCloseAfterPartOfTheRequest", Getter::kText, 32, kLongestText, 1,
                    OversizedRequest::kCloseAfterPart, 15006, kSendLine},
        HostileCase{"TextShortReply", Getter::kText, 32, kLongestText, 1, OversizedRequest::kShortReply, 15007,
                    kReceiveLine},
        HostileCase{"BinaryDataCloseAtOnce", Getter::kBinaryData, 72, kLongestBinaryData, 0,
                    OversizedRequest::kCloseAtOnce, 15006, kSendLine},
        HostileCase{"BinaryDataCloseAfterPartOfTheRequest", Getter::kBinaryData, 72, kLongestBinaryData, 0,
                    OversizedRequest::kCloseAfterPart, 15006, kSendLine},
        HostileCase{"BinaryDataShortReply", Getter::kBinaryData, 72, kLongestBinaryData, 0,
                    OversizedRequest::kShortReply, 15007, kReceiveLine},
        HostileCase{"ExitErrorCloseAtOnce", Getter::kExitError, 30, kLongestExitError, 1,
                    OversizedRequest::kCloseAtOnce, 15006, kSendLine},
        HostileCase{"ExitErrorShortReply", Getter::kExitError, 30, kLongestExitError, 1,
                    OversizedRequest::kShortReply, 15007, kReceiveLine}),
    [](const ::testing::TestParamInfo<HostileCase>& p) { return std::string(p.param.name); });

}  // namespace
