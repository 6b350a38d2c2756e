// The card that a payment is made with: swiped, keyed, or known to the gateway.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "tessaro/corvaflint/peer_names.h"
#include "tessaro/corvaflint/rest/card_components.h"
#include "tessaro/corvaflint/rest/charge.h"

namespace tessaro::corvaflint {

// The keys of a swipe dictionary. Any entry may be missing or null.
inline constexpr std::string_view kCardNumber = "CardNumber";
inline constexpr std::string_view kCardName = "CardName";
inline constexpr std::string_view kCardExpMonth = "CardExpMonth";
inline constexpr std::string_view kCardExpYear = "CardExpYear";
inline constexpr std::string_view kCardData = "CardData";
inline constexpr std::string_view kCardFallback = "CardFallback";
inline constexpr std::string_view kReaderType = "ReaderType";

/// It belongs to the main loop. A request holds the card until its reply, so the card must be in a `shared_ptr`.
class CFTCard : public std::enable_shared_from_this<CFTCard> {
 public:
  using Text = std::optional<std::string>;

  static std::shared_ptr<CFTCard> initWithSwipeDictionary(const Value& swipe);
  static std::shared_ptr<CFTCard> initWithUnencryptedNumber(Text number, std::uint64_t expMonth, std::uint64_t expYear,
                                                            Text CVV, Text zip);
  /// Null for bytes that are no archive.
  static std::shared_ptr<CFTCard> initWithCoder(ByteView archive);
  /// Holds a keyed number and CVV in the clear, so do not store it as it is.
  Bytes encodeWithCoder() const;
  /// Like the archive, it leaves `vaultID` out.
  std::shared_ptr<CFTCard> copyWithZone() const;
  /// By the swipe data if this card has any, else by the keyed numbers.
  bool isEqualToCard(const CFTCard* other) const;

  // Of the number as it was typed or reported, blanks included.
  Text first6() const;
  Text last4() const;
  std::string cardTypeString() const;
  /// From the gateway's name for a brand.
  static CFTCardType calculateCardType(const Text& gatewayName);

  /// Swipe data passes unchecked.
  bool isLuhnValidString() const;
  std::optional<Error> validateCardForProcessing() const;

  std::string encryptedDataToString() const;
  /// The body of a charge.
  Value decryptParameterDictionary(const Value& parameters, const Text& vault) const;
  /// The body of a request to tokenise or vault.
  Value tokenParams() const;
  /// The keyed values, each encrypted under the DER-encoded certificate.
  std::optional<Value::Map> dictionaryData(ByteView certificate) const;

  /// `parameters` may hold "amount" and "service_fee" (each a `Decimal` of major units), "description",
  /// "customer_id", "currency", "merchant_id", "metadata" and "callback_url". Nothing is checked before sending.
  void chargeCardWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure);
  void authorizeCardWithParameters(const Value& parameters, ChargeHandler success, FailureHandler failure);
  static void chargeVaultID(const std::string& vault, const Value& parameters, ChargeHandler success,
                            FailureHandler failure);
  /// Sets `cardToken`.
  void tokenizeCardWithSuccess(SuccessHandler success, FailureHandler failure);
  /// Sets `vaultID`.
  void vaultCardWithSuccess(SuccessHandler success, FailureHandler failure);

  Text unencryptedKeyedCardNumber;
  Text unencryptedKeyedCardCVV;
  Text unencryptedKeyedCardZip;
  /// As the reader reports it, which is normally masked.
  Text encryptedSwipedCardNumber;
  /// Bytes, text, or null.
  Value encryptedSwipeData;
  CFTCardType cardType = CFTCardType::visa;
  ReaderCode readerType = ReaderCode::none;
  Text name;
  Text cardToken;
  Text vaultID;
  Text expirationMonth;
  Text expirationYear;
  /// The swipe followed failed reads of the chip.
  bool isFallback = false;

 private:
  std::string number() const;
  bool hasSwipeData() const { return !encryptedSwipeData.isNull(); }
  std::function<void(const CFTCharge&, const Value&)> learningBrand(ChargeHandler success);
  void storeAtGateway(std::string_view endpoint, std::string_view replyKey, Text CFTCard::*field,
                      SuccessHandler success, FailureHandler failure);
};

}  // namespace tessaro::corvaflint
