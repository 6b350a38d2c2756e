// A tree of rectangles that draw themselves, hold the keyboard focus, take taps and change gradually over time.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "tessaro/platform/image/geometry.h"
#include "tessaro/platform/image/image.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::platform {

class Canvas;

/// The font that views use unless told otherwise.
Font systemFont(double size);
Font boldSystemFont(double size);

/// A view belongs to the main loop, like everything that it holds. Views live in `shared_ptr`s; a superview owns
/// its subviews, and a view knows its superview without owning it.
class View : public std::enable_shared_from_this<View> {
 public:
  explicit View(const Rect& frame = {});
  View(const View&) = delete;
  View& operator=(const View&) = delete;
  virtual ~View();

  /// Within the superview. Inside `animate`, a change of the frame, alpha or scale shows gradually; the value read
  /// back is the new one at once.
  const Rect& frame() const { return frame_.target; }
  void setFrame(const Rect& frame);
  Rect bounds() const { return {0, 0, frame().width, frame().height}; }
  double alpha() const { return alpha_.target; }
  void setAlpha(double alpha);
  /// About the centre, the same on every axis.
  double scale() const { return scale_.target; }
  void setScale(double scale);

  /// What is shown at this moment, which trails the values above while an animation runs.
  Rect presentedFrame() const;
  double presentedAlpha() const;
  double presentedScale() const;

  /// Runs `changes` at once, and shows the changes that it makes to frames, alphas and scales over `duration`,
  /// after `delay`. `completion` runs on the main loop when they have all been shown. A view that is being
  /// animated is passed over by taps, which reach what lies under it, unless `allowsTaps`.
  static void animate(Duration duration, Duration delay, const std::function<void()>& changes,
                      std::function<void()> completion = {}, bool allowsTaps = false);

  std::optional<Color> backgroundColor;
  bool isHidden = false;
  /// Keeps the subviews within the bounds, rounded corners included.
  bool clipsToBounds = false;
  double cornerRadius = 0;
  double borderWidth = 0;
  Color borderColor = kBlack;

  /// Puts the view in front of the other subviews, taking it from a superview that it had.
  void addSubview(const std::shared_ptr<View>& view);
  /// Nothing happens when `sibling` is not a subview.
  void insertSubviewBelow(const std::shared_ptr<View>& view, const View& sibling);
  void bringSubviewToFront(const View& view);
  /// A view that held the focus loses it.
  void removeFromSuperview();
  View* superview() const { return superview_; }
  const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
  bool isDescendantOf(const View& view) const;
  /// The top of the tree.
  View& root();

  // One view of each tree holds the keyboard focus, and the keys go to it.
  virtual bool canBecomeFirstResponder() const { return false; }
  virtual bool canResignFirstResponder() const { return true; }
  /// Asks the view that holds the focus to give it up first. True if this view holds it afterwards.
  virtual bool becomeFirstResponder();
  virtual bool resignFirstResponder();
  virtual bool isFirstResponder() const;
  /// The view of this tree that holds the focus, or null.
  View* firstResponder();

  /// A tap anywhere on the view, its subviews included, calls the handler instead of focusing what it hit.
  void setTapHandler(std::function<void()> handler) { tapHandler_ = std::move(handler); }
  /// A tap at a point of the bounds. The nearest view under it that has a tap handler takes it; without one, the
  /// view hit is focused if it can be. False if nothing took it.
  bool tap(Point point);

  /// Draws the tree as it is shown at this moment, the origin at this view's top left.
  void render(Canvas& canvas);
  /// The tree as a picture, `scale` pixels to a unit.
  Image snapshot(double scale = 1);

 protected:
  /// Draws the content in the view's own units, over the background and under the subviews.
  virtual void draw(Canvas& canvas, const Rect& bounds);
  virtual void focusGained() {}
  virtual void focusLost() {}

 private:
  template <typename T>
  struct Animated {
    T target{};
    T from{};
    Instant start{};
    Instant end{};
    bool allowsTaps = true;
  };
  template <typename T>
  void change(Animated<T>& value, const T& target, T presented);
  bool isAnimatingWithoutTaps() const;
  View* hit(Point point);
  void dropFocusWithin();

  Animated<Rect> frame_;
  Animated<double> alpha_;
  Animated<double> scale_;
  View* superview_ = nullptr;
  std::vector<std::shared_ptr<View>> subviews_;
  std::weak_ptr<View> focused_;
  std::function<void()> tapHandler_;
};

}  // namespace tessaro::platform
