/*
 * Builds an RSA public key from a DER certificate once, at construction, and then encrypts single
 * short blocks with it. Both factories go through `load`, so an object exists only if its key
 * could be extracted and its block is at least `kMargin` bytes, which keeps the subtraction in
 * `maxPlainLen` from wrapping around. The failures pass through `refuse`, which logs the operation
 * and the reason; the caller sees only an empty optional.
 */
#include "tessaro/corvaflint/rest/encryption.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/corvaflint/peer_names.h"
#include "tessaro/corvaflint/rest/log.h"
#include "tessaro/corvaflint/rest/settings.h"
#include "tessaro/platform/crypto/identity.h"
#include "tessaro/platform/device/files.h"

namespace tessaro::corvaflint {
namespace {

// Bytes of a block that plain text may not use: a 128-byte block leaves room for 116.
constexpr std::size_t kMargin = 12;
constexpr std::size_t kLargestBlock = 128;
constexpr int kBadParameter = -50;

// `std::nullopt_t` converts to any optional, so one helper serves the functions that return a key
// object and those that return bytes.
std::nullopt_t refuse(std::string_view operation, std::string_view reason) {
  printLog({operation, reason});
  return std::nullopt;
}

}  // namespace

std::optional<CFTEncryption> CFTEncryption::init() {
  constexpr std::string_view kName = "-[CFTEncryption init]";
  auto certificate = settings().get().certificate;
  // The resource is read only when the settings hold no certificate. One that is present but
  // malformed fails in `load` and does not fall back to the resource.
  if (!certificate) certificate = platform::readResource(kCertificateResource);
  if (!certificate) return refuse(kName, " Could not read public key");
  return load(*certificate, kName);
}

std::optional<CFTEncryption> CFTEncryption::initWithKey(ByteView certificate) {
  return load(certificate, "-[CFTEncryption initWithKey:]");
}

std::optional<CFTEncryption> CFTEncryption::load(ByteView certificate, std::string_view operation) {
  if (!platform::crypto::isCertificate(certificate)) return refuse(operation, " Could not generate certificate");
  auto key = platform::crypto::RsaPublicKey::fromCertificate(certificate);
  if (!key || key->blockSize() < kMargin) return refuse(operation, " Copy public key failed");
  return CFTEncryption(std::move(*key));
}

std::size_t CFTEncryption::maxPlainLen() const { return publicKey_.blockSize() - kMargin; }

std::optional<Bytes> CFTEncryption::encryptWithData(ByteView plain) const {
  constexpr std::string_view kName = "-[CFTEncryption encryptWithData:]";
  if (plain.size() > maxPlainLen()) {
    return refuse(kName, fmt::format(" Content {} is too long, must be < {}", plain.size(), maxPlainLen()));
  }
  // A 256-byte block, from a 2048-bit key, passes `load` and the length check but is not given to
  // `encrypt`; it ends in the same refusal as a failed encryption.
  auto block = publicKey_.blockSize() <= kLargestBlock ? publicKey_.encrypt(plain) : std::nullopt;
  if (!block) return refuse(kName, fmt::format(" SecKeyEncrypt failed, code {}", kBadParameter));
  return block;
}

std::optional<std::string> CFTEncryption::encryptToString(std::string_view text) const {
  const auto block = encryptWithString(text);
  return block ? std::optional(base64forData(*block)) : std::nullopt;
}

std::string CFTEncryption::base64forData(ByteView bytes) { return toBase64(bytes); }

}  // namespace tessaro::corvaflint
