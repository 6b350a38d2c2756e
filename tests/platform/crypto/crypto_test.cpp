/*
 * Checks digests, ciphers, RSA keys and identities against published vectors and against the
 * openssl tool. The symmetric tests compare fixed values or one openssl run, in both directions
 * where a vector allows it. The RSA and identity tests have openssl create a fresh key and
 * certificate in a temporary folder, then pass data between the tool and the code under test.
 * Refusals show up as results that convert to false.
 */
#include "sim/kit/fixture.h"
#include "sim/kit/keys.h"
#include "tessaro/core/encoding.h"
#include "tessaro/platform/crypto/cipher.h"
#include "tessaro/platform/crypto/digest.h"
#include "tessaro/platform/crypto/identity.h"
#include "tessaro/platform/crypto/rsa.h"

namespace tessaro::platform::crypto {
namespace {

using sim::hex;

TEST(Digest, MatchesTheStandardsVectors) {
  EXPECT_EQ(toHexLower(md5(asBytes("abc"))), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(toHexLower(sha1(asBytes("abc"))), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(toHexLower(sha256(asBytes("abc"))), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(toHexLower(sha256({})), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RandomBytes, DifferEachTime) {
  EXPECT_EQ(randomBytes(33).size(), 33U);
  // Two draws of 16 bytes agree by chance once in 2^128 tries, so equality means the generator
  // repeats itself.
  EXPECT_NE(randomBytes(16), randomBytes(16));
  EXPECT_TRUE(randomBytes(0).empty());
}

// From FIPS 81, SP 800-67, FIPS 197 and SP 800-38A.
TEST(Cipher, MatchesTheStandardsVectors) {
  // The iv comes last so that a row can leave it out, which selects ECB in the loop below.
  struct Vector {
    Cipher cipher;
    std::string key, plain, encrypted, iv;
  };
  // 24 characters, exactly three DES blocks, as no padding is added.
  const std::string time = toHexUpper(asBytes("Now is the time for all "));
  const std::string counting = "00112233445566778899AABBCCDDEEFF";
  const std::string key128 = "000102030405060708090A0B0C0D0E0F";
  const Vector vectors[] = {
      {Cipher::des, "0123456789ABCDEF", time, "3FA40E8A984D4815 6A271787AB8883F9 893D51EC4B563B53"},
      {Cipher::des, "0123456789ABCDEF", time, "E5C7CDDE872BF27C 43E934008C389C0F 683788499A7C05F6", "1234567890ABCDEF"},
      {Cipher::tripleDes, "0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123", "5468652071756663", "A826FD8CE53B855F"},
      {Cipher::aes, key128, counting, "69C4E0D86A7B0430D8CDB78070B4C55A"},
      {Cipher::aes, key128 + "1011121314151617", counting, "DDA97CA4864CDFE06EAF70A0EC0D7191"},
      {Cipher::aes, key128 + "101112131415161718191A1B1C1D1E1F", counting, "8EA2B7CA516745BFEAFC49904B496089"},
      {Cipher::aes, "2B7E151628AED2A6ABF7158809CF4F3C",
       "6BC1BEE22E409F96E93D7E117393172A AE2D8A571E03AC9C9EB76FAC45AF8E51",
       "7649ABAC8119B246CEE98E9B12E9197D 5086CB9B507219EE95DB113A917678B2", key128},
  };
  for (const auto& [cipher, key, plain, encrypted, iv] : vectors) {
    SCOPED_TRACE(encrypted);
    if (iv.empty()) {
      EXPECT_EQ(encryptEcb(cipher, hex(key), hex(plain)), hex(encrypted));
      EXPECT_EQ(decryptEcb(cipher, hex(key), hex(encrypted)), hex(plain));
    } else {
      EXPECT_EQ(encryptCbc(cipher, hex(key), hex(plain), hex(iv)), hex(encrypted));
      EXPECT_EQ(decryptCbc(cipher, hex(key), hex(encrypted), hex(iv)), hex(plain));
    }
  }
}

TEST(Cipher, TwoPartKeyWithTheZeroVectorMatchesOpenssl) {
  const std::string key = "0123456789ABCDEFFEDCBA9876543210";
  const std::string_view plain = "sixteen bytes...";
  // The key has 16 bytes, the two-key form of triple DES, for which openssl uses the name des-ede.
  // The text is two whole blocks, so -nopad accepts it.
  const auto expected = sim::runCommand("openssl enc -des-ede-cbc -nopad -iv 0000000000000000 -K " + key, plain);
  EXPECT_EQ(encryptCbc(Cipher::tripleDes, hex(key), asBytes(plain)), toBytes(expected.output));
}

TEST(Cipher, RefusesUnusableLengths) {
  EXPECT_FALSE(encryptEcb(Cipher::des, Bytes(16), Bytes(8)));
  EXPECT_FALSE(encryptEcb(Cipher::tripleDes, Bytes(8), Bytes(8)));
  EXPECT_FALSE(encryptEcb(Cipher::aes, {}, Bytes(16)));
  EXPECT_FALSE(decryptEcb(Cipher::aes, Bytes(16), Bytes(24)));
  // The key and the data fit, but the vector has 8 bytes where AES needs a block of 16.
  EXPECT_FALSE(decryptCbc(Cipher::aes, Bytes(16), Bytes(16), Bytes(8)));
  // Empty input is a whole number of blocks, namely none, and so succeeds with an empty result.
  EXPECT_EQ(encryptCbc(Cipher::des, Bytes(8), {}), Bytes{});
}

/// Has `openssl` make "key.pem" and "certificate.pem".
class KeysFromOpenssl : public sim::RealClockTest {
 protected:
  KeysFromOpenssl() {
    openssl("req -x509 -newkey rsa:1024 -nodes -subj /CN=Test -keyout key.pem -out certificate.pem");
  }

  // Runs inside the sandbox, so the file names in the arguments can be relative. Error output goes
  // to a log, since it would otherwise mix with the result. A failure is noted, but the output is
  // still returned.
  std::string openssl(const std::string& arguments, std::string_view input = {}) const {
    const auto result = sim::runCommand("cd " + sandbox.root().string() + " && openssl " + arguments + " 2>log", input);
    EXPECT_EQ(result.status, 0) << arguments;
    return result.output;
  }

  Bytes certificate() const { return toBytes(openssl("x509 -in certificate.pem -outform DER")); }
};

TEST_F(KeysFromOpenssl, EachFormOfPublicKeyEncryptsWhatOpensslDecrypts) {
  // A 1024-bit key has blocks of 128 bytes, and PKCS #1 v1.5 padding takes at least 11 of them.
  // That leaves 117, so one more character must be refused.
  const std::string longest(117, 'p');
  for (const auto& key : {RsaPublicKey::fromPem(openssl("rsa -in key.pem -pubout")),
                          RsaPublicKey::fromPem(openssl("rsa -in key.pem -RSAPublicKey_out")),
                          RsaPublicKey::fromDer(asBytes(openssl("rsa -in key.pem -pubout -outform DER"))),
                          RsaPublicKey::fromCertificate(certificate())}) {
    ASSERT_TRUE(key);
    EXPECT_EQ(key->blockSize(), 128U);
    EXPECT_EQ(openssl("pkeyutl -decrypt -inkey key.pem", asText(key->encrypt(asBytes(longest)).value())), longest);
    EXPECT_FALSE(key->encrypt(asBytes(longest + 'p')));
    EXPECT_TRUE(key->encrypt({}));
  }
}

TEST_F(KeysFromOpenssl, AnythingButAnRsaPublicKeyIsRefused) {
  const Bytes whole = certificate();
  // A single missing byte at the end is enough for a refusal.
  EXPECT_FALSE(RsaPublicKey::fromCertificate(ByteView(whole).first(whole.size() - 1)));
  EXPECT_FALSE(RsaPublicKey::fromCertificate(sim::authorityCertificate())) << "an elliptic-curve key";
  EXPECT_FALSE(RsaPublicKey::fromDer({}));
  EXPECT_FALSE(RsaPublicKey::fromPem(""));
  // Without -pubout openssl prints the private key, which must not pass for a public one.
  EXPECT_FALSE(RsaPublicKey::fromPem(openssl("rsa -in key.pem")));
  // Valid base64 in the right frame, but the three bytes it holds are no key.
  EXPECT_FALSE(RsaPublicKey::fromPem("-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n"));
}

TEST_F(KeysFromOpenssl, ImportsAnIdentityOnlyWithItsPassPhraseAndKey) {
  const std::string exporting = "pkcs12 -export -in certificate.pem -passout pass:123456 ";
  const Bytes file = toBytes(openssl(exporting + "-inkey key.pem"));
  const auto identity = importPkcs12(file, "123456");
  ASSERT_TRUE(identity);
  EXPECT_EQ(identity->certificate, certificate());
  // Compares the public halves derived from both keys, so the private key may be encoded
  // differently in the two places.
  EXPECT_EQ(openssl("rsa -inform DER -pubout", asText(identity->privateKey)), openssl("rsa -in key.pem -pubout"));

  EXPECT_FALSE(importPkcs12(file, "654321"));
  EXPECT_FALSE(importPkcs12(ByteView(file).first(100), "123456"));
  // The pass phrase is right, but the file holds just the certificate, and an identity needs both.
  EXPECT_FALSE(importPkcs12(asBytes(openssl(exporting + "-nokeys")), "123456"));
}

}  // namespace
}  // namespace tessaro::platform::crypto
