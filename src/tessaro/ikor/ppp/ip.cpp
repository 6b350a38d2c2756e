/*
 * Builds and checks IPv4 packets and deals with ICMP. A received packet is parsed first, and an
 * ICMP one then goes to icmp_handler, which answers an echo request itself and turns an error
 * message about our own traffic into a notice for the caller. Echo replies and unreachable
 * messages share icmp_Reply, which fills in the checksum and uses Ip::send. Checksum fields are
 * written as 0, summed, and then overwritten.
 */
#include "tessaro/ikor/ppp/ip.h"

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kVersionAndHeaderLength = 0x45;
constexpr std::uint8_t kTimeToLive = 254;
constexpr std::size_t kHeaderChecksumOffset = 10;

constexpr std::size_t kIcmpChecksumOffset = 2;
constexpr std::size_t kIcmpHeaderSize = 8;
// A header of 20 bytes without options, and the first 8 bytes after it, which hold the ports.
constexpr std::size_t kQuoteSize = 28;
// Added to the ICMP code, so code 3 gives error 53; 0 remains for notices without an error code.
constexpr int kFirstIcmpError = 50;

struct ReadHeader {
  IpHeader fields;
  std::size_t size;
  std::size_t totalLength;
};

// Checks just that the header is there in full. The total length and checksum are left to parse,
// because the packet quoted in an ICMP message is cut short and would fail the length test.
std::optional<ReadHeader> readHeader(ByteView bytes) {
  // The low four bits count words of 4 bytes, so 0x45 gives 20.
  const std::size_t size = bytes.empty() ? 0 : 4 * (bytes[0] & 0x0F);
  if (size < kIpHeaderSize || size > bytes.size()) return std::nullopt;
  ByteReader reader(bytes.subspan(1));
  ReadHeader header{.size = size};
  header.fields.typeOfService = *reader.u8();
  header.totalLength = *reader.u16be();
  reader.skip(5);  // Identification, fragment and time to live.
  header.fields.protocol = static_cast<IpProtocol>(*reader.u8());
  reader.skip(2);  // Checksum.
  header.fields.source = *reader.u32be();
  header.fields.destination = *reader.u32be();
  return header;
}

}  // namespace

std::uint16_t IpHeader::sumWith(ByteView payload) const {
  ByteWriter pseudoHeader;
  // These 12 bytes are an even number, so the sum can go on into the payload without shifting its
  // 16-bit words.
  pseudoHeader.u32be(source).u32be(destination).u16be(static_cast<std::uint8_t>(protocol)).bigEndian(payload.size(), 2);
  return inchksum(payload, inchksum(pseudoHeader.view()));
}

std::optional<IpPacket> IpPacket::parse(ByteView bytes) {
  const auto header = readHeader(bytes);
  // Bytes beyond the total length are padding: of 60 bytes with a total length of 40, the last 20
  // are left out.
  if (!header || header->totalLength < header->size || header->totalLength > bytes.size()) return std::nullopt;
  if (inchksum(bytes.first(header->size)) != kSoundSum) return std::nullopt;
  const ByteView whole = bytes.first(header->totalLength);
  return IpPacket{header->fields, whole, whole.subspan(header->size)};
}

// Stores the complement, high byte first: a sum of 0x1234 becomes 0xED 0xCB.
void storeChecksum(Bytes& bytes, std::size_t offset, std::uint16_t sum) {
  bytes[offset] = static_cast<std::uint8_t>(~sum >> 8);
  bytes[offset + 1] = static_cast<std::uint8_t>(~sum);
}

bool Ip::send(const IpHeader& header, ByteView payload) {
  ByteWriter writer;
  writer.u8(kVersionAndHeaderLength).u8(header.typeOfService).bigEndian(kIpHeaderSize + payload.size(), 2);
  // ICMP packets are numbered by a counter of their own.
  writer.u16be(header.protocol == IpProtocol::icmp ? nextIcmpId_++ : ++lastId_).u16be(0);
  writer.u8(kTimeToLive).u8(static_cast<std::uint8_t>(header.protocol)).u16be(0);
  Bytes packet = writer.u32be(header.source).u32be(header.destination).take();
  // Summed before the payload is appended, because the IP checksum covers the header alone.
  storeChecksum(packet, kHeaderChecksumOffset, inchksum(packet));
  append(packet, payload);
  return link_ && link_->pkt_send(packet);
}

std::optional<IcmpNotice> Ip::icmp_handler(const IpPacket& packet) {
  const ByteView message = packet.payload;
  if (!addresses_.isOurs(packet.destination) || message.size() < kIcmpHeaderSize || inchksum(message) != kSoundSum) {
    return std::nullopt;
  }
  const auto type = static_cast<IcmpType>(message[0]);
  const std::uint8_t code = message[1];
  // The body starts right after the checksum, so an echo reply returns the identifier and sequence
  // number unchanged.
  const ByteView body = message.subspan(kIcmpChecksumOffset + 2);
  if (type != IcmpType::echoRequest) return noticeOf(type, code, ByteReader(body));
  icmp_Reply(packet,
             ByteWriter{}.u8(static_cast<std::uint8_t>(IcmpType::echoReply)).u8(code).u16be(0).bytes(body).take());
  return std::nullopt;
}

std::optional<IcmpNotice> Ip::noticeOf(IcmpType type, std::uint8_t code, ByteReader body) const {
  // The handler has made sure of 8 bytes, so these four are there. They matter for a redirect
  // alone, where they name the new gateway.
  const Address gateway = *body.u32be();
  const ByteView quote = body.rest();
  const auto quoted = readHeader(quote);
  const auto ports = quoted ? slice(quote, quoted->size, 4) : std::nullopt;
  // A notice makes sense just for a packet that we sent, so the quoted source must be local.
  if (!ports || !addresses_.is_local_addr(quoted->fields.source)) return std::nullopt;

  const bool isTcp = quoted->fields.protocol == IpProtocol::tcp;
  // The XOR leaves the bits that differ; under a mask of 0xFFFFFE00, a difference in the low nine
  // bits does not count.
  const bool isOnSubnet = ((gateway ^ addresses_.my_ip_addr) & addresses_.sin_mask) == 0;
  const bool hasErrorCode =
      (type == IcmpType::unreachable && code <= 15) || (type == IcmpType::redirect && code <= 3 && isOnSubnet);
  const bool slowsTcp = type == IcmpType::sourceQuench || (type == IcmpType::timeExceeded && code == 0);
  // Source quench and an expired time to live are passed on for TCP alone, a parameter problem for
  // whatever protocol is quoted.
  if (!hasErrorCode && !(slowsTcp && isTcp) && type != IcmpType::parameterProblem) return std::nullopt;

  ByteReader reader(*ports);
  // Braced initialisers run in order, so the first two bytes become myPort and the next two
  // hisPort. Swapping the fields would swap the ports.
  return IcmpNotice{.type = type,
                    .error = hasErrorCode ? kFirstIcmpError + code : 0,
                    .protocol = quoted->fields.protocol,
                    .hisAddress = quoted->fields.destination,
                    .myPort = *reader.u16be(),
                    .hisPort = *reader.u16be()};
}

void Ip::icmp_unreach(const IpPacket& offending, std::uint8_t code) {
  ByteWriter writer;
  writer.u8(static_cast<std::uint8_t>(IcmpType::unreachable)).u8(code).u16be(0).u32be(0);
  Bytes message = writer.bytes(offending.whole).take();
  // A longer packet is cut to the quote size, and a shorter one is filled up to it.
  message.resize(kIcmpHeaderSize + kQuoteSize);
  icmp_Reply(offending, std::move(message));
}

void Ip::icmp_Reply(const IpPacket& cause, Bytes message) {
  // A broadcast source is no single host to answer.
  if (addresses_.is_ip_brdcast(cause.source)) return;
  storeChecksum(message, kIcmpChecksumOffset, inchksum(message));
  // The addresses change places: the reply comes from the address that the packet was sent to.
  send({IpProtocol::icmp, cause.destination, cause.source}, message);
}

}  // namespace tessaro::ikor::ppp
