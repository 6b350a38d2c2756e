// Block ciphers without padding, and host-side DUKPT. Every operation gives empty data for a partial block, or for a
// key, IV, KSN or BDK of a length that it cannot use. CBC without an IV starts from zeros.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"

namespace tessaro::navok {

/// Uses the first 8 bytes of a key.
namespace GA_DES_SC {
Bytes CheckKey(ByteView key);
Bytes encrypt(ByteView data, ByteView key);
Bytes decrypt(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv);
Bytes decrypt_CBC(ByteView data, ByteView key);
}  // namespace GA_DES_SC

/// A key of 16 bytes is K1 K2 K1 and one of 24 is K1 K2 K3. Any other of at least 16 is K1 K2 and a K3 of zeros.
namespace GA_TripleDES_SC {
Bytes CheckKey(ByteView key);
Bytes encrypt(ByteView data, ByteView key);
Bytes decrypt(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv);
Bytes decrypt_CBC(ByteView data, ByteView key);
}  // namespace GA_TripleDES_SC

namespace GA_AES {
/// Logs a length other than 16, 24 or 32, and gives the key back as it is.
Bytes CheckKey(ByteView key);
Bytes encrypt(ByteView data, ByteView key);
Bytes decrypt(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key);
Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv);
Bytes decrypt_CBC(ByteView data, ByteView key);
}  // namespace GA_AES

/// The key derivation of ANSI X9.24, from a key serial number of 10 bytes and a base derivation key of 16.
namespace GA_DUKPTServer {
Bytes GetIPEK(ByteView ksn, ByteView bdk);
/// The transaction key.
Bytes GetDukptKey(ByteView ksn, ByteView bdk);
Bytes GetPinKeyVar(ByteView ksn, ByteView bdk);
Bytes GetDataKeyVar(ByteView ksn, ByteView bdk);
Bytes GetDataKey(ByteView ksn, ByteView bdk);
/// One step of the non-reversible key generation, for a register of 8 bytes and a key of 16.
Bytes NonRevKeyGen(ByteView ksnRegister, ByteView key);

// The transaction counter, 21 bits in three bytes, is worked off from its highest set bit down.
/// The number of set bits.
int CountOne(std::uint8_t byte);
/// The highest set bit alone, or 0.
std::uint8_t SearchOneCore(std::uint8_t byte);
/// Three bytes holding only the highest set bit of a counter of three. Empty for another length.
Bytes SearchOne(ByteView counter);
/// Sets the bits of `counterTemp` in the last three bytes of the register and clears them in the counter.
void procCounter(Bytes& ksnRegister, Bytes& counter, ByteView counterTemp);
}  // namespace GA_DUKPTServer

/// The same ciphers over hexadecimal text: ECB, or CBC from zeros.
namespace GA_UtilityController {
std::string encrypt_DES(std::string_view data, std::string_view keyString, bool isCBC);
std::string decrypt_DES(std::string_view data, std::string_view keyString, bool isCBC);
std::string encrypt_TDES(std::string_view data, std::string_view keyString, bool isCBC);
std::string decrypt_TDES(std::string_view data, std::string_view keyString, bool isCBC);
std::string encrypt_AES(std::string_view data, std::string_view keyString, bool isCBC);
std::string decrypt_AES(std::string_view data, std::string_view keyString, bool isCBC);
}  // namespace GA_UtilityController

}  // namespace tessaro::navok
