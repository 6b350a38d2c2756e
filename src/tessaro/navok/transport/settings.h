// What the application can tell the transport about its readers.
#pragma once

#include <cstdint>
#include <string>

namespace tessaro::navok {

/// The start values of the two CRCs behind the special check byte. The readers' firmware must use the same pair.
struct SpecialCheckStarts {
  std::uint16_t first = 0x1234;
  std::uint16_t second = 0x5678;
};

struct TransportSettings {
  /// The two-key Triple-DES key of card formats 0x60 and 0x65, as 32 hexadecimal digits. Without it those formats
  /// cannot be read.
  std::string cardDataKey;
  SpecialCheckStarts specialCheck;
};

}  // namespace tessaro::navok
