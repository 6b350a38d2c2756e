// The rules of keying in a card by hand: which keystrokes count, how each field reads, where the focus goes next
// and when the entry makes a card. The view lays it out; these rules know no view.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "tessaro/corvaflint/rest/card.h"
#include "tessaro/corvaflint/rest/card_components.h"

namespace tessaro::corvaflint {

enum class EntryField { number, expiry, cvc, zip };
enum class TextTone { normal, alert };

/// What the rules need of the fields that they work on. A ZIP field may be absent.
class EntryFields {
 public:
  virtual ~EntryFields() = default;
  virtual bool hasZip() const = 0;
  /// The text as typed, without the mark that an empty field holds. Empty for an absent field.
  virtual std::string text(EntryField field) const = 0;
  virtual void setText(EntryField field, std::string text) = 0;
  virtual void setTone(EntryField field, TextTone tone) = 0;
  virtual void focus(EntryField field) = 0;
  /// Only the number shows.
  virtual void showCardNumberState() = 0;
  /// The number slides to its last group and the other fields appear.
  virtual void showMetaState() = 0;
  virtual void showBrand(CFTCardType type) = 0;
  /// After every accepted keystroke: a fresh card while the whole entry is valid, else null.
  virtual void deliver(std::shared_ptr<CFTCard> card) = 0;
};

/// Belongs to the thread of its fields, which it must not outlive.
class KeyedEntry {
 public:
  explicit KeyedEntry(EntryFields& fields) : fields_(fields) {}

  /// The number alone is shown, as at the start.
  bool isInitialState() const { return isInitialState_; }

  /// A keystroke that would give the field `candidate` (without the empty field's mark). `types` is false for
  /// the delete key. A keystroke that cannot lead to a valid entry changes nothing.
  void keystroke(EntryField field, const std::string& candidate, bool types);
  void focusGained(EntryField field);
  /// Empties every field and returns to the number.
  void clearInput();

  CFTCardNumber cardNumber() const { return CFTCardNumber(fields_.text(EntryField::number)); }
  CFTCardExpiry cardExpiry() const { return CFTCardExpiry(fields_.text(EntryField::expiry)); }
  CFTCardCVV cardCVC() const { return CFTCardCVV(fields_.text(EntryField::cvc)); }
  /// No text without a ZIP field.
  CFTCardZip cardZip() const;
  bool isValid() const;
  /// Nothing when all are valid, or when only the absent ZIP field would be.
  std::optional<EntryField> firstInvalidField() const;
  EntryField nextFirstResponder() const { return firstInvalidField().value_or(EntryField::cvc); }

 private:
  void typeNumber(const std::string& candidate, bool types);
  void typeExpiry(const std::string& candidate, bool types);
  void typeCode(EntryField field, const std::string& text, bool isValid);
  /// The delete key in an empty field goes back to the field before it and takes its last character.
  void stepBack(EntryField field);
  void enterMetaState();
  void returnToCardNumberState();
  void report();
  void takeLastCharacter(EntryField field);

  EntryFields& fields_;
  bool isInitialState_ = true;
};

}  // namespace tessaro::corvaflint
