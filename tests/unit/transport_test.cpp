// The socket transport against the fake service: the frame on the wire, the socket address,
// the connection exports and every way a service can break an exchange.
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "include/schedule_internal/api_utils.h"
#include "product/core/common/message.h"
#include "product/schedule/ver2/lib/connection.h"
#include "product/schedule/ver2/lib/socket_address.h"
#include "product/schedule/ver2/lib/transport.h"
#include "support/service_fixture.h"

// Checks single exchanges over a Unix domain socket, from the bytes sent to the error record left
// behind, with a fake service on the other end. A test scripts the service through a handler, a
// fixed status or a frame fault, sends one message through Transport or CallService, then compares
// the captured request, the reused message buffer and the record. Transport only says whether the
// exchange completed, while CallService also turns a non-zero status into failure. Fixtures that
// do not start the service cover address building, connect failures and the exports that only
// handle the connection block. Several tests change process-wide state such as signal actions, the
// descriptor limit or the catalogue, and put it back before they go on.
SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;
using SchedulerVer3::CallService;
using SchedulerVer3::ServiceReply;
using SchedulerVer3::Transport;

constexpr uint32_t kServiceStatusCodeBase = 0x90000;
// Error records name this path, without an extension, as the place of a transport failure. The
// file, function and line in a record are compared literally, so they are part of the expected
// result.
constexpr const char* kTransportFile = "product/schedule/ver2/lib/api_impl_u";

// Gives the record code for a transport status: 15005 becomes 0x90000 + 17005 = 0x9426D. The
// refusals of a null handle further down do not follow this formula.
uint32_t ErrorCodeOf(uint32_t status) { return kServiceStatusCodeBase + status + 2000; }

// A request message as a client would fill it: header and a recognisable body.
std::vector<uint8_t> MakeMessage(uint32_t length, uint32_t code) {
  // The body byte at index i is i * 7 + 3 modulo 256, so it starts 3, 10, 17 and neighbouring
  // bytes differ. The two header fields are written afterwards because the fill runs over them,
  // and the length must be large enough to hold both.
  std::vector<uint8_t> m(length);
  for (size_t i = 0; i < m.size(); ++i) m[i] = uint8_t(i * 7 + 3);
  Wire::PutU32(m, Wire::kLead, 4);
  Wire::PutU32(m, Wire::kCode, code);
  return m;
}

// One way to break a frame. The value goes to BreakFrame along with the fault; for a bad lead word
// it is the word the service sends instead of zero.
struct TransportFailure {
  const char* name;
  FrameFault fault;
  uint32_t value;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name in failure output
// instead of its raw bytes.
void PrintTo(const TransportFailure& row, std::ostream* os) { *os << row.name; }

class TransportTest : public ServiceTest {};

// ---- The frame ----

TEST_F(TransportTest, SendsLeadWordLengthAndMessageAndReceivesReplyAndBlob) {
  service.SetHandler(77, [](FakeService&, const Request&, Reply& reply) {
    reply.SetParameter(0xA1B2C3D4);
    reply.SetU32(100, 0x01020304);
    reply.SetBlob({9, 8, 7});
  });
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 77);
  // Transport writes the reply over the request buffer, so the sent bytes have to be copied first.
  const std::vector<uint8_t> sent = message;
  ErrorRecord record;
  ASSERT_TRUE(Transport(message.data(), uint32_t(message.size()), record.get()));

  const Request request = service.LastRequest();
  // The frame's own lead word is 0 and stands outside the message, whose first field holds 4.
  // Mixing up the two would break the frame.
  EXPECT_EQ(request.lead, 0u);
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.bytes, sent);

  // The reply replaces the message in the same buffer; the blob lands in the record.
  EXPECT_EQ(Wire::GetU32(message, Wire::kCode), 0u);
  EXPECT_EQ(Wire::GetU32(message, Wire::kParameter), 0xA1B2C3D4u);
  EXPECT_EQ(Wire::GetU32(message, 100), 0x01020304u);
  EXPECT_EQ(record.bytes(), (std::vector<uint8_t>{9, 8, 7}));
}

// The length on the wire is the caller's 20 bytes, not padded to the 3388 of a full message. The
// null record shows that a caller may decline the blob.
TEST_F(TransportTest, ShortMessageTravelsWithItsOwnLength) {
  service.SetHandler(84, [](FakeService&, const Request&, Reply&) {});
  std::vector<uint8_t> message = MakeMessage(20, 84);
  ASSERT_TRUE(Transport(message.data(), 20, nullptr));
  EXPECT_EQ(service.LastRequest().length, 20u);
  EXPECT_EQ(service.LastRequest().bytes.size(), 20u);
}

// Status 5 still makes Transport return true, because the frame arrived complete. The caller has
// to read the status from the code field, where it replaced the request code 3.
TEST_F(TransportTest, FailureStatusIsACompletedExchangeWithTheServiceBlob) {
  const std::vector<uint8_t> blob = ServiceErrorBlob(5, "denied by the service");
  service.AnswerStatus(kAnyCode, 5, blob);
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  ErrorRecord record;
  EXPECT_TRUE(Transport(message.data(), uint32_t(message.size()), record.get()));
  EXPECT_EQ(Wire::GetU32(message, Wire::kCode), 5u);
  EXPECT_EQ(record.bytes(), blob);
}

TEST_F(TransportTest, BlobOfZeroBytesStoresARecordOfSizeZero) {
  service.AnswerStatus(kAnyCode, 0, std::vector<uint8_t>{});
  ErrorRecord record;
  // The old error makes the check meaningful: a record left untouched would keep its former size
  // instead of 0.
  record.FillWithOldError();
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  ASSERT_TRUE(Transport(message.data(), uint32_t(message.size()), record.get()));
  EXPECT_EQ(record.raw().size, 0u);
}

TEST_F(TransportTest, NullRecordDiscardsTheServiceBlob) {
  service.AnswerStatus(kAnyCode, 15000);
  ScheduleMessage message{};
  // The exchange completes, yet CallService returns false because the status is not zero. The blob
  // has nowhere to go, but the status is still stored in the message passed in.
  EXPECT_FALSE(CallService(connection, 3, nullptr, &message, 0));
  EXPECT_EQ(message.Code, 15000u);
}

TEST_F(TransportTest, LargeBlobArrivesWhole) {
  std::vector<uint8_t> big(3u << 20);
  // The shift changes the pattern every 2048 bytes: byte 0 is 0 and byte 2048 is 1. A chunk that
  // is lost, repeated or stored at the wrong offset therefore shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i ^ (i >> 11));
  service.AnswerStatus(kAnyCode, 0, big);
  ErrorRecord record;
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  ASSERT_TRUE(Transport(message.data(), uint32_t(message.size()), record.get()));
  EXPECT_TRUE(record.bytes() == big);
}

// ---- CallService ----

TEST_F(TransportTest, CallServiceWritesHeaderAndDefaultsToTheBlockMessageAtFullSize) {
  service.SetHandler(9, [](FakeService&, const Request&, Reply& reply) { reply.SetParameter(42); });
  // The marker is cleared so that the 4 seen by the service must come from CallService, which also
  // writes the code. The parameter is the caller's and has to pass through unchanged.
  connection->message.Marker = 0;
  connection->message.Parameter = 0x55;
  ServiceReply reply;
  ErrorRecord record;
  // A null message selects the one in the connection block, and length 0 selects the full 3388
  // bytes.
  EXPECT_TRUE(CallService(connection, 9, record.get(), nullptr, 0, reply));
  EXPECT_TRUE(reply.exchanged);
  EXPECT_EQ(reply.status, 0u);

  const Request request = service.LastRequest();
  EXPECT_EQ(request.length, 3388u);
  EXPECT_EQ(request.U32(0), 4u);
  EXPECT_EQ(request.code(), 9u);
  EXPECT_EQ(request.parameter(), 0x55u);
  EXPECT_EQ(connection->message.Parameter, 42u);  // the reply is in the block's message
  EXPECT_EQ(record.bytes(), NoErrorBlob());
}

TEST_F(TransportTest, CallServiceReportsTheStatusOnlyAfterACompletedExchange) {
  ServiceReply reply;
  service.AnswerStatus(kAnyCode, 50);
  EXPECT_FALSE(CallService(connection, 96, nullptr, nullptr, 20, reply));
  EXPECT_TRUE(reply.Is(50));

  // The request code 50 stays in the message when the frame breaks: it is no status.
  service.ClearFaults();
  service.BreakFrame(FrameFault::kCloseAfterRequest);
  // The reply object still holds the completed exchange with status 50 from the first call. The
  // checks below hold only if CallService resets it even when the exchange fails.
  EXPECT_FALSE(CallService(connection, 50, nullptr, nullptr, 24, reply));
  EXPECT_FALSE(reply.exchanged);
  EXPECT_FALSE(reply.Is(50));
}

// ---- Broken frames ----

class TransportBrokenFrameTest : public TransportTest, public ::testing::WithParamInterface<TransportFailure> {};

// Each fault strikes after the request was sent, so all of them end at the same receive site with
// code 0x9426F. The old error must be replaced, and the request count of 1 shows that the
// transport does not send the request again.
TEST_P(TransportBrokenFrameTest, FailsAsReceiveFailureAtTheTransportsSite) {
  service.SetHandler(3, [](FakeService&, const Request&, Reply& reply) { reply.SetBlob({1, 2, 3, 4}); });
  service.BreakFrame(GetParam().fault, kAnyCode, GetParam().value);
  ErrorRecord record;
  record.FillWithOldError();
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  EXPECT_FALSE(Transport(message.data(), uint32_t(message.size()), record.get()));
  EXPECT_EQ(record.code(), ErrorCodeOf(15007));
  EXPECT_EQ(record.file(), kTransportFile);
  EXPECT_EQ(record.function(), "Transport");
  EXPECT_EQ(record.line(), 67u);
  EXPECT_EQ(service.RequestCount(), 1u);
}

// Lead words 1 and 0x80000000 are both tried because the second is negative as a signed 32-bit
// number, so a test for values above zero would let it pass. The largest blob length, 0xFFFFFFFF,
// must likewise end as a receive failure.
INSTANTIATE_TEST_SUITE_P(
    Faults, TransportBrokenFrameTest,
    ::testing::Values(TransportFailure{"LeadWordNotZero", FrameFault::kLeadWordNotZero, 1},
                      TransportFailure{"LeadWordHighBit", FrameFault::kLeadWordNotZero, 0x80000000u},
                      TransportFailure{"NoReply", FrameFault::kCloseAfterRequest, 0},
                      TransportFailure{"CloseMidReply", FrameFault::kCloseMidReply, 0},
                      TransportFailure{"BlobShorterThanAnnounced", FrameFault::kBlobLengthTooLarge, 0},
                      TransportFailure{"BlobLengthMaximal", FrameFault::kBlobLengthTooLarge, 0xFFFFFFFFu}),
    [](const ::testing::TestParamInfo<TransportFailure>& p) { return std::string(p.param.name); });

TEST_F(TransportTest, LeadWordNotZeroReadsNeitherMessageNorBlob) {
  // The handler changes bytes 200 to 203, which the request pattern fills with 123, 130, 137 and
  // 144. If any of the reply were copied before the lead word is checked, the buffer would no
  // longer equal the sent message.
  service.SetHandler(3, [](FakeService&, const Request&, Reply& reply) { reply.SetU32(200, 0xFFFFFFFF); });
  service.BreakFrame(FrameFault::kLeadWordNotZero, kAnyCode, 7);
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  const std::vector<uint8_t> sent = message;
  EXPECT_FALSE(Transport(message.data(), uint32_t(message.size()), nullptr));
  EXPECT_EQ(message, sent);
}

TEST_F(TransportTest, ServiceClosingWhileTheRequestIsSentFailsTheSendWithoutEndingTheProcess) {
  // More than the socket buffers hold, so the send is still running when the service closes.
  service.BreakFrame(FrameFault::kCloseBeforeReading);
  struct sigaction previous {};
  // A null new action only reads the current one.
  sigaction(SIGPIPE, nullptr, &previous);
  ASSERT_EQ(previous.sa_handler, SIG_DFL);  // a broken pipe would end this process
  std::vector<uint8_t> message = MakeMessage(16u << 20, 71);
  ErrorRecord record;
  EXPECT_FALSE(Transport(message.data(), uint32_t(message.size()), record.get()));
  EXPECT_EQ(record.code(), ErrorCodeOf(15006));
  EXPECT_EQ(record.function(), "Transport");
  EXPECT_EQ(record.line(), 51u);
}

// Present when the undefined-behaviour sanitizer checks dynamic types; its checks need a spare
// descriptor of their own, so they cannot run while every descriptor is taken.
extern "C" __attribute__((weak)) uintptr_t __ubsan_vptr_type_cache[];

TEST_F(TransportTest, NoDescriptorForTheSocketFailsAsSocketFailure) {
  // A weak symbol that nothing defines has a null address, so this is true when the sanitizer
  // runtime is not linked in. Otherwise the call gets a null record and the checks on it are
  // skipped.
  const bool store_error = __ubsan_vptr_type_cache == nullptr;
  // Limit the descriptors to those in use, so that the next socket cannot be had.
  const int lowest_free = dup(0);
  // dup returns the lowest free descriptor number. Closing it frees that number again, so the next
  // socket would receive exactly this one.
  ASSERT_GE(lowest_free, 0);
  close(lowest_free);
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &previous), 0);
  struct rlimit tight = previous;
  // The limit is one above the highest number allowed: if the lowest free descriptor is 9, a limit
  // of 9 leaves only 0 to 8, which are all taken. Only the soft limit is lowered, so it can be
  // raised again without privileges.
  tight.rlim_cur = rlim_t(lowest_free);
  std::vector<uint8_t> message = MakeMessage(Wire::kMessageSize, 3);
  ErrorRecord record;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const bool ok = Transport(message.data(), uint32_t(message.size()), store_error ? record.get() : nullptr);
  // The limit covers the whole process, so it is restored before any expectation runs. A fatal
  // assertion placed between the two calls would leave it in force for later tests.
  setrlimit(RLIMIT_NOFILE, &previous);
  EXPECT_FALSE(ok);
  EXPECT_EQ(service.RequestCount(), 0u);
  if (store_error) {
    EXPECT_EQ(record.code(), ErrorCodeOf(15004));
    EXPECT_EQ(record.function(), "Transport");
    EXPECT_EQ(record.line(), 31u);
  }
}

// ---- Interrupted system calls ----

std::atomic<int> g_interruptions{0};
// Runs in signal context, so it does no more than bump an atomic counter.
void CountInterruption(int) { g_interruptions.fetch_add(1); }

TEST_F(TransportTest, SendAndReceiveContinueAfterSignals) {
  // The service answers slowly and with much data, while another thread keeps interrupting the
  // client's system calls with a handler installed without SA_RESTART.
  std::vector<uint8_t> big(4u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = uint8_t(i * 13);
  service.SetHandler(3, [&big](FakeService&, const Request&, Reply& reply) {
    // The pause keeps the client blocked in its receive while signals arrive about every 200
    // microseconds, which leaves room for up to some 500 interruptions.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    reply.SetBlob(big);
  });
  struct sigaction action {}, previous{};
  action.sa_handler = CountInterruption;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  ASSERT_EQ(sigaction(SIGUSR1, &action, &previous), 0);
  g_interruptions = 0;
  // Taken on the test thread, which makes the exchange. Inside the lambda, pthread_self would name
  // the interrupter itself.
  const pthread_t client = pthread_self();
  std::atomic<bool> done{false};
  std::thread interrupter([&] {
    while (!done.load()) {
      pthread_kill(client, SIGUSR1);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  std::vector<uint8_t> message = MakeMessage(8u << 20, 3);
  const std::vector<uint8_t> sent = message;
  ErrorRecord record;
  const bool ok = Transport(message.data(), uint32_t(message.size()), record.get());
  done = true;
  // The thread must be gone before the old action returns: the default action of SIGUSR1 ends the
  // process, so a late signal would kill the test.
  interrupter.join();
  sigaction(SIGUSR1, &previous, nullptr);

  EXPECT_TRUE(ok);
  // Without at least one delivered signal the test would pass without having tried an
  // interruption.
  EXPECT_GT(g_interruptions.load(), 0);
  EXPECT_TRUE(service.LastRequest().bytes == sent);
  EXPECT_TRUE(record.bytes() == big);
}

// ---- Socket address ----

TEST_F(TransportTest, SocketAddressIsTheSocketInTheServiceDirectory) {
  sockaddr_un address;
  // Filling the structure with 0xAB first shows that the builder clears the rest of the path
  // itself and does not rely on a zeroed argument.
  std::memset(&address, 0xAB, sizeof address);
  ASSERT_TRUE(SchedulerVer3::BuildSocketAddress(address));
  EXPECT_EQ(address.sun_family, AF_UNIX);
  EXPECT_STREQ(address.sun_path, "/var/lib/Morvane/Scheduler/socket");
  for (size_t i = std::strlen(address.sun_path); i < sizeof address.sun_path; ++i)
    ASSERT_EQ(address.sun_path[i], 0) << i;
}

// No service listens unless a test starts one itself, so connecting fails while the address is
// still built.
class TransportAddressTest : public ServiceTest {
  bool StartService() const override { return false; }
};

TEST_F(TransportAddressTest, FirstExchangeCreatesTheMissingServiceDirectory) {
  struct stat st {};
  ASSERT_NE(stat("/var/lib/Morvane", &st), 0);
  ServiceReply reply;
  // The exchange fails for lack of a listener, but the directory is created on the way, before the
  // connect is tried.
  EXPECT_FALSE(CallService(connection, 3, nullptr, nullptr, 0, reply));
  ASSERT_EQ(stat(kServiceDirectory, &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(TransportAddressTest, ConnectedHandleWithoutServiceFailsTheFirstRequestAsConnectFailure) {
  // Being connected means only that the handle holds a block. No socket is opened until a request
  // is made, so a missing service first shows in the read below.
  EXPECT_EQ(ScheduleIsConnected(handle()), 1);
  ErrorRecord record;
  task_parameters out{};
  EXPECT_EQ(ScheduleReadTask(handle(), 5, &out, record.get(), nullptr, nullptr, 0), 0);
  EXPECT_EQ(record.code(), ErrorCodeOf(15005));
  EXPECT_EQ(record.file(), kTransportFile);
  EXPECT_EQ(record.function(), "Transport");
  EXPECT_EQ(record.line(), 38u);
  const std::u16string text = record.error().Message();
  EXPECT_EQ(text, u"Failed to connect to the socket.");
}

std::vector<unsigned char> ServiceNamesImage(const std::u16string& maker, const std::u16string& service) {
  return MakeCatalogueImage({{Common::Msg::kMakerName, maker}, {Common::Msg::kServiceDirName, service}});
}

// The full path would have 9 + 120 + 17 = 146 bytes. The 107 that are kept are the 9 of the prefix
// and 98 letters, and the last byte of the 108-byte field stays the terminator. The cut is not
// reported as a failure.
TEST_F(TransportAddressTest, LongDirectoryPathIsCutAfter107Bytes) {
  const std::u16string maker(120, u'm');
  const std::vector<unsigned char> image = ServiceNamesImage(maker, u"Scheduler");
  sockaddr_un address;
  {
    CatalogueSwap swap(image.data());
    ASSERT_TRUE(SchedulerVer3::BuildSocketAddress(address));
  }
  const std::string expected = ("/var/lib/" + std::string(120, 'm') + "/Scheduler/socket").substr(0, 107);
  EXPECT_EQ(std::string(address.sun_path), expected);
  EXPECT_EQ(address.sun_path[107], 0);
}

class TransportNamesTest : public TransportAddressTest, public ::testing::WithParamInterface<bool> {};

TEST_P(TransportNamesTest, WithoutCatalogueTextsTheRequestFailsAsConnectFailure) {
  // With the service running, a failed connect can only come from the missing names; the request
  // count of 0 confirms that nothing reached it.
  service.Start();
  ErrorRecord record;
  {
    // No catalogue at all, or one whose two names are empty.
    const std::vector<unsigned char> image = ServiceNamesImage(u"", u"");
    CatalogueSwap swap(GetParam() ? image.data() : nullptr);
    // An address remembered from an earlier exchange would hide the swapped catalogue, so it is
    // dropped and has to be built again.
    SchedulerVer3::detail::ResetSocketAddress();
    task_parameters out{};
    EXPECT_EQ(ScheduleReadTask(handle(), 5, &out, record.get(), nullptr, nullptr, 0), 0);
  }
  // Without any catalogue the status has no text, which makes it the unknown-status error.
  EXPECT_EQ(record.code(), GetParam() ? ErrorCodeOf(15005) : 0x9FFFFu);
  EXPECT_EQ(record.function(), "Transport");
  EXPECT_EQ(record.line(), 38u);
  EXPECT_EQ(service.RequestCount(), 0u);

  // The failed build is not remembered: with the texts back the next request gets through.
  task_parameters out{};
  uint32_t not_found = 0;
  // The read still returns 0, but now because the service answered that task 5 does not exist. The
  // count of 1 covers this request alone.
  EXPECT_EQ(ScheduleReadTask(handle(), 5, &out, record.get(), &not_found, nullptr, 0), 0);
  EXPECT_EQ(not_found, 1u);
  EXPECT_EQ(service.RequestCount(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, TransportNamesTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return std::string(p.param ? "EmptyNames" : "NoCatalogue");
                         });

// ---- Connection exports ----

class TransportConnectionTest : public ServiceTest {
  bool StartService() const override { return false; }
};

// A null handle gives 0x901F6, which is the base plus 502, and each export reports its own
// function and line. The last three calls show that a null record is accepted as well.
TEST_F(TransportConnectionTest, NullHandleIsRefusedAtTheExportsOwnSites) {
  ErrorRecord record;
  EXPECT_EQ(ScheduleConnectLocal(nullptr, record.get(), 0), 0);
  EXPECT_EQ(record.code(), 0x901F6u);
  EXPECT_EQ(record.file(), "product/schedule/ver2/lib/api_methods_u");
  EXPECT_EQ(record.function(), "ScheduleConnectLocal");
  EXPECT_EQ(record.line(), 33u);

  EXPECT_EQ(ScheduleDisconnect(nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), 0x901F6u);
  EXPECT_EQ(record.function(), "ScheduleDisconnect");
  EXPECT_EQ(record.line(), 50u);

  EXPECT_EQ(ScheduleConnectLocal(nullptr, nullptr, 0), 0);
  EXPECT_EQ(ScheduleDisconnect(nullptr, nullptr), 0);
  EXPECT_EQ(ScheduleIsConnected(nullptr), 0);
}

TEST_F(TransportConnectionTest, ConnectKeepsAnExistingBlockAndDisconnectClearsTheHandle) {
  ScheduleConnection* first = connection;
  ASSERT_NE(first, nullptr);
  // A recognisable value in the block shows that the second connect neither replaces the block nor
  // clears it.
  first->message.Parameter = 0x1234;
  ErrorRecord record;
  record.FillWithOldError();
  EXPECT_EQ(ScheduleConnectLocal(handle(), record.get(), 99), 1);
  EXPECT_EQ(connection, first);
  EXPECT_EQ(connection->message.Parameter, 0x1234u);
  // Success empties the record, so an error from an earlier call cannot be mistaken for a new one.
  EXPECT_TRUE(record.empty());

  record.FillWithOldError();
  EXPECT_EQ(ScheduleDisconnect(handle(), record.get()), 1);
  EXPECT_EQ(connection, nullptr);
  EXPECT_TRUE(record.empty());
  EXPECT_EQ(ScheduleIsConnected(handle()), 0);
  // A handle that points to no block is disconnected successfully, unlike a null handle, so
  // disconnecting twice does no harm.
  EXPECT_EQ(ScheduleDisconnect(handle(), nullptr), 1);  // unconnected, non-null handle
}

TEST_F(TransportConnectionTest, NewBlockIsZeroFilled) {
  ScheduleConnection* block = nullptr;
  ASSERT_EQ(ScheduleConnectLocal(&block, nullptr, 0), 1);
  const ScheduleMessage zero{};
  EXPECT_EQ(std::memcmp(&block->message, &zero, sizeof zero), 0);
  EXPECT_EQ(block->option, 0u);
  EXPECT_EQ(ScheduleIsConnected(&block), 1);
  ScheduleDisconnect(&block, nullptr);
}

}  // namespace
