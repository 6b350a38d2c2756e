// All of a PIN pad driver that is not its wire protocol.
#pragma once

#include <atomic>

#include "tessaro/core/guarded.h"
#include "tessaro/derarevi/model/library_status.h"
#include "tessaro/derarevi/pinpad/card_transaction.h"
#include "tessaro/derarevi/pinpad/port_comms.h"

namespace tessaro::derarevi {

/// Make a driver with `std::make_shared`. Opening and each transaction run on a worker, which keeps the driver alive.
/// One conversation with the pad goes on at a time.
class ConcretePinPad : public PinPad, public std::enable_shared_from_this<ConcretePinPad> {
 public:
  explicit ConcretePinPad(PinPadSetup setup) : setup_(std::move(setup)) {}
  ~ConcretePinPad() override { port_->close(); }

  Result<> open(std::weak_ptr<PinPadConnectionDelegate> delegate) override;
  Result<> processTransaction(std::int64_t amount, std::string reference, PinPadTransactionType transactionType,
                              AmountType amountType, PropertiesSnapshot properties) override;
  Result<> getCardDetails(PropertiesSnapshot properties) override;
  void close() override;
  void closeWithoutDelegateCall() override { port_->close(); }
  bool isConnected() const override { return isReady_ && port_->isOpen(); }

  Result<bool> signatureVerified(bool verified, OptionalTextView pin) override {
    return desk_.answer(Question::signature, {verified}, pin);
  }
  Result<bool> voiceReferral(bool approved, OptionalText authCode, OptionalTextView pin) override {
    return desk_.answer(Question::voiceReferral, {approved, std::move(authCode)}, pin);
  }
  Result<bool> idVerified(bool verified, OptionalTextView pin) override {
    return desk_.answer(Question::identity, {verified}, pin);
  }
  Result<bool> forceAcceptance(bool accept, OptionalTextView pin) override {
    return desk_.answer(Question::forcedAcceptance, {accept}, pin);
  }
  Result<bool> continueDeferredAuthorization(bool proceed, OptionalTextView pin) override {
    return desk_.answer(Question::deferredAuthorization, {proceed}, pin);
  }
  Result<bool> confirmPartialApproval(bool confirm, OptionalTextView pin) override {
    return desk_.answer(Question::partialApproval, {confirm}, pin);
  }

  bool setSignature(std::shared_ptr<const Signature> signature) override {
    return desk_.setSignature(std::move(signature));
  }
  std::shared_ptr<const Signature> getSignature() const override { return desk_.signature(); }
  Result<> displayText(std::string_view text, std::chrono::seconds time) override;
  Result<> clearText() override { return displayText("", std::chrono::seconds(0)); }
  bool terminateTransaction() override;

 protected:
  // A family's protocol. Each blocks, and has the port to itself. What a family leaves out is `pinPadNotSupported`.

  /// Gives the accessory's model number.
  virtual Result<std::string> openPort();
  /// Makes sure of the pad, both for a check and for a connection.
  virtual Result<> identify(const std::string& modelNumber);
  /// Follows for a connection only. Before a long job it calls `announceUpdate`.
  virtual Result<> configure(const platform::Task& /*announceUpdate*/) { return {}; }
  /// An empty text clears the display.
  virtual Result<> show(std::string_view text);
  virtual std::unique_ptr<ChipReader> makeChipReader(PinPadHost& /*host*/) { return nullptr; }

  CEMBluetoothPortComms& port() const { return *port_; }
  const DeraReviMobilePropertiesImpl& configuration() const { return *setup_.configuration; }

 private:
  /// Gives the record that ends the work. The reader is null for a pad that reads no cards.
  using CardWork = std::function<DelegateCallback(ChipReader* reader, PinPadHost& host)>;

  void check(PinPadCheckDelegate& delegate);
  void connect();
  void pinPadCheckListenerConnectionCheckCompleted(PinPadCheckDelegate& delegate, const Result<>& outcome);
  void announceDisconnection();
  Result<> beginCardWork(LibraryState state, CardWork work);
  void clearTextAfter(std::chrono::seconds time, std::uint64_t conversation);

  PinPadSetup setup_;
  const std::shared_ptr<CEMBluetoothPortComms> port_ = std::make_shared<CEMBluetoothPortComms>();
  Guarded<std::weak_ptr<PinPadConnectionDelegate>> connectionDelegate_;
  std::atomic<bool> isReady_{false};
  OperatorDesk desk_;
  /// Held for a conversation with the pad. Guards `conversations_`, which counts them.
  platform::Semaphore turn_{1};
  std::uint64_t conversations_ = 0;
};

}  // namespace tessaro::derarevi
