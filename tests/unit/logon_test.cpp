// The log-on-with-elevation request against the fake service: the argument checks, the exact bytes
// of the document, the document as an independent XML parser (Python's xml.etree) reads it back
// for texts that need escaping, the service's answer, and that no password is left in the block's
// message.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "product/schedule/ver2/lib/connection.h"
#include "support/service_state_fixture.h"
#include "support/text_forms.h"

SCHEDULE_TEST_PRIVATE_SERVICE_DIR();

namespace {

using namespace ScheduleTest;

// The code in the head of the request. The document carries an action number of its own, 80, so
// the two are not interchangeable.
constexpr uint32_t kLogonCode = 79;
// The last 32-bit field checked in the head starts at byte 16, so the document begins at byte 20.
constexpr size_t kHeader = 20;

// The document the request carried (the bytes after the 20-byte head).
std::string DocumentOf(const Request& request) {
  // Needs a request of at least 20 bytes; with fewer, the begin iterator would pass the end.
  return std::string(request.bytes.begin() + kHeader, request.bytes.end());
}

// Each element in document order as "tag|name=value;...|text", the attributes sorted by name and
// the text of a leaf element as the hex of its UTF-8 bytes ("-" for an element with children), as
// Python's xml.etree reads the document.
bool WriteFile(const std::string& path, const std::string& bytes) {
  // A file that could not be opened leaves the stream in a failed state, so that case returns
  // false as well.
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Writes a script and the document to a temporary directory, runs python3 on them and returns its
// output line by line. On success problem is left untouched, so the caller has to pass it in
// empty.
std::vector<std::string> ParseWithPython(const std::string& document, std::string& problem) {
  // A writable array, because mkdtemp replaces the X characters in place and the paths below are
  // built from the result.
  char directory[] = "/tmp/logon_test_XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    problem = "mkdtemp failed";
    return {};
  }
  const std::string script_path = std::string(directory) + "/parse.py";
  const std::string document_path = std::string(directory) + "/document.xml";
  // Hex keeps line breaks and bars inside a text from breaking the one-line format: WORK comes out
  // as "DomainName||574f524b". Sorting the attributes makes the result independent of their order
  // in the document.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "root = ET.parse(sys.argv[1]).getroot()\n"
      "for e in root.iter():\n"
      "    attrs = ';'.join(k + '=' + v for k, v in sorted(e.attrib.items()))\n"
      "    text = '-' if len(e) else (e.text or '').encode('utf-8').hex()\n"
      "    print(e.tag + '|' + attrs + '|' + text)\n";
  std::string output;
  if (WriteFile(script_path, script) && WriteFile(document_path, document)) {
    // Standard error joins the output, so a Python traceback ends up in the problem text.
    const std::string command = "python3 " + script_path + " " + document_path + " 2>&1";
    if (FILE* pipe = popen(command.c_str(), "r")) {
      char buffer[4096];
      while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      // This is a wait status, not the bare exit code: a script that exits with 1 is reported as
      // 256.
      const int status = pclose(pipe);
      if (status != 0) problem = "python3 failed (" + std::to_string(status) + "): " + output;
    } else {
      problem = "could not run python3";
    }
  } else {
    problem = "could not write the files in " + std::string(directory);
  }
  // Both files go first, since rmdir removes only an empty directory. This also runs after a
  // failed write or a failed parse.
  unlink(script_path.c_str());
  unlink(document_path.c_str());
  rmdir(directory);
  std::vector<std::string> lines;
  size_t start = 0;
  // Only text ended by a newline becomes a line. Python's print ends each element that way, so
  // none is lost.
  for (size_t nl; (nl = output.find('\n', start)) != std::string::npos; start = nl + 1)
    lines.push_back(output.substr(start, nl - start));
  return lines;
}

class Logon : public ServiceStateTest {
 protected:
  // Runs the request; returns the answer and leaves the result in `result`.
  uint32_t Run(const std::u16string& domain, const std::u16string& user, const std::u16string& password,
               ScheduleErrorBlob* blob = nullptr) {
    // Preset to a value no test expects, so an answer of 0 shows that the call itself wrote it, on
    // failure too.
    uint32_t answer = 0xAAAAAAAA;
    result = ScheduleLogonUserWithElevation(handle(), domain.c_str(), user.c_str(), password.c_str(), &answer, blob);
    return answer;
  }

  // Starts at -1 so that a 0 can only come from a call that was made.
  int32_t result = -1;
};

TEST_F(Logon, ArgumentChecks) {
  ErrorRecord record;
  uint32_t answer = 77;
  // The function returns 0 even when it refuses its arguments; the error is visible only in the
  // record.
  EXPECT_EQ(ScheduleLogonUserWithElevation(handle(), u"d", u"u", u"p", nullptr, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  EXPECT_EQ(record.line(), 22u);

  EXPECT_EQ(ScheduleLogonUserWithElevation(nullptr, u"d", u"u", u"p", &answer, record.get()), 0);
  EXPECT_EQ(record.code(), kMissingArgumentCode);
  // The 77 set before has been overwritten: a refused call still clears the answer when it has
  // somewhere to write it.
  EXPECT_EQ(answer, 0u);

  // A valid handle that points to no connection gets the not-connected code, whereas a null handle
  // counts as a missing argument.
  ScheduleConnection* unconnected = nullptr;
  answer = 77;
  EXPECT_EQ(ScheduleLogonUserWithElevation(&unconnected, u"d", u"u", u"p", &answer, record.get()), 0);
  EXPECT_EQ(record.code(), kNotConnectedCode);
  EXPECT_EQ(record.line(), 28u);
  EXPECT_EQ(answer, 0u);

  const ScheduleWChar* texts[3] = {u"d", u"u", u"p"};
  // Leaves out one text at a time. The answer is set to 77 again for each round so that the
  // clearing is tested for each of the three.
  for (int missing = 0; missing < 3; ++missing) {
    const ScheduleWChar* t[3] = {texts[0], texts[1], texts[2]};
    t[missing] = nullptr;
    answer = 77;
    EXPECT_EQ(ScheduleLogonUserWithElevation(handle(), t[0], t[1], t[2], &answer, record.get()), 0);
    EXPECT_EQ(record.code(), kMissingArgumentCode) << missing;
    EXPECT_EQ(answer, 0u);
  }
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(Logon, TextsXmlCannotHoldAreRefusedAndNothingIsSent) {
  const std::u16string forbidden[] = {
      u"\x01", u"a\x08" u"b", u"\x0B", u"\x1F", u"\uFFFE", u"\uFFFF",
      std::u16string(1, char16_t(0xD800)), std::u16string(u"x") + char16_t(0xDFFF),
  };
  for (const std::u16string& bad : forbidden) {
    for (int field = 0; field < 3; ++field) {
      SCOPED_TRACE("unit " + std::to_string(unsigned(bad.back())) + " in field " + std::to_string(field));
      std::u16string texts[3] = {u"d", u"u", u"p"};
      texts[field] = bad;
      ErrorRecord record;
      EXPECT_EQ(Run(texts[0], texts[1], texts[2], record.get()), 0u);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(record.code(), kMissingArgumentCode);
    }
  }
  // Eight texts in three fields make 24 calls, and none of them reached the service.
  EXPECT_EQ(service.RequestCount(), 0u);
}

TEST_F(Logon, RequestIsTheHeadAndTheIndentedDocument) {
  // The password mixes characters that need escaping in element text, < and &, with a double
  // quote, which may stand as it is there.
  Run(u"WORK", u"alice", u"p<&\"x");
  EXPECT_EQ(result, 0);
  const Request r = service.LastRequest();
  ASSERT_EQ(r.code(), kLogonCode);
  // The length field covers the whole message, head included, which the last check states again as
  // 20 plus the document size.
  EXPECT_EQ(r.length, r.bytes.size());
  EXPECT_EQ(r.U32(0), 4u);
  EXPECT_EQ(r.U32(8), 0u);
  EXPECT_EQ(r.U32(12), 0u);
  EXPECT_EQ(r.U32(16), 0u);
  // The client code runs inside the test process, so the pid in the document is the test's own.
  const std::string pid = std::to_string(getpid());
  // Compared byte for byte, so the byte order mark, the tabs, the CR LF line ends and the blank
  // before each "/>" are all part of the format.
  const std::string expected =
      "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n"
      "<root>\r\n"
      "\t<header>\r\n"
      "\t\t<protocol ClientVersion=\"1\" />\r\n"
      "\t\t<identity TaskId=\"0\" UserId=\"0\" />\r\n"
      "\t\t<command action=\"80\" />\r\n"
      "\t</header>\r\n"
      "\t<parameters>\r\n"
      "\t\t<DomainName>WORK</DomainName>\r\n"
      "\t\t<UserName>alice</UserName>\r\n"
      "\t\t<UserPassword>p&lt;&amp;\"x</UserPassword>\r\n"
      "\t\t<TargetProcess pid=\"" +
      pid +
      "\" />\r\n"
      "\t</parameters>\r\n"
      "</root>\r\n";
  EXPECT_EQ(DocumentOf(r), expected);
  EXPECT_EQ(r.length, kHeader + expected.size());
}

TEST_F(Logon, EmptyTextsAreEmptyElementTags) {
  Run(u"", u"", u"");
  const std::string document = DocumentOf(service.LastRequest());
  EXPECT_NE(document.find("\t\t<DomainName />\r\n\t\t<UserName />\r\n\t\t<UserPassword />\r\n\t\t<TargetProcess pid="),
            std::string::npos)
      << document;
}

// Texts an XML parser must read back exactly.
const std::vector<std::u16string>& EscapedTexts() {
  // A parser turns CR LF, and a lone CR, into LF. A line feed may therefore be sent as CR LF and
  // still read back the same, while a real CR survives only as a character reference.
  static const std::vector<std::u16string> texts = {
      u"plain",
      u"a]]>b",                      // the '>' of "]]>" escaped
      u"first\nsecond",              // a CDATA section with CR LF
      u"x]]>\ny",                    // LF and "]]>": references instead of CDATA
      u" lead and trail ",           // blanks at the ends as references
      u"two  blanks   three",        // every second blank of a run as a reference
      u"tab\tcr\rlf\n",              // a CR: no CDATA
      u"<&>\"'",
      u"\u00dcn\u00efc\u00f6d\u00e9 \U0001F600 \u4e2d",
      u"\n<UserPassword>*</UserPassword>\n",  // markup in CDATA sections, the password's among them
  };
  return texts;
}

TEST_F(Logon, AnIndependentParserReadsBackEveryText) {
  const std::string pid = std::to_string(getpid());
  for (const std::u16string& text : EscapedTexts()) {
    SCOPED_TRACE(Utf8(text));
    // The prefixes make the three values differ, so swapped fields would show. They also hide a
    // leading blank or line feed, so the password field is the one that tests texts starting with
    // those.
    Run(u"D" + text, u"U" + text, text);
    const std::string document = DocumentOf(service.LastRequest());
    std::string problem;
    const std::vector<std::string> elements = ParseWithPython(document, problem);
    // Stops at the first document Python rejects, since the element list would then hold error
    // output.
    ASSERT_TRUE(problem.empty()) << problem << "\n" << document;
    // A leaf without text ends in an empty third part, while an element with children ends in "-".
    const std::vector<std::string> expected = {
        "root||-",
        "header||-",
        "protocol|ClientVersion=1|",
        "identity|TaskId=0;UserId=0|",
        "command|action=80|",
        "parameters||-",
        "DomainName||" + Hex(Utf8(u"D" + text)),
        "UserName||" + Hex(Utf8(u"U" + text)),
        "UserPassword||" + Hex(Utf8(text)),
        "TargetProcess|pid=" + pid + "|",
    };
    EXPECT_EQ(elements, expected) << document;
  }
}

TEST_F(Logon, AnswerIsTheServicesValueWhenMarkedValidAndTheResultIsAlwaysZero) {
  ErrorRecord record;
  {
    std::lock_guard<std::mutex> lock(state->mutex);
    state->logon_answer = 0xCAFEF00D;
  }
  EXPECT_EQ(Run(u"d", u"u", u"p", record.get()), 0xCAFEF00Du);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(record.bytes(), NoErrorBlob());

  {
    std::lock_guard<std::mutex> lock(state->mutex);
    // With no value set in the fake service, the caller gets 0 and not the 0xCAFEF00D of the call
    // before.
    state->logon_answer.reset();
  }
  EXPECT_EQ(Run(u"d", u"u", u"p", record.get()), 0u);
  EXPECT_EQ(result, 0);

  // The result stays 0 when the service reports a failure; the status reaches the caller only
  // through the error record.
  service.AnswerStatus(kLogonCode, 1326);
  EXPECT_EQ(Run(u"d", u"u", u"p", record.get()), 0u);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(1326));

  // The injected status is removed before the service stops, so the next error can only come from
  // the missing service.
  service.ClearFaults();
  service.Stop();
  EXPECT_EQ(Run(u"d", u"u", u"p", record.get()), 0u);
  EXPECT_EQ(record.code(), ServiceStatusErrorCode(15005));
}

TEST_F(Logon, LeavesNoPasswordInTheBlock) {
  const std::u16string password = u"elevated-Secret";
  Run(u"d", u"u", password);
  const std::string sent = DocumentOf(service.LastRequest());
  // Shows first that the password was really sent, so the two searches below mean something. It
  // has no character that needs escaping and appears in the document unchanged.
  EXPECT_NE(sent.find(Utf8(password)), std::string::npos);
  const auto* block = reinterpret_cast<const char*>(&connection->message);
  // The string is built with an explicit size, so the search runs past zero bytes over the whole
  // message. This looks for the UTF-8 form, the next check for the 16-bit one.
  EXPECT_EQ(std::string(block, sizeof connection->message).find(Utf8(password)), std::string::npos);
  EXPECT_FALSE(ContainsText16(&connection->message, sizeof connection->message, password));
}

}  // namespace
