/*
 * Builds command data as a chain of tag, length and value items, and translates between tag ids
 * and names. The typed methods turn their value into bytes or hex text and end in bytes(), which
 * appends to the shared buffer. Their optional arguments let callers pass dictionary lookups
 * straight through.
 */
#include "tessaro/navok/engine/tlv_writer.h"

#include <fmt/format.h>

#include <algorithm>

#include "tessaro/core/ber.h"
#include "tessaro/navok/engine/input.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {

// The tag is hex text and becomes raw bytes; the length is counted from the value, so callers
// never supply it.
TlvWriter& TlvWriter::bytes(tag::Tag tag, ByteView value) {
  data_.bytes(hexStringToBytes(tag)).bytes(ber::encodeLength(value.size())).bytes(value);
  return *this;
}

TlvWriter& TlvWriter::hex(tag::Tag tag, std::optional<std::string_view> value) {
  return value ? bytes(tag, hexStringToBytes(*value)) : *this;
}

TlvWriter& TlvWriter::byte(tag::Tag tag, std::optional<int> value) {
  return value ? bytes(tag, Bytes{static_cast<std::uint8_t>(*value)}) : *this;
}

TlvWriter& TlvWriter::twoBytes(tag::Tag tag, int value) { return bytes(tag, convertIntTo2ByteData(value)); }

TlvWriter& TlvWriter::flag(tag::Tag tag, std::optional<bool> value) {
  return value ? byte(tag, *value ? 1 : 0) : *this;
}

// Reading the padded decimal text as hex packs two digits into each byte.
TlvWriter& TlvWriter::seconds(tag::Tag tag, std::optional<int> value) {
  return value ? hex(tag, fmt::format("{:04}", *value)) : *this;
}

TlvWriter& TlvWriter::index(tag::Tag tag, int value) { return hex(tag, fmt::format("{:02}", value)); }

TlvWriter& TlvWriter::pin(std::string_view digits) {
  return hex(tag::kPinBlock, convertIntToByteString_OneDigitToOneByte(digits));
}

// The mode becomes a bit: 0, 1 and 2 give 1, 2 and 4. Mode 5 gives 3, the swipe and insert bits
// together.
TlvWriter& TlvWriter::checkCardMode(std::optional<int> mode) {
  constexpr int kSwipeOrInsert = 0b011;
  if (!mode) return *this;
  return byte(tag::kCheckCardMode, *mode >= 0 && *mode <= 2 ? 1 << *mode : kSwipeOrInsert);
}

TlvWriter& TlvWriter::largestBlock() {
  constexpr int kLargestBlock = 1000;
  return twoBytes(tag::kMaxDeviceTransmitBlockSize, kLargestBlock);
}

TlvWriter& TlvWriter::keySelection(const Value& data) {
  hex(tag::kEncPinKey, textOf(data["encPinKey"]));
  hex(tag::kEncDataKey, textOf(data["encDataKey"]));
  return hex(tag::kEncMacKey, textOf(data["encMacKey"]));
}

TlvWriter& TlvWriter::orderAndKeys(const Value& data) {
  hex(tag::kOrderID, textOf(data["orderID"]));
  hex(tag::kRandomNumber, textOf(data["randomNumber"]));
  return keySelection(data);
}

// Adds neither tag nor length, so the input must consist of whole items.
TlvWriter& TlvWriter::items(ByteView encoded) {
  data_.bytes(encoded);
  return *this;
}

std::string_view getTagIdByTagName(std::string_view name) {
  if (const auto tagID = customTagByName(name)) return *tagID;
  platform::console::write(fmt::format("ERROR - Tag Mapping Error - TagName: {}", name));
  return {};
}

std::string_view getTagNameByTagID(std::string_view tagID) {
  const auto tags = getCustomTagDict();
  const auto found = std::ranges::find(tags, tagID, &CustomTag::tag);
  return found == tags.end() ? std::string_view() : found->name;
}

// Tags without a name share the empty key, where the last value stays.
Value::Map getTlvDictWithKeyName(const TlvDict& items) {
  Value::Map named;
  for (const TlvItem& item : items) named[std::string(getTagNameByTagID(item.tag))] = item.value;
  return named;
}

}  // namespace tessaro::navok
