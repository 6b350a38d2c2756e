// RSA encryption of short values under a certificate's public key.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/crypto/rsa.h"

namespace tessaro::corvaflint {

/// Any thread may use it. Every failure gives nothing and is logged. A key above 1024 bits encrypts nothing.
class CFTEncryption {
 public:
  /// With the certificate of the settings, or else of the resources.
  static std::optional<CFTEncryption> init();
  /// With a DER-encoded X.509 certificate, whose issuer and dates are not examined.
  static std::optional<CFTEncryption> initWithKey(ByteView certificate);

  std::size_t maxPlainLen() const;
  std::optional<Bytes> encryptWithData(ByteView plain) const;
  std::optional<Bytes> encryptWithString(std::string_view text) const { return encryptWithData(asBytes(text)); }
  /// As Base64.
  std::optional<std::string> encryptToString(std::string_view text) const;
  static std::string base64forData(ByteView bytes);

 private:
  explicit CFTEncryption(platform::crypto::RsaPublicKey key) : publicKey_(std::move(key)) {}
  static std::optional<CFTEncryption> load(ByteView certificate, std::string_view operation);

  platform::crypto::RsaPublicKey publicKey_;
};

}  // namespace tessaro::corvaflint
