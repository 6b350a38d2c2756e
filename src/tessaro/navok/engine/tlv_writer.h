// Building the TLV data of a command, and the readable names of its tags.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/tags.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {

/// Appends items in the order of the calls. An absent value adds no item.
class TlvWriter {
 public:
  TlvWriter& bytes(tag::Tag tag, ByteView value);
  TlvWriter& hex(tag::Tag tag, std::optional<std::string_view> value);
  /// The number's low 8 bits.
  TlvWriter& byte(tag::Tag tag, std::optional<int> value);
  /// The number's low 16 bits, high byte first.
  TlvWriter& twoBytes(tag::Tag tag, int value);
  TlvWriter& flag(tag::Tag tag, std::optional<bool> value);
  /// Decimal digits, two to a byte: 120 seconds are 01 20, index 12 is 12.
  TlvWriter& seconds(tag::Tag tag, std::optional<int> value);
  TlvWriter& index(tag::Tag tag, int value);
  /// One byte for each decimal digit.
  TlvWriter& pin(std::string_view digits);
  /// Modes 0, 1 and 2 are swipe, insert and tap; any other is swipe or insert.
  TlvWriter& checkCardMode(std::optional<int> mode);
  /// Tells the reader how large a block it may send.
  TlvWriter& largestBlock();
  /// The dictionary's "encPinKey", "encDataKey" and "encMacKey".
  TlvWriter& keySelection(const Value& data);
  /// The dictionary's "orderID" and "randomNumber", then its key selection.
  TlvWriter& orderAndKeys(const Value& data);
  /// Items that are already encoded.
  TlvWriter& items(ByteView encoded);

  Bytes take() { return data_.take(); }

 private:
  ByteWriter data_;
};

/// Both give empty text for what the readers' tag table lacks; an unknown name is logged.
std::string_view getTagIdByTagName(std::string_view name);
std::string_view getTagNameByTagID(std::string_view tagID);
/// The values under their tags' names.
Value::Map getTlvDictWithKeyName(const TlvDict& items);

}  // namespace tessaro::navok
