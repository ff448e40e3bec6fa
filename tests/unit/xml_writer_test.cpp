#include "product/core/common/xml_writer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Common::EscapeXmlText;
using Common::SaveXmlDocument;
using Common::XmlDocument;
using Common::XmlNode;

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

TEST(XmlWriter, IndentedDocumentWithMarkAndDeclaration) {
  EXPECT_EQ(Save(RootWithAttribute(u"x<y\"z"), 3),
            "\xEF\xBB\xBF" + kDeclaration + "<r a=\"x&lt;y&quot;z\">\r\n</r>\r\n");
}

TEST(XmlWriter, PlainDocumentIsOneEmptyElementTag) {
  EXPECT_EQ(Save(RootWithAttribute(u"x<y\"z"), 4), "<r a=\"x&lt;y&quot;z\"/>\r\n");
}

TEST(XmlWriter, DocumentWithoutRootWritesNothing) {
  XmlDocument doc;
  EXPECT_EQ(Save(doc, 3), "");
  EXPECT_EQ(Save(doc, 8), "");
}

TEST(XmlWriter, IndentedChildrenStandOnLinesOfTheirOwn) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  XmlNode* a = Common::AppendXmlChild(*doc.root, "a");
  Common::SetXmlAttributeUInt(*a, "n", 4294967295u);
  XmlNode* b = Common::AppendXmlChild(*doc.root, "b");
  Common::AppendXmlChild(*b, "c");
  EXPECT_EQ(Save(doc, 1 | 4),
            "<root>\r\n\t<a n=\"4294967295\" />\r\n\t<b>\r\n\t\t<c />\r\n\t</b>\r\n</root>\r\n");
}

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
      {std::u16string(1, char16_t(0xD800)) + u"x", "&#55296;x"},
      {u"\uFFFE", "&#65534;"},
      {u"", ""},
  };
  for (const auto& c : cases) {
    std::string out;
    EscapeXmlText(out, c.in, false);
    EXPECT_EQ(out, c.out);
  }
}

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
  XmlNode* comment = Common::AppendXmlChild(*doc.root, "!--");
  comment->texts[0] = u"a--b";
  EXPECT_EQ(Save(doc, 4), "<root><!-- a-\xE2\x80\x8B-b --></root>\r\n");
}

TEST(XmlWriter, MixedContentKeepsTextAroundChildren) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("p");
  doc.root->texts[0] = u"one ";
  Common::AppendXmlChild(*doc.root, "b")->texts[0] = u"two";
  doc.root->texts[1] = u" three";
  EXPECT_EQ(Save(doc, 4), "<p>one\r\n<b>two</b>\r\nthree</p>\r\n");
  // Indented, each text stands on a line of its own.
  EXPECT_EQ(Save(doc, 1 | 4), "<p>\r\n\tone\r\n\t<b>two</b>\r\n\tthree\r\n</p>\r\n");
}

TEST(XmlWriter, BinaryFormSharesOneNameTable) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("r");
  Common::SetXmlAttribute(*doc.root, "k", u"v");
  const std::string one = Save(doc, 8 | 3);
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
    EXPECT_EQ(Save(doc, 8), std::string("BXML\x01\x01\x00\x01r\x00\x01", 11) + c.varint + std::string(c.length, 'a'))
        << c.length;
  }
}

// Reads the binary form back as its format says, independently of the writer.
class BxmlReader {
 public:
  explicit BxmlReader(const std::string& bytes) : bytes_(bytes) {}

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
    if (bytes_.size() - at_ < n) throw std::out_of_range("past the end");
    const std::string out = bytes_.substr(at_, n);
    at_ += n;
    return out;
  }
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
  ASSERT_EQ(reader.Byte(), 255);
  for (int i = 0; i < 255; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "a%03d", i);
    ASSERT_EQ(reader.Name(), name);
    ASSERT_EQ(reader.Text(), std::to_string(i));
  }
  EXPECT_EQ(reader.VarUInt(), 1u);
  EXPECT_EQ(reader.Text(), "");
  EXPECT_TRUE(reader.AtEnd());
}

TEST(XmlWriter, CommentTurnsLineFeedsIntoCrLfAndNonCharactersIntoTheReplacementCharacter) {
  XmlDocument doc;
  doc.root = std::make_unique<XmlNode>("root");
  XmlNode* comment = Common::AppendXmlChild(*doc.root, "!--");
  comment->texts[0] = u"a\n---" + std::u16string(1, char16_t(0xD800)) + u"\uFFFE";
  EXPECT_EQ(Save(doc, 4),
            "<root><!-- a\r\n-\xE2\x80\x8B-\xE2\x80\x8B-\xEF\xBF\xBD\xEF\xBF\xBD --></root>\r\n");
}

// A sink that takes only the first `room` bytes.
class ShortSink : public o_file {
 public:
  explicit ShortSink(size_t room) : room_(room) {}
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
  EXPECT_EQ(sink.LastError().Code(), 0x40004u);
  EXPECT_EQ(sink.data.size(), 10u);
  const std::string full = Save(RootWithAttribute(u"value"), 3);
  EXPECT_EQ(sink.attempts, full.size());  // every later write was still tried
}

}  // namespace
