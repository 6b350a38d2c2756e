// Uses the core alone, which needs nothing but {fmt} and tl::expected.
#include <string_view>

#include "tessaro/core/checksum.h"
#include "tessaro/core/decimal.h"

int main() {
  constexpr std::string_view check = "123456789";
  const auto crc =
      tessaro::crc16(tessaro::ByteView(reinterpret_cast<const std::uint8_t*>(check.data()), check.size()), 0);
  const auto amount = tessaro::Decimal::parse("12.345");
  return crc == 0x31C3 && amount && amount->fixedText(2) == "12.34" ? 0 : 1;
}
