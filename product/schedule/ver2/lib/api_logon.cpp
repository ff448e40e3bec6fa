// The request to log a user on with elevated rights for the calling process: an XML document with
// the user's domain, name and password and the process id, sent as request 79; the service answers
// one 32-bit value.
#define SCHEDULE_SOURCE_FILE "product/schedule/ver2/lib/api_impl_u"

#include <unistd.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "file/file.h"
#include "product/core/common/text.h"
#include "product/core/common/xml_writer.h"
#include "product/schedule/ver2/lib/api_service.h"
#include "product/schedule/ver2/lib/transport.h"

namespace SchedulerVer3 {
namespace {

using Common::XmlNode;

constexpr uint32_t kLogonHeaderLength = 20;  // header words and a zero word at 16
constexpr size_t kAnswerValidOffset = 20;    // 1 when the service's answer follows
constexpr size_t kAnswerOffset = 21;         // the answer, a u32 at an odd offset
constexpr size_t kAnswerReplyMinimum = 5;    // document bytes the reply needs to hold the answer
constexpr uint8_t kAnswerValid = 1;

constexpr uint32_t kClientVersion = 1;
constexpr uint32_t kLogonAction = 80;
constexpr uint32_t kSaveFlags = Common::kXmlIndent | Common::kXmlByteOrderMark;

// The password never goes through the XML writer, whose working strings are freed without being
// wiped: the document is saved with this stand-in as the text of a non-empty password, and the
// password, escaped on its own into storage that is wiped, takes the stand-in's place in the
// request. The bytes are those the writer would give for the password itself.
constexpr char16_t kPasswordStandIn[] = u"*";
constexpr char kPasswordElement[] = "<UserPassword>";
constexpr char kStandInElement[] = "<UserPassword>*</UserPassword>";

// Room for the escaped form of `units` UTF-16 units, so that its storage never grows: no unit takes
// more than 8 bytes ("&#65535;"), and a CDATA section adds 12.
size_t EscapedBound(size_t units) { return 8 * units + 12; }

XmlNode* AppendTextElement(XmlNode& parent, const char* name, const char16_t* text) {
  XmlNode* element = Common::AppendXmlChild(parent, name);
  element->texts[0] = text;
  return element;
}

Common::XmlDocument BuildLogonDocument(const char16_t* domain, const char16_t* user, const char16_t* password) {
  Common::XmlDocument document;
  document.root = std::make_unique<XmlNode>("root");
  XmlNode& header = *Common::AppendXmlChild(*document.root, "header");
  Common::SetXmlAttributeUInt(*Common::AppendXmlChild(header, "protocol"), "ClientVersion", kClientVersion);
  XmlNode& identity = *Common::AppendXmlChild(header, "identity");
  Common::SetXmlAttributeUInt(identity, "UserId", 0);
  Common::SetXmlAttributeUInt(identity, "TaskId", 0);
  Common::SetXmlAttributeUInt(*Common::AppendXmlChild(header, "command"), "action", kLogonAction);
  XmlNode& parameters = *Common::AppendXmlChild(*document.root, "parameters");
  AppendTextElement(parameters, "DomainName", domain);
  AppendTextElement(parameters, "UserName", user);
  AppendTextElement(parameters, "UserPassword", password);
  Common::SetXmlAttributeUInt(*Common::AppendXmlChild(parameters, "TargetProcess"), "pid",
                              static_cast<uint32_t>(::getpid()));
  return document;
}

std::string SaveDocument(const Common::XmlDocument& document) {
  buf_ofile<unsigned char> sink;
  Common::SaveXmlDocument(document, sink, kSaveFlags);
  if (sink.HasError()) throw Common::Error(sink.LastError());
  return std::string(sink.data.begin(), sink.data.end());
}

size_t Units(const char16_t* text) { return std::char_traits<char16_t>::length(text); }

// Fills `message` (empty, grown once) with the request: 20 zero header bytes and the saved
// document. False when a text holds a character no XML document may carry, or when the request
// would be longer than a frame can say.
bool ComposeLogonRequest(std::vector<uint8_t>& message, const char16_t* domain, const char16_t* user,
                         const char16_t* password) {
  for (const char16_t* text : {domain, user, password}) {
    if (!Common::IsXmlText(text, Units(text))) return false;
  }
  // Every unit of the three texts takes at least one byte of the document.
  const uint64_t units = uint64_t(Units(domain)) + Units(user) + Units(password);
  if (units > std::numeric_limits<uint32_t>::max() - kLogonHeaderLength) return false;

  const bool secret = password[0] != 0;
  const std::string document = SaveDocument(BuildLogonDocument(domain, user, secret ? kPasswordStandIn : u""));

  std::u16string text;
  const WipeOnExit<std::u16string> wipe_text(text);
  text.assign(password);
  std::string escaped;
  const WipeOnExit<std::string> wipe_escaped(escaped);
  escaped.reserve(EscapedBound(text.size()));
  Common::EscapeXmlText(escaped, text, false);

  // The stand-in is the last password element: only the process element and end tags follow it.
  size_t at = document.size();
  size_t stand_in = 0;
  if (secret) {
    const size_t element = document.rfind(kStandInElement);
    if (element == std::string::npos) throw std::logic_error("the saved document lacks the password element");
    at = element + sizeof kPasswordElement - 1;
    stand_in = 1;
  }
  const uint64_t length = uint64_t(kLogonHeaderLength) + document.size() - stand_in + escaped.size();
  if (length > std::numeric_limits<uint32_t>::max()) return false;

  message.resize(static_cast<size_t>(length));
  uint8_t* out = message.data() + kLogonHeaderLength;
  out = std::copy(document.begin(), document.begin() + static_cast<std::ptrdiff_t>(at), out);
  out = std::copy(escaped.begin(), escaped.end(), out);
  std::copy(document.begin() + static_cast<std::ptrdiff_t>(at + stand_in), document.end(), out);
  return true;
}

}  // namespace
}  // namespace SchedulerVer3

using namespace SchedulerVer3;

extern "C" SCHEDULE_API int32_t ScheduleLogonUserWithElevation(ScheduleConnection** handle,
                                                               const ScheduleWChar* domain,
                                                               const ScheduleWChar* user,
                                                               const ScheduleWChar* password, uint32_t* answer,
                                                               ScheduleErrorBlob* blob) {
  if (answer != nullptr) *answer = 0;
  GuardExport(blob, [&]() -> int32_t {
    if (!ScheduleCheckParams(handle, blob, answer, domain, user, password)) return 0;
    EmptyErrorBlob(blob);
    // The texts may lie at odd addresses (fields of a packed record): they are read as bytes,
    // into copies the rest works on; the password's copy is wiped.
    const std::u16string domain_text = Common::ReadUnalignedText(domain);
    const std::u16string user_text = Common::ReadUnalignedText(user);
    std::u16string password_text(Common::UnalignedTextLength(password), u'\0');
    const WipeOnExit<std::u16string> wipe_password(password_text);
    std::memcpy(&password_text[0], password, password_text.size() * sizeof(char16_t));
    // A message of its own, without the connection mutex; request and reply are wiped before
    // the storage is freed.
    std::vector<uint8_t> message;
    const WipeOnExit<std::vector<uint8_t>> wipe_message(message);
    if (!ComposeLogonRequest(message, domain_text.c_str(), user_text.c_str(), password_text.c_str())) {
      SetApiError(blob, kMissingArgumentLocation, kErrorMissingArgument);
      return 0;
    }
    ServiceReply reply;
    const auto length = static_cast<uint32_t>(message.size());
    const bool ok = CallService(*handle, kRequestLogonWithElevation, blob, message.data(), length, reply);
    if (ok && length >= kLogonHeaderLength + kAnswerReplyMinimum && message[kAnswerValidOffset] == kAnswerValid)
      *answer = GetU32(message.data(), kAnswerOffset);
    return 0;
  });
  // The outcome is the answer and the error-out record.
  return 0;
}
