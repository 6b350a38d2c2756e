/*
 * Reads UTF-8 one sequence at a time and writes it back from code points. The reading functions
 * rest on `firstSequence`, which returns a character and how many bytes to step over, at least
 * one, so that walks always end. A malformed start counts as a single replacement character of one
 * byte. `length`, `substring` and `truncated` therefore agree on where characters begin, even in
 * broken text.
 */
#include "tessaro/core/utf8.h"

#include <array>
#include <bit>

namespace tessaro::utf8 {
namespace {

/// The smallest character that needs a sequence of each size.
constexpr std::array<char32_t, 5> kSmallestOfSize{0, 0, 0x80, 0x800, 0x10000};

// Surrogates, 0xD800 to 0xDFFF, are halves of UTF-16 pairs and no characters by themselves.
bool isScalar(char32_t value) { return value <= 0x10FFFF && (value < 0xD800 || value > 0xDFFF); }

struct Sequence {
  char32_t character = kReplacement;
  std::size_t size = 1;
  // Needed beside `character`, since a correctly written U+FFFD is valid and looks the same as a
  // replacement.
  bool isValid = false;
};

/// The first sequence of a text that is not empty.
Sequence firstSequence(std::string_view text) {
  const ByteView bytes = asBytes(text);
  // The leading one bits of the first byte tell the size: none for ASCII, two to four for longer
  // sequences. A single one marks a continuation byte, which cannot come first.
  const auto size = static_cast<std::size_t>(std::countl_one(bytes[0]));
  if (size == 0) return {bytes[0], 1, true};
  if (size == 1 || size >= kSmallestOfSize.size() || size > bytes.size()) return {};

  // Keeps the payload bits of the first byte, then adds six from each that follows. E2 82 AC
  // starts with 2, goes to 0x82 and ends as 0x20AC.
  char32_t character = bytes[0] & (0x7F >> size);
  for (const std::uint8_t byte : bytes.subspan(1, size - 1)) {
    if ((byte & 0xC0) != 0x80) return {};
    character = character << 6 | (byte & 0x3F);
  }
  // Refuses a character written in more bytes than it needs, such as C0 80 for zero.
  if (character < kSmallestOfSize[size] || !isScalar(character)) return {};
  return {character, size, true};
}

template <typename Visit>
void forEachSequence(std::string_view text, Visit visit) {
  while (!text.empty()) {
    const Sequence sequence = firstSequence(text);
    visit(sequence);
    text.remove_prefix(sequence.size);
  }
}

/// How many bytes the first `count` characters take.
std::size_t sizeOfFirst(std::string_view text, std::size_t count) {
  std::size_t size = 0;
  // Stops at the end of the text, so a `count` of `npos` means all of it.
  for (; count > 0 && size < text.size(); --count) size += firstSequence(text.substr(size)).size;
  return size;
}

}  // namespace

bool isValid(std::string_view text) {
  bool valid = true;
  forEachSequence(text, [&](const Sequence& sequence) { valid = valid && sequence.isValid; });
  return valid;
}

std::optional<std::string> fromBytes(ByteView bytes) {
  if (!isValid(asText(bytes))) return std::nullopt;
  return toText(bytes);
}

// Each byte value is its own code point, so 0xE9 becomes the two bytes C3 A9.
std::string fromLatin1(ByteView bytes) { return encode(std::u32string(bytes.begin(), bytes.end())); }

std::u32string decode(std::string_view text) {
  std::u32string characters;
  forEachSequence(text, [&](const Sequence& sequence) { characters += sequence.character; });
  return characters;
}

std::string encode(char32_t character) {
  if (!isScalar(character)) character = kReplacement;
  // Looks for the largest size whose smallest character is not above this one. It stops at 1 at
  // the latest, where the smallest is 0.
  std::size_t size = kSmallestOfSize.size() - 1;
  while (character < kSmallestOfSize[size]) --size;

  std::string text(size, '\0');
  // Fills from the back, six bits a byte, which leaves the top bits for the first. 0x20AC gives
  // AC, then 82, and 2 remains.
  for (std::size_t i = size - 1; i > 0; --i, character >>= 6) text[i] = static_cast<char>(0x80 | (character & 0x3F));
  // The shift puts `size` one bits at the top of the low byte: for 3 that is 0xE0, and with the
  // remaining 2 it makes E2.
  text[0] = static_cast<char>(size == 1 ? character : 0xFF00 >> size | character);
  return text;
}

std::string encode(std::u32string_view characters) {
  std::string text;
  for (const char32_t character : characters) text += encode(character);
  return text;
}

std::size_t length(std::string_view text) {
  std::size_t count = 0;
  forEachSequence(text, [&](const Sequence&) { ++count; });
  return count;
}

std::size_t utf16Length(std::string_view text) {
  std::size_t count = 0;
  // Characters above 0xFFFF take a surrogate pair in UTF-16.
  forEachSequence(text, [&](const Sequence& sequence) { count += sequence.character > 0xFFFF ? 2 : 1; });
  return count;
}

std::string_view substring(std::string_view text, std::size_t first, std::size_t count) {
  text.remove_prefix(sizeOfFirst(text, first));
  return text.substr(0, sizeOfFirst(text, count));
}

std::string_view truncated(std::string_view text, std::size_t maxBytes) {
  std::size_t size = 0;
  while (size < text.size()) {
    const std::size_t next = size + firstSequence(text.substr(size)).size;
    // A character that would pass the limit is left out whole: "a€" cut to 3 bytes is "a", since
    // the euro sign ends at byte 4.
    if (next > maxBytes) break;
    size = next;
  }
  return text.substr(0, size);
}

}  // namespace tessaro::utf8
