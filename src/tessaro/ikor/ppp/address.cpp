/*
 * Converts IPv4 addresses between text and a number with the first part in its top byte, and finds
 * a mask that puts two addresses in one network.
 */
#include "tessaro/ikor/ppp/address.h"

#include <fmt/format.h>

#include "tessaro/core/text.h"

namespace tessaro::ikor::ppp {

Address aton(std::string_view text) {
  if (text.starts_with('[')) text.remove_prefix(1);
  Address address = static_cast<std::uint8_t>(leadingInteger(text));
  for (int part = 1; part < 4; ++part) {
    const std::size_t separator = text.find(contains(text, ".") ? '.' : ' ');
    if (separator == std::string_view::npos || separator + 1 == text.size()) return 0;
    text.remove_prefix(separator + 1);
    address = address << 8 | static_cast<std::uint8_t>(leadingInteger(text));
  }
  return address;
}

bool isaddr(std::string_view text) { return text.find_first_not_of("0123456789. []") == std::string_view::npos; }

Address ppp_inet_addr(std::string_view text) { return isaddr(text) ? aton(text) : 0; }

std::string ppp_inet_ntoa(Address address) {
  return fmt::format("{}.{}.{}.{}", address >> 24, address >> 16 & 0xFF, address >> 8 & 0xFF, address & 0xFF);
}

Address GetMask(Address address, Address other) {
  Address mask = 0xFFFFFF00;
  if (address >> 24 < 192) mask = 0xFFFF0000;
  if (address >> 24 < 128) mask = 0xFF000000;
  while ((address & mask) != (other & mask)) mask <<= 1;
  return mask;
}

}  // namespace tessaro::ikor::ppp
