// Taps, dips and swipes on the Bluetooth reader.
#pragma once

#include "tessaro/corvaflint/readers/card_reader.h"
#include "tessaro/melvo/callbacks.h"

namespace tessaro::corvaflint {

/// The transaction half of `CFTBluetoothReader`, which lives as long as the process. An outcome is reported once it
/// is known and the card or the reader is gone.
class BluetoothFlow : public CardReader, public melvo::MelvoManagerDelegate {
 public:
  void setDelegate(std::weak_ptr<CFTBluetoothDelegate> delegate) { delegate_.set(std::move(delegate)); }
  std::shared_ptr<CFTBluetoothDelegate> delegate() const { return delegate_.get(); }
  ReaderCode readerType() const { return currentReader_; }
  ReaderState readerState() const override { return currentReaderState_; }

  /// Never refuses.
  [[nodiscard]] Result<> beginEMVTransactionWithAmount(const Decimal& amount, const Value& chargeDictionary) override;
  void beginSwipe() override;
  /// Raises no result. A sale that is approved already is left alone.
  void cancelTransaction() override;
  void emvTransactionAmount(const Decimal& amount) override;
  void emvProcessTransaction(bool isAccepted) override;
  /// For the latest chip transaction.
  void emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) override;
  void emvSelectApplication(std::int64_t /*index*/) override {}
  void swipeHasTimeout(bool /*hasTimeout*/) override {}

  /// Drops a transaction that has ended, other than an approval that is still to be reported. The session stays open.
  void clearTransactionResultAndDisconnect();

 protected:
  using Events = CFTBluetoothDelegate;

  const WeakDelegate<Events>& events() const { return delegate_; }
  void setReaderType(ReaderCode reader) { currentReader_ = reader; }
  void updateCurrentReaderState(ReaderState state) { currentReaderState_ = state; }
  /// Reports an outcome that is still owed, and gives up a transaction that is still running.
  void retireTransaction();
  /// The same, but a transaction that waits only for the gateway's answer to its confirmation is kept: its card and
  /// its reader have done their part, and the answer reports it.
  void retireTransactionForNewSession();
  void readerLost();

 private:
  using Transaction = std::shared_ptr<CFTEMVTransaction>;

  void cardStatusChange(melvo::MelvoManager& manager, const melvo::CardData& card) override;

  void dropTransaction();
  void startReading(bool isContactless);
  void cardInserted(bool isEMVCompatible);
  void cardRemoved();
  void processSwipe(const melvo::CardData& card);
  void failedDip();
  void failedTap();
  void continueWithTransactionResponse(const melvo::MPIResponseData& answer);
  void takeRefusal(const std::string& statusWord);
  void requestConfirmation();
  void goOnline();
  void takeOnlineReply(const Value& reply);
  void continueEMVTransactionWithTLVString(const std::optional<std::string>& tlv);
  void takeCardDecision(const melvo::MPIResponseData& answer, const std::optional<std::string>& tlv);
  void confirmOnlineWithTLVString(const std::optional<std::string>& tlv);
  void conclude(CFTEMVTransactionResult result, std::optional<Error> error = std::nullopt);
  void finalizeCompletedTransaction();
  void finishTransaction();
  void requireRemoval();
  void displayTransactionMessage(CFTEMVMessage message);
  bool isIn(CFTEMVTransactionState state) const { return transaction_->currentState == state; }
  bool takesChip() const { return isIn(CFTEMVStateTapAgain) || isIn(CFTEMVStateWaitingForDip); }
  /// A closure that acts only while the current transaction is still the current one.
  template <typename Action>
  auto forThisTransaction(Action action);

  WeakDelegate<Events> delegate_;
  ReaderCode currentReader_ = ReaderCode::none;
  ReaderState currentReaderState_ = ReaderState::unused;
  bool hasCardInserted_ = false;
  /// Never null: between transactions it is a new record.
  Transaction transaction_ = std::make_shared<CFTEMVTransaction>();
  Transaction lastChipTransaction_ = transaction_;
  int tapAttempts_ = 0;
  /// The card's request, from when the reader gives it until it is sent or refused.
  std::string onlineProcessTLV_;
};

}  // namespace tessaro::corvaflint
