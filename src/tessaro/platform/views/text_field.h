// A single line of editable text, and the keyboard that types into whichever field holds the focus.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/platform/views/view.h"

namespace tessaro::platform {

class TextField;

/// A stretch of a field's text, in bytes of its UTF-8 form.
struct TextRange {
  std::size_t location = 0;
  std::size_t length = 0;

  bool operator==(const TextRange&) const = default;
};

/// Held weakly by the field. Called on the main loop.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  /// Asked before a keystroke replaces `range` with `replacement`, which is empty for a deletion. A delegate that
  /// answers no may set the text itself.
  virtual bool shouldChangeCharacters(TextField& /*field*/, TextRange /*range*/, std::string_view /*replacement*/) {
    return true;
  }
  virtual void didBeginEditing(TextField& /*field*/) {}
  virtual void didEndEditing(TextField& /*field*/) {}
};

enum class KeyboardType { standard, numberPad };
enum class KeyboardAppearance { standard, dark, light };

/// A button of the bar that the keyboard shows above its keys.
struct ToolbarButton {
  std::string title;
  std::function<void()> action;
};

class TextField : public View {
 public:
  explicit TextField(const Rect& frame = {});

  const std::string& text() const { return text_; }
  /// Replaces the text without asking the delegate.
  void setText(std::string text);

  std::weak_ptr<TextFieldDelegate> delegate;
  std::string placeholder;
  Font font = systemFont(17);
  Color textColor = kBlack;
  /// Shrinks the font, down to `minimumFontSize`, so that the text fits the width.
  bool adjustsFontSizeToFitWidth = false;
  double minimumFontSize = 8;
  KeyboardType keyboardType = KeyboardType::standard;
  KeyboardAppearance keyboardAppearance = KeyboardAppearance::standard;
  std::vector<ToolbarButton> toolbar;
  /// Tells the keyboard that the type, appearance or toolbar has changed. Counts the times, for whoever shows it.
  void reloadInputViews() { ++inputViewsReloads_; }
  std::size_t inputViewsReloads() const { return inputViewsReloads_; }

  // What the keyboard does, at the end of the text, where the caret stays.
  void insertText(std::string_view text);
  /// Removes the last character.
  void deleteBackward();

  bool canBecomeFirstResponder() const override { return true; }

 protected:
  void draw(Canvas& canvas, const Rect& bounds) override;
  virtual void drawText(Canvas& canvas, const Rect& bounds);
  virtual void drawPlaceholder(Canvas& canvas, const Rect& bounds);
  /// After every change of the text, by the keyboard or `setText`.
  virtual void textDidChange() {}
  void focusGained() override;
  void focusLost() override;

 private:
  void replace(TextRange range, std::string_view replacement);

  std::string text_;
  std::size_t inputViewsReloads_ = 0;
};

/// The keyboard of a view tree: it types into the text field that holds the focus. False when none does.
namespace keyboard {
bool type(View& tree, std::string_view text);
bool deleteBackward(View& tree);
}  // namespace keyboard

}  // namespace tessaro::platform
