// The packets in which a reader reports a swiped card.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/transport/messages.h"

namespace tessaro::navok {

/// The fields of the card as texts ("PANLength" is a number), under the keys that the application gets them by. A
/// damaged packet gives "Error" alone, and one of an unknown format nothing. `cardDataKey` is hexadecimal.
std::optional<Value::Map> decodeTrackDataPacketFormat(ByteView packet, ClientCode client, std::string_view cardDataKey);

/// For a packet of any other format, only "formatID".
Value::Map decodeTrackDataPacketFormat_0x65(ByteView packet, std::string_view cardDataKey);

/// Triple-DES in CBC mode from zeros. Empty for a partial block, or without a key.
Bytes decryptCardData(ByteView data, std::string_view cardDataKey);
Bytes encryptCardData(ByteView data, std::string_view cardDataKey);

}  // namespace tessaro::navok
