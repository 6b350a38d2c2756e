/*
 * Derives from one key and PIN the proof that each gateway interface expects. The form and SOAP
 * variants use a fixed seed and MD5, the REST header a random seed and SHA-1. In all of them the
 * PIN itself goes only into a digest. No call changes the token, so they can be made in any order.
 */
#include "tessaro/ulmepay/gateway/security_token.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/ulmepay/gateway/settings.h"
#include "tessaro/ulmepay/gateway/xml_text.h"

namespace tessaro::ulmepay {
namespace {

// Neither seed is a secret: each travels beside the digest that it went into.
constexpr std::string_view kFormSeed = "482915";
constexpr std::string_view kTokenSeed = "730264";

// Without a NUL, `find` gives `npos` and `substr` keeps the whole text.
ByteView upToNul(std::string_view text) { return asBytes(text.substr(0, text.find('\0'))); }

// The seed appears twice, in the clear and as the last part of the hashed text, and the two must
// agree.
std::string formHash(std::string_view fields) {
  return fmt::format("m/{}/{}/", kFormSeed, TenderStationUeJsonToken::md5(fmt::format("{}:{}", fields, kFormSeed)));
}

std::string sixRandomDigits() {
  const Bytes random = platform::crypto::randomBytes(8);
  // Eight bytes fill the integer exactly, so the read has a value. The remainder is below a
  // million and is padded to six digits: 42 gives "000042".
  return fmt::format("{:06}", *ByteReader(random).bigEndian(random.size()) % 1'000'000);
}

}  // namespace

TenderStationUeJsonToken::TenderStationUeJsonToken(const std::optional<std::string>& sourceKey,
                                                   const std::optional<std::string>& pin)
    : key(sourceKey.value_or("")), pin(pin.value_or("")) {}

std::string TenderStationUeJsonToken::md5(std::string_view text) {
  return toHexUpper(platform::crypto::md5(upToNul(text)));
}

std::string TenderStationUeJsonToken::generateJSONHash(std::string_view text) const {
  return formHash(fmt::format("{}:{}", text, pin));
}

TenderStationSecurityToken TenderStationSecurityToken::fromSettings() {
  return TenderStationMiddlewareSettings::getInstance().with(
      [](const auto& settings) { return TenderStationSecurityToken(settings.sourceKey, settings.pinNum); });
}

std::string TenderStationSecurityToken::sha1(std::string_view text) {
  return toHexLower(platform::crypto::sha1(upToNul(text)));
}

// Unlike the digests, this takes the whole text, NULs included.
std::string TenderStationSecurityToken::base64EncodeString(std::string_view text) { return toBase64(asBytes(text)); }

std::string TenderStationSecurityToken::generateTranAPIHash(std::string_view command, std::string_view amount,
                                                            std::string_view invoice) const {
  // The PIN stands second, not last as in `generateJSONHash`: "sale", "10.00" and "77" are hashed
  // as "sale", PIN, "10.00", "77" and the seed, with colons between.
  return formHash(fmt::format("{}:{}:{}:{}", command, pin, amount, invoice));
}

std::string TenderStationSecurityToken::generateVoidHash(std::string_view command) const {
  // The empty amount and invoice still keep their colons in the hashed text.
  return generateTranAPIHash(command, "", "");
}

std::string TenderStationSecurityToken::getXML() const {
  // Here key, seed and PIN are joined without colons, and the seed stands in the middle.
  const std::string pinHash = textElement("HashValue", "xsd:string", md5(fmt::format("{}{}{}", key, kTokenSeed, pin))) +
                              textElement("Seed", "xsd:string", kTokenSeed) + textElement("Type", "xsd:string", "md5");
  return element("Token", "ns1:ueSecurityToken",
                 textElement("ClientIP", "xsd:string", "") + element("PinHash", "ns1:ueHash", pinHash) +
                     textElement("SourceKey", "xsd:string", key));
}

std::string TenderStationSecurityToken::generateAuthHeader() const {
  // Drawn once and kept, because the same seed must go into the digest and into the header.
  const std::string seed = sixRandomDigits();
  const std::string digest = sha1(fmt::format("{}:{}:{}", key, pin, seed));
  return "Basic " + base64EncodeString(fmt::format("{}:s/{}/{}", key, seed, digest));
}

}  // namespace tessaro::ulmepay
