// What the integrating application must tell the SDK. Neither field has a built-in value.
#pragma once

#include <optional>
#include <string>

#include "tessaro/core/bytes.h"
#include "tessaro/core/guarded.h"

namespace tessaro::corvaflint {

struct Settings {
  /// Ends in "/". The user default "ROOT_API_URL" overrides it.
  std::string productionApiUrl;
  /// DER-encoded, for `CFTEncryption::init`. Without it the resource "corvaflint.der" is used.
  std::optional<Bytes> certificate;
};

inline Guarded<Settings>& settings() {
  static auto& instance = *new Guarded<Settings>;
  return instance;
}

}  // namespace tessaro::corvaflint
