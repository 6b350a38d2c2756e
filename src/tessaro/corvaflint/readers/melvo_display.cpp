/*
 * Picks a layout by the text's length, wraps longer text word by word and centres each line with
 * leading blanks. Lengths are counted by utf8::length, so a character of several bytes takes one
 * column.
 */
#include "tessaro/corvaflint/readers/melvo_display.h"

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::size_t kLines = 4;
constexpr std::size_t kLineWidth = 21;

std::vector<std::string> wordsOf(std::string_view text) {
  std::string plain(text);
  // Line breaks and tabs in the text become plain word gaps, leaving the wrapping alone to decide
  // where lines end.
  std::ranges::replace_if(
      plain, [](char c) { return kWhiteSpace.find(c) != std::string_view::npos; }, ' ');
  return split(plain, " ");
}

}  // namespace

std::string layOutForDisplay(std::string_view text) {
  const std::size_t length = utf8::length(text);
  if (length < kLineWidth) return "\n\n" + centeredString(text, kLineWidth);
  // Lengths from 22 to 83 are wrapped; 21, 84 and anything longer pass through unchanged.
  if (length > kLineWidth && length < kLines * kLineWidth) return fourLineFormattedString(text, kLineWidth);
  return std::string(text);
}

std::string fourLineFormattedString(std::string_view text, std::size_t lineCharCount) {
  constexpr std::size_t kLast = kLines - 1;
  std::array<std::string, kLines> lines;
  std::size_t current = 0;
  const std::vector<std::string> words = wordsOf(text);
  // A word moves down if it would bring the line to lineCharCount, so at 21 the upper lines hold
  // at most 20 characters before the trailing blank. A single word of 21 or more falls through to
  // the last line, which takes whatever is left.
  for (const std::string& word : words) {
    while (current < kLast && utf8::length(lines[current] + word) >= lineCharCount) ++current;
    lines[current] += word;
    if (current == 0 && contains(word, ":")) {
      current = 1;
    } else if (&word != &words.back()) {
      // The test above compares addresses, so an earlier word that merely equals the last one
      // still gets its blank.
      lines[current] += ' ';
    }
  }
  lines[kLast] = std::string(utf8::substring(lines[kLast], 0, lineCharCount));

  // Two or three lines sit one lower.
  std::string result = current > 0 && current < kLast ? "\n" : "";
  for (std::size_t i = 0; i < kLines; ++i) {
    if (!lines[i].empty()) result += (i > 0 ? "\n" : "") + centeredString(lines[i], lineCharCount);
  }
  return result;
}

std::string centeredString(std::string_view text, std::size_t maxCharCount) {
  if (text.ends_with(' ')) text.remove_suffix(1);
  const std::size_t length = utf8::length(text);
  // Eight characters in a width of 21 get (21 - 8) / 2 = 6 blanks; the odd column stays on the
  // right.
  const std::size_t margin = length > 0 && length < maxCharCount ? (maxCharCount - length) / 2 : 0;
  return std::string(margin, ' ').append(text);
}

}  // namespace tessaro::corvaflint
