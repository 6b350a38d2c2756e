/*
 * Turns a picture into a 1-bit BMP file by way of grey levels. convertBitmapToMonochrome runs the
 * whole chain: grey conversion, dithering, flipping, packing eight pixels to a byte, and adding
 * the headers. Scaling is a separate step, in which scaleToFit paints the picture on a white sheet
 * at the spot that place works out. The conversion does not check the size limits, so a caller who
 * needs them must scale first or ask isSizeOfBitmapSupported. Those limits are two process-wide
 * atomics, each read and set on its own.
 */
#include "tessaro/ikor/printing/bitmap_helper.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "tessaro/ikor/link/log.h"

namespace tessaro::ikor::iBPHelper {
namespace {

using platform::GreyImage;
using platform::Image;
using platform::TextAlignment;

// Has to be the top bit of a byte as well as a threshold, because gray8Bits2Monochrome uses it as
// a mask.
constexpr int kLowestWhite = 128;
// 14 bytes of file header, 40 of information header and two palette entries of 4 bytes each.
constexpr std::uint32_t kPixelDataOffset = 62;
constexpr std::uint32_t kInformationHeaderSize = 40;
constexpr std::uint32_t kPaletteBlack = 0x000000;
constexpr std::uint32_t kPaletteWhite = 0xFFFFFF;

std::atomic<std::size_t> maxWidth{384};
std::atomic<std::size_t> maxHeight{1024};

Log enter(std::string_view operation) { return Log::enter(consoleSink(), "iBPHelper", operation, '+'); }

/// In single precision, so that a rounding error in the scale does not add a row.
std::size_t wholePixels(double length) { return static_cast<std::size_t>(std::ceil(static_cast<float>(length))); }

void addSixteenths(std::uint8_t& level, int error, int sixteenths) {
  // The sum is formed as an int and clamped before the cast, since a byte would wrap and turn a
  // bright pixel dark. The division drops the fraction: an error of 100 at 7 sixteenths adds 43.
  level = static_cast<std::uint8_t>(std::clamp<int>(level + error * sixteenths / 16, 0, GreyImage::kWhiteLevel));
}

/// `below` is null for the last row.
void ditherRow(std::uint8_t* row, std::uint8_t* below, std::size_t width) {
  for (std::size_t x = 0; x < width; ++x) {
    const std::uint8_t output = row[x] >= kLowestWhite ? GreyImage::kWhiteLevel : GreyImage::kBlackLevel;
    // With black at 0, a level of 100 becomes black and leaves an error of 100: 43 goes right, 18
    // below left, 31 below and 6 below right. The pixel to the right is judged next, with its
    // share already added.
    const int error = row[x] - output;
    row[x] = output;
    const bool hasRight = x + 1 < width;
    if (hasRight) addSixteenths(row[x + 1], error, 7);
    if (!below) continue;
    if (x > 0) {
      addSixteenths(below[x - 1], error, 3);
      // Unlike the textbook method, the first column passes nothing straight down.
      addSixteenths(below[x], error, 5);
    }
    if (hasRight) addSixteenths(below[x + 1], error, 1);
  }
}

}  // namespace

std::size_t getMaxBitmapWidth() {
  enter("getMaxBitmapWidth");
  return maxWidth;
}

std::size_t getMaxBitmapHeight() {
  enter("getMaxBitmapHeight");
  return maxHeight;
}

void setBitmapMaxWidth(std::size_t width) {
  enter("setBitmapMaxWidth:");
  maxWidth = width;
}

void setBitmapMaxHeight(std::size_t height) {
  enter("setBitmapMaxHeight:");
  maxHeight = height;
}

platform::Size sizeOf(const Image& image) {
  return {static_cast<double>(image.width), static_cast<double>(image.height)};
}

bool isSizeOfBitmapSupported(const Image& image) {
  const platform::Size size = sizeOf(image);
  enter("isSizeOfBitmapSupported:")
      .debug("%s [Bitmap Widh: {:f}, Bitmap Height: {:f}, Max Width: {}, Max Height: {}]", size.width, size.height,
             maxWidth.load(), maxHeight.load());
  return image.width <= maxWidth && image.height <= maxHeight;
}

Placement place(const Image& image, platform::Size room, double lineWidth, TextAlignment alignment) {
  const platform::Size size = sizeOf(image);
  // The smaller ratio keeps the proportions and fits both sides: 768 by 512 in a room of 384 by
  // 1024 gives 0.5 and 2, so 0.5 and a result of 384 by 256. The picture's sides are divisors
  // here, so callers check hasPixels first.
  const double scale = std::min(room.width / size.width, room.height / size.height);
  const double spare = lineWidth - scale * size.width;
  double margin = 0;
  if (alignment == TextAlignment::center) margin = spare / 2;
  if (alignment == TextAlignment::right) margin = spare;
  return {scale, {margin, 0, scale * size.width, scale * size.height}};
}

std::optional<Image> scaleToFit(const Image& image) {
  enter("scaleToFit:");
  // Its own size as the preferred one holds the scale to 1 at most, so a small picture is not
  // enlarged.
  return scaleToFit(image, sizeOf(image), TextAlignment::left);
}

std::optional<Image> scaleToFit(const Image& image, platform::Size preferredSize, TextAlignment alignment) {
  const Log log = enter("scaleToFit:withPreferredSize:andAlignment:");
  // Read once, so that the room and the margin agree even if another thread changes the limit
  // meanwhile.
  const auto lineWidth = static_cast<double>(maxWidth);
  const platform::Size room{std::min(preferredSize.width, lineWidth),
                            std::min(preferredSize.height, static_cast<double>(maxHeight))};
  // Must come before place, which divides by the picture's sides. The negated form also turns away
  // a width or height that is NaN.
  if (!image.hasPixels() || !(room.width > 0 && room.height > 0)) return std::nullopt;

  const auto [scale, rect] = place(image, room, lineWidth, alignment);
  log.debug("%s Will apply {:f} scale factor", scale);
  // The sheet ends at the picture's right edge: 200 pixels centred on a line of 384 have a margin
  // of 92 and give a sheet 292 wide.
  GreyImage scaled = GreyImage::white(wholePixels(rect.x + rect.width), wholePixels(rect.height));
  scaled.draw(GreyImage::from(image), rect);
  return scaled.toImage();
}

std::optional<Bytes> convertBitmapToMonochrome(const Image& image) {
  enter("convertBitmapToMonochrome:");
  auto grey = convertImageToGrayScale(image);
  if (!grey) return std::nullopt;
  // Dithering comes before the flip so that errors run down the picture as it is seen. The flip is
  // needed because a BMP file with a positive height stores its bottom line first.
  return gray8Bits2Monochrome(reverseImage(applyFloydSteinbergErrorDiffusion(std::move(*grey))));
}

std::optional<GreyImage> convertImageToGrayScale(const Image& image) {
  const Log log = enter("convertImageToGrayScale:");
  if (!image.hasPixels()) {
    log.debug("%s Invalid Image");
    return std::nullopt;
  }
  return GreyImage::from(image);
}

GreyImage reverseImage(const GreyImage& image) {
  enter("reverseImage:");
  return image.upsideDown();
}

GreyImage applyFloydSteinbergErrorDiffusion(GreyImage image) {
  const Log log = enter("applyFloydSteinbergErrorDiffusion:");
  // The row pointers below rely on this product. The empty image returned on a mismatch makes
  // gray8Bits2Monochrome return nothing.
  if (image.empty() || image.levels.size() != image.width * image.height) {
    log.debug("%s Invalid Image");
    return {};
  }
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = image.levels.data() + y * image.width;
    ditherRow(row, y + 1 < image.height ? row + image.width : nullptr, image.width);
  }
  return image;
}

std::optional<Bytes> gray8Bits2Monochrome(const GreyImage& image) {
  const Log log = enter("gray8Bits2Monochrome:");
  if (image.empty() || image.levels.size() != image.width * image.height) {
    log.debug("%s NULL Bitmap Data");
    return std::nullopt;
  }
  // Rounds up to whole bytes: 10 pixels take 2, and the 6 spare bits stay zero.
  const std::size_t rowSize = (image.width + 7) / 8;
  Bytes rows(rowSize * image.height);
  const std::uint8_t* level = image.levels.data();
  for (std::size_t y = 0; y < image.height; ++y) {
    std::uint8_t* row = rows.data() + y * rowSize;
    // Moves the level's top bit to the pixel's place, leftmost pixel highest: a white pixel at x =
    // 10 sets 0x20 in byte 1.
    for (std::size_t x = 0; x < image.width; ++x) row[x / 8] |= (*level++ & kLowestWhite) >> (x % 8);
  }
  return makeBitmapFileWithData(rows, static_cast<std::int64_t>(image.width), static_cast<std::int64_t>(image.height));
}

Bytes makeBitmapFileWithData(ByteView rows, std::int64_t width, std::int64_t height) {
  enter("makeBitmapFileWithData:width:height:").debug("%s [Width: {}, Height: {}]", width, height);
  const auto dataSize = static_cast<std::uint32_t>(rows.size());
  const auto columns = static_cast<std::uint32_t>(width);
  const auto lines = static_cast<std::uint32_t>(height);
  ByteWriter file;
  file.text("BM").u32le(kPixelDataOffset + dataSize).u32le(0).u32le(kPixelDataOffset);
  file.u32le(kInformationHeaderSize).u32le(columns).u32le(lines);
  file.u16le(1).u16le(1).u32le(0);  // One plane, one bit a pixel, no compression.
  file.u32le(dataSize).u32le(columns).u32le(lines);
  file.u32le(2).u32le(0);  // Two colours, neither more important.
  // The palette order gives the bits their meaning: 0 picks black and 1 white, as
  // gray8Bits2Monochrome packs them.
  return file.u32le(kPaletteBlack).u32le(kPaletteWhite).bytes(rows).take();
}

}  // namespace tessaro::ikor::iBPHelper
