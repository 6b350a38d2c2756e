// Certificates, and the identity that a client shows to a server.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "tessaro/core/bytes.h"

namespace tessaro::platform::crypto {

/// Whether the bytes begin with a DER-encoded X.509 certificate.
bool isCertificate(ByteView der);

/// A certificate with its private key, all DER-encoded.
struct Identity {
  Bytes certificate;
  Bytes privateKey;
  std::vector<Bytes> intermediates;
};

/// Nothing for a wrong pass phrase, a damaged file, or one without both a certificate and its key.
std::optional<Identity> importPkcs12(ByteView file, std::string_view passPhrase);

}  // namespace tessaro::platform::crypto
