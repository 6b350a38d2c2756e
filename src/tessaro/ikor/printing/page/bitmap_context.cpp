/*
 * Holds a page as one grey pixel buffer and a vertical position that may be fractional. Text and
 * pictures are drawn at that position and then move it down by their height, while lineFeed moves
 * it without drawing. The position may run past the bottom edge, so the code that reads the page
 * back limits it to the buffer's height. Both image getters share usedRows, which returns the rows
 * above the position.
 */
#include "tessaro/ikor/printing/page/bitmap_context.h"

#include <algorithm>
#include <cmath>

#include "tessaro/ikor/link/log.h"
#include "tessaro/ikor/printing/bitmap_helper.h"
#include "tessaro/platform/graphics/canvas.h"

namespace tessaro::ikor {
namespace {

using platform::GreyImage;
using platform::Image;

constexpr std::string_view kOwner = "iBPBitmapContext";

Log enter(std::string_view operation) { return Log::enter(consoleSink(), kOwner, operation); }

/// The whole pixels in a length, from none up to `limit`.
std::size_t pixelsIn(double length, std::size_t limit) {
  // Drops the fraction, so 12.7 gives 12. NaN fails the comparison and gives 0, and the limit is
  // applied before the cast.
  return length > 0 ? static_cast<std::size_t>(std::min(length, static_cast<double>(limit))) : 0;
}

}  // namespace

// A negative size gives an empty buffer, on which the drawing methods return early. The width is
// held to the canvas limit because drawText needs a canvas as wide as the page; the height may be
// larger, as only a band of it goes there.
iBPBitmapContext::iBPBitmapContext(double width, double height)
    : pixelBuffer(GreyImage::white(pixelsIn(width, platform::Canvas::kMaxSide), pixelsIn(height, INT32_MAX))) {
  enter("initWithWidth:andHeight:");
}

void iBPBitmapContext::drawText(std::string_view text) {
  const Log log(consoleSink(), kOwner, "drawText:");
  log.debug("%s [Text: {}, Font: {}, Size: {}, Alignment: {}]", text, textFont, textSize, static_cast<int>(alignment));
  if (pixelBuffer.empty()) return log.debug("%s Invalid Graphics Context");

  const platform::TextStyle style{.font = {textFont, static_cast<double>(textSize)}, .alignment = alignment};
  const double textHeight = platform::measureText(text, style.font, width()).height;
  // Only the band that the text touches goes through the colour canvas.
  const std::size_t top = pixelsIn(vPosition, pixelBuffer.height);
  // The extra row allows for the fraction cut from the top: text 14 high at 10.6 ends at 24.6, and
  // rows 10 to 24 are 15 rows.
  const GreyImage band = pixelBuffer.rows(top, pixelsIn(textHeight + 1, platform::Canvas::kMaxSide));
  const auto bandTop = static_cast<double>(top);
  const auto bandHeight = static_cast<double>(band.height);

  platform::Canvas canvas(band.width, band.height);
  // The old pixels go in first, because the whole band is written back over the page afterwards.
  canvas.drawImage(band.toImage(), {0, 0, width(), bandHeight});
  canvas.drawText(text, {0, vPosition - bandTop, width(), height()}, style);
  pixelBuffer.draw(GreyImage::from(canvas.image()), {0, bandTop, width(), bandHeight});
  vPosition += textHeight;
}

void iBPBitmapContext::drawBitmapWithImage(const Image& image) {
  enter("drawBitmapWithImage:");
  drawBitmapWithImage(image, {width(), height() - vPosition});
}

void iBPBitmapContext::drawBitmapWithImage(const Image& image, platform::Size size) {
  const Log log = enter("drawBitmapWithImage:andSize:");
  if (pixelBuffer.empty()) return log.debug("%s Invalid Graphics Context");
  if (!image.hasPixels()) return log.debug("%s Invalid Image");

  // Below the page's end the height left would be negative. Held at 0, it makes the scale 0, so
  // the position stays put.
  const platform::Size room{std::max(0.0, std::min(size.width, width())),
                            std::max(0.0, std::min(size.height, height() - vPosition))};
  // Alignment is within the page's width, not within the requested size.
  auto [scale, rect] = iBPHelper::place(image, room, width(), alignment);
  log.debug("%s [Image Dimensions: {} * {}][Scale Factor: {:f}]", image.width, image.height, scale);
  rect.y = vPosition;
  pixelBuffer.draw(GreyImage::from(image), rect);
  vPosition += rect.height;
}

void iBPBitmapContext::lineFeed() {
  enter("lineFeed");
  vPosition += static_cast<double>(lineFeedStep);
}

void iBPBitmapContext::clearContext() {
  enter("clearContext");
  std::ranges::fill(pixelBuffer.levels, GreyImage::kWhiteLevel);
  vPosition = 0;
}

double iBPBitmapContext::drawingPosition() const {
  enter("drawingPosition");
  return vPosition;
}

std::optional<Image> iBPBitmapContext::getImage() const {
  enter("getImage");
  return usedRows(0, pixelBuffer.height);
}

std::optional<Image> iBPBitmapContext::getImageAt(int start, int maxHeight) const {
  enter("getImageAt:maxHeight:");
  // Tested before the casts, which would turn -1 into a huge row number.
  if (start < 0 || maxHeight <= 0) return std::nullopt;
  return usedRows(static_cast<std::size_t>(start), static_cast<std::size_t>(maxHeight));
}

std::optional<Image> iBPBitmapContext::usedRows(std::size_t first, std::size_t maxCount) const {
  const std::size_t used = pixelsIn(vPosition, pixelBuffer.height);
  // Keeps the subtraction below from wrapping. At position 120.5 there are 120 used rows, so a
  // start of 100 with a maximum of 50 gives 20.
  if (first >= used || pixelBuffer.empty()) return std::nullopt;
  return pixelBuffer.rows(first, std::min(maxCount, used - first)).toImage();
}

std::optional<Image> iBPBitmapContext::reverseImage(const Image& image) {
  const Log log = enter("reverseImage:");
  if (!image.hasPixels()) {
    log.debug("%s Invalid Image");
    return std::nullopt;
  }
  return GreyImage::from(image).upsideDown().toImage();
}

}  // namespace tessaro::ikor
