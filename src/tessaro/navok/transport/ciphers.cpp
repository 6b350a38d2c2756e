/*
 * Runs DES, triple DES and AES through the platform's crypto calls and builds the DUKPT key
 * derivation on top of them. The operations pass the key through the CheckKey of their namespace,
 * and a failed call comes back as empty data, so callers have to test for that. GetDukptKey starts
 * from GetIPEK and applies NonRevKeyGen once for each set counter bit; the PIN and data keys are
 * made from its result. The functions over hexadecimal text only convert and choose between ECB
 * and CBC.
 */
#include "tessaro/navok/transport/ciphers.h"

#include <algorithm>
#include <array>
#include <bit>
#include <functional>
#include <numeric>

#include "tessaro/core/encoding.h"
#include "tessaro/navok/transport/conversions.h"
#include "tessaro/navok/transport/utility.h"
#include "tessaro/platform/crypto/cipher.h"
#include "tessaro/platform/device/console.h"

namespace tessaro::navok {
namespace {

namespace crypto = platform::crypto;
using crypto::Cipher;
using GA_UtilityController::XOR;

constexpr std::size_t kDesBlock = 8;
constexpr std::size_t kAesBlock = 16;
constexpr std::size_t kDoubleKey = 16;
constexpr std::size_t kTripleKey = 24;

Bytes orEmpty(std::optional<Bytes> result) { return std::move(result).value_or(Bytes{}); }

/// A longer IV is cut to one block.
Bytes encryptFromIv(Cipher cipher, ByteView key, ByteView data, ByteView iv) {
  // An IV shorter than a block gives no slice, and so an empty result without calling the cipher.
  const auto block = slice(iv, 0, cipher == Cipher::aes ? kAesBlock : kDesBlock);
  return block ? orEmpty(crypto::encryptCbc(cipher, key, data, *block)) : Bytes{};
}

using Operation = Bytes (*)(ByteView data, ByteView key);

// The two-argument type Operation is what selects the encrypt_CBC overload without an IV when the
// function's name is passed.
std::string overText(std::string_view data, std::string_view key, bool isCBC, Operation cbc, Operation ecb) {
  return toHexUpper((isCBC ? cbc : ecb)(hexStringToBytes(data), hexStringToBytes(key)));
}

constexpr std::size_t kKsnLength = 10;
/// Where the counter begins in the register of the last 8 bytes of a KSN, and the bits it has in that byte.
constexpr std::size_t kCounterAt = 5;
// The counter has 5 + 8 + 8 = 21 bits. The two masks split its first byte: 0xE5 holds 0xE0 of the
// serial part and 0x05 of the counter.
constexpr std::size_t kCounterBytes = 3;
constexpr std::uint8_t kCounterHighBits = 0x1F;
constexpr std::uint8_t kSerialLowBits = 0xE0;

using KeyMask = std::array<std::uint8_t, kDoubleKey>;
constexpr KeyMask kOtherHalfMask{0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0, 0xC0, 0xC0, 0xC0, 0xC0, 0, 0, 0, 0};
constexpr KeyMask kPinVariant{0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF};
constexpr KeyMask kDataVariant{0, 0, 0, 0, 0, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0, 0};

Bytes joined(ByteView left, ByteView right) { return ByteWriter{}.bytes(left).bytes(right).take(); }

// The right half is mixed in before and after the encryption, and the left half serves as the DES
// key.
Bytes nextKeyHalf(ByteView ksnRegister, ByteView key) {
  const ByteView right = key.last(kDesBlock);
  return XOR(GA_DES_SC::encrypt(XOR(ksnRegister, right), key.first(kDesBlock)), right);
}

}  // namespace

namespace GA_DES_SC {

// A key under 8 bytes becomes an empty one, which the cipher call then has to refuse.
Bytes CheckKey(ByteView key) { return toBytes(slice(key, 0, kDesBlock).value_or(ByteView{})); }

Bytes encrypt(ByteView data, ByteView key) { return orEmpty(crypto::encryptEcb(Cipher::des, CheckKey(key), data)); }

Bytes decrypt(ByteView data, ByteView key) { return orEmpty(crypto::decryptEcb(Cipher::des, CheckKey(key), data)); }

Bytes encrypt_CBC(ByteView data, ByteView key) { return encrypt_CBC(data, key, Bytes(kDesBlock)); }

Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv) {
  return encryptFromIv(Cipher::des, CheckKey(key), data, iv);
}

Bytes decrypt_CBC(ByteView data, ByteView key) { return orEmpty(crypto::decryptCbc(Cipher::des, CheckKey(key), data)); }

}  // namespace GA_DES_SC

namespace GA_TripleDES_SC {

// The exact lengths are tested before the general case, so a key of 20 or 32 bytes loses
// everything after its 16th byte.
Bytes CheckKey(ByteView key) {
  if (key.size() < kDoubleKey) return {};
  if (key.size() == kDoubleKey) return joined(key, key.first(kDesBlock));
  if (key.size() == kTripleKey) return toBytes(key);
  return joined(key.first(kDoubleKey), Bytes(kDesBlock));
}

Bytes encrypt(ByteView data, ByteView key) {
  return orEmpty(crypto::encryptEcb(Cipher::tripleDes, CheckKey(key), data));
}

Bytes decrypt(ByteView data, ByteView key) {
  return orEmpty(crypto::decryptEcb(Cipher::tripleDes, CheckKey(key), data));
}

Bytes encrypt_CBC(ByteView data, ByteView key) { return encrypt_CBC(data, key, Bytes(kDesBlock)); }

Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv) {
  return encryptFromIv(Cipher::tripleDes, CheckKey(key), data, iv);
}

Bytes decrypt_CBC(ByteView data, ByteView key) {
  return orEmpty(crypto::decryptCbc(Cipher::tripleDes, CheckKey(key), data));
}

}  // namespace GA_TripleDES_SC

namespace GA_AES {

// The length is only logged here; refusing the key is left to the cipher call.
Bytes CheckKey(ByteView key) {
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) platform::console::write("AES key length error");
  return toBytes(key);
}

Bytes encrypt(ByteView data, ByteView key) { return orEmpty(crypto::encryptEcb(Cipher::aes, CheckKey(key), data)); }

Bytes decrypt(ByteView data, ByteView key) { return orEmpty(crypto::decryptEcb(Cipher::aes, CheckKey(key), data)); }

Bytes encrypt_CBC(ByteView data, ByteView key) { return encrypt_CBC(data, key, Bytes(kAesBlock)); }

Bytes encrypt_CBC(ByteView data, ByteView key, ByteView iv) {
  return encryptFromIv(Cipher::aes, CheckKey(key), data, iv);
}

Bytes decrypt_CBC(ByteView data, ByteView key) { return orEmpty(crypto::decryptCbc(Cipher::aes, CheckKey(key), data)); }

}  // namespace GA_AES

namespace GA_DUKPTServer {

// Clearing the low five bits of the eighth byte removes the only counter bits among the first 8,
// so all counts of one serial number share this key. The left half is encrypted under the BDK, the
// right half under its masked form.
Bytes GetIPEK(ByteView ksn, ByteView bdk) {
  if (ksn.size() != kKsnLength || bdk.size() != kDoubleKey) return {};
  Bytes serial = toBytes(ksn.first(kDesBlock));
  serial.back() &= kSerialLowBits;
  return joined(GA_TripleDES_SC::encrypt(serial, bdk), GA_TripleDES_SC::encrypt(serial, XOR(bdk, kOtherHalfMask)));
}

// The counter is copied out before its bits are cleared in the register, then given back one bit
// per round. A counter of 00 00 05 takes two rounds, adding 04 and then 01. A counter of zero
// takes none, and the result is the IPEK itself.
Bytes GetDukptKey(ByteView ksn, ByteView bdk) {
  Bytes key = GetIPEK(ksn, bdk);
  if (key.empty()) return {};
  Bytes ksnRegister = toBytes(ksn.last(kDesBlock));
  Bytes counter = toBytes(ByteView(ksnRegister).last(kCounterBytes));
  counter[0] &= kCounterHighBits;
  ksnRegister[kCounterAt] &= kSerialLowBits;
  ksnRegister[kCounterAt + 1] = 0;
  ksnRegister[kCounterAt + 2] = 0;
  const int rounds = std::transform_reduce(counter.begin(), counter.end(), 0, std::plus{}, CountOne);
  for (int round = 0; round < rounds; ++round) {
    // The register must hold the new bit before NonRevKeyGen uses it. SearchOne returns its own
    // bytes, so procCounter can change the counter while reading them.
    procCounter(ksnRegister, counter, SearchOne(counter));
    key = NonRevKeyGen(ksnRegister, key);
  }
  return key;
}

Bytes GetPinKeyVar(ByteView ksn, ByteView bdk) { return XOR(GetDukptKey(ksn, bdk), kPinVariant); }

Bytes GetDataKeyVar(ByteView ksn, ByteView bdk) { return XOR(GetDukptKey(ksn, bdk), kDataVariant); }

Bytes GetDataKey(ByteView ksn, ByteView bdk) {
  const Bytes variant = GetDataKeyVar(ksn, bdk);
  // The variant is both data and key: each of its two blocks is encrypted under the whole of it.
  return GA_TripleDES_SC::encrypt(variant, variant);
}

// Both halves come from the same old key, the left one from its masked form, so neither depends on
// the other's result.
Bytes NonRevKeyGen(ByteView ksnRegister, ByteView key) {
  if (ksnRegister.size() != kDesBlock || key.size() != kDoubleKey) return {};
  return joined(nextKeyHalf(ksnRegister, XOR(key, kOtherHalfMask)), nextKeyHalf(ksnRegister, key));
}

int CountOne(std::uint8_t byte) { return std::popcount(byte); }

std::uint8_t SearchOneCore(std::uint8_t byte) { return std::bit_floor(byte); }

// The first byte that is not zero holds the highest bit: 00 12 34 gives 00 10 00. A counter of
// zero gives three zeros.
Bytes SearchOne(ByteView counter) {
  if (counter.size() != kCounterBytes) return {};
  Bytes highest(kCounterBytes);
  const auto first = std::ranges::find_if(counter, [](std::uint8_t byte) { return byte != 0; });
  if (first != counter.end()) highest[static_cast<std::size_t>(first - counter.begin())] = SearchOneCore(*first);
  return highest;
}

void procCounter(Bytes& ksnRegister, Bytes& counter, ByteView counterTemp) {
  if (ksnRegister.size() != kDesBlock || counter.size() != kCounterBytes || counterTemp.size() != kCounterBytes) return;
  for (std::size_t i = 0; i < kCounterBytes; ++i) {
    ksnRegister[kCounterAt + i] |= counterTemp[i];
    // XOR clears a bit only if the counter has it set, which holds for what SearchOne found in
    // that counter.
    counter[i] ^= counterTemp[i];
  }
}

}  // namespace GA_DUKPTServer

namespace GA_UtilityController {

std::string encrypt_DES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_DES_SC::encrypt_CBC, GA_DES_SC::encrypt);
}

std::string decrypt_DES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_DES_SC::decrypt_CBC, GA_DES_SC::decrypt);
}

std::string encrypt_TDES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_TripleDES_SC::encrypt_CBC, GA_TripleDES_SC::encrypt);
}

std::string decrypt_TDES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_TripleDES_SC::decrypt_CBC, GA_TripleDES_SC::decrypt);
}

// With blocks of 16 bytes the text has to be a multiple of 32 digits, against 16 for DES and
// triple DES.
std::string encrypt_AES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_AES::encrypt_CBC, GA_AES::encrypt);
}

std::string decrypt_AES(std::string_view data, std::string_view keyString, bool isCBC) {
  return overText(data, keyString, isCBC, GA_AES::decrypt_CBC, GA_AES::decrypt);
}

}  // namespace GA_UtilityController
}  // namespace tessaro::navok
