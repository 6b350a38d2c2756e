/*
 * Implements digests, random bytes, block ciphers, RSA public keys and PKCS #12 import on OpenSSL.
 * The four cipher functions go through `transform`, which checks key, data and iv before it calls
 * the library. The key readers end in `adopt`, which takes ownership and accepts RSA alone. Input
 * that cannot be used gives an empty optional, while an algorithm or random source that is missing
 * from the installation throws through `require`. OpenSSL's error queue belongs to the thread, so
 * functions that parse input or encrypt with RSA clear it on leaving.
 */
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <algorithm>
#include <limits>
#include <string>

#include "tessaro/core/error.h"
#include "tessaro/platform/crypto/cipher.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/crypto/identity.h"
#include "tessaro/platform/crypto/openssl.h"
#include "tessaro/platform/crypto/rsa.h"

namespace tessaro::platform::crypto {
namespace {

constexpr std::size_t kDesKeySize = 8;
// OpenSSL takes these lengths as `int`, so longer input is refused before a cast could change its
// size.
constexpr std::size_t kLargestInput = std::numeric_limits<int>::max();

using Certificate = Owned<X509, X509_free>;

// Exists for its initializer, which runs `startOpenSsl` while the program's globals are being set
// up.
[[maybe_unused]] const bool kStartedBeforeMain = (startOpenSsl(), true);

/// OpenSSL queues its errors for each thread, where they would be blamed on the thread's next call.
struct ErrorQueueGuard {
  // Declare the guard first in a function: it is then destroyed last, and also clears errors left
  // while the other objects are being released.
  ~ErrorQueueGuard() { ERR_clear_error(); }
};

/// For calls that no input can make fail, but an installation without the algorithm or without entropy can.
void require(int status, std::string_view what) {
  if (status != 1) throw Exception{"CryptoUnavailable", "OpenSSL offers no " + std::string(what)};
}

Bytes digest(const EVP_MD* algorithm, ByteView message) {
  // The size comes from the algorithm: 16 bytes for MD5, 20 for SHA-1 and 32 for SHA-256.
  Bytes result(static_cast<std::size_t>(EVP_MD_get_size(algorithm)));
  require(EVP_Digest(message.data(), message.size(), result.data(), nullptr, algorithm, nullptr),
          EVP_MD_get0_name(algorithm));
  return result;
}

enum class Mode { ecb, cbc };
enum class Direction { decrypt = 0, encrypt = 1 };

/// Every DES key becomes a three-part one, since single DES is not in OpenSSL's default provider.
std::optional<Bytes> fullKey(Cipher cipher, ByteView key) {
  const bool hasThreeParts = key.size() == 3 * kDesKeySize;
  if (cipher == Cipher::des && key.size() != kDesKeySize) return std::nullopt;
  if (cipher == Cipher::tripleDes && key.size() != 2 * kDesKeySize && !hasThreeParts) return std::nullopt;

  // Missing parts are filled with the first 8 bytes. A DES key K becomes K K K, where encrypting,
  // decrypting and encrypting again amounts to single DES, and a two-part key A B becomes A B A.
  // An AES key passes unchanged, its length being judged by `findAlgorithm`.
  Bytes full = toBytes(key);
  while (cipher != Cipher::aes && full.size() < 3 * kDesKeySize) append(full, key.first(kDesKeySize));
  return full;
}

const EVP_CIPHER* findAlgorithm(Cipher cipher, Mode mode, std::size_t keySize) {
  const bool chained = mode == Mode::cbc;
  if (cipher != Cipher::aes) return chained ? EVP_des_ede3_cbc() : EVP_des_ede3_ecb();
  if (keySize == 16) return chained ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  if (keySize == 24) return chained ? EVP_aes_192_cbc() : EVP_aes_192_ecb();
  if (keySize == 32) return chained ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  // Reached only for an AES key of another length. DES lengths are not checked here, since
  // `fullKey` has already refused the wrong ones.
  return nullptr;
}

std::optional<Bytes> transform(Cipher cipher, Mode mode, Direction direction, ByteView key, ByteView data,
                               ByteView iv) {
  const auto usedKey = fullKey(cipher, key);
  const EVP_CIPHER* algorithm = findAlgorithm(cipher, mode, key.size());
  if (!usedKey || !algorithm) return std::nullopt;

  const auto blockSize = static_cast<std::size_t>(EVP_CIPHER_get_block_size(algorithm));
  // Whole blocks are required because padding is turned off below.
  if (data.size() % blockSize != 0 || data.size() > kLargestInput) return std::nullopt;
  if (!iv.empty() && iv.size() != blockSize) return std::nullopt;
  // ECB gets a block of zeros here too, and ignores it.
  const Bytes usedIv = iv.empty() ? Bytes(blockSize) : toBytes(iv);

  const Owned<EVP_CIPHER_CTX, EVP_CIPHER_CTX_free> context(EVP_CIPHER_CTX_new());
  const char* name = EVP_CIPHER_get0_name(algorithm);
  require(EVP_CipherInit_ex2(context.get(), algorithm, usedKey->data(), usedIv.data(), static_cast<int>(direction),
                             nullptr),
          name);
  // With padding on, decryption would hold back its last block until a final call. Without it, the
  // single update below delivers everything, and no final call is made.
  EVP_CIPHER_CTX_set_padding(context.get(), 0);

  // OpenSSL may ask for up to a block of room beyond the input in an update. The result is cut to
  // what was really written.
  Bytes result(data.size() + blockSize);
  int written = 0;
  require(EVP_CipherUpdate(context.get(), result.data(), &written, data.data(), static_cast<int>(data.size())), name);
  result.resize(static_cast<std::size_t>(written));
  return result;
}

/// Calls one of OpenSSL's `d2i_` functions.
template <typename Reader>
auto* readDer(Reader read, ByteView der) {
  // The reader advances the pointer it is given, so it gets a copy. The caller owns the object
  // that comes back, or null if the bytes could not be read.
  const std::uint8_t* position = der.data();
  return der.empty() ? nullptr : read(nullptr, &position, static_cast<long>(der.size()));
}

/// Calls one of OpenSSL's `i2d_` functions.
template <typename Writer, typename Object>
Bytes writeDer(Writer write, const Object* object) {
  // The first call has no buffer and only reports the length; the second writes the bytes and
  // advances `position`, which is why `der.data()` is not passed itself.
  Bytes der(static_cast<std::size_t>(std::max(write(object, nullptr), 0)));
  std::uint8_t* position = der.data();
  write(object, &position);
  return der;
}

EVP_PKEY* readPkcs1PublicKey(EVP_PKEY** key, const std::uint8_t** position, long size) {
  // `d2i_PublicKey` needs the key type as an extra argument. Fixing it here gives the function the
  // shape `readDer` expects.
  return d2i_PublicKey(EVP_PKEY_RSA, key, position, size);
}

}  // namespace

// Keeps OpenSSL from registering its cleanup at exit, so code that runs late in the process can
// still call it. The option has to come before another call initialises the library, hence the
// start ahead of `main`.
void startOpenSsl() { OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr); }

Bytes md5(ByteView message) { return digest(EVP_md5(), message); }
Bytes sha1(ByteView message) { return digest(EVP_sha1(), message); }
Bytes sha256(ByteView message) { return digest(EVP_sha256(), message); }

Bytes randomBytes(std::size_t count) {
  Bytes bytes(count);
  // Throws if OpenSSL cannot deliver, so a buffer that was not filled is never returned as random.
  require(RAND_bytes_ex(nullptr, bytes.data(), count, 0), "random bytes");
  return bytes;
}

std::optional<Bytes> encryptEcb(Cipher cipher, ByteView key, ByteView data) {
  return transform(cipher, Mode::ecb, Direction::encrypt, key, data, {});
}

std::optional<Bytes> decryptEcb(Cipher cipher, ByteView key, ByteView data) {
  return transform(cipher, Mode::ecb, Direction::decrypt, key, data, {});
}

std::optional<Bytes> encryptCbc(Cipher cipher, ByteView key, ByteView data, ByteView iv) {
  return transform(cipher, Mode::cbc, Direction::encrypt, key, data, iv);
}

std::optional<Bytes> decryptCbc(Cipher cipher, ByteView key, ByteView data, ByteView iv) {
  return transform(cipher, Mode::cbc, Direction::decrypt, key, data, iv);
}

// The header only declares this type, which keeps OpenSSL's own types out of it.
struct RsaPublicKey::Key : Owned<EVP_PKEY, EVP_PKEY_free> {
  explicit Key(EVP_PKEY* key) : unique_ptr(key) {}
};

std::optional<RsaPublicKey> RsaPublicKey::adopt(Key key) {
  // `key` is owned from the moment it arrives, so a key of another kind, such as an elliptic curve
  // key, is freed on this return.
  if (!key || !EVP_PKEY_is_a(key.get(), "RSA")) return std::nullopt;
  RsaPublicKey result;
  result.key_ = std::make_shared<const Key>(std::move(key));
  return result;
}

std::optional<RsaPublicKey> RsaPublicKey::fromPem(std::string_view pem) {
  if (pem.empty() || pem.size() > kLargestInput) return std::nullopt;
  const ErrorQueueGuard guard;
  // Without a callback, OpenSSL would ask at the terminal for the pass phrase of an encrypted block.
  const auto noPassPhrase = [](char*, int, int, void*) { return -1; };
  // Looks for a "PUBLIC KEY" block first and then for an "RSA PUBLIC KEY" one. Each search reads
  // through the source while passing over other blocks, so each gets a fresh one.
  for (const char* label : {PEM_STRING_PUBLIC, PEM_STRING_RSA_PUBLIC}) {
    const Owned<BIO, BIO_free> source(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    std::uint8_t* der = nullptr;
    long size = 0;
    if (PEM_bytes_read_bio(&der, &size, nullptr, label, source.get(), noPassPhrase, nullptr) != 1) continue;
    // The first block found decides the result, even if no key can be read from it. `fromDer`
    // tries both encodings itself, so the label need not be passed on, and the buffer can be freed
    // as soon as it returns.
    auto key = fromDer({der, static_cast<std::size_t>(size)});
    OPENSSL_free(der);
    return key;
  }
  return std::nullopt;
}

std::optional<RsaPublicKey> RsaPublicKey::fromDer(ByteView der) {
  const ErrorQueueGuard guard;
  // Tries the general form that names its algorithm, then the bare PKCS #1 form of modulus and
  // exponent.
  if (auto key = adopt(Key(readDer(d2i_PUBKEY, der)))) return key;
  return adopt(Key(readDer(readPkcs1PublicKey, der)));
}

std::optional<RsaPublicKey> RsaPublicKey::fromCertificate(ByteView der) {
  const ErrorQueueGuard guard;
  const Certificate certificate(readDer(d2i_X509, der));
  // `X509_get_pubkey` returns a reference of its own, so the key outlives the certificate. If it
  // returns null, `adopt` turns that into an empty result.
  return certificate ? adopt(Key(X509_get_pubkey(certificate.get()))) : std::nullopt;
}

// The length of the modulus in bytes: 256 for a 2048-bit key.
std::size_t RsaPublicKey::blockSize() const { return static_cast<std::size_t>(EVP_PKEY_get_size(key_->get())); }

std::optional<Bytes> RsaPublicKey::encrypt(ByteView plain) const {
  const ErrorQueueGuard guard;
  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(key_->get(), nullptr));
  Bytes block(blockSize());
  std::size_t size = block.size();
  // For an empty message the block merely lends its address; with a length of 0 nothing is read
  // from it.
  const std::uint8_t* input = plain.empty() ? block.data() : plain.data();  // Never a null pointer.
  // This padding needs at least 11 bytes, so a 2048-bit key takes up to 245 bytes of plain text. A
  // longer message makes the last call fail and gives nothing.
  const bool encrypted = EVP_PKEY_encrypt_init(context.get()) > 0 &&
                         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
                         EVP_PKEY_encrypt(context.get(), block.data(), &size, input, plain.size()) > 0;
  if (!encrypted) return std::nullopt;
  // RSA output has the full length of the modulus, so the block needs no trimming.
  return block;
}

bool isCertificate(ByteView der) {
  const ErrorQueueGuard guard;
  // True says no more than that the bytes can be read as an X.509 structure.
  return Certificate(readDer(d2i_X509, der)) != nullptr;
}

std::optional<Identity> importPkcs12(ByteView file, std::string_view passPhrase) {
  const ErrorQueueGuard guard;
  const Owned<PKCS12, PKCS12_free> bundle(readDer(d2i_PKCS12, file));
  EVP_PKEY* key = nullptr;
  X509* certificate = nullptr;
  STACK_OF(X509)* others = nullptr;
  // The pass phrase is copied because OpenSSL wants it terminated by a zero. A wrong pass phrase
  // and an unreadable file give the same empty result.
  if (!bundle || PKCS12_parse(bundle.get(), std::string(passPhrase).c_str(), &key, &certificate, &others) != 1) {
    return std::nullopt;
  }

  std::optional<Identity> identity;
  // Both are needed for an identity. With just one the result stays empty, but control still
  // reaches the releases below.
  if (key && certificate) {
    identity = Identity{writeDer(i2d_X509, certificate), writeDer(i2d_PrivateKey, key)};
    // `others` may be null when the file holds no further certificates; the count is then -1 and
    // the loop does not run.
    for (int i = 0; i < sk_X509_num(others); ++i) {
      identity->intermediates.push_back(writeDer(i2d_X509, sk_X509_value(others, i)));
    }
  }
  // The identity holds encoded copies, so OpenSSL's objects can go. These functions accept null,
  // which matters when a part was absent.
  EVP_PKEY_free(key);
  X509_free(certificate);
  sk_X509_pop_free(others, X509_free);
  return identity;
}

}  // namespace tessaro::platform::crypto
