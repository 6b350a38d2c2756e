// Arithmetic on numbers that come from peers: a result that does not fit becomes the nearest limit.
#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>

namespace tessaro::derarevi {

constexpr std::int64_t saturated(__int128_t value) {
  using Limits = std::numeric_limits<std::int64_t>;
  return static_cast<std::int64_t>(std::clamp<__int128_t>(value, Limits::min(), Limits::max()));
}

constexpr std::int64_t saturatingSum(std::int64_t a, std::int64_t b) { return saturated(__int128_t{a} + b); }
constexpr std::int64_t saturatingDifference(std::int64_t a, std::int64_t b) { return saturated(__int128_t{a} - b); }
constexpr std::int64_t saturatingProduct(std::int64_t a, std::int64_t b) { return saturated(__int128_t{a} * b); }

}  // namespace tessaro::derarevi
