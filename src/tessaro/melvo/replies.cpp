/*
 * Looks up tags in the TLV tree of a reply and turns the matches into result models. The lookups
 * all end in one recursive search, and small helpers give its match as text, bytes, a first byte
 * or hexadecimal. The readers that build a model give nothing for a failed reply, while a missing
 * optional field just leaves its member empty. No state is kept between calls. Pointers and views
 * from the lookups point into the objects searched, so those must outlive them.
 */
#include "tessaro/melvo/replies.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/melvo/binary_util.h"
#include "tessaro/platform/time/date.h"

namespace tessaro::melvo {
namespace {

constexpr std::uint8_t kStatusConnected = 0x01;
// Both ends belong to the range, so 0x0A, 0x0B and 0x0C all count as a reboot.
constexpr std::uint8_t kFirstRebootStatus = 0x0A;
constexpr std::uint8_t kLastRebootStatus = 0x0C;

constexpr std::size_t kMaxCapabilities = 99;
constexpr std::size_t kExpirySize = 4;
constexpr std::size_t kServiceCodeSize = 3;
constexpr std::size_t kDateOrTimeSize = 3;
constexpr char kStartSentinel = ';';
constexpr char kSeparator = '=';

// Bit 0 is the lowest. The shift binds tighter than the mask: for 0x06 and bit 1, 6 >> 1 is 3, and
// 3 & 1 is 1.
bool hasBit(std::uint8_t byte, int bit) { return (byte >> bit & 1) != 0; }

/// Encrypted bytes can happen to be printable, so only a value that already is hexadecimal text stays as it is.
std::optional<std::string> hexOfTag(const TLVList& objects, TagNumber tag) {
  const MPITLVObject* object = MPIUtil::tlvObjectFromArray(objects, tag);
  if (!object) return std::nullopt;
  // The bytes 31 41 already read as the text "1A" and stay so; the bytes 9F 01 become "9F01".
  return MPIBinaryUtil::isHexString(asText(object->rawData)) ? toText(object->rawData) : toHexUpper(object->rawData);
}

// The first byte describes the chip slot and the second the magnetic stripe. The value 03 05 means
// a card is present and EMV compatible, with stripe data available from track 2 only.
CardStatus cardStatusFrom(ByteView value) {
  const std::uint8_t slot = MPIBinaryUtil::byteWithBytes(value, 0);
  const std::uint8_t stripe = MPIBinaryUtil::byteWithBytes(value, 1);
  return {.isCardPresent = hasBit(slot, 0),
          .isEMVCompatible = hasBit(slot, 1),
          .isMSRDataAvailable = hasBit(stripe, 0),
          .isTrack1DataAvailable = hasBit(stripe, 1),
          .isTrack2DataAvailable = hasBit(stripe, 2),
          .isTrack3DataAvailable = hasBit(stripe, 3)};
}

}  // namespace

namespace MPIUtil {

const MPITLVObject* tlvObjectFromArray(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index) {
  std::size_t currentIndex = 0;
  return tlvObjectFromArray(objects, tag, index, currentIndex);
}

// The counter is shared by reference through the whole recursion, so matches passed over in one
// branch still count in the next. With the objects A (holding a T) and T, index 0 gives the outer
// T and index 1 the one inside A.
const MPITLVObject* tlvObjectFromArray(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index,
                                       std::size_t& currentIndex) {
  for (const auto& object : objects) {
    if (object.tag.tagDescription.tag != tag) continue;
    if (currentIndex == index) return &object;
    ++currentIndex;
  }
  // Children wait until the whole level has been counted; merging the two loops would change which
  // match an index means.
  for (const auto& object : objects) {
    if (const auto* found = tlvObjectFromArray(object.constructedTLVObject, tag, index, currentIndex)) return found;
  }
  return nullptr;
}

const MPITLVObject* tlvObjectFromTLVObject(const MPITLVObject& object, TagNumber tag, std::size_t index) {
  return tlvObjectFromArray(object.constructedTLVObject, tag, index);
}

bool isDeviceConnected(const MPIResponseData& reply) {
  // A reply without a status code reads as 0, which is neither connected nor within the reboot
  // range.
  return firstByteOfTag(reply.tlv(), tag::kStatusCode) == kStatusConnected;
}

bool isDeviceRebooted(const MPIResponseData& reply) {
  const std::uint8_t status = firstByteOfTag(reply.tlv(), tag::kStatusCode);
  return status >= kFirstRebootStatus && status <= kLastRebootStatus;
}

VersionMap configVersionsFromTLVObjectOfGetConfiguration(const MPITLVObject* responseData) {
  VersionMap versions;
  if (!responseData) return versions;
  std::size_t index = 0;
  // The index grows in the condition, so skipping a file without an identifier still moves on to
  // the next one. The loop ends at the first index without a match.
  while (const auto* file = tlvObjectFromTLVObject(*responseData, tag::kConfigurationInformation, index++)) {
    const auto identifier = textOfTag(file->constructedTLVObject, tag::kIdentifier);
    if (!identifier) continue;
    if (const auto version = textOfTag(file->constructedTLVObject, tag::kVersion)) {
      versions[*identifier] = *version;
    } else {
      // The last entry for an identifier decides: one without a version also removes the version
      // that an earlier duplicate gave.
      versions.erase(*identifier);
    }
  }
  return versions;
}

}  // namespace MPIUtil

std::optional<std::string> textOfTag(std::span<const MPITLVObject> objects, TagNumber tag, std::size_t index) {
  const MPITLVObject* object = MPIUtil::tlvObjectFromArray(objects, tag, index);
  return object ? std::optional(object->data()) : std::nullopt;
}

ByteView valueOfTag(std::span<const MPITLVObject> objects, TagNumber tag) {
  const MPITLVObject* object = MPIUtil::tlvObjectFromArray(objects, tag);
  return object ? ByteView(object->rawData) : ByteView();
}

std::uint8_t firstByteOfTag(std::span<const MPITLVObject> objects, TagNumber tag) {
  return MPIBinaryUtil::byteWithBytes(valueOfTag(objects, tag));
}

// Walks the text from left to right, dropping each field once read. ";1234=2512201" gives PAN
// "1234", expiry "2512" and service code 201. ";1234==201" has no expiry but the same service
// code, and ";1234=2512=" has an expiry but no service code.
std::optional<Track2Data> parseMaskedTrack2(std::string_view text) {
  if (!text.starts_with(kStartSentinel)) return std::nullopt;
  Track2Data track{.data = std::string(text)};
  std::string_view rest = text.substr(1);
  const std::size_t separator = rest.find(kSeparator);
  // Without a separator the end of the PAN is unknown, so only the whole text is given.
  if (separator == std::string_view::npos) return track;
  track.PAN = rest.substr(0, separator);
  rest.remove_prefix(separator + 1);

  // A separator stands in for a field that the card does not have.
  if (rest.starts_with(kSeparator)) {
    rest.remove_prefix(1);
  } else if (rest.size() >= kExpirySize) {
    track.expirationDate = rest.substr(0, kExpirySize);
    rest.remove_prefix(kExpirySize);
  } else {
    return track;
  }
  // Fewer than three characters may be left; substr then gives a shorter piece, which
  // parseServiceCode turns down.
  if (!rest.starts_with(kSeparator)) track.serviceCode = parseServiceCode(rest.substr(0, kServiceCodeSize));
  return track;
}

std::optional<ServiceCode> parseServiceCode(std::string_view text) {
  if (text.size() != kServiceCodeSize) return std::nullopt;
  // A character that is not a digit counts as 0, so "2?1" becomes 2, 0, 1 and is not refused.
  const auto digit = [](char c) { return static_cast<std::uint64_t>(isDigit(c) ? c - '0' : 0); };
  return ServiceCode{digit(text[0]), digit(text[1]), digit(text[2])};
}

std::optional<CardData> readCardData(const MPIResponseData& reply) {
  const TLVList& objects = reply.tlv();
  const MPITLVObject* status = MPIUtil::tlvObjectFromArray(objects, tag::kCardStatus);
  if (!reply.isSuccess() || !status) return std::nullopt;
  return CardData{.raw = reply.raw,
                  .cardStatus = cardStatusFrom(status->rawData),
                  .answerToReset = textOfTag(objects, tag::kAnswerToReset),
                  .sredData = hexOfTag(objects, tag::kSredData),
                  .sredKSN = hexOfTag(objects, tag::kSredKsn),
                  .track2Data = parseMaskedTrack2(textOfTag(objects, tag::kMaskedTrack2).value_or(""))};
}

// Identifiers and versions are counted separately, in search order. The pairs are right when the
// reply names the MPI software before the OS and gives both fields for each.
std::optional<SoftwareInfo> readSoftwareInfo(const MPIResponseData& reply) {
  if (!reply.isSuccess()) return std::nullopt;
  const TLVList& objects = reply.tlv();
  return SoftwareInfo{.serialNumber = textOfTag(objects, tag::kSerialNumber),
                      .MPIType = textOfTag(objects, tag::kIdentifier, 0),
                      .MPIVersion = textOfTag(objects, tag::kVersion, 0),
                      .OSType = textOfTag(objects, tag::kIdentifier, 1),
                      .OSVersion = textOfTag(objects, tag::kVersion, 1)};
}

// A successful reply without response data gives an empty map, not an empty optional.
std::optional<VersionMap> readConfiguration(const MPIResponseData& reply) {
  if (!reply.isSuccess()) return std::nullopt;
  return MPIUtil::configVersionsFromTLVObjectOfGetConfiguration(
      MPIUtil::tlvObjectFromArray(reply.tlv(), tag::kResponseData));
}

std::optional<VersionMap> readDeviceCapabilities(const MPIResponseData& reply) {
  if (!reply.isSuccess()) return std::nullopt;
  VersionMap capabilities;
  // The limit bounds the repeated searches: entries past the first 99 are not read.
  for (std::size_t index = 0; index < kMaxCapabilities; ++index) {
    const auto* capability = MPIUtil::tlvObjectFromArray(reply.tlv(), tag::kConfigurationInformation, index);
    if (!capability) break;
    const TLVList& fields = capability->constructedTLVObject;
    if (const auto identifier = textOfTag(fields, tag::kIdentifier)) {
      // Unlike in the configuration, an entry without a version is kept. A later duplicate
      // replaces an earlier one.
      capabilities[*identifier] = textOfTag(fields, tag::kVersion).value_or("");
    }
  }
  return capabilities;
}

// The bytes hold decimal digits as hexadecimal pairs, so printing them as hexadecimal gives the
// date: 25 03 14 and 09 30 05 become "250314 093005". The size check ensures the six digits that
// each half of the pattern needs.
std::optional<platform::WallTime> readSystemClock(const MPIResponseData& reply) {
  const ByteView date = valueOfTag(reply.tlv(), tag::kDate);
  const ByteView time = valueOfTag(reply.tlv(), tag::kTime);
  if (!reply.isSuccess() || date.size() != kDateOrTimeSize || time.size() != kDateOrTimeSize) return std::nullopt;
  return platform::parseDate(toHexUpper(date) + " " + toHexUpper(time), "yyMMdd HHmmss");
}

std::optional<OnlinePinResponse> readOnlinePin(const MPIResponseData& reply) {
  OnlinePinResponse pin{hexOfTag(reply.tlv(), tag::kOnlinePinData), hexOfTag(reply.tlv(), tag::kOnlinePinKsn)};
  // One of the two fields is enough for a result.
  if (!reply.isSuccess() || (!pin.pinData && !pin.pinKSN)) return std::nullopt;
  return pin;
}

std::optional<P2PEStatus> readP2PEStatus(const MPIResponseData& reply) {
  if (!reply.isSuccess()) return std::nullopt;
  // A missing status reads as 0, so all three flags are false. The value 05 means initialised and
  // SRED ready, but not PIN ready.
  const std::uint8_t flags = firstByteOfTag(reply.tlv(), tag::kP2peStatus);
  return P2PEStatus{.isInitialised = hasBit(flags, 0), .isPINReady = hasBit(flags, 1), .isSREDReady = hasBit(flags, 2)};
}

std::uint8_t readSpoolResult(const MPIResponseData& reply) {
  if (reply.isSuccess()) return 0;
  const std::uint8_t code = MPIBinaryUtil::byteWithBytes(reply.body);
  // A failure whose first body byte is 0 would look like success, so it is replaced.
  return code == 0 ? kSpoolFailed : code;
}

// The value is a big-endian number: 01 2C becomes "012C" and then 300. Success is not checked
// here.
std::uint64_t readFileSize(const MPIResponseData& reply) {
  return MPIBinaryUtil::intWithHexString(toHexUpper(valueOfTag(reply.tlv(), tag::kFileSize)));
}

}  // namespace tessaro::melvo
