// The data of the commands for old firmware, from the caller's arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tessaro/navok/engine/input.h"
#include "tessaro/navok/engine/old_firmware_engine.h"

namespace tessaro::navok::old_firmware {

/// The data behind the byte that begins most of the host's own requests.
Bytes request(ByteView data = {});

/// Fifteen bytes: amount, cashback, currency and transaction type.
Checked<Bytes> amountPayload(const Value& amount);

/// In seconds.
Checked<int> checkCardTimeout(const Value& settings);
Checked<Bytes> checkCardPayload(const Value& settings, int timeout);

Bytes startPayload(GlobalEmvEnum option);
Bytes startPayload(GlobalEmvEnum option, ByteView terminalTime, const std::optional<Bytes>& amount);

struct StartWithData {
  Bytes payload;
  Bytes terminalTime;
  int checkCardTimeout;
  /// For a reader that knows only the plain start.
  GlobalEmvEnum plainOption;
};
Checked<StartWithData> startWithData(const Value& settings, const std::optional<Bytes>& amount);

Bytes encryptPinPayload(std::string_view pin, std::string_view pan);
/// At least one, each with the total, its own number and up to 240 bytes.
Checked<std::vector<Bytes>> piecePayloads(ByteView data);

Bytes zoderPayload(std::string_view apdu);
Bytes zoderPayload(const ZoderBatchEntry& entry);
/// The first byte of the reader's answer says which of the two it answers.
inline constexpr std::uint8_t kZoderSingle = 0x1B;
inline constexpr std::uint8_t kZoderBatchItem = 0x21;

}  // namespace tessaro::navok::old_firmware
