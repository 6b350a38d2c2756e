#include "tessaro/swiper/package.h"

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"

namespace tessaro::swiper {

struct PackageFormat {
  std::uint8_t firstByte = 0;
  std::string_view id;
  /// With the CRC.
  std::size_t length = 0;
  /// In every format with tracks, their two lengths and then the encrypted block follow the KSN.
  std::size_t ksnOffset = 0;
  std::size_t blockSize = 0;
  bool hasCardFields = false;
  bool nameEndsAtCaret = false;
  bool hasServiceCode = false;
};

namespace {

constexpr std::uint8_t kKsnFormat = 0x02;

// clang-format off
constexpr auto kFormats = std::to_array<PackageFormat>({
    // first byte, ID, length, KSN, block, card fields, name ends at "^", service code
    {kKsnFormat, "2",  13,  2,  0,   false, false, false},
    {0x06,       "36", 168, 35, 120, true,  true,  false},
    {0x08,       "38", 168, 35, 120, true,  true,  false},
    {0x31,       "31", 176, 35, 128, true,  true,  false},
    {0x32,       "32", 168, 35, 120, true,  false, false},
    {0x36,       "36", 168, 35, 120, true,  true,  false},
    {0x37,       "37", 168, 35, 120, true,  false, false},
    {0x38,       "38", 168, 35, 120, true,  true,  false},
    {0x45,       "45", 142, 1,  128, false, false, false},
    {0x52,       "52", 170, 35, 120, true,  true,  true},
});
// clang-format on

constexpr std::size_t kMostStrayBytes = 5;
constexpr std::size_t kLongestStatusPackage = 10;

/// The digit count of the card number, or in the KSN format the byte count of the KSN.
constexpr std::size_t kCountOffset = 1;
constexpr std::size_t kFirstDigitsOffset = 2;
constexpr std::size_t kLastDigitsOffset = 5;
constexpr std::size_t kMonthOffset = 7;
constexpr std::size_t kYearOffset = 8;
constexpr std::size_t kNameOffset = 9;
constexpr std::size_t kNameSize = 26;
constexpr std::size_t kServiceCodeOffset = 167;
constexpr std::size_t kKsnSize = 10;
constexpr std::size_t kLongestKsn = 19;
constexpr std::size_t kShortestMaskedNumber = 12;

/// A half-byte above 9 gives one of the characters after "9".
std::string digitsOf(ByteView bytes) {
  std::string digits;
  for (const std::uint8_t byte : bytes) {
    digits += static_cast<char>('0' + (byte >> 4));
    digits += static_cast<char>('0' + (byte & 0x0F));
  }
  return digits;
}

Package::Status statusOf(ByteView packet) {
  using enum Package::Status;
  if (packet.empty() || packet.size() > kLongestStatusPackage) return malformed;
  const auto status = static_cast<Package::Status>(packet[0]);
  return status == readerTimeout || status == notice || status == swipeFailed ? status : malformed;
}

}  // namespace

DecodeResult Package::CheckPackage(ByteView packet) {
  const auto format =
      packet.empty() ? kFormats.end() : std::ranges::find(kFormats, packet[0], &PackageFormat::firstByte);
  if (format == kFormats.end() || packet.size() < format->length) return tl::unexpected(statusOf(packet));
  if (crc8(packet.first(format->length - 1)) != packet[format->length - 1]) return tl::unexpected(Status::crcMismatch);
  if (packet.size() > format->length + kMostStrayBytes) return tl::unexpected(Status::malformed);
  return Package(*format, packet.first(format->length));
}

bool Package::isKsnPackage() const { return format_->firstByte == kKsnFormat; }

Value Package::dictionary() const {
  std::string name = GetName();
  if (format_->nameEndsAtCaret) name = name.substr(0, name.find('^'));
  return Value::Map{
      {"formatID", GetFormatID()},
      {"ksn", GetKSN()},
      {"encTracks", GetEncTrack1()},
      {"maskedPAN", GetLast4DigitPan()},
      {"cardHolderName", name},
      {"expiryDate", GetExpiryDate()},
      {"track1Length", std::to_string(GetTrack1Length())},
      {"track2Length", std::to_string(GetTrack2Length())},
      {"serviceCode", GetServiceCode()},
  };
}

std::string Package::GetFormatID() const { return std::string(format_->id); }

std::string Package::GetKSN() const {
  if (!isKsnPackage()) return toHexUpper(field(format_->ksnOffset, kKsnSize));
  // A count that runs past the package is filled up with zeros.
  Bytes ksn(bytes_.begin() + format_->ksnOffset, bytes_.end());
  ksn.resize(std::min<std::size_t>(bytes_[kCountOffset], kLongestKsn));
  return toHexUpper(ksn);
}

std::string Package::GetEncTrack1() const {
  return isKsnPackage() ? "" : toHexUpper(field(format_->ksnOffset + kKsnSize + 2, format_->blockSize));
}

std::string Package::GetLast4DigitPan() const {
  if (!format_->hasCardFields) return "";
  const std::string first = digitsOf(field(kFirstDigitsOffset, 3));
  const std::string last = digitsOf(field(kLastDigitsOffset, 2));
  const std::size_t length = std::max<std::size_t>(bytes_[kCountOffset], kShortestMaskedNumber);
  return maskedMiddle(first, last, length, 'X');
}

std::string Package::GetName() const {
  if (!format_->hasCardFields) return "";
  std::string name = toText(field(kNameOffset, kNameSize));
  std::ranges::replace_if(
      name, [](unsigned char character) { return character < 0x20 || character > 0x7F; }, ' ');
  return name;
}

std::string Package::GetExpiryDate() const {
  return format_->hasCardFields ? digitsOf(field(kYearOffset, 1)) + digitsOf(field(kMonthOffset, 1)) : "";
}

std::string Package::GetServiceCode() const {
  return format_->hasServiceCode ? toHexUpper(field(kServiceCodeOffset, 2)).substr(0, 3) : "";
}

int Package::GetTrack1Length() const { return isKsnPackage() ? 0 : bytes_[format_->ksnOffset + kKsnSize]; }

int Package::GetTrack2Length() const { return isKsnPackage() ? 0 : bytes_[format_->ksnOffset + kKsnSize + 1]; }

}  // namespace tessaro::swiper
