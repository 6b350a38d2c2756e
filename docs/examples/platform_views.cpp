#include "tessaro/platform/views/text_field.h"

using namespace tessaro;
using namespace tessaro::platform;

/// A field that takes digits only, faded in over a quarter of a second.
struct DigitsOnly : TextFieldDelegate {
  bool shouldChangeCharacters(TextField&, TextRange, std::string_view replacement) override {
    return replacement.find_first_not_of("0123456789") == std::string_view::npos;
  }
};

std::shared_ptr<TextField> showDigitField(View& screen, const std::shared_ptr<DigitsOnly>& rule) {
  auto field = std::make_shared<TextField>(Rect{10, 10, 120, 24});
  field->delegate = rule;
  field->placeholder = "Amount";
  field->setAlpha(0);
  screen.addSubview(field);
  View::animate(250ms, {}, [&] { field->setAlpha(1); });
  field->becomeFirstResponder();
  return field;
}
