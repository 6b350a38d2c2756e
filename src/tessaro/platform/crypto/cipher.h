// Block ciphers, without padding.
#pragma once

#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::platform::crypto {

enum class Cipher {
  des,        ///< Blocks of 8 bytes, a key of 8. Parity bits are not examined.
  tripleDes,  ///< Blocks of 8 bytes, a key of 16 (the third part is the first again) or 24.
  aes,        ///< Blocks of 16 bytes, a key of 16, 24 or 32.
};

/// Nothing for a key of another length, or data that is not whole blocks.
std::optional<Bytes> encryptEcb(Cipher cipher, ByteView key, ByteView data);
std::optional<Bytes> decryptEcb(Cipher cipher, ByteView key, ByteView data);

/// The same, and nothing for an `iv` that is neither one block nor empty. Empty means a block of zeros.
std::optional<Bytes> encryptCbc(Cipher cipher, ByteView key, ByteView data, ByteView iv = {});
std::optional<Bytes> decryptCbc(Cipher cipher, ByteView key, ByteView data, ByteView iv = {});

}  // namespace tessaro::platform::crypto
