// A picture as plain pixels, and its PNG form. Drawing is in the graphics target.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"

namespace tessaro::platform {

/// The colour is not multiplied by the alpha.
struct Pixel {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 0;

  static constexpr Pixel grey(std::uint8_t level) { return {level, level, level, 255}; }
  bool operator==(const Pixel&) const = default;
};

inline constexpr Pixel kBlackPixel = Pixel::grey(0);
inline constexpr Pixel kWhitePixel = Pixel::grey(255);
inline constexpr Pixel kClearPixel{};

struct Image {
  static constexpr std::size_t kBytesPerPixel = 4;

  std::size_t width = 0;
  std::size_t height = 0;
  /// Red, green, blue and alpha of each pixel. Rows run from the top and are not padded.
  Bytes pixels;

  /// The caller bounds a size that comes from a peer.
  static Image filled(std::size_t width, std::size_t height, Pixel colour);

  /// Whether there is at least one pixel, and `pixels` holds exactly `width` times `height` of them.
  bool hasPixels() const;
  /// Outside the picture, reading gives a clear pixel and writing does nothing.
  Pixel pixel(std::size_t x, std::size_t y) const;
  void setPixel(std::size_t x, std::size_t y, Pixel colour);

  bool operator==(const Image&) const = default;
};

/// Nothing for an image that fails `hasPixels`.
std::optional<Bytes> toPng(const Image& image);
/// Reads any kind of PNG. Nothing for a damaged file, or one of more than 64 million pixels.
std::optional<Image> fromPng(ByteView png);

}  // namespace tessaro::platform
