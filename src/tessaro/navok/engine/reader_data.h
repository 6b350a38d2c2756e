// Values that readers of either firmware send or expect in the same form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"
#include "tessaro/navok/engine/capk.h"
#include "tessaro/navok/engine/global_emv_enum.h"

namespace tessaro::navok {

/// Nothing for a code that readers do not define.
std::optional<GlobalEmvEnum> transactionResultOf(int readerCode);

/// The reader's own byte, not EMV's, for the API's transaction types 0 to 8.
std::optional<std::uint8_t> transactionTypeByte(int transactionType);

/// Twelve digits, yyMMddHHmmss, as six binary (not BCD) bytes. Nothing for any other text.
std::optional<Bytes> terminalTimeBytes(std::string_view digits);

/// The battery converter's reading in volts, with three decimals.
std::string batteryLevelOf(std::uint32_t reading);
/// "0" to "100"; "0" for text that is no voltage.
std::string batteryVoltageToPercentage(std::string_view volts);

/// A decoded track packet as the application gets it: without the second spellings, the service code in three digits.
Value::Map cleanedTrackData(Value::Map decodedPacket);

/// Tag C4 of the card's TLV data without its filler "F"; empty if there is none.
std::string maskedCardNumberOf(std::string_view tlv);

// The answers to key and report requests, from the TLV data as hexadecimal text.
std::vector<CAPK> parseCAPKList(std::string_view tlv);
std::optional<CAPK> parseCAPKDetail(std::string_view tlv);
std::string parseCAPKLocation(std::string_view tlv);
/// Application index to application identifier.
Value::Map parseEmvReportList(std::string_view tlv);

}  // namespace tessaro::navok
