// What a person keys in for a card, as checked and formatted pieces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/core/bytes.h"
#include "tessaro/platform/time/clock.h"

namespace tessaro::corvaflint {

enum class CFTCardType : std::uint64_t {
  visa = 0,
  masterCard = 1,
  amex = 2,
  discover = 3,
  jcb = 4,
  dinersClub = 5,
  unknown = 6,
};

/// "Valid" means complete and correct; "partially valid" that further typing can still make it so.
class CFTCardComponent {
 public:
  virtual ~CFTCardComponent() = default;

  // These three throw an `Exception` in a component that does not define them.
  virtual std::string string() const;
  virtual bool isValid() const;
  virtual bool isPartiallyValid() const;

  virtual std::string formattedString() const { return string(); }
  /// With the separator that the next character would need.
  virtual std::string formattedStringWithTrail() const { return string(); }
};

class CFTCardNumber final : public CFTCardComponent {
 public:
  /// Keeps only the digits.
  explicit CFTCardNumber(std::string_view text);
  static CFTCardNumber cardNumberWithString(std::string_view text) { return CFTCardNumber(text); }

  CFTCardType cardType() const;
  std::size_t lengthForCardType() const;
  // Nothing for a number that is too short.
  std::optional<std::string> first6() const;
  std::optional<std::string> last4() const;
  std::optional<std::string> lastGroup() const;

  std::string string() const override { return number_; }
  std::string formattedString() const override;
  std::string formattedStringWithTrail() const override;

  bool isValidLength() const { return number_.size() == lengthForCardType(); }
  bool isValidLuhn() const;
  bool isValid() const override { return isValidLength() && isValidLuhn(); }
  bool isPartiallyValid() const override { return number_.size() <= lengthForCardType(); }

 private:
  std::string number_;
};

class CFTCardExpiry final : public CFTCardComponent {
 public:
  /// "12/25", "12 25", "1225" or any start of them.
  explicit CFTCardExpiry(std::string_view text);
  CFTCardExpiry(std::string_view month, std::string_view year);
  static CFTCardExpiry cardExpiryWithString(std::string_view text) { return CFTCardExpiry(text); }

  /// 0 while it is empty.
  unsigned month() const;
  /// Two digits name a year of this century. 0 while it is empty.
  unsigned year() const;

  std::string formattedString() const override;
  std::string formattedStringWithTrail() const override;

  bool isValidLength() const;
  bool isValidDate() const;
  /// A card is good through the whole of its last month.
  bool isValidWithDate(platform::WallTime date) const;
  bool isValid() const override { return isValidLength() && isValidDate(); }
  bool isPartiallyValid() const override;
  /// The last minute of the month, in local time. Nothing for a month that does not exist.
  std::optional<platform::WallTime> expiryDate() const;

 private:
  std::string month_;
  std::string year_;
};

/// Its validity depends on the brand, so only the forms that take one are defined.
class CFTCardCVV final : public CFTCardComponent {
 public:
  /// Keeps only the digits.
  explicit CFTCardCVV(std::string_view text);
  static CFTCardCVV cardCVCWithString(std::string_view text) { return CFTCardCVV(text); }

  std::string string() const override { return cvc_; }
  bool isValidWithType(CFTCardType type) const;
  bool isPartiallyValidWithType(CFTCardType type) const;

 private:
  std::string cvc_;
};

class CFTCardZip final : public CFTCardComponent {
 public:
  explicit CFTCardZip(std::optional<std::string> text) : zip(std::move(text)) {}
  static CFTCardZip cardZipWithString(std::optional<std::string> text) { return CFTCardZip(std::move(text)); }

  std::string string() const override { return zip.value_or(""); }
  bool isValid() const override;
  bool isPartiallyValid() const override;

  std::optional<std::string> zip;
};

/// Lenient: each pair gives the value of its leading hexadecimal digits, and a last odd character stands alone.
Bytes dataFromHexString(std::string_view text);

/// The first or last characters of a card number as it stands. Nothing if it has fewer.
std::optional<std::string> firstCharacters(std::string_view text, std::size_t count);
std::optional<std::string> lastCharacters(std::string_view text, std::size_t count);

}  // namespace tessaro::corvaflint
