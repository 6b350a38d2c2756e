/*
 * Derives the amounts, masked card numbers and merchant account of a transaction from its stored
 * fields. Nothing is cached, so each call reflects the fields and properties of that moment.
 * Amounts kept as text are first read as minor units and then written with the currency's
 * exponent. The account lookup depends on the masked card number, and the merchant identifier on
 * that lookup.
 */
#include "tessaro/derarevi/model/transaction_details.h"

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {
namespace {

std::int64_t minorUnits(const OptionalText& amount) { return leadingInteger(orEmpty(amount)); }

// Without a currency there are no decimals: 1029 is shown as "1029", where an exponent of 2 gives
// "10.29".
std::uint64_t exponentOf(const std::optional<Currency>& currency) { return currency ? currency->exponent : 0; }

// Whatever is neither cash nor cheque counts as card, even noCardData.
std::string_view paymentMethodOf(TransactionDetails::ProcessType processType) {
  if (processType == TransactionDetails::ProcessType::cash) return kCEMPaymentMethodCash;
  if (processType == TransactionDetails::ProcessType::cheque) return kCEMPaymentMethodCheque;
  return kCEMPaymentMethodCard;
}

}  // namespace

// Empty text is stored as absent because the masking only tests whether iccPan is present. An
// empty text kept here would hide maskPan.
void TransactionDetails::setIccPan(OptionalTextView pan) { iccPan = hasText(pan) ? OptionalText(pan) : std::nullopt; }

std::string TransactionDetails::getAmountMajor(std::int64_t minorAmount, std::uint64_t exponent) {
  return Utils::minorAmountToString(minorAmount, exponent);
}

std::string TransactionDetails::getGratuityAmountMajor() const {
  return getAmountMajor(gratuity, exponentOf(currency));
}

std::string TransactionDetails::getTotalAmountMajor() const {
  return TransactionUtils::getTotalAmountMajor(minorUnits(amount), gratuity, exponentOf(currency));
}

std::string TransactionDetails::getTotalAmountMinor() const {
  return TransactionUtils::getTotalAmountMinor(minorUnits(amount), gratuity);
}

std::string TransactionDetails::getAmountPartiallyAuthorisedMajor() const {
  return getAmountMajor(minorUnits(amountPartiallyAuthorised), exponentOf(currency));
}

std::string TransactionDetails::getAvailableOfflineSpendingAmountMajor() const {
  return getAmountMajor(minorUnits(availableOfflineSpendingAmountMinor), exponentOf(currency));
}

OptionalText TransactionDetails::getMaskPanStartingDigitsNotMask(std::size_t count) const {
  return TransactionUtils::getMaskedPan(iccPan ? iccPan : maskPan, count);
}

OptionalText TransactionDetails::getFullMaskPan() const { return getMaskPanStartingDigitsNotMask(kIinLength); }

OptionalText TransactionDetails::getPan() const { return getMaskPanStartingDigitsNotMask(0); }

std::optional<TmsMerchantAccount> TransactionDetails::getMerchantAccount() const {
  const auto accounts = DeraReviMobilePropertiesImpl().merchantAccounts();
  if (!accounts) return std::nullopt;
  // The result is a pointer, while `accounts` is local to this call, so the account is returned as
  // a copy.
  const auto* account = accounts->findMerchantAccountByPaymentMethod(paymentMethodOf(processType), currency,
                                                                     applicationIdentifier, getFullMaskPan());
  if (!account) return std::nullopt;
  return *account;
}

OptionalText TransactionDetails::getMerchantIdentifier() const {
  const auto account = getMerchantAccount();
  // An account without merchant details gives nothing, just like a failed lookup.
  if (!account || !account->merchantDetails) return std::nullopt;
  return account->merchantDetails->merchantIdentifier;
}

}  // namespace tessaro::derarevi
