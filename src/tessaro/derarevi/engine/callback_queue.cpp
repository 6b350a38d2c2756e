/*
 * Decouples the threads that produce records from the application's code. Producers append under
 * the mutex and signal; the callback thread loops in `runCallbackThread`, taking one record with
 * `next` and delivering it with `carryOutCallback`. The lock is released before delivery, so the
 * application may add records or stop the queue from within a callback without a deadlock.
 */
#include "tessaro/derarevi/engine/callback_queue.h"

#include "tessaro/derarevi/model/library_status.h"

namespace tessaro::derarevi {

namespace {

// Maps each kind of record to its delegate method. A kind added to `DelegateCallback` needs an
// overload here, or `std::visit` does not compile.
struct Delivery {
  void operator()(const ProcessUpdateCallback& record) const { to.processUpdated(record.processUpdate); }
  void operator()(const VoiceReferralCallback& record) const {
    to.voiceReferral(record.notifyResult, record.phoneNumber, record.operatorPinRequired);
  }
  void operator()(const SignatureCallback& record) const {
    to.verifySignature(record.notifyResult, record.signatureCaptureSupported, record.operatorPinRequired,
                       record.signatureReceiptData);
  }
  void operator()(const IdVerificationCallback& record) const {
    to.verifyIdOperatorPinRequired(record.operatorPinRequired);
  }
  void operator()(const ForcedAcceptanceCallback& record) const {
    to.forceAcceptanceOperatorPinRequired(record.operatorPinRequired);
  }
  void operator()(const PartialApprovalCallback& record) const {
    to.confirmPartialApprovalAmountPartiallyApproved(record.partiallyApprovedAmount, record.operatorPinRequired);
  }
  void operator()(const TransactionResultCallback& record) const {
    to.standaloneTransactionCompleted(record.standaloneTransactionResult, record.transactionErrorCodes);
  }
  void operator()(const CardDetailsCallback& record) const {
    to.cardDetails(record.maskedPan, record.maskedTrack2, record.expiryDate, record.success,
                   record.cardDetailsErrorCodes);
  }
  void operator()(const DeferredAuthorizationCallback& record) const {
    to.deferredAuthorizationOperatorPinRequired(record.operatorPinRequired, record.onlinePinPresent);
  }

  DeraReviMobileDelegate& to;
};

}  // namespace

void CallbackQueue::addCallback(DelegateCallback callback) {
  const std::lock_guard lock(mutex_);
  callbacks_.push_back(std::move(callback));
  changed_.notifyOne();
}

void CallbackQueue::addLastCallback(DelegateCallback callback) {
  const std::lock_guard lock(mutex_);
  callbacks_.push_back(std::move(callback));
  // Set while the mutex is still held, so `next` cannot hand out the record earlier. An
  // application that starts its next transaction from this last callback therefore finds the
  // library idle.
  DeraReviMobileStatus::setState(LibraryState::idle);
  changed_.notifyOne();
}

void CallbackQueue::runCallbackThread() {
  while (const auto callback = next()) carryOutCallback(*callback);
}

void CallbackQueue::stopCallbacksThread() {
  const std::lock_guard lock(mutex_);
  // Changed under the mutex so that the waiting thread cannot miss it between testing the
  // condition and going to sleep. Nothing sets it back, so a later `runCallbackThread` returns at
  // once.
  callbackThreadNeeded_ = false;
  changed_.notifyOne();
}

std::optional<DelegateCallback> CallbackQueue::next() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return !callbackThreadNeeded_ || !callbacks_.empty(); });
  // Tested before the queue is touched, so a stop wins even when records are waiting.
  if (!callbackThreadNeeded_) return std::nullopt;
  DelegateCallback first = std::move(callbacks_.front());
  callbacks_.pop_front();
  return first;
}

void CallbackQueue::carryOutCallback(const DelegateCallback& callback) const {
  // The locked pointer keeps the delegate alive for the whole call, which the reference inside
  // `Delivery` relies on.
  if (const auto receiver = delegate.get().lock()) std::visit(Delivery{*receiver}, callback);
}

}  // namespace tessaro::derarevi
