// A small element tree and its writer: XML text (UTF-8) or the compact "BXML" binary form.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "file/file.h"

namespace Common {

// One element. Text pieces interleave with the children: piece i comes before child i and
// there is always one more piece than children, so mixed content survives.
struct XmlNode {
  explicit XmlNode(std::string element_name) : name(std::move(element_name)), texts(1) {}
  XmlNode(const XmlNode&) = delete;
  XmlNode& operator=(const XmlNode&) = delete;

  std::string name;  // written unchanged; "!--" marks a comment
  std::map<std::string, std::u16string> attributes;
  std::vector<std::unique_ptr<XmlNode>> children;
  std::vector<std::u16string> texts;
  XmlNode* parent = nullptr;
};

struct XmlDocument {
  std::unique_ptr<XmlNode> root;
};

// Flags of SaveXmlDocument.
constexpr uint32_t kXmlIndent = 1;      // one element per line, tabs, CR LF
constexpr uint32_t kXmlByteOrderMark = 2;
constexpr uint32_t kXmlNoDeclaration = 4;
constexpr uint32_t kXmlBinary = 8;      // the "BXML" form; other bits ignored

// Inserts child (taking ownership) before text position k; an empty text piece is inserted at k.
// Inserting at texts.size() appends the child after the last piece.
XmlNode* InsertXmlChild(XmlNode& node, size_t k, std::unique_ptr<XmlNode> child);
// Appends a child element at the end; returns it.
XmlNode* AppendXmlChild(XmlNode& node, std::string name);
void SetXmlAttribute(XmlNode& node, const std::string& name, std::u16string value);
void SetXmlAttributeUInt(XmlNode& node, const std::string& name, uint32_t value);

// Writes the document into sink. A short write leaves "The disk is full." (0x40004) as the
// sink's last error; writing goes on and the first error stays.
void SaveXmlDocument(const XmlDocument& document, o_file& sink, uint32_t flags);

// Appends the UTF-8 form of text, escaped for an attribute value or for element content.
// A character XML 1.0 forbids (NUL and the other controls below U+0020 but TAB, LF and CR, an
// unpaired surrogate, U+FFFE, U+FFFF) is written as U+FFFD: a document may hold it neither raw
// nor as a reference.
void EscapeXmlText(std::string& out, const std::u16string& text, bool attribute);

// True when every character of the `units` UTF-16 units is one XML 1.0 allows.
bool IsXmlText(const char16_t* text, size_t units);

}  // namespace Common
