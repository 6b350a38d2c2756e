// Keys and certificates, made at run time so that none is kept in the repository.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/crypto/identity.h"

namespace tessaro::sim {

/// The server's side of what a library encrypts with a public key. Cheap to copy; any thread may use it.
class RsaKeyPair {
 public:
  /// 1024 bits take some 20 ms to make, and 2048 bits ten times as long.
  explicit RsaKeyPair(unsigned bits = 1024);

  /// A "PUBLIC KEY" block.
  std::string publicPem() const;
  /// For `openssl pkeyutl -decrypt -inkey`.
  std::string privatePem() const;
  /// Self-signed and DER-encoded.
  Bytes certificate() const;
  /// One block with PKCS#1 v1.5 padding.
  std::optional<Bytes> decrypt(ByteView block) const;

 private:
  struct Key;
  std::shared_ptr<const Key> key_;
};

/// The DER-encoded certificate of this process's own authority, which every `HttpsServer` makes the platform trust.
const Bytes& authorityCertificate();
/// The same as PEM, for `curl --cacert`.
std::string authorityPem();

enum class Issuer { authority, itself };
/// `alternativeNames` reads like "IP:127.0.0.1,DNS:localhost"; a client needs none.
platform::crypto::Identity makeIdentity(std::string_view commonName, std::string_view alternativeNames = {},
                                        Issuer issuer = Issuer::authority);
Bytes toPkcs12(const platform::crypto::Identity& identity, std::string_view passPhrase);

}  // namespace tessaro::sim
