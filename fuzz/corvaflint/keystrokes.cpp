// Keystrokes into the rules of keyed entry, with the fields held as plain text.

#include <array>
#include <cstdlib>

#include "tessaro/core/utf8.h"
#include "tessaro/corvaflint/keyed_entry/keyed_entry.h"

namespace {

using namespace tessaro;
using namespace tessaro::corvaflint;

// Stands in for the entry form and aborts as soon as `KeyedEntry` breaks a rule: focus on a zip
// field that is not there, or delivery of a card with an invalid number or CVV.
class Fields final : public EntryFields {
 public:
  explicit Fields(bool zip) : zip_(zip) {}

  bool hasZip() const override { return zip_; }
  std::string text(EntryField field) const override { return texts_[index(field)]; }
  void setText(EntryField field, std::string text) override { texts_[index(field)] = std::move(text); }
  void setTone(EntryField /*field*/, TextTone /*tone*/) override {}
  void focus(EntryField field) override {
    if (field == EntryField::zip && !zip_) std::abort();
    focused = field;
  }
  void showCardNumberState() override {}
  void showMetaState() override {}
  void showBrand(CFTCardType /*type*/) override {}
  void deliver(std::shared_ptr<CFTCard> card) override {
    // A null card is allowed and has nothing to check.
    if (!card) return;
    const CFTCardNumber number(card->unencryptedKeyedCardNumber.value_or(""));
    if (!number.isValid() ||
        !CFTCardCVV(card->unencryptedKeyedCardCVV.value_or("")).isValidWithType(number.cardType())) {
      std::abort();
    }
  }

  EntryField focused = EntryField::number;

 private:
  static std::size_t index(EntryField field) { return static_cast<std::size_t>(field); }

  bool zip_;
  std::array<std::string, 4> texts_;
};

// The last two bytes are one UTF-8 letter, at index 15, and must be typed together.
constexpr std::string_view kKeys = "0123456789/ -aZ\xC3\xA9";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // An odd first byte gives the form a zip field; the bytes after it are the actions.
  Fields fields(data[0] % 2 == 1);
  KeyedEntry entry(fields);
  for (std::size_t at = 1; at < size; ++at) {
    const std::uint8_t byte = data[at];
    const std::string text = fields.text(fields.focused);
    // The top three bits choose the action: 0 to 31 moves the focus, 32 to 63 deletes, 64 to 95
    // may clear, and the rest type.
    switch (byte >> 5) {
      case 0:
        entry.focusGained(fields.focused = static_cast<EntryField>(byte % (fields.hasZip() ? 4 : 3)));
        break;
      case 1: {
        // The delete key in an empty field removes the invisible mark, which leaves it empty.
        std::string shorter = text;
        while (!shorter.empty() && (static_cast<unsigned char>(shorter.back()) & 0xC0) == 0x80) shorter.pop_back();
        // The loop has dropped the continuation bytes, so this takes the lead byte and a whole
        // character is gone.
        if (!shorter.empty()) shorter.pop_back();
        entry.keystroke(fields.focused, shorter, false);
        break;
      }
      case 2:
        // Only 64 and 80 clear the form, so that longer entries can build up.
        if (byte % 16 == 0) entry.clearInput();
        break;
      default:
        // Byte 117 leaves 5 modulo 16 and types "5".
        entry.keystroke(fields.focused, text + std::string(kKeys.substr(byte % 16, byte % 16 == 15 ? 2 : 1)), true);
        break;
    }
    // Holds after every action: "12/34" is the longest expiry.
    if (CFTCardExpiry(fields.text(EntryField::expiry)).formattedString().size() > 5) std::abort();
    if (utf8::length(fields.text(EntryField::zip)) > 10 || !entry.cardNumber().isPartiallyValid()) std::abort();
  }
  return 0;
}
