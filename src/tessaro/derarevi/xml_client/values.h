// The small records that requests and responses are made of. Values are the texts that go on the wire: an absent
// one is left out of a document, an empty one is written empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/core/decimal.h"
#include "tessaro/core/text.h"
#include "tessaro/core/value.h"
#include "tessaro/derarevi/xml_client/enumerations.h"

namespace tessaro::derarevi {

struct CEXAddress {
  std::vector<std::string> recipients;
  std::vector<std::string> lines;
  OptionalText city;
  OptionalText state;
  OptionalText zipCode;
  OptionalText country;

  /// An address of at most one recipient and one line.
  static CEXAddress initWithRecipient(OptionalText recipient, OptionalText line, OptionalText city, OptionalText state,
                                      OptionalText zipCode, OptionalText country);
  bool isEmpty() const;
  std::string description() const;
};

struct CEXName {
  OptionalText title;
  OptionalText firstName;
  OptionalText initials;
  OptionalText lastName;

  bool isEmpty() const;
  std::string description() const;
};

struct CEXEmailAddress {
  OptionalText address;
  EmailAddressType type = EmailAddressType::none;

  std::string description() const;
};

struct CEXPhoneNumber {
  OptionalText number;
  PhoneNumberType type = PhoneNumberType::none;

  std::string description() const;
};

struct CEXProduct {
  OptionalText amount;
  AmountUnit amountUnit = AmountUnit::none;
  OptionalText category;
  OptionalText code;
  OptionalText currencyCode;
  OptionalText description;
  OptionalText name;
  OptionalText quantity;
  ProductRisk risk = ProductRisk::none;
  OptionalText type;
};

struct CEXExtendedProperty {
  OptionalText name;
  OptionalText value;

  /// One that lacks its name or its value equals only itself.
  bool operator==(const CEXExtendedProperty& other) const;
  std::size_t hash() const;
  std::string description() const;
};

/// One EMV data element.
struct CEXIccTag {
  /// As it travels: "0x9F02".
  OptionalText tag;
  IccTagValueType type = IccTagValueType::asciiHex;
  OptionalText value;

  static CEXIccTag iccTagWithTag(OptionalText tag, OptionalText value = {});
  static CEXIccTag iccTagWithTag(OptionalText tag, IccTagValueType type, OptionalText value = {});

  bool operator==(const CEXIccTag&) const = default;
  /// Shows the value, which may be card data.
  std::string description() const;
};

struct CEXCurrencyData {
  CEXCurrencyData() = default;
  /// A numeric code of fewer than three characters is filled up with zeros.
  CEXCurrencyData(OptionalText numericCode, OptionalText symbol, OptionalText charCode, std::uint64_t exponent);

  std::string description() const;

  OptionalText numericCode;
  OptionalText symbol;
  OptionalText charCode;
  std::uint64_t exponent = 0;
};

/// The device that read the card.
struct CEXPointOfInteraction {
  OptionalText make;
  OptionalText model;
  OptionalText firmwareName;
  OptionalText firmwareVersion;
  OptionalText serialNumber;

  /// To and from the map that goes into a keyed archive. An absent field has no key.
  Value encodeWithCoder() const;
  static CEXPointOfInteraction initWithCoder(const Value& archived);

  bool operator==(const CEXPointOfInteraction&) const = default;
};

/// Dynamic currency conversion: a request's amounts in the cardholder's currency, and the arithmetic that gives them.
struct CEXDcc {
  AmountUnit amountUnit = AmountUnit::none;
  OptionalText amount;
  OptionalText amountTip;
  OptionalText amountOther;
  OptionalText amountOtherTransactionFee;
  OptionalText commissionAmount;
  AmountUnit commissionAmountUnit = AmountUnit::none;
  OptionalText marginRate;  ///< In percent.
  OptionalText exchangeRate;
  OptionalText currencyCode;

  struct Amounts {
    Decimal amount;
    Decimal amountOther;
    Decimal amountOtherTransactionFee;
    Decimal amountTip;
  };
  struct Conversion {
    Decimal finalRate;
    Amounts converted;
  };

  /// Cuts toward zero.
  static Decimal Truncate(const Decimal& number, int decimalPlaces);
  /// The rate with its margin, cut to the precision.
  static Decimal calculateFinalRate(const Decimal& rate, const Decimal& marginRate, int exchangeRatePrecision);
  /// Multiplies by the rate and rounds half to even.
  static Decimal convertTo(const Decimal& amount, const Decimal& rate, int decimalPlaces);
  /// Divides by the rate and rounds half to even. Nothing for a rate of zero.
  static std::optional<Decimal> convertFrom(const Decimal& amount, const Decimal& rate, int decimalPlaces);
  static Conversion convert(int decimalPlaces, const Amounts& amounts, const Decimal& exchangeRate,
                            int exchangeRatePrecision, const Decimal& marginRate);
};

/// One address of the gateway. Time-outs are milliseconds; one below the minimum throws "InvalidArgument".
class CEXServerUrl {
 public:
  static constexpr std::int64_t kMinimumTimeout = 30'000;
  static constexpr std::int64_t kDefaultTimeout = 45'000;

  CEXServerUrl() = default;
  CEXServerUrl(OptionalText url, std::int64_t timeout);

  std::int64_t timeout() const { return timeout_; }
  void setTimeout(std::int64_t timeout);
  std::string description() const;

  OptionalText url;

 private:
  std::int64_t timeout_ = kDefaultTimeout;
};

/// What the client must know of a request in order to send it.
struct CEXRequestInfo {
  OptionalText terminalID;
  OptionalText deraReviReference;
  RequestType requestType = RequestType::none;
};

/// One entry of a response's error list.
struct CEXError {
  ErrorCode code = ErrorCode::none;
  OptionalText message;

  bool operator==(const CEXError&) const = default;
  std::string description() const;
};

}  // namespace tessaro::derarevi
