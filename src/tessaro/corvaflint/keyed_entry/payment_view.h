// A strip 290 by 46 units in which a person keys in a card: number, expiry, CVV and optionally a ZIP code.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/corvaflint/keyed_entry/card_images.h"
#include "tessaro/corvaflint/keyed_entry/keyed_entry.h"
#include "tessaro/platform/views/text_field.h"

namespace tessaro::corvaflint {

class CFTPaymentField;

/// Offered for fields of the application's own; the payment view neither sets nor calls it.
class CFTPaymentFieldDelegate {
 public:
  virtual ~CFTPaymentFieldDelegate() = default;
  virtual void cftTextFieldDidBackSpaceWhileTextIsEmpty(CFTPaymentField& /*field*/) {}
};

/// An empty field holds one zero-width space, so that the delete key still reaches the view.
class CFTPaymentField final : public platform::TextField {
 public:
  static constexpr std::string_view kEmptyMark = "\u200B";

  explicit CFTPaymentField(const platform::Rect& frame);

  static std::string textByRemovingUselessSpacesFromString(std::string_view text);

  std::weak_ptr<CFTPaymentFieldDelegate> fieldDelegate;

 protected:
  void draw(platform::Canvas& canvas, const platform::Rect& bounds) override;
  /// The placeholder is drawn by `draw`, never twice.
  void drawPlaceholder(platform::Canvas& /*canvas*/, const platform::Rect& /*bounds*/) override {}
  void textDidChange() override;
};

/// Both callbacks come on the main loop, after every keystroke that the view accepts.
class CFTPaymentViewDelegate {
 public:
  virtual ~CFTPaymentViewDelegate() = default;
  /// The entry is complete and valid. The card is new on every call.
  virtual void keyedCardResponse(const std::shared_ptr<CFTCard>& /*card*/) {}
  /// The entry is not, or no longer, valid.
  virtual void invalidKeyedResponse() {}
};

/// Belongs to the main loop. Place it in a view tree; the keyboard types into whichever of its fields has the focus.
class CFTPaymentView final : public platform::View, public platform::TextFieldDelegate, private EntryFields {
  struct Token {};

 public:
  static constexpr platform::Size kSize{290, 46};

  /// Keeps the frame's origin; the size is always `kSize`.
  static std::shared_ptr<CFTPaymentView> initWithFrame(const platform::Rect& frame, bool enableZip = false);
  CFTPaymentView(Token, const platform::Rect& frame, bool enableZip);
  ~CFTPaymentView() override;

  // Each applies the font and colour to the fields at once; the alert colour shows at the next alert.
  void useFont(const platform::Font& font);
  void useFontColor(const platform::Color& color);
  void useFontAlertColor(const platform::Color& color);
  /// Black without one.
  void useBorderColor(const std::optional<platform::Color>& color);
  void useKeyboardAppearance(platform::KeyboardAppearance appearance);

  /// Empties every field and returns to the number, with the generic picture.
  void clearInput();
  void resignAll();

  // Made anew from the fields' texts on each call.
  CFTCardNumber cardNumber() const { return entry_.cardNumber(); }
  CFTCardExpiry cardExpiry() const { return entry_.cardExpiry(); }
  CFTCardCVV cardCVC() const { return entry_.cardCVC(); }
  CFTCardZip cardZip() const { return entry_.cardZip(); }
  bool isValid() const { return entry_.isValid(); }
  /// True while only the number shows.
  bool isInitialState() const { return entry_.isInitialState(); }

  CFTPaymentField* firstResponderField() const;
  CFTPaymentField* firstInvalidField() const;
  CFTPaymentField* nextFirstResponder() const;

  // The view's focus is that of its fields.
  bool isFirstResponder() const override;
  bool canResignFirstResponder() const override;
  bool resignFirstResponder() override;
  bool canBecomeFirstResponder() const override;
  bool becomeFirstResponder() override;

  bool shouldChangeCharacters(platform::TextField& field, platform::TextRange range,
                              std::string_view replacement) override;
  void didBeginEditing(platform::TextField& field) override;

  const bool zipEnabled;
  std::weak_ptr<CFTPaymentViewDelegate> delegate;
  // Stored by the `use` operations; setting them directly applies nothing.
  std::optional<platform::Font> userFont;
  std::optional<platform::Color> userColor;
  std::optional<platform::Color> userAlertColor;

  std::shared_ptr<CFTSuperCard> placeholderView;
  std::shared_ptr<platform::View> opaqueOverGradientView;
  std::shared_ptr<platform::View> innerView;
  std::shared_ptr<CFTPaymentField> cardNumberField;
  std::shared_ptr<CFTPaymentField> cardExpiryField;
  std::shared_ptr<CFTPaymentField> cardCVCField;
  /// Null unless `zipEnabled`.
  std::shared_ptr<CFTPaymentField> cardZipField;

 private:
  void setup();
  void setupZipToolbar(bool showsLetters);
  void applyFontAndColor();
  CFTPaymentField* fieldFor(EntryField field) const;
  std::optional<EntryField> kindOf(const platform::TextField& field) const;

  bool hasZip() const override { return zipEnabled; }
  std::string text(EntryField field) const override;
  void setText(EntryField field, std::string text) override;
  void setTone(EntryField field, TextTone tone) override;
  void focus(EntryField field) override;
  void showCardNumberState() override;
  void showMetaState() override;
  void showBrand(CFTCardType type) override;
  void deliver(std::shared_ptr<CFTCard> card) override;

  KeyedEntry entry_{*this};
};

}  // namespace tessaro::corvaflint
