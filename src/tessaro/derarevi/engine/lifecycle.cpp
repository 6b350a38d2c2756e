// The shared instance of `DeraReviMobile`: the password dialogue that makes it, and what replaces or ends it.
#include <utility>

#include "tessaro/derarevi/engine/derarevi_mobile.h"
#include "tessaro/derarevi/engine/engine.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/store/schema.h"
#include "tessaro/derarevi/store/sqlite_helper.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi {

namespace {

constexpr std::uint64_t kPasswordAttempts = 5;

void requireIdentifier(OptionalTextView identifier) {
  if (!identifier) throw Exception{kInvalidArgumentException, "applicationIdentifier may not be nil."};
}

}  // namespace

/// The lock is never held across a wait or a call to the application.
class DeraReviMobile::Lifecycle {
 public:
  using Delegate = DeraReviMobileInitialisationDelegate;

  // Deliberately not destroyed at exit: background work captures `this` and may still be running
  // then.
  static Lifecycle& shared() {
    static auto& lifecycle = *new Lifecycle;
    return lifecycle;
  }

  std::shared_ptr<DeraReviMobile> instance() const {
    const std::lock_guard lock(mutex_);
    return instance_;
  }

  // Returns before the password is asked for; the question comes from a worker through the
  // delegate. A call while one is in progress is ignored, even without an identifier, and with an
  // instance already present nothing is reported to the new delegate.
  void initialise(InitialisationDelegate delegate, OptionalTextView identifier) {
    std::unique_lock lock(mutex_);
    if (initBusy_) {
      lock.unlock();
      return platform::console::write("Initialisation busy: ignoring.");
    }
    requireIdentifier(identifier);
    if (instance_) return;
    initBusy_ = true;
    delegate_ = std::move(delegate);
    applicationIdentifier_ = *identifier;
    platform::runInBackground([this] { askForPassword(SQLiteHelper::isNewPasswordNeeded()); });
  }

  // Has an effect only between the question and the end of the initialisation. `complete` takes
  // the delegate away, so after a failure to open the stores, `initialise` must be called again
  // before another password is accepted.
  void setPassword(std::string password) {
    std::unique_lock lock(mutex_);
    if (initBusy_) {
      lock.unlock();
      return platform::console::write("Initialisation busy: Ignoring");
    }
    if (instance_ || delegate_.expired()) return;
    initBusy_ = true;
    platform::runInBackground([this, password = std::move(password)] { tryPassword(password); });
  }

  Result<> dispose(bool deletesStore) {
    const std::lock_guard lock(mutex_);
    // Holding the gate keeps a transaction from beginning on a store that is about to close.
    if (!DeraReviMobileStatus::leaveIdle(LibraryState::tmsUpdate)) return failWith(LibraryError::busy);
    if (instance_) {
      // The engine is shut down before the stores it uses are closed. Callers may still hold the
      // old instance, which is why it is marked dirty and not just released.
      std::exchange(instance_, nullptr)->setIsDirty();
      DeraReviMobileImpl::closeStores();
      remainingAttempts_ = kPasswordAttempts;
    }
    if (deletesStore) SQLiteHelper::deleteDatabase(DatabaseNameEncrypted);
    DeraReviMobileStatus::setState(LibraryState::idle);
    return {};
  }

  // The stores stay open and the identifier is kept, so no password is needed. `sharedInstance`
  // waits on the lock and cannot see the gap between the old instance and the new.
  void replaceInstance() {
    const std::lock_guard lock(mutex_);
    if (!instance_) return;
    instance_->setIsDirty();
    makeInstance();
  }

 private:
  void makeInstance() { instance_.reset(new DeraReviMobile(DeraReviMobileImpl::start(applicationIdentifier_))); }

  // The busy flag must drop before the delegate is called, or a `setPassword` made from inside the
  // callback would be ignored as busy.
  void askForPassword(bool isNew) {
    std::unique_lock lock(mutex_);
    initBusy_ = false;
    const auto delegate = delegate_.lock();
    const std::uint64_t attempts = remainingAttempts_;
    lock.unlock();
    if (!delegate) return;
    if (isNew) {
      delegate->newPasswordRequired();
    } else {
      delegate->passwordRequiredNumberOfRemainingAttempts(attempts);
    }
  }

  // A right password goes on to open the stores. A wrong one uses up an attempt and asks again,
  // after a pause or, when none are left, after deleting the store and requesting a new password.
  void tryPassword(const std::string& password) {
    const auto isRight = SQLiteHelper::testPassword(password);
    // A store that is locked or unreadable says nothing about the password.
    if (!isRight) return complete(fail(isRight.error()));
    if (*isRight) return complete(DeraReviMobileImpl::openStores(password));

    const bool wasLastAttempt = useUpAttempt();
    if (wasLastAttempt) {
      SQLiteHelper::deleteDatabase(DatabaseNameEncrypted);
    } else {
      platform::sleepFor(kWrongSecretPause);
    }
    askForPassword(wasLastAttempt);
  }

  // Starting from 5, the fourth wrong password leaves 1 and the fifth leaves 0, which gives up the
  // store. The guard keeps the unsigned count from wrapping below zero.
  bool useUpAttempt() {
    const std::lock_guard lock(mutex_);
    if (remainingAttempts_ > 0) --remainingAttempts_;
    return remainingAttempts_ == 0;
  }

  // The instance exists before the delegate is told, so the callback can already use
  // `sharedInstance`.
  void complete(const Result<>& opened) {
    std::unique_lock lock(mutex_);
    if (opened) makeInstance();
    initBusy_ = false;
    const auto delegate = std::exchange(delegate_, {}).lock();
    lock.unlock();
    if (delegate) delegate->cemInitialisationCompleted(opened.has_value(), failureOf(opened));
  }

  mutable std::mutex mutex_;
  std::shared_ptr<DeraReviMobile> instance_;
  // Set while a worker prepares the question or tries a password; it is clear while the
  // application is being waited for.
  bool initBusy_ = false;
  InitialisationDelegate delegate_;
  std::string applicationIdentifier_;
  std::uint64_t remainingAttempts_ = kPasswordAttempts;
};

void DeraReviMobile::initialise(InitialisationDelegate delegate, OptionalTextView applicationIdentifier) {
  Lifecycle::shared().initialise(std::move(delegate), applicationIdentifier);
}

void DeraReviMobile::setPassword(std::string password) { Lifecycle::shared().setPassword(std::move(password)); }

bool DeraReviMobile::isInitialised() { return Lifecycle::shared().instance() != nullptr; }

std::shared_ptr<DeraReviMobile> DeraReviMobile::sharedInstance() {
  auto instance = Lifecycle::shared().instance();
  if (!instance) throwNotInitialised();
  return instance;
}

Result<> DeraReviMobile::dispose() { return Lifecycle::shared().dispose(/*deletesStore=*/false); }

Result<> DeraReviMobile::reset(InitialisationDelegate delegate, OptionalTextView applicationIdentifier) {
  if (DeraReviMobileStatus::getState() != LibraryState::idle) return failWith(LibraryError::busy);
  requireIdentifier(applicationIdentifier);
  // The identifier was checked above because `initialise` would otherwise throw after the store
  // had been deleted. `dispose` tests for idle again, as the state may have changed since the
  // first test.
  return Lifecycle::shared().dispose(/*deletesStore=*/true).map([&] {
    initialise(std::move(delegate), applicationIdentifier);
  });
}

void DeraReviMobile::initAndReplace() { Lifecycle::shared().replaceInstance(); }

bool DeraReviMobile::changePassword(std::string_view password) const { return SQLiteHelper().changePassword(password); }

void DeraReviMobile::setIsDirty() {
  isDirty_ = true;
  engine_->shutDown();
}

}  // namespace tessaro::derarevi
