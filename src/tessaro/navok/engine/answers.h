// From the TLV data of a reader's message to the events that it causes. Nothing here knows the engine's state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tessaro/navok/engine/callback.h"
#include "tessaro/navok/engine/commands.h"
#include "tessaro/navok/transport/tlv.h"

namespace tessaro::navok {

using Callbacks = std::vector<Callback>;

/// The events of every message whose meaning lies in its data alone; none for any other.
Callbacks decodeAnswer(Command message, ByteView data);

/// `trackPacket` is the transport's reading of the message's track packet, if there is one of a known format.
Callbacks decodeCheckCardResult(const TlvDict& items, const std::optional<Value::Map>& trackPacket);
Value::Map decodeDeviceInfo(const TlvDict& items);
std::vector<std::string> decodeApplicationNames(const TlvDict& items);
/// The reader's complaint about the input of a command, if it has one.
std::optional<std::string> decodeInputError(const TlvDict& items);
/// `missing` if the message names no mode.
GlobalEmvEnum decodeCheckCardMode(const TlvDict& items);
/// Status tags say "00" for success.
bool isSuccess(const TlvDict& items, bool ifAbsent);

}  // namespace tessaro::navok
