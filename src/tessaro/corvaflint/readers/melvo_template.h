// What the Bluetooth reader's answer to a transaction command says.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "tessaro/melvo/tlv.h"

namespace tessaro::corvaflint {

struct CFTMelvoTemplate {
  /// The tags E1 to E6 give 1 to 6.
  enum class Type { other = 0, approved = 3, goOnline = 4, declined = 5 };

  /// From the answer's first object.
  explicit CFTMelvoTemplate(const melvo::TLVList& answer);

  Type templateType = Type::other;
  /// The template's children, in hexadecimal.
  std::string templateTLV;
};

/// Nothing for a track without a separator.
std::optional<std::string> maskedPANFromTrack2(std::string_view track2);
/// From the masked track 2 anywhere in the answer.
std::optional<std::string> maskedPANIn(const melvo::TLVList& answer);

}  // namespace tessaro::corvaflint
