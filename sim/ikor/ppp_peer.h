// The terminal's end of the PPP link: framing, and just enough negotiation to hand the phone an address.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::sim {

struct PppPacket {
  std::uint16_t protocol = 0;
  Bytes information;

  bool operator==(const PppPacket&) const = default;
};

/// Knows no thread and no clock: it only reacts to bytes. The terminal is 10.0.0.1 and makes the phone 10.0.0.2.
class PppPeer {
 public:
  static constexpr std::uint16_t kIp = 0x0021;
  static constexpr std::uint16_t kIpcp = 0x8021;
  static constexpr std::uint16_t kLcp = 0xC021;
  static constexpr std::uint16_t kPap = 0xC023;

  struct Options {
    std::uint16_t mru = 1500;
    /// Address, control and protocol, in both directions.
    bool compresses = true;
    /// Without this it only records what it hears.
    bool negotiates = true;
    std::string user = "duzudiduz";
    std::string password = "duzudiduz";
  };
  using Sink = std::function<void(ByteView)>;

  PppPeer(Options options, Sink toPhone) : options_(std::move(options)), toPhone_(std::move(toPhone)) {}

  void receive(ByteView bytes);
  void send(const PppPacket& packet) const { toPhone_(frame(packet)); }
  Bytes frame(const PppPacket& packet) const;

  /// Takes the IP packets, which are otherwise kept in `heard` with all the others.
  Sink onIpPacket;
  std::vector<PppPacket> heard;
  /// Each frame as it was before escaping, with its check sequence.
  std::vector<Bytes> frames;

 private:
  void takeFrame(const Bytes& frame);
  void negotiate(std::uint16_t protocol, std::uint8_t code, std::uint8_t id, ByteView data);
  void sendControl(std::uint16_t protocol, std::uint8_t code, std::uint8_t id, ByteView data) const;

  Options options_;
  Sink toPhone_;
  Bytes pending_;
  bool isEscaped_ = false;
};

}  // namespace tessaro::sim
