/*
 * Connects a PPP link to the kernel's TCP/IP through a TUN device. Bytes from the phone go to the
 * PPP peer, and the IP packets it finds are written to the tunnel. In the other direction a
 * separate thread reads the tunnel and posts each packet to the terminal's loop, where it is
 * framed and sent. The peer, the counters and the fault state belong to that loop, so the public
 * methods reach them through `perform`.
 */
#include "sim/ikor/networked_terminal.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <tuple>

#include "sim/kit/oracle.h"

namespace tessaro::sim {

// `unshare` moves only the calling thread, and threads started later inherit its network. Loopback
// is down in a new network, so it has to be brought up.
bool enterPrivateNetwork() { return unshare(CLONE_NEWNET) == 0 && runCommand("ip link set lo up").status == 0; }

NetworkedTerminal::NetworkedTerminal(PppPeer::Options options) : options_(std::move(options)) {}

NetworkedTerminal::~NetworkedTerminal() {
  isEnding_ = true;
  // The reader posts to the loop, so it has to end before the loop is shut down. It sees the flag
  // after one poll at the latest.
  kernelReader_.join();
  shutDown();
}

bool NetworkedTerminal::attachKernel() {
  tunnel_ = platform::FileDescriptor(open("/dev/net/tun", O_RDWR | O_CLOEXEC));
  ifreq request{};
  // Leaves at least the last byte of the zeroed name untouched, since `copy` writes no terminator.
  std::string_view("link0").copy(request.ifr_name, IFNAMSIZ - 1);
  // Without IFF_NO_PI each packet would start with four extra bytes, and `readKernel` would take
  // them for the IP header.
  request.ifr_flags = IFF_TUN | IFF_NO_PI;
  if (!tunnel_ || ioctl(tunnel_.number(), TUNSETIFF, &request) != 0) return false;
  // The MTU equals the size of the buffer in `readKernel`, so a packet from the kernel fits into
  // it.
  const std::string setUp =
      fmt::format("ip address add 10.0.0.1 peer 10.0.0.2 dev link0 && ip link set link0 mtu {} up", options_.mru);
  if (runCommand(setUp).status != 0) return false;
  kernelReader_ = platform::Thread("terminal's kernel", [this] { readKernel(); });
  return true;
}

void NetworkedTerminal::setFaultInterval(unsigned interval) {
  perform([&] { faultInterval_ = interval; });
}

void NetworkedTerminal::sendPacket(const PppPacket& packet) {
  // Needs a link: `value` throws before the second greeting of a session.
  perform([&] { peer_.value().send(packet); });
}

int NetworkedTerminal::greetingCount() const {
  return perform([&] { return greetings_; });
}

std::vector<Bytes> NetworkedTerminal::frames() const {
  return perform([&] { return peer_ ? peer_->frames : std::vector<Bytes>{}; });
}

void NetworkedTerminal::sessionDidOpen(const std::string& protocol) {
  IkorTerminal::sessionDidOpen(protocol);
  if (protocol != kPpp) return;
  greetings_ = 0;
  peer_.reset();
}

void NetworkedTerminal::didReceiveBytes(const std::string& protocol, ByteView bytes) {
  if (protocol != kPpp) return IkorTerminal::didReceiveBytes(protocol, bytes);
  if (peer_) return peer_->receive(bytes);
  // A greeting counts only if it arrives in one piece. The first raises the count to 1 and gets no
  // answer; the second makes it 2 and starts the peer.
  if (asText(bytes) != "CLIENT" || ++greetings_ < 2) return;

  peer_.emplace(options_, [this](ByteView frame) { send(frame, kPpp); });
  peer_->onIpPacket = [this](ByteView packet) {
    pass(toBytes(packet), delayedToKernel_, [this](ByteView passed) {
      // What the kernel refuses is lost, as on a line.
      std::ignore = write(tunnel_.number(), passed.data(), passed.size());
    });
  };
  // The answer goes out in two parts, so the phone has to join them to find the whole word.
  send(asBytes("\r\nCLIENTSE"), kPpp);
  send(asBytes("RVER\r\n"), kPpp);
}

void NetworkedTerminal::readKernel() {
  constexpr int kPollMilliseconds = 20;
  while (!isEnding_) {
    pollfd entry{.fd = tunnel_.number(), .events = POLLIN};
    if (poll(&entry, 1, kPollMilliseconds) <= 0) continue;
    Bytes packet(options_.mru);
    const ssize_t size = read(tunnel_.number(), packet.data(), packet.size());
    // The upper half of the first byte is the IP version: 0x45 gives 4 and passes, while IPv6
    // gives 6 and is dropped.
    if (size <= 0 || packet[0] >> 4 != 4) continue;
    packet.resize(static_cast<std::size_t>(size));
    loop().post([this, packet = std::move(packet)] {
      if (!peer_) return;
      pass(peer_->frame({PppPeer::kIp, packet}), delayedToPhone_, [this](ByteView frame) { send(frame, kPpp); });
    });
  }
}

void NetworkedTerminal::pass(Bytes bytes, std::optional<Bytes>& delayed, const PppPeer::Sink& deliver) {
  enum Fault { drop, damage, delay, none };
  const bool strikes = faultInterval_ != 0 && random_() % faultInterval_ == 0;
  // `none` has to stay last, because its value 3 is also the number of real faults to choose from.
  const auto fault = strikes ? static_cast<Fault>(random_() % none) : none;
  if (fault == drop) return;
  if (fault == damage) bytes[random_() % bytes.size()] ^= 0x04;
  // Only one item is held per direction. If one is already waiting, this fault has no effect and
  // both are delivered.
  if (fault == delay && !delayed) {
    delayed = std::move(bytes);
    return;
  }
  deliver(bytes);
  // Delivers the held item after the newer one, so A and B arrive as B and A.
  if (const auto late = std::exchange(delayed, std::nullopt)) deliver(*late);
}

}  // namespace tessaro::sim
