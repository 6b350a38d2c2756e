/*
 * Runs the life of a PIN pad connection and hands card work to a worker thread. `open` and
 * `beginCardWork` first claim the library state, so that a second job is refused as busy, and then
 * go on in the background. Within card work and display calls, `turn_` keeps conversations with
 * the pad apart, and `conversations_` lets a delayed clearing of the display notice that something
 * newer has happened. The protocol itself comes from the virtual steps `identify`, `configure`,
 * `show` and `makeChipReader`.
 */
#include "tessaro/derarevi/pinpad/concrete_pin_pad.h"

#include <utility>

#include "tessaro/core/weak_callback.h"
#include "tessaro/derarevi/model/card_data.h"
#include "tessaro/derarevi/pinpad/time_limits.h"
#include "tessaro/derarevi/properties/properties_impl.h"
#include "tessaro/derarevi/request/disposal.h"
#include "tessaro/platform/threads/queues.h"

namespace tessaro::derarevi {

namespace {

// Starts a transaction with a default payment merely to obtain the card's data, and never calls
// `proceed`. `finish` comes before the result is examined, so the pad is tidied up after a failure
// too. Failing to store the tags does not fail the reading.
CardDetailsCallback readCardDetails(ChipReader& reader, PinPadHost& host,
                                    const DeraReviMobilePropertiesImpl& properties) {
  host.addCallback(ProcessUpdateCallback{ProcessUpdate::getCardDetailsStarted});
  const auto chip = reader.start(CardPayment{}, properties.currency().value_or(Currency{}));
  reader.finish();
  host.addCallback(ProcessUpdateCallback{ProcessUpdate::getCardDetailsCompleted});
  if (!chip) return {.cardDetailsErrorCodes = {chip.error()}};
  std::ignore = properties.setLastTransactionICCTags(chip->printableTags());
  return {chip->maskedPan, chip->maskedTrack2, Utils::expiryDateFromTrack2(orEmpty(chip->maskedTrack2)), true};
}

}  // namespace

// Opening and closing.

Result<> ConcretePinPad::open(std::weak_ptr<PinPadConnectionDelegate> delegate) {
  // From here the state is claimed. It goes back to idle at the end of `check` or `connect`, so a
  // new way out of either must restore it as well.
  if (!DeraReviMobileStatus::leaveIdle(setup_.checkDelegate ? LibraryState::pinPadCheck
                                                            : LibraryState::pinPadOpening)) {
    return failWith(LibraryError::busy);
  }
  connectionDelegate_.set(std::move(delegate));
  // `exchange` takes the check delegate out of the setup, so the check happens once and a later
  // `open` connects instead.
  platform::runInBackground([self = shared_from_this(), checker = std::exchange(setup_.checkDelegate, nullptr)] {
    if (checker) {
      self->check(*checker);
    } else {
      self->connect();
    }
  });
  return {};
}

// The port gets a weak callback, so an open port does not keep the driver alive.
Result<std::string> ConcretePinPad::openPort() {
  return port_->open(orEmpty(configuration().pinpadName()),
                     weakCallback(weak_from_this(), &ConcretePinPad::announceDisconnection));
}

Result<> ConcretePinPad::identify(const std::string& /*modelNumber*/) {
  return failWith(LibraryError::pinPadNotSupported);
}

// `identify` is skipped if the port did not open, and its error is the one reported. The port is
// closed either way, as a check leaves no connection behind.
void ConcretePinPad::check(PinPadCheckDelegate& delegate) {
  const auto outcome = openPort().and_then([this](const std::string& model) { return identify(model); });
  port_->close();
  pinPadCheckListenerConnectionCheckCompleted(delegate, outcome);
}

void ConcretePinPad::pinPadCheckListenerConnectionCheckCompleted(PinPadCheckDelegate& delegate,
                                                                 const Result<>& outcome) {
  if (outcome) DeraReviMobileLocalProperties::sharedInstance().setPinPadCheckRequired(false);
  // Idle comes before the delegate is told, so that it can start the next job from within its
  // callback.
  DeraReviMobileStatus::setState(LibraryState::idle);
  delegate.checkCompleted(outcome.has_value(), failureOf(outcome));
}

// The delegate hears of the port first, then possibly of an update, and in every case of the final
// outcome. A failure at any step skips those after it and closes the port.
void ConcretePinPad::connect() {
  const auto delegate = connectionDelegate_.get().lock();
  const auto model = openPort();
  if (delegate) delegate->connected(model.has_value(), failureOf(model));
  const auto outcome = model.and_then([this](const std::string& number) { return identify(number); }).and_then([&] {
    return configure([&] {
      if (delegate) delegate->updatingConfiguration();
    });
  });
  if (!outcome) port_->close();
  // Set before the state becomes idle: `beginCardWork` tests it through `isConnected` as soon as
  // it has claimed the state, and would otherwise refuse a pad that is ready.
  isReady_ = outcome.has_value();
  DeraReviMobileStatus::setState(LibraryState::idle);
  if (delegate) delegate->initialisationCompleted(outcome.has_value(), failureOf(outcome));
}

void ConcretePinPad::close() {
  if (port_->close()) announceDisconnection();
}

// Quiet unless the last initialisation succeeded, as the delegate has then been told of a working
// pad. The call is made in the background, away from the thread that closed the port.
void ConcretePinPad::announceDisconnection() {
  if (!isReady_) return;
  platform::runInBackground(weakCallback(connectionDelegate_.get(), &PinPadConnectionDelegate::disconnected));
}

// Cards.

Result<> ConcretePinPad::processTransaction(std::int64_t amount, std::string reference,
                                            PinPadTransactionType transactionType, AmountType amountType,
                                            PropertiesSnapshot properties) {
  const bool isRefund = transactionType == PinPadTransactionType::refund;
  const CardPayment payment{isRefund ? TransactionDetails::Type::refund : TransactionDetails::Type::sale, amount,
                            amountType, std::move(reference)};
  // The payment and properties are copied into the work, but `this` is a plain pointer. It stays
  // valid because the worker in `beginCardWork` holds a shared pointer to the driver while the
  // work runs.
  return beginCardWork(LibraryState::transaction, [=, this](ChipReader* reader, PinPadHost& host) {
    if (!reader)
      return TransactionResultCallback{.transactionErrorCodes = {makeError(LibraryError::pinPadNotSupported)}};
    return CardTransaction(payment, properties, *reader, desk_, host).run();
  });
}

Result<> ConcretePinPad::getCardDetails(PropertiesSnapshot properties) {
  return beginCardWork(
      LibraryState::cardDetails, [properties = std::move(properties)](ChipReader* reader, PinPadHost& host) {
        if (!reader) return CardDetailsCallback{.cardDetailsErrorCodes = {makeError(LibraryError::pinPadNotSupported)}};
        return readCardDetails(*reader, host, *properties);
      });
}

// Claims the library, checks the connection, and runs `work` on a worker. An error returned here
// means that the work never started, and its ending record will not come; otherwise that record
// goes to the host.
Result<> ConcretePinPad::beginCardWork(LibraryState state, CardWork work) {
  if (!DeraReviMobileStatus::leaveIdle(state)) return failWith(LibraryError::busy);
  // Only now is it sure that nobody is disposing of the library or replacing its engine.
  const auto host = setup_.host.lock();
  if (!host || !isConnected()) {
    // The state was claimed above and no worker will give it back, so it must be restored here.
    DeraReviMobileStatus::setState(LibraryState::idle);
    return failWith(LibraryError::noOpenPinPad);
  }
  desk_.beginTransaction();
  platform::runInBackground([this, self = shared_from_this(), host, work = std::move(work)] {
    // Waits for a display command in progress. Counting the conversation makes a pending clearing
    // of the display give way to this work.
    turn_.acquire();
    ++conversations_;
    DelegateCallback ending = work(makeChipReader(*host).get(), *host);
    // The desk is closed before the interrupt is cleared. In the other order, a
    // `terminateTransaction` between the two could leave the port interrupted for the next
    // conversation. The turn is released before the ending is handed over, so the display is free
    // by then.
    desk_.endTransaction();
    port_->setInterrupted(false);
    turn_.release();
    host->endWork(std::move(ending));
  });
  return {};
}

bool ConcretePinPad::terminateTransaction() {
  return desk_.cancel([this] { port_->setInterrupted(true); });
}

// The display.

Result<> ConcretePinPad::show(std::string_view /*text*/) { return failWith(LibraryError::pinPadNotSupported); }

// Waits a limited time for the turn, so during a long transaction it gives `busy` rather than
// blocking until the end. A time of zero leaves the text standing, which is also why `clearText`
// schedules nothing further.
Result<> ConcretePinPad::displayText(std::string_view text, std::chrono::seconds time) {
  if (!turn_.acquireWithin(kCommandTimeLimit)) return failWith(LibraryError::busy);
  const std::uint64_t conversation = ++conversations_;
  auto shown = show(text);
  turn_.release();
  if (shown && time > 0s) clearTextAfter(time, conversation);
  return shown;
}

// Clears the text only if it is still the latest conversation: if it was number 7 and the count is
// now 8, the display is left alone. The sleeping task holds the driver weakly, and does not wait
// for the turn, since a turn already taken means the pad is in use.
void ConcretePinPad::clearTextAfter(std::chrono::seconds time, std::uint64_t conversation) {
  platform::runInBackground([weak = weak_from_this(), time, conversation] {
    platform::sleepFor(platform::fromSeconds(static_cast<double>(time.count())));
    const auto self = weak.lock();
    if (!self || !self->turn_.acquireWithin(0s)) return;
    if (self->conversations_ == conversation) std::ignore = self->show("");
    self->turn_.release();
  });
}

}  // namespace tessaro::derarevi
