/*
 * Makes keys and certificates in memory with OpenSSL and hands them out encoded as DER or PEM.
 * `makeCertificate` builds and signs for all callers: the authority signs itself on first use and
 * then signs the identities, unless `Issuer::itself` makes a new key its own signer. The
 * authority's key exists only in this process, so a certificate from one run does not verify
 * against the authority of another.
 */
#include "sim/kit/keys.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <atomic>

#include "tessaro/platform/crypto/openssl.h"

namespace tessaro::sim {
namespace {

using platform::crypto::Owned;
using PrivateKey = Owned<EVP_PKEY, EVP_PKEY_free>;
using Certificate = Owned<X509, X509_free>;

constexpr long kDayInSeconds = 24L * 60 * 60;

/// What `write` puts into the buffer that it is given.
template <typename Write>
std::string written(Write write) {
  const Owned<BIO, BIO_free> buffer(BIO_new(BIO_s_mem()));
  write(buffer.get());
  char* data = nullptr;
  const long size = BIO_get_mem_data(buffer.get(), &data);
  // The size goes along because DER may contain zero bytes, and the copy is made before `buffer`
  // frees its memory.
  return {data, static_cast<std::size_t>(size)};
}

Bytes toDer(const X509* certificate) {
  return toBytes(written([&](BIO* buffer) { i2d_X509_bio(buffer, certificate); }));
}

/// An elliptic-curve key takes microseconds to make.
PrivateKey makeCurveKey() {
  platform::crypto::startOpenSsl();
  return PrivateKey(EVP_EC_gen("P-256"));
}

struct Signer {
  EVP_PKEY* key = nullptr;
  /// Null for a certificate that signs itself.
  const X509* certificate = nullptr;
};

Certificate makeCertificate(std::string_view commonName, EVP_PKEY* key, Signer signer, int extension = NID_undef,
                            std::string_view extensionValue = {}) {
  static std::atomic<long> serialNumber{0};
  Certificate certificate(X509_new());
  X509* const made = certificate.get();
  X509_set_version(made, X509_VERSION_3);
  // Certificates of one issuer must differ in their serial numbers. The counter starts at 1 and is
  // atomic, so that threads can make certificates side by side.
  ASN1_INTEGER_set(X509_get_serialNumber(made), ++serialNumber);
  // Valid from a day ago to 30 days ahead, so a clock that is some hours off still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(made), -kDayInSeconds);
  X509_gmtime_adj(X509_getm_notAfter(made), 30 * kDayInSeconds);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(made), "CN", MBSTRING_UTF8, asBytes(commonName).data(),
                             static_cast<int>(commonName.size()), -1, 0);
  // A self-signed certificate copies its own subject here, so the subject must be set already.
  X509_set_issuer_name(made, X509_get_subject_name(signer.certificate ? signer.certificate : made));
  X509_set_pubkey(made, key);
  if (!extensionValue.empty()) {
    const Owned<X509_EXTENSION, X509_EXTENSION_free> added(
        X509V3_EXT_conf_nid(nullptr, nullptr, extension, std::string(extensionValue).c_str()));
    X509_add_ext(made, added.get(), -1);
  }
  // The signature covers the fields set above, so signing comes last.
  X509_sign(made, signer.key, EVP_sha256());
  return certificate;
}

// The members are initialised in this order, and each later one needs those before it.
struct Authority {
  PrivateKey key = makeCurveKey();
  Certificate certificate =
      makeCertificate("Tessaro simulators", key.get(), {key.get()}, NID_basic_constraints, "critical,CA:TRUE");
  Bytes der = toDer(certificate.get());
};

const Authority& authority() {
  // Never deleted, so that it can still be used while other static objects are destroyed.
  static const auto& instance = *new Authority;
  return instance;
}

}  // namespace

struct RsaKeyPair::Key : PrivateKey {
  explicit Key(unsigned bits) : PrivateKey(EVP_RSA_gen(bits)) {}
};

RsaKeyPair::RsaKeyPair(unsigned bits) : key_(std::make_shared<const Key>(bits)) {}

std::string RsaKeyPair::publicPem() const {
  return written([this](BIO* buffer) { PEM_write_bio_PUBKEY(buffer, key_->get()); });
}

std::string RsaKeyPair::privatePem() const {
  return written(
      [this](BIO* buffer) { PEM_write_bio_PrivateKey(buffer, key_->get(), nullptr, nullptr, 0, nullptr, nullptr); });
}

// Each call makes a new certificate with its own serial number, so two results differ.
Bytes RsaKeyPair::certificate() const { return toDer(makeCertificate("RSA key", key_->get(), {key_->get()}).get()); }

std::optional<Bytes> RsaKeyPair::decrypt(ByteView block) const {
  const Owned<EVP_PKEY_CTX, EVP_PKEY_CTX_free> context(EVP_PKEY_CTX_new(key_->get(), nullptr));
  Bytes plain(static_cast<std::size_t>(EVP_PKEY_get_size(key_->get())));
  std::size_t size = plain.size();
  // The length is compared first: a block that is not as long as the modulus, 128 bytes for 1024
  // bits, is not tried at all. `EVP_PKEY_decrypt` then replaces `size` with the length of the
  // plain text.
  const bool decrypted = block.size() == size && EVP_PKEY_decrypt_init(context.get()) > 0 &&
                         EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
                         EVP_PKEY_decrypt(context.get(), plain.data(), &size, block.data(), block.size()) > 0;
  // A failure leaves entries in the thread's OpenSSL error queue, where a later TLS call could
  // take them for its own.
  ERR_clear_error();
  if (!decrypted) return std::nullopt;
  plain.resize(size);
  return plain;
}

const Bytes& authorityCertificate() { return authority().der; }

std::string authorityPem() {
  return written([](BIO* buffer) { PEM_write_bio_X509(buffer, authority().certificate.get()); });
}

platform::crypto::Identity makeIdentity(std::string_view commonName, std::string_view alternativeNames, Issuer issuer) {
  const PrivateKey key = makeCurveKey();
  const Signer signer =
      issuer == Issuer::itself ? Signer{key.get()} : Signer{authority().key.get(), authority().certificate.get()};
  const Certificate certificate =
      makeCertificate(commonName, key.get(), signer, NID_subject_alt_name, alternativeNames);
  return {toDer(certificate.get()), toBytes(written([&](BIO* buffer) { i2d_PrivateKey_bio(buffer, key.get()); }))};
}

Bytes toPkcs12(const platform::crypto::Identity& identity, std::string_view passPhrase) {
  // The d2i functions move `position` past what they read, so they get a copy of the pointer,
  // which is set anew for the key.
  const std::uint8_t* position = identity.certificate.data();
  const Certificate certificate(d2i_X509(nullptr, &position, std::ssize(identity.certificate)));
  position = identity.privateKey.data();
  const PrivateKey key(d2i_AutoPrivateKey(nullptr, &position, std::ssize(identity.privateKey)));
  const Owned<PKCS12, PKCS12_free> bundle(
      PKCS12_create(std::string(passPhrase).c_str(), nullptr, key.get(), certificate.get(), nullptr, 0, 0, 0, 0, 0));
  return toBytes(written([&](BIO* buffer) { i2d_PKCS12_bio(buffer, bundle.get()); }));
}

}  // namespace tessaro::sim
