/*
 * Holds one line of text that is edited at its end, and draws it, with a caret under focus, or the
 * placeholder if it is empty. Keystrokes enter through the `keyboard` functions, which find the
 * focused field. Insertion and deletion both become a `replace`, which asks the delegate and then
 * stores the result through `setText`.
 */
#include "tessaro/platform/views/text_field.h"

#include <algorithm>

#include "tessaro/core/utf8.h"
#include "tessaro/platform/graphics/canvas.h"

namespace tessaro::platform {
namespace {

constexpr Color kPlaceholderColor{0.78, 0.78, 0.8};
constexpr Color kCaretColor{0, 0.48, 1};
constexpr double kCaretWidth = 1.5;

/// Where the last character of UTF-8 text begins.
std::size_t lastCharacterStart(std::string_view text) {
  std::size_t start = text.size();
  // Steps back over continuation bytes, whose top bits are 10. In the bytes 61 C3 A9 it passes A9
  // and stops at C3, giving 1; empty text gives 0.
  while (start > 0) {
    --start;
    if ((static_cast<unsigned char>(text[start]) & 0xC0) != 0x80) break;
  }
  return start;
}

TextField* focusedField(View& tree) { return dynamic_cast<TextField*>(tree.firstResponder()); }

}  // namespace

TextField::TextField(const Rect& frame) : View(frame) {}

void TextField::setText(std::string text) {
  text_ = std::move(text);
  textDidChange();
}

void TextField::replace(TextRange range, std::string_view replacement) {
  // The delegate may let go of the field while it answers.
  const auto self = weak_from_this().lock();
  if (const auto listener = delegate.lock(); listener && !listener->shouldChangeCharacters(*this, range, replacement)) {
    return;
  }
  // Copied and clamped after the delegate's answer, since the delegate may have set a new text
  // meanwhile. If it shortened abc to a, the range {2, 1} becomes {1, 0} and stays inside.
  std::string changed = text_;
  const std::size_t location = std::min(range.location, changed.size());
  changed.replace(location, std::min(range.length, changed.size() - location), replacement);
  setText(std::move(changed));
}

void TextField::insertText(std::string_view text) {
  if (text.empty()) return;
  replace({text_.size(), 0}, utf8::encode(utf8::decode(text)));
}

void TextField::deleteBackward() {
  if (text_.empty()) return;
  const std::size_t start = lastCharacterStart(text_);
  replace({start, text_.size() - start}, {});
}

void TextField::focusGained() {
  if (const auto listener = delegate.lock()) listener->didBeginEditing(*this);
}

void TextField::focusLost() {
  if (const auto listener = delegate.lock()) listener->didEndEditing(*this);
}

void TextField::draw(Canvas& canvas, const Rect& bounds) {
  if (text_.empty()) {
    drawPlaceholder(canvas, bounds);
  } else {
    drawText(canvas, bounds);
  }
}

void TextField::drawText(Canvas& canvas, const Rect& bounds) {
  Font shown = font;
  Size size = measureText(text_, shown);
  if (adjustsFontSizeToFitWidth && size.width > bounds.width && size.width > 0) {
    // Text 200 wide at size 17 gets 8.5 in a width of 100, but `minimumFontSize` in a width of 50
    // if that is 8. Measuring again gives the size that is drawn, for centring and for the caret.
    shown.size = std::max(minimumFontSize, shown.size * bounds.width / size.width);
    size = measureText(text_, shown);
  }
  const double top = bounds.y + (bounds.height - size.height) / 2;
  canvas.drawText(text_, {bounds.x, top, std::max(bounds.width, size.width), size.height},
                  {.font = shown, .color = textColor});
  if (isFirstResponder()) {
    // Overflowing text keeps the caret at the right edge: with `bounds.x` 0, width 100 and text
    // 120 wide, the smaller of 121 and 98.5 is taken.
    const double caret = std::min(bounds.x + size.width + 1, bounds.x + bounds.width - kCaretWidth);
    canvas.fill(Path::rectangle({caret, top, kCaretWidth, size.height}), kCaretColor);
  }
}

void TextField::drawPlaceholder(Canvas& canvas, const Rect& bounds) {
  const Size size = measureText(placeholder, font);
  const double top = bounds.y + (bounds.height - size.height) / 2;
  canvas.drawText(placeholder, {bounds.x, top, std::max(bounds.width, size.width), size.height},
                  {.font = font, .color = kPlaceholderColor});
}

namespace keyboard {

bool type(View& tree, std::string_view text) {
  TextField* field = focusedField(tree);
  if (field == nullptr) return false;
  field->insertText(text);
  // Says only that a field had the focus; its delegate may still have refused the change.
  return true;
}

bool deleteBackward(View& tree) {
  TextField* field = focusedField(tree);
  if (field == nullptr) return false;
  field->deleteBackward();
  return true;
}

}  // namespace keyboard

}  // namespace tessaro::platform
