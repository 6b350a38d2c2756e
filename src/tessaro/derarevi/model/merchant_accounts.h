// The merchant's accounts, and which of them serves a payment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/currency.h"
#include "tessaro/derarevi/model/optional_text.h"

namespace tessaro::derarevi {

// Names and labels are not trimmed: they hold all text since the end tag before them.

struct MerchantDetails {
  std::string merchantName;
  OptionalText merchantGuid;
  OptionalText merchantReferrance;
  OptionalText merchantIdentifier;
  OptionalText merchantIdentifierAlt;
  OptionalText merchantCategoryCode;
};

struct AcquirerDetails {
  std::string acquirerName;
  OptionalText acquirerGuid;
  OptionalText acquirerCode;
};

struct ProviderDetails {
  std::string providerName;
  OptionalText providerGuid;
};

struct MerchantTransactionType {
  std::string label;
  std::int64_t transactionTypeId = 0;
};

struct MerchantCardScheme {
  std::string label;
  std::int64_t type = 0;
  const CCCardSchemeID* cardSchemeId = nullptr;
};

/// A scheme that the library does not know matches every card whose scheme it does not know either.
struct TmsMerchantAccount {
  bool hasCardSchemeForAID(std::string_view aid) const;
  const MerchantCardScheme* getCardSchemeForIin(std::string_view iin) const;
  bool hasCardSchemeForIin(std::string_view iin) const { return getCardSchemeForIin(iin) != nullptr; }

  std::optional<MerchantDetails> merchantDetails;
  std::optional<AcquirerDetails> acquirerDetails;
  std::optional<ProviderDetails> providerDetails;
  std::vector<MerchantCardScheme> merchantCardSchemes;
  std::vector<MerchantTransactionType> merchantTransactionTypes;
  std::vector<Currency> merchantCurrencies;
};

/// The lookups give a pointer into this object, or null.
class TmsMerchantAccounts {
 public:
  /// Nothing for a document that is not well-formed.
  static std::optional<TmsMerchantAccounts> buildInstance(std::string_view document);

  /// In document order.
  const std::vector<TmsMerchantAccount>& merchantAccounts() const { return accounts_; }
  CurrenciesByPaymentMethod availableCurrencies() const;

  /// The first account that takes the method, the card and the currency. Failing that it falls back to
  /// `findFirstMatchMerchantAccountForPaymentMethod`, whose answer may take none of them.
  const TmsMerchantAccount* findMerchantAccountByPaymentMethod(std::string_view paymentMethod,
                                                               const std::optional<Currency>& currency,
                                                               OptionalTextView aid, OptionalTextView pan) const;
  const TmsMerchantAccount* findFirstMatchMerchantAccountForPaymentMethod(std::string_view paymentMethod) const;
  const TmsMerchantAccount* findBestMatchMerchantAccountForCardPaymentMethod() const;
  /// Looks only at each account's first scheme.
  const TmsMerchantAccount* findMerchantAccountForCardScheme(const CCCardSchemeID* scheme) const;
  static bool isMerchantAccountValidForPaymentMethod(std::string_view paymentMethod, const TmsMerchantAccount& account);

 private:
  std::vector<TmsMerchantAccount> accounts_;
};

}  // namespace tessaro::derarevi
