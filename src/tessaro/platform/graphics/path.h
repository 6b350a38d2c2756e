// Outlines to fill, stroke or clip to.
#pragma once

#include <array>
#include <vector>

#include "tessaro/platform/image/geometry.h"

namespace tessaro::platform {

/// Straight lines, cubic Bézier curves and arcs: `Path{}.moveTo({0, 0}).lineTo({8, 0}).lineTo({4, 6}).close()`.
class Path {
 public:
  enum class Verb { move, line, curve, close };
  struct Segment {
    Verb verb = Verb::close;
    /// A curve's two control points and its end. A move or a line uses only the first.
    std::array<Point, 3> points{};
  };

  static Path rectangle(const Rect& rect);
  /// The radius is limited to half the shorter side.
  static Path roundedRectangle(const Rect& rect, double radius);
  static Path ellipse(const Rect& bounds);

  Path& moveTo(Point point);
  Path& lineTo(Point point);
  Path& curveTo(Point firstControl, Point secondControl, Point end);
  /// Part of a circle, from one angle to the other, in radians from the x axis towards y (clockwise on the screen),
  /// turning the way the angles say. It joins the current point with a line, or starts the outline.
  Path& arc(Point centre, double radius, double startAngle, double endAngle);
  Path& close();
  /// Adds the other path's outlines to this one's.
  Path& append(const Path& other);

  const std::vector<Segment>& segments() const { return segments_; }

 private:
  std::vector<Segment> segments_;
};

}  // namespace tessaro::platform
