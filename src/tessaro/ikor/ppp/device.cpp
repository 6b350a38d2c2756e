/*
 * Puts control packets and IP packets into PPP frames for the host's channel, and hands received
 * bytes to the deframer, which calls back with each sound packet. Control packets go out whether
 * or not the interface is up, while IP packets need sifup first. Both paths share the time of the
 * last frame, which decides whether an IP frame may do without its opening flag. The addresses
 * belong to the caller: sifaddr replaces them for the link, and sifdown puts our own address and
 * mask back.
 */
#include "tessaro/ikor/ppp/device.h"

#include <algorithm>
#include <utility>

namespace tessaro::ikor::ppp {
namespace {

/// An IP frame that follows another frame so soon opens with that one's closing flag.
constexpr Millis kSharedFlagTime = 1500;

}  // namespace

std::optional<ControlPacket> ControlPacket::parse(ByteView bytes) {
  ByteReader reader(bytes);
  const auto code = reader.u8();
  const auto id = reader.u8();
  const std::size_t length = reader.u16be().value_or(0);
  // The length counts the header: 10 means six bytes of data, and less than 4 is refused. A length
  // that could be read shows that code and id, which precede it, were read too.
  const auto data = length >= kHeaderSize ? reader.bytes(length - kHeaderSize) : std::nullopt;
  if (!data) return std::nullopt;
  return ControlPacket{*code, *id, *data};
}

Device::Device(Host& host, Addresses& addresses)
    : host_(host), addresses_(addresses), lastFrameTime_(host.TIME_READ_MS() - kSharedFlagTime) {}

void Device::ppp_send_config(std::size_t mtu, std::uint32_t controlCharacters, bool compressesProtocol,
                             bool omitsAddressAndControl) {
  mtu_ = std::min(mtu, kDefaultMru);
  framer_.setControlCharacters(controlCharacters);
  framer_.compressesProtocol = compressesProtocol;
  framer_.omitsAddressAndControl = omitsAddressAndControl;
}

void Device::ppp_recv_config(std::size_t mru, std::uint32_t controlCharacters) {
  // The limit matches the deframer's buffer, which has room for kDefaultMru and the overhead.
  deframer_.mru = std::min(mru, kDefaultMru);
  deframer_.ignoredControlCharacters = controlCharacters;
}

void Device::ppp_tty_receive(ByteView bytes, const std::function<void(const Packet&)>& handler) {
  while (const auto packet = deframer_.next(bytes)) handler(*packet);
}

void Device::output(Protocol protocol, const ControlPacket& packet) {
  ppp_dev_xmit_frame(protocol, information(packet));
}

// A control frame always opens with a flag, so both frames have the same form.
void Device::outputSecret(Protocol protocol, const ControlPacket& packet, const ControlPacket& shown) {
  // This path does not go through ppp_dev_xmit_frame, so it notes the time itself.
  lastFrameTime_ = host_.TIME_READ_MS();
  // The copy is needed because the framer reuses its buffer, and the second frame overwrites the
  // first.
  const Bytes shownFrame = toBytes(framer_.frame({protocol, information(shown)}, true));
  host_.SendSecretToDteSock(framer_.frame({protocol, information(packet)}, true), shownFrame);
}

// Data beyond the MTU is cut off, and the length field gives the size after the cut. With an MTU
// of 1500, at most 1496 bytes of data remain.
Bytes Device::information(const ControlPacket& packet) const {
  const ByteView data = packet.data.first(std::min(packet.data.size(), mtu_ - ControlPacket::kHeaderSize));
  const auto length = static_cast<std::uint16_t>(ControlPacket::kHeaderSize + data.size());
  return ByteWriter{}.u8(packet.code).u8(packet.id).u16be(length).bytes(data).take();
}

// An empty packet counts as sent, though no frame goes out; one longer than the MTU is cut.
bool Device::ppp_dev_xmit(ByteView ipPacket) {
  if (!isUp_) return false;
  return ipPacket.empty() || ppp_dev_xmit_frame(Protocol::ip, ipPacket.first(std::min(ipPacket.size(), mtu_)));
}

bool Device::ppp_dev_xmit_frame(Protocol protocol, ByteView information) {
  const Millis now = host_.TIME_READ_MS();
  // A gap of 1500 ms still counts as close, 1501 does not. The time is replaced even if the
  // channel then refuses the frame.
  const bool followsClosely = now - std::exchange(lastFrameTime_, now) <= kSharedFlagTime;
  return host_.SendToDteSock(framer_.frame({protocol, information}, protocol != Protocol::ip || !followsClosely));
}

// Call it once before each sifdown: a second call would save the link's own address as the one to
// restore.
void Device::sifaddr(Address ours, Address his, Address mask) {
  savedAddress_ = std::exchange(addresses_.my_ip_addr, ours);
  savedMask_ = std::exchange(addresses_.sin_mask, mask);
  addresses_.rem_ip_addr = his;
}

// The saved values are set to 0 as they are restored, so a second call leaves the addresses alone.
void Device::sifdown() {
  isUp_ = false;
  if (savedAddress_ != 0) addresses_.my_ip_addr = std::exchange(savedAddress_, 0);
  if (savedMask_ != 0) addresses_.sin_mask = std::exchange(savedMask_, 0);
}

}  // namespace tessaro::ikor::ppp
