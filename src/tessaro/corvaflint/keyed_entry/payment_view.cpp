/*
 * Draws the card entry as a row of text fields beside a brand picture and carries out what the
 * keying rules decide. An edit arrives in shouldChangeCharacters, which works out the text it
 * would give, hands that to entry_ and refuses the edit itself; entry_ then calls back into
 * setText, setTone, focus, showBrand and deliver. The row has two layouts, the number alone or its
 * last group with the other fields, and showMetaState and showCardNumberState slide between them.
 * The fields are built in setup, which needs the view to be owned by a shared pointer already.
 */
#include "tessaro/corvaflint/keyed_entry/payment_view.h"

#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/platform/device/device.h"
#include "tessaro/platform/graphics/canvas.h"

namespace tessaro::corvaflint {
namespace {

using platform::Color;
using platform::Rect;
using platform::View;

constexpr Color kAlertColor{253.0 / 255, 0, 17.0 / 255};
constexpr Rect kImageFrame{12, 13, 32, 20};
// Left edge of the expiry field while the number stands alone; the CVV and the ZIP are sent to
// kHiddenFarX.
constexpr double kHiddenX = 284;
constexpr double kHiddenFarX = 377;
/// Where the number returns to. It starts at 12.
constexpr double kNumberHomeX = 20;
constexpr auto kSlide = 400ms;
constexpr auto kFade = 50ms;
// The fade ends together with the slide: 350 ms of delay and 50 ms of fading make the 400 ms of
// kSlide.
constexpr auto kFadeDelay = 350ms;
constexpr auto kImageSwap = 250ms;

constexpr std::string_view kLettersKey = "abc...";
constexpr std::string_view kDigitsKey = "123...";

// Matches the default font in applyFontAndColor; showMetaState measures the number with it.
platform::Font measuringFont() { return platform::boldSystemFont(16); }

Rect movedTo(Rect frame, double x) {
  frame.x = x;
  return frame;
}

}  // namespace

// A field never starts out truly empty. The mark gives the delete key something to remove, so that
// a delete in a blank field still arrives as an edit and can step back to the field before.
CFTPaymentField::CFTPaymentField(const Rect& frame) : TextField(frame) { setText(std::string(kEmptyMark)); }

// Takes out each whole occurrence of the mark and copies everything else byte by byte, ordinary
// characters of several bytes included. The mark must not be empty, or the loop would stop
// advancing.
std::string CFTPaymentField::textByRemovingUselessSpacesFromString(std::string_view text) {
  std::string kept;
  for (std::size_t at = 0; at < text.size();) {
    if (text.substr(at, kEmptyMark.size()) == kEmptyMark) {
      at += kEmptyMark.size();
    } else {
      kept += text[at++];
    }
  }
  return kept;
}

// Puts the mark back as soon as the text is gone, so that the next delete is noticed too.
void CFTPaymentField::textDidChange() {
  if (text().empty()) setText(std::string(kEmptyMark));
}

// A field with only the mark in it counts as blank here, although its text is not empty, so the
// placeholder has to be asked for explicitly.
void CFTPaymentField::draw(platform::Canvas& canvas, const Rect& bounds) {
  if (text().empty() || text() == kEmptyMark) {
    TextField::drawPlaceholder(canvas, {bounds.x, bounds.y + 0.5, bounds.width, bounds.height});
  } else {
    TextField::draw(canvas, bounds);
  }
}

// Setup is kept out of the constructor because it calls shared_from_this, which throws until a
// shared pointer owns the view.
std::shared_ptr<CFTPaymentView> CFTPaymentView::initWithFrame(const Rect& frame, bool enableZip) {
  auto view = std::make_shared<CFTPaymentView>(Token{}, frame, enableZip);
  view->setup();
  return view;
}

// Only the position of the frame is used; the size is fixed by kSize.
CFTPaymentView::CFTPaymentView(Token /*token*/, const Rect& frame, bool enableZip)
    : View({frame.x, frame.y, kSize.width, kSize.height}), zipEnabled(enableZip) {}

// The fields are shared and may outlive the view, so they are cut off from it as their delegate.
// The ZIP field is null when it was not asked for.
CFTPaymentView::~CFTPaymentView() {
  for (const auto& field : {cardNumberField, cardExpiryField, cardCVCField, cardZipField}) {
    if (field) field->delegate.reset();
  }
}

void CFTPaymentView::setup() {
  backgroundColor = platform::kWhite;
  borderColor = platform::kBlack;
  borderWidth = 1;
  cornerRadius = 5;
  clipsToBounds = true;

  innerView = std::make_shared<View>(Rect{40, 12, kSize.width - 40, 20});
  // Clipping is what hides the leading groups: in the second layout the number gets a smaller x
  // and its start falls outside this view.
  innerView->clipsToBounds = true;

  placeholderView = std::make_shared<CFTGenericCard>(kImageFrame);
  placeholderView->backgroundColor = platform::kClear;
  const auto edge = std::make_shared<View>(Rect{32, 0, 4, 20});
  edge->backgroundColor = platform::kClear;
  placeholderView->addSubview(edge);

  const auto makeField = [this](const Rect& frame, std::string_view placeholder) {
    auto field = std::make_shared<CFTPaymentField>(frame);
    field->placeholder = placeholder;
    field->keyboardType = platform::KeyboardType::numberPad;
    field->adjustsFontSizeToFitWidth = true;
    field->clipsToBounds = true;
    field->delegate = std::static_pointer_cast<CFTPaymentView>(shared_from_this());
    return field;
  };
  cardNumberField = makeField({12, 0, 180, 20}, "1234 5678 9012 3456");
  cardExpiryField = makeField({kHiddenX, 0, 60, 20}, "MM/YY");
  // The expiry, CVV and ZIP fields are not added to innerView yet; showMetaState does that. On the
  // first slide the CVV starts from 177, on later ones from kHiddenFarX.
  cardCVCField = makeField({177, 0, 55, 20}, "CVV");
  if (zipEnabled) {
    cardZipField = makeField({200, 0, 65, 20}, "ZIP");
    setupZipToolbar(false);
  }
  applyFontAndColor();

  innerView->addSubview(cardNumberField);
  // A white strip over the left end of the number, since it is added after it. It stays
  // transparent until the number has nearly finished sliding.
  opaqueOverGradientView = std::make_shared<View>(Rect{0, 0, 9, 34});
  opaqueOverGradientView->backgroundColor = platform::kWhite;
  opaqueOverGradientView->setAlpha(0);
  innerView->addSubview(opaqueOverGradientView);
  addSubview(innerView);
  addSubview(placeholderView);

  // The view holds this handler, so a strong pointer to the view in it would keep the view alive
  // for good.
  setTapHandler([weak = weak_from_this()] {
    const auto self = std::static_pointer_cast<CFTPaymentView>(weak.lock());
    if (CFTPaymentField* field = self ? self->nextFirstResponder() : nullptr) field->becomeFirstResponder();
  });
}

// The ZIP may hold letters, so its keyboard carries a button that switches between digits and letters.
void CFTPaymentView::setupZipToolbar(bool showsLetters) {
  cardZipField->keyboardType = showsLetters ? platform::KeyboardType::standard : platform::KeyboardType::numberPad;
  // The button names the keyboard it leads to, not the one showing: with letters up it reads from
  // kDigitsKey.
  const std::string title = platform::localizedString(showsLetters ? kDigitsKey : kLettersKey);
  cardZipField->toolbar = {{title, [weak = weak_from_this(), showsLetters] {
                              const auto self = std::static_pointer_cast<CFTPaymentView>(weak.lock());
                              if (!self) return;
                              self->setupZipToolbar(!showsLetters);
                              self->cardZipField->reloadInputViews();
                            }}};
}

void CFTPaymentView::applyFontAndColor() {
  for (const auto& field : {cardNumberField, cardExpiryField, cardCVCField, cardZipField}) {
    if (!field) continue;
    field->textColor = userColor.value_or(platform::kBlack);
    field->font = userFont.value_or(platform::boldSystemFont(16));
  }
}

void CFTPaymentView::useFont(const platform::Font& font) {
  userFont = font;
  applyFontAndColor();
}

void CFTPaymentView::useFontColor(const Color& color) {
  userColor = color;
  applyFontAndColor();
}

// Only stored: a field already in the alert colour keeps it until the next setTone.
void CFTPaymentView::useFontAlertColor(const Color& color) { userAlertColor = color; }

void CFTPaymentView::useBorderColor(const std::optional<Color>& color) {
  borderColor = color.value_or(platform::kBlack);
}

void CFTPaymentView::useKeyboardAppearance(platform::KeyboardAppearance appearance) {
  for (const auto& field : {cardNumberField, cardExpiryField, cardCVCField, cardZipField}) {
    if (field) field->keyboardAppearance = appearance;
  }
}

void CFTPaymentView::clearInput() { entry_.clearInput(); }

void CFTPaymentView::resignAll() {
  for (const auto& field : {cardNumberField, cardExpiryField, cardCVCField, cardZipField}) {
    if (field) field->resignFirstResponder();
  }
}

// Gives null for the ZIP when there is no such field, so callers must check the result.
CFTPaymentField* CFTPaymentView::fieldFor(EntryField field) const {
  switch (field) {
    case EntryField::number:
      return cardNumberField.get();
    case EntryField::expiry:
      return cardExpiryField.get();
    case EntryField::cvc:
      return cardCVCField.get();
    case EntryField::zip:
      return cardZipField.get();
  }
  return nullptr;
}

std::optional<EntryField> CFTPaymentView::kindOf(const platform::TextField& field) const {
  for (const EntryField kind : {EntryField::number, EntryField::expiry, EntryField::cvc, EntryField::zip}) {
    if (fieldFor(kind) == &field) return kind;
  }
  return std::nullopt;
}

CFTPaymentField* CFTPaymentView::firstResponderField() const {
  for (const auto& field : {cardNumberField, cardExpiryField, cardCVCField, cardZipField}) {
    if (field && field->isFirstResponder()) return field.get();
  }
  return nullptr;
}

CFTPaymentField* CFTPaymentView::firstInvalidField() const {
  const auto field = entry_.firstInvalidField();
  return field ? fieldFor(*field) : nullptr;
}

// A complete entry gives the CVV field, as the rules then name no invalid one.
CFTPaymentField* CFTPaymentView::nextFirstResponder() const { return fieldFor(entry_.nextFirstResponder()); }

// The view stands in for its fields as responder: it has the focus when one of them has it, and
// giving it up is passed to that field.
bool CFTPaymentView::isFirstResponder() const { return firstResponderField() != nullptr; }

bool CFTPaymentView::canResignFirstResponder() const {
  const CFTPaymentField* field = firstResponderField();
  return field != nullptr && field->canResignFirstResponder();
}

bool CFTPaymentView::resignFirstResponder() {
  CFTPaymentField* field = firstResponderField();
  return field != nullptr && field->resignFirstResponder();
}

// Asks the field that would receive the focus, the same one that becomeFirstResponder picks.
bool CFTPaymentView::canBecomeFirstResponder() const {
  const CFTPaymentField* field = nextFirstResponder();
  return field != nullptr && field->canBecomeFirstResponder();
}

bool CFTPaymentView::becomeFirstResponder() {
  CFTPaymentField* field = nextFirstResponder();
  return field != nullptr && field->becomeFirstResponder();
}

bool CFTPaymentView::shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                                            std::string_view replacement) {
  const auto kind = kindOf(field);
  if (!kind) return true;
  std::string candidate = field.text();
  // The location is limited first, so the subtraction below cannot wrap around. With 5 bytes of
  // text, location 3 and length 9, the length becomes 2.
  const std::size_t location = std::min(range.location, candidate.size());
  candidate.replace(location, std::min(range.length, candidate.size() - location), replacement);
  // The view keeps this alive while the delegate, told of the keystroke, may let go of it.
  const auto self = shared_from_this();
  entry_.keystroke(*kind, CFTPaymentField::textByRemovingUselessSpacesFromString(candidate), !replacement.empty());
  // The rules have already written the formatted text, or left the old one standing; letting the
  // field apply the edit as well would change it a second time.
  return false;
}

void CFTPaymentView::didBeginEditing(platform::TextField& field) {
  if (const auto kind = kindOf(field)) entry_.focusGained(*kind);
}

std::string CFTPaymentView::text(EntryField field) const {
  const CFTPaymentField* shown = fieldFor(field);
  return shown ? CFTPaymentField::textByRemovingUselessSpacesFromString(shown->text()) : std::string();
}

void CFTPaymentView::setText(EntryField field, std::string text) {
  if (CFTPaymentField* shown = fieldFor(field)) shown->setText(std::move(text));
}

void CFTPaymentView::setTone(EntryField field, TextTone tone) {
  if (CFTPaymentField* shown = fieldFor(field)) {
    shown->textColor =
        tone == TextTone::alert ? userAlertColor.value_or(kAlertColor) : userColor.value_or(platform::kBlack);
  }
}

void CFTPaymentView::focus(EntryField field) {
  if (CFTPaymentField* shown = fieldFor(field)) shown->becomeFirstResponder();
}

void CFTPaymentView::showMetaState() {
  const CFTCardNumber number = cardNumber();
  // The width of everything before the last group. If the whole number measured 160 and the last
  // group 40, 120 would be hidden, and a number at 20 would move to -100, leaving its last group
  // where its start had been.
  const double hidden = platform::measureText(number.formattedString(), measuringFont()).width -
                        platform::measureText(number.lastGroup().value_or(""), measuringFont()).width;
  const double numberX = cardNumberField->frame().x - hidden;
  View::animate(kFade, kFadeDelay, [this] { opaqueOverGradientView->setAlpha(1); });
  View::animate(kSlide, {}, [&] {
    cardExpiryField->setFrame(movedTo(cardExpiryField->frame(), zipEnabled ? 64 : 84));
    cardCVCField->setFrame(movedTo(cardCVCField->frame(), zipEnabled ? 132 : 177));
    if (cardZipField) cardZipField->setFrame(movedTo(cardZipField->frame(), 177));
    cardNumberField->setFrame(movedTo(cardNumberField->frame(), numberX));
  });
  bringSubviewToFront(*placeholderView);
  for (const auto& field : {cardExpiryField, cardCVCField, cardZipField}) {
    if (field) innerView->addSubview(field);
  }
}

void CFTPaymentView::showCardNumberState() {
  View::animate(kFade, {}, [this] { opaqueOverGradientView->setAlpha(0); });
  View::animate(
      kSlide, {},
      [this] {
        cardExpiryField->setFrame(movedTo(cardExpiryField->frame(), kHiddenX));
        cardCVCField->setFrame(movedTo(cardCVCField->frame(), kHiddenFarX));
        if (cardZipField) cardZipField->setFrame(movedTo(cardZipField->frame(), kHiddenFarX));
        cardNumberField->setFrame(movedTo(cardNumberField->frame(), kNumberHomeX));
      },
      [weak = weak_from_this()] {
        const auto self = std::static_pointer_cast<CFTPaymentView>(weak.lock());
        // A number completed again while the fields slid away has brought them back.
        if (!self || !self->isInitialState()) return;
        for (const auto& field : {self->cardExpiryField, self->cardCVCField, self->cardZipField}) {
          if (field) field->removeFromSuperview();
        }
      },
      true);
}

void CFTPaymentView::showBrand(CFTCardType type) {
  const auto image = cardImageForType(type, kImageFrame);
  // Brands that share the generic picture compare equal, so changing between them starts no
  // animation.
  if (placeholderView && image->currentCardTypeView == placeholderView->currentCardTypeView) return;
  const auto old = placeholderView;
  image->setAlpha(0);
  image->setScale(0.8);
  if (old) {
    // The new picture goes underneath and grows from 0.8 to full size, while the old one above it
    // swells to 1.2 and fades out.
    insertSubviewBelow(image, *old);
    View::animate(
        kImageSwap, {},
        [&] {
          old->setAlpha(0);
          old->setScale(1.2);
        },
        [weak = std::weak_ptr(old)] {
          if (const auto gone = weak.lock()) gone->removeFromSuperview();
        });
  } else {
    addSubview(image);
  }
  // Replaced at once rather than when the animation ends, so that another call within the 250 ms
  // compares with the newest picture.
  placeholderView = image;
  View::animate(kImageSwap, {}, [&] {
    image->setAlpha(1);
    image->setScale(1);
  });
}

void CFTPaymentView::deliver(std::shared_ptr<CFTCard> card) {
  // Holding the listener keeps it alive through the call. A null card is the usual case while an
  // entry is still incomplete, so invalidKeyedResponse does not by itself mean a mistake in
  // typing.
  const auto listener = delegate.lock();
  if (!listener) return;
  if (card) {
    listener->keyedCardResponse(card);
    CFTSessionManager::printLog({"-[CFTPaymentView textFieldDidChange:]", " call to keyedCardResponse"});
  } else {
    listener->invalidKeyedResponse();
    CFTSessionManager::printLog({"-[CFTPaymentView textFieldDidChange:]", " call to invalidKeyedResponse"});
  }
}

}  // namespace tessaro::corvaflint
