/*
 * Reads the merchant accounts from XML and picks the one to use for a payment. buildInstance runs
 * the parser and takes over its list; the searches then return pointers into that list, which hold
 * only as long as the accounts stay in place. Choosing goes from strict to loose: an account that
 * fits method, card and currency, then one that fits by its schemes, then the first one. The
 * document's order matters, because the first match wins and some searches look only at an
 * account's first scheme.
 */
#include "tessaro/derarevi/model/merchant_accounts.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/model/utils.h"
#include "tessaro/platform/documents/xml_reader.h"

namespace tessaro::derarevi {
namespace {

// Start tags store attributes, text is gathered as it comes, and the work is done at the end tag,
// when an element's text is complete. Attributes belong to the latest start tag, so the elements
// read here must not rely on theirs after a child element has begun.
class MerchantAccountXmlParser : public platform::XmlHandler {
 public:
  std::vector<TmsMerchantAccount> accounts;

 private:
  void startElement(std::string_view name, const platform::XmlAttributes& attributes) override {
    attributes_.clear();
    for (const auto attribute : {"id", "ref", "number", "alternative-number", "category-code", "code", "type",
                                 "numeric-code", "char-code", "exponent", "symbol"}) {
      if (const auto value = attributes.find(attribute)) attributes_.emplace(attribute, *value);
    }
    if (name == "MerchantAccount") open_.emplace();
  }

  // Appended, not assigned, because an XML parser may deliver one text in several pieces.
  void characters(std::string_view text) override { text_ += text; }

  void endElement(std::string_view name) override {
    if (name == "MerchantAccount") {
      finishAccount();
    } else if (open_) {
      readDetails(name, *open_);
      readListEntry(name, *open_);
    } else if (!accounts.empty()) {
      // Schemes, types and currencies behind an account's end tag still belong to it.
      readListEntry(name, accounts.back());
    }
    attributes_.clear();
    text_.clear();
  }

  void finishAccount() {
    if (open_) accounts.push_back(std::move(*open_));
    // A moved-from optional still holds a value. Without the reset, elements behind the end tag
    // would go into that leftover and not into the finished account.
    open_.reset();
  }

  // These are single values, so a repeated element replaces the earlier one, whereas readListEntry
  // appends.
  void readDetails(std::string_view name, TmsMerchantAccount& account) const {
    if (name == "Merchant") {
      account.merchantDetails = {text_,
                                 attribute("id"),
                                 attribute("ref"),
                                 attribute("number"),
                                 attribute("alternative-number"),
                                 attribute("category-code")};
    } else if (name == "Acquirer") {
      account.acquirerDetails = {text_, attribute("id"), attribute("code")};
    } else if (name == "Provider") {
      account.providerDetails = {text_, attribute("id")};
    }
  }

  void readListEntry(std::string_view name, TmsMerchantAccount& account) const {
    if (name == "TransactionType") {
      account.merchantTransactionTypes.push_back({text_, number("id")});
    } else if (name == "CardScheme") {
      // An unknown number leaves a null scheme pointer, yet the entry is kept and counts towards
      // the size of the list.
      account.merchantCardSchemes.push_back({text_, number("type"), CCCardSchemeID::cardSchemeIdForInt(number("id"))});
    } else if (name == "Currency") {
      account.merchantCurrencies.emplace_back(attributes_);
    }
  }

  // Keeps an absent attribute apart from one that is present but empty.
  OptionalText attribute(std::string_view name) const {
    const auto found = attributes_.find(name);
    return found == attributes_.end() ? OptionalText{} : found->second;
  }

  std::int64_t number(std::string_view name) const { return leadingInteger(orEmpty(attribute(name))); }

  std::optional<TmsMerchantAccount> open_;
  std::map<std::string, std::string, std::less<>> attributes_;
  std::string text_;
};

// Compares addresses, which works because each scheme is a single object. The result points into
// the account's own list.
const MerchantCardScheme* findScheme(const TmsMerchantAccount& account, const CCCardSchemeID* scheme) {
  const auto found = std::ranges::find(account.merchantCardSchemes, scheme, &MerchantCardScheme::cardSchemeId);
  return found == account.merchantCardSchemes.end() ? nullptr : &*found;
}

bool startsWithScheme(const TmsMerchantAccount& account, const CCCardSchemeID* scheme) {
  return !account.merchantCardSchemes.empty() && account.merchantCardSchemes.front().cardSchemeId == scheme;
}

bool isForCards(const MerchantCardScheme& scheme) {
  return scheme.cardSchemeId != CCCardSchemeID::Cash() && scheme.cardSchemeId != CCCardSchemeID::Cheque();
}

bool takesCard(const TmsMerchantAccount& account, OptionalTextView aid, OptionalTextView pan) {
  // The application identifier is tried first; the card number is used only if that finds no
  // scheme of this account.
  if (hasText(aid) && account.hasCardSchemeForAID(*aid)) return true;
  // The size test also guarantees that pan has a value before it is dereferenced.
  // "541333******1234" shows its issuer; a number that begins with six asterisks does not.
  const bool showsIssuer = orEmpty(pan).size() > kIinLength && !pan->starts_with("******");
  return showsIssuer && account.hasCardSchemeForIin(*pan);
}

template <typename Predicate>
const TmsMerchantAccount* findAccount(const std::vector<TmsMerchantAccount>& accounts, Predicate matches) {
  const auto found = std::ranges::find_if(accounts, matches);
  return found == accounts.end() ? nullptr : &*found;
}

}  // namespace

bool TmsMerchantAccount::hasCardSchemeForAID(std::string_view aid) const {
  return findScheme(*this, CCCardSchemeID::cardSchemeIdForAid(aid)) != nullptr;
}

const MerchantCardScheme* TmsMerchantAccount::getCardSchemeForIin(std::string_view iin) const {
  return findScheme(*this, CCCardSchemeID::cardSchemeIdForIin(iin));
}

std::optional<TmsMerchantAccounts> TmsMerchantAccounts::buildInstance(std::string_view document) {
  MerchantAccountXmlParser parser;
  // A document that cannot be parsed gives no instance, even if some accounts had already been
  // read.
  if (!platform::parseXmlText(document, parser)) return std::nullopt;
  TmsMerchantAccounts instance;
  instance.accounts_ = std::move(parser.accounts);
  return instance;
}

CurrenciesByPaymentMethod TmsMerchantAccounts::availableCurrencies() const {
  CurrenciesByPaymentMethod available;
  for (const auto method : {kCEMPaymentMethodCard, kCEMPaymentMethodCash, kCEMPaymentMethodCheque}) {
    // Keyed by character code, so a currency that several accounts share appears once, with the
    // details of the last account, and the list comes out sorted by code.
    std::map<std::string, Currency> byCode;
    for (const auto& account : accounts_) {
      if (!isMerchantAccountValidForPaymentMethod(method, account)) continue;
      for (const auto& currency : account.merchantCurrencies) byCode[currency.charCode] = currency;
    }
    // Indexing creates the entry even when no account takes the method, which keeps the promise
    // that all three are present.
    auto& currencies = available[method];
    for (auto& [code, currency] : byCode) currencies.push_back(std::move(currency));
  }
  return available;
}

const TmsMerchantAccount* TmsMerchantAccounts::findMerchantAccountByPaymentMethod(
    std::string_view paymentMethod, const std::optional<Currency>& currency, OptionalTextView aid,
    OptionalTextView pan) const {
  const auto* exact = findAccount(accounts_, [&](const TmsMerchantAccount& account) {
    // The card is looked at only for card payments. The currency must be tested before it is
    // dereferenced; without one there is no exact match and the fallback decides.
    return isMerchantAccountValidForPaymentMethod(paymentMethod, account) &&
           (paymentMethod != kCEMPaymentMethodCard || takesCard(account, aid, pan)) && currency &&
           Utils::findCurrency(currency->charCode, account.merchantCurrencies);
  });
  // The fallback ignores currency and card, so callers can get an account that does not offer the
  // currency they asked for.
  return exact ? exact : findFirstMatchMerchantAccountForPaymentMethod(paymentMethod);
}

const TmsMerchantAccount* TmsMerchantAccounts::findFirstMatchMerchantAccountForPaymentMethod(
    std::string_view paymentMethod) const {
  const TmsMerchantAccount* match = nullptr;
  if (paymentMethod == kCEMPaymentMethodCard) match = findBestMatchMerchantAccountForCardPaymentMethod();
  if (paymentMethod == kCEMPaymentMethodCash) match = findMerchantAccountForCardScheme(CCCardSchemeID::Cash());
  if (paymentMethod == kCEMPaymentMethodCheque) match = findMerchantAccountForCardScheme(CCCardSchemeID::Cheque());
  // The condition is "match or no accounts", so null comes back only when the list is empty. An
  // unknown payment method gets the first account.
  return match || accounts_.empty() ? match : &accounts_.front();
}

// Makes two passes over the list. With a first account that has only Amex and a second that starts
// with Visa, the second is chosen; the Amex account would be found only if no account started with
// MasterCard or Visa.
const TmsMerchantAccount* TmsMerchantAccounts::findBestMatchMerchantAccountForCardPaymentMethod() const {
  const auto* major = findAccount(accounts_, [](const TmsMerchantAccount& account) {
    return startsWithScheme(account, CCCardSchemeID::MasterCard()) || startsWithScheme(account, CCCardSchemeID::Visa());
  });
  if (major) return major;
  return findAccount(accounts_, [](const TmsMerchantAccount& account) {
    return std::ranges::any_of(account.merchantCardSchemes, isForCards);
  });
}

// Looks at the first scheme only, so an account listing Visa and then Cash is not found for cash
// here, though isMerchantAccountValidForPaymentMethod accepts it.
const TmsMerchantAccount* TmsMerchantAccounts::findMerchantAccountForCardScheme(const CCCardSchemeID* scheme) const {
  return findAccount(accounts_, [&](const TmsMerchantAccount& account) { return startsWithScheme(account, scheme); });
}

bool TmsMerchantAccounts::isMerchantAccountValidForPaymentMethod(std::string_view paymentMethod,
                                                                 const TmsMerchantAccount& account) {
  const bool hasCash = findScheme(account, CCCardSchemeID::Cash()) != nullptr;
  const bool hasCheque = findScheme(account, CCCardSchemeID::Cheque()) != nullptr;
  if (paymentMethod == kCEMPaymentMethodCash) return hasCash;
  if (paymentMethod == kCEMPaymentMethodCheque) return hasCheque;
  // The two flags count as 0 or 1, so cards are taken if schemes remain beyond cash and cheque.
  // Visa with Cash gives 2 > 1 and passes; Cash with Cheque gives 2 > 2 and fails, as does an
  // empty list. This counts on cash and cheque being listed once at most.
  return paymentMethod == kCEMPaymentMethodCard && std::ssize(account.merchantCardSchemes) > hasCash + hasCheque;
}

}  // namespace tessaro::derarevi
