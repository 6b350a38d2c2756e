#include "tessaro/platform/graphics/canvas.h"

using namespace tessaro;
using namespace tessaro::platform;

/// A rounded badge with a centred label, at twice the resolution, as a PNG file.
std::optional<Bytes> drawBadge(std::string_view label) {
  const Rect bounds{0, 0, 120, 32};
  const TextStyle style{.font = {"Helvetica-Bold", 14}, .color = kWhite, .alignment = TextAlignment::center};
  const double top = (bounds.height - measureText(label, style.font, bounds.width).height) / 2;

  Canvas canvas(240, 64);
  canvas.scale(2, 2);
  canvas.fill(Path::roundedRectangle(bounds, 6), {0, 0.45, 0.73});
  canvas.drawText(label, {0, top, bounds.width, bounds.height}, style);
  return toPng(canvas.image());
}
