/*
 * Translates between enumeration values and wire texts by position in a table, for the templates
 * in the header. Working on plain integers and spans lets one set of functions serve every
 * enumeration.
 */
#include "tessaro/derarevi/xml_client/enumerations.h"

#include <fmt/format.h>

#include "tessaro/core/error.h"
#include "tessaro/core/text.h"

namespace tessaro::derarevi {
namespace detail {

std::string_view wireTextAt(std::span<const std::string_view> table, int value) {
  if (value < 0 || value >= std::ssize(table))
    throw Exception("InvalidArgument", fmt::format("Unknown code: {}", value));
  return table[value];
}

std::optional<int> findWireText(std::span<const std::string_view> table, std::string_view text) {
  for (int value = 0; value < std::ssize(table); ++value) {
    // The first match wins, which is enough because no two texts of a table differ in case alone.
    if (equalsIgnoringCase(table[value], text)) return value;
  }
  return std::nullopt;
}

int parseWireText(std::span<const std::string_view> table, std::string_view text) {
  if (const auto value = findWireText(table, text)) return *value;
  throw Exception("InvalidArgument", fmt::format("Unknown code: {}", text));
}

}  // namespace detail

platform::Charset CEXXmlEncodingParser::getNativeEncoding(XmlEncoding encoding) {
  if (encoding == XmlEncoding::utf16) return platform::Charset::utf16;
  if (encoding == XmlEncoding::utf8) return platform::Charset::utf8;
  // Both `usAscii` and `none` end here.
  return platform::Charset::ascii;
}

}  // namespace tessaro::derarevi
