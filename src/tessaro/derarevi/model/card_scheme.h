// Which scheme a card belongs to, by its issuer number, its application identifier or the gateway's number.
#pragma once

#include <cstdint>
#include <span>

#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

/// Six-digit issuer identification numbers, both ends included.
struct CCRange {
  /// Only the built-in table has ranges, so a reversed one is caught while compiling.
  consteval CCRange(std::int64_t min, std::int64_t max) : min(min), max(max) {
    if (min > max) throw "Minimum must be less than or equal to maximum";
  }

  constexpr bool includes(std::int64_t value) const { return min <= value && value <= max; }

  std::int64_t min;
  std::int64_t max;
};

/// There is one object for each scheme, so schemes are compared by address. A null pointer is "no scheme".
struct CCCardSchemeID {
  static const CCCardSchemeID* Visa() { return cardSchemeIdForInt(1); }
  static const CCCardSchemeID* MasterCard() { return cardSchemeIdForInt(2); }
  static const CCCardSchemeID* Maestro() { return cardSchemeIdForInt(3); }
  static const CCCardSchemeID* Amex() { return cardSchemeIdForInt(4); }
  static const CCCardSchemeID* Jcb() { return cardSchemeIdForInt(5); }
  static const CCCardSchemeID* Diners() { return cardSchemeIdForInt(6); }
  static const CCCardSchemeID* Discover() { return cardSchemeIdForInt(7); }
  static const CCCardSchemeID* CarteBleue() { return cardSchemeIdForInt(8); }
  static const CCCardSchemeID* CarteBlanc() { return cardSchemeIdForInt(9); }
  static const CCCardSchemeID* Voyager() { return cardSchemeIdForInt(10); }
  static const CCCardSchemeID* Wex() { return cardSchemeIdForInt(11); }
  static const CCCardSchemeID* ChinaUnionPay() { return cardSchemeIdForInt(12); }
  static const CCCardSchemeID* Style() { return cardSchemeIdForInt(100); }
  static const CCCardSchemeID* ValueLink() { return cardSchemeIdForInt(101); }
  static const CCCardSchemeID* Interac() { return cardSchemeIdForInt(1241); }
  static const CCCardSchemeID* Laser() { return cardSchemeIdForInt(3721); }
  static const CCCardSchemeID* Cash() { return cardSchemeIdForInt(9401); }
  static const CCCardSchemeID* Cheque() { return cardSchemeIdForInt(9402); }

  static std::span<const CCCardSchemeID> cardSchemeIds();
  static const CCCardSchemeID* cardSchemeIdForInt(std::int64_t id);
  /// The identifier must be in upper case.
  static const CCCardSchemeID* cardSchemeIdForAid(OptionalTextView aid);
  /// Reads the first six characters, so a whole or masked card number serves too.
  static const CCCardSchemeID* cardSchemeIdForIin(OptionalTextView iin);

  bool isEqualToCardScheme(const CCCardSchemeID& other) const { return cardSchemeID == other.cardSchemeID; }
  bool hasIin(std::int64_t iin) const;

  std::int32_t cardSchemeID = 0;
  std::span<const CCRange> binRanges;
  std::span<const CCRange> binRangeExclusions;
};

inline constexpr std::size_t kIinLength = 6;

namespace CCCardSchemeIdEnum {

/// The number itself if it names a scheme of cards, which cash and cheque are not; otherwise 0.
std::uint64_t fromInt(std::int64_t id);

}  // namespace CCCardSchemeIdEnum

}  // namespace tessaro::derarevi
