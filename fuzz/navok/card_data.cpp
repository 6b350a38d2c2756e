// Track-data packets, TLV and mapping bytes. The input is also wrapped with good CRCs, to reach the inner fields.
#include <cstdlib>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/mapping_bytes.h"
#include "tessaro/navok/transport/tlv.h"
#include "tessaro/navok/transport/track_data.h"
#include "tessaro/platform/device/console.h"

using namespace tessaro;
using namespace tessaro::navok;

namespace {

// Sends one input through the card data decoders several times: raw, then inside three kinds of
// packet built around it, and at last through the TLV and mapping-byte readers. The first two
// bytes become flags, which pick the client and later fill header fields and mapping items; the
// rest is the payload. Where no condition is checked, only a crash or a sanitizer report counts as
// a failure.
constexpr std::string_view kKey = "0123456789ABCDEFFEDCBA9876543210";

Bytes withCrc(ByteWriter& writer) { return writer.u8(crc8(writer.view())).take(); }

void decode(ByteView packet, ClientCode client) {
  const auto card = decodeTrackDataPacketFormat(packet, client, kKey);
  // Equal answers mean that both keys are there or neither is. A decoded packet must name a format
  // or an error, but not both.
  if (card && card->contains("Error") == card->contains("formatID")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  platform::console::setSink([](std::string_view) {});
  ByteReader input({data, size});
  const std::uint16_t flags = input.u16be().value_or(0);
  const ClientCode client{flags % 14};
  const ByteView bytes = input.rest();

  decode(bytes, client);
  decode(withCrc(ByteWriter{}.u8(0x61).u8(bytes.size()).bytes(bytes)), client);
  // Zeros and the one CRC byte fill the plain text to a multiple of 8. With 10 bytes, 5 zeros and
  // the CRC make 16.
  const Bytes block = encryptCardData(withCrc(ByteWriter{}.bytes(bytes).fill(0, 7 - bytes.size() % 8)), kKey);
  decode(withCrc(ByteWriter{}.u8(0x60).fill(0, 2).u16be(block.size()).u16be(flags).bytes(block)), client);
  decode(withCrc(ByteWriter{}.u8(0x65).u8(flags & 1).fill(0, 3).u16be(block.size()).bytes(block)), client);

  const TlvDict items = convertTlvDataToDict(bytes);
  // Compares parsed items and not hex, so input that parses only in part is no failure.
  if (convertTlvHexStringToDict(convertTlvDictToHexString(items)) != items) std::abort();
  convertTlvHexStringToArrayOfDict(toHexUpper(bytes));
  decodeTlv(asText(bytes));
  decodeMappingByteCommandFormat(bytes, std::vector<MappedItem>(flags % 48, {"item", std::nullopt}));
  // The count is 0 to 47 and the value 0 to 15: flags of 0x5031 give 33 items with value 5.
  decodeMappingByteCommandFormat(bytes, std::vector<MappedItem>(flags % 48, {"item", flags >> 12}));
  return 0;
}
