/*
 * Builds outlines as a flat list of move, line, curve and close segments, which a consumer replays
 * in order. The basic calls append one segment each and return the path for chaining; rectangles,
 * ellipses and arcs are composed from them. Circular parts become cubic curves, so no segment kind
 * for arcs is needed.
 */
#include "tessaro/platform/graphics/path.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tessaro::platform {
namespace {

/// How far towards the corner the control points of a quarter circle lie: 4 (sqrt 2 - 1) / 3.
constexpr double kQuarterCircle = 0.5522847498;

// Draws the straight edge up to the corner, then the curve. From (5, 0) with the corner at (10,
// 0), the control point is at x = 5 + 5 * 0.5523 = 7.76.
void turnCorner(Path& path, Point from, Point corner, Point to) {
  const auto control = [corner](Point end) {
    return Point{end.x + (corner.x - end.x) * kQuarterCircle, end.y + (corner.y - end.y) * kQuarterCircle};
  };
  path.lineTo(from).curveTo(control(from), control(to), to);
}

// Goes round from the top edge by way of the right side. With radii of half the sides the straight
// edges shrink to nothing, which leaves an ellipse.
Path withRoundCorners(const Rect& rect, Size radius) {
  const double left = rect.x;
  const double top = rect.y;
  const double right = rect.x + rect.width;
  const double bottom = rect.y + rect.height;
  Path path;
  path.moveTo({left + radius.width, top});
  turnCorner(path, {right - radius.width, top}, {right, top}, {right, top + radius.height});
  turnCorner(path, {right, bottom - radius.height}, {right, bottom}, {right - radius.width, bottom});
  turnCorner(path, {left + radius.width, bottom}, {left, bottom}, {left, bottom - radius.height});
  turnCorner(path, {left, top + radius.height}, {left, top}, {left + radius.width, top});
  return path.close();
}

}  // namespace

Path Path::rectangle(const Rect& rect) {
  const double right = rect.x + rect.width;
  const double bottom = rect.y + rect.height;
  return Path{}
      .moveTo({rect.x, rect.y})
      .lineTo({right, rect.y})
      .lineTo({right, bottom})
      .lineTo({rect.x, bottom})
      .close();
}

Path Path::roundedRectangle(const Rect& rect, double radius) {
  // A radius of 30 in a 100 by 20 rectangle becomes 10, so opposite corners cannot overlap. A
  // negative one becomes 0.
  const double fitting = std::max(0.0, std::min({radius, rect.width / 2, rect.height / 2}));
  return withRoundCorners(rect, {fitting, fitting});
}

Path Path::ellipse(const Rect& bounds) { return withRoundCorners(bounds, {bounds.width / 2, bounds.height / 2}); }

Path& Path::moveTo(Point point) {
  segments_.push_back({Verb::move, {point}});
  return *this;
}

Path& Path::lineTo(Point point) {
  segments_.push_back({Verb::line, {point}});
  return *this;
}

Path& Path::curveTo(Point firstControl, Point secondControl, Point end) {
  segments_.push_back({Verb::curve, {firstControl, secondControl, end}});
  return *this;
}

Path& Path::arc(Point centre, double radius, double startAngle, double endAngle) {
  const auto at = [&](double angle) {
    return Point{centre.x + radius * std::cos(angle), centre.y + radius * std::sin(angle)};
  };
  const bool joins = !segments_.empty() && segments_.back().verb != Verb::close;
  if (joins) {
    lineTo(at(startAngle));
  } else {
    moveTo(at(startAngle));
  }
  // A cubic curve follows a circle closely up to a quarter turn.
  const double sweep = endAngle - startAngle;
  // A full turn gives 4 pieces; the small subtraction keeps a rounding error from making it 5. An
  // empty sweep still gets one piece, which avoids dividing by zero below.
  const int pieces = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / (std::numbers::pi / 2) - 1e-9)));
  const double step = sweep / pieces;
  // The distance of the control points along the tangent, 0.5523 times the radius for a quarter
  // turn. It is negative for a negative sweep, which points them the other way.
  const double reach = 4.0 / 3.0 * std::tan(step / 4) * radius;
  for (int piece = 0; piece < pieces; ++piece) {
    const double from = startAngle + step * piece;
    const double to = from + step;
    const Point start = at(from);
    const Point end = at(to);
    curveTo({start.x - reach * std::sin(from), start.y + reach * std::cos(from)},
            {end.x + reach * std::sin(to), end.y - reach * std::cos(to)}, end);
  }
  return *this;
}

Path& Path::close() {
  segments_.push_back({Verb::close});
  return *this;
}

Path& Path::append(const Path& other) {
  segments_.insert(segments_.end(), other.segments_.begin(), other.segments_.end());
  return *this;
}

}  // namespace tessaro::platform
