/*
 * Builds XML text by appending, guided by a stack of element names and a flag for a start tag
 * still lacking its ">". Attributes may follow while the flag is set; the next child, text or
 * comment closes the tag through closeTag, and writeEndElement makes it self-closing instead.
 * Every start therefore needs its end before close hands out the text.
 */
#include "tessaro/derarevi/xml_client/xml_writer.h"

#include <fmt/format.h>

#include <utility>

#include "tessaro/core/error.h"

namespace tessaro::derarevi {
namespace {

constexpr std::string_view kInvalidFormat = "InvalidFormat";

// An empty result means the character needs no entity. Escaping the apostrophe keeps a value from
// ending its single-quoted attribute.
std::string_view entityFor(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return {};
  }
}

}  // namespace

void CEXXmlWriter::writeStartDocument(bool standalone) {
  text_ +=
      fmt::format("<?xml version='1.0' encoding='{}'{}?>", wireText(encoding), standalone ? " standalone='yes'" : "");
}

void CEXXmlWriter::writeStartElement(std::string_view name) {
  // The parent's ">" has to be written before the child's "<".
  closeTag();
  text_ += '<';
  text_ += name;
  isTagOpen_ = true;
  tags_.emplace_back(name);
}

void CEXXmlWriter::writeAttribute(std::string_view name, std::string_view value) {
  if (!isTagOpen_) throw Exception(kInvalidFormat, "No open tag");
  text_ += fmt::format(" {}='{}'", name, xmlSpecialChars(value));
}

void CEXXmlWriter::writeString(std::string_view text) {
  closeTag();
  text_ += xmlSpecialChars(text);
}

void CEXXmlWriter::writeElement(std::string_view name, std::string_view text) {
  writeStartElement(name);
  writeString(text);
  writeEndElement();
}

void CEXXmlWriter::writeEndElement() {
  if (tags_.empty()) throw Exception(kInvalidFormat, "No open element");
  // The exchange tests and clears the flag at once: an element without content ends as "/>", any
  // other as "</name>".
  text_ += std::exchange(isTagOpen_, false) ? "/>" : fmt::format("</{}>", tags_.back());
  tags_.pop_back();
}

void CEXXmlWriter::writeComment(std::string_view text) {
  closeTag();
  text_ += fmt::format("<!--{}-->", text);
}

std::string CEXXmlWriter::close() const {
  if (!tags_.empty()) throw Exception(kInvalidFormat, fmt::format("Open tags: {}", tags_.size()));
  return text_;
}

std::string CEXXmlWriter::xmlSpecialChars(std::string_view text) {
  std::string escaped;
  escaped.reserve(text.size());
  // Going byte by byte is sound for UTF-8, since no byte of a multi-byte character equals one of
  // the five ASCII characters.
  for (const char c : text) {
    if (const std::string_view entity = entityFor(c); !entity.empty()) {
      escaped += entity;
    } else {
      escaped += c;
    }
  }
  return escaped;
}

void CEXXmlWriter::closeTag() {
  if (std::exchange(isTagOpen_, false)) text_ += '>';
}

}  // namespace tessaro::derarevi
