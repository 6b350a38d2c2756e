// The BER-TLV data objects that commands and replies carry, and their codec.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/melvo/tags.h"

namespace tessaro::melvo {

struct MPITLVObject;
using TLVList = std::vector<MPITLVObject>;

struct MPITLVObject {
  /// An object with just these sizes and no value yet.
  static MPITLVObject tlvObjectWithTag(MPITag tag, std::size_t tLength, std::size_t lLength, std::size_t vLength);
  /// The value of a constructed tag is decoded into children.
  static MPITLVObject initWIthTag(TagNumber number, ByteView value);
  static MPITLVObject initWIthTag(TagNumber number, std::uint8_t byteValue);
  /// `rawData` becomes the children's values, without their tags and lengths.
  static MPITLVObject initWIthTag(TagNumber number, TLVList construct);

  /// Whether the bytes are all printable ASCII or white space.
  static bool isAvailableStringWithBytes(ByteView bytes);
  static bool isAvailableStringWithString(std::string_view text) { return isAvailableStringWithBytes(asBytes(text)); }
  static std::string_view tagNameWithTag(TagNumber number) { return melvo::tagNameWithTag(number); }

  /// Sets the three sizes to what the encoder would write.
  void initTLVLengthWithTag(TagNumber number, std::size_t valueLength);

  TagNumber tagID() const { return tag.tagDescription.tagID; }
  bool isConstructed() const;
  bool isRawData() const { return !isAvailableStringWithBytes(rawData); }
  /// The value as it stands if it is text, else in hexadecimal.
  std::string data() const;
  std::size_t fullLength() const { return tLength + lLength + vLength; }
  /// The children's sizes together.
  std::size_t constructedTLVLength() const;

  /// For people, a line for each object. They show every value, so keep them out of logs.
  std::string description() const { return descriptionWithLevel(0); }
  std::string descriptionWithLevel(std::size_t level) const;
  std::string outline() const { return outlineWithLevel(0); }
  std::string outlineWithLevel(std::size_t level) const;

  MPITag tag{0};
  /// The sizes of the tag, length and value fields.
  std::size_t tLength = 0;
  std::size_t lLength = 0;
  std::size_t vLength = 0;
  Bytes rawData;
  /// The children; a primitive object has none.
  TLVList constructedTLVObject;
};

namespace MPITLVParser {

inline constexpr int kMaxDepth = 32;

/// Tag 0F, a damaged object or nesting beyond `kMaxDepth` ends the level on which it stands; the rest is kept.
TLVList decodeWithBytes(ByteView bytes);
/// Empty for a range that is not all there.
TLVList decodeWithBytes(ByteView bytes, std::size_t offset, std::size_t length);

Bytes encodeWithTLVObject(const MPITLVObject& object);
Bytes encodeWithArray(std::span<const MPITLVObject> objects);
Bytes encodeWithTag(TagNumber number, ByteView value);

}  // namespace MPITLVParser

}  // namespace tessaro::melvo
