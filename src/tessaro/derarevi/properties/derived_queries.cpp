// Answers that combine several settings, and the choice of a currency.
#include "tessaro/derarevi/model/card_data.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/pin_pad_names.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {
namespace {

using Properties = DeraReviMobilePropertiesImpl;

// Holds both contactless flags, so a test against it succeeds if either the chip or the magstripe
// kind is set.
constexpr std::int64_t kCardInputContactless = kCardInputContactlessChip | kCardInputContactlessMagstripe;

// Takes the wanted field as a pointer to member, so one null check on the account and its details
// serves each caller. The field is returned as a copy, which stays valid when the merchant
// accounts are replaced.
OptionalText merchantField(const TmsMerchantAccount* account, OptionalText MerchantDetails::*field) {
  if (!account || !account->merchantDetails) return std::nullopt;
  return *account->merchantDetails.*field;
}

// The marker for no limit is compared as text before any conversion, so the currency plays no part
// in the -1. Any other limit is scaled by the currency's exponent: with exponent 2, "25" stands
// for 2500 minor units. Without a currency the exponent is 0.
std::int64_t minorLimit(const OptionalText& limit, const std::optional<Currency>& currency) {
  if (limit == kNoAmountLimit) return -1;
  return Utils::stringToMinorAmount(orEmpty(limit), currency ? currency->exponent : 0);
}

// Asks the shared local properties, not this copy's stored settings, so the answer can change
// while a copy is in use.
bool tipsOnDevice() { return DeraReviMobileLocalProperties::sharedInstance().onDeviceTippingEnabled(); }

}  // namespace

// The mode alone decides: an unset live identifier does not fall back to the test one. The
// reference points into this copy, so it must not outlive it.
const OptionalText& Properties::deraReviTerminalId() const {
  return liveMode() ? liveDeraReviTerminalId() : testDeraReviTerminalId();
}

const OptionalText& Properties::deraReviTransactionKey() const {
  return liveMode() ? liveTransactionKey() : testTransactionKey();
}

// The returned pointer shares ownership of the parse, so the document outlives a new text in this
// copy, and the copy itself.
std::shared_ptr<const TmsMerchantAccounts> Properties::merchantAccounts() const {
  return internal_.merchantAccountsString.parsed();
}

std::shared_ptr<const TerminalConfiguration> Properties::terminalConfiguration() const {
  return internal_.terminalConfigurationString.parsed();
}

std::shared_ptr<const P2PEConfiguration> Properties::pciP2PEConfig() const {
  return internal_.pciP2PEConfigurationString.parsed();
}

// Merchant accounts.

const TmsMerchantAccount* Properties::findCardAccount(OptionalTextView aid, OptionalTextView pan) const {
  const auto accounts = merchantAccounts();
  // The local pointer to the document ends here, but `internal_` still holds the same parse. The
  // account found in it therefore stays valid only until this copy gets other merchant accounts or
  // is destroyed.
  return accounts ? accounts->findMerchantAccountByPaymentMethod(kCEMPaymentMethodCard, currency(), aid, pan) : nullptr;
}

// With neither AID nor PAN, the payment method and the selected currency alone pick the account.
OptionalText Properties::merchantCategoryCode() const {
  return merchantField(findCardAccount(std::nullopt, std::nullopt), &MerchantDetails::merchantCategoryCode);
}

OptionalText Properties::getAcquirerIdentifierAID(OptionalTextView aid) const {
  const auto* account = findCardAccount(aid, std::nullopt);
  if (!account || !account->acquirerDetails) return std::nullopt;
  return account->acquirerDetails->acquirerGuid;
}

OptionalText Properties::getMerchantIdentifierAID(OptionalTextView aid) const {
  return merchantField(findCardAccount(aid, std::nullopt), &MerchantDetails::merchantIdentifier);
}

OptionalText Properties::getMerchantIdentifierTrack2(OptionalTextView track2) const {
  const auto pan = TransactionUtils::getMaskedPanFromTrack2(track2, kIinLength);
  // Going on without a PAN would widen the lookup to the card method and currency alone, and could
  // return the identifier of an unrelated account.
  if (!pan) return std::nullopt;
  return merchantField(findCardAccount(std::nullopt, pan), &MerchantDetails::merchantIdentifier);
}

// Currencies.

std::optional<CurrenciesByPaymentMethod> Properties::availableCurrencies() const {
  const auto accounts = merchantAccounts();
  if (!accounts) return std::nullopt;
  return accounts->availableCurrencies();
}

Result<> Properties::setCurrency(const Currency& currency) {
  // Without merchant accounts nothing is on offer, so the loop finds no match and the call fails
  // with the old currency kept.
  auto available = availableCurrencies().value_or(CurrenciesByPaymentMethod{});
  for (const auto method : {kCEMPaymentMethodCard, kCEMPaymentMethodCash, kCEMPaymentMethodCheque}) {
    if (auto offered = Utils::findCurrency(currency.charCode, available[method])) {
      // Stores the accounts' own entry, not the caller's object, so that the exponent used for the
      // amount limits comes from the configuration. Cards are asked first, so their entry wins if
      // several methods offer the code.
      public_.currency = std::move(offered);
      return {};
    }
  }
  return failWith(LibraryError::currencyNotAvailable);
}

bool Properties::tryToSetDefaultCurrency() {
  const auto available = availableCurrencies();
  if (!available) return false;
  const auto& cardCurrencies = available->at(kCEMPaymentMethodCard);
  auto candidate = findAutoSelectableCurrencyForPaymentMethod(cardCurrencies, std::nullopt);
  // A supported method replaces the candidate even with nothing: a cash list of two currencies
  // cancels a choice made from the cards. A method that is not supported is not asked, so its list
  // has no influence.
  if (areCashTransactionsSupported()) {
    candidate = findAutoSelectableCurrencyForPaymentMethod(available->at(kCEMPaymentMethodCash), candidate);
  }
  if (areChequeTransactionsSupported()) {
    candidate = findAutoSelectableCurrencyForPaymentMethod(available->at(kCEMPaymentMethodCheque), candidate);
  }
  if (!candidate) return false;

  const bool cardsTakeSelected = currency() && Utils::findCurrency(currency()->charCode, cardCurrencies);
  // With USD selected, cards in USD and GBP and cash in EUR only, the candidate is EUR. Taking it
  // would give up a currency that cards accept, so USD stays.
  if (cardsTakeSelected && candidate->charCode != currency()->charCode) return false;
  // Also reached when the candidate has the code already selected, so a true result does not mean
  // that the currency changed.
  public_.currency = std::move(candidate);
  return true;
}

std::optional<Currency> Properties::findAutoSelectableCurrencyForPaymentMethod(
    std::span<const Currency> currencies, const std::optional<Currency>& earlierChoice) const {
  // An empty list offers nothing and a longer one leaves a choice to the user, so only a list of
  // exactly one can decide.
  if (currencies.size() != 1) return std::nullopt;
  if (earlierChoice && (!currency() || currency()->charCode != earlierChoice->charCode)) return std::nullopt;
  return currencies.front();
}

// Converted at each call from the stored text, so a change of currency affects the result at once.
std::int64_t Properties::maximumAmount() const { return minorLimit(internal_.maximumAmount, currency()); }

std::int64_t Properties::minimumAmount() const { return minorLimit(internal_.minimumAmount, currency()); }

// Capabilities.

bool Properties::emvEnabled() const { return internal_.cardDataInputCapability & kCardInputChip; }

bool Properties::magstripeEnabled() const { return internal_.cardDataInputCapability & kCardInputMagstripe; }

bool Properties::contactlessEnabled() const { return internal_.cardDataInputCapability & kCardInputContactless; }

// The stored number is a set of the same card input flags as the input capability, which lets one
// setting answer for chip, swipe and contactless.
bool Properties::iccRefundSignatureCheckRequired() const {
  return internal_.refundSignatureCheckRequired & kCardInputChip;
}

bool Properties::swipeRefundSignatureCheckRequired() const {
  return internal_.refundSignatureCheckRequired & kCardInputMagstripe;
}

bool Properties::contactlessRefundSignatureCheckRequired() const {
  return internal_.refundSignatureCheckRequired & kCardInputContactless;
}

// Uses the two stored flags, whereas the constraint checks below ask the local properties about
// tipping.
TippingMode Properties::isGratuitySupportAvailable() const {
  return tippingMode(isOnDeviceTippingSupported(), isEndOfDayTippingSupported());
}

// The digit is a sum: 2 for tipping on the device plus 1 for refunds without cardholder
// verification, so both together give "3".
std::string_view Properties::additionalConstraintChecksIcc() const {
  if (tipsOnDevice()) return noCvmRefundsSupported() ? "3" : "2";
  return noCvmRefundsSupported() ? "1" : "0";
}

// Refunds without cardholder verification have no part here, and tipping counts 1, not 2 as for
// chip cards.
std::string_view Properties::additionalConstraintChecksSwipe() const { return tipsOnDevice() ? "1" : "0"; }

std::int64_t Properties::USCommonDebitMode() const {
  const auto mode = internal_.usCommonDebitMode;
  // Any other stored number reads as 0, so callers need to handle just three values.
  return mode == 1 || mode == 2 ? mode : 0;
}

std::string_view Properties::getPinPadType() const {
  if (PinPadUtils::isMelvoPinPad(pinpadName())) {
    // `setPinpadName` clears this information when the selection changes, so a Melvo PIN pad
    // counts as M010 until its model is known.
    return getPoiInformation() && getPoiInformation()->model == "M007" ? PinPadTypeMelvoM007 : PinPadTypeMelvoM010;
  }
  if (PinPadUtils::isThyronPinPad(pinpadName())) return PinPadTypeThyron;
  // The last resort for names that match neither family, where only the local setting separates
  // the two Datecs types.
  return DeraReviMobileLocalProperties::sharedInstance().contactlessDevice() ? PinPadTypeDatecsCtls : PinPadTypeDatecs;
}

bool Properties::isTransactionHistorySupported() const { return soapUsername() && soapPassword(); }

bool Properties::isTransactionHistorySetUp() const {
  const auto& username = liveMode() ? liveVovEZAUsername() : testVovEZAUsername();
  const auto& password = liveMode() ? liveVovEZAPassword() : testVovEZAPassword();
  // The service user's name and password need only be present, but those of the web user must also
  // pass `hasText`, and only the current mode's pair counts.
  return isTransactionHistorySupported() && hasText(username) && hasText(password);
}

}  // namespace tessaro::derarevi
