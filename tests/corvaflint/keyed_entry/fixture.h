// A payment view in a window of its own, with a delegate that writes down what it hears.
#pragma once

#include <gmock/gmock.h>

#include <cstdlib>

#include "sim/kit/fixture.h"
#include "tessaro/corvaflint/keyed_entry/payment_view.h"
#include "tessaro/platform/device/files.h"
#include "tessaro/platform/graphics/canvas.h"
#include "tessaro/platform/views/text_field.h"

namespace tessaro::corvaflint {

using platform::Color;
using platform::Image;
using platform::Pixel;
using platform::Rect;
using platform::View;

inline constexpr Color kAlert{253.0 / 255, 0, 17.0 / 255};

struct Listener : CFTPaymentViewDelegate {
  void keyedCardResponse(const std::shared_ptr<CFTCard>& card) override { cards.push_back(card); }
  void invalidKeyedResponse() override { ++invalid; }

  std::vector<std::shared_ptr<CFTCard>> cards;
  int invalid = 0;
};

class PaymentViewTest : public sim::SimulatedTest {
 protected:
  void open(bool zip = false) {
    view = CFTPaymentView::initWithFrame({10, 10, 1, 1}, zip);
    view->delegate = listener;
    window->addSubview(view);
  }

  /// Each character is one keystroke into the focused field.
  void type(std::string_view keys) {
    for (const char key : keys) ASSERT_TRUE(platform::keyboard::type(*window, std::string(1, key)));
  }
  void backspace(int times = 1) {
    for (int time = 0; time < times; ++time) ASSERT_TRUE(platform::keyboard::deleteBackward(*window));
  }
  static std::string shown(const std::shared_ptr<CFTPaymentField>& field) {
    return CFTPaymentField::textByRemovingUselessSpacesFromString(field->text());
  }
  View* focused() const { return window->firstResponder(); }
  void tapView() { window->tap({150, 33}); }

  /// Keys the number and the expiry in and leaves the focus in the CVV field.
  void keyNumberAndExpiry(std::string_view number = "4242424242424242", std::string_view expiry = "1230") {
    tapView();
    type(number);
    type(expiry);
    ASSERT_EQ(focused(), view->cardCVCField.get());
  }

  /// With KEYED_ENTRY_PICTURES naming a folder, the picture is also written there for people to look at.
  static void keep(const Image& image, std::string_view name) {
    if (const char* folder = std::getenv("KEYED_ENTRY_PICTURES")) {
      const auto png = platform::toPng(image);
      ASSERT_TRUE(png);
      ASSERT_TRUE(platform::writeFile(std::filesystem::path(folder) / (std::string(name) + ".png"), *png));
    }
  }

  std::shared_ptr<View> window = std::make_shared<View>(Rect{0, 0, 310, 66});
  std::shared_ptr<Listener> listener = std::make_shared<Listener>();
  std::shared_ptr<CFTPaymentView> view;
};

}  // namespace tessaro::corvaflint
