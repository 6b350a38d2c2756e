/*
 * Builds the byte payloads of the requests to old firmware from loosely typed settings and hex
 * strings. Values are checked before anything is written, and a bad one comes back as a fault that
 * names it, so a caller never gets half a payload. Small helpers write the parts that several
 * requests share: the order fields, the combined start and the Zoder header. Multi-byte numbers go
 * out with the high byte first.
 */
#include "tessaro/navok/old_firmware/payloads.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/text.h"
#include "tessaro/navok/engine/reader_data.h"
#include "tessaro/navok/old_firmware/state.h"
#include "tessaro/navok/transport/conversions.h"

namespace tessaro::navok::old_firmware {
namespace {

using enum GlobalEmvEnum;

constexpr std::uint8_t kLeadByte = 0x10;
// The largest count that fits the single byte used for lengths, piece numbers and totals.
constexpr std::size_t kMaxCount = 0xFF;

// The range of the two-byte field it is sent in. The -1 that stands for a missing setting falls
// outside it.
bool isTimeout(int seconds) { return seconds >= 0 && seconds <= 0xFFFF; }

tl::unexpected<Fault> invalid(std::string_view what) {
  return refuseAndIdle(invalidInput, fmt::format("GlobalEmvEnum_ErrorType_InvalidInput: Invalid {}", what));
}

/// The order ID and the random number, each behind a length byte.
Checked<Bytes> orderFields(const Value& settings) {
  const std::string randomNumber = textOf(settings["randomNumber"]).value_or("");
  const std::string orderId = textOf(settings["orderID"]).value_or("");
  const auto fits = [](const std::string& hex) { return hex.size() % 2 == 0 && hex.size() / 2 <= kMaxCount; };
  if (!fits(randomNumber)) return invalid("hex format 1");
  if (!fits(orderId)) return invalid("hex format 2");
  ByteWriter writer;
  for (const std::string& hex : {orderId, randomNumber}) writer.u8(hex.size() / 2).bytes(hexStringToBytes(hex));
  return writer.take();
}

std::uint8_t optionByte(GlobalEmvEnum option) { return option == emvOption1 ? 1 : 0; }

// Returns the writer rather than the bytes, so that startWithData can append its timeouts and
// order fields. The byte after the time says whether an amount follows.
ByteWriter combinedStart(std::uint8_t option, ByteView terminalTime, const std::optional<Bytes>& amount) {
  ByteWriter writer;
  writer.u8(kLeadByte).u8(option).bytes(terminalTime).u8(amount ? 1 : 0);
  if (amount) writer.bytes(*amount);
  return writer;
}

Bytes zoderRequest(std::uint8_t kind, ByteView data) {
  return ByteWriter{}.u8(kLeadByte).u8(kind).u8(0xFF).u16be(0).u16be(data.size()).bytes(data).take();
}

}  // namespace

Bytes request(ByteView data) { return ByteWriter{}.u8(kLeadByte).bytes(data).take(); }

Checked<int> checkCardTimeout(const Value& settings) {
  const int seconds = intOf(settings["checkCardTimeout"]).value_or(kDefaultCheckCardTimeout);
  if (isTimeout(seconds)) return seconds;
  return refuseAndIdle(inputValueOutOfRange, fmt::format("{}: timeout is out of range.", kValueOutOfRange));
}

// Expects a timeout that checkCardTimeout has accepted; 60 is sent as 00 3C. A fault in the order
// fields is passed on unchanged.
Checked<Bytes> checkCardPayload(const Value& settings, int timeout) {
  return orderFields(settings).map(
      [timeout](const Bytes& order) { return ByteWriter{}.u8(kLeadByte).u16be(timeout).bytes(order).take(); });
}

Bytes startPayload(GlobalEmvEnum option) { return {kLeadByte, optionByte(option)}; }

Bytes startPayload(GlobalEmvEnum option, ByteView terminalTime, const std::optional<Bytes>& amount) {
  return combinedStart(optionByte(option), terminalTime, amount).take();
}

Checked<StartWithData> startWithData(const Value& settings, const std::optional<Bytes>& amount) {
  constexpr int kLastOption = 3;
  constexpr std::uint8_t kTimeoutsFollow = 0x01;
  constexpr std::array kTimeoutsAsChecked{"checkCardTimeout", "setAmountTimeout", "selectApplicationTimeout",
                                          "onlineProcessTimeout", "finalConfirmTimeout"};
  // The order on the wire, with the first two swapped against the list above. That list only
  // decides which setting an error names when several are bad.
  constexpr std::array kTimeoutsAsSent{"setAmountTimeout", "checkCardTimeout", "selectApplicationTimeout",
                                       "onlineProcessTimeout", "finalConfirmTimeout"};
  // Without a default, all five timeouts are mandatory here, unlike in checkCardTimeout.
  const auto seconds = [&](std::string_view key) { return intOf(settings[key]).value_or(-1); };

  const auto time = terminalTimeBytes(textOf(settings["terminalTime"]).value_or(""));
  if (!time) return invalid("terminalTime");
  for (const char* key : kTimeoutsAsChecked) {
    if (!isTimeout(seconds(key))) return invalid(key);
  }
  const auto order = orderFields(settings);
  if (!order) return tl::unexpected(order.error());
  const int option = intOf(settings["emvOption"]).value_or(0);
  if (option < 0 || option > kLastOption) return invalid("emvOption");

  ByteWriter writer = combinedStart(option, *time, amount);
  writer.u8(kTimeoutsFollow);
  for (const char* key : kTimeoutsAsSent) writer.u16be(seconds(key));
  // Options 2 and 3 have no plain equivalent and fall back to emvOption0.
  return StartWithData{.payload = writer.bytes(*order).take(),
                       .terminalTime = *time,
                       .checkCardTimeout = seconds("checkCardTimeout"),
                       .plainOption = option == 1 ? emvOption1 : emvOption0};
}

// Each length byte counts the digits before padding, since padded zeros look like real ones: PIN
// 1234 becomes 04 12 34 00 00 00 00.
Bytes encryptPinPayload(std::string_view pin, std::string_view pan) {
  constexpr std::size_t kPanDigits = 20;
  constexpr std::size_t kPinDigits = 12;
  ByteWriter writer;
  writer.u8(pan.size()).bytes(hexStringToBytes(padRight(pan, kPanDigits, '0')));
  writer.u8(pin.size()).bytes(hexStringToBytes(padRight(pin, kPinDigits, '0')));
  return request(writer.view());
}

Checked<std::vector<Bytes>> piecePayloads(ByteView data) {
  constexpr std::size_t kPieceSize = 240;
  // Rounds up, so 241 bytes make two pieces, of 240 and 1. Empty data still makes one piece, and
  // 61200 bytes are the most that 255 pieces can hold.
  const std::size_t total = std::max<std::size_t>((data.size() + kPieceSize - 1) / kPieceSize, 1);
  if (total > kMaxCount) {
    return refuseAndIdle(invalidDataFormat,
                         "GlobalEmvEnum_ErrorType_InvalidInput_InvalidDataFormat: Data is too long.");
  }
  std::vector<Bytes> payloads;
  for (std::size_t number = 1; number <= total; ++number) {
    const ByteView piece = data.first(std::min(kPieceSize, data.size()));
    data = data.subspan(piece.size());
    payloads.push_back(ByteWriter{}.u8(kLeadByte).u8(total).u8(number).bytes(piece).take());
  }
  return payloads;
}

Bytes zoderPayload(std::string_view apdu) { return zoderRequest(kZoderSingle, hexStringToBytes(apdu)); }

Bytes zoderPayload(const ZoderBatchEntry& entry) {
  ByteWriter item;
  item.u8(hexStringToUnsignedChar(entry.encryptionKeyIndex));
  item.bytes(hexStringToBytes(entry.dateTime)).bytes(hexStringToBytes(entry.apdu));
  return zoderRequest(kZoderBatchItem, item.view());
}

}  // namespace tessaro::navok::old_firmware
