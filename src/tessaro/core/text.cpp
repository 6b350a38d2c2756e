/*
 * Handles letter case, trimming, splitting, padding and reading integers without consulting the
 * locale. Functions that build text return new strings, while `trimmed` and `slice` return views
 * that last only as long as the caller's text. Integers are read in two ways over
 * `std::from_chars`: `parseInteger` wants the whole text to be a number, and `leading` takes what
 * it finds and never fails.
 */
#include "tessaro/core/text.h"

#include <algorithm>
#include <charconv>
#include <limits>

#include "tessaro/core/utf8.h"

namespace tessaro {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

/// `std::from_chars` takes a minus sign but no plus sign.
std::string_view withoutPlus(std::string_view text) {
  // The sign goes only when a digit follows. Otherwise "+-5" would turn into "-5" and be accepted.
  return text.size() > 1 && text[0] == '+' && isDigit(text[1]) ? text.substr(1) : text;
}

template <typename Integer>
Integer leading(std::string_view text) {
  using Limits = std::numeric_limits<Integer>;
  text = withoutPlus(trimmed(text));
  Integer value = 0;
  // `std::from_chars` leaves `value` at 0 when it finds no number, so only the overflow needs a
  // case of its own. For 32 bits "99999999999" gives 2147483647, and with a minus sign
  // -2147483648.
  if (std::from_chars(text.data(), text.data() + text.size(), value).ec == std::errc::result_out_of_range) {
    return text.starts_with('-') ? Limits::min() : Limits::max();
  }
  return value;
}

}  // namespace

bool isAllDigits(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), isDigit); }

std::string toUpper(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = upper(c);
  return result;
}

std::string toLower(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = lower(c);
  return result;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
  // Given both ends of both texts, `std::equal` also compares lengths, so a mere prefix is not
  // equal.
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) { return lower(x) == lower(y); });
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string_view trimmed(std::string_view text, std::string_view characters) {
  const std::size_t first = text.find_first_not_of(characters);
  // Nothing but trimmed characters: the empty view still points at the end of `text`, not at null.
  if (first == std::string_view::npos) return text.substr(text.size());
  return text.substr(first, text.find_last_not_of(characters) - first + 1);
}

std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
  // Matches are found from left to right and do not overlap, so "aaa" with "aa" replaced by "b"
  // gives "ba". What is put in is not searched again, and an empty `from` changes nothing.
  return join(split(text, from), to);
}

std::vector<std::string> split(std::string_view text, std::string_view separator) {
  std::vector<std::string> pieces;
  // An empty separator would match at once and remove nothing, so the loop would never end; the
  // text comes back as one piece instead. "a," gives "a" and an empty piece.
  while (!separator.empty()) {
    const std::size_t end = text.find(separator);
    if (end == std::string_view::npos) break;
    pieces.emplace_back(text.substr(0, end));
    text.remove_prefix(end + separator.size());
  }
  pieces.emplace_back(text);
  return pieces;
}

std::string join(std::span<const std::string> pieces, std::string_view separator) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) text += separator;
    text += pieces[i];
  }
  return text;
}

std::string padLeft(std::string_view text, std::size_t width, char filler) {
  // Taking the smaller of the two first keeps the unsigned difference from wrapping when the text
  // is longer than `width`.
  return std::string(width - std::min(width, text.size()), filler).append(text);
}

std::string padRight(std::string_view text, std::size_t width, char filler) {
  return std::string(text).append(width - std::min(width, text.size()), filler);
}

std::string maskedMiddle(std::string_view leading, std::string_view trailing, std::size_t length, char filler) {
  // Counts characters, unlike the byte widths of the padding above. Six leading and four trailing
  // digits of 16 leave 6 fillers.
  const std::size_t shown = utf8::length(leading) + utf8::length(trailing);
  return std::string(leading).append(length - std::min(length, shown), filler).append(trailing);
}

std::optional<std::string_view> slice(std::string_view text, std::size_t offset, std::size_t count) {
  // Compares with what is left after `offset`, because `offset + count` could wrap around and seem
  // to fit.
  if (offset > text.size() || count > text.size() - offset) return std::nullopt;
  return text.substr(offset, count);
}

std::optional<std::int64_t> parseInteger(std::string_view text) {
  text = withoutPlus(text);
  std::int64_t value = 0;
  const auto [end, problem] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Stopping early is a failure too: "12a" yields 12 but ends before the "a". White space is not
  // skipped, so " 12" fails.
  if (problem != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::int64_t leadingInteger(std::string_view text) { return leading<std::int64_t>(text); }

std::int32_t leadingInt32(std::string_view text) { return leading<std::int32_t>(text); }

}  // namespace tessaro
