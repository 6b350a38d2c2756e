/*
 * Keeps a tree of views, animates their frame, alpha and scale, and turns the tree into drawing
 * and tap handling. No timer steps an animation: a setter stores the target with the value shown
 * before and a time span, and the presented getters work out the current value from the clock
 * whenever `render` or `hit` asks. Those two walk the tree in opposite orders with inverse
 * transforms. The focus is a weak pointer kept in the root view alone, so it is dropped before a
 * subtree changes trees.
 */
#include "tessaro/platform/views/view.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tessaro/platform/graphics/canvas.h"
#include "tessaro/platform/threads/run_loop.h"

namespace tessaro::platform {
namespace {

/// The animation whose changes are being made, if any. Only the main loop animates.
struct AnimationScope {
  Instant start;
  Instant end;
  bool allowsTaps = false;
};
AnimationScope* currentAnimation = nullptr;

/// Slow at both ends.
double eased(double progress) { return progress * progress * (3 - 2 * progress); }

double between(double from, double to, double progress) { return from + (to - from) * progress; }
Rect between(const Rect& from, const Rect& to, double progress) {
  return {between(from.x, to.x, progress), between(from.y, to.y, progress), between(from.width, to.width, progress),
          between(from.height, to.height, progress)};
}

// The end is tested first, so a value that is not animated, whose end is a default `Instant`,
// gives its target, and a span of no length never reaches the division. A quarter of the way from
// 0 to 100, `eased` gives 0.15625 and the result is 15.625.
template <typename T>
T presented(const T& target, const T& from, Instant start, Instant end) {
  const Instant moment = now();
  if (moment >= end) return target;
  if (moment <= start) return from;
  return between(from, target, eased(toSeconds(moment - start) / toSeconds(end - start)));
}

// Limit for alpha in `render` and `hit`, so that what is too faint to draw takes no taps either,
// and for scale in `hit`.
constexpr double kInvisible = 0.01;
// A narrow face first, so that a card number fits its field as it would on a phone.
constexpr std::string_view kSystemFontName = "DejaVu Sans Condensed,Sans";

}  // namespace

Font systemFont(double size) { return {std::string(kSystemFontName), size}; }
Font boldSystemFont(double size) { return {std::string(kSystemFontName) + "-Bold", size}; }

View::View(const Rect& frame) {
  frame_.target = frame;
  alpha_.target = 1;
  scale_.target = 1;
}

View::~View() {
  // A subview may outlive this view if someone else holds it, and its plain pointer back would
  // then dangle.
  for (const auto& subview : subviews_) subview->superview_ = nullptr;
}

// The setters work out `shown` before anything is overwritten, so an animation that interrupts
// another starts from what is on screen, not from the old target.
template <typename T>
void View::change(Animated<T>& value, const T& target, T shown) {
  if (currentAnimation != nullptr) {
    value.from = shown;
    value.start = currentAnimation->start;
    value.end = currentAnimation->end;
    value.allowsTaps = currentAnimation->allowsTaps;
  } else {
    // An end in the past shows the target at once and cancels an animation still running on this
    // value.
    value.end = {};
  }
  value.target = target;
}

void View::setFrame(const Rect& frame) { change(frame_, frame, presentedFrame()); }
void View::setAlpha(double alpha) { change(alpha_, std::clamp(alpha, 0.0, 1.0), presentedAlpha()); }
void View::setScale(double scale) { change(scale_, scale, presentedScale()); }

Rect View::presentedFrame() const { return presented(frame_.target, frame_.from, frame_.start, frame_.end); }
double View::presentedAlpha() const { return presented(alpha_.target, alpha_.from, alpha_.start, alpha_.end); }
double View::presentedScale() const { return presented(scale_.target, scale_.from, scale_.start, scale_.end); }

void View::animate(Duration duration, Duration delay, const std::function<void()>& changes,
                   std::function<void()> completion, bool allowsTaps) {
  const Instant start = now() + std::max(delay, Duration{});
  AnimationScope scope{start, start + std::max(duration, Duration{}), allowsTaps};
  // The scope lives on this stack frame, so the pointer must be put back on both ways out. A
  // nested call uses its own times, and the outer ones apply again after it.
  AnimationScope* outer = std::exchange(currentAnimation, &scope);
  try {
    changes();
  } catch (...) {
    currentAnimation = outer;
    throw;
  }
  currentAnimation = outer;
  // Posted even if `changes` changed nothing, but not if it threw.
  if (completion) RunLoop::main().postAfter(scope.end - now(), std::move(completion));
}

bool View::isAnimatingWithoutTaps() const {
  const Instant moment = now();
  // Only the end is compared, so taps pass through during the delay as well.
  const auto blocks = [moment](const auto& value) { return !value.allowsTaps && moment < value.end; };
  return blocks(frame_) || blocks(alpha_) || blocks(scale_);
}

void View::addSubview(const std::shared_ptr<View>& view) {
  if (!view || view.get() == this) return;
  if (view->superview_ != nullptr) view->removeFromSuperview();
  // The view may be the root of its own tree and hold a focus there, which would be out of reach
  // once it has a superview.
  view->dropFocusWithin();
  view->superview_ = this;
  subviews_.push_back(view);
}

void View::insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling) {
  if (!view || view.get() == &sibling || sibling.superview_ != this) return;
  addSubview(view);
  subviews_.pop_back();
  // Searched for only now, because `addSubview` may have taken the view out of this same list and
  // moved the others. D put below B in A, B, C gives A, D, B, C.
  const auto place = std::ranges::find_if(subviews_, [&](const auto& subview) { return subview.get() == &sibling; });
  subviews_.insert(place, view);
}

void View::bringSubviewToFront(const View& view) {
  const auto place = std::ranges::find_if(subviews_, [&](const auto& subview) { return subview.get() == &view; });
  if (place == subviews_.end()) return;
  // Moves the one view to the end and keeps the order of the rest: A, B, C becomes B, C, A.
  std::rotate(place, place + 1, subviews_.end());
}

void View::removeFromSuperview() {
  if (superview_ == nullptr) return;
  // Must come before the detachment, while `root` still leads to the view that stores the focus.
  dropFocusWithin();
  // Keeps this view alive while it leaves, since the superview may hold the only reference.
  const std::shared_ptr<View> self = weak_from_this().lock();
  std::erase_if(superview_->subviews_, [this](const auto& subview) { return subview.get() == this; });
  superview_ = nullptr;
}

// A view counts as its own descendant, which lets `dropFocusWithin` cover the view itself.
bool View::isDescendantOf(const View& view) const {
  for (const View* ancestor = this; ancestor != nullptr; ancestor = ancestor->superview_) {
    if (ancestor == &view) return true;
  }
  return false;
}

View& View::root() {
  View* top = this;
  while (top->superview_ != nullptr) top = top->superview_;
  return *top;
}

void View::dropFocusWithin() {
  View& top = root();
  const auto focused = top.focused_.lock();
  if (!focused || !focused->isDescendantOf(*this)) return;
  // Cleared before the callback, so `focusLost` already sees a tree without focus. Unlike
  // `resignFirstResponder`, this does not ask whether the view agrees.
  top.focused_.reset();
  focused->focusLost();
}

View* View::firstResponder() { return root().focused_.lock().get(); }

bool View::isFirstResponder() const { return const_cast<View*>(this)->firstResponder() == this; }

bool View::becomeFirstResponder() {
  View& top = root();
  const auto focused = top.focused_.lock();
  if (focused.get() == this) return true;
  // The focus is stored as a weak pointer, so a view that no `shared_ptr` owns cannot take it.
  if (!canBecomeFirstResponder() || weak_from_this().expired()) return false;
  // The old holder can refuse, and then nothing changes. Otherwise its `focusLost` runs before
  // this view's `focusGained`.
  if (focused && !focused->resignFirstResponder()) return false;
  top.focused_ = weak_from_this();
  focusGained();
  return true;
}

bool View::resignFirstResponder() {
  if (!isFirstResponder()) return true;
  if (!canResignFirstResponder()) return false;
  root().focused_.reset();
  focusLost();
  return true;
}

View* View::hit(Point point) {
  // A view that is moving lets taps through to what lies under it, unless its animation allows them.
  if (isHidden || presentedAlpha() < kInvisible || isAnimatingWithoutTaps()) return nullptr;
  const Rect own = bounds();
  // Subviews are not asked about a point outside these bounds, even where they are drawn beyond
  // them.
  if (point.x < 0 || point.y < 0 || point.x >= own.width || point.y >= own.height) return nullptr;
  // The last subview is drawn on top, so it is asked first.
  for (auto subview = subviews_.rbegin(); subview != subviews_.rend(); ++subview) {
    const Rect frame = (*subview)->presentedFrame();
    const double scale = (*subview)->presentedScale();
    // Avoids dividing by a scale of zero or nearly so.
    if (std::abs(scale) < kInvisible) continue;
    const Point centre{frame.width / 2, frame.height / 2};
    // Undoes the transform of `render`. With a frame at 10, 20 of size 100 by 40 and scale 2, the
    // point 110, 40 becomes 75, 20 in the subview.
    const Point inside{centre.x + (point.x - frame.x - centre.x) / scale,
                       centre.y + (point.y - frame.y - centre.y) / scale};
    if (View* found = (*subview)->hit(inside)) return found;
  }
  return this;
}

bool View::tap(Point point) {
  View* hitView = hit(point);
  if (hitView == nullptr) return false;
  // Climbs no higher than the view that `tap` was called on, even if that has a superview.
  for (View* view = hitView; view != nullptr; view = view == this ? nullptr : view->superview_) {
    if (view->tapHandler_) {
      // The handler may change the tree, this view included.
      const auto handler = view->tapHandler_;
      handler();
      return true;
    }
  }
  return hitView->becomeFirstResponder();
}

void View::draw(Canvas& /*canvas*/, const Rect& /*bounds*/) {}

void View::render(Canvas& canvas) {
  if (isHidden) return;
  const Rect own = bounds();
  const auto content = [&] {
    if (backgroundColor) canvas.fill(Path::roundedRectangle(own, cornerRadius), *backgroundColor);
    canvas.withSavedState([&] {
      if (clipsToBounds) canvas.clip(Path::roundedRectangle(own, cornerRadius));
      draw(canvas, own);
      // Loops over a copy, so a `draw` that adds or removes subviews does not upset the iteration.
      for (const auto& subview : std::vector(subviews_)) {
        if (subview->isHidden) continue;
        const Rect frame = subview->presentedFrame();
        const double scale = subview->presentedScale();
        canvas.withSavedState([&] {
          // Moves the origin to the frame's centre, scales there, then steps back half the size,
          // so the centre stays in place at any scale.
          canvas.translate(frame.x + frame.width / 2, frame.y + frame.height / 2);
          canvas.scale(scale, scale);
          canvas.translate(-frame.width / 2, -frame.height / 2);
          subview->render(canvas);
        });
      }
    });
    if (borderWidth > 0) {
      // The path runs half a border inside the edge, so that the stroke stays within the bounds: a
      // width of 4 on 100 by 40 gives 96 by 36 at 2, 2, and a corner radius of 8 becomes 6.
      const Rect inset{borderWidth / 2, borderWidth / 2, own.width - borderWidth, own.height - borderWidth};
      canvas.stroke(Path::roundedRectangle(inset, std::max(0.0, cornerRadius - borderWidth / 2)), borderColor,
                    borderWidth);
    }
  };
  const double alpha = presentedAlpha();
  if (alpha < kInvisible) return;
  if (alpha < 1) {
    canvas.withAlpha(alpha, content);
  } else {
    content();
  }
}

Image View::snapshot(double scale) {
  const Rect own = bounds();
  // Rounded up so that no part of a pixel is cut off, and at least 1 by 1 for an empty view: 10.2
  // units at scale 2 take 21 pixels.
  Canvas canvas(static_cast<std::size_t>(std::ceil(std::max(1.0, own.width * scale))),
                static_cast<std::size_t>(std::ceil(std::max(1.0, own.height * scale))));
  canvas.scale(scale, scale);
  render(canvas);
  return canvas.image();
}

}  // namespace tessaro::platform
