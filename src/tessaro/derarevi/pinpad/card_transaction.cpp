/*
 * Takes one card payment from reading the card to the record of its outcome. run() calls the steps
 * in order; a step returns whether the payment may go on and adds to the shared errors when it has
 * something to report. The card's data and the gateway's response are kept as members, so the card
 * must be read before the later steps, and a reversal needs an online approval. A notification,
 * confirmation or void that gets no answer is stored as an offline request.
 */
#include "tessaro/derarevi/pinpad/card_transaction.h"

#include "tessaro/core/encoding.h"
#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/derarevi/model/card_scheme.h"
#include "tessaro/derarevi/model/transaction_utils.h"
#include "tessaro/derarevi/offline/offline_utils.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {

namespace {

using Decision = ChipData::Decision;

// How the gateway's hashes are known to applications.
constexpr std::uint64_t kCardHashScope = 16;
constexpr std::uint64_t kCardHashSource = 1;

OptionalText textOf(const OptionalText& hex) {
  const auto bytes = hex ? fromHex(*hex) : std::nullopt;
  return bytes ? OptionalText(utf8::fromLatin1(*bytes)) : std::nullopt;
}

}  // namespace

OfflineAuthType getAuthType(NotificationAction action) {
  switch (action) {
    case NotificationAction::offline:
      return OfflineAuthType::offline;
    case NotificationAction::voiceReferral:
      return OfflineAuthType::voiceReferral;
    case NotificationAction::deferredAuthorisation:
      return OfflineAuthType::deferredAuth;
  }
  return OfflineAuthType::empty;
}

// The amount and the gateway are built from members, not from the moved parameters, so payment_
// and properties_ must be declared before amount_ and gateway_.
CardTransaction::CardTransaction(CardPayment payment, PropertiesSnapshot properties, ChipReader& reader,
                                 OperatorDesk& desk, PinPadHost& host)
    : payment_(std::move(payment)),
      amount_(std::to_string(payment_.amount)),
      properties_(std::move(properties)),
      gateway_(properties_),
      reader_(reader),
      desk_(desk),
      host_(host) {
  details_.amount = amount_;
  details_.currency = properties_->currency();
  details_.transactionType = payment_.type;
}

TransactionResultCallback CardTransaction::run() {
  progress(ProcessUpdate::startingTransaction);
  host_.startUpdatingLocation();

  bool approved = readCard();
  if (approved && chip_->decision == Decision::goOnline) approved = goOnline() && continueWithCard();
  // Reached with the card's approval but none from the gateway, either because it was not asked or
  // because it did not answer.
  if (approved && !isGatewayApproved() && !mayStayOffline()) approved = stopWith(makeError(LibraryError::noAnswer));
  approved = approved && checkSignature() && (isGatewayApproved() ? confirm() : approveOffline());
  // The gateway has approved but a later step failed, say on a rejected signature, so the approval
  // must be taken back.
  if (!approved && isGatewayApproved()) reverse();

  reader_.finish();
  // Copied after the reversal, which may add an error of its own.
  TransactionResultCallback record{.transactionErrorCodes = errors_};
  // Without card data there is nothing to record, and only the errors are returned. Location
  // updates stop after this, because the record takes the latest location.
  if (chip_) record.standaloneTransactionResult = conclude(approved);
  host_.stopUpdatingLocation();
  return record;
}

// The steps.

bool CardTransaction::readCard() {
  if (!details_.currency) return stopWith(makeError(LibraryError::noCurrency));
  auto chip = reader_.start(payment_, *details_.currency);
  if (!chip) return stopWith(chip.error());
  chip_ = std::move(*chip);
  // The card's own refusal adds no error, but its data is kept, so the result is a declined
  // transaction.
  return chip_->decision != Decision::decline;
}

bool CardTransaction::goOnline() {
  const auto xml = requestXml(gateway_.requests().authorisation(payment_, chip_->tags));
  if (!xml) return stopWith(xml.error());
  progress(ProcessUpdate::onlineAuthorisation);
  response_ = gateway_.performRequestWithRequestXml(*xml);
  if (response_->onlineResultCode == OnlineResult::voiceReferral) return referToBank();
  // A refusal or a missing answer still goes on, because the card has to be told of it.
  if (!response_->isApproved()) return true;
  details_.authCode = response_->authCode;
  // No amount in the response means that all of it was approved. If 3000 of 5000 is approved, this
  // stops without an error and run() reverses the approval.
  return !response_->amountOnlineApproved || parseInteger(*response_->amountOnlineApproved) == payment_.amount;
}

// Asks the operator for the bank's decision, tells the gateway, and rewrites the response as a
// plain approval or refusal, so that the card can be given an ordinary answer.
bool CardTransaction::referToBank() {
  progress(ProcessUpdate::voiceReferralStarted);
  const auto answer = desk_.ask(Question::voiceReferral, *properties_, [this] {
    host_.addCallback(
        VoiceReferralCallback{.phoneNumber = response_->referralTelephoneNumber.value_or(""),
                              .operatorPinRequired = properties_->isOperatorPinRequiredForVerification()});
  });
  progress(ProcessUpdate::voiceReferralCompleted);
  const bool accepted = accepts(answer);
  // A missing answer ends the payment without telling the gateway, whereas a no is still notified,
  // without an authorisation code.
  if (!answer) return false;

  details_.isVoiceReferral = true;
  if (accepted) details_.authCode = answer->authCode;
  const auto xml = requestXml(
      gateway_.requests().voiceReferralNotification(payment_, response_->deraReviReference, details_.authCode));
  if (!xml) return stopWith(xml.error());
  const RequestResponse notified = gateway_.performRequestWithRequestXml(*xml);
  // Only an unanswered notification is stored. A stored one counts as accepted below, and
  // confirm() then queues behind it.
  referralIsStored_ = notified.isUnanswered() && performNotification(xml, NotificationAction::voiceReferral);

  const bool approved = accepted && (notified.isApproved() || referralIsStored_);
  response_->onlineResultCode = approved ? OnlineResult::approved : OnlineResult::declined;
  response_->amountOnlineApproved = amount_;
  // A yes that did not go through keeps the notification's errors for continueWithCard() to
  // report; a no from the operator leaves none.
  response_->errors = accepted && !approved ? notified.errors : Errors{};
  // The gateway's response code still says "refer".
  std::erase_if(response_->iccTags,
                [](const CEXIccTag& tag) { return equalsIgnoringCase(orEmpty(tag.tag), kResponseCodeTag); });
  return true;
}

bool CardTransaction::continueWithCard() {
  const auto second = desk_.isCancelled() ? failWith(LibraryError::transactionTerminated)
                                          : reader_.proceed(continuationData(*response_));
  // The card's second answer is taken even after a refusal, so that the record shows its last
  // word. Empty tags leave the earlier ones in place.
  if (second) {
    chip_->decision = second->decision;
    if (!second->tags.empty()) chip_->tags = second->tags;
  }
  // The gateway's refusal stands, whatever the card makes of it.
  if (!response_->isApproved() && !response_->isUnanswered()) return stopWith(response_->errors);
  if (!second) return stopWith(second.error());
  if (chip_->decision == Decision::approve) return true;
  // The card did not approve. After an online approval this adds no error and run() reverses it;
  // without an answer, the failed request's errors are reported.
  return response_->isUnanswered() ? stopWith(response_->errors) : false;
}

bool CardTransaction::checkSignature() {
  if (!chip_->wantsSignature()) return true;
  progress(ProcessUpdate::signatureVerificationStarted);
  const auto details = detailsSoFar();
  // The details are published only while the question is open, and cleared however it ends.
  properties_->setLastSignatureTransactionDetails(details);
  const auto answer = desk_.ask(Question::signature, *properties_, [&] {
    host_.addCallback(SignatureCallback{
        .signatureCaptureSupported = properties_->signatureCaptureSupported(),
        .operatorPinRequired = properties_->isOperatorPinRequiredForVerification(),
        .signatureReceiptData = ReceiptData::getSignatureReceiptDataWithTransactionDetails(details, *properties_)});
  });
  properties_->setLastSignatureTransactionDetails(nullptr);
  progress(ProcessUpdate::signatureVerificationCompleted);
  // Taken whatever the verdict, and before confirm() or approveOffline(), which send the image
  // along.
  details_.signature = desk_.signature();
  // Completed means that an answer came, verified that it was a yes: a rejected signature is
  // completed but not verified.
  details_.signatureCompleted = answer.has_value();
  details_.signatureVerified = accepts(answer);
  return details_.signatureVerified;
}

bool CardTransaction::confirm() {
  const auto xml =
      requestXml(gateway_.requests().confirmation(response_->deraReviReference, chip_->tags, signatureProperties()));
  if (!xml) return stopWith(xml.error());
  // Behind a stored referral the confirmation waits its turn: the gateway would refuse it now.
  if (!referralIsStored_) {
    const RequestResponse confirmed = gateway_.performRequestWithRequestXml(*xml);
    if (confirmed.isConfirmed()) return true;
    // A refusal is final and leads to a reversal, while silence falls through to storing the
    // confirmation.
    if (!confirmed.isUnanswered()) return stopWith(confirmed.errors);
  }
  const auto stored = store(xml, getOfflineRequestTypeWithActionType(RequestType::conf));
  return stored || stopWith(stored.error());
}

bool CardTransaction::approveOffline() {
  details_.isOffline = true;
  const auto stored = performNotification(generateOfflineRequestXMLWithCEXTags(), NotificationAction::offline);
  return stored || stopWith(stored.error());
}

void CardTransaction::reverse() {
  // Stands when the void is accepted, or is unanswered but stored. A refusal or a failed store
  // changes it below.
  details_.state = TransactionDetails::State::reversed;
  const auto xml = requestXml(gateway_.requests().reversal(response_->deraReviReference, chip_->tags));
  if (xml) {
    const RequestResponse voided = gateway_.performRequestWithRequestXml(*xml);
    if (voided.isVoided()) return;
    if (!voided.isUnanswered()) details_.state = TransactionDetails::State::reversalNotAccepted;
  }
  // A refused void is kept too, so that it is tried again and in the end shown to the merchant as failed.
  if (const auto stored = store(xml, getOfflineRequestTypeWithActionType(RequestType::void_)); !stored) {
    details_.state = TransactionDetails::State::reversalNotAccepted;
    errors_.push_back(stored.error());
  }
}

bool CardTransaction::stopWith(const Error& error) {
  errors_.push_back(error);
  return false;
}

bool CardTransaction::stopWith(const Errors& errors) {
  errors_.insert(errors_.end(), errors.begin(), errors.end());
  return false;
}

// A plain no adds no error; a missing answer and running out of PIN retries do.
bool CardTransaction::accepts(const std::optional<OperatorAnswer>& answer) {
  if (!answer) return stopWith(makeError(LibraryError::transactionTerminated));
  if (answer->ranOutOfRetries) return stopWith(makeError(LibraryError::operatorPinWrong));
  return answer->isYes;
}

// Storing.

bool CardTransaction::mayStayOffline() const {
  return properties_->isOfflineProcessingSupported() && OfflineUtils::isAmount(amount_, properties_->emvFloorLimit()) &&
         isStorageAvailableForAmount(amount_);
}

bool CardTransaction::isStorageAvailableForAmount(std::string_view amount) const {
  return OfflineUtils::isStorageAvailableForAmount(amount).value_or(false);
}

Result<std::string> CardTransaction::generateOfflineRequestXMLWithCEXTags() {
  // One moment serves both the code and the notification, and the code is kept in the details so
  // that the record shows what was sent.
  const auto now = platform::wallTime();
  details_.authCode = OfflineUtils::generateAuthCodeWithDateTime(OfflineUtils::sdkStringFromDate(now), amount_,
                                                                 orEmpty(chip_->maskedPan));
  return requestXml(
      gateway_.requests().offlineNotification(payment_, chip_->tags, *details_.authCode, now, signatureProperties()));
}

Result<> CardTransaction::performNotification(const Result<std::string>& xml, NotificationAction action) const {
  // Offline and referral notifications share the plain sale or refund type; only the authorisation
  // type tells them apart.
  return store(xml, getOfflineRequestTypeWithActionType(RequestType::offline), getAuthType(action));
}

Result<> CardTransaction::store(const Result<std::string>& xml, std::string_view type, OfflineAuthType authType) const {
  if (!xml) return fail(xml.error());
  return gateway_.storeRequest(*xml, type, amount_, payment_.reference, authType);
}

std::string_view CardTransaction::getOfflineRequestTypeWithActionType(RequestType action) const {
  const bool isSale = payment_.type == TransactionDetails::Type::sale;
  if (action == RequestType::conf) return isSale ? CEMOfflineRequestTypeSaleConf : CEMOfflineRequestTypeRefundConf;
  if (action == RequestType::void_) return isSale ? CEMOfflineRequestTypeSaleVoid : CEMOfflineRequestTypeRefundVoid;
  return isSale ? CEMOfflineRequestTypeSale : CEMOfflineRequestTypeRefund;
}

// The record of it.

ExtendedProperties CardTransaction::signatureProperties() const {
  if (!details_.signature) return {};
  return {{std::string(kSignatureImageProperty), details_.signature->getPNG()},
          {std::string(kSignatureMediaTypeProperty), "image/png"}};
}

std::shared_ptr<const TransactionDetails> CardTransaction::detailsSoFar() {
  // A copy, so that details already handed out do not change as the payment goes on. It needs the
  // card's data, but not a response.
  auto details = std::make_shared<TransactionDetails>(details_);
  if (response_) details->deraReviReference = response_->deraReviReference;
  details->dateTime =
      TransactionUtils::getDateTime(response_ ? response_->dateTime : std::nullopt, platform::wallTime());
  details->setIccPan(chip_->maskedPan);
  details->iccIssueNumber = chip_->find("0x5f34");
  details->applicationPreferredName = textOf(chip_->find("0x9f12") ? chip_->find("0x9f12") : chip_->find("0x50"));
  details->applicationIdentifier = chip_->find("0x4f") ? chip_->find("0x4f") : chip_->find("0x84");
  details->terminalIdentifier = properties_->getTerminalIdentifierAID(details->applicationIdentifier);
  details->iccTags = chip_->printableTags();
  details->pinVerified = chip_->verifiedPin();
  details->transactionLocation = host_.getLatestLocation();
  return details;
}

StandaloneTransactionResult CardTransaction::conclude(bool approved) {
  details_.result = approved ? TransactionDetails::Outcome::approved : TransactionDetails::Outcome::declined;
  // A declined payment keeps the state that reverse() may have set.
  if (approved) details_.state = TransactionDetails::State::completed;
  // The code may belong to an approval since reversed, so a declined record must not show it. It
  // has to go before the snapshot below is taken.
  if (!approved) details_.authCode.reset();
  const auto details = detailsSoFar();
  properties_->setLastCompletedTransactionDetails(details);
  // They are only a diagnostic aid, and failing to keep them must not change the result.
  std::ignore = properties_->setLastTransactionICCTags(details->iccTags);

  const CCCardSchemeID* scheme = CCCardSchemeID::cardSchemeIdForAid(details->applicationIdentifier);
  // The card number's leading digits decide only when the application identifier names no scheme.
  if (!scheme) scheme = CCCardSchemeID::cardSchemeIdForIin(chip_->maskedPan);
  StandaloneTransactionResult result{{
      .transactionResult = details->result,
      .deraReviReference = details->deraReviReference,
      .amount = amount_,
      .dateTime = details->dateTime,
      .receiptData =
          std::make_shared<ReceiptData>(ReceiptData::getReceiptDataWithTransactionDetails(details, *properties_)),
      .currency = details->currency,
      .cardSchemeId = scheme ? scheme->cardSchemeID : 0,
  }};
  if (approved) result.state = StandaloneTransactionResult::State::approved;
  result.authCode = details->authCode;
  result.maskPan = details->getFullMaskPan();
  if (response_) {
    result.dateTimeUTC = TransactionUtils::getDateTimeUTC(response_->dateTimeUTC);
    if (approved) result.amountAuthorisedOnline = response_->amountOnlineApproved;
    if (response_->cardHash) result.cardHash = CCCardHash{*response_->cardHash, kCardHashScope, kCardHashSource};
  }
  return result;
}

}  // namespace tessaro::derarevi
