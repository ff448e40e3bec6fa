/*
 * Checks the XML writer's text and binary output byte for byte, and then by reading it back with
 * parsers that share no code with it. Save writes a document to memory, and most tests compare the
 * result with a literal; the escaping tests call EscapeXmlText directly. For the character
 * classes, ClassDocument places each text in content, attributes and comments, ParseAllWithPython
 * has python3 parse the saved files, and ExpectedParse says what must come back. BxmlReader does
 * the same for the binary form, and ShortSink stands in for a full disk.
 */
#include "product/core/common/xml_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "product/core/common/text.h"
#include "support/text_forms.h"

namespace {

using Common::EscapeXmlText;
using Common::SaveXmlDocument;
using Common::XmlDocument;
using Common::XmlNode;
using ScheduleTest::Hex;

// The outputs below show the flags at work: 1 indents, 3 indents and adds the byte order mark, 4
// leaves out the declaration and 8 selects the binary form. A write error fails the test here,
// before any comparison of bytes.
std::string Save(const XmlDocument& doc, uint32_t flags) {
  buf_ofile<unsigned char> sink;
  SaveXmlDocument(doc, sink, flags);
  EXPECT_FALSE(sink.HasError());
  return std::string(sink.data.begin(), sink.data.end());
}

XmlDocument RootWithAttribute(const std::u16string& value) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("r");
  Common::SetXmlAttribute(*doc.root, "a", value);
  return doc;
}

const std::string kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n";

// An empty root written with indentation gets a start and an end tag on separate lines, unlike an
// empty child, which is written as one tag with a blank before the slash.
TEST(XmlWriter, IndentedDocumentWithMarkAndDeclaration) {
  EXPECT_EQ(Save(RootWithAttribute(u"x<y\"z"), 3),
            "\xEF\xBB\xBF" + kDeclaration + "<r a=\"x&lt;y&quot;z\">\r\n</r>\r\n");
}

TEST(XmlWriter, PlainDocumentIsOneEmptyElementTag) {
  EXPECT_EQ(Save(RootWithAttribute(u"x<y\"z"), 4), "<r a=\"x&lt;y&quot;z\"/>\r\n");
}

// Without a root not even the mark, the declaration or the binary header is written.
TEST(XmlWriter, DocumentWithoutRootWritesNothing) {
  XmlDocument doc;
  EXPECT_EQ(Save(doc, 3), "");
  EXPECT_EQ(Save(doc, 8), "");
}

TEST(XmlWriter, IndentedChildrenStandOnLinesOfTheirOwn) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  XmlNode* a = Common::AppendXmlChild(*doc.root, "a");
  // The largest 32-bit value, which would come out as -1 if it were written as a signed number.
  Common::SetXmlAttributeUInt(*a, "n", 4294967295u);
  XmlNode* b = Common::AppendXmlChild(*doc.root, "b");
  Common::AppendXmlChild(*b, "c");
  EXPECT_EQ(Save(doc, 1 | 4),
            "<root>\r\n\t<a n=\"4294967295\" />\r\n\t<b>\r\n\t\t<c />\r\n\t</b>\r\n</root>\r\n");
}

// Text with a line feed goes into a CDATA section, where the feed becomes CR LF, which a parser
// reads back as one feed. A CR or a "]]>" in the text rules CDATA out, and references are used
// instead. Blanks at either end and the second of two in a row become &#32;, so "a  b" gives "a
// &#32;b".
TEST(XmlWriter, ContentEscaping) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u"a > b", "a > b"},
      {u"first\nsecond", "<![CDATA[first\r\nsecond]]>"},
      {u"first\r\nsecond", "first&#13;&#10;second"},
      {u"a]]>\nb", "a]]&gt;&#10;b"},
      {u"x]]>y", "x]]&gt;y"},
      {u" ", "&#32;"},
      {u"a  b", "a &#32;b"},
      {u"ab ", "ab&#32;"},
      {u" ab", "&#32;ab"},
      {u"tab\there", "tab&#9;here"},
      {u"a&b<c'd\"e", "a&amp;b&lt;c'd\"e"},
      {u"\U0001F600", "\xF0\x9F\x98\x80"},
      {std::u16string(1, char16_t(0xD800)) + u"x", "\xEF\xBF\xBDx"},  // no reference to a forbidden character
      {u"\uFFFE", "\xEF\xBF\xBD"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    // The last argument is false for element content and true for an attribute value. In content
    // quotes stay as they are and the > of "]]>" is escaped; in an attribute it is the other way
    // round.
    EscapeXmlText(out, c.in, false);
    EXPECT_EQ(out, c.out);
  }
}

// A raw line feed in an attribute would be read back as a blank, so it has to be a reference.
TEST(XmlWriter, AttributeEscaping) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {u" ", "&#32;"},
      {u"a\nb", "a&#10;b"},  // never CDATA in an attribute
      {u"q\"q", "q&quot;q"},
      {u"]]>", "]]>"},
      {u"x > y", "x > y"},
  };
  for (const auto& c : cases) {
    std::string out;
    EscapeXmlText(out, c.in, true);
    EXPECT_EQ(out, c.out);
  }
}

TEST(XmlWriter, CommentNeverHoldsTwoDashesInARow) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  // A node named "!--" is written as a comment, its text between two blanks.
  XmlNode* comment = Common::AppendXmlChild(*doc.root, "!--");
  comment->texts[0] = u"a--b";
  // XML forbids two dashes in a row inside a comment and has no escape there, so the writer puts a
  // zero-width space (E2 80 8B) between them.
  EXPECT_EQ(Save(doc, 4), "<root><!-- a-\xE2\x80\x8B-b --></root>\r\n");
}

// texts[0] stands before the first child and texts[1] after it, so a node has one text more than
// it has children. The slots are there as soon as the node or the child is added.
TEST(XmlWriter, MixedContentKeepsTextAroundChildren) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("p");
  doc.root->texts[0] = u"one ";
  Common::AppendXmlChild(*doc.root, "b")->texts[0] = u"two";
  doc.root->texts[1] = u" three";
  // The line break next to the child takes the place of the blank at the end of "one " and at the
  // start of " three", so neither appears as &#32;.
  EXPECT_EQ(Save(doc, 4), "<p>one\r\n<b>two</b>\r\nthree</p>\r\n");
  // Indented, each text stands on a line of its own.
  EXPECT_EQ(Save(doc, 1 | 4), "<p>\r\n\tone\r\n\t<b>two</b>\r\n\tthree\r\n</p>\r\n");
}

// A name is written as its index in a table; an index equal to the table's size introduces a new
// name, whose length and bytes follow. Here "r" is index 0 and "k" index 1. The flags for mark and
// indentation change nothing in the binary form.
TEST(XmlWriter, BinaryFormSharesOneNameTable) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("r");
  Common::SetXmlAttribute(*doc.root, "k", u"v");
  const std::string one = Save(doc, 8 | 3);
  // The length is given explicitly because the bytes contain zeros, at which a plain literal would
  // end.
  EXPECT_EQ(one, std::string("BXML\x01\x01"
                             "\x00\x01r"
                             "\x01"
                             "\x01\x01k"
                             "\x01v"
                             "\x01"
                             "\x00",
                             17));

  Common::AppendXmlChild(*doc.root, "r");
  const std::string two = Save(doc, 8);
  // ... text count 2, first text empty, then the child: name index 0 (known), no attributes,
  // one empty text; then the root's last (empty) text.
  EXPECT_EQ(two, std::string("BXML\x01\x01\x00\x01r\x01\x01\x01k\x01v"
                             "\x02\x00"
                             "\x00\x00\x01\x00"
                             "\x00",
                             22));
}

// Lengths are written seven bits at a time, lowest first, with the high bit set on all bytes but
// the last. 200 is 72 + 1 * 128, which gives 0x48 | 0x80 = 0xC8 and then 0x01.
TEST(XmlWriter, BinaryLengthsPastSevenBitsTakeMoreVarintBytes) {
  struct Case {
    size_t length;
    std::string varint;
  } cases[] = {
      {127, "\x7F"},
      {128, std::string("\x80\x01", 2)},
      {200, std::string("\xC8\x01", 2)},
      {16384, std::string("\x80\x80\x01", 3)},
  };
  for (const auto& c : cases) {
    XmlDocument doc;
    doc.root = std::make_unique<XmlNode>("r");
    doc.root->texts[0] = std::u16string(c.length, u'a');
    // The eleven fixed bytes are the header, the new name "r", no attributes and a text count of
    // one; the length under test follows.
    EXPECT_EQ(Save(doc, 8), std::string("BXML\x01\x01\x00\x01r\x00\x01", 11) + c.varint + std::string(c.length, 'a'))
        << c.length;
  }
}

// Reads the binary form back as its format says, independently of the writer.
class BxmlReader {
 public:
  // Keeps a reference to the bytes, so the string must outlive the reader; a temporary would not.
  explicit BxmlReader(const std::string& bytes) : bytes_(bytes) {}

  // Adds seven bits per byte, lowest first, until a byte without the high bit: C8 01 gives 0x48 +
  // (1 << 7) = 200. If the input ends before that, Byte throws.
  uint64_t VarUInt() {
    uint64_t value = 0;
    for (int shift = 0;; shift += 7) {
      const uint8_t byte = Byte();
      value |= uint64_t(byte & 0x7F) << shift;
      if ((byte & 0x80) == 0) return value;
    }
  }
  uint8_t Byte() {
    if (at_ >= bytes_.size()) throw std::out_of_range("past the end");
    return uint8_t(bytes_[at_++]);
  }
  std::string Bytes(size_t n) {
    // Compared by subtraction, as at_ + n could wrap around for a huge length; at_ never passes
    // the size, so the difference cannot.
    if (bytes_.size() - at_ < n) throw std::out_of_range("past the end");
    const std::string out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
  // An index below the table's size is a known name and equal to it a new one, which is read and
  // appended. A larger index throws, since new names must be numbered in the order they first
  // appear.
  std::string Name() {
    const uint64_t index = VarUInt();
    if (index < names_.size()) return names_[index];
    if (index != names_.size()) throw std::runtime_error("name index out of order");
    names_.push_back(Bytes(VarUInt()));
    return names_.back();
  }
  std::string Text() { return Bytes(VarUInt()); }
  bool AtEnd() const { return at_ == bytes_.size(); }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
  std::vector<std::string> names_;
};

// 45 of the 300 attributes are dropped, and AtEnd at the end shows that nothing of them is left in
// the output.
TEST(XmlWriter, BinaryElementWithMoreThan255AttributesCarriesItsFirst255) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("r");
  for (int i = 0; i < 300; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "a%03d", i);
    Common::SetXmlAttributeUInt(*doc.root, name, uint32_t(i));
  }
  const std::string bytes = Save(doc, 8);
  BxmlReader reader(bytes);
  EXPECT_EQ(reader.Bytes(6), std::string("BXML\x01\x01", 6));
  EXPECT_EQ(reader.Name(), "r");
  // The attribute count is a single plain byte, hence Byte and not VarUInt: as a varint 255 would
  // take two bytes, FF 01. That is also why 255 is the most an element can carry.
  ASSERT_EQ(reader.Byte(), 255);
  for (int i = 0; i < 255; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "a%03d", i);
    ASSERT_EQ(reader.Name(), name);
    ASSERT_EQ(reader.Text(), std::to_string(i));
  }
  // An element without children still has its one text, here an empty one.
  EXPECT_EQ(reader.VarUInt(), 1u);
  EXPECT_EQ(reader.Text(), "");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(XmlWriter, CommentTurnsLineFeedsIntoCrLfAndNonCharactersIntoTheReplacementCharacter) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  XmlNode* comment = Common::AppendXmlChild(*doc.root, "!--");
  // Three dashes need two separators. The lone surrogate and U+FFFE are replaced one by one, so
  // two replacement characters follow.
  comment->texts[0] = u"a\n---" + std::u16string(1, char16_t(0xD800)) + u"\uFFFE";
  EXPECT_EQ(Save(doc, 4),
            "<root><!-- a\r\n-\xE2\x80\x8B-\xE2\x80\x8B-\xEF\xBF\xBD\xEF\xBF\xBD --></root>\r\n");
}

// ---- Every character class, read back by an independent parser ----

// XML 1.0's Char production: what a well-formed document may hold, raw or as a reference.
bool XmlAllows(uint32_t cp) {
  // The gaps are what matters: most control characters, the surrogates from U+D800 to U+DFFF,
  // U+FFFE and U+FFFF. Readable passes single units and handles pairs itself, so the last range is
  // not reached from there.
  return cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
         (cp >= 0x10000 && cp <= 0x10FFFF);
}

// The text a parser must read back: every character XML forbids became U+FFFD, and in a comment
// each CR stands for a line end of its own.
std::string Readable(const std::u16string& text, bool comment) {
  std::u16string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t c = text[i];
    // Only a high surrogate followed directly by a low one is a character. A lone or reversed one,
    // such as DC00 D800, falls through to XmlAllows and gives one U+FFFD per unit.
    const bool pair = c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF;
    if (pair) {
      out.push_back(c);
      out.push_back(text[++i]);
    } else if (!XmlAllows(c)) {
      out.push_back(u'\uFFFD');
    } else if (comment && c == u'\r') {
      // The writer turns the LF of a CR LF into CR LF as well, so the parser sees CR CR LF and
      // reads two line ends, just as the two units give two here.
      out.push_back(u'\n');  // a comment holds a CR raw, which a parser reads as a line end
    } else {
      out.push_back(c);
    }
  }
  std::string utf8;
  Common::Utf16ToUtf8(utf8, out.c_str(), out.size());
  return utf8;
}

// Parses every document with Python's xml.etree, comments kept. For each document one line
// "ok" followed by "tag|attribute hex|text hex" per leaf element and "comment|text hex" per
// comment, or one line "error <message>".
std::vector<std::vector<std::string>> ParseAllWithPython(const std::vector<std::string>& documents, std::string& problem) {
  // An array and not a literal pointer, because mkdtemp writes the final name over the X's.
  char directory[] = "/tmp/xml_writer_test_XXXXXX";
  if (mkdtemp(directory) == nullptr) {
    problem = "mkdtemp failed";
    return {};
  }
  const std::string base = directory;
  // Each document's output begins with a line starting with "=", which none of the other lines
  // can, as they start with a tag or "comment". Texts are printed in hex so that line feeds and
  // bars in them cannot break up the lines.
  const std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "def h(t): return (t or '').encode('utf-8', 'surrogatepass').hex()\n"
      "for path in sys.argv[1:]:\n"
      "    try:\n"
      "        parser = ET.XMLParser(target=ET.TreeBuilder(insert_comments=True))\n"
      "        root = ET.parse(path, parser).getroot()\n"
      "    except Exception as e:\n"
      "        print('=error ' + str(e).replace('\\n', ' '))\n"
      "        continue\n"
      "    print('=ok')\n"
      "    for e in root.iter():\n"
      "        if e.tag is ET.Comment: print('comment|' + h(e.text))\n"
      "        elif len(e) == 0: print(e.tag + '|' + h(e.get('v')) + '|' + h(e.text))\n";
  // The paths are appended in the order of the documents, and the script prints in the order of
  // its arguments, so results and documents share their index.
  std::string command = "python3 " + base + "/parse.py";
  bool written = static_cast<bool>(std::ofstream(base + "/parse.py") << script);
  for (size_t i = 0; i < documents.size(); ++i) {
    const std::string path = base + "/" + std::to_string(i) + ".xml";
    // The stream closes at the end of each round, so every file is complete before python3 starts.
    std::ofstream out(path, std::ios::binary);
    out.write(documents[i].data(), std::streamsize(documents[i].size()));
    written = written && static_cast<bool>(out);
    command += " " + path;
  }
  std::string output;
  if (!written) {
    problem = "could not write the documents in " + base;
  } else if (FILE* pipe = popen((command + " 2>&1").c_str(), "r")) {
    char buffer[4096];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    // A document that does not parse is caught in the script and reported as an "=error" line; a
    // nonzero status means that the script itself failed. Its error output was merged in, so the
    // message shows it.
    if (pclose(pipe) != 0) problem = "python3 failed: " + output;
  } else {
    problem = "could not run python3";
  }
  std::system(("rm -rf " + base).c_str());

  std::vector<std::vector<std::string>> parsed;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    // Opens a new result at each "=" line and stores that line without the sign, so the first
    // entry is "ok" or the error. Output before the first such line is ignored.
    if (line.rfind("=", 0) == 0) parsed.emplace_back();
    if (!parsed.empty()) parsed.back().push_back(line.rfind("=", 0) == 0 ? line.substr(1) : line);
  }
  return parsed;
}

struct CharacterClass {
  const char* what;
  std::u16string text;
};

std::vector<CharacterClass> CharacterClasses() {
  auto unit = [](uint32_t u) { return std::u16string(1, char16_t(u)); };
  std::vector<CharacterClass> classes = {
      {"NUL", unit(0)},
      {"U+0001", unit(0x1)},
      {"U+0008", unit(0x8)},
      {"tab", u"\t"},
      {"line feed", u"\n"},
      {"U+000B", unit(0xB)},
      {"U+000C", unit(0xC)},
      {"carriage return", u"\r"},
      {"CR LF", u"\r\n"},
      {"U+000E", unit(0xE)},
      {"U+001F", unit(0x1F)},
      {"blanks", u"  "},
      {"markup", u"<&>\"']]>"},
      {"U+007F and U+0085", u"\u007F\u0085"},
      {"U+D7FF", u"\uD7FF"},
      {"lone high surrogate", unit(0xD800)},
      {"lone low surrogate", unit(0xDFFF)},
      {"reversed pair", unit(0xDC00) + unit(0xD800)},
      {"U+E000", u"\uE000"},
      {"U+FFFD", u"\uFFFD"},
      {"U+FFFE", unit(0xFFFE)},
      {"U+FFFF", unit(0xFFFF)},
      {"U+10000 and U+10FFFF", u"\U00010000\U0010FFFF"},
  };
  // Adds all 32 control characters, some of them listed above already, which makes 55 classes in
  // all.
  for (uint32_t c = 0; c < 0x20; ++c) classes.push_back({"control", unit(c)});
  return classes;
}

// One document per class and placement of the text: at the start, inside and at the end of
// element content, of content that also holds a line feed, of an attribute value and of a
// comment.
XmlDocument ClassDocument(const std::u16string& text) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  XmlNode& root = *doc.root;
  // ExpectedParse repeats this list and the order c, a, comment below; a change to one has to be
  // made in the other as well.
  const std::u16string placements[] = {text + u"x", u"a" + text + u"b", u"y" + text, u"first\n" + text + u"\nlast"};
  for (const std::u16string& placed : placements) {
    Common::AppendXmlChild(root, "c")->texts[0] = placed;
    Common::SetXmlAttribute(*Common::AppendXmlChild(root, "a"), "v", placed);
    Common::AppendXmlChild(root, "!--")->texts[0] = placed;
  }
  return doc;
}

// One line for the document and twelve for its leaves, in document order. A tab in the first
// placement, for example, gives "c||0978": no attribute, then the tab and the x.
std::vector<std::string> ExpectedParse(const std::u16string& text) {
  std::vector<std::string> lines = {"ok"};
  const std::u16string placements[] = {text + u"x", u"a" + text + u"b", u"y" + text, u"first\n" + text + u"\nlast"};
  for (const std::u16string& placed : placements) {
    lines.push_back("c||" + Hex(Readable(placed, false)));
    lines.push_back("a|" + Hex(Readable(placed, false)) + "|");
    // The blanks the writer puts around a comment are part of the text the parser returns.
    lines.push_back("comment|" + Hex(" " + Readable(placed, true) + " "));
  }
  return lines;
}

TEST(XmlWriter, EveryCharacterClassGivesADocumentAStrictParserReadsBack) {
  const std::vector<CharacterClass> classes = CharacterClasses();
  // Both forms must read back the same, so indentation may not add anything to the text of a leaf;
  // the space between elements is not printed by the script.
  const uint32_t flagSets[] = {Common::kXmlIndent | Common::kXmlByteOrderMark, Common::kXmlNoDeclaration};
  std::vector<std::string> documents;
  for (const CharacterClass& c : classes) {
    for (uint32_t flags : flagSets) documents.push_back(Save(ClassDocument(c.text), flags));
  }
  std::string problem;
  const auto parsed = ParseAllWithPython(documents, problem);
  // Stops here if python3 could not be run, as the parsed results would mean nothing. The size
  // check after it guards the indexing in the loop.
  ASSERT_TRUE(problem.empty()) << problem;
  ASSERT_EQ(parsed.size(), documents.size());
  for (size_t i = 0; i < documents.size(); ++i) {
    // Each class gave two documents in a row, one per flag set: i / 2 is the class and i % 2 the
    // flags.
    const CharacterClass& c = classes[i / 2];
    SCOPED_TRACE(std::string(c.what) + " (unit " + std::to_string(unsigned(c.text[0])) + "), flags " +
                 std::to_string(flagSets[i % 2]));
    EXPECT_EQ(parsed[i], ExpectedParse(c.text)) << documents[i];
  }
}

// XML 1.0 forbids these characters even as references, so &#1; would be no way out and U+FFFD is
// written in their place. Tab and CR are allowed and keep their references. A line feed next to a
// forbidden character becomes a reference too, not a CDATA section.
TEST(XmlWriter, ForbiddenCharactersAreNeitherWrittenNorReferenced) {
  struct Case {
    std::u16string in;
    std::string content;
    std::string attribute;
  } cases[] = {
      {std::u16string(1, char16_t(0)), "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {u"a\x01" u"b", "a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
      {u"\x1F\n", "\xEF\xBF\xBD&#10;", "\xEF\xBF\xBD&#10;"},
      {u"\uFFFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {std::u16string(1, char16_t(0xDC00)), "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {u"\t\r", "&#9;&#13;", "&#9;&#13;"},  // allowed: references stay
  };
  for (const Case& c : cases) {
    std::string content;
    EscapeXmlText(content, c.in, false);
    EXPECT_EQ(content, c.content);
    std::string attribute;
    EscapeXmlText(attribute, c.in, true);
    EXPECT_EQ(attribute, c.attribute);
  }
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  // A comment cannot hold references, so the tab stays raw while the two forbidden characters are
  // replaced.
  Common::AppendXmlChild(*doc.root, "!--")->texts[0] = u"a\x01\x0B\tb";
  EXPECT_EQ(Save(doc, 4), "<root><!-- a\xEF\xBF\xBD\xEF\xBF\xBD\tb --></root>\r\n");
}

TEST(XmlWriter, TextCheckTellsWhetherXmlCanHoldTheText) {
  struct Case {
    std::u16string text;
    bool holds;
  } cases[] = {
      {u"", true},
      {u"plain \t\r\n<&>", true},
      {u"\uD7FF\uE000\uFFFD\U00010000\U0010FFFF", true},
      {std::u16string(1, char16_t(0)), false},
      {u"x\x01", false},
      {u"\x0B", false},
      {u"\x1F", false},
      {u"\uFFFE", false},
      {u"\uFFFF", false},
      {std::u16string(1, char16_t(0xD800)), false},
      {std::u16string(1, char16_t(0xDC00)) + u"x", false},
      {std::u16string(u"a") + char16_t(0xD800) + u"b", false},
  };
  for (const Case& c : cases) {
    // The length is passed along, so a zero unit is checked like any other and does not end the
    // text. For the empty text c.text[0] is the terminator, which may be read.
    EXPECT_EQ(Common::IsXmlText(c.text.data(), c.text.size()), c.holds) << "first unit " << unsigned(c.text[0]);
  }
}

// A sink that takes only the first `room` bytes.
class ShortSink : public o_file {
 public:
  explicit ShortSink(size_t room) : room_(room) {}
  // Reports a shortage only through `done` and sets no error itself. With 4 bytes of room and a
  // write of 7 it takes 4, and every later write gets 0. `attempts` counts what was asked for,
  // taken or not.
  void Write(const void* buffer, uint64_t length, uint64_t& done) override {
    const uint64_t n = length < room_ ? length : room_;
    data.append(static_cast<const char*>(buffer), n);
    room_ -= n;
    attempts += length;
    done = n;
  }
  std::string data;
  uint64_t attempts = 0;

 private:
  size_t room_;
};

TEST(XmlWriter, ShortWriteLeavesDiskFullAndWritingGoesOn) {
  XmlDocument doc = RootWithAttribute(u"value");
  ShortSink sink(10);
  SaveXmlDocument(doc, sink, 3);
  // The sink's Write leaves no error behind, so this code must come from the code that calls it
  // and compares `done` with the length.
  EXPECT_EQ(sink.LastError().Code(), 0x40004u);
  EXPECT_EQ(sink.data.size(), 10u);
  // The same document with the same flags in a sink without a limit gives the number of bytes that
  // must have been offered to the short one.
  const std::string full = Save(RootWithAttribute(u"value"), 3);
  EXPECT_EQ(sink.attempts, full.size());  // every later write was still tried
}

}  // namespace
