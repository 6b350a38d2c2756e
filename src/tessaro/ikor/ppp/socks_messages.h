// The messages that the link's SOCKS5 servers (RFC 1928) read. Each counts only if it has exactly its own length.
#pragma once

#include <optional>
#include <string>

#include "tessaro/core/bytes.h"
#include "tessaro/ikor/ppp/address.h"

namespace tessaro::ikor::ppp {

inline constexpr std::uint8_t kSocksVersion = 5;

enum class SocksReply : std::uint8_t {
  succeeded = 0,
  failure = 1,
  networkUnreachable = 3,
  hostUnreachable = 4,
  connectionRefused = 5,
  timedOut = 6,
  commandNotSupported = 7,
  addressTypeNotSupported = 8,
};

/// Whether the client will do without authentication; nothing if this is no greeting.
std::optional<bool> parseSocksGreeting(ByteView message);

struct SocksRequest {
  static std::optional<SocksRequest> parse(ByteView message);

  bool isConnect = false;
  /// One of the two, or neither for another kind of address.
  std::optional<Bytes> ipv4;
  std::optional<std::string> name;
  Port port = 0;
};

}  // namespace tessaro::ikor::ppp
