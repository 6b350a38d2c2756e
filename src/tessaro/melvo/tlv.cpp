/*
 * Converts between BER-TLV bytes and trees of objects, and prints such trees for people. Decoding
 * reads tag, length and value in turn, keeps the value as raw bytes and, if the tag is
 * constructed, decodes those same bytes one level deeper. Encoding works out each length afresh
 * from the bytes it writes, so the stored size fields serve size sums and the outline but not the
 * output. Whether a tag is constructed depends on its number alone, everywhere.
 */
#include "tessaro/melvo/tlv.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>

#include "tessaro/core/ber.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::melvo {
namespace {

constexpr TagNumber kEndOfLevel = 0x0F;
constexpr std::uint8_t kConstructedBit = 0x20;
constexpr std::uint8_t kLongTagBits = 0x1F;
/// In a tag, "another byte follows"; in a length, "this byte counts those that follow".
constexpr std::uint8_t kMoreBit = 0x80;

// 0xDFAE22 has 24 significant bits and so takes 3 bytes. The minimum of 1 is for the number 0,
// whose bit width is 0.
std::size_t tagSize(TagNumber number) { return std::max<std::size_t>(1, (std::bit_width(number) + 7) / 8); }

std::string indent(std::size_t level) { return std::string(2 * level, ' '); }

/// Unlike `ber::readTag`, takes tags of up to eight bytes.
std::optional<TagNumber> readTag(ByteReader& reader) {
  const auto first = reader.u8();
  if (!first || (*first & kLongTagBits) != kLongTagBits) return first;
  TagNumber number = *first;
  for (std::size_t size = 1; size < sizeof(TagNumber); ++size) {
    const auto next = reader.u8();
    if (!next) break;
    number = number << 8 | *next;
    // DF AE 22 goes on after AE, whose top bit is set, and ends at 22 with 0xDFAE22. A tag still
    // unfinished at its eighth byte is refused.
    if ((*next & kMoreBit) == 0) return number;
  }
  return std::nullopt;
}

/// Beyond the usual forms, the reader may count no length bytes at all, meaning 0, or up to 127 of them.
std::optional<std::size_t> readLength(ByteReader& reader) {
  if (const auto usual = ber::readLength(reader)) return usual;
  // Reads the count byte again, so a failed `ber::readLength` must leave the reader where it
  // stood. A count byte of 80 gives no digits and so a length of 0.
  const auto count = reader.u8();
  const auto digits = count ? reader.bytes(*count & ~kMoreBit) : std::nullopt;
  if (!digits) return std::nullopt;
  std::size_t length = 0;
  for (const std::uint8_t digit : *digits) {
    length = length << 8 | digit;
    // Checked after each digit, so the length is bounded before the next shift. Leading zeros
    // pass, as in 85 00 00 00 00 05 for 5.
    if (length > reader.remaining()) return std::nullopt;
  }
  return length;
}

TLVList decodeLevel(ByteView bytes, int depth) {
  TLVList objects;
  ByteReader reader(bytes);
  // The depth does not change inside the loop: a level past the limit comes back empty at once,
  // and its parent still has the bytes in `rawData`.
  while (depth <= MPITLVParser::kMaxDepth) {
    const std::size_t tagStart = reader.position();
    const auto number = readTag(reader);
    if (!number || *number == kEndOfLevel) break;
    const std::size_t lengthStart = reader.position();
    const auto length = readLength(reader);
    const std::size_t valueStart = reader.position();
    const auto value = length ? reader.bytes(*length) : std::nullopt;
    if (!value) break;

    // These are the widths actually read: a length sent as 81 05 gives an `lLength` of 2, though
    // one byte would do.
    auto object =
        MPITLVObject::tlvObjectWithTag(MPITag(*number), lengthStart - tagStart, valueStart - lengthStart, *length);
    object.rawData = toBytes(*value);
    if (object.isConstructed()) object.constructedTLVObject = decodeLevel(*value, depth + 1);
    objects.push_back(std::move(object));
  }
  return objects;
}

}  // namespace

MPITLVObject MPITLVObject::tlvObjectWithTag(MPITag tag, std::size_t tLength, std::size_t lLength, std::size_t vLength) {
  return {tag, tLength, lLength, vLength};
}

MPITLVObject MPITLVObject::initWIthTag(TagNumber number, ByteView value) {
  MPITLVObject object{.tag = MPITag(number), .rawData = toBytes(value)};
  if (object.isConstructed()) object.constructedTLVObject = MPITLVParser::decodeWithBytes(value);
  // For a constructed tag the length is the sum of the decoded children, so bytes after the point
  // where decoding stopped do not count.
  object.initTLVLengthWithTag(number, object.isConstructed() ? object.constructedTLVLength() : value.size());
  return object;
}

MPITLVObject MPITLVObject::initWIthTag(TagNumber number, std::uint8_t byteValue) {
  MPITLVObject object{.tag = MPITag(number), .rawData = {byteValue}};
  object.initTLVLengthWithTag(number, 1);
  return object;
}

MPITLVObject MPITLVObject::initWIthTag(TagNumber number, TLVList construct) {
  MPITLVObject object{.tag = MPITag(number), .constructedTLVObject = std::move(construct)};
  // Walks the object's own list because `construct` has been moved from. With the single child 50
  // 01 41, `rawData` is just 41 while `vLength` is 3.
  for (const auto& child : object.constructedTLVObject) append(object.rawData, child.rawData);
  object.initTLVLengthWithTag(number, object.constructedTLVLength());
  return object;
}

bool MPITLVObject::isAvailableStringWithBytes(ByteView bytes) {
  return std::ranges::all_of(
      asText(bytes), [](char c) { return (c >= '!' && c <= '~') || kWhiteSpace.find(c) != std::string_view::npos; });
}

void MPITLVObject::initTLVLengthWithTag(TagNumber number, std::size_t valueLength) {
  tLength = tagSize(number);
  lLength = ber::encodeLength(valueLength).size();
  vLength = valueLength;
}

bool MPITLVObject::isConstructed() const {
  // Only the leading byte tells: 0xDFAE22 is shifted right by 16 to DF, which lacks the bit,
  // whereas its last byte, 22, has it and would mislead.
  const TagNumber leadingByte = tagID() >> 8 * (tagSize(tagID()) - 1);
  // The reader sends the card's answer to reset, which is plain bytes, under a tag that looks constructed.
  return (leadingByte & kConstructedBit) != 0 && tagID() != tag::kAnswerToReset;
}

std::string MPITLVObject::data() const { return isRawData() ? toHexUpper(rawData) : toText(rawData); }

std::size_t MPITLVObject::constructedTLVLength() const {
  std::size_t length = 0;
  for (const auto& child : constructedTLVObject) {
    length += child.tLength + child.lLength + (child.isConstructed() ? child.constructedTLVLength() : child.vLength);
  }
  return length;
}

std::string MPITLVObject::descriptionWithLevel(std::size_t level) const {
  std::string text = fmt::format("{}{:02X} ({})", indent(level), tagID(), tagNameWithTag(tag.tagDescription.tag));
  if (isConstructed()) {
    text += ":\n";
    for (const auto& child : constructedTLVObject) text += child.descriptionWithLevel(level + 1);
    return text;
  }
  text += " = " + toHexUpper(rawData);
  if (!isRawData()) text += fmt::format(" ({})", data());
  return text + "\n";
}

std::string MPITLVObject::outlineWithLevel(std::size_t level) const {
  std::string text = fmt::format(" [{}] tLength({}),tagID({:02X}),vLength({})", tagNameWithTag(tag.tagDescription.tag),
                                 tLength, tagID(), vLength);
  if (isConstructed()) {
    text = indent(level) + text + ":\n";
    for (const auto& child : constructedTLVObject) {
      // A constructed child indents its own line but a primitive one does not, so the parent does
      // it here.
      if (!child.isConstructed()) text += indent(level + 1);
      text += child.outlineWithLevel(level + 1);
    }
    return text;
  }
  text += fmt::format(",data[{}]", toHexUpper(rawData));
  if (!isRawData()) text += fmt::format(",text[{}]", data());
  return text + "\n";
}

namespace MPITLVParser {

TLVList decodeWithBytes(ByteView bytes) { return decodeLevel(bytes, 1); }

TLVList decodeWithBytes(ByteView bytes, std::size_t offset, std::size_t length) {
  return decodeWithBytes(slice(bytes, offset, length).value_or(ByteView{}));
}

Bytes encodeWithTLVObject(const MPITLVObject& object) {
  // Children, if there are any, are what gets written, and the parent's `rawData` is ignored. A
  // constructed object without children falls back to `rawData`, so a value that was nested too
  // deep to decode is still written whole.
  if (!object.isConstructed() || object.constructedTLVObject.empty()) {
    return encodeWithTag(object.tagID(), object.rawData);
  }
  return encodeWithTag(object.tagID(), encodeWithArray(object.constructedTLVObject));
}

Bytes encodeWithArray(std::span<const MPITLVObject> objects) {
  Bytes bytes;
  for (const auto& object : objects) append(bytes, encodeWithTLVObject(object));
  return bytes;
}

Bytes encodeWithTag(TagNumber number, ByteView value) {
  // Tag 9F02 with six value bytes becomes 9F 02 06, then the value.
  return ByteWriter{}.bigEndian(number, tagSize(number)).bytes(ber::encodeLength(value.size())).bytes(value).take();
}

}  // namespace MPITLVParser

}  // namespace tessaro::melvo
