// TCP segments as bytes and back.
#pragma once

#include "tessaro/ikor/ppp/ip.h"

namespace tessaro::ikor::ppp {

inline constexpr std::size_t kTcpHeaderSize = 20;

struct Segment {
  enum Flag : std::uint8_t { fin = 0x01, syn = 0x02, rst = 0x04, push = 0x08, ack = 0x10 };

  /// Nothing if the header does not fit. The checksum is the caller's to examine.
  static std::optional<Segment> parse(ByteView bytes);
  Bytes encode(const IpHeader& header) const;

  /// Whether all of these flags are set.
  bool has(unsigned wanted) const { return (flags & wanted) == wanted; }
  /// The sequence number after its data.
  std::uint32_t end() const { return sequence + static_cast<std::uint32_t>(data.size()); }

  Port sourcePort = 0;
  Port destinationPort = 0;
  std::uint32_t sequence = 0;
  std::uint32_t acknowledgment = 0;
  unsigned flags = 0;
  std::uint16_t window = 0;
  std::optional<std::uint16_t> mss;
  ByteView data;
};

}  // namespace tessaro::ikor::ppp
