/*
 * Builds cards from swipes, keyed numbers and archives, and sends them to the gateway to be
 * charged, authorised, tokenised or vaulted. Charges and authorisations take their body from
 * decryptParameterDictionary and go through postForCharge; tokenising and vaulting take theirs
 * from tokenParams and share storeAtGateway, which validates the card first. Replies write back
 * into the card: the brand after a charge or authorisation, the token or vault handle after
 * storing. The tables at the top tie text keys to card members, so that the loops below need no
 * code per field.
 */
#include "tessaro/corvaflint/rest/card.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "tessaro/core/checksum.h"
#include "tessaro/core/encoding.h"
#include "tessaro/corvaflint/rest/api_resource.h"
#include "tessaro/corvaflint/rest/charge_request.h"
#include "tessaro/corvaflint/rest/encryption.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/platform/documents/archive.h"

namespace tessaro::corvaflint {
namespace {

// The gateway name is what calculateCardType searches for in replies, and the display name is what
// cardTypeString returns. A brand needs a row here for either to know it.
struct Brand {
  CFTCardType type;
  std::string_view gatewayName;
  std::string_view displayName;
};
constexpr std::array kBrands{
    Brand{CFTCardType::visa, "visa", "Visa"},
    Brand{CFTCardType::masterCard, "master_card", "MasterCard"},
    Brand{CFTCardType::amex, "amex", "American Express"},
    Brand{CFTCardType::discover, "discover", "Discover"},
    Brand{CFTCardType::jcb, "jcb", "JCB"},
    Brand{CFTCardType::dinersClub, "diners_club", "Diners Club"},
};

// The pointer to member lets one loop read or write the named field of whichever card it is given.
struct TextField {
  std::string_view key;
  CFTCard::Text CFTCard::*member;
};
// Used by both encodeWithCoder and initWithCoder, which keeps them in step. The keys are part of
// the stored format: after a change of key, the field is no longer found in older archives.
constexpr std::array kArchivedTexts{
    TextField{"name", &CFTCard::name},
    TextField{"encryptedSwipedCardNumber", &CFTCard::encryptedSwipedCardNumber},
    TextField{"cardToken", &CFTCard::cardToken},
    TextField{"unencryptedKeyedCardNumber", &CFTCard::unencryptedKeyedCardNumber},
    TextField{"unencryptedKeyedCardCVV", &CFTCard::unencryptedKeyedCardCVV},
    TextField{"unencryptedKeyedCardZip", &CFTCard::unencryptedKeyedCardZip},
    TextField{"expirationMonth", &CFTCard::expirationMonth},
    TextField{"expirationYear", &CFTCard::expirationYear},
};
// These keys are the ones in the result of dictionaryData. The zip code is not among them, so it
// is not part of that result.
constexpr std::array kEncryptedTexts{
    TextField{"CFTKeyedCardNumber", &CFTCard::unencryptedKeyedCardNumber},
    TextField{"CFTKeyedCVV", &CFTCard::unencryptedKeyedCardCVV},
    TextField{"CFTKeyedExpMonth", &CFTCard::expirationMonth},
    TextField{"CFTKeyedExpYear", &CFTCard::expirationYear},
};

CFTCardType brandOf(const CFTCard::Text& number) { return CFTCardNumber(number.value_or("")).cardType(); }

/// The gateway expects a blank after every fourth byte.
std::string groupedHex(ByteView bytes) {
  constexpr std::size_t kGroup = 4;
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); i += kGroup) {
    if (i > 0) text += ' ';
    // The last group may be short: six bytes 01 to 06 give "01020304 0506".
    text += toHexLower(bytes.subspan(i, std::min(kGroup, bytes.size() - i)));
  }
  return text;
}

// Shared by the charge body and the token body. A missing value stays in the map as null instead
// of being left out.
Value keyedValues(const CFTCard& card) {
  return Value::Map{{"number", valueOrNull(card.unencryptedKeyedCardNumber)},
                    {"exp_month", valueOrNull(card.expirationMonth)},
                    {"exp_year", valueOrNull(card.expirationYear)},
                    {"cvv", valueOrNull(card.unencryptedKeyedCardCVV)}};
}

}  // namespace

std::shared_ptr<CFTCard> CFTCard::initWithSwipeDictionary(const Value& swipe) {
  auto card = std::make_shared<CFTCard>();
  card->encryptedSwipedCardNumber = swipe[kCardNumber].text();
  // Reads the number set on the line before, so the order matters. The brand is worked out from
  // the number as the reader reported it, masked or not.
  card->cardType = brandOf(card->encryptedSwipedCardNumber);
  card->name = swipe[kCardName].text();
  card->encryptedSwipeData = swipe[kCardData];
  // The flag may be a boolean or an integer: true and 1 both count as a fallback, and a missing
  // entry does not.
  card->isFallback = swipe[kCardFallback].boolean().value_or(swipe[kCardFallback].integer().value_or(0) != 0);
  card->expirationMonth = swipe[kCardExpMonth].text();
  card->expirationYear = swipe[kCardExpYear].text();
  card->readerType = static_cast<ReaderCode>(swipe[kReaderType].integer().value_or(0));
  return card;
}

std::shared_ptr<CFTCard> CFTCard::initWithUnencryptedNumber(Text number, std::uint64_t expMonth, std::uint64_t expYear,
                                                            Text CVV, Text zip) {
  auto card = std::make_shared<CFTCard>();
  // Must come before the number is moved into the card, or the brand would be worked out from a
  // moved-from string.
  card->cardType = brandOf(number);
  card->unencryptedKeyedCardNumber = std::move(number);
  card->unencryptedKeyedCardCVV = std::move(CVV);
  card->unencryptedKeyedCardZip = std::move(zip);
  // Both parts become text of the width that swipes use: month 3 gives "03" and year 2027 gives
  // "27". A year of one digit stays as it is.
  card->expirationMonth = fmt::format("{:02}", expMonth);
  const std::string year = std::to_string(expYear);
  card->expirationYear = lastCharacters(year, 2).value_or(year);
  return card;
}

std::shared_ptr<CFTCard> CFTCard::initWithCoder(ByteView archive) {
  const Value fields = platform::unarchive(archive).value_or(Value());
  // An archive whose top level is not a map is refused like bytes that cannot be unarchived.
  if (fields.map() == nullptr) return nullptr;
  auto card = std::make_shared<CFTCard>();
  for (const TextField& field : kArchivedTexts) (*card).*field.member = fields[field.key].text();
  card->cardType = static_cast<CFTCardType>(fields["cardType"].integer().value_or(0));
  card->encryptedSwipeData = fields["encryptedSwipeData"];
  card->isFallback = fields["isFallback"].boolean().value_or(false);
  card->readerType = static_cast<ReaderCode>(fields["readerType"].integer().value_or(0));
  return card;
}

// The two enums are stored as their numbers, so renumbering CFTCardType or ReaderCode would change
// the meaning of archives already written.
Bytes CFTCard::encodeWithCoder() const {
  Value fields = Value::Map{{"cardType", static_cast<std::uint64_t>(cardType)},
                            {"encryptedSwipeData", encryptedSwipeData},
                            {"isFallback", isFallback},
                            {"readerType", static_cast<std::uint64_t>(readerType)}};
  for (const TextField& field : kArchivedTexts) fields.set(field.key, valueOrNull(this->*field.member));
  return platform::archive(fields);
}

std::shared_ptr<CFTCard> CFTCard::copyWithZone() const {
  // The copy gets an owner of its own and shares none with this card. It keeps `cardToken`; only
  // the vault handle is cleared.
  auto copy = std::make_shared<CFTCard>(*this);
  copy->vaultID.reset();
  return copy;
}

bool CFTCard::isEqualToCard(const CFTCard* other) const {
  if (other == nullptr) return false;
  if (hasSwipeData()) return encryptedSwipeData == other->encryptedSwipeData;
  // Expiry, CVV and zip play no part. Two missing numbers compare equal.
  return unencryptedKeyedCardNumber == other->unencryptedKeyedCardNumber;
}

std::string CFTCard::number() const {
  // A keyed number wins over a swiped one, and a card with neither gives an empty string.
  return unencryptedKeyedCardNumber.value_or(encryptedSwipedCardNumber.value_or(""));
}
// A masked number keeps its asterisks: "4111********1111" gives "4111**" here and "1111" for
// last4.
CFTCard::Text CFTCard::first6() const { return firstCharacters(number(), 6); }
CFTCard::Text CFTCard::last4() const { return lastCharacters(number(), 4); }

std::string CFTCard::cardTypeString() const {
  const auto* brand = std::ranges::find(kBrands, cardType, &Brand::type);
  return std::string(brand != kBrands.end() ? brand->displayName : "Unknown");
}

CFTCardType CFTCard::calculateCardType(const Text& gatewayName) {
  printLog({"-[CFTCard calculateCardType:]"});
  // The match is exact, so "visa" is found and "Visa" is not. A missing name is searched for as an
  // empty string, matches no row and gives unknown.
  const auto* brand = std::ranges::find(kBrands, gatewayName.value_or(""), &Brand::gatewayName);
  return brand != kBrands.end() ? brand->type : CFTCardType::unknown;
}

bool CFTCard::isLuhnValidString() const {
  // A card with neither a keyed number nor swipe data fails, even if it has a token or a vault
  // handle.
  if (!unencryptedKeyedCardNumber && !hasSwipeData()) return false;
  // When a keyed number is present it is checked, with or without swipe data. Blanks are skipped,
  // so "4111 1111 1111 1111" passes.
  const bool passes = !unencryptedKeyedCardNumber || passesLuhn(*unencryptedKeyedCardNumber, NonDigit::isSkipped);
  printLog({"-[CFTCard isLuhnValidString]", " Returns ", yesOrNo(passes)});
  return passes;
}

std::optional<Error> CFTCard::validateCardForProcessing() const {
  // The number is checked before the session, so a bad number is reported first even when a
  // credential is missing too.
  if (!isLuhnValidString()) return kInvalidCardNumber.error();
  return CFTAPIResource::checkForErrors();
}

std::string CFTCard::encryptedDataToString() const {
  // Bytes, as the Shuttle gives them, are written as grouped hex. Text only loses its angle
  // brackets, so "<01020304 0506>" comes out in the same form. Null data gives an empty string.
  if (const Bytes* bytes = encryptedSwipeData.bytes()) return groupedHex(*bytes);
  std::string text = encryptedSwipeData.text().value_or("");
  std::erase_if(text, [](char c) { return c == '<' || c == '>'; });
  return text;
}

// Nothing is decrypted here: the method adds the amounts and the means of payment to what
// chargeBody makes of the parameters.
Value CFTCard::decryptParameterDictionary(const Value& parameters, const Text& vault) const {
  Value body = chargeBody(parameters);
  for (const std::string_view key : {"amount", "service_fee"}) {
    // A Decimal of 12.50 is sent as "1250". A missing amount or fee is sent as "0" and does not
    // stop the request.
    body.set(key, CFTAPIResource::extractCentsAsStringFromDictionary(parameters, key));
  }
  body.set("fallback", isFallback);
  // A vault handle replaces the card, so the method returns before any card data is put into the
  // body.
  if (vault) {
    body.set("vault", *vault);
    return body;
  }
  Value card = keyedValues(*this);
  card.set("reader_type", static_cast<std::uint64_t>(readerType));
  card.set("dip_data", nullptr);
  card.set("tap_data", nullptr);
  // For a card made from a swipe, the keyed number and CVV beside this are null, while the expiry
  // is filled in from the stripe.
  card.set("swipe_data", hasSwipeData() ? Value(encryptedDataToString()) : Value());
  card.set("zipcode", valueOrNull(unencryptedKeyedCardZip));
  body.set("card", std::move(card));
  return body;
}

Value CFTCard::tokenParams() const {
  const auto& session = CFTSessionManager::sharedInstance();
  // "card" changes its shape: one string for a swiped card, a map of values for a keyed one. Swipe
  // data takes precedence if the card has both.
  return Value::Map{{"key", session.apiToken()},
                    {"account_token", session.accountToken()},
                    {"encrypted_manual_entry", false},
                    {"card", hasSwipeData() ? Value(encryptedDataToString()) : keyedValues(*this)}};
}

std::optional<Value::Map> CFTCard::dictionaryData(ByteView certificate) const {
  const auto encryption = CFTEncryption::initWithKey(certificate);
  if (!encryption) return std::nullopt;
  Value::Map values;
  for (const TextField& field : kEncryptedTexts) {
    const Text& plain = this->*field.member;
    // Null stands both for a field the card lacks and for one that could not be encrypted, so a
    // caller has to check the entries it requires.
    values.emplace(field.key, plain ? valueOrNull(encryption->encryptToString(*plain)) : Value());
  }
  return values;
}

ChargeReplyHandler CFTCard::learningBrand(ChargeHandler success) {
  // The handler owns a reference that keeps the card alive until the reply. shared_from_this
  // throws if no shared_ptr owns the card.
  return [card = shared_from_this(), success = std::move(success)](const CFTCharge& charge, const Value& reply) {
    // Set before the caller's handler runs, so that handler already sees the new brand. A reply
    // without a card type resets the brand to unknown.
    card->cardType = calculateCardType(reply["card"]["card_type"].text());
    callIfGiven(success, charge);
  };
}

void CFTCard::chargeCardWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure) {
  constexpr std::string_view kName = "-[CFTCard chargeCardWithParameters:success:failure:]";
  printLog({kName});
  // Unlike storeAtGateway, this does not call validateCardForProcessing; a caller who wants the
  // Luhn and credential checks makes them beforehand.
  postForCharge(kName, "charges", decryptParameterDictionary(parameters, std::nullopt), ChargeKind::charge,
                learningBrand(std::move(success)), std::move(failure));
}

void CFTCard::authorizeCardWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure) {
  constexpr std::string_view kName = "-[CFTCard authorizeCardWithParameters:success:failure:]";
  printLog({kName});
  // Differs from a charge only in the endpoint, the kind and the name in the log.
  postForCharge(kName, "authorize", decryptParameterDictionary(parameters, std::nullopt), ChargeKind::other,
                learningBrand(std::move(success)), std::move(failure));
}

void CFTCard::chargeVaultID(const std::string& vault, const Value& parameters, ChargeHandler success,
                            FailureHandler failure) {
  constexpr std::string_view kName = "+[CFTCard chargeVaultID:withParameters:success:failure:]";
  printLog({kName});
  // The temporary card serves only to build the body, so it needs no shared_ptr. There is no card
  // object whose brand could be updated, hence the plain passingChargeTo.
  postForCharge(kName, "charges", CFTCard().decryptParameterDictionary(parameters, vault), ChargeKind::charge,
                passingChargeTo(std::move(success)), std::move(failure));
}

void CFTCard::tokenizeCardWithSuccess(SuccessHandler success, FailureHandler failure) {
  printLog({"-[CFTCard tokenizeCardWithSuccess:failure:]"});
  storeAtGateway("cards/tokenize", "token", &CFTCard::cardToken, std::move(success), std::move(failure));
}

void CFTCard::vaultCardWithSuccess(SuccessHandler success, FailureHandler failure) {
  printLog({"-[CFTCard vaultCardWithSuccess:failure:]"});
  storeAtGateway("cards/vault", "vault", &CFTCard::vaultID, std::move(success), std::move(failure));
}

void CFTCard::storeAtGateway(std::string_view endpoint, std::string_view replyKey, Text CFTCard::*field,
                             SuccessHandler success, FailureHandler failure) {
  // A card that fails the checks is reported at once, before this method returns, and nothing is
  // sent. Errors from the gateway arrive later on the main loop.
  if (const auto error = validateCardForProcessing()) return callIfGiven(failure, *error);
  // `failure` is copied into the first handler because passingErrorTo needs it as well. `replyKey`
  // is captured as a view, so its text must outlive the request; the callers here pass literals.
  CFTAPIResource::processRequestWithMethod(
      platform::HttpMethod::post, endpoint, tokenParams(),
      [card = shared_from_this(), replyKey, field, success = std::move(success), failure](const GatewayReply& reply) {
        const Text handle = reply.json[replyKey].text();
        // A success status without the expected handle counts as a failure, and the card keeps its
        // former value.
        if (!handle) return callIfGiven(failure, kBadResponse.error());
        (*card).*field = handle;
        // Runs after the handle is stored, so the caller can read it from the card right away.
        callIfGiven(success);
      },
      passingErrorTo(failure));
}

}  // namespace tessaro::corvaflint
