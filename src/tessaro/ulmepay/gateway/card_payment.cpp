/*
 * Fills a card's fields from a swipe, checks them, and sends a sale whose answer goes to the
 * delegate. The parser does its work once, in its constructor, and judges the number by length,
 * check digit and range; the payment helper tests the check digit alone and keeps the outcome as a
 * message. Sending uses the separately filled `holdTransInfoDict`, not the card fields.
 */
#include "tessaro/ulmepay/gateway/card_payment.h"

#include "tessaro/core/checksum.h"
#include "tessaro/core/utf8.h"
#include "tessaro/ulmepay/gateway/service.h"

namespace tessaro::ulmepay {

bool CreditCard::readSwipe(std::string_view text) {
  // A stray few characters, unlike an empty or a broken swipe, leave the previous card in place.
  if (!text.empty() && utf8::length(text) < kShortestTrack) return false;
  const std::optional<Swipe> swipe = parseSwipe(text);
  // A failed parse stores empty strings rather than no value, so nothing of the previous card
  // remains.
  creditCardNumber = swipe ? swipe->number : "";
  creditCardHolderName = swipe ? swipe->holderName : "";
  creditCardExpDate = swipe ? swipe->expiry : "";
  return swipe.has_value();
}

TenderStationMWCCParser::TenderStationMWCCParser(std::string_view magSwipe) {
  // After a true result the number and date both hold values, which the lines below rely on.
  if (!readSwipe(magSwipe)) return;
  isValidExp = verifyExpDate(*creditCardExpDate);
  cardType = calCardType(*creditCardNumber);
  isValidCard = cardType > CardType::none;
}

bool TenderStationCreditCardPayment::verifyCreditCard(std::string_view number) {
  // Stops at the first character that is no digit: of "4111-1111" it checks "4111", and text that
  // begins otherwise is invalid.
  const std::string_view digits = number.substr(0, number.find_first_not_of("0123456789"));
  const bool isValid = !digits.empty() && passesLuhn(digits);
  getCCVerifyMsg = isValid ? validCardMsg : invalidCardMsg;
  return isValid;
}

bool TenderStationCreditCardPayment::verifyExpDate(std::string_view date) {
  getExpDateVerifyMsg = expiryMessage(date);
  return getExpDateVerifyMsg == validExpDate;
}

void TenderStationCreditCardPayment::parseMagswipeData(std::string_view text) {
  // Cleared first, so that an unreadable swipe does not keep the verdict on an earlier date. The
  // two messages do stay as they were.
  isValidExp = false;
  if (!readSwipe(text)) return;
  isValidExp = verifyExpDate(*creditCardExpDate);
  verifyCreditCard(*creditCardNumber);
}

void TenderStationCreditCardPayment::processCCPayment() {
  // Empty unless a `shared_ptr` owns this object. The callback holds the pointer, which keeps the
  // object alive until the answer comes.
  const auto self = weak_from_this().lock();
  if (!holdTransInfoDict || !self) {
    getProcessCCFailMsg = "Unexpected error..";
    return;
  }
  FormRequest& request = *holdTransInfoDict;
  if (isCardSwipe) {
    const bool isChip = holdTransCardPaymentType == kChipPayment;
    // Both fields are set, one of them to nothing, because the request stays in this object and
    // may hold the other kind from an earlier sale.
    request["iccdata"] = isChip ? magStripData : "";
    request["magstripe"] = isChip ? "" : "enc://" + magStripData;
  }
  request["magsupport"] = "yes";
  request["software"] = softwareText(libraryString);
  TenderStationUesoapService().runTransactionAsync(
      request, [self](const TenderStationTransactionResponse& response) { self->runTransactionComplete(response); });
}

void TenderStationCreditCardPayment::runTransactionComplete(const TenderStationTransactionResponse& response) const {
  const auto receiver = delegate.lock();
  if (!receiver) return;
  try {
    receiver->finishProcessingPayment(response);
  } catch (const std::exception&) {
    // An exception from this second call is not caught here.
    receiver->finishProcessingPayment(std::nullopt);
  }
}

}  // namespace tessaro::ulmepay
