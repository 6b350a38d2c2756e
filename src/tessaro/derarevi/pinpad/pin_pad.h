// What the engine asks of a PIN pad driver, and what a driver may ask of the engine.
#pragma once

#include <chrono>

#include "tessaro/derarevi/model/signature.h"
#include "tessaro/derarevi/pinpad/callbacks.h"

namespace tessaro::derarevi {

using PropertiesSnapshot = std::shared_ptr<DeraReviMobilePropertiesImpl>;

/// Called on a background thread, with no lock held.
class PinPadConnectionDelegate {
 public:
  virtual ~PinPadConnectionDelegate() = default;
  /// Whether the link is there. The pad is not ready yet.
  virtual void connected(bool success, const std::optional<Error>& error) = 0;
  virtual void updatingConfiguration() = 0;
  /// Ends every attempt to connect. The library is idle by then.
  virtual void initialisationCompleted(bool success, const std::optional<Error>& error) = 0;
  virtual void rebootingDevice(bool rebooting) = 0;
  virtual void disconnected() = 0;
};

class PinPadCheckDelegate {
 public:
  virtual ~PinPadCheckDelegate() = default;
  /// On a background thread. The library is idle by then.
  virtual void checkCompleted(bool success, const std::optional<Error>& error) = 0;
};

class PinPadHost {
 public:
  virtual ~PinPadHost() = default;
  virtual void addCallback(DelegateCallback callback) = 0;
  /// Makes the library idle and adds the record as one step, so that nothing of the next transaction overtakes it.
  virtual void endWork(DelegateCallback callback) = 0;
  virtual void startUpdatingLocation() = 0;
  virtual void stopUpdatingLocation() = 0;
  virtual std::optional<platform::Location> getLatestLocation() const = 0;
};

/// What a driver is made from. With a check delegate it is good for that check only.
struct PinPadSetup {
  PropertiesSnapshot configuration;
  std::weak_ptr<PinPadHost> host;
  std::shared_ptr<PinPadCheckDelegate> checkDelegate;
};

/// Not the type of `TransactionDetails`, which counts from 0.
enum class PinPadTransactionType : std::int64_t { sale = 1, refund = 2 };

/// Any thread may call a driver. It speaks to the application's transaction delegate only through its host.
class PinPad {
 public:
  virtual ~PinPad() = default;

  // These three leave the idle state before they return, or fail with `busy`. The outcome follows exactly once.
  [[nodiscard]] virtual Result<> open(std::weak_ptr<PinPadConnectionDelegate> delegate) = 0;
  [[nodiscard]] virtual Result<> processTransaction(std::int64_t amount, std::string reference,
                                                    PinPadTransactionType transactionType, AmountType amountType,
                                                    PropertiesSnapshot properties) = 0;
  [[nodiscard]] virtual Result<> getCardDetails(PropertiesSnapshot properties) = 0;

  /// Neither waits.
  virtual void close() = 0;
  virtual void closeWithoutDelegateCall() = 0;
  virtual bool isConnected() const = 0;

  // The operator's answers. False if that question is not pending. A wrong PIN blocks for three seconds.
  [[nodiscard]] virtual Result<bool> signatureVerified(bool verified, OptionalTextView operatorPin) = 0;
  [[nodiscard]] virtual Result<bool> voiceReferral(bool approved, OptionalText authCode,
                                                   OptionalTextView operatorPin) = 0;
  [[nodiscard]] virtual Result<bool> idVerified(bool verified, OptionalTextView operatorPin) = 0;
  [[nodiscard]] virtual Result<bool> forceAcceptance(bool accept, OptionalTextView operatorPin) = 0;
  [[nodiscard]] virtual Result<bool> continueDeferredAuthorization(bool proceed, OptionalTextView operatorPin) = 0;
  [[nodiscard]] virtual Result<bool> confirmPartialApproval(bool confirm, OptionalTextView operatorPin) = 0;

  /// For the running transaction only. False if there is none.
  virtual bool setSignature(std::shared_ptr<const Signature> signature) = 0;
  virtual std::shared_ptr<const Signature> getSignature() const = 0;

  /// Both block until the pad has answered. With no time the text stays.
  [[nodiscard]] virtual Result<> displayText(std::string_view text, std::chrono::seconds time) = 0;
  [[nodiscard]] virtual Result<> clearText() = 0;

  /// False if no transaction is running. One that is already being confirmed still ends approved.
  virtual bool terminateTransaction() = 0;
};

}  // namespace tessaro::derarevi
