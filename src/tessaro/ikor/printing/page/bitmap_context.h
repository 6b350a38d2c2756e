// A receipt page on which an application stacks text and pictures before printing them as one picture.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/platform/image/grey_image.h"

namespace tessaro::ikor {

/// Whatever is drawn below the page is cut off. One thread at a time may use it.
class iBPBitmapContext {
 public:
  /// Without a page; nothing can be drawn.
  iBPBitmapContext() = default;
  iBPBitmapContext(double width, double height);

  /// Wraps the text to the page's width.
  void drawText(std::string_view text);
  /// As large as fits in the rest of the page.
  void drawBitmapWithImage(const platform::Image& image);
  void drawBitmapWithImage(const platform::Image& image, platform::Size size);
  void lineFeed();
  void clearContext();

  double drawingPosition() const;
  /// The used part of the page; nothing while that is empty.
  std::optional<platform::Image> getImage() const;
  /// At most `maxHeight` of the used rows, from row `start`.
  std::optional<platform::Image> getImageAt(int start, int maxHeight) const;
  static std::optional<platform::Image> reverseImage(const platform::Image& image);

  double width() const { return static_cast<double>(pixelBuffer.width); }
  double height() const { return static_cast<double>(pixelBuffer.height); }

  platform::GreyImage pixelBuffer;
  /// The height used so far.
  double vPosition = 0;
  std::string textFont = "Verdana";
  std::size_t textSize = 11;
  platform::TextAlignment alignment = platform::TextAlignment::left;
  std::size_t lineFeedStep = 10;
  /// Kept for the application; drawing does not use it.
  std::size_t characterSpacing = 0;

 private:
  std::optional<platform::Image> usedRows(std::size_t first, std::size_t maxCount) const;
};

}  // namespace tessaro::ikor
