/*
 * Tests the view tree: the order of subviews, keyboard focus, taps, animations and drawing. The
 * tests build small trees under a window of 100 by 100 units and act on the window, which has to
 * find the right view. Animations follow the simulated clock, so a test reaches an exact moment by
 * running the loop for a given time, and time stands still between such runs.
 */
#include <gmock/gmock.h>

#include "sim/kit/fixture.h"
#include "tessaro/platform/graphics/canvas.h"
#include "tessaro/platform/views/text_field.h"

namespace tessaro::platform {
namespace {

using testing::ElementsAre;

class Views : public sim::SimulatedTest {
 protected:
  std::shared_ptr<View> window = std::make_shared<View>(Rect{0, 0, 100, 100});
};

// Lists the subviews from back to front as raw pointers, which can be compared with the views a
// test holds.
std::vector<View*> subviewsOf(const View& view) {
  std::vector<View*> views;
  for (const auto& subview : view.subviews()) views.push_back(subview.get());
  return views;
}

TEST_F(Views, SubviewsAreOrderedAndMoveBetweenSuperviews) {
  const auto a = std::make_shared<View>();
  const auto b = std::make_shared<View>();
  const auto c = std::make_shared<View>();
  window->addSubview(a);
  window->addSubview(b);
  window->insertSubviewBelow(c, *a);
  EXPECT_THAT(subviewsOf(*window), ElementsAre(c.get(), a.get(), b.get()));
  window->bringSubviewToFront(*c);
  EXPECT_THAT(subviewsOf(*window), ElementsAre(a.get(), b.get(), c.get()));
  // Adding a view that already has a superview takes it out of the old one, so it is not listed
  // twice.
  a->addSubview(c);
  EXPECT_THAT(subviewsOf(*window), ElementsAre(a.get(), b.get()));
  EXPECT_EQ(&c->root(), window.get());
  EXPECT_TRUE(c->isDescendantOf(*window));
  c->removeFromSuperview();
  EXPECT_EQ(c->superview(), nullptr);
  EXPECT_TRUE(a->subviews().empty());
}

struct Recorder : TextFieldDelegate {
  bool shouldChangeCharacters(TextField& /*field*/, TextRange range, std::string_view replacement) override {
    // The replacement is a view of text owned by the caller, so a copy is kept for the later
    // comparison.
    changes.emplace_back(range, std::string(replacement));
    return accepts;
  }
  void didBeginEditing(TextField& field) override { begun.push_back(&field); }
  void didEndEditing(TextField& field) override { ended.push_back(&field); }

  bool accepts = true;
  std::vector<std::pair<TextRange, std::string>> changes;
  std::vector<TextField*> begun;
  std::vector<TextField*> ended;
};

// A field that can refuse to give up the focus, so that a failed change of focus can be tested.
class Stubborn : public TextField {
 public:
  bool canResignFirstResponder() const override { return !holdsOn; }
  bool holdsOn = false;
};

TEST_F(Views, OneFieldOfATreeHoldsTheFocusAndTheKeyboardTypesIntoIt) {
  const auto first = std::make_shared<Stubborn>();
  const auto second = std::make_shared<TextField>();
  const auto recorder = std::make_shared<Recorder>();
  first->delegate = recorder;
  second->delegate = recorder;
  window->addSubview(first);
  window->addSubview(second);
  EXPECT_FALSE(keyboard::type(*window, "x"));
  // A plain view cannot take the focus, so there is still nowhere to type.
  EXPECT_FALSE(window->becomeFirstResponder());

  ASSERT_TRUE(first->becomeFirstResponder());
  EXPECT_TRUE(keyboard::type(*window, "né"));
  EXPECT_TRUE(keyboard::deleteBackward(*window));  // the whole "é"
  EXPECT_EQ(first->text(), "n");
  EXPECT_THAT(recorder->changes,
              ElementsAre(std::pair{TextRange{0, 0}, std::string("né")}, std::pair{TextRange{1, 2}, std::string()}));
  recorder->accepts = false;
  // The result tells that a focused field took the key, not that its text changed; the delegate
  // refused the change.
  EXPECT_TRUE(keyboard::type(*window, "o"));
  EXPECT_EQ(first->text(), "n");

  first->holdsOn = true;
  // The focus passes on only if its holder lets go, so a refusal leaves it where it was and adds
  // nothing to the recorded ends.
  EXPECT_FALSE(second->becomeFirstResponder());
  EXPECT_EQ(window->firstResponder(), first.get());
  first->holdsOn = false;
  EXPECT_TRUE(second->becomeFirstResponder());
  EXPECT_TRUE(second->isFirstResponder());
  EXPECT_FALSE(first->isFirstResponder());

  // A field that leaves the tree takes the focus with it.
  second->removeFromSuperview();
  EXPECT_EQ(window->firstResponder(), nullptr);
  EXPECT_THAT(recorder->begun, ElementsAre(first.get(), second.get()));
  // The second field was removed without resigning, yet its delegate must still hear that editing
  // ended.
  EXPECT_THAT(recorder->ended, ElementsAre(first.get(), second.get()));
}

TEST_F(Views, ATapGoesToTheNearestHandlerOrFocusesTheFieldHitOtherwise) {
  const auto panel = std::make_shared<View>(Rect{10, 10, 50, 50});
  const auto field = std::make_shared<TextField>(Rect{5, 5, 20, 10});
  const auto hidden = std::make_shared<View>(Rect{0, 0, 50, 50});
  hidden->isHidden = true;
  hidden->setTapHandler([] { FAIL() << "a hidden view took a tap"; });
  panel->addSubview(field);
  // Added last, the hidden view lies on top of the field and would be hit first if hiding did not
  // exclude it.
  panel->addSubview(hidden);
  window->addSubview(panel);

  // In window units the field covers 15 to 35 across and 15 to 25 down, so the point lies inside
  // it. With no handler above it, the tap focuses the field.
  EXPECT_TRUE(window->tap({20, 20}));
  EXPECT_TRUE(field->isFirstResponder());
  field->resignFirstResponder();

  int taps = 0;
  // A handler on a superview now goes before the focus, although the same point still hits the
  // field.
  panel->setTapHandler([&] { ++taps; });
  EXPECT_TRUE(window->tap({20, 20}));
  EXPECT_EQ(taps, 1);
  EXPECT_FALSE(field->isFirstResponder());
  // This point is inside the window but meets no handler or field, while the next lies outside the
  // window.
  EXPECT_FALSE(window->tap({80, 80}));
  EXPECT_FALSE(window->tap({120, 20}));

  // While it moves, a view is passed over and the tap reaches what lies under it, unless the animation allows taps.
  int windowTaps = 0;
  window->setTapHandler([&] { ++windowTaps; });
  panel->setTapHandler({});
  View::animate(1s, {}, [&] { field->setFrame({6, 5, 20, 10}); });
  // The moving field is skipped and its panel has no handler now, so the tap goes up to the
  // window.
  EXPECT_TRUE(window->tap({20, 20}));
  EXPECT_EQ(windowTaps, 1);
  EXPECT_FALSE(field->isFirstResponder());
  panel->setTapHandler([&] { ++taps; });
  View::animate(1s, {}, [&] { panel->setFrame({0, 0, 50, 50}); });
  // Here the panel itself moves, so its own handler is passed over as well and the window takes
  // the tap.
  EXPECT_TRUE(window->tap({20, 20}));
  EXPECT_EQ(windowTaps, 2);
  EXPECT_EQ(taps, 1);
  View::animate(
      1s, {},
      [&] {
        panel->setFrame({10, 10, 50, 50});
      },
      {}, true);
  // The clock has not run since the animations began, so the panel is still moving; the last
  // argument above lets it take taps meanwhile.
  EXPECT_TRUE(window->tap({20, 20}));
  EXPECT_EQ(taps, 2);
}

TEST_F(Views, AnAnimationShowsItsChangesOnTheClockAndEndsWithItsCompletion) {
  const auto view = std::make_shared<View>(Rect{0, 0, 10, 10});
  window->addSubview(view);
  bool done = false;
  View::animate(
      400ms, 100ms,
      [&] {
        view->setFrame({100, 0, 10, 10});
        view->setAlpha(0);
        view->setScale(2);
      },
      [&] { done = true; });
  // The new values hold at once; what is shown follows them.
  EXPECT_EQ(view->frame().x, 100);
  EXPECT_EQ(view->alpha(), 0);
  EXPECT_EQ(view->presentedFrame().x, 0);
  runFor(100ms);
  EXPECT_EQ(view->presentedAlpha(), 1);
  // This is 300 ms after the start, of which 100 ms were delay, so 200 of 400 ms have passed: x is
  // halfway from 0 to 100 and the scale halfway from 1 to 2.
  runFor(200ms);
  EXPECT_DOUBLE_EQ(view->presentedFrame().x, 50);
  EXPECT_DOUBLE_EQ(view->presentedScale(), 1.5);
  EXPECT_FALSE(done);
  runFor(200ms);
  EXPECT_TRUE(done);
  EXPECT_EQ(view->presentedFrame().x, 100);

  // A change made in the middle starts from what is shown.
  View::animate(1s, {}, [&] { view->setFrame({0, 0, 10, 10}); });
  runFor(500ms);
  View::animate(1s, {}, [&] { view->setFrame({100, 0, 10, 10}); });
  // The first animation was halfway from 100 to 0 when the second began. Starting from the set
  // value of 0 instead would make the view jump.
  EXPECT_DOUBLE_EQ(view->presentedFrame().x, 50);
  // A change outside an animation shows at once and ends the one in progress.
  view->setFrame({20, 0, 10, 10});
  EXPECT_EQ(view->presentedFrame().x, 20);
}

TEST_F(Views, ATreeDrawsWithItsBackgroundsAlphaScaleClippingAndBorders) {
  const auto box = std::make_shared<View>(Rect{10, 10, 40, 40});
  box->backgroundColor = Color{1, 0, 0};
  box->clipsToBounds = true;
  box->borderWidth = 2;
  box->borderColor = kBlack;
  const auto overhang = std::make_shared<View>(Rect{30, 30, 40, 40});
  overhang->backgroundColor = Color{0, 0, 1};
  overhang->setAlpha(0.5);
  box->addSubview(overhang);
  const auto shrunk = std::make_shared<View>(Rect{60, 60, 20, 20});
  shrunk->backgroundColor = Color{0, 1, 0};
  shrunk->setScale(0.5);
  window->addSubview(box);
  window->addSubview(shrunk);

  // Two pixels are drawn per unit, so the positions below are halved to find the point in the
  // window.
  const Image image = window->snapshot(2);
  ASSERT_EQ(image.width, 200U);
  EXPECT_EQ(image.pixel(30, 30), (Pixel{255, 0, 0, 255}));
  EXPECT_EQ(image.pixel(21, 60), kBlackPixel);                // the border, inside the edge
  // Pixel 90 is point 45. The overhang starts at 10 + 30 = 40 and the box's border at 48, so this
  // spot shows the two backgrounds mixed.
  EXPECT_EQ(image.pixel(90, 90), (Pixel{127, 0, 128, 255}));  // half blue over red
  // Point 52 is past the box's edge at 50, although the overhang itself would reach to 80.
  EXPECT_EQ(image.pixel(104, 104).alpha, 0);                  // clipped to the box
  // Scaling is about the centre at 70, so the square shrinks from 60 to 80 down to 65 to 75, and
  // point 62.5 falls outside.
  EXPECT_EQ(image.pixel(125, 125).alpha, 0);                  // outside the halved square
  EXPECT_EQ(image.pixel(140, 140), (Pixel{0, 255, 0, 255}));
}

}  // namespace
}  // namespace tessaro::platform
