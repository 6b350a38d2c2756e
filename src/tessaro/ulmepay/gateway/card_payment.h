// Card payments without the Castles reader: a swipe or a keyed number, checked here and sent as a form sale.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/ulmepay/gateway/card_checks.h"
#include "tessaro/ulmepay/gateway/form.h"
#include "tessaro/ulmepay/gateway/settings.h"

namespace tessaro::ulmepay {

// For the application's own checks of its form.
inline constexpr std::string_view invalidSeparator =
    "Please use a separator such as /, -, and etc to separate the month and year";
inline constexpr std::string_view creditCardFieldMsg = "Credit card number is missing";
inline constexpr std::string_view expDateFieldMsg = "Credit card expiration date is missing";
inline constexpr std::string_view cvvFieldMsg = "CVV number is missing";
inline constexpr std::string_view holderFieldMsg = "Card holder's name is missing";
inline constexpr std::string_view avsStreetFieldMsg = "Card holder's billing street is missing";
inline constexpr std::string_view avsZipFeildMsg = "Card holder's zip code is missing";
inline constexpr std::string_view invoiceFieldMsg = "Invoice number is missing";
inline constexpr std::string_view chargeAmountFieldMsg = "Credit card charge amount can't be $0.00";

/// What the parser and the payment helper both know of a card.
struct CreditCard {
  /// Checks length and check digit, then the ranges. A masked number goes to `calMaskedCardType`.
  static CardType calCardType(std::string_view number) { return cardTypeOf(number); }
  static CardType calMaskedCardType(std::string_view number) { return maskedCardTypeOf(number); }

  std::optional<std::string> creditCardNumber;
  /// MMYY.
  std::optional<std::string> creditCardExpDate;
  std::optional<std::string> creditCardHolderName;
  bool isValidExp = false;

  // Held for the caller; nothing here reads them.
  std::optional<std::string> creditCardCVV;
  std::optional<std::string> creditCardAvsStreet;
  std::optional<std::string> creditCardAvsZip;
  std::optional<std::string> creditCardChargeAmount;
  std::optional<std::string> invoiceNumber;

 protected:
  /// Fills number, name and date from track 1 or 2; false if the text is neither.
  bool readSwipe(std::string_view text);
};

struct TenderStationMWCCParser : CreditCard {
  explicit TenderStationMWCCParser(std::string_view magSwipe);

  static bool verifyExpDate(std::string_view date) { return expiryMessage(date) == validExpDate; }

  bool isValidCard = false;
  CardType cardType = CardType::none;
};

class TenderStationCreditCardPaymentDelegate {
 public:
  virtual ~TenderStationCreditCardPaymentDelegate() = default;
  /// On the main loop. If it throws, it is called once more with nothing.
  virtual void finishProcessingPayment(const std::optional<TenderStationTransactionResponse>& response) = 0;
};

/// Belongs to the main loop, and must be owned by a `shared_ptr` to send a payment.
struct TenderStationCreditCardPayment : CreditCard, std::enable_shared_from_this<TenderStationCreditCardPayment> {
  /// The `holdTransCardPaymentType` that says that `magStripData` is chip data.
  static constexpr std::int32_t kChipPayment = 200003;

  TenderStationCreditCardPayment() { invoiceNumber = "10000"; }

  /// Checks the digits at the start of the text, and sets `getCCVerifyMsg`.
  bool verifyCreditCard(std::string_view number);
  /// Sets `getExpDateVerifyMsg`.
  bool verifyExpDate(std::string_view date);
  static bool isJCBCard(std::string_view number) { return isInJcbRange(number); }
  void parseMagswipeData(std::string_view text);

  /// Sends `holdTransInfoDict`, with `magStripData` for a swipe. The card fields above are not sent.
  void processCCPayment();
  void runTransactionComplete(const TenderStationTransactionResponse& response) const;

  std::string getCCVerifyMsg = "You didn't verify any credit card yet";
  std::string getExpDateVerifyMsg = "You didn't verify any expiration date yet";
  std::string getProcessCCFailMsg = "You didn't process any credit card yet";
  Guarded<TenderStationMiddlewareSettings>* conSharedManager = &TenderStationMiddlewareSettings::getInstance();
  std::weak_ptr<TenderStationCreditCardPaymentDelegate> delegate;
  std::optional<FormRequest> holdTransInfoDict;
  std::string transactionCommand;
  bool isCardSwipe = false;
  std::string magStripData;
  std::int32_t holdTransCardPaymentType = 0;
  std::optional<std::string> libraryString;
};

/// One transaction's fields, for the application to fill.
struct TenderStationUeTransaction {
  std::optional<std::string> transid;
  std::optional<std::string> type;
  std::optional<std::string> status;
  std::optional<std::string> response;
  std::optional<std::string> reason;
  std::optional<std::string> errorcode;
  std::optional<std::string> created;
  std::optional<std::string> batchid;
  std::optional<std::string> authcode;
  std::optional<std::string> invoice;
  std::optional<std::string> ponum;
  std::optional<std::string> cardholder;
  std::optional<std::string> cardtype;
  std::optional<std::string> card4last;
  std::optional<std::string> avsstreet;
  std::optional<std::string> avszip;
  std::optional<std::string> amount;
  std::optional<std::string> tax;
  std::optional<std::string> tip;
  std::optional<std::string> description;
  std::optional<std::string> email;
};

}  // namespace tessaro::ulmepay
