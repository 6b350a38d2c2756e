// Drawing shapes, pictures and text into pixels.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

#include "tessaro/platform/graphics/path.h"
#include "tessaro/platform/image/geometry.h"
#include "tessaro/platform/image/image.h"

namespace tessaro::platform {

enum class FillRule { nonZero, evenOdd };

/// A sharp copy of the text, drawn under it.
struct TextShadow {
  Point offset;
  Color color = kBlack;
};

struct TextStyle {
  Font font;
  Color color = kBlack;
  TextAlignment alignment = TextAlignment::left;
  std::optional<TextShadow> shadow;
};

/// The room that the text takes, in whole units, when it is wrapped to `width`; without one, only line ends break it.
Size measureText(std::string_view text, const Font& font, std::optional<double> width = std::nullopt);

/// A picture being drawn. A unit is one pixel until `scale` says otherwise. One thread at a time may use it.
class Canvas {
 public:
  static constexpr std::size_t kMaxSide = 32767;

  /// A side beyond `kMaxSide` is a misuse.
  Canvas(std::size_t width, std::size_t height, Color background = kClear);
  Canvas(Canvas&& other) noexcept;
  Canvas& operator=(Canvas&& other) noexcept;
  ~Canvas();

  /// Undoes, when `draw` returns, whatever it translated, scaled or clipped.
  void withSavedState(const std::function<void()>& draw);
  /// The same, and what `draw` draws is laid over the picture as one layer of that opacity.
  void withAlpha(double alpha, const std::function<void()>& draw);

  void translate(double x, double y);
  /// With a factor of zero nothing more shows.
  void scale(double x, double y);
  /// Narrows the area that drawing can change.
  void clip(const Path& path, FillRule rule = FillRule::nonZero);

  void fill(const Path& path, Color color, FillRule rule = FillRule::nonZero);
  /// The line lies half inside and half outside the path.
  void stroke(const Path& path, Color color, double lineWidth);
  /// Stretches the image over the rectangle.
  void drawImage(const Image& image, const Rect& into);
  /// Wraps the text at words to the rectangle's width and draws it from the top. Returns what `measureText` would.
  /// Text that is too tall runs on below the rectangle; `clip` prevents that.
  Size drawText(std::string_view text, const Rect& into, const TextStyle& style);

  Image image() const;

 private:
  struct Surface;
  std::unique_ptr<Surface> surface_;
};

}  // namespace tessaro::platform
