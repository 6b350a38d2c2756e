// The dictionaries in which the application gets a reader's fields, the card's above all.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "tessaro/core/value.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {

struct NamedField {
  enum Form { hex, ascii, decimalText, flag };

  std::string_view key;
  std::string_view tag;
  Form form = hex;
};

/// Sets the key of each field whose tag is present. Of two fields with one key, the later wins.
void copyFields(const TlvDict& items, std::span<const NamedField> fields, Value::Map& to);

/// The card of a check-card result. A track packet that could not be read contributes nothing.
Value::Map decodeCardData(const TlvDict& items, const std::optional<Value::Map>& trackPacket);

}  // namespace tessaro::navok
