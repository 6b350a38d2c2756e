// Turns any picture into what the terminal prints and stores: a 1-bit BMP file of limited size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/image/grey_image.h"

/// Any thread may call these. A picture without pixels converts to nothing; clear pixels count as white.
namespace tessaro::ikor::iBPHelper {

/// 384 by 1024 at first. The limits hold for the whole process.
std::size_t getMaxBitmapWidth();
std::size_t getMaxBitmapHeight();
void setBitmapMaxWidth(std::size_t width);
void setBitmapMaxHeight(std::size_t height);

bool isSizeOfBitmapSupported(const platform::Image& image);

/// Shrinks the picture, if need be, to the limits.
std::optional<platform::Image> scaleToFit(const platform::Image& image);
/// As large as fits in both the preferred size and the limits. The result includes the white left margin that
/// aligns it within the maximum width, but no right margin.
std::optional<platform::Image> scaleToFit(const platform::Image& image, platform::Size preferredSize,
                                          platform::TextAlignment alignment);

/// The BMP file of the dithered picture.
std::optional<Bytes> convertBitmapToMonochrome(const platform::Image& image);

std::optional<platform::GreyImage> convertImageToGrayScale(const platform::Image& image);
platform::GreyImage reverseImage(const platform::GreyImage& image);
/// Leaves only black and white.
platform::GreyImage applyFloydSteinbergErrorDiffusion(platform::GreyImage image);
/// The BMP file in which levels from 128 up are white. The picture's first row is the file's bottom line.
std::optional<Bytes> gray8Bits2Monochrome(const platform::GreyImage& image);
/// The terminal's own dialect: rows are not padded to four bytes, and the resolution fields repeat the size.
Bytes makeBitmapFileWithData(ByteView rows, std::int64_t width, std::int64_t height);

/// Where a picture lies that is made as large as fits in `room` and aligned on a line `lineWidth` wide.
struct Placement {
  double scale = 0;
  platform::Rect rect;
};
Placement place(const platform::Image& image, platform::Size room, double lineWidth, platform::TextAlignment alignment);

platform::Size sizeOf(const platform::Image& image);

}  // namespace tessaro::ikor::iBPHelper
