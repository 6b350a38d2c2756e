/*
 * Reads the greeting and the request of a SOCKS5 client, and gives nothing when the version, a
 * field or the total length does not fit.
 */
#include "tessaro/ikor/ppp/socks_messages.h"

#include <algorithm>

namespace tessaro::ikor::ppp {
namespace {

constexpr std::uint8_t kNoAuthentication = 0;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kIpv4 = 1;
constexpr std::uint8_t kName = 3;

}  // namespace

std::optional<bool> parseSocksGreeting(ByteView message) {
  ByteReader reader(message);
  if (reader.u8() != kSocksVersion) return std::nullopt;
  // The second byte counts the methods: 5, 1, 0 offers one method, no authentication, and gives
  // true. A missing count reads as 0 and is refused as an empty list.
  const auto methods = reader.bytes(reader.u8().value_or(0));
  if (!methods || methods->empty() || !reader.atEnd()) return std::nullopt;
  return std::count(methods->begin(), methods->end(), kNoAuthentication) > 0;
}

std::optional<SocksRequest> SocksRequest::parse(ByteView message) {
  ByteReader reader(message);
  const auto head = reader.bytes(3);
  const auto type = reader.u8();
  if (!head || head->front() != kSocksVersion) return std::nullopt;
  // A name is preceded by its length byte; other types are read as four bytes, which makes ten
  // with the head, type and port.
  const auto address = reader.bytes(type == kName ? reader.u8().value_or(0) : 4);
  const auto port = reader.u16be();
  if (!address || !port || !reader.atEnd()) return std::nullopt;

  SocksRequest request{.isConnect = (*head)[1] == kConnect && (*head)[2] == 0, .port = *port};
  if (type == kIpv4) request.ipv4 = toBytes(*address);
  if (type == kName) request.name = toText(*address);
  return request;
}

}  // namespace tessaro::ikor::ppp
