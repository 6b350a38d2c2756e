// The record of one finished or reversed transaction, from which its receipts are made.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaro/derarevi/model/currency.h"
#include "tessaro/derarevi/model/merchant_accounts.h"
#include "tessaro/derarevi/model/optional_text.h"
#include "tessaro/derarevi/model/signature.h"
#include "tessaro/derarevi/xml_client/values.h"
#include "tessaro/platform/device/device.h"

namespace tessaro::derarevi {

/// Built on one thread, then shared as a pointer to const. Amounts are minor units unless they say "major".
struct TransactionDetails {
  enum class Outcome : std::int32_t { approved = 0, partiallyApproved = 1, declined = 2 };
  /// Not the state of a result given to the application, where 2 means approved.
  enum class State : std::int32_t { notCompleted = 0, completed = 1, reversed = 2, reversalNotAccepted = 3 };
  enum class ProcessType : std::int32_t {
    chip = 0,
    swipe = 1,
    contactless = 2,
    visaContactless = 3,
    cash = 4,
    cheque = 5,
    noCardData = 6,
  };
  /// Not the type given to a PIN pad, which counts from 1.
  enum class Type : std::int32_t { sale = 0, refund = 1 };

  /// An empty text clears the number.
  void setIccPan(OptionalTextView pan);

  static std::string getAmountMajor(std::int64_t minorAmount, std::uint64_t exponent);
  std::string getGratuityAmountMajor() const;
  /// With the gratuity, as is `getTotalAmountMinor`.
  std::string getTotalAmountMajor() const;
  std::string getTotalAmountMinor() const;
  std::string getAmountPartiallyAuthorisedMajor() const;
  std::string getAvailableOfflineSpendingAmountMajor() const;

  /// `iccPan`, or else `maskPan`, showing the first `count` and the last four digits.
  OptionalText getMaskPanStartingDigitsNotMask(std::size_t count) const;
  /// Shows the first six and the last four digits.
  OptionalText getFullMaskPan() const;
  /// Shows the last four digits.
  OptionalText getPan() const;

  bool signatureDeclined() const { return signatureCompleted && !signatureVerified; }

  /// Looked up in the library's current properties.
  std::optional<TmsMerchantAccount> getMerchantAccount() const;
  OptionalText getMerchantIdentifier() const;

  OptionalText amount;
  OptionalText amountPartiallyAuthorised;
  std::optional<Currency> currency;
  Outcome result = Outcome::approved;
  State state = State::notCompleted;
  ProcessType processType = ProcessType::chip;
  Type transactionType = Type::sale;
  OptionalText authCode;
  OptionalText deraReviReference;
  OptionalText iccPan;  ///< As the PIN pad reports it, masked or not.
  OptionalText iccIssueNumber;
  OptionalText applicationPreferredName;
  OptionalText dateTime;  ///< Local time, "dd/MM/yyyy HH:mm:ss".
  std::int64_t gratuity = 0;
  bool signatureVerified = false;
  bool signatureCompleted = false;  ///< The operator was asked about a signature.
  std::optional<platform::Location> transactionLocation;
  bool consumerDeviceVerificationCarriedOut = false;
  OptionalText maskPan;  ///< For a refund by reference, which has no card.
  OptionalText applicationIdentifier;
  std::vector<CEXIccTag> iccTags;
  OptionalText terminalIdentifier;
  bool pinVerified = false;
  std::shared_ptr<const Signature> signature;
  OptionalText availableOfflineSpendingAmountMinor;
  bool isVoiceReferral = false;
  bool isOffline = false;
  bool isFallback = false;  ///< Swiped because the chip failed.
  OptionalText terminalActionCodeDefault;
  OptionalText terminalActionCodeDenial;
  OptionalText terminalActionCodeOnline;
  OptionalText additionalReceiptDataXml;
};

/// The gateway's hash of the card that was used.
struct CCCardHash {
  std::string value;
  std::uint64_t scope = 0;
  std::uint64_t source = 0;

  bool operator==(const CCCardHash&) const = default;
};

}  // namespace tessaro::derarevi
