// IP, ICMP, UDP and TCP input on live sockets. Checksums are repaired, so that the input gets in.
#include <fuzzer/FuzzedDataProvider.h>

#include "sim/ikor/stepped_link.h"

using namespace tessaro;
using namespace tessaro::ikor::ppp;

namespace {

// Brings a link up, opens a UDP socket and a TCP socket that listens or connects, and sends them
// built packets mixed with raw bytes. Built TCP segments may follow the live socket's current
// numbers. Between packets the input can write, read, close and move the clock, so packets arrive
// in many socket states.
constexpr Address kTerminal = 0x0A000001;
constexpr Address kPhone = 0x0A000002;

Bytes anyBytes(FuzzedDataProvider& input) {
  return input.ConsumeBytes<std::uint8_t>(input.ConsumeIntegral<std::uint8_t>());
}

/// Near enough to what the socket expects to be taken seriously.
Bytes plausibleSegment(FuzzedDataProvider& input, const IpHeader& header, const Socket& socket) {
  // Only the length comes from the input and the content is zeros, so a large segment uses up
  // little of it.
  const Bytes data(input.ConsumeIntegralInRange<std::size_t>(0, 1460));
  // The sequence lands at most 32768 from what the socket expects and the acknowledgment at most
  // 128, so old, overlapping and early segments all occur.
  return Segment{.sourcePort = 4000,
                 .destinationPort = socket.myPort,
                 .sequence = socket.acknowledgment + input.ConsumeIntegral<std::int16_t>(),
                 .acknowledgment = socket.sequence + input.ConsumeIntegral<std::int8_t>(),
                 .flags = input.ConsumeIntegral<std::uint8_t>(),
                 .window = input.ConsumeIntegral<std::uint16_t>(),
                 .data = data}
      .encode(header);
}

Bytes packet(FuzzedDataProvider& input, const Socket& socket) {
  const IpHeader header{input.PickValueInArray({IpProtocol::tcp, IpProtocol::udp, IpProtocol::icmp}), kTerminal,
                        kPhone};
  const bool isTcp = header.protocol == IpProtocol::tcp;
  Bytes payload = isTcp && input.ConsumeBool() ? plausibleSegment(input, header, socket) : anyBytes(input);
  // The checksum's offset in a TCP header, or else in an ICMP header.
  const std::size_t checksum = isTcp ? 16 : 2;
  // The two-byte field must fit: TCP needs 18 bytes and ICMP 4. Shorter payloads and UDP go out
  // unrepaired.
  if (header.protocol != IpProtocol::udp && payload.size() >= checksum + 2) {
    // The field lies inside the summed bytes, so it gets a fixed value first; otherwise the
    // input's bytes there would upset the sum.
    storeChecksum(payload, checksum, kSoundSum);
    storeChecksum(payload, checksum, isTcp ? header.sumWith(payload) : inchksum(payload));
  }
  ByteWriter writer;
  // 0x4500 is IPv4 with a header of five 32-bit words. The protocol fills the low byte of its
  // pair, which leaves the time to live at 0.
  writer.u16be(0x4500)
      .bigEndian(kIpHeaderSize + payload.size(), 2)
      .u32be(0)
      .u16be(static_cast<std::uint8_t>(header.protocol));
  Bytes bytes = writer.u16be(0).u32be(kTerminal).u32be(kPhone).take();
  // Done before the payload is appended, as this sum covers the header alone, with its checksum
  // field still 0.
  storeChecksum(bytes, 10, inchksum(bytes));
  append(bytes, payload);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  sim::SteppedLink link;
  link.peer.onIpPacket = [](ByteView) {};
  link.run();
  Stack& stack = link.stack;
  // Opened before the next search, which could otherwise find the same socket free again.
  stack.udp.udp_open(*stack.pool.sock_find_free(), 80, 0, 0);
  Socket& socket = *stack.pool.sock_find_free();
  if (input.ConsumeBool()) {
    stack.tcp.tcp_listen(socket, 80);
  } else {
    stack.tcp.tcp_open(socket, 80, kTerminal, 4000);
  }

  while (input.remaining_bytes() > 0) {
    link.peer.send({sim::PppPeer::kIp, input.ConsumeBool() ? packet(input, socket) : anyBytes(input)});
    link.run();
    if (input.ConsumeBool()) stack.sock_fastwrite(socket, Bytes(input.ConsumeIntegral<std::uint8_t>()));
    if (input.ConsumeBool()) stack.sock_fastread(socket, input.ConsumeIntegral<std::uint16_t>());
    // Only one value in 256 closes the socket, so it usually stays open for many packets.
    if (input.ConsumeIntegral<std::uint8_t>() == 1) stack.sock_close(socket);
    link.clock += input.ConsumeIntegral<std::uint8_t>() * 20;
  }
  return 0;
}
