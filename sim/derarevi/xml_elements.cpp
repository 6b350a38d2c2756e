/*
 * Flattens an XML document into a list, which loses the nesting but keeps the order, so that
 * servers can look elements up by name. The parser calls the handler, whose stack of indexes tells
 * which element is open.
 */
#include "sim/derarevi/xml_elements.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::sim {
namespace {

struct Flattener : platform::XmlHandler {
  void startElement(std::string_view name, const platform::XmlAttributes& attributes) override {
    // An index stays valid when the vector grows and moves its elements; a pointer would not.
    open.push_back(elements.size());
    auto& element = elements.emplace_back(FlatElement{.name = std::string(name)});
    for (const auto attribute : {"name", "type", "reference", "result", "level"}) {
      if (const auto value = attributes.find(attribute)) element.attributes.emplace(attribute, *value);
    }
  }

  // Appends, because text can come in parts: `<a>x<b>y</b>z</a>` gives "xz" for a and "y" for b.
  void characters(std::string_view text) override { elements[open.back()].text += text; }
  void endElement(std::string_view /*name*/) override { open.pop_back(); }

  std::vector<FlatElement> elements;
  std::vector<std::size_t> open;
};

}  // namespace

std::vector<FlatElement> flatElements(std::string_view document) {
  Flattener flattener;
  if (!platform::parseXml(asBytes(document), flattener)) return {};
  return flattener.elements;
}

std::string firstText(const std::vector<FlatElement>& elements, std::string_view name) {
  const auto found = std::ranges::find(elements, name, &FlatElement::name);
  return found == elements.end() ? "" : found->text;
}

std::string escapedXml(std::string_view text) {
  // The ampersand goes first; otherwise "<" would end up as "&amp;lt;".
  const std::string withoutMarkup = replaceAll(replaceAll(replaceAll(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;");
  return replaceAll(withoutMarkup, "\"", "&quot;");
}

}  // namespace tessaro::sim
