// The tags of the reader's data objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tessaro::melvo {

/// A tag's bytes as one big-endian number: DF AE 22 is 0xDFAE22.
using TagNumber = std::uint64_t;

namespace tag {

inline constexpr TagNumber kCardStatus = 0x48;
inline constexpr TagNumber kApplicationLabel = 0x50;
inline constexpr TagNumber kTrack2EquivalentData = 0x57;
inline constexpr TagNumber kPan = 0x5A;
inline constexpr TagNumber kAnswerToReset = 0x63;
inline constexpr TagNumber kFileSize = 0x80;
inline constexpr TagNumber kDate = 0x9A;
inline constexpr TagNumber kTransactionType = 0x9C;
inline constexpr TagNumber kStatusCode = 0xC3;
inline constexpr TagNumber kStatusText = 0xC4;
inline constexpr TagNumber kCommandData = 0xE0;
inline constexpr TagNumber kResponseData = 0xE1;
inline constexpr TagNumber kTransactionApproved = 0xE3;
inline constexpr TagNumber kOnlineAuthorisationRequired = 0xE4;
inline constexpr TagNumber kTransactionDeclined = 0xE5;
inline constexpr TagNumber kConfigurationInformation = 0xED;
inline constexpr TagNumber kCurrencyCode = 0x5F2A;
inline constexpr TagNumber kAmount = 0x9F02;
inline constexpr TagNumber kSerialNumber = 0x9F1E;
inline constexpr TagNumber kTime = 0x9F21;
inline constexpr TagNumber kIdentifier = 0xDF0D;
inline constexpr TagNumber kVersion = 0xDF7F;
inline constexpr TagNumber kConfigureApplicationSelection = 0xDFA204;
inline constexpr TagNumber kKeyboardData = 0xDFA205;
inline constexpr TagNumber kBatteryData = 0xDFA209;
inline constexpr TagNumber kBatteryPercentage = 0xDFA20A;
inline constexpr TagNumber kStreamOffset = 0xDFA301;
inline constexpr TagNumber kStreamSize = 0xDFA302;
inline constexpr TagNumber kStreamTimeout = 0xDFA303;
inline constexpr TagNumber kBarcodeScan = 0xDFAB01;
inline constexpr TagNumber kP2peStatus = 0xDFAE01;
inline constexpr TagNumber kSredData = 0xDFAE02;
inline constexpr TagNumber kSredKsn = 0xDFAE03;
inline constexpr TagNumber kOnlinePinData = 0xDFAE04;
inline constexpr TagNumber kOnlinePinKsn = 0xDFAE05;
inline constexpr TagNumber kMaskedTrack2 = 0xDFAE22;
inline constexpr TagNumber kIccMaskedTrack2 = 0xDFAE57;
inline constexpr TagNumber kIccAlternativeMaskedTrack2 = 0xDFAE6B;

/// Stands for every tag that the library does not know.
inline constexpr TagNumber kUnknownMarker = 0xFFFFFFFF;

}  // namespace tag

/// "UNKNOWN" for a tag without a name.
std::string_view tagNameWithTag(TagNumber number);

struct MPIDescription {
  explicit MPIDescription(TagNumber number) : tagID(number) { tag = descriptionItemByTag(number); }
  static MPIDescription descriptionWithTag(TagNumber number) { return MPIDescription(number); }

  /// The number itself if it is known; otherwise the marker, and `unknown` is set.
  TagNumber descriptionItemByTag(TagNumber number);
  bool isUnknown() const { return unknown; }
  std::string outline() const;

  /// What names and searches go by: the number, or `tag::kUnknownMarker`.
  TagNumber tag = 0;
  /// The real number.
  TagNumber tagID;
  bool unknown = false;
};

struct MPITag {
  explicit MPITag(TagNumber number) : tagDescription(number) {}
  static MPITag tagWithTag(TagNumber number) { return MPITag(number); }

  std::string outline() const;

  MPIDescription tagDescription;
};

}  // namespace tessaro::melvo
