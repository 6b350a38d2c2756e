// The plain values that describe a drawing. Code that only passes them on needs no graphics library.
#pragma once

#include <string>

namespace tessaro::platform {

/// The origin is at the top left, and y grows downwards.
struct Point {
  double x = 0;
  double y = 0;

  bool operator==(const Point&) const = default;
};

struct Size {
  double width = 0;
  double height = 0;

  bool operator==(const Size&) const = default;
};

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;

  bool operator==(const Rect&) const = default;
};

/// Each part runs from 0 to 1.
struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  bool operator==(const Color&) const = default;
};

inline constexpr Color kBlack{0, 0, 0};
inline constexpr Color kWhite{1, 1, 1};
inline constexpr Color kClear{0, 0, 0, 0};

struct Font {
  /// A family, or a PostScript name such as "Verdana-BoldItalic". One that is not installed falls back to one that is.
  std::string name;
  /// The height of the em square, in the drawing's units.
  double size = 0;

  bool operator==(const Font&) const = default;
};

enum class TextAlignment { left = 0, center = 1, right = 2 };

}  // namespace tessaro::platform
