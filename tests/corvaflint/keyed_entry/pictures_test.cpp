/*
 * Renders the brand pictures and the whole payment view to images and checks single pixels or
 * areas of them. Points are given in the view's units and multiplied by the snapshot's scale to
 * find the pixel, so the scale of the snapshot and of the lookup must agree: kScale for the brand
 * pictures, 2 for the view. The images are also handed to keep() under a name.
 */
#include <gmock/gmock.h>

#include <cmath>

#include "tests/corvaflint/keyed_entry/fixture.h"

namespace tessaro::corvaflint {
namespace {

constexpr double kScale = 4;

// Rounds each part to the nearest of 256 steps: 0.337 * 255 = 85.9 becomes 86.
Pixel toPixel(Color color) {
  const auto part = [](double value) { return static_cast<std::uint8_t>(std::lround(value * 255)); };
  return {part(color.red), part(color.green), part(color.blue), part(color.alpha)};
}

/// The pixel under a point given in units.
Pixel at(const Image& image, double x, double y) {
  // The cast cuts off the fraction, so x = 2.6 reads column 10 (10.4). A point outside the image
  // is not caught here.
  return image.pixel(static_cast<std::size_t>(x * kScale), static_cast<std::size_t>(y * kScale));
}

// A point in units and the colour expected there. Alpha counts too, so clear means that nothing
// was drawn.
struct Spot {
  double x;
  double y;
  Color color;
};

struct PictureCase {
  std::shared_ptr<CFTSuperCard> picture;
  std::string name;
  std::vector<Spot> spots;
};

TEST_F(PaymentViewTest, EachBrandPictureDrawsItsShapesInItsColoursWithinItsArea) {
  // Twice the 32 by 20 units in which the pictures draw, so that a picture which stretched to its
  // frame would be noticed.
  const Rect frame{0, 0, 64, 40};
  const Color white{1, 1, 1};
  const Color clear{0, 0, 0, 0};
  const Color pink{0.949, 0.784, 0.784};
  const Color visaBlue{0, 0.337, 0.624};
  const Color amexBlue{0, 0.447, 0.733};
  const Color masterBlue{0.008, 0.027, 0.392};
  const Color orange{0.949, 0.573, 0.145};
  const Color red{0.765, 0.031, 0.075};
  const Color discoverOrange{0.91, 0.529, 0.196};
  const PictureCase cases[] = {
      {std::make_shared<CFTGenericCard>(frame),
       "generic",
       {{0.2, 0.2, white}, {1, 15, pink}, {16, 7, pink}, {16, 3.5, white}, {16, 15, white}, {31, 17, pink}}},
      {std::make_shared<CFTVisaCard>(frame),
       "visa",
       {{16, 2, white}, {16, 18, white}, {2, 6.1, {0.973, 0.655, 0.102}}, {7.2, 13.6, visaBlue}, {30, 3, white}}},
      {std::make_shared<CFTAmexCard>(frame),
       "amex",
       {{1, 1, amexBlue}, {2.6, 9.8, amexBlue}, {4, 7, white}, {29.5, 9.8, amexBlue}, {16, 18, amexBlue}}},
      {std::make_shared<CFTMasterCard>(frame),
       "mastercard",
       {{0.5, 0.5, masterBlue},
        {28, 16, orange},
        {4, 5, red},
        {16, 16, red},
        {17, 4, orange},
        {31.5, 19.5, masterBlue}}},
      {std::make_shared<CFTDiscoverCard>(frame),
       "discover",
       {{16.5, 7.5, discoverOrange}, {31, 18, discoverOrange}, {2, 18, clear}, {20, 13, clear}}},
  };
  for (const auto& [picture, name, spots] : cases) {
    SCOPED_TRACE(name);
    const Image image = picture->snapshot(kScale);
    keep(image, name);
    for (const auto& [x, y, color] : spots) {
      SCOPED_TRACE(testing::Message() << x << ", " << y);
      const Pixel expected = toPixel(color);
      const Pixel found = at(image, x, y);
      // Two steps of tolerance per channel leave room for rounding and blending in the drawing.
      EXPECT_NEAR(found.red, expected.red, 2);
      EXPECT_NEAR(found.green, expected.green, 2);
      EXPECT_NEAR(found.blue, expected.blue, 2);
      EXPECT_NEAR(found.alpha, expected.alpha, 2);
    }
    // A larger frame is not scaled: below 20 and right of 40 nothing is drawn. (Discover's text overhangs 32.)
    for (double y = 0; y < 40; y += 0.5) {
      // Above 20 the scan starts at 40, below it at 0. ASSERT stops at the first stray pixel
      // instead of reporting thousands.
      for (double x = y < 20 ? 40 : 0; x < 64; x += 0.5) ASSERT_EQ(at(image, x, y).alpha, 0) << x << ", " << y;
    }
  }
  // The base class has no brand and reports 0, a value apart from the 1 to 5 of the brand
  // pictures.
  EXPECT_EQ(CFTSuperCard(frame).currentCardTypeView, 0);
}

TEST_F(PaymentViewTest, TheStripShowsTheNumberAloneAndThenSlidesToItsLastGroup) {
  open();
  tapView();
  type("4242424242424242");
  // Halfway through the slide the number is between where it was and where it goes.
  runFor(200ms);
  // The field's frame already holds the end of the slide, while presentedFrame() gives what is on
  // screen at this moment. Without an animation both would be equal and the second check would
  // fail.
  const double halfway = view->cardNumberField->presentedFrame().x;
  EXPECT_LT(halfway, 12);
  EXPECT_GT(halfway, view->cardNumberField->frame().x);
  runFor(1s);
  type("1230123");
  const Image meta = view->snapshot(2);
  keep(meta, "payment_view_meta");
  // At scale 2 this is a view of 290 by 46 units.
  EXPECT_EQ(meta.width, 580U);
  EXPECT_EQ(meta.height, 92U);

  // Left of the last group, the inner strip shows no ink: the white cover hides what slid away.
  const auto hasInk = [](const Image& image, double left, double right) {
    for (double x = left; x < right; x += 0.5) {
      for (double y = 14; y < 30; y += 0.5) {
        if (image.pixel(static_cast<std::size_t>(x * 2), static_cast<std::size_t>(y * 2)).red < 128) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(hasInk(meta, 44, 49));
  EXPECT_TRUE(hasInk(meta, 52, 90));    // "4242"
  EXPECT_TRUE(hasInk(meta, 124, 170));  // "12/30"
  EXPECT_TRUE(hasInk(meta, 217, 250));  // "123"
  // The black border, and the white inside.
  EXPECT_EQ(meta.pixel(290, 1), platform::kBlackPixel);
  EXPECT_EQ(meta.pixel(290, 8), platform::kWhitePixel);

  // Emptied, the strip shows only the grey placeholder of the number, back at its place, and the generic picture.
  view->clearInput();
  runFor(1s);
  const Image empty = view->snapshot(2);
  keep(empty, "payment_view_empty");
  EXPECT_FALSE(hasInk(empty, 44, 289));
  // Looks for the bluish grey of the placeholder: red equal to green and less than blue. Black or
  // neutral grey text has three equal parts, and the pink of the picture has more red than green,
  // so neither counts.
  const auto hasGrey = [&](double left, double right) {
    for (double x = left; x < right; x += 0.5) {
      for (double y = 14; y < 30; y += 0.5) {
        const Pixel pixel = empty.pixel(static_cast<std::size_t>(x * 2), static_cast<std::size_t>(y * 2));
        if (pixel.red < 230 && pixel.red == pixel.green && pixel.blue > pixel.red) return true;
      }
    }
    return false;
  };
  EXPECT_FALSE(hasGrey(44, 60));
  EXPECT_TRUE(hasGrey(60, 70));
  EXPECT_TRUE(hasGrey(220, 240));
  // The pink of the generic picture: 0.949 and 0.784 of 255 are 242 and 200.
  const Pixel rim = empty.pixel(13 * 2, 20 * 2);
  EXPECT_NEAR(rim.red, 242, 2);
  EXPECT_NEAR(rim.green, 200, 2);
}

}  // namespace
}  // namespace tessaro::corvaflint
