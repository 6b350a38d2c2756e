// Pictures of one byte a pixel, as printers want them. Scaling one needs no graphics library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/image/geometry.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::platform {

struct GreyImage {
  static constexpr std::uint8_t kBlackLevel = 0;
  static constexpr std::uint8_t kWhiteLevel = 255;

  std::size_t width = 0;
  std::size_t height = 0;
  /// Rows run from the top and are not padded.
  Bytes levels;

  static GreyImage white(std::size_t width, std::size_t height);
  /// The image's brightness when it lies on white paper. Empty for an image without pixels.
  static GreyImage from(const Image& image);
  Image toImage() const;

  bool empty() const { return levels.empty(); }
  GreyImage upsideDown() const;
  /// Up to `count` rows from row `first`.
  GreyImage rows(std::size_t first, std::size_t count) const;
  /// Stretches `source` over the rectangle. Each pixel becomes the average of what then lies on it.
  void draw(const GreyImage& source, const Rect& into);

  bool operator==(const GreyImage&) const = default;
};

}  // namespace tessaro::platform
