// What a chip card says about a transaction, and what it is told of the gateway's answer.
#pragma once

#include "tessaro/core/bytes.h"
#include "tessaro/derarevi/request/response.h"

namespace tessaro::derarevi {

inline constexpr std::string_view kResponseCodeTag = "0x8a";

struct ChipData {
  enum class Decision { goOnline, approve, decline };

  /// The value of a tag such as "0x9f34", in upper-case hexadecimal.
  OptionalText find(std::string_view tag) const;
  /// By the result of cardholder verification (EMV Book 3, annex C3).
  bool wantsSignature() const;
  bool verifiedPin() const;
  /// The tags that may be kept and printed: no tracks, and the card number masked.
  std::vector<CEXIccTag> printableTags() const;

  Decision decision = Decision::decline;
  std::vector<CEXIccTag> tags;
  OptionalText maskedPan;
  OptionalText maskedTrack2;
};

/// Tag 91, the issuer's scripts and tag 8A, encoded. Empty if the gateway gave no answer.
Bytes continuationData(const AuthResponse& response);

}  // namespace tessaro::derarevi
