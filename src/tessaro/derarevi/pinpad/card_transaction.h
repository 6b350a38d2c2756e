// A chip sale or refund from the card's first word to the result, whichever pad reads the card.
#pragma once

#include "tessaro/derarevi/pinpad/chip_data.h"
#include "tessaro/derarevi/pinpad/operator_desk.h"
#include "tessaro/derarevi/pinpad/pin_pad.h"
#include "tessaro/derarevi/request/derarevi_xml.h"

namespace tessaro::derarevi {

/// A pad's part in one transaction. A step fails with `pinPadNotConnected` or `transactionTerminated`.
class ChipReader {
 public:
  virtual ~ChipReader() = default;
  /// Waits for a card and gives its first decision.
  [[nodiscard]] virtual Result<ChipData> start(const CardPayment& payment, const Currency& currency) = 0;
  /// Gives the card the gateway's answer, and gives back its approval or decline.
  [[nodiscard]] virtual Result<ChipData> proceed(ByteView continuation) = 0;
  /// Leaves the pad ready for the next transaction, whatever became of this one.
  virtual void finish() = 0;
};

/// Why a request is stored.
enum class NotificationAction { offline = 4, voiceReferral = 13, deferredAuthorisation = 15 };
OfflineAuthType getAuthType(NotificationAction action);

/// Lives on the thread that runs it. Once the gateway has approved, the transaction is either confirmed or voided, at
/// once or through the store.
class CardTransaction {
 public:
  CardTransaction(CardPayment payment, PropertiesSnapshot properties, ChipReader& reader, OperatorDesk& desk,
                  PinPadHost& host);

  TransactionResultCallback run();

 private:
  // Each step gives whether the transaction can still be approved, and adds to `errors_` unless it is a plain decline.
  bool readCard();
  bool goOnline();
  bool referToBank();
  bool continueWithCard();
  bool checkSignature();
  bool confirm();
  bool approveOffline();
  bool stopWith(const Error& error);
  bool stopWith(const Errors& errors);
  bool accepts(const std::optional<OperatorAnswer>& answer);

  void reverse();
  bool mayStayOffline() const;
  bool isStorageAvailableForAmount(std::string_view amount) const;
  Result<std::string> generateOfflineRequestXMLWithCEXTags();
  Result<> performNotification(const Result<std::string>& xml, NotificationAction action) const;
  Result<> store(const Result<std::string>& xml, std::string_view type,
                 OfflineAuthType authType = OfflineAuthType::empty) const;
  std::string_view getOfflineRequestTypeWithActionType(RequestType action) const;

  bool isGatewayApproved() const { return response_ && response_->isApproved(); }
  ExtendedProperties signatureProperties() const;
  void progress(ProcessUpdate update) { host_.addCallback(ProcessUpdateCallback{update}); }
  std::shared_ptr<const TransactionDetails> detailsSoFar();
  StandaloneTransactionResult conclude(bool approved);

  const CardPayment payment_;
  const std::string amount_;
  const PropertiesSnapshot properties_;
  const DeraReviXml gateway_;
  ChipReader& reader_;
  OperatorDesk& desk_;
  PinPadHost& host_;

  std::optional<ChipData> chip_;
  std::optional<AuthResponse> response_;
  bool referralIsStored_ = false;
  TransactionDetails details_;
  Errors errors_;
};

}  // namespace tessaro::derarevi
