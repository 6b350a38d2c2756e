/*
 * Wraps commands in a prologue and a checksum, and cuts replies with the same frame out of a
 * stream. Bytes collect in the reader until next() finds a whole frame; one call returns at most
 * one message and keeps the rest.
 */
#include "tessaro/derarevi/pinpad/bluepad50/packet.h"

#include "tessaro/core/checksum.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/payment_settings.h"

namespace tessaro::derarevi {

namespace {

constexpr std::array<std::uint8_t, 2> kPrologue{0x01, 0x00};
constexpr std::size_t kStatusSize = 2;

}  // namespace

std::uint16_t Bluepad50Utils::getMessageCRCFromData(ByteView data) { return crc16(data, 0); }

std::optional<std::uint8_t> Bluepad50Utils::templateForFileIdentifier(std::string_view identifier) {
  const auto templates = paymentSettings().get().bluepad50Templates;
  const auto found = templates.find(identifier);
  return found == templates.end() ? std::nullopt : std::optional(found->second);
}

void Bluepad50Command::addBytes(std::span<const std::int64_t> numbers) {
  for (const std::int64_t number : numbers) addByte(static_cast<std::uint8_t>(number));
}

Bytes Bluepad50Command::getPacketData() const {
  ByteWriter packet;
  packet.bytes(kPrologue).bytes(message);
  return packet.u16be(Bluepad50Utils::getMessageCRCFromData(packet.view())).take();
}

Result<std::optional<Bytes>> Bluepad50FrameReader::next() {
  ByteReader reader(pending_);
  // A length of 3 makes an 11-byte frame, of which the CRC covers the first 9 and the message is
  // 7.
  const auto length = reader.skip(kPrologue.size() + kStatusSize) ? reader.u16be() : std::nullopt;
  if (!length || !reader.skip(*length)) return std::nullopt;
  const ByteView checked = ByteView(pending_).first(reader.position());
  const auto crc = reader.u16be();
  if (!crc) return std::nullopt;
  if (*crc != Bluepad50Utils::getMessageCRCFromData(checked)) {
    pending_.clear();
    return failWith(LibraryError::pinPadNotConnected);
  }
  // The message is copied first, because the view it comes from points into the buffer that the
  // next line replaces.
  Bytes message = toBytes(checked.subspan(kPrologue.size()));
  pending_ = toBytes(reader.rest());
  return message;
}

}  // namespace tessaro::derarevi
