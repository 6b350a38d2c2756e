/*
 * Answers framed commands as a pin pad would and records what it was sent. didReceive() gathers
 * bytes until a packet is whole, checks its CRC, and sends either the scripted reply or the one
 * that answer() picks by command code. File loading is spread over three commands, which share
 * loadingTemplate_ and loading_.
 */
#include "sim/derarevi/bluepad50.h"

#include <utility>

#include "sim/kit/oracle.h"

namespace tessaro::sim {

namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kCrcSize = 2;

/// Over a whole good packet it gives 0.
std::uint16_t xmodem(ByteView bytes) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : bytes) {
    crc ^= byte << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? crc << 1 ^ 0x1021 : crc << 1;
  }
  return crc;
}

}  // namespace

Bluepad50Pad::Bluepad50Pad()
    : Accessory({.name = "DBP0417", .manufacturer = "Datecs", .protocolStrings = {"com.datecs.pinpad"}}) {}

Bytes Bluepad50Pad::frame(ByteView data, std::uint16_t status) {
  ByteWriter reply;
  // The status sits where a command has its code. With no data the reply is 01 00 90 00 00 00 and
  // the CRC.
  reply.u8(0x01).u8(0x00).u16be(status).u16be(data.size()).bytes(data);
  return reply.u16be(xmodem(reply.view())).take();
}

void Bluepad50Pad::answerNextWith(Bytes bytes) {
  perform([&] { scripted_ = std::move(bytes); });
}

void Bluepad50Pad::didReceive(const std::string& /*protocol*/, ByteView bytes) {
  append(pending_, bytes);
  while (pending_.size() >= kHeaderSize) {
    // Bytes 6 and 7 hold the data length: 00 05 makes a packet of 8 + 5 + 2 = 15 bytes. An
    // incomplete one stays in pending_ for the next call.
    const auto whole = slice(pending_, 0, kHeaderSize + (pending_[6] << 8 | pending_[7]) + kCrcSize);
    if (!whole) return;
    const Bytes& packet = seen_.packets.emplace_back(toBytes(*whole));
    pending_.erase(pending_.begin(), pending_.begin() + std::ssize(packet));
    if (xmodem(packet) == 0) {
      // A scripted reply bypasses answer(), so the command shows or loads nothing. A packet with a
      // bad CRC does not use it up.
      send(scripted_ ? *std::exchange(scripted_, std::nullopt) : answer(packet));
    } else {
      ++seen_.badCrcs;
    }
  }
}

Bytes Bluepad50Pad::answer(ByteView packet) {
  const ByteView data = packet.subspan(kHeaderSize, packet.size() - kHeaderSize - kCrcSize);
  switch (packet[2] << 8 | packet[3]) {
    case 0xD101:  // Information
      return frame(hex("E1 03 C1 01 00"));
    case 0xD2D0:  // Key status
      return frame(hex("E1 03 C1 01 04"));
    case 0xD103:  // Clock
      return frame(data.empty() ? hex("E1 0C 9A 04 20191220 9F21 03 143005") : Bytes{});
    case 0xD102:
      display(data);
      break;
    case 0x00A4:  // Start of a file
      loadingTemplate_ = data[0];
      loading_.clear();
      break;
    case 0x00D6:  // A piece of it
      // The offset is spread over two header bytes and the first data byte: 00 01 02 means 258.
      // Resizing to it keeps what came before and drops anything beyond.
      loading_.resize(packet[4] << 16 | packet[5] << 8 | data[0]);
      append(loading_, data.subspan(1));
      ++seen_.fileWrites;
      break;
    case 0x00D7:  // Its end
      seen_.files[loadingTemplate_] = loading_;
      break;
    default:
      return frame({}, 0x9F01);
  }
  return frame({});
}

void Bluepad50Pad::display(ByteView entries) {
  seen_.displayedRows.clear();
  ByteReader reader(entries);
  while (const auto length = reader.u16be()) {
    // The length counts the terminator, so 6 means five bytes of text.
    seen_.displayedRows.push_back(toBytes(reader.bytes(*length - 1).value_or(ByteView{})));
    reader.skip(3);  // The terminator, the column and the row
  }
}

}  // namespace tessaro::sim
