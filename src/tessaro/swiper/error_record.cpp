/*
 * Turns an audio status code into readable text, and writes failed calls to the console with it.
 */
#include "tessaro/swiper/error_record.h"

#include <fmt/core.h>

#include <algorithm>

#include "tessaro/platform/device/console.h"

namespace tessaro::swiper {

std::string formatStatus(std::int32_t status) {
  constexpr std::int32_t kLargestDecimal = 199999;
  const auto bits = static_cast<std::uint32_t>(status);
  // Big-endian order keeps the characters in reading order: 0x21707269 gives '!pri', while -50 has
  // unprintable bytes and stays a number.
  const Bytes characters = ByteWriter{}.u32be(bits).take();
  if (std::ranges::all_of(characters, [](std::uint8_t byte) { return byte >= ' ' && byte <= '~'; })) {
    return fmt::format("'{}'", asText(characters));
  }
  return status >= -kLargestDecimal && status <= kLargestDecimal ? std::to_string(status) : fmt::format("{:#x}", bits);
}

void writeErrorRecord(std::string_view operation, const Error& error) {
  platform::console::write(fmt::format("Error: {} ({})", operation, formatStatus(error.code)));
}

}  // namespace tessaro::swiper
