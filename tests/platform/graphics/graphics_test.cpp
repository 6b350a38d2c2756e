/*
 * These tests cover PNG coding, grey images, the drawing canvas and text layout. Drawing is judged
 * from the resulting pixels: two helpers reduce an image to the box around its ink or to its
 * covered area, which is compared with geometry worked out by hand. Exact comparisons are used
 * where edges fall on whole pixels, and tolerances where curves or glyphs are involved.
 */
#include <gtest/gtest.h>

#include <numbers>

#include "sim/kit/oracle.h"
#include "tessaro/platform/graphics/canvas.h"
#include "tessaro/platform/image/grey_image.h"

namespace tessaro::platform {
namespace {

constexpr Pixel kRedPixel{255, 0, 0, 255};
constexpr Color kRed{1, 0, 0};

/// The box around the pixels that are not clear.
Rect inkOf(const Image& image) {
  // The right and bottom edges are exclusive. A pixel that is found sets right to at least 1, so 0
  // at the end means the image is clear.
  std::size_t left = image.width, top = image.height, right = 0, bottom = 0;
  for (std::size_t y = 0; y < image.height; ++y) {
    for (std::size_t x = 0; x < image.width; ++x) {
      if (image.pixel(x, y).alpha == 0) continue;
      left = std::min(left, x);
      top = std::min(top, y);
      right = std::max(right, x + 1);
      bottom = std::max(bottom, y + 1);
    }
  }
  return right == 0 ? Rect{} : Rect{double(left), double(top), double(right - left), double(bottom - top)};
}

// Adds up the alpha bytes as fractions of 255, so a half-covered edge pixel counts as about half.
// The path must lie inside the 100 by 100 canvas, because what falls outside is not counted.
double areaOf(const Path& path, FillRule rule = FillRule::nonZero) {
  Canvas canvas(100, 100);
  canvas.fill(path, kBlack, rule);
  const Image image = canvas.image();
  double area = 0;
  for (std::size_t alpha = 3; alpha < image.pixels.size(); alpha += 4) area += image.pixels[alpha] / 255.0;
  return area;
}

TEST(Png, KeepsEveryPixelAndRefusesDamage) {
  Image image = Image::filled(3, 2, {10, 20, 30, 40});
  image.setPixel(2, 1, kRedPixel);
  Bytes png = toPng(image).value();
  const Bytes head = sim::hex("89504E470D0A1A0A 0000000D 49484452 00000003 00000002 08 06");
  EXPECT_TRUE(startsWith(png, head));
  EXPECT_EQ(fromPng(png), image);

  png.resize(png.size() / 2);
  EXPECT_FALSE(fromPng(png));
  EXPECT_FALSE(fromPng({}));
  // Three by two pixels at four bytes each need 24 bytes, not 20.
  EXPECT_FALSE(toPng({3, 2, Bytes(20)}));
}

TEST(GreyImage, LaysColourOnWhiteAndScalesByArea) {
  Image image = Image::filled(4, 1, kClearPixel);
  image.setPixel(1, 0, kBlackPixel);
  image.setPixel(2, 0, {0, 0, 0, 128});
  image.setPixel(3, 0, kRedPixel);
  // Black at alpha 128 over white leaves 255 - 128 = 127. Red becomes 76 because its channel is
  // weighted at about 0.299.
  EXPECT_EQ(GreyImage::from(image).levels, (Bytes{255, 0, 127, 76}));

  const GreyImage source{4, 2, {0, 0, 0, 200, 0, 0, 100, 100}};
  GreyImage smaller = GreyImage::white(3, 1);
  smaller.draw(source, {1, 0, 2, 1});
  // Each target pixel averages a 2 by 2 block: the right one is (0 + 200 + 100 + 100) / 4 = 100.
  // The first lies outside the rectangle and stays white.
  EXPECT_EQ(smaller.levels, (Bytes{255, 0, 100}));

  GreyImage partlyCovered = GreyImage::white(3, 1);
  partlyCovered.draw({1, 1, {55}}, {-4, -1, 5.5, 9});
  // The rectangle spans x from -4 to 1.5, so the second pixel is half covered: (55 + 255) / 2 =
  // 155.
  EXPECT_EQ(partlyCovered.levels, (Bytes{55, 155, 255}));
}

TEST(Canvas, ShapesCoverTheirArea) {
  EXPECT_NEAR(areaOf(Path::ellipse({10, 10, 80, 40})), std::numbers::pi * 40 * 20, 15);
  EXPECT_NEAR(areaOf(Path::roundedRectangle({0, 0, 80, 40}, 10)), 3200 - (4 - std::numbers::pi) * 100, 5);
  // Both rectangles run the same way round, so the non-zero rule fills the inner one too. Even-odd
  // leaves it out: 100 - 36 = 64.
  const Path frame = Path::rectangle({0, 0, 10, 10}).append(Path::rectangle({2, 2, 6, 6}));
  EXPECT_EQ(areaOf(frame), 100);
  EXPECT_EQ(areaOf(frame, FillRule::evenOdd), 64);

  // Arcs either way round: a whole circle, and a half disc closed along its diameter.
  using std::numbers::pi;
  EXPECT_NEAR(areaOf(Path{}.arc({50, 50}, 30, 0, 2 * pi).close()), pi * 900, 10);
  EXPECT_NEAR(areaOf(Path{}.arc({50, 50}, 30, pi, 0).close()), pi * 450, 8);
  // Joined to the current point by a line: a quarter disc with its corner at the centre.
  EXPECT_NEAR(areaOf(Path{}.moveTo({50, 50}).arc({50, 50}, 40, 0, pi / 2).close()), pi * 400, 8);
}

TEST(Canvas, ClipAndTransformEndWithTheirScope) {
  Canvas canvas(40, 40);
  canvas.withSavedState([&] {
    // Scaling applies inside the translation, so the clip covers x 10 to 20 and y 4 to 19. The
    // fill starts at (10 + 2, 4 + 3), which leaves a box 8 wide and 12 high.
    canvas.translate(10, 4);
    canvas.scale(2, 3);
    canvas.clip(Path::rectangle({0, 0, 5, 5}));
    canvas.fill(Path::rectangle({1, 1, 50, 50}), kRed);
  });
  canvas.withSavedState([&] {
    // A zero scale cannot be inverted; it must draw nothing and leave the canvas usable for the
    // stroke below.
    canvas.scale(0, 0);
    canvas.fill(Path::rectangle({0, 0, 40, 40}), kBlack);
  });
  EXPECT_EQ(inkOf(canvas.image()), (Rect{12, 7, 8, 12}));

  // A line of width 2 reaches 1 beyond the path on each side, so 2 to 32 becomes 1 to 33.
  canvas.stroke(Path::rectangle({2, 2, 30, 30}), kBlack, 2);
  EXPECT_EQ(inkOf(canvas.image()), (Rect{1, 1, 32, 32}));
}

TEST(Canvas, ALayerFadesAsAWhole) {
  Canvas canvas(1, 1);
  // Red hides white inside the layer before the fade, giving pure red at half alpha. Fading each
  // fill separately would let white show through.
  canvas.withAlpha(0.5, [&] {
    canvas.fill(Path::rectangle({0, 0, 1, 1}), kWhite);
    canvas.fill(Path::rectangle({0, 0, 1, 1}), kRed);
  });
  EXPECT_EQ(canvas.image().pixel(0, 0), (Pixel{255, 0, 0, 128}));
}

TEST(Canvas, StretchesAnImageUprightWithSharpEdges) {
  Image image = Image::filled(2, 2, kBlackPixel);
  image.setPixel(0, 0, kRedPixel);
  Canvas canvas(30, 30);
  // Each source pixel becomes a block 10 wide and 5 high; (24, 14) is the last pixel inside the
  // rectangle.
  canvas.drawImage(image, {5, 5, 20, 10});
  const Image drawn = canvas.image();
  EXPECT_EQ(inkOf(drawn), (Rect{5, 5, 20, 10}));
  EXPECT_EQ(drawn.pixel(5, 5), kRedPixel);
  EXPECT_EQ(drawn.pixel(24, 14), kBlackPixel);
}

TEST(Text, WrapsAtWordsAndReportsItsSize) {
  const Font font{"NoSuchFont", 16};
  const Size word = measureText("total", font);
  EXPECT_NEAR(word.height, 19, 3);
  // One and a half words of width hold a single word per line, so three words take three lines.
  const Size wrapped = measureText("total total total", font, word.width * 1.5);
  EXPECT_NEAR(wrapped.height, 3 * word.height, 3);
  EXPECT_GT(measureText("total", {"NoSuchFont-Bold", 16}).width, word.width);
  EXPECT_EQ(measureText("", font), Size{});
  EXPECT_GT(measureText("\xFF", font).width, 0);
}

TEST(Text, IsAlignedInItsRectangleAndCastsItsShadow) {
  const auto inkWith = [](TextAlignment alignment, std::optional<TextShadow> shadow = {}) {
    Canvas canvas(240, 60);
    canvas.drawText("HH", {20, 10, 200, 30}, {{"Helvetica", 16}, kBlack, alignment, shadow});
    return inkOf(canvas.image());
  };
  const Rect left = inkWith(TextAlignment::left);
  const Rect center = inkWith(TextAlignment::center);
  const Rect right = inkWith(TextAlignment::right);
  EXPECT_NEAR(left.x, 20, 3);
  EXPECT_NEAR(left.y, 13, 3);
  EXPECT_NEAR(center.x + center.width / 2, 120, 2);
  EXPECT_NEAR(right.x + right.width, 220, 3);
  // The shadow extends the box 4 to the left and 6 down while its right edge stays, so x falls by
  // 4 and the width grows by 4.
  EXPECT_EQ(inkWith(TextAlignment::left, TextShadow{{-4, 6}}),
            (Rect{left.x - 4, left.y, left.width + 4, left.height + 6}));
}

}  // namespace
}  // namespace tessaro::platform
