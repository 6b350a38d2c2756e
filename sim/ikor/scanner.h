// The barcode scanner in a simulated iKOR terminal's cradle.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "tessaro/core/bytes.h"

namespace tessaro::sim {

/// Keeps the parameters and records that it is given, and answers for them.
class IkorScanner {
 public:
  static constexpr std::string_view kFirmware = "EA15 IMAGER BF4_254F 2.1";

  Bytes answer(ByteView frame);

  /// The frame that reports a read code with its symbology identifier, such as "D1" for a QR code.
  static Bytes extendedBarCode(std::string_view text, std::string_view identifier);

 private:
  using Address = std::pair<std::uint8_t, std::uint8_t>;

  Bytes readParameter(ByteReader& request) const;
  Bytes writeParameters(ByteReader& request);
  Bytes obey(ByteReader& request);
  Bytes query(ByteReader& request);

  std::map<Address, Bytes> parameters_;
  std::map<std::string, Bytes> records_;
  std::string selectedRecord_;
};

}  // namespace tessaro::sim
