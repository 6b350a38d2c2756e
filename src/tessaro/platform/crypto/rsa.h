// Encryption with an RSA public key.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::platform::crypto {

/// Cheap to copy; any thread may use it. Each factory gives nothing for input that holds no RSA public key.
class RsaPublicKey {
 public:
  /// What PKCS#1 v1.5 padding takes of a block at least.
  static constexpr std::size_t kPaddingSize = 11;

  /// A "PUBLIC KEY" or "RSA PUBLIC KEY" block.
  static std::optional<RsaPublicKey> fromPem(std::string_view pem);
  /// A SubjectPublicKeyInfo or a bare PKCS#1 key.
  static std::optional<RsaPublicKey> fromDer(ByteView der);
  /// The key of a DER-encoded X.509 certificate. Its issuer and dates are not examined.
  static std::optional<RsaPublicKey> fromCertificate(ByteView der);

  /// The size of the modulus in bytes.
  std::size_t blockSize() const;
  /// One block, with PKCS#1 v1.5 padding. Nothing for more than `blockSize() - kPaddingSize` bytes.
  std::optional<Bytes> encrypt(ByteView plain) const;

 private:
  struct Key;
  RsaPublicKey() = default;
  static std::optional<RsaPublicKey> adopt(Key key);

  std::shared_ptr<const Key> key_;
};

}  // namespace tessaro::platform::crypto
