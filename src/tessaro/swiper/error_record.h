// How a failed audio call is shown on the console.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessaro/core/error.h"

namespace tessaro::swiper {

/// As four characters if it spells some, or else as a number.
std::string formatStatus(std::int32_t status);

void writeErrorRecord(std::string_view operation, const Error& error);

/// Whether the call succeeded. If not, its error record is written.
template <typename T>
bool check(const Result<T>& result, std::string_view operation) {
  if (!result) writeErrorRecord(operation, result.error());
  return result.has_value();
}

}  // namespace tessaro::swiper
