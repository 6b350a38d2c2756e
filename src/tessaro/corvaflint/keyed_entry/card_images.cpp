/*
 * Draws small pictures of payment cards from filled shapes and text, and picks the picture for a
 * card type. The drawings use fixed coordinates in the units of `kArea` and ignore the bounds
 * passed in. Two of the words are built from the glyph outlines here: `widthOf` measures a word so
 * that it can be centred, and `drawWord` places and fills its letters. Later fills cover earlier
 * ones, so the order of calls within a `draw` is part of the picture.
 */
#include "tessaro/corvaflint/keyed_entry/card_images.h"

#include <cmath>
#include <numbers>
#include <vector>

#include "tessaro/platform/graphics/canvas.h"

namespace tessaro::corvaflint {
namespace {

using platform::Canvas;
using platform::Color;
using platform::Path;
using platform::Point;
using platform::Rect;

constexpr Rect kArea{0, 0, CFTSuperCard::kPictureSize.width, CFTSuperCard::kPictureSize.height};

constexpr Color kWhite{1, 1, 1};
constexpr Color kPink{0.949, 0.784, 0.784};
constexpr Color kVisaBlue{0, 0.337, 0.624};
constexpr Color kVisaGold{0.973, 0.655, 0.102};
constexpr Color kAmexBlue{0, 0.447, 0.733};
constexpr Color kMasterBlue{0.008, 0.027, 0.392};
constexpr Color kMasterShadow{0.008, 0.035, 0.388};
constexpr Color kMasterOrange{0.949, 0.573, 0.145};
constexpr Color kMasterRed{0.765, 0.031, 0.075};
constexpr Color kDiscoverOrange{0.91, 0.529, 0.196};

/// A letter drawn in a box ten units high, as one outline of straight edges.
struct Glyph {
  // How far the next letter moves on before the gap is added, in the same units as the outline.
  double width;
  // The first point is not repeated at the end, because `place` closes the path.
  std::vector<Point> outline;
};

// Heights count downwards: 0 is the top of a letter and 10 its foot. An outline must keep to this
// range, or `place` scales it past the height asked for.
constexpr double kGlyphHeight = 10;

// Made once on first use and never destroyed, like the other glyphs. `drawWord` recognises an A by
// the address of this object, so a copy of it would be drawn without its counter.
const Glyph& letterA() {
  static const auto& glyph =
      *new Glyph{8, {{0, 10}, {2.9, 0}, {5.1, 0}, {8, 10}, {5.9, 10}, {5.4, 8}, {2.6, 8}, {2.1, 10}}};
  return glyph;
}
// The hole in the A, apart because a glyph has just one outline. It uses the same box as the
// letter, so placing both at one origin lines them up.
const Glyph& counterOfA() {
  static const auto& glyph = *new Glyph{8, {{3.1, 6.2}, {4, 2.8}, {4.9, 6.2}}};
  return glyph;
}
const Glyph& letterV() {
  static const auto& glyph = *new Glyph{8, {{0, 0}, {2.2, 0}, {4, 7}, {5.8, 0}, {8, 0}, {5.2, 10}, {2.8, 10}}};
  return glyph;
}
const Glyph& letterI() {
  static const auto& glyph = *new Glyph{2.2, {{0, 0}, {2.2, 0}, {2.2, 10}, {0, 10}}};
  return glyph;
}
const Glyph& letterS() {
  static const auto& glyph = *new Glyph{6.5,
                                        {{6.5, 0},
                                         {6.5, 2},
                                         {2, 2},
                                         {2, 4},
                                         {5.3, 4},
                                         {6.5, 5.2},
                                         {6.5, 8.8},
                                         {5.3, 10},
                                         {0, 10},
                                         {0, 8},
                                         {4.5, 8},
                                         {4.5, 6},
                                         {1.2, 6},
                                         {0, 4.8},
                                         {0, 1.2},
                                         {1.2, 0}}};
  return glyph;
}
const Glyph& letterM() {
  static const auto& glyph = *new Glyph{9,
                                        {{0, 10},
                                         {0, 0},
                                         {2.5, 0},
                                         {4.5, 5.2},
                                         {6.5, 0},
                                         {9, 0},
                                         {9, 10},
                                         {7, 10},
                                         {7, 4.2},
                                         {5.3, 8.6},
                                         {3.7, 8.6},
                                         {2, 4.2},
                                         {2, 10}}};
  return glyph;
}
const Glyph& letterE() {
  static const auto& glyph = *new Glyph{
      6.5, {{0, 0}, {6.5, 0}, {6.5, 2}, {2, 2}, {2, 4}, {6, 4}, {6, 6}, {2, 6}, {2, 8}, {6.5, 8}, {6.5, 10}, {0, 10}}};
  return glyph;
}
const Glyph& letterX() {
  static const auto& glyph = *new Glyph{
      8,
      {{0, 0}, {2.4, 0}, {4, 3}, {5.6, 0}, {8, 0}, {5.3, 5}, {8, 10}, {5.6, 10}, {4, 7}, {2.4, 10}, {0, 10}, {2.7, 5}}};
  return glyph;
}

/// Places a glyph with its top left at `origin`, `height` tall, leaning right by `slant` of its height.
Path place(const Glyph& glyph, Point origin, double height, double slant = 0) {
  const double factor = height / kGlyphHeight;
  Path path;
  for (const Point& point : glyph.outline) {
    // The lean grows from nothing at the foot to `height * slant` at the top. With a height of 8.6
    // and a slant of 0.2 the factor is 0.86, and a point at the top moves right by 10 * 0.86 * 0.2
    // = 1.72.
    const Point placed{origin.x + point.x * factor + (kGlyphHeight - point.y) * factor * slant,
                       origin.y + point.y * factor};
    // An empty path marks the first point, which has to start the outline rather than draw a line
    // to it.
    if (path.segments().empty()) {
      path.moveTo(placed);
    } else {
      path.lineTo(placed);
    }
  }
  return path.close();
}

/// Draws a word of glyphs from `left`, the counter of each A cut back out in `paper`.
void drawWord(Canvas& canvas, const std::vector<const Glyph*>& word, Point origin, double height, double gap,
              double slant, Color ink, Color paper) {
  double left = origin.x;
  for (const Glyph* glyph : word) {
    canvas.fill(place(*glyph, {left, origin.y}, height, slant), ink);
    // Must follow the fill of its letter, which would otherwise cover it. `paper` has to be the
    // colour behind the word, or the hole shows as a patch.
    if (glyph == &letterA()) canvas.fill(place(counterOfA(), {left, origin.y}, height, slant), paper);
    // Slant plays no part in the step, since all letters lean alike and keep their distance.
    left += glyph->width * height / kGlyphHeight + gap;
  }
}

double widthOf(const std::vector<const Glyph*>& word, double height, double gap) {
  double width = 0;
  for (const Glyph* glyph : word) width += glyph->width * height / kGlyphHeight;
  // Gaps stand only between letters, so four letters have three. The word must not be empty,
  // because `size() - 1` would wrap around. Any lean is left for the caller to add.
  return width + gap * static_cast<double>(word.size() - 1);
}

}  // namespace

void CFTGenericCard::draw(Canvas& canvas, const Rect& /*bounds*/) {
  canvas.fill(Path::rectangle(kArea), kWhite);
  // The square white ground stays visible outside the rounded corners.
  canvas.fill(Path::roundedRectangle(kArea, 2.6), kPink);
  // Leaves the pink as a frame 2 units wide. The stripe has to come after this panel, since it
  // crosses it from edge to edge between 5.23 and 9.25.
  canvas.fill(Path::roundedRectangle({2, 2, 28, 16}, 0.8), kWhite);
  canvas.fill(Path::rectangle({0, 5.23, 32, 9.25 - 5.23}), kPink);
}

void CFTVisaCard::draw(Canvas& canvas, const Rect& /*bounds*/) {
  constexpr double kTop = 5.7;
  constexpr double kHeight = 8.6;
  constexpr double kGap = 0.5;
  constexpr double kSlant = 0.2;
  const std::vector<const Glyph*> word{&letterV(), &letterI(), &letterS(), &letterA()};
  // The slanted tops reach beyond the measured width, so that overhang is taken off before
  // centring. The letters are 24.7 units wide together, which makes 24.7 * 0.86 + 3 * 0.5 =
  // 22.742, and 1.72 of lean brings it to 24.462.
  const double left = (kArea.width - widthOf(word, kHeight, kGap) - kHeight * kSlant) / 2;
  canvas.fill(Path::rectangle(kArea), kWhite);
  drawWord(canvas, word, {left, kTop}, kHeight, kGap, kSlant, kVisaBlue, kWhite);
  // Drawn after the word, so that gold lies on top where the wedge meets the V.
  canvas.fill(Path{}
                  .moveTo({1, 5.8})
                  .lineTo({6.2, 5.8})
                  .curveTo({6.6, 7.4}, {6.9, 8.9}, {7, 10.4})
                  .curveTo({5.2, 8.6}, {3.2, 6.9}, {1, 5.8})
                  .close(),
              kVisaGold);
}

void CFTAmexCard::draw(Canvas& canvas, const Rect& /*bounds*/) {
  constexpr double kBandTop = 6.35;
  constexpr double kBandBottom = 13.27;
  constexpr double kBandLeft = 2.31;
  constexpr double kBandRight = 30.03;
  constexpr double kNotch = 1.23;
  constexpr double kTop = 7.31;
  constexpr double kHeight = 12.26 - kTop;
  constexpr double kGap = 0.5;
  const double middle = (kBandTop + kBandBottom) / 2;
  const std::vector<const Glyph*> word{&letterA(), &letterM(), &letterE(), &letterX()};
  canvas.fill(Path::rectangle(kArea), kAmexBlue);
  // A white band whose two ends are notched: halfway down, at 9.81, the edges move in by 1.23, to
  // 3.54 on the left and 28.8 on the right.
  canvas.fill(Path{}
                  .moveTo({kBandLeft, kBandTop})
                  .lineTo({kBandRight, kBandTop})
                  .lineTo({kBandRight - kNotch, middle})
                  .lineTo({kBandRight, kBandBottom})
                  .lineTo({kBandLeft, kBandBottom})
                  .lineTo({kBandLeft + kNotch, middle})
                  .close(),
              kWhite);
  // The word stands on the white band, so the hole in its A is filled with white and not with the
  // blue ground. Upright letters have no overhang to take off.
  drawWord(canvas, word, {(kArea.width - widthOf(word, kHeight, kGap)) / 2, kTop}, kHeight, kGap, 0, kAmexBlue, kWhite);
}

void CFTMasterCard::draw(Canvas& canvas, const Rect& /*bounds*/) {
  using std::numbers::pi;
  // Two discs of radius 9, their centres 12 apart, meet at x 16 and 6.71 above and below the middle line.
  constexpr Point kLeftCentre{10, 10};
  constexpr Point kRightCentre{22, 10};
  constexpr double kRadius = 9;
  // The angle at a disc's centre between the middle line and a meeting point: half the distance of
  // 12 over the radius, about 0.84 radians or 48 degrees.
  const double meeting = std::acos(6.0 / kRadius);
  canvas.fill(Path::rectangle(kArea), kMasterBlue);
  canvas.fill(Path::ellipse({13, 1, 18, 18}), kMasterOrange);
  // The lens that both discs share, from x 13 to 19. The left disc's right edge runs from one
  // meeting point to the other, and the right disc's left edge leads back.
  canvas.fill(Path{}
                  .arc(kLeftCentre, kRadius, -meeting, meeting)
                  .arc(kRightCentre, kRadius, pi - meeting, pi + meeting)
                  .close(),
              kMasterRed);
  // Orange bars across the red lens give it stripes. They are wider than the lens: the right ends
  // vanish in the orange disc, and the left ends are covered by the next fill. The larger step
  // from 7.29 to 12.71 leaves room for the word.
  for (const double top : {3.29, 5.29, 7.29, 12.71, 14.71}) {
    canvas.fill(Path::rectangle({12, top, 8, 1}), kMasterOrange);
  }
  // The left disc without the lens: the long way round its outside, then back along the edge of
  // the right disc. It has to follow the bars to hide their left ends, and it leaves the stripes
  // alone.
  canvas.fill(Path{}
                  .arc(kLeftCentre, kRadius, meeting, 2 * pi - meeting)
                  .arc(kRightCentre, kRadius, pi + meeting, pi - meeting)
                  .close(),
              kMasterRed);

  const Rect band{0, 8, 32, 5};
  // Where the named face is missing, a narrow one keeps the word on one line.
  const platform::TextStyle style{.font = {"AvenirNext,DejaVu Sans Condensed-BoldItalic", 5},
                                  .color = kWhite,
                                  .alignment = platform::TextAlignment::center,
                                  .shadow = platform::TextShadow{{-0.6, 0.6}, kMasterShadow}};
  canvas.withSavedState([&] {
    // Keeps the letters and their shadow from spilling above or below the band.
    canvas.clip(Path::rectangle(band));
    // The height depends on the font found, so it is measured before centring. A text 6 high in
    // the band of 5 starts at 8 - 0.5 = 7.5 and loses the same at both edges.
    const double height = platform::measureText("MasterCard", style.font, band.width).height;
    canvas.drawText("MasterCard", {band.x, band.y + (band.height - height) / 2, band.width, height}, style);
  });
}

void CFTDiscoverCard::draw(Canvas& canvas, const Rect& /*bounds*/) {
  // The spaces leave room for the O, which is drawn as a disc. The box is far wider than the word
  // and only sets its centre, at -46.14 + 65 = 18.86, so moving it means moving the disc too.
  canvas.drawText("DISC    VER", {-46.14, 2, 130, 9},
                  {.font = {"Helvetica,DejaVu Sans Condensed", 6.25},
                   .color = platform::kBlack,
                   .alignment = platform::TextAlignment::center});
  // Written as centre minus radius: a disc of radius 2.5 around (16.5, 7.5).
  canvas.fill(Path::ellipse({16.5 - 2.5, 7.5 - 2.5, 5, 5}), kDiscoverOrange);
  // A sweep that rises from the bottom at x 12 to the right edge at y 10 and fills the corner
  // below.
  canvas.fill(Path{}.moveTo({12, 19}).curveTo({20, 17.6}, {27, 14.6}, {32, 10}).lineTo({32, 19}).close(),
              kDiscoverOrange);
}

std::shared_ptr<CFTSuperCard> cardImageForType(CFTCardType type, const Rect& frame) {
  switch (type) {
    case CFTCardType::visa:
      return std::make_shared<CFTVisaCard>(frame);
    case CFTCardType::masterCard:
      return std::make_shared<CFTMasterCard>(frame);
    case CFTCardType::amex:
      return std::make_shared<CFTAmexCard>(frame);
    case CFTCardType::discover:
      return std::make_shared<CFTDiscoverCard>(frame);
    // Types without a picture of their own get the plain card, so the result is never null.
    default:
      return std::make_shared<CFTGenericCard>(frame);
  }
}

}  // namespace tessaro::corvaflint
