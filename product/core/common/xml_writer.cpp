/*
 * Writes a tree of XML nodes to a sink as UTF-8 text or in a compact binary form, and provides the
 * helpers that build such a tree. A node's texts and children interleave: texts[k] stands before
 * children[k], and one more text follows the last child; the writers take missing texts as empty.
 * SaveXmlDocument picks the form from its flags. The text writer collects markup in a string and
 * hands it to the sink before it descends into a child, while the binary writer carries one name
 * table through the whole document.
 */
#include "product/core/common/xml_writer.h"

#include <cstdio>

#include "product/core/common/text.h"

namespace Common {
namespace {

constexpr char kCrLf[] = "\r\n";
// Written in place of a character XML 1.0 forbids.
constexpr uint32_t kReplacementCharacter = 0xFFFD;

bool IsHighSurrogate(char16_t c) { return (c & 0xFC00) == 0xD800; }
bool IsLowSurrogate(char16_t c) { return (c & 0xFC00) == 0xDC00; }

// The character starting at text[i]: its code point and its length in units (1 or 2).
// An unpaired surrogate comes back as itself with length 1.
uint32_t CharAt(const std::u16string& text, size_t i, size_t& units) {
  const char16_t c = text[i];
  if (IsHighSurrogate(c) && i + 1 < text.size() && IsLowSurrogate(text[i + 1])) {
    units = 2;
    return 0x10000 + ((uint32_t(c & 0x3FF) << 10) | (text[i + 1] & 0x3FFu));
  }
  units = 1;
  return c;
}

// Meant for values from CharAt: a proper pair has become 0x10000 or more there, so anything left
// in this range stands alone.
bool IsUnpairedSurrogate(uint32_t cp) { return cp >= 0xD800 && cp <= 0xDFFF; }
bool IsNonCharacter(uint32_t cp) { return cp == 0xFFFE || cp == 0xFFFF; }

// A character of a decoded text (CharAt) that XML 1.0 allows neither raw nor as a reference.
bool IsForbidden(uint32_t cp) {
  return (cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r') || IsUnpairedSurrogate(cp) || IsNonCharacter(cp);
}

// Surrogate values would be encoded as three bytes like any other, so callers replace forbidden
// characters beforehand.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(char(cp));
  } else if (cp < 0x800) {
    out.push_back(char(0xC0 | (cp >> 6)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(char(0xE0 | (cp >> 12)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(char(0xF0 | (cp >> 18)));
    out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(char(0x80 | (cp & 0x3F)));
  }
}

void AppendReference(std::string& out, uint32_t cp) {
  // The longest result, for a ten-digit number, takes 13 characters and the terminator.
  char buf[16];
  std::snprintf(buf, sizeof buf, "&#%u;", cp);
  out += buf;
}

// Content that may be written as a CDATA section: it holds a line feed, no "]]>", and only
// characters allowed there.
bool FitsCdata(const std::u16string& text) {
  if (text.find(u'\n') == std::u16string::npos) return false;
  if (text.find(u"]]>") != std::u16string::npos) return false;
  for (size_t i = 0; i < text.size();) {
    size_t units;
    const uint32_t cp = CharAt(text, i, units);
    // A parser turns a raw carriage return into a line feed, and references are not recognised
    // inside CDATA, so such text has to take the escaped route.
    if (cp == '\r' || IsForbidden(cp)) return false;
    i += units;
  }
  return true;
}

void Put(o_file& sink, const void* data, size_t length) {
  if (length != 0) WriteExact(sink, data, length);
}
void Put(o_file& sink, const std::string& bytes) { Put(sink, bytes.data(), bytes.size()); }

void AppendTabs(std::string& out, int count) {
  if (count > 0) out.append(size_t(count), '\t');
}

void AppendComment(std::string& b, const std::u16string& text) {
  b.push_back(' ');
  for (size_t i = 0; i < text.size();) {
    size_t units;
    uint32_t cp = CharAt(text, i, units);
    i += units;
    if (cp == '\n') {
      b += kCrLf;
      continue;
    }
    // XML forbids "--" inside a comment, so a zero-width space (U+200B) goes between two hyphens.
    // The blank before the closing mark likewise keeps a final hyphen apart from it.
    if (cp == '-' && !b.empty() && b.back() == '-') AppendUtf8(b, 0x200B);
    AppendUtf8(b, IsForbidden(cp) ? kReplacementCharacter : cp);
  }
  b += " -->";
}

// A level of 0 or more is the depth for indentation; -1 means no indentation and is passed down
// unchanged to all descendants.
void WriteXmlElement(const XmlNode& node, int level, o_file& sink) {
  std::string b = "<" + node.name;
  // The name completes the opening mark "<!--". Only the first text of such a node is used; its
  // attributes and children are ignored.
  if (node.name == "!--") {
    if (!node.texts.empty()) AppendComment(b, node.texts[0]);
    Put(sink, b);
    return;
  }
  for (const auto& [name, value] : node.attributes) {
    b += ' ';
    b += name;
    b += "=\"";
    EscapeXmlText(b, value, true);
    b += '"';
  }
  const size_t n = node.children.size();
  // The short form is for childless elements other than an indented root, which at level 0 goes on
  // to the general path and gets separate start and end tags.
  if (level != 0 && n == 0) {
    const std::u16string& piece = node.texts.empty() ? std::u16string() : node.texts[0];
    if (piece.empty()) {
      if (level >= 0) b += ' ';
      b += "/>";
    } else {
      b += '>';
      EscapeXmlText(b, piece, false);
      b += "</" + node.name + ">";
    }
    Put(sink, b);
    return;
  }
  b += '>';
  const bool indent = level >= 0;
  // Runs once more than there are children, because the last round writes the text behind the last
  // child.
  for (size_t k = 0; k <= n; ++k) {
    std::u16string t = k < node.texts.size() ? node.texts[k] : std::u16string();
    const bool child_follows = k < n;
    bool newline_after = indent;
    bool write_text = true;
    if (t.empty()) {
      write_text = false;
      if (indent) {
        b += kCrLf;
        if (child_follows) AppendTabs(b, level + 1);
      }
    } else if (child_follows) {
      // A trailing blank before a child is traded for a line break, even without indentation: "abc
      // " is written as "abc", a line break and then the child.
      if (t.back() == u' ') t.pop_back();
      if (t.empty()) {
        b += kCrLf;
        AppendTabs(b, level + 1);
        write_text = false;
      } else {
        newline_after = true;
      }
    }
    if (write_text) {
      // A leading blank after a child is traded for a line break in the same way. A text that is
      // just one blank is left alone here, since removing it would leave nothing to write.
      if (k > 0 && t.size() >= 2 && t[0] == u' ') {
        t.erase(0, 1);
        b += kCrLf;
        AppendTabs(b, level + 1);
      } else if (level != -1) {
        b += kCrLf;
        AppendTabs(b, level + 1);
      }
      EscapeXmlText(b, t, false);
      if (newline_after) {
        b += kCrLf;
        if (child_follows) AppendTabs(b, level + 1);
      }
    }
    if (child_follows) {
      if (!b.empty()) {
        // The child writes straight to the sink, so everything collected so far must go out first
        // to keep the order.
        Put(sink, b);
        b.clear();
      }
      WriteXmlElement(*node.children[k], indent ? level + 1 : -1, sink);
    }
  }
  AppendTabs(b, level);
  b += "</" + node.name + ">";
  Put(sink, b);
}

// ---- Binary form ----

void WriteVarUInt(o_file& sink, uint64_t value) {
  do {
    uint8_t byte = value & 0x7F;
    value >>= 7;
    if (value != 0) byte |= 0x80;
    Put(sink, &byte, 1);
    if (sink.HasError()) return;
  } while (value != 0);
}

// Numbers names in order of first use; element and attribute names share the one numbering.
struct BxmlNameTable {
  uint64_t next = 0;
  std::map<std::string, uint64_t> index;
};

void WriteBxmlName(o_file& sink, BxmlNameTable& table, const std::string& name) {
  const auto it = table.index.find(name);
  if (it != table.index.end()) {
    WriteVarUInt(sink, it->second);
    return;
  }
  // A new name gets the next unused number, which tells a reader that its length and bytes follow.
  // If "a" is the first name, it is written as 00 01 61, and later as 00 alone.
  const uint64_t id = table.next++;
  table.index.emplace(name, id);
  WriteVarUInt(sink, id);
  WriteVarUInt(sink, name.size());
  Put(sink, name.data(), name.size());
}

void WriteBxmlText(o_file& sink, const std::u16string& text) {
  std::string utf8;
  Utf16ToUtf8(utf8, text.c_str(), text.size());
  // The length counts UTF-8 bytes after conversion, so it still matches when the conversion
  // stopped early at a NUL unit.
  WriteVarUInt(sink, utf8.size());
  Put(sink, utf8);
}

void WriteBxmlElement(o_file& sink, BxmlNameTable& table, const XmlNode& node) {
  WriteBxmlName(sink, table, node.name);
  // The count is one byte: an element with more attributes writes its first 255 only, so the
  // count always matches what follows.
  const size_t count = node.attributes.size() < 255 ? node.attributes.size() : 255;
  const uint8_t count_byte = uint8_t(count);
  Put(sink, &count_byte, 1);
  size_t written = 0;
  for (const auto& [name, value] : node.attributes) {
    if (written++ == count) break;
    WriteBxmlName(sink, table, name);
    WriteBxmlText(sink, value);
  }
  const size_t n = node.children.size();
  // This counts the texts, one more than the children. Each slot is written even when empty,
  // because text and child alternate without any marker.
  WriteVarUInt(sink, n + 1);
  WriteBxmlText(sink, node.texts.empty() ? std::u16string() : node.texts[0]);
  for (size_t i = 0; i < n; ++i) {
    WriteBxmlElement(sink, table, *node.children[i]);
    WriteBxmlText(sink, i + 1 < node.texts.size() ? node.texts[i + 1] : std::u16string());
  }
}

// Requires a root; SaveXmlDocument checks for it before calling.
bool WriteBxmlDocument(const XmlDocument& document, o_file& sink) {
  Put(sink, "BXML\x01\x01", 6);
  BxmlNameTable table;
  WriteBxmlElement(sink, table, *document.root);
  return !sink.HasError();
}

}  // namespace

XmlNode* InsertXmlChild(XmlNode& node, size_t k, std::unique_ptr<XmlNode> child) {
  if (k > node.texts.size()) k = node.texts.size();
  // For k of 1 or more the child lands directly behind texts[k - 1]; for 0 it goes in front of the
  // first text. Both lists grow by one, so a node with one more text than children stays that way,
  // which also keeps this position within the list.
  const size_t position = k > 0 ? k - 1 : 0;
  child->parent = &node;
  XmlNode* raw = child.get();
  node.children.insert(node.children.begin() + std::ptrdiff_t(position), std::move(child));
  node.texts.insert(node.texts.begin() + std::ptrdiff_t(k), std::u16string());
  return raw;
}

XmlNode* AppendXmlChild(XmlNode& node, std::string name) {
  return InsertXmlChild(node, node.texts.size(), std::make_unique<XmlNode>(std::move(name)));
}

void SetXmlAttribute(XmlNode& node, const std::string& name, std::u16string value) {
  node.attributes[name] = std::move(value);
}

void SetXmlAttributeUInt(XmlNode& node, const std::string& name, uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%u", value);
  std::u16string wide;
  for (const char* p = buf; *p != '\0'; ++p) wide.push_back(char16_t(uint8_t(*p)));
  SetXmlAttribute(node, name, std::move(wide));
}

void EscapeXmlText(std::string& out, const std::u16string& text, bool attribute) {
  if (text.empty()) return;
  if (!attribute && FitsCdata(text)) {
    out += "<![CDATA[";
    for (size_t i = 0; i < text.size();) {
      size_t units;
      const uint32_t cp = CharAt(text, i, units);
      i += units;
      if (cp == '\n') {
        out += kCrLf;
      } else {
        AppendUtf8(out, cp);
      }
    }
    out += "]]>";
    return;
  }
  // Starting as if after a blank makes a leading blank a reference. Blanks at either end, or
  // directly after a raw one, are written as "&#32;", so " a  b " becomes "&#32;a &#32;b&#32;".
  bool after_blank = true;
  for (size_t i = 0; i < text.size();) {
    size_t units;
    const uint32_t cp = CharAt(text, i, units);
    const bool last = i + units == text.size();
    // Looks back from the current character, so it must be worked out before i moves on.
    const bool closes_cdata_marker = cp == '>' && i >= 2 && text[i - 1] == u']' && text[i - 2] == u']';
    i += units;
    if (cp == ' ' && !after_blank && !last) {
      out += ' ';
      after_blank = true;
      continue;
    }
    // Has to come before the test for 0x20 and below, since XML 1.0 does not allow most control
    // characters even as references.
    if (IsForbidden(cp)) {
      AppendUtf8(out, kReplacementCharacter);
    } else if (cp <= 0x20) {
      // Tabs and line ends become references because a parser would turn raw ones in an attribute
      // into blanks, and a raw carriage return into a line feed.
      AppendReference(out, cp);
    } else if (cp == '<') {
      out += "&lt;";
    } else if (cp == '&') {
      out += "&amp;";
    } else if (cp == '"' && attribute) {
      out += "&quot;";
    } else if (closes_cdata_marker && !attribute) {
      // "]]>" may not stand in content.
      out += "&gt;";
    } else {
      AppendUtf8(out, cp);
    }
    after_blank = false;
  }
}

// True when EscapeXmlText would have nothing to replace. All units are examined, so an embedded
// NUL makes it false; an empty text passes.
bool IsXmlText(const char16_t* text, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    const char16_t c = text[i];
    if (IsHighSurrogate(c) && i + 1 < units && IsLowSurrogate(text[i + 1])) {
      ++i;
      continue;
    }
    if (IsForbidden(c)) return false;
  }
  return true;
}

void SaveXmlDocument(const XmlDocument& document, o_file& sink, uint32_t flags) {
  // Without a root nothing is written, not even the byte order mark or declaration.
  if (!document.root) return;
  // The binary form takes precedence: the other flags have no effect on it.
  if (flags & kXmlBinary) {
    WriteBxmlDocument(document, sink);
    sink.Flush();
    return;
  }
  if (flags & kXmlByteOrderMark) Put(sink, "\xEF\xBB\xBF", 3);
  if (!(flags & kXmlNoDeclaration)) {
    Put(sink, "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\r\n", 41);
  }
  WriteXmlElement(*document.root, (flags & kXmlIndent) ? 0 : -1, sink);
  Put(sink, kCrLf, 2);
  sink.Flush();
}

}  // namespace Common
