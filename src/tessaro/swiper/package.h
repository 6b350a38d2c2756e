// The packages that a swiper sends: their check, and their fields as text.
#pragma once

#include <tl/expected.hpp>

#include <cstddef>
#include <cstdint>
#include <string>

#include "tessaro/core/bytes.h"
#include "tessaro/core/value.h"

namespace tessaro::swiper {

struct PackageFormat;

/// A package of a known format whose length and CRC are right.
class Package {
 public:
  /// Why a packet is not one.
  enum class Status : std::uint8_t {
    nothingFound = 0,
    // Sent by the reader.
    readerTimeout = 0xF0,
    notice = 0xFA,
    swipeFailed = 0xFF,
    // Found by the check.
    malformed = 0xFD,
    crcMismatch = 0xFE,
  };

  /// Up to five stray bytes may follow the CRC.
  static tl::expected<Package, Status> CheckPackage(ByteView packet);

  /// It holds a key serial number and nothing else.
  bool isKsnPackage() const;
  /// What `onDecodeCompleted` gets.
  Value dictionary() const;

  // A field that the format lacks is empty, or 0.
  std::string GetFormatID() const;
  std::string GetKSN() const;
  std::string GetEncTrack1() const;
  /// The first six and the last four digits, with "X" between them.
  std::string GetLast4DigitPan() const;
  /// With its trailing blanks.
  std::string GetName() const;
  /// Year, then month.
  std::string GetExpiryDate() const;
  std::string GetServiceCode() const;
  int GetTrack1Length() const;
  int GetTrack2Length() const;

 private:
  Package(const PackageFormat& format, ByteView bytes) : format_(&format), bytes_(toBytes(bytes)) {}

  ByteView field(std::size_t offset, std::size_t size) const { return ByteView(bytes_).subspan(offset, size); }

  const PackageFormat* format_;
  Bytes bytes_;
};

using DecodeResult = tl::expected<Package, Package::Status>;

}  // namespace tessaro::swiper
