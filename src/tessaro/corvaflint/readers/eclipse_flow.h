// The Eclipse's card checks, swipes and chip dialogue.
#pragma once

#include "tessaro/corvaflint/readers/eclipse_commands.h"
#include "tessaro/corvaflint/readers/eclipse_delegate.h"
#include "tessaro/navok/api/dar_ezude_controller_delegate.h"

namespace tessaro::corvaflint {

/// The transaction half of `CFTEclipseReader`. An outcome is reported once it is known and the card or the reader is
/// gone. The reader says nothing when a card is taken out: a card check that goes unanswered for 2 s means that.
class EclipseFlow : public navok::DarEzudeControllerDelegate, public std::enable_shared_from_this<EclipseFlow> {
 public:
  /// Voids the charge of a transaction that is still running.
  ~EclipseFlow() override;

  void setDelegate(std::weak_ptr<EclipseDelegate> delegate) { delegate_.set(std::move(delegate)); }
  /// Without a time-out a card is waited for until it comes.
  void swipeTimeout(bool hasTimeout) { swipeTimeout_ = hasTimeout; }

  /// For a merchant who may not take chips, this is `swipeTransaction`.
  void emvTransactionWithAmount(const Decimal& amount, const Value& options);
  void swipeTransaction();
  void cancelTransaction();
  void transactionAmount(const Decimal& amount);
  void applicationSelection(std::int64_t index);
  void processTransaction(bool isAccepted);
  /// For the latest chip transaction.
  void signatureData(ByteView signature, SuccessHandler success, FailureHandler failure);
  bool checkForFallback() const { return transaction_->currentState == CFTEMVStateFallback; }

 protected:
  const WeakDelegate<EclipseDelegate>& delegate() const { return delegate_; }
  EclipseCommands& commands() { return commands_; }
  /// Ends the transaction with the reader's error, and waits for the card to come out unless the link is dead.
  void readerFailed(Error error, bool isLinkDead);
  void readerLost();

 private:
  using Transaction = std::shared_ptr<CFTEMVTransaction>;

  /// Where the reader stands with the current transaction's chip.
  enum class Dialogue { notBegun, running, awaitingCardConfirmation, awaitingGateway, over };

  /// What is known of the current transaction besides its record.
  struct Progress {
    Dialogue dialogue = Dialogue::notBegun;
    bool hasBatchData = false;
    bool hasConfirmationFailed = false;
    bool hasReaderFailed = false;
    bool isReaderGone = false;
  };

  void onReturnCheckCardResult(navok::CheckCardResult result, const Value& cardData) override;
  using DarEzudeControllerDelegate::onWaitingForCard;
  void onWaitingForCard() override;
  void onReturnEmvCardNumber(const std::string& cardNumber) override;
  void onRequestSetAmount() override;
  void onRequestTerminalTime() override;
  void onRequestSelectApplication(const std::vector<std::string>& applications) override;
  void onRequestFinalConfirm() override;
  void onRequestCheckServerConnectivity() override;
  void onRequestOnlineProcess(const std::string& tlv) override;
  void onReturnTransactionResult(navok::TransactionResult result, const Value& data) override;
  void onReturnBatchData(const std::string& tlv) override;
  void onReturnReversalData(const std::string& tlv) override;
  void onRequestDisplayText(navok::DisplayMessage message) override;
  void onRequestClearDisplay() override { show(CFTEMVMessage::clearDisplay); }

  void begin(CFTEMVTransactionState state, Transaction next);
  void cardCheckTimedOut();
  void cardInserted(bool isChipReadable);
  void swipedCard(const Value& cardData);
  void swipeFailedWithError(std::string_view description);
  void startEMVTransaction();
  void takeOnlineReply(const Value& reply);
  void answerOnlineRequest(std::string tlv);
  void takeReaderResult(navok::TransactionResult result);
  void confirmationFailed(const Error& error);
  void requireRemoval(CFTEMVMessage prompt);
  void cardRemoved();
  void reportIfDue();
  void report();
  void show(CFTEMVMessage message) const { delegate_.tell(&EclipseDelegate::eclipseEMVDisplayMessage, message); }
  bool isInDialogue() const { return progress_.dialogue != Dialogue::notBegun && progress_.dialogue != Dialogue::over; }
  /// A closure that acts only while the current transaction is still the current one.
  template <typename Action>
  auto forThisTransaction(Action action);

  WeakDelegate<EclipseDelegate> delegate_;
  EclipseCommands commands_;
  bool swipeTimeout_ = true;
  /// Never null.
  Transaction transaction_ = std::make_shared<CFTEMVTransaction>();
  Transaction lastChipTransaction_ = transaction_;
  Progress progress_;
  platform::ScopedTimer dipTimer_;
};

}  // namespace tessaro::corvaflint
