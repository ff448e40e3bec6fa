// Service statuses as error objects, and the readable text of any error chain.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/conv_err"

#include "product/schedule/ver2/lib/conv_err.h"

#include <cinttypes>
#include <cstdio>

#include "product/core/common/message.h"
#include "product/core/common/text.h"

namespace SchedulerVer3 {
namespace {

// Turns numeric service statuses into error objects and error objects into readable UTF-16 text.
// In the first direction a status is looked up in a constant table that pairs it with a catalogue
// message id, and the text found there decides which code the error gets. In the second, the chain
// formatter walks from the head error through its reasons, formats each node as a block of lines,
// and formats each named parameter of a node as a line of its own. The only state used is the
// current message catalogue, which must be in place for statuses and labels to have text.
struct StatusText {
  uint32_t status;
  Common::MessageId message;
};

// The statuses the library knows; below 15000 the system error numbers of the same meaning,
// from 15000 on the service's own. Sorted by status.
constexpr StatusText kStatusTexts[] = {
    {2, Common::Msg::kFailedFindFileFolderKeyValue},
    {5, Common::Msg::kAccessDenied},
    {8, Common::Msg::kNotEnoughMemoryProcessRequest},
    {24, Common::Msg::kRequestSchedulerInvalidLength},
    {50, Common::Msg::kSchedulerReceivedUnsupportedRequest},
    {59, Common::Msg::kUnexpectedNetworkErrorOccurred},
    {87, Common::Msg::kSchedulerReceivedRequestInvalidParameter},
    {126, Common::Msg::kFailedFindModuleRequiredScheduler},
    {127, Common::Msg::kFailedFindProcessProcedure},
    {259, Common::Msg::kNoMoreItemsLeftEnumeration},
    {267, Common::Msg::kDirectoryNameInvalid},
    {1008, Common::Msg::kCannotRunTaskBecauseTaskRequires},
    {1053, Common::Msg::kStartStopTimeServiceOutTime},
    {1060, Common::Msg::kAttemptRequestServiceDoesNotExist},
    {1064, Common::Msg::kUnexpectedErrorOccurredService},
    {1071, Common::Msg::kServiceLockInvalid},
    {1223, Common::Msg::kWaitingEventCanceled},
    {1225, Common::Msg::kRemoteSystemRefusedNetworkConnection},
    {1314, Common::Msg::kSchedulerReceivedRequestFromUserDoes},
    {1317, Common::Msg::kSpecifiedUserDoesNotExist},
    {1326, Common::Msg::kLoggingSpecifiedCredentialsImpossibleProbablyBecause},
    {15000, Common::Msg::kTaskWaitItemCannotFound},
    {15001, Common::Msg::kRequestedTaskAlreadyRunning},
    {15002, Common::Msg::kAttemptCallInterfaceInitializationHadFailed},
    {15003, Common::Msg::kFailedSubstituteParameterTask},
    {15004, Common::Msg::kFailedCreateSocket},
    {15005, Common::Msg::kFailedConnectSocket},
    {15006, Common::Msg::kFailedSendDataSocket},
    {15007, Common::Msg::kFailedReceiveDataFromSocket},
    {15008, Common::Msg::kFailedBindSocket},
    {15009, Common::Msg::kFailedAssignPermissionsSocket},
    {15010, Common::Msg::kFailedListenSocket},
    {15011, Common::Msg::kFailedPollSocket},
    {15012, Common::Msg::kFailedCreatePipe},
    {15013, Common::Msg::kFailedTerminateProcess},
    {15014, Common::Msg::kFailedForkProcess},
    {15015, Common::Msg::kFailedGetFileStatus},
    {15016, Common::Msg::kAdvanceSchedulingOperationNotAccessibleVia},
};

// Begins with the line feed rather than ending with one, so each piece opens its own line and the
// finished text has no trailing line feed.
constexpr char16_t kLinePrefix[] = u"\n| ";
constexpr char16_t kSeparator[] = u": ";

// A catalogue label; empty when no catalogue is current.
Common::WString Label(Common::MessageId id) {
  // Catalogue texts may lie at odd offsets of the image.
  return Common::ReadUnalignedText(Common::LookupMessage(id));
}

// 8-bit pieces (codes, numbers, names) widen byte by byte.
void AppendWidened(Common::WString& out, const char* text) {
  // The step through unsigned char stops sign extension where char is signed: byte 0xE9 becomes
  // 0x00E9, not 0xFFE9. A multi-byte UTF-8 character would come out as one unit per byte, so text
  // that may hold one goes through Utf8ToUtf16 instead, as in ParamText.
  for (; *text != '\0'; ++text) out.push_back(static_cast<char16_t>(static_cast<unsigned char>(*text)));
}
void AppendWidened(Common::WString& out, const std::string& text) { AppendWidened(out, text.c_str()); }

}  // namespace

// A linear scan in which the first match wins, so a status should appear in the table once; the
// scan itself does not depend on the sorting. message_id is left untouched when the result is
// false.
bool ServiceStatusMessageId(uint32_t status, uint32_t& message_id) {
  for (const StatusText& entry : kStatusTexts) {
    if (entry.status == status) {
      message_id = entry.message;
      return true;
    }
  }
  return false;
}

const char16_t* ServiceErrorMessage(uint32_t status) {
  uint32_t id = 0;
  return ServiceStatusMessageId(status, id) ? Common::LookupMessage(id) : nullptr;
}

// Whatever `out` held before is replaced in each branch. Status 5, for example, gets code 0x90000
// | 2005 = 0x907D5.
void MakeServiceError(Common::Error& out, Common::ErrorLocation location, uint32_t status,
                      int32_t errno_value) noexcept {
  // Returns before errno_value is looked at, so success never carries a posix reason.
  if (status == 0) {
    out = Common::EmptyError();
    return;
  }
  // The test is on the text, not on the table: while no catalogue is current, a known status takes
  // the other branch too and gets kUnknownStatusCode.
  if (const char16_t* text = ServiceErrorMessage(status)) {
    Common::MakeWideTextError(out, ServiceStatusCode(status), text, location);
  } else {
    Common::MakeWideTextError(out, kUnknownStatusCode, Common::LookupMessage(Common::Msg::kSchedulingError),
                              location);
  }
  // Must follow the branches above, since both overwrite `out` and would drop a reason added
  // earlier.
  if (errno_value != 0) Common::AddPosixError(out, errno_value);
}

// The line in the location is a literal, so errors made here report the same place however the
// code around it moves.
void ConvertError(Common::Error& out, uint32_t status, int32_t errno_value) noexcept {
  MakeServiceError(out, ERROR_LOCATION(SCHEDULE_SOURCE_FILE, "ConvertError", 56), status, errno_value);
}

// The largest 64-bit value has 20 digits, 21 characters with the terminator, so the buffer of 24
// cannot truncate.
std::string FormatDecimal(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "%" PRIu64, value);
  return text;
}

// At most 2 + 16 characters and the terminator, 19 in all. The digits are lowercase and not
// padded: 2005 gives 0x7d5.
std::string FormatHex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%" PRIx64, value);
  return text;
}

Common::WString IndentLines(const Common::WString& text) {
  Common::WString out(text);
  // The replacement is three characters long and itself starts with a line feed, so the search
  // resumes 3 past the match; resuming at the match would find the same line feed forever. In
  // "a\nb" the match is at 1, the text becomes "a\n| b" and the search goes on from 4, at the "b".
  for (size_t at = out.find(u'\n'); at != Common::WString::npos; at = out.find(u'\n', at + 3)) {
    out.replace(at, 1, kLinePrefix);
  }
  return out;
}

// The parameter's type is found by trying the getters in turn: wide text, then 8-bit text read as
// UTF-8, and a number in hex when neither gives a pointer.
Common::WString ParamText(const char* name, const Common::Error& error) {
  Common::WString value;
  if (const char16_t* wide = error.GetWideParam(name)) {
    value = Common::ReadUnalignedText(wide);
  } else if (const char* ansi = error.GetAnsiParam(name)) {
    Common::Utf8ToUtf16(value, ansi);
  } else {
    AppendWidened(value, FormatHex(error.GetNumberParam(name)));
  }
  Common::WString out(kLinePrefix);
  AppendWidened(out, name);
  out += kSeparator;
  // A value of several lines stays inside the block, because its continuation lines get the same
  // prefix.
  out += IndentLines(value);
  return out;
}

// An error without a node gives an empty text. The head of a chain starts directly with its label,
// while a reason starts with the line prefix, which FormatErrorChainText counts on.
Common::WString FormatErrorText(const Common::Error& error, bool first) {
  const Common::ErrorNode* node = error.head();
  Common::WString out;
  if (node == nullptr) return out;
  if (first) {
    out = Label(Common::Msg::kLabelError);
  } else {
    out = kLinePrefix;
    out += Label(Common::Msg::kLabelErrorLower);
  }
  out += u' ';
  AppendWidened(out, FormatHex(node->code));
  const Common::WString message = error.Message();
  if (!message.empty()) {
    out += kSeparator;
    out += IndentLines(message);
  }
  const Common::ErrorLocation& location = node->location;
  out += kLinePrefix;
  out += Label(Common::Msg::kLabelLine);
  out += kSeparator;
  // The value under the line label is the location's hash; the source line number itself follows
  // the file name below, in decimal, and is left out with it when there is no file.
  AppendWidened(out, FormatHex(location.hash));
  if (location.file != nullptr) {
    out += kLinePrefix;
    out += Label(Common::Msg::kLabelFile);
    out += kSeparator;
    AppendWidened(out, location.file);
    out += u':';
    AppendWidened(out, FormatDecimal(location.line));
  }
  if (location.function != nullptr) {
    out += kLinePrefix;
    out += Label(Common::Msg::kLabelFunction);
    out += kSeparator;
    AppendWidened(out, location.function);
  }
  const char* names = error.GetParamNames();
  if (names != nullptr && *names != '\0') {
    // The names come as one comma-separated string. Each piece is cut into a string of its own
    // because ParamText needs a terminated name: "a,b" gives "a" from 0, then "b" from 2, where no
    // comma is found and the loop ends after printing it.
    const std::string list(names);
    size_t start = 0;
    for (;;) {
      const size_t comma = list.find(',', start);
      const std::string name = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      out += ParamText(name.c_str(), error);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  return out;
}

Common::WString FormatErrorChainText(const Common::Error& error) {
  if (!error || error.Code() == 0) return Label(Common::Msg::kLabelSuccess);
  Common::WString out = FormatErrorText(error, true);
  // Stops at the first reason that is empty or has code 0, so nothing behind such a node is
  // printed.
  for (Common::Error reason = error.Reason(); reason && reason.Code() != 0; reason = reason.Reason()) {
    // Only the bar is added here; the reason's text opens with its own line feed, which leaves the
    // bar alone on its line.
    out += u"\n|";
    out += FormatErrorText(reason, false);
  }
  return out;
}

}  // namespace SchedulerVer3
