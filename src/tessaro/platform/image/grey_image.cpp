/*
 * Converts colour images to grey ones and back, and scales grey images by area. `draw` works on
 * the two axes separately: `coverageOf` lists, for every touched target column or row, which
 * source ones lie on it and by how much. `blendRows` then merges the source rows of one target
 * row, and the columns are merged from that result. What the source leaves uncovered keeps its old
 * level in proportion.
 */
#include "tessaro/platform/image/grey_image.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace tessaro::platform {
namespace {

constexpr unsigned kFull = 255;
// The weights of ITU-R BT.601, in 256ths.
constexpr unsigned kRedWeight = 77;
constexpr unsigned kGreenWeight = 150;
// The three weights add up to 256, so that white stays exactly 255 after the shift by 8.
constexpr unsigned kBlueWeight = 29;

/// How one row or column of the target is covered by those of the source.
struct Coverage {
  // `shares[i]` belongs to source index `firstSource + i` and is measured in target pixels.
  // `total` is their sum, below 1 where the source covers only part of the target pixel.
  std::size_t target = 0;
  std::size_t firstSource = 0;
  std::vector<float> shares;
  float total = 0;
};

// Clamps before the cast, since converting a negative or too large double is undefined. The result
// may equal `count`, which serves as an end.
std::size_t indexWithin(double position, std::size_t count) {
  return static_cast<std::size_t>(std::clamp(position, 0.0, static_cast<double>(count)));
}

// `step` is the size of one source pixel in target pixels. Four source pixels over a length of 2
// from 0.5 give a step of 0.5: target 0 gets source 0 with 0.5, target 1 gets sources 1 and 2 with
// 0.5 each, target 2 gets source 3 with 0.5. `sourceCount` must not be 0.
std::vector<Coverage> coverageOf(std::size_t sourceCount, double start, double length, std::size_t targetCount) {
  const double step = length / static_cast<double>(sourceCount);
  const std::size_t targetEnd = indexWithin(std::ceil(start + length), targetCount);
  std::vector<Coverage> all;
  for (std::size_t target = indexWithin(start, targetCount); target < targetEnd; ++target) {
    const double low = static_cast<double>(target) - start;
    const double high = low + 1;
    Coverage coverage{target, indexWithin(low / step, sourceCount)};
    const std::size_t sourceEnd = indexWithin(std::ceil(high / step), sourceCount);
    for (std::size_t source = coverage.firstSource; source < sourceEnd; ++source) {
      const double edge = static_cast<double>(source) * step;
      // The length of the overlap between the target pixel and the source pixel.
      coverage.shares.push_back(static_cast<float>(std::min(high, edge + step) - std::max(low, edge)));
      coverage.total += coverage.shares.back();
    }
    all.push_back(std::move(coverage));
  }
  return all;
}

// `blended` must have one element for each source column, because `level` runs on from one row
// straight into the next.
void blendRows(const GreyImage& source, const Coverage& row, std::vector<float>& blended) {
  std::ranges::fill(blended, 0.0F);
  const std::uint8_t* level = source.levels.data() + row.firstSource * source.width;
  for (const float share : row.shares) {
    for (float& sum : blended) sum += share * static_cast<float>(*level++);
  }
}

}  // namespace

GreyImage GreyImage::white(std::size_t width, std::size_t height) {
  return {width, height, Bytes(width * height, kWhiteLevel)};
}

GreyImage GreyImage::from(const Image& image) {
  if (!image.hasPixels()) return {};
  GreyImage grey = white(image.width, image.height);
  const std::uint8_t* pixel = image.pixels.data();
  for (std::uint8_t& level : grey.levels) {
    const unsigned brightness = (kRedWeight * pixel[0] + kGreenWeight * pixel[1] + kBlueWeight * pixel[2]) >> 8;
    // Transparency thins the ink: black with alpha 128 gives 255 * 128 / 255 = 128, hence level
    // 127. Full transparency gives white.
    const unsigned ink = (kFull - brightness) * pixel[3] / kFull;
    level = static_cast<std::uint8_t>(kFull - ink);
    pixel += Image::kBytesPerPixel;
  }
  return grey;
}

// Filling with 255 makes every pixel opaque; the loop then writes just the three colours.
Image GreyImage::toImage() const {
  Image image{width, height, Bytes(levels.size() * Image::kBytesPerPixel, kFull)};
  std::uint8_t* pixel = image.pixels.data();
  for (const std::uint8_t level : levels) {
    pixel[0] = pixel[1] = pixel[2] = level;
    pixel += Image::kBytesPerPixel;
  }
  return image;
}

GreyImage GreyImage::upsideDown() const {
  GreyImage flipped{width, height};
  flipped.levels.reserve(levels.size());
  // The test comes before the decrement, so the unsigned counter visits row 0 and stops.
  for (std::size_t row = height; row-- > 0;) append(flipped.levels, ByteView(levels).subspan(row * width, width));
  return flipped;
}

// Clamping `first` before subtracting keeps the difference from wrapping. Of 10 rows, `rows(8, 5)`
// gives 2, and `rows(12, 5)` none.
GreyImage GreyImage::rows(std::size_t first, std::size_t count) const {
  first = std::min(first, height);
  count = std::min(count, height - first);
  return {width, count, toBytes(ByteView(levels).subspan(first * width, count * width))};
}

void GreyImage::draw(const GreyImage& source, const Rect& into) {
  // One infinite or NaN part makes the sum infinite or NaN, so a single test covers all four.
  const bool isVisible = into.width > 0 && into.height > 0 && std::isfinite(into.x + into.y + into.width + into.height);
  if (source.empty() || !isVisible) return;
  const std::vector<Coverage> columns = coverageOf(source.width, into.x, into.width, width);
  std::vector<float> blended(source.width);
  for (const Coverage& row : coverageOf(source.height, into.y, into.height, height)) {
    blendRows(source, row, blended);
    std::uint8_t* const line = levels.data() + row.target * width;
    for (const Coverage& column : columns) {
      // The old level keeps the uncovered part. Black over half of a white pixel leaves 255 * 0.5
      // = 127.5, which is stored as 128.
      float level = static_cast<float>(line[column.target]) * (1 - row.total * column.total);
      const float* sum = blended.data() + column.firstSource;
      for (const float share : column.shares) level += share * *sum++;
      // The cast cuts off, so adding 0.5 rounds to the nearest level. The clamp catches small
      // floating-point excesses.
      line[column.target] = static_cast<std::uint8_t>(std::clamp(level + 0.5F, 0.0F, float{kFull}));
    }
  }
}

}  // namespace tessaro::platform
