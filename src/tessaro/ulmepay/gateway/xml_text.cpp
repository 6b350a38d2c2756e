/*
 * Writes and reads the gateway's XML by searching the text, without building a tree. For output,
 * `textElement` escapes its text and hands it to `element`. For input, each `XmlFields::read` goes
 * through `parseTag`, which finds the start and end tags and decodes what lies between, and then
 * converts that text to the field's type. Every read searches the document from its beginning, so
 * the order of the elements does not matter.
 */
#include "tessaro/ulmepay/gateway/xml_text.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <utility>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::ulmepay {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kEntities{
    {{"&amp;", "&"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}}};

/// What a piece of text that begins with "&" stands for, and how long that piece is.
struct Reference {
  std::string meaning;
  std::size_t size;
};

Reference asWritten(std::string_view piece) { return {std::string(piece), piece.size()}; }

Reference numericReference(std::string_view text) {
  const bool isHex = text.starts_with("&#x");
  std::uint32_t number = 0;
  const auto [end, problem] =
      std::from_chars(text.data() + (isHex ? 3 : 2), text.data() + text.size(), number, isHex ? 16 : 10);
  // No digits follow, so the text up to the next blank or ";" is copied unchanged: "&#xyz;" yields
  // "&#xyz" and leaves the ";" for the caller.
  if (problem == std::errc::invalid_argument) return asWritten(text.substr(0, text.find_first_of(" \t\n\r;")));

  auto size = static_cast<std::size_t>(end - text.data());
  // A number too large for 32 bits leaves `number` at 0, so it is refused here together with zero,
  // the surrogates and values beyond Unicode.
  const bool isCharacter = number != 0 && number <= 0x10FFFF && (number < 0xD800 || number > 0xDFFF);
  if (!isCharacter) return asWritten(text.substr(0, size));
  // The semicolon is optional: "&#65;" and "&#65" both give "A", with sizes 5 and 4.
  if (text.substr(size).starts_with(';')) ++size;
  return {utf8::encode(char32_t{number}), size};
}

Reference firstReference(std::string_view text) {
  for (const auto& [entity, meaning] : kEntities) {
    if (text.starts_with(entity)) return {std::string(meaning), entity.size()};
  }
  // An unknown entity uses up its "&" only, so the text behind it is still searched.
  return text.starts_with("&#") ? numericReference(text) : asWritten("&");
}

/// Where `opening` stands with the name ending right behind it, so that "<Result" does not find "<ResultCode>".
std::size_t findTag(std::string_view xml, const std::string& opening) {
  for (std::size_t at = xml.find(opening); at != kNone; at = xml.find(opening, at + 1)) {
    const auto next = slice(xml, at + opening.size(), 1);
    if (next && contains(">/ \t\r\n", *next)) return at;
  }
  return kNone;
}

/// The ">" that closes the tag at `start`. An attribute's value may hold one too.
std::size_t endOfTag(std::string_view xml, std::size_t start) {
  std::size_t at = xml.find_first_of(">\"'", start);
  while (at != kNone && xml[at] != '>') {
    // Jumps to the matching quote, so the inner ">" of `<a b="x>y">` is passed over. An unclosed
    // quote means that the tag has no end.
    const std::size_t closingQuote = xml.find(xml[at], at + 1);
    at = closingQuote == kNone ? kNone : xml.find_first_of(">\"'", closingQuote + 1);
  }
  return at;
}

}  // namespace

std::string element(std::string_view name, std::string_view type, std::string_view markup) {
  return fmt::format(R"(<{0} xsi:type="{1}">{2}</{0}>)", name, type, markup);
}

std::string textElement(std::string_view name, std::string_view type, std::string_view text) {
  // "&" must be replaced first, or the "&" of a fresh "&lt;" would be escaped again.
  return element(name, type, replaceAll(replaceAll(replaceAll(text, "&", "&amp;"), "<", "&lt;"), ">", "&gt;"));
}

std::string TenderStationUesoapObject::parseTag(std::string_view name, std::string_view xmlData) {
  // If the tag is not found, kNone passes through `endOfTag` as kNone, so the next line covers
  // both failures.
  const std::size_t startTagEnd = endOfTag(xmlData, findTag(xmlData, fmt::format("<{}", name)));
  if (startTagEnd == kNone || xmlData[startTagEnd - 1] == '/') return "";
  const std::string_view rest = xmlData.substr(startTagEnd + 1);
  // The first end tag of the name closes the element, which relies on no element containing
  // another of its own name.
  const std::size_t endTag = findTag(rest, fmt::format("</{}", name));
  return endTag == kNone ? "" : htmlEntityDecode(rest.substr(0, endTag));
}

std::string TenderStationUesoapObject::htmlEntityDecode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t at = text.find('&'); at != kNone; at = text.find('&')) {
    const Reference reference = firstReference(text.substr(at));
    decoded.append(text.substr(0, at)).append(reference.meaning);
    // The decoded character is never searched again, so "&amp;lt;" becomes "&lt;" and not "<".
    text.remove_prefix(at + reference.size);
  }
  return decoded.append(text);
}

void XmlFields::read(std::string_view name, std::optional<std::string>& field) const { field = text(name); }

void XmlFields::read(std::string_view name, std::int32_t& field) const { field = leadingInt32(text(name)); }

// Anything but exactly "Yes" is false, a missing element and "yes" included.
void XmlFields::read(std::string_view name, bool& field) const { field = text(name) == "Yes"; }

void XmlFields::read(std::string_view name, std::optional<TenderStationCurrencyAmount>& field) const {
  // The optional holds an amount afterwards even if the element is missing.
  field.emplace(text(name));
}

}  // namespace tessaro::ulmepay
