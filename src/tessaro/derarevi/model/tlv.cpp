/*
 * Reads and builds flat BER-TLV data. getTag and getLength each parse one field at the start of
 * the bytes and report its width, which extractTlvDataObjects uses to step from element to
 * element. The other extract functions reshape the list it returns, so its rules for bad input
 * hold for them too. tagToDataObject goes the other way, from hexadecimal text back to bytes.
 */
#include "tessaro/derarevi/model/tlv.h"

#include <limits>

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

CCTlv& CCTlv::addChild(CCTlv child) { return children.emplace_back(std::move(child)); }

CCTlv& CCTlv::addChildWithTagId(std::int32_t childTagId, std::optional<Bytes> childValue) {
  return addChild({.tagId = childTagId, .value = std::move(childValue)});
}

namespace TlvUtils {
namespace {

constexpr std::uint8_t kTagContinues = 0x1F;
constexpr std::uint8_t kTopBit = 0x80;
constexpr std::string_view kTagPrefix = "0x";

}  // namespace

// Unlike the readers of `ber`, these two take fields of any width, and the length 0x80 as zero.
std::optional<TagField> getTag(ByteView bytes) {
  ByteReader reader(bytes);
  auto byte = reader.u8();
  // Five low bits that are all set mean the tag goes on, up to the first byte with a clear top
  // bit. 9F 33 gives "9f33" and width 2, 5A gives "5a" and width 1, and 9F alone gives nothing.
  if (byte && (*byte & kTagContinues) == kTagContinues) {
    do {
      byte = reader.u8();
    } while (byte && (*byte & kTopBit));
  }
  if (!byte) return std::nullopt;
  return TagField{toHexLower(bytes.first(reader.position())), reader.position()};
}

std::optional<LengthField> getLength(ByteView bytes) {
  ByteReader reader(bytes);
  const auto first = reader.u8();
  if (!first) return std::nullopt;
  if (*first < kTopBit) return LengthField{*first, 1};

  // The low seven bits count the length bytes that follow: 82 01 00 is the length 256, with a
  // width of 3.
  const auto digits = reader.bytes(*first - kTopBit);
  if (!digits) return std::nullopt;
  std::int64_t length = 0;
  for (const auto digit : *digits) {
    length = (length << 8) | digit;
    // Checked after each byte, so the 64-bit sum cannot overflow however many bytes there are.
    // Leading zeros do no harm.
    if (length > std::numeric_limits<std::int32_t>::max()) return std::nullopt;
  }
  return LengthField{static_cast<std::int32_t>(length), reader.position()};
}

Bytes lenghToBytes(std::size_t length) { return ber::encodeLength(length); }

std::string bytesToHex(ByteView bytes) { return toHexLower(bytes); }

std::optional<Bytes> hexToBytes(std::string_view text) {
  if (text.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) bytes.push_back(asciiToHex(text[i], text[i + 1]));
  return bytes;
}

std::uint8_t asciiToHex(char high, char low) {
  const auto highValue = hexDigitValue(high);
  const auto lowValue = hexDigitValue(low);
  // One bad digit voids the pair: "4g" gives 0, not 0x40.
  return highValue && lowValue ? static_cast<std::uint8_t>(*highValue << 4 | *lowValue) : 0;
}

std::vector<TlvDataObject> extractTlvDataObjects(ByteView bytes) {
  std::vector<TlvDataObject> objects;
  while (auto tag = getTag(bytes)) {
    const auto length = getLength(bytes.subspan(tag->numBytes));
    if (!length) break;
    const std::size_t headerSize = tag->numBytes + length->numBytes;
    const auto value = slice(bytes, headerSize, length->length);
    if (!value) break;
    if (!value->empty()) objects.push_back({std::move(tag->tag), toBytes(*value)});
    // An empty element is left out of the list but still stepped over. A header takes at least two
    // bytes, so each round shortens the input and the loop ends.
    bytes = bytes.subspan(headerSize + value->size());
  }
  return objects;
}

TagValues extractTagValues(ByteView bytes) {
  TagValues values;
  for (auto& object : extractTlvDataObjects(bytes)) values[object.tag] = std::move(object.value);
  return values;
}

std::vector<CEXIccTag> extractIccTags(ByteView bytes) {
  std::vector<CEXIccTag> tags;
  for (const auto& object : extractTlvDataObjects(bytes)) {
    tags.push_back(CEXIccTag::iccTagWithTag(std::string(kTagPrefix) + object.tag, toHexLower(object.value)));
  }
  return tags;
}

// Walks the bytes twice. The list keeps repeated tags in their order, while the map holds one
// value for each tag.
IccTagsAndValues extractIccTagsAndTagValues(ByteView bytes) { return {extractIccTags(bytes), extractTagValues(bytes)}; }

Bytes tagToDataObject(const CEXIccTag& tag) {
  const Bytes value = hexToBytes(orEmpty(tag.value)).value_or(Bytes{});
  // The first two characters are dropped unseen, so the tag must carry its prefix. "0x9f33" with
  // the value "e0f8c8" becomes 9F 33 03 E0 F8 C8.
  Bytes element = hexToBytes(utf8::substring(orEmpty(tag.tag), kTagPrefix.size())).value_or(Bytes{});
  append(element, lenghToBytes(value.size()));
  append(element, value);
  return element;
}

}  // namespace TlvUtils

}  // namespace tessaro::derarevi
