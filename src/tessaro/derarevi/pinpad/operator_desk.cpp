/*
 * Passes one question at a time from the transaction's thread to whoever answers it, with all
 * state under a single mutex. ask() publishes the question and sleeps on the condition; answer()
 * checks a reply against it, stores it and wakes the sleeper, while cancel() wakes it without a
 * reply. The cancelled flag and the signature outlast endTransaction() and are reset by the next
 * beginTransaction().
 */
#include "tessaro/derarevi/pinpad/operator_desk.h"

#include <utility>

#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/model/input_checks.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/properties/properties_impl.h"

namespace tessaro::derarevi {

void OperatorDesk::beginTransaction() {
  const std::lock_guard lock(mutex_);
  running_ = true;
  cancelled_ = false;
  signature_.reset();
}

void OperatorDesk::endTransaction() {
  const std::lock_guard lock(mutex_);
  running_ = false;
}

std::optional<OperatorAnswer> OperatorDesk::ask(Question question, const DeraReviMobilePropertiesImpl& properties,
                                                const platform::Task& announce) {
  std::unique_lock lock(mutex_);
  if (cancelled_) return std::nullopt;
  pending_ = Pending{question, properties.isOperatorPinRequiredForVerification(), properties.operatorPin(),
                     properties.getOperatorPinForVerificationNumberOfRetries()};
  // The question is published before the lock is released, so an answer given from inside
  // announce() is accepted and the wait below ends at once. With the lock held, such a call would
  // deadlock.
  lock.unlock();
  announce();
  lock.lock();
  changed_.waitFor(lock, kPersonTimeLimit, [this] { return answer_ || cancelled_; });
  // Withdraws the question after a time-out or a cancellation too, so that a late answer gets
  // false.
  pending_.reset();
  return std::exchange(answer_, std::nullopt);
}

Result<bool> OperatorDesk::answer(Question question, OperatorAnswer answer, OptionalTextView operatorPin) {
  std::unique_lock lock(mutex_);
  if (!pending_ || pending_->question != question || cancelled_) return false;
  const bool needsCode = question == Question::voiceReferral && answer.isYes;
  if (needsCode && !(hasText(answer.authCode) && Utils::isValidAuthCode(*answer.authCode))) {
    return failWith(LibraryError::requestInvalid);
  }
  if (pending_->needsPin && !(operatorPin && operatorPin == pending_->pin)) {
    // With 2 retries, two wrong PINs return operatorPinWrong and the third settles the question as
    // a no.
    if (pending_->retriesLeft > 0) {
      --pending_->retriesLeft;
      // Released first, so that cancel() need not wait out the pause.
      lock.unlock();
      platform::sleepFor(kWrongSecretPause);
      return failWith(LibraryError::operatorPinWrong);
    }
    answer = {.ranOutOfRetries = true};
  }
  pending_.reset();
  answer_ = std::move(answer);
  changed_.notifyAll();
  return true;
}

bool OperatorDesk::cancel(const platform::Task& interrupt) {
  const std::lock_guard lock(mutex_);
  if (!running_) return false;
  // Runs under the lock, so interrupt must not call back into the desk. A second cancel still
  // returns true but does not interrupt again.
  if (!std::exchange(cancelled_, true)) interrupt();
  changed_.notifyAll();
  return true;
}

bool OperatorDesk::isCancelled() const {
  const std::lock_guard lock(mutex_);
  return cancelled_;
}

bool OperatorDesk::setSignature(std::shared_ptr<const Signature> signature) {
  const std::lock_guard lock(mutex_);
  if (running_) signature_ = std::move(signature);
  return running_;
}

std::shared_ptr<const Signature> OperatorDesk::signature() const {
  const std::lock_guard lock(mutex_);
  return signature_;
}

}  // namespace tessaro::derarevi
