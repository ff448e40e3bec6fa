// Service statuses as error objects, and the readable text of error chains.
#include <atomic>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "product/core/common/error.h"
#include "product/core/common/error_location.h"
#include "product/core/common/message.h"
#include "product/core/common/text.h"
#include "product/schedule/ver2/lib/conv_err.h"
#include "support/catalogue_image.h"

namespace {

using Common::WString;

// Checks how service status numbers turn into error objects with codes, catalogue slots and
// English texts, and how chains of those errors are laid out as readable text. One table of
// expected rows drives both the bare lookup functions and ConvertError. Later tests raise errors
// through the library, fill nodes by hand or read them back from bytes, then compare the complete
// formatted string. Most wide results are first narrowed to UTF-8 so they can be compared with
// plain literals. Tests on the catalogue fixture need an English catalogue made current before
// their body runs.
std::string Narrow(const WString& text) {
  std::string out;
  Common::Utf16ToUtf8(out, text.c_str(), text.size());
  return out;
}

std::string Hex(uint64_t value) {
  // The widest result is "0x" plus 16 digits plus the terminator, 19 bytes, so a 64-bit value is
  // not cut short.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

class WithCatalogue : public ::testing::Test {
 protected:
  // A skip in SetUp keeps the test body from running, so a machine that cannot load the catalogue
  // reports skipped tests instead of wrong texts.
  void SetUp() override {
    if (!testing_support::EnsureEnglishCatalogue()) GTEST_SKIP() << "no message catalogue can be made current";
  }
};

struct StatusRow {
  uint32_t status;
  // In every row this is 0x907D0 plus the status: 5 gives 0x907D5, and 15000 (0x3A98) gives
  // 0x94268. A new row has to keep that sum.
  uint32_t code;
  // Slots follow no arithmetic on the status, so each has to be listed: 2 maps to 198 but 5 maps
  // to 190.
  uint32_t slot;
  const char* text;
};

// The statuses the library knows, with their codes, catalogue slots and English texts.
const StatusRow kStatusTable[] = {
    {2, 0x907D2, 198, "Failed to find the file (folder) or the key (value) in the registry."},
    {5, 0x907D5, 190, "Access is denied."},
    {8, 0x907D8, 207, "Not enough memory to process this request."},
    {24, 0x907E8, 192, "The request to Scheduler has an invalid length."},
    {50, 0x90802, 208, "Scheduler has received an unsupported request."},
    {59, 0x9080B, 206, "An unexpected network error has occurred."},
    {87, 0x90827, 201, "Scheduler has received a request with an invalid parameter."},
    {126, 0x9084E, 205, "Failed to find the module that is required for Scheduler."},
    {127, 0x9084F, 215, "Failed to find the process or the procedure."},
    {259, 0x908D3, 209, "No more items are left for enumeration."},
    {267, 0x908DB, 196, "The directory name is invalid."},
    {1008, 0x90BC0, 211, "Cannot run the task because the task requires a user to be logged on."},
    {1053, 0x90BED, 217, "Start/stop time of the service is out of time."},
    {1060, 0x90BF4, 216, "There is an attempt to request a service that does not exist."},
    {1064, 0x90BF8, 197, "An unexpected error has occurred in the service."},
    {1071, 0x90BFF, 202, "The service lock is invalid."},
    {1223, 0x90C97, 194, "Waiting for the event has been canceled."},
    {1225, 0x90C99, 195, "The remote system refused the network connection."},
    {1314, 0x90CF2, 214, "Scheduler has received a request from a user who does not have enough privileges."},
    {1317, 0x90CF5, 210, "The specified user does not exist."},
    {1326, 0x90CFE, 204,
     "Logging on with the specified credentials is impossible, probably because the account does not exist or "
     "the password is invalid."},
    {15000, 0x94268, 203, "The task or wait item cannot be found."},
    {15001, 0x94269, 227, "The requested task is already running."},
    {15002, 0x9426A, 200, "There is an attempt to call an interface whose initialization had failed."},
    {15003, 0x9426B, 193, "Failed to substitute the parameter of the task."},
    {15004, 0x9426C, 221, "Failed to create a socket."},
    {15005, 0x9426D, 220, "Failed to connect to the socket."},
    {15006, 0x9426E, 225, "Failed to send data to the socket."},
    {15007, 0x9426F, 224, "Failed to receive data from the socket."},
    {15008, 0x94270, 218, "Failed to bind the socket."},
    {15009, 0x94271, 219, "Failed to assign permissions to the socket."},
    {15010, 0x94272, 222, "Failed to listen to the socket."},
    {15011, 0x94273, 223, "Failed to poll the socket."},
    {15012, 0x94274, 213, "Failed to create a pipe."},
    {15013, 0x94275, 228, "Failed to terminate the process."},
    {15014, 0x94276, 199, "Failed to fork the process."},
    {15015, 0x94277, 226, "Failed to get the file status."},
    {15016, 0x94278, 191, "The advance scheduling operation is not accessible via the legacy API."},
};

// A node kind whose parameter list is `names` (empty or null: no parameters).
template <const char* (*Names)(const Common::ErrorNode*)>
Common::Error MakeBareError(uint32_t code) {
  // The node keeps only the address of this table, so it must outlive every node. Taking Names as
  // a template argument gives each name function a table of its own.
  static const Common::ErrorNodeOps ops = {
      &Common::DefaultDestroy,        &Common::DefaultClone,        &Common::DefaultGetWideMessage,
      &Common::DefaultGetNumberParam, &Common::DefaultGetAnsiParam, &Common::DefaultGetWideParam,
      Names,
  };
  void* storage = Common::AllocateErrorNode(sizeof(Common::ErrorNode));
  if (storage == nullptr) throw std::bad_alloc();
  auto* node = static_cast<Common::ErrorNode*>(storage);
  // The storage is raw, so the atomic counter has to be constructed in place before use. It starts
  // at one, for the Error that Adopt returns.
  new (&node->refs) std::atomic<uint64_t>(1);
  node->code = code;
  node->reason = nullptr;
  node->ops = &ops;
  // An all-zero location makes the text show "line: 0x0" and leaves out the file and function
  // lines, which the tests on bare nodes expect.
  node->location = Common::ErrorLocation{0, nullptr, nullptr, 0};
  node->size = sizeof(Common::ErrorNode);
  node->message = 0;
  return Common::Error::Adopt(node);
}
const char* EmptyNames(const Common::ErrorNode*) { return ""; }
const char* NullNames(const Common::ErrorNode*) { return nullptr; }

const Common::ErrorLocation kConvertErrorSite =
    ERROR_LOCATION("product/schedule/ver2/lib/conv_err", "ConvertError", 56);

TEST(StatusTable, EveryKnownStatusHasItsCodeAndSlot) {
  for (const StatusRow& row : kStatusTable) {
    // Zero is no slot in the table, so a lookup that returns true without writing the slot still
    // fails the comparison below.
    uint32_t slot = 0;
    EXPECT_TRUE(SchedulerVer3::ServiceStatusMessageId(row.status, slot)) << row.status;
    EXPECT_EQ(slot, row.slot) << row.status;
    EXPECT_EQ(SchedulerVer3::ServiceStatusCode(row.status), row.code) << row.status;
  }
}

TEST(StatusTable, OtherStatusesAreUnknown) {
  // Picks zero, the largest value, neighbours of known statuses (1 and 3 around 2, 14999 and 15017
  // around 15000 to 15016) and 1000 from a gap, so a lookup by range instead of by exact value
  // would be caught.
  for (uint32_t status : {0u, 1u, 3u, 1000u, 14999u, 15017u, 0xFFFFFFFFu}) {
    uint32_t slot = 0;
    EXPECT_FALSE(SchedulerVer3::ServiceStatusMessageId(status, slot)) << status;
    EXPECT_EQ(SchedulerVer3::ServiceErrorMessage(status), nullptr) << status;
  }
}

TEST_F(WithCatalogue, EveryKnownStatusBecomesItsErrorWithItsText) {
  for (const StatusRow& row : kStatusTable) {
    Common::Error error;
    // An errno of 0 adds no reason, so the error stays a single node, as the Reason check below
    // confirms.
    SchedulerVer3::ConvertError(error, row.status, 0);
    ASSERT_TRUE(error) << row.status;
    EXPECT_EQ(error.Code(), row.code) << row.status;
    EXPECT_EQ(Narrow(error.Message()), row.text) << row.status;
    EXPECT_FALSE(error.Reason()) << row.status;
    EXPECT_EQ(Narrow(SchedulerVer3::ServiceErrorMessage(row.status)), row.text);
  }
}

TEST_F(WithCatalogue, ConvertErrorRaisesAtItsFixedSite) {
  Common::Error error;
  SchedulerVer3::ConvertError(error, 15000, 0);
  ASSERT_TRUE(error);
  EXPECT_EQ(error.Code(), 0x94268u);
  EXPECT_EQ(Narrow(error.Message()), "The task or wait item cannot be found.");
  // The reference points into the node, so error must stay alive and unchanged while it is used.
  const Common::ErrorLocation& at = error.head()->location;
  EXPECT_STREQ(at.file, "product/schedule/ver2/lib/conv_err");
  EXPECT_STREQ(at.function, "ConvertError");
  EXPECT_EQ(at.line, 56u);
  EXPECT_EQ(at.hash, kConvertErrorSite.hash);
}

TEST_F(WithCatalogue, UnknownStatusIsASchedulingError) {
  // Unknown statuses share one fallback code instead of the table's sum: 1000 gives 0x9FFFF, not
  // 0x90BB8.
  for (uint32_t status : {15017u, 3u, 1000u}) {
    Common::Error error;
    SchedulerVer3::ConvertError(error, status, 0);
    EXPECT_EQ(error.Code(), 0x9FFFFu) << status;
    EXPECT_EQ(Narrow(error.Message()), "Scheduling error.") << status;
  }
}

TEST_F(WithCatalogue, MakeServiceErrorUsesTheGivenLocation) {
  // Unlike ConvertError, which stamps its own site, MakeServiceError must carry through the
  // location its caller hands in, so this one differs in file, function and line.
  const Common::ErrorLocation site = ERROR_LOCATION("product/schedule/ver2/lib/api_impl_u", "Transport", 38);
  Common::Error error;
  SchedulerVer3::MakeServiceError(error, site, 15005, 0);
  EXPECT_EQ(error.Code(), 0x9426Du);
  EXPECT_EQ(Narrow(error.Message()), "Failed to connect to the socket.");
  EXPECT_STREQ(error.head()->location.function, "Transport");
  EXPECT_EQ(error.head()->location.line, 38u);
}

TEST(ServiceErrors, StatusZeroIsNoErrorWhateverTheErrno) {
  // Starts with an error already set, so the test shows that status 0 empties the output and does
  // not merely leave it alone. The errno of 13 must not create a node either.
  Common::Error error = Common::MakeCodeError(0x1234, Common::ErrorLocation{});
  SchedulerVer3::ConvertError(error, 0, 13);
  EXPECT_FALSE(error);
}

TEST_F(WithCatalogue, ErrnoBecomesThePosixReason) {
  Common::Error error;
  SchedulerVer3::ConvertError(error, 5, 13);
  EXPECT_EQ(error.Code(), 0x907D5u);
  // The errno is kept as a number parameter of a second node, while the top node keeps the code of
  // the service status. The chain ends at that second node.
  const Common::Error reason = error.Reason();
  ASSERT_TRUE(reason);
  EXPECT_EQ(reason.Code(), 0xFFF1u);
  EXPECT_EQ(reason.GetNumberParam("code"), 13u);
  EXPECT_FALSE(reason.Reason());
}

// ---- Error texts ----

TEST(Formatting, HexAndDecimal) {
  EXPECT_EQ(SchedulerVer3::FormatHex(0), "0x0");
  EXPECT_EQ(SchedulerVer3::FormatHex(0x907D5), "0x907d5");
  EXPECT_EQ(SchedulerVer3::FormatHex(0xFFFFFFFFFFFFFFFFull), "0xffffffffffffffff");
  EXPECT_EQ(SchedulerVer3::FormatDecimal(0), "0");
  EXPECT_EQ(SchedulerVer3::FormatDecimal(18446744073709551615ull), "18446744073709551615");
}

TEST(Formatting, IndentLinesPrefixesEveryFollowingLine) {
  // The prefix goes after each line break and never before the first line. A trailing break
  // therefore leaves a bare "| " at the end, and text without breaks comes back unchanged.
  EXPECT_EQ(SchedulerVer3::IndentLines(u"one\ntwo\nthree"), u"one\n| two\n| three");
  EXPECT_EQ(SchedulerVer3::IndentLines(u"ends\n"), u"ends\n| ");
  EXPECT_EQ(SchedulerVer3::IndentLines(u"\n\n"), u"\n| \n| ");
  EXPECT_EQ(SchedulerVer3::IndentLines(u"plain"), u"plain");
  EXPECT_EQ(SchedulerVer3::IndentLines(u""), u"");
}

TEST_F(WithCatalogue, TwoNodeChainOfConvertError) {
  Common::Error error;
  SchedulerVer3::ConvertError(error, 5, 13);
  // Copied by value, so the hash can be used below without holding on to the Error that Reason
  // returns.
  const Common::ErrorLocation posix = error.Reason().head()->location;
  // The top node is labelled "Error" and its reason "error", with a lone "|" between them. The
  // system text comes from strerror because its wording belongs to the C library, and the errno
  // parameter 13 prints in hex as 0xd.
  const std::string expected =
      "Error 0x907d5: Access is denied.\n"
      "| line: " + Hex(kConvertErrorSite.hash) + "\n"
      "| file: product/schedule/ver2/lib/conv_err:56\n"
      "| function: ConvertError\n"
      "| $module: schedule_glxa64_11523\n"
      "|\n"
      "| error 0xfff1: " + std::string(std::strerror(13)) + "\n"
      "| line: " + Hex(posix.hash) + "\n"
      "| file: product/core/common/error:346\n"
      "| function: AddPosixError\n"
      "| code: 0xd\n"
      "| $module: schedule_glxa64_11523";
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(error)), expected);
}

TEST_F(WithCatalogue, NoErrorIsSuccess) {
  Common::Error error;
  SchedulerVer3::ConvertError(error, 0, 13);
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(error)), "Success");
  // Success has two forms, an empty Error and a node whose code is 0, and both must give the same
  // text.
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(MakeBareError<EmptyNames>(0))), "Success");
}

TEST_F(WithCatalogue, LocationWithoutFileOrFunctionShowsOnlyItsLine) {
  const Common::Error error = Common::MakeCodeError(0x40004, Common::ErrorLocation{0x2A, nullptr, nullptr, 41});
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(error)),
            "Error 0x40004\n| line: 0x2a\n| $module: schedule_glxa64_11523");
}

TEST_F(WithCatalogue, NodeWithoutParametersHasNoParameterLine) {
  // An empty name list and a null one must both end the text after the location. Not even the
  // $module line appears, since these nodes list no such parameter.
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(MakeBareError<EmptyNames>(0x77))), "Error 0x77\n| line: 0x0");
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(MakeBareError<NullNames>(0x78))), "Error 0x78\n| line: 0x0");
}

TEST_F(WithCatalogue, MessageLinesAreIndented) {
  // The message ends in a line break, so indenting leaves an empty "| " line before the location
  // starts on a line of its own.
  const Common::Error error =
      Common::MakeTextError(0x90001, "first\nsecond\nthird\n", Common::ErrorLocation{1, nullptr, nullptr, 0});
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorText(error, true)),
            "Error 0x90001: first\n| second\n| third\n| \n| line: 0x1\n| $module: schedule_glxa64_11523");
}

TEST_F(WithCatalogue, ChainStopsAtAReasonWithCodeZero) {
  Common::Error top = MakeBareError<EmptyNames>(0xA);
  Common::Error second = MakeBareError<EmptyNames>(0xB);
  Common::Error third = MakeBareError<EmptyNames>(0);
  Common::Error fourth = MakeBareError<EmptyNames>(0xD);
  // Linked from the deepest pair upwards, so each reason already carries its own reasons when it
  // is attached. The code 0 in third ends the output, and 0xD below it must not appear.
  Common::AttachReason(third, fourth);
  Common::AttachReason(second, third);
  Common::AttachReason(top, second);
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorChainText(top)),
            "Error 0xa\n| line: 0x0\n|\n| error 0xb\n| line: 0x0");
}

// A serialized node with the given parameter records (name, tag, value bytes), read back.
Common::Error NodeWithParameters(const std::vector<std::pair<std::string, std::string>>& records) {
  std::vector<uint8_t> bytes = {1, 0x05, 0x00, 0x09, 0x00, 0x10, 0, 0, 0, 0, 0, 0, 0, 0};
  for (const auto& r : records) {
    // A record is the name, a zero byte, then the value bytes, whose first byte is the type tag.
    // The caller supplies any terminator the value needs.
    bytes.insert(bytes.end(), r.first.begin(), r.first.end());
    bytes.push_back(0);
    bytes.insert(bytes.end(), r.second.begin(), r.second.end());
  }
  // One more zero byte stands where the next record's name would start and closes the list.
  bytes.push_back(0);
  return Common::DeserializeError(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST_F(WithCatalogue, ParametersPrintAsWideAnsiOrHexInListOrder) {
  // The length is given because the value holds zero bytes, at which a plain literal would stop:
  // one tag byte and eight value bytes, low byte first, giving 0x2a.
  const std::string number("N\x2A\0\0\0\0\0\0\0", 9);
  // The W and A values end in a zero byte added as a one-character string, since appending the
  // literal "\0" would add nothing. The line break inside host checks that parameter values are
  // indented like messages.
  const Common::Error error = NodeWithParameters({
      {"host", std::string("W") + "h\xC3\xA9\nnext" + std::string(1, '\0')},
      {"user", std::string("A") + "r\xC3\xA9mi" + std::string(1, '\0')},
      {"count", number},
  });
  ASSERT_TRUE(error);
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorText(error, true)),
            "Error 0x90005\n| line: 0x10\n| host: h\xC3\xA9\n| next\n| user: r\xC3\xA9mi\n| count: 0x2a");
  // A name the node does not have is not left out but printed as the number 0.
  EXPECT_EQ(Narrow(SchedulerVer3::ParamText("missing", error)), "\n| missing: 0x0");
}

TEST_F(WithCatalogue, ReasonBlockStartsWithTheLowerCaseLabel) {
  // With false the block opens with a line break, so it can be appended directly to the text
  // before it.
  const Common::Error error = Common::MakeCodeError(0x12, Common::ErrorLocation{3, "f", "g", 4});
  EXPECT_EQ(Narrow(SchedulerVer3::FormatErrorText(error, false)),
            "\n| error 0x12\n| line: 0x3\n| file: f:4\n| function: g\n| $module: schedule_glxa64_11523");
}

}  // namespace
