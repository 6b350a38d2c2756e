// Between `IpAddress` and the system's socket addresses. For the platform's own use.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <optional>

#include "tessaro/platform/io/network.h"

namespace tessaro::platform {

/// Nothing for an address of another family.
inline std::optional<IpAddress> ipAddressOf(const sockaddr& address) {
  // Copies the raw field, which is already in network order as `IpAddress` wants it: 4 bytes for
  // IPv4, 16 for IPv6. The port is dropped.
  const auto from = [](const auto& field) {
    return IpAddress{toBytes(ByteView(reinterpret_cast<const std::uint8_t*>(&field), sizeof field))};
  };
  if (address.sa_family == AF_INET) return from(reinterpret_cast<const sockaddr_in&>(address).sin_addr);
  if (address.sa_family == AF_INET6) return from(reinterpret_cast<const sockaddr_in6&>(address).sin6_addr);
  return std::nullopt;
}

// Starts with all of `v6`, the largest member, set to zero, so the system can write an address of
// either family into it. `any.sa_family` tells which member holds.
union SocketAddress {
  SocketAddress() : v6{} {}

  // Bytes of any length other than 4 or 16 leave the union zeroed, without a family.
  SocketAddress(const IpAddress& address, std::uint16_t port) : SocketAddress() {
    if (address.isV4()) {
      v4 = {.sin_family = AF_INET, .sin_port = htons(port)};
      std::ranges::copy(address.bytes, reinterpret_cast<std::uint8_t*>(&v4.sin_addr));
    } else if (address.bytes.size() == sizeof v6.sin6_addr) {
      v6 = {.sin6_family = AF_INET6, .sin6_port = htons(port)};
      std::ranges::copy(address.bytes, v6.sin6_addr.s6_addr);
    }
  }

  // Anything but IPv4 gets the full IPv6 size.
  socklen_t size() const { return any.sa_family == AF_INET ? sizeof v4 : sizeof v6; }
  std::uint16_t port() const { return ntohs(any.sa_family == AF_INET ? v4.sin_port : v6.sin6_port); }

  sockaddr any;
  sockaddr_in v4;
  sockaddr_in6 v6;
};

}  // namespace tessaro::platform
