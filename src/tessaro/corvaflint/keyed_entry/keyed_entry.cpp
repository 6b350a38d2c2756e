/*
 * Turns each keystroke into a checked change of one field and works out what follows from it. The
 * routine chosen for the field drops a candidate that cannot become valid, writes the rest back
 * through fields_ and may move the focus on or back. No text is kept here: the validity of the
 * whole entry is read afresh from the fields, so setText must come before report. The one state
 * held is isInitialState_, which stops the number from sliding away, or returning, twice in a row.
 */
#include "tessaro/corvaflint/keyed_entry/keyed_entry.h"

#include "tessaro/core/utf8.h"

namespace tessaro::corvaflint {
namespace {

constexpr std::size_t kLongestExpiry = 5;  // "MM/YY"

}  // namespace

// Without a ZIP field the result has no text at all, which differs from the empty text of a ZIP
// field left blank.
CFTCardZip KeyedEntry::cardZip() const {
  if (!fields_.hasZip()) return CFTCardZip(std::nullopt);
  return CFTCardZip(fields_.text(EntryField::zip));
}

bool KeyedEntry::isValid() const {
  const CFTCardNumber number = cardNumber();
  return number.isValid() && cardExpiry().isValid() && cardCVC().isValidWithType(number.cardType()) &&
         (!fields_.hasZip() || cardZip().isValid());
}

// Makes the same checks as isValid, in the order in which the fields are filled, so it gives
// nothing exactly when isValid is true. A rule changed in one must change in the other.
std::optional<EntryField> KeyedEntry::firstInvalidField() const {
  const CFTCardNumber number = cardNumber();
  if (!number.isValid()) return EntryField::number;
  if (!cardExpiry().isValid()) return EntryField::expiry;
  if (!cardCVC().isValidWithType(number.cardType())) return EntryField::cvc;
  if (fields_.hasZip() && !cardZip().isValid()) return EntryField::zip;
  return std::nullopt;
}

void KeyedEntry::keystroke(EntryField field, const std::string& candidate, bool types) {
  switch (field) {
    case EntryField::number:
      typeNumber(candidate, types);
      break;
    case EntryField::expiry:
      typeExpiry(candidate, types);
      break;
    case EntryField::cvc: {
      const CFTCardCVV code(candidate);
      const CFTCardType type = cardNumber().cardType();
      if (code.isPartiallyValidWithType(type)) typeCode(field, code.string(), code.isValidWithType(type));
      break;
    }
    case EntryField::zip: {
      if (!fields_.hasZip()) break;
      const CFTCardZip zip(candidate);
      if (zip.isPartiallyValid()) typeCode(field, zip.string(), zip.isValid());
      break;
    }
  }
}

void KeyedEntry::typeNumber(const std::string& candidate, bool types) {
  const CFTCardNumber number(candidate);
  if (!number.isPartiallyValid()) return;
  fields_.setText(EntryField::number, types ? number.formattedStringWithTrail() : number.formattedString());
  report();
  fields_.showBrand(number.cardType());
  if (number.isValid()) {
    fields_.setTone(EntryField::number, TextTone::normal);
    enterMetaState();
  } else {
    fields_.setTone(EntryField::number, number.isValidLength() ? TextTone::alert : TextTone::normal);
  }
}

void KeyedEntry::typeExpiry(const std::string& candidate, bool types) {
  const CFTCardExpiry expiry(candidate);
  if (!expiry.isPartiallyValid() || expiry.formattedString().size() > kLongestExpiry) return;
  // Read before setText, since afterwards a delete that took the last character looks the same as
  // one in a field already empty. Only the second steps back.
  const bool wasEmpty = fields_.text(EntryField::expiry).empty();
  fields_.setText(EntryField::expiry, types ? expiry.formattedStringWithTrail() : expiry.formattedString());
  report();
  if (!fields_.text(EntryField::expiry).empty()) {
    fields_.setTone(EntryField::expiry, TextTone::normal);
    if (expiry.isValid()) fields_.focus(EntryField::cvc);
  } else if (wasEmpty) {
    stepBack(EntryField::expiry);
  }
}

// The CVV and the ZIP differ only in their checks, and in that a complete CVV leads on to the ZIP.
void KeyedEntry::typeCode(EntryField field, const std::string& text, bool isValid) {
  const bool wasEmpty = fields_.text(field).empty();
  fields_.setText(field, text);
  if (!fields_.text(field).empty()) {
    fields_.setTone(field, TextTone::normal);
    if (isValid && field == EntryField::cvc && fields_.hasZip()) fields_.focus(EntryField::zip);
  } else if (wasEmpty) {
    stepBack(field);
  }
  // Comes after stepBack, so that the report also covers a character taken from the field before.
  report();
}

void KeyedEntry::stepBack(EntryField field) {
  switch (field) {
    case EntryField::cvc:
      fields_.focus(EntryField::expiry);
      takeLastCharacter(EntryField::expiry);
      break;
    case EntryField::zip:
      fields_.focus(EntryField::cvc);
      takeLastCharacter(EntryField::cvc);
      break;
    case EntryField::expiry:
      returnToCardNumberState();
      takeLastCharacter(EntryField::number);
      break;
    case EntryField::number:
      break;
  }
}

void KeyedEntry::takeLastCharacter(EntryField field) {
  // Decoded first so that a character of several bytes goes whole: é is two bytes in UTF-8 but one
  // element here.
  std::u32string characters = utf8::decode(fields_.text(field));
  if (!characters.empty()) characters.pop_back();
  fields_.setText(field, utf8::encode(characters));
}

void KeyedEntry::focusGained(EntryField field) {
  if (field != EntryField::cvc) fields_.showBrand(cardNumber().cardType());
  if (field == EntryField::number) returnToCardNumberState();
}

void KeyedEntry::clearInput() {
  for (const EntryField field : {EntryField::cvc, EntryField::expiry, EntryField::number, EntryField::zip}) {
    if (field != EntryField::zip || fields_.hasZip()) fields_.setText(field, {});
  }
  // Does nothing if the number already stands alone, so the picture has to be refreshed separately
  // below.
  returnToCardNumberState();
  fields_.showBrand(cardNumber().cardType());
}

void KeyedEntry::enterMetaState() {
  // The slide is worked out from where the number stands, so it must not run twice.
  if (!isInitialState_) return;
  isInitialState_ = false;
  fields_.showMetaState();
  fields_.focus(EntryField::expiry);
}

void KeyedEntry::returnToCardNumberState() {
  if (isInitialState_) return;
  // Set before the focus moves: focusing the number can lead to focusGained, which comes back
  // here, and the flag then ends the loop.
  isInitialState_ = true;
  fields_.showCardNumberState();
  fields_.focus(EntryField::number);
}

void KeyedEntry::report() {
  if (!isValid()) {
    fields_.deliver(nullptr);
    return;
  }
  const CFTCardExpiry expiry = cardExpiry();
  fields_.deliver(CFTCard::initWithUnencryptedNumber(cardNumber().string(), expiry.month(), expiry.year(),
                                                     cardCVC().string(), cardZip().zip));
}

}  // namespace tessaro::corvaflint
