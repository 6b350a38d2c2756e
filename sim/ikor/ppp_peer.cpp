/*
 * Speaks one end of PPP over plain bytes. Incoming bytes are unescaped and collected up to a flag,
 * checked, and split into protocol and information; then IP goes to its callback and requests are
 * answered at once. Outgoing packets pass through `frame`, which does the reverse. The unfinished
 * frame and the escape state are kept between calls, so the input may be cut anywhere.
 */
#include "sim/ikor/ppp_peer.h"

#include <utility>

#include "sim/kit/oracle.h"

namespace tessaro::sim {
namespace {

constexpr std::uint8_t kRequest = 1;
constexpr std::uint8_t kAck = 2;
constexpr std::uint8_t kNak = 3;

/// Bit by bit, as RFC 1662 defines it.
std::uint16_t checkSequence(ByteView bytes) {
  unsigned crc = 0xFFFF;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = crc >> 1 ^ (crc % 2 == 1 ? 0x8408 : 0);
  }
  return static_cast<std::uint16_t>(~crc);
}

}  // namespace

Bytes PppPeer::frame(const PppPacket& packet) const {
  ByteWriter plain;
  // A compressed IP frame starts with the single byte 21 instead of FF 03 00 21. The control
  // protocols keep the long form.
  if (options_.compresses && packet.protocol == kIp) {
    plain.u8(kIp);
  } else {
    plain.u16be(0xFF03).u16be(packet.protocol);
  }
  plain.bytes(packet.information);
  // Covers all bytes before it, and is computed before escaping.
  plain.u16le(checkSequence(plain.view()));

  Bytes framed{0x7E};
  for (const std::uint8_t byte : plain.view()) {
    // Escaping flips one bit: 7E becomes 7D 5E, and 03 becomes 7D 23.
    const bool needsEscape = byte < 0x20 || byte == 0x7D || byte == 0x7E;
    if (needsEscape) framed.push_back(0x7D);
    framed.push_back(needsEscape ? byte ^ 0x20 : byte);
  }
  framed.push_back(0x7E);
  return framed;
}

void PppPeer::receive(ByteView bytes) {
  for (const std::uint8_t byte : bytes) {
    if (byte == 0x7E) {
      // A flag both ends a frame and starts the next. Two in a row give an empty frame, which
      // `takeFrame` drops.
      takeFrame(std::exchange(pending_, {}));
    } else if (byte != 0x7D) {
      pending_.push_back(isEscaped_ ? byte ^ 0x20 : byte);
    }
    isEscaped_ = byte == 0x7D;
  }
}

void PppPeer::takeFrame(const Bytes& frame) {
  if (frame.size() < 4) return;
  const ByteView body = ByteView(frame).first(frame.size() - 2);
  // The check sequence arrives low byte first.
  if (checkSequence(body) != (frame[body.size()] | frame.back() << 8)) return;
  frames.push_back(frame);

  ByteReader reader(body);
  if (reader.peek() == 0xFF) reader.skip(2);
  // The long form of any protocol used here starts with another byte than 0x21, so that value
  // marks the one-byte form.
  const auto protocol = static_cast<std::uint16_t>(reader.bigEndian(reader.peek() == kIp ? 1 : 2).value_or(0));
  const ByteView information = reader.rest();
  // A real terminal has no room for more than it announced.
  if (information.size() > options_.mru) return;
  if (protocol == kIp && onIpPacket) return onIpPacket(information);
  heard.push_back({protocol, toBytes(information)});
  if (options_.negotiates && protocol != kIp && information.size() >= 4) {
    negotiate(protocol, information[0], information[1], information.subspan(4));
  }
}

void PppPeer::negotiate(std::uint16_t protocol, std::uint8_t code, std::uint8_t id, ByteView data) {
  // The phone's answers to this end's requests are not waited for, and nothing is sent again.
  if (code != kRequest) return;
  if (protocol == kLcp) {
    ByteWriter options;
    // Each option is a type, a length that includes these two bytes, and a value: an MRU of 1500
    // gives 01 04 05 DC. C023 asks the phone to log on with PAP.
    options.u16be(0x0104).u16be(options_.mru).bytes(hex("0206 00000000  0304 C023  0506 12345678"));
    if (options_.compresses) options.bytes(hex("0702 0802"));
    sendControl(kLcp, kAck, id, data);
    sendControl(kLcp, kRequest, 1, options.view());
  } else if (protocol == kPap) {
    ByteWriter expected;
    // Each text follows its length in one byte, so "ab" is 02 61 62.
    for (const std::string& text : {options_.user, options_.password}) expected.bigEndian(text.size(), 1).text(text);
    sendControl(kPap, equal(data, expected.view()) ? kAck : kNak, id, Bytes{0});
  } else if (protocol == kIpcp) {
    // The address, and after it the name servers if the phone asks for them.
    const Bytes offer = hex("0306 0A000002  8106 0A000035  8306 0A000036");
    // Cut to the length of the request: 6 bytes ask for the address alone, 18 for both name
    // servers too. A request with other values gets the right ones in a Nak, and is acknowledged
    // once the phone repeats it with them.
    const ByteView answer = ByteView(offer).first(std::min(offer.size(), data.size()));
    sendControl(kIpcp, equal(data, answer) ? kAck : kNak, id, answer);
    if (equal(data, answer)) sendControl(kIpcp, kRequest, 1, hex("0306 0A000001"));
  }
}

void PppPeer::sendControl(std::uint16_t protocol, std::uint8_t code, std::uint8_t id, ByteView data) const {
  // The length counts its own four-byte header, so one byte of data gives 5.
  send({protocol, ByteWriter{}.u8(code).u8(id).bigEndian(4 + data.size(), 2).bytes(data).take()});
}

}  // namespace tessaro::sim
