// The digest and the RSA encryption behind a report's signature.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/crypto/rsa.h"

namespace tessaro {

/// Any thread may use it. Each encryption reads the key anew, so the resource can be replaced at any time.
class CRSA {
 public:
  /// The library holds no private key.
  enum class KeyType { publicKey = 0 };
  enum class PaddingType { pkcs1 = 1, sslv23 = 2, none = 3 };

  static CRSA& shareInstance();

  /// Reads the resource "public.pem". After a failure there is no key.
  bool importRSAKeyWithType(KeyType type);
  /// How many bytes one block holds under the key that was imported last; 0 without one.
  std::size_t getBlockSizeWithRSA_PADDING_TYPE(PaddingType padding) const;

  /// Cuts ASCII text into blocks and gives the Base64 of each encrypted block, one after the other.
  std::optional<std::string> encryptByRsaWith(std::string_view text, KeyType type);
  /// One block. Nothing for text that does not fit.
  std::optional<Bytes> encryptByRsaToData(std::string_view text, KeyType type);

  /// SHA-256, in lower-case hexadecimal.
  static std::string getHash256Bytes(ByteView bytes);
  static std::string dataToHexString(ByteView bytes);

 private:
  std::optional<Bytes> encryptBlock(std::string_view text) const;

  /// Held from importing a key to its last use.
  mutable std::recursive_mutex mutex_;
  std::optional<platform::crypto::RsaPublicKey> rsa_;
};

}  // namespace tessaro
