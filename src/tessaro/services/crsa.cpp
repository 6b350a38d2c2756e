/*
 * Encrypts text with an RSA public key read from a resource, and hashes bytes to hexadecimal. Both
 * encrypting calls import the key and then use it through `encryptBlock` under one lock, which is
 * recursive because the methods they call lock again. Hashing needs neither key nor lock.
 */
#include "tessaro/services/crsa.h"

#include <fmt/core.h>

#include "tessaro/core/encoding.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/services/peer_names.h"

namespace tessaro {

using platform::crypto::RsaPublicKey;

CRSA& CRSA::shareInstance() {
  static auto& instance = *new CRSA;
  return instance;
}

bool CRSA::importRSAKeyWithType(KeyType) {
  const std::lock_guard lock(mutex_);
  const auto pem = platform::readResource(kPublicKeyResource);
  rsa_ = pem ? RsaPublicKey::fromPem(asText(*pem)) : std::nullopt;
  // A key with no room beside the padding is refused, since a block size of 0 would keep the loop
  // in `encryptByRsaWith` from advancing.
  if (rsa_ && rsa_->blockSize() <= RsaPublicKey::kPaddingSize) rsa_.reset();
  return rsa_.has_value();
}

std::size_t CRSA::getBlockSizeWithRSA_PADDING_TYPE(PaddingType padding) const {
  const std::lock_guard lock(mutex_);
  if (!rsa_) return 0;
  const bool isPadded = padding == PaddingType::pkcs1 || padding == PaddingType::sslv23;
  return rsa_->blockSize() - (isPadded ? RsaPublicKey::kPaddingSize : 0);
}

std::optional<std::string> CRSA::encryptByRsaWith(std::string_view text, KeyType type) {
  const std::lock_guard lock(mutex_);
  if (!importRSAKeyWithType(type)) {
    platform::console::write("get pem error");
    return std::nullopt;
  }

  const std::size_t blockSize = getBlockSizeWithRSA_PADDING_TYPE(PaddingType::pkcs1);
  std::string result;
  // With 117 bytes to a block, 250 bytes are cut into 117, 117 and 16. Empty text gives an empty
  // string, and one failed block discards the whole result.
  for (std::size_t offset = 0; offset < text.size(); offset += blockSize) {
    const auto block = encryptBlock(text.substr(offset, blockSize));
    if (!block) return std::nullopt;
    result += toBase64(*block);
  }
  return result;
}

std::optional<Bytes> CRSA::encryptByRsaToData(std::string_view text, KeyType type) {
  const std::lock_guard lock(mutex_);
  return importRSAKeyWithType(type) ? encryptBlock(text) : std::nullopt;
}

// The caller must hold the lock and have imported a key, because `rsa_` is used unchecked.
std::optional<Bytes> CRSA::encryptBlock(std::string_view text) const {
  platform::console::write(fmt::format("input {}", text));
  auto block = rsa_->encrypt(asBytes(text));
  if (block) platform::console::write(dataToHexString(*block) + " return");
  return block;
}

std::string CRSA::getHash256Bytes(ByteView bytes) {
  std::string digest = dataToHexString(platform::crypto::sha256(bytes));
  platform::console::write("result hash " + digest);
  return digest;
}

std::string CRSA::dataToHexString(ByteView bytes) { return toHexLower(bytes); }

}  // namespace tessaro
