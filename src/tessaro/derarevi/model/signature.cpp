/*
 * Turns raw pixels into a signature of acceptable size, or an error that tells which check failed.
 * `initWithDetailsArray` runs the steps in a fixed order: validate, reject small or blank input,
 * crop to the ink, then scale if needed. Each step builds a new object and leaves its source
 * unchanged.
 */
#include "tessaro/derarevi/model/signature.h"

#include <algorithm>
#include <numeric>

#include "tessaro/core/encoding.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::derarevi {
namespace {

constexpr std::int32_t kInk = 1;
constexpr std::int32_t kLongSide = 150;
constexpr std::int32_t kShortestSide = 25;

/// `position` on a side of length `from`, on a side of length `to`.
std::int32_t rescaled(std::int32_t position, std::int32_t from, std::int32_t to) {
  // Multiplies in 64 bits before dividing, and rounds down: a side of 90 on a scale from 600 to
  // 150 becomes 22.
  return static_cast<std::int32_t>(std::int64_t{position} * to / from);
}

}  // namespace

// Checks nothing: callers must pass exactly width times height pixels, since `at` relies on it.
Signature::Signature(Pixels pixels, std::int32_t width, std::int32_t height)
    : pixels_(std::move(pixels)), width_(width), height_(height) {}

Result<Signature> Signature::initWithDetailsArray(Pixels pixels, std::int32_t width, std::int32_t height,
                                                  SignatureFormat format) {
  if (pixels.empty() || width < 1 || height < 1 || format == SignatureFormat::none) {
    return failWith(LibraryError::signatureInvalid);
  }
  if (format != SignatureFormat::numberPerPixel) return failWith(LibraryError::signatureFormatUnknown);
  // The 64-bit product keeps large sides, such as 65536 by 65536, from overflowing.
  if (std::ssize(pixels) != std::int64_t{width} * height) return failWith(LibraryError::signatureInvalid);

  const Signature given(std::move(pixels), width, height);
  if (!given.isBigEnough()) return failWith(LibraryError::signatureTooSmall);
  // Must come before `cropped`, which needs at least one inked pixel to find its bounds. Without
  // one, a width of 200 would come out as 0 - 200 + 1 = -199.
  if (given.isBlank()) return failWith(LibraryError::signatureBlank);

  Signature inked = given.cropped();
  // Ink that spans a full side ends the work here: 400 by 200 cropped to 400 by 60 is returned
  // unscaled.
  if (inked.width_ == width || inked.height_ == height) return inked;
  if (!inked.isBigEnough()) return failWith(LibraryError::signatureTooSmallAfterCropping);
  // The size check has just passed, so this holds only when the longer side is exactly 150.
  if (std::max(inked.width_, inked.height_) <= kLongSide) return inked;
  return inked.scaledDown();
}

std::string Signature::getPNG() const {
  auto image = platform::Image::filled(width_, height_, platform::kWhitePixel);
  for (std::int32_t y = 0; y < height_; ++y) {
    for (std::int32_t x = 0; x < width_; ++x) {
      if (at(x, y) != 0) image.setPixel(x, y, platform::kBlackPixel);
    }
  }
  // If the encoding fails, the result is an empty text rather than an error.
  return toBase64(platform::toPng(image).value_or(Bytes{}));
}

std::int32_t Signature::at(std::int32_t x, std::int32_t y) const { return pixels_[std::size_t{1} * y * width_ + x]; }

bool Signature::isBigEnough() const {
  return std::max(width_, height_) >= kLongSide && std::min(width_, height_) >= kShortestSide;
}

bool Signature::isBlank() const {
  return std::accumulate(pixels_.begin(), pixels_.end(), std::int64_t{0}) == 0 ||
         std::ranges::find(pixels_, kInk) == pixels_.end();
}

Signature Signature::cropped() const {
  std::int32_t left = width_;
  std::int32_t top = height_;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  for (std::int32_t y = 0; y < height_; ++y) {
    for (std::int32_t x = 0; x < width_; ++x) {
      if (at(x, y) != kInk) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x);
      // Rows are visited from top to bottom, so the latest one with ink is the lowest.
      bottom = y;
    }
  }
  Pixels pixels;
  for (std::int32_t y = top; y <= bottom; ++y) {
    for (std::int32_t x = left; x <= right; ++x) pixels.push_back(at(x, y));
  }
  return {std::move(pixels), right - left + 1, bottom - top + 1};
}

// Every inked pixel marks its target: picking one source pixel for each target would lose thin strokes.
Signature Signature::scaledTo(std::int32_t width, std::int32_t height) const {
  Pixels pixels(std::size_t{1} * width * height);
  for (std::int32_t y = 0; y < height_; ++y) {
    for (std::int32_t x = 0; x < width_; ++x) {
      // Rounding down keeps both indexes in range: from 300 to 150, position 299 lands on 149.
      // Targets that no ink reaches keep their initial 0.
      if (at(x, y) != 0) pixels[rescaled(y, height_, height) * width + rescaled(x, width_, width)] = kInk;
    }
  }
  return {std::move(pixels), width, height};
}

Result<Signature> Signature::scaledDown() const {
  const std::int32_t longer = std::max(width_, height_);
  const std::int32_t width = rescaled(width_, longer, kLongSide);
  const std::int32_t height = rescaled(height_, longer, kLongSide);
  // The longer side is now 150, so this limits the proportions: 600 by 100 gives 150 by 25 and
  // passes, 600 by 90 gives 150 by 22 and fails.
  if (std::min(width, height) < kShortestSide) return failWith(LibraryError::signatureTooSmallAfterScaling);
  return scaledTo(width, height);
}

}  // namespace tessaro::derarevi
