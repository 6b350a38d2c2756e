// BER-TLV data as the PIN pads send and take it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/xml_client/values.h"

namespace tessaro::derarevi {

struct TlvDataObject {
  std::string tag;  ///< Lower-case hexadecimal, without a prefix.
  Bytes value;

  bool operator==(const TlvDataObject&) const = default;
};

/// A node of a tree. A constructed tag has children and no value.
struct CCTlv {
  /// The reference that these return is good until the next child is added.
  CCTlv& addChild(CCTlv child);
  CCTlv& addChildWithTagId(std::int32_t childTagId, std::optional<Bytes> childValue = std::nullopt);

  bool operator==(const CCTlv&) const = default;

  std::int32_t tagId = 0;  ///< The tag's bytes as a big-endian number.
  std::optional<Bytes> value;
  std::vector<CCTlv> children;
  std::int32_t headerLength = 0;  ///< Filled in by the codec, as is `valueLength`.
  std::int32_t valueLength = 0;
};

namespace TlvUtils {

struct TagField {
  std::string tag;
  std::size_t numBytes = 0;
};

struct LengthField {
  std::int32_t length = 0;
  std::size_t numBytes = 0;
};

using TagValues = std::map<std::string, Bytes, std::less<>>;

struct IccTagsAndValues {
  std::vector<CEXIccTag> iccTags;
  TagValues dataObjects;
};

/// The tag at the start of the bytes, or nothing if it is cut off.
std::optional<TagField> getTag(ByteView bytes);
/// The length at the start of the bytes, or nothing if it is cut off or does not fit in 31 bits.
std::optional<LengthField> getLength(ByteView bytes);
Bytes lenghToBytes(std::size_t length);

/// In lower case.
std::string bytesToHex(ByteView bytes);
/// Nothing for an odd length. A pair that is not hexadecimal gives the byte 0.
std::optional<Bytes> hexToBytes(std::string_view text);
std::uint8_t asciiToHex(char high, char low);

/// The walk behind all four: it does not descend into constructed tags, leaves out empty elements and ends at the
/// first element that does not fit.
std::vector<TlvDataObject> extractTlvDataObjects(ByteView bytes);
/// Of elements with the same tag, the last one counts.
TagValues extractTagValues(ByteView bytes);
/// With "0x" before each tag.
std::vector<CEXIccTag> extractIccTags(ByteView bytes);
IccTagsAndValues extractIccTagsAndTagValues(ByteView bytes);

/// Tag, length and value. A text that is absent or of odd length gives no bytes.
Bytes tagToDataObject(const CEXIccTag& tag);

}  // namespace TlvUtils

}  // namespace tessaro::derarevi
