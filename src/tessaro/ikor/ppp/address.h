// IPv4 addresses, and those of the link.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::ikor::ppp {

/// The first part of the dotted text is the highest byte.
using Address = std::uint32_t;
using Port = std::uint16_t;

inline constexpr Address kEveryAddress = 0xFFFFFFFF;

struct Addresses {
  Address my_ip_addr = 0;
  /// The terminal's. It and the name server outlive the link.
  Address rem_ip_addr = 0;
  Address sin_mask = 0xFFFFFE00;
  Address def_nameserver = 0;
  /// How many addresses after `my_ip_addr` are ours too.
  Address multihomes = 0;

  bool isOurs(Address address) const { return address - my_ip_addr <= multihomes; }
  bool is_local_addr(Address address) const { return isOurs(address) || address >> 24 == 127; }
  bool is_ip_brdcast(Address address) const { return (address | sin_mask) == kEveryAddress; }
};

/// Four decimal parts, of which only the low bytes count, between points or blanks. 0 if one is missing.
Address aton(std::string_view text);
/// Whether the text holds only digits, points, blanks and square brackets.
bool isaddr(std::string_view text);
Address ppp_inet_addr(std::string_view text);
std::string ppp_inet_ntoa(Address address);

constexpr std::uint32_t intel(std::uint32_t value) { return __builtin_bswap32(value); }
constexpr std::uint16_t intel16(std::uint16_t value) { return __builtin_bswap16(value); }

/// The mask of the first address's class, shortened until both addresses agree under it.
Address GetMask(Address address, Address other);

/// Whether no peer may have the address: loopback, multicast and beyond.
constexpr bool bad_ip_adrs(Address address) { return address >> 24 == 127 || address >> 24 >= 224; }
constexpr bool auth_ip_addr(Address address) { return !bad_ip_adrs(address); }

}  // namespace tessaro::ikor::ppp
