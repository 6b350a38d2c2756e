// One request to the XML gateway.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/core/error.h"
#include "tessaro/derarevi/xml_client/values.h"
#include "tessaro/derarevi/xml_client/xml_writer.h"

namespace tessaro::derarevi {

inline constexpr const char* SubTypeICCManagementPublicKeyUpdate = "PublicKeyUpdate";
inline constexpr const char* SubTypeQueryCardScheme = "CardScheme";
inline constexpr const char* SubTypeQueryFraudState = "FraudState";
inline constexpr const char* SubTypeQuerySettlementState = "SettlementState";
inline constexpr const char* SubTypeQuerySupportedCardScheme = "SupportedCardScheme";
inline constexpr const char* SubTypeRecurringAdHoc = "AdHoc";
inline constexpr const char* SubTypeRecurringCancel = "Cancel";
inline constexpr const char* SubTypeRecurringSetup = "Setup";
inline constexpr const char* SubTypeUpdateFraud = "Fraud";
inline constexpr const char* SubTypeCash = "Cash";
inline constexpr const char* SubTypeCheque = "Cheque";

/// Values are written exactly as they are given; nothing is checked until `validate`.
struct CEXRequest {
  // The transaction.
  RequestType requestType = RequestType::auth;
  OptionalText subType;
  bool autoConfirm = false;
  bool allowMultipleConfirms = true;  ///< Only a confirmation says so.
  OptionalText amount;
  OptionalText amountOther;
  OptionalText amountOtherTransactionFee;
  OptionalText amountTip;
  AmountType amountType = AmountType::unknown;
  AmountUnit amountUnit = AmountUnit::minor;
  OptionalText currencyCode;
  std::optional<CEXDcc> cexDcc;
  OptionalText authCode;  ///< Obtained earlier: offline, by voice referral or for a deferred authorisation.
  OptionalText batchReference;
  OptionalText deraReviReference;  ///< The gateway's reference of an earlier transaction.
  OptionalText userReference;
  OptionalText offlineDateTime;
  OptionalText offlineDateTimeFormat = "ddMMyy HHmmss";
  OptionalText originatingIpAddress;
  VoiceReferralResult voiceReferralResult = VoiceReferralResult::none;
  VoidReason voidReason = VoidReason::none;
  std::optional<std::vector<CEXExtendedProperty>> extendedProperties;
  std::optional<std::vector<CEXProduct>> products;

  // The terminal.
  OptionalText terminalId;
  OptionalText transactionKey;
  OptionalText machineReference;
  OptionalText softwareName;
  OptionalText softwareVersion;
  std::optional<CEXPointOfInteraction> pointOfInteraction;

  // The card. Chip data hides tracks, and tracks hide keyed data.
  bool contactless = false;
  std::vector<CEXIccTag> iccTags;
  OptionalText iccType = "EMV";
  bool iccFallback = false;
  OptionalText track1;
  OptionalText track2;
  OptionalText track3;
  OptionalText manualType = "cnp";
  OptionalText cardHash;
  OptionalText cardReference;
  OptionalText pan;
  OptionalText expiryDate;
  OptionalText expiryDateFormat = "yyMM";
  OptionalText startDate;
  OptionalText startDateFormat = "yyMM";
  OptionalText issueNumber;

  // Additional verification.
  OptionalText address;
  OptionalText csc;
  OptionalText zipCode;

  ThreeDSecureCardHolderEnrolled threeDSecureCardHolderEnrolled = ThreeDSecureCardHolderEnrolled::empty;
  ThreeDSecureTransactionStatus threeDSecureTransactionStatus = ThreeDSecureTransactionStatus::empty;
  OptionalText threeDSecureECI;
  OptionalText threeDSecureIAV;
  OptionalText threeDSecureIAVAlgorithm;
  IAVFormat threeDSecureIAVFormat = IAVFormat::base64;
  OptionalText threeDSecureXID;
  XIDFormat threeDSecureXIDFormat = XIDFormat::ascii;

  std::optional<CEXAddress> cardHolderAddress;
  std::vector<CEXEmailAddress> cardHolderEmailAddresses;
  std::optional<CEXName> cardHolderName;
  std::vector<CEXPhoneNumber> cardHolderPhoneNumbers;

  std::optional<CEXAddress> deliveryAddress;
  std::vector<CEXEmailAddress> deliveryEmailAddresses;
  std::optional<CEXName> deliveryName;
  std::vector<CEXPhoneNumber> deliveryPhoneNumbers;

  std::optional<CEXAddress> invoiceAddress;
  std::vector<CEXEmailAddress> invoiceEmailAddresses;
  std::optional<CEXName> invoiceName;
  std::vector<CEXPhoneNumber> invoicePhoneNumbers;

  OptionalText recurringActionDate;
  OptionalText recurringActionDateFormat;
  OptionalText recurringInitialAmount;
  AmountUnit recurringInitialAmountUnit = AmountUnit::minor;
  OptionalText recurringInitialDate;
  OptionalText recurringInitialDateFormat;
  OptionalText recurringRegularAmount;
  AmountUnit recurringRegularAmountUnit = AmountUnit::minor;
  OptionalText recurringRegularEndDate;
  OptionalText recurringRegularEndDateFormat;
  Frequency recurringRegularFrequency = Frequency::none;
  FrequencyRounding recurringRegularFrequencyRounding = FrequencyRounding::down;
  std::int32_t recurringRegularMaximumPayments = 0;
  OptionalText recurringRegularStartDate;
  OptionalText recurringRegularStartDateFormat;
  OptionalText recurringFinalAmount;
  AmountUnit recurringFinalAmountUnit = AmountUnit::minor;
  OptionalText recurringFinalDate;
  OptionalText recurringFinalDateFormat;

  void addIccTag(CEXIccTag tag) { iccTags.push_back(std::move(tag)); }
  void addExtendedProperty(CEXExtendedProperty property);
  void addProduct(CEXProduct product);
  void addCardHolderEmailAddress(CEXEmailAddress email) { cardHolderEmailAddresses.push_back(std::move(email)); }
  void addCardHolderPhoneNumber(CEXPhoneNumber phone) { cardHolderPhoneNumbers.push_back(std::move(phone)); }
  void addDeliveryEmailAddress(CEXEmailAddress email) { deliveryEmailAddresses.push_back(std::move(email)); }
  void addDeliveryPhoneNumber(CEXPhoneNumber phone) { deliveryPhoneNumbers.push_back(std::move(phone)); }
  void addInvoiceEmailAddress(CEXEmailAddress email) { invoiceEmailAddresses.push_back(std::move(email)); }
  void addInvoicePhoneNumber(CEXPhoneNumber phone) { invoicePhoneNumbers.push_back(std::move(phone)); }

  /// Chip data, a track 2, a card number or the reference of a stored card.
  bool hasCardData() const;
  // The groups of a recurring schedule. Amount units and the rounding do not count.
  bool hasRecurringActionValues() const;
  bool hasRecurringInitialValues() const;
  bool hasRecurringRegularValues() const;
  bool hasRecurringFinalValues() const;
  bool hasRecurringValues() const;

  /// Fails with the message of the first check that the request does not pass.
  [[nodiscard]] Result<> validate() const;
  /// Writes the whole document, without checking anything, and gives its text.
  std::string generateRequestXml(CEXXmlWriter& writer) const;
  /// A line for each value, for logs. Card numbers, tracks, the security code and the transaction key are masked.
  std::string description() const;

  static Error getErrorFor(std::string_view message);
  static bool isLetterString(std::string_view text);
  static bool isNumericString(std::string_view text);
  /// Digits with at most one point anywhere among them.
  static bool isValidAmount(std::string_view text);
  /// A character that is not a digit counts as 0.
  static bool isValidLuhn(std::string_view text);
  static bool isValidDateTimeFormatCharacter(char16_t character);
  /// An address in the form of RFC 822.
  static bool isValidEmailAddress(std::string_view text);
};

}  // namespace tessaro::derarevi
