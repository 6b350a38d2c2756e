// A forward-only writer of XML text: one line, with single-quoted attributes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/xml_client/enumerations.h"

namespace tessaro::derarevi {

/// Text and attribute values are escaped; names and comments are not. Calls out of order throw "InvalidFormat".
class CEXXmlWriter {
 public:
  explicit CEXXmlWriter(XmlEncoding encoding = XmlEncoding::usAscii) : encoding(encoding) {}

  void writeStartDocument(bool standalone);
  void writeStartElement(std::string_view name);
  /// Only between an element's start and its first content.
  void writeAttribute(std::string_view name, std::string_view value);
  /// Even empty text gives the element an end tag.
  void writeString(std::string_view text);
  void writeElement(std::string_view name, std::string_view text);
  void writeEndElement();
  void writeComment(std::string_view text);
  /// Nothing marks the end of a document.
  void writeEndDocument() {}
  /// The document, once every element is ended.
  std::string close() const;

  static std::string xmlSpecialChars(std::string_view text);

  /// Only named in the declaration. The text is UTF-8, and whoever sends it converts it.
  XmlEncoding encoding;

 private:
  void closeTag();

  /// The innermost element's start tag still lacks its ">".
  bool isTagOpen_ = false;
  std::vector<std::string> tags_;
  std::string text_;
};

}  // namespace tessaro::derarevi
