/*
 * Looks for a reader in the jack by probing one driver at a time, then sends requests to the
 * reader that answered and passes its events to a single delegate. A failed probe asks
 * `probeOrder_` for the next step, and a step naming no reader ends the search with a not-found
 * report. A success sets `currentReader_` and `isConnected_`, which route swipes, chip
 * transactions and cancellations. Losing the reader starts the search again. `awaitsCard_`
 * remembers an unanswered request, so that a disconnection can answer it with an error.
 */
#include "tessaro/corvaflint/readers/audio_jack_reader.h"

#include <utility>

#include "tessaro/core/weak_callback.h"
#include "tessaro/corvaflint/rest/log.h"

namespace tessaro::corvaflint {
namespace {

using platform::RunLoop;

constexpr auto kShuttleProbeLimit = 4s;
constexpr auto kProbeAfterDisconnection = 1s;

}  // namespace

std::shared_ptr<CFTAudioJackReader> CFTAudioJackReader::initWithReader(ReaderCode defaultReader) {
  // The delegates are set here and not in the constructor, because no shared pointer to the object
  // exists while it is being built. They must be in place before the first probe, or its answer
  // would find nobody.
  std::shared_ptr<CFTAudioJackReader> arbiter(new CFTAudioJackReader(defaultReader));
  arbiter->eclipse_->setDelegate(arbiter);
  arbiter->element_->setDelegate(arbiter);
  arbiter->shuttle_.setDelegate(arbiter);
  arbiter->probe(JackReader::eclipse);
  return arbiter;
}

void CFTAudioJackReader::destroy() {
  // Set first, so that an answer arriving while the drivers shut down cannot start another probe.
  isDestroyed_ = true;
  isConnected_ = false;
  nextProbe_.cancel();
  shuttleTimer_.cancel();
  swipeRefusal_.cancel();
  // Cut off before the two cancellations below, so that nothing these drivers say while stopping
  // comes back here. The eclipse driver keeps its delegate until it has stopped.
  shuttle_.setDelegate({});
  element_->setDelegate({});
  shuttle_.cancelAttach();
  element_->cancelSwipe();
  // An outcome that only waited for the card to come out is still reported.
  eclipse_->destroy();
  eclipse_->setDelegate({});
}

// Probing.

void CFTAudioJackReader::take(ProbeOrder::Step step) {
  // A step without delay runs inside the current call. A delayed one is kept in `nextProbe_`,
  // where `connected` and `destroy` can still cancel it.
  if (step.delay == 0s) return probe(step.reader);
  nextProbe_ = RunLoop::main().postAfter(
      step.delay, weakCallback(weak_from_this(), [step](CFTAudioJackReader& self) { self.probe(step.reader); }));
}

void CFTAudioJackReader::probe(JackReader reader) {
  if (isDestroyed_) return;
  switch (reader) {
    case JackReader::eclipse:
      return eclipse_->checkForAttach();
    case JackReader::element:
      return element_->checkForAttach();
    case JackReader::shuttle:
      // Armed before the driver is asked, so that an answer given within `checkForAttach` finds
      // the timer and cancels it. Armed afterwards, it would fire four seconds into a working
      // connection and report a failure.
      shuttleTimer_ = RunLoop::main().postAfter(
          kShuttleProbeLimit, weakCallback(weak_from_this(), &CFTAudioJackReader::shuttleProbeExpired));
      return shuttle_.checkForAttach();
    case JackReader::none:
      return notDetected();
  }
}

void CFTAudioJackReader::readerAttached() {
  currentState_ = ReaderState::attached;
  delegate_.tell(&Events::readerIsAttached);
}

void CFTAudioJackReader::eclipseConnected(bool isConnected, const std::optional<Error>& error) {
  if (!isConnected) {
    // Kept while the other readers are probed, for `notDetected` to report if they fail too. A
    // failure without an error overwrites it as well, so an earlier search leaves nothing behind.
    connectionError_ = error;
    return take(probeOrder_.afterFailureOf(JackReader::eclipse));
  }
  printLog({"-[CFTAudioJackReader eclipseConnected:withError:]", " Walker Detected"});
  connected(JackReader::eclipse);
}

void CFTAudioJackReader::elementSerialNumber(const std::string& ksn) {
  // An empty serial number is how a failed element probe arrives; there is no separate failure
  // event.
  if (ksn.empty()) return take(probeOrder_.afterFailureOf(JackReader::element));
  connected(JackReader::element);
  printLog({"-[CFTAudioJackReader elementSerialNumber:]", " Rambler Detected With Serial Number:", ksn});
}

void CFTAudioJackReader::shuttleConnected(bool isConnected) {
  shuttleTimer_.cancel();
  if (isConnected) return connected(JackReader::shuttle);
  take(probeOrder_.afterFailureOf(JackReader::shuttle));
}

void CFTAudioJackReader::shuttleProbeExpired() {
  // The shuttle driver has to stop listening first, because the failure reported next may start
  // another driver's probe at once.
  shuttle_.cancelAttach();
  shuttleConnected(false);
}

// Ends the search: no further probe is scheduled here. The delegate hears two events, the second
// carrying the eclipse probe's error if there was one.
void CFTAudioJackReader::notDetected() {
  currentState_ = ReaderState::notFound;
  isConnected_ = false;
  delegate_.tell(&Events::readerNotDetected);
  delegate_.tell(&Events::readerConnected, false, connectionError_.value_or(kReaderNotFound.error()));
}

void CFTAudioJackReader::connected(JackReader reader) {
  // A probe left over from a disconnection must not start on a jack whose reader has just
  // answered. The fields are set before the delegate is told, so that it can begin a swipe from
  // inside the callback.
  nextProbe_.cancel();
  currentReader_ = reader;
  isConnected_ = true;
  currentState_ = ReaderState::idle;
  delegate_.tell(&Events::readerConnected, true, std::nullopt);
}

void CFTAudioJackReader::eclipseDisconnected() {
  // A loss reported by a driver that is not the current one must not restart the search.
  if (currentReader_ == JackReader::eclipse) disconnected();
}

void CFTAudioJackReader::elementDisconnected() {
  if (currentReader_ != JackReader::element) return;
  disconnected();
  // Its run would go on playing into the next reader's probe.
  element_->cancelSwipe();
}

void CFTAudioJackReader::disconnected() {
  isConnected_ = false;
  currentState_ = ReaderState::disconnected;
  // Scheduled before the delegate is told, so that a `destroy` from inside the callback cancels
  // it. A reader pulled during a swipe thus gives `readerIsDisconnected`, then
  // `readerCardResponse` with no card and an error, and a new eclipse probe after one second.
  take({JackReader::eclipse, kProbeAfterDisconnection});
  const bool wasAwaitingCard = std::exchange(awaitsCard_, false);
  delegate_.tell(&Events::readerIsDisconnected);
  if (wasAwaitingCard) delegate_.tell(&Events::readerCardResponse, nullptr, kReaderNotFound.error());
}

// Requests.

void CFTAudioJackReader::swipeHasTimeout(bool hasTimeout) {
  // Goes by `currentReader_`, so the setting still reaches the driver of a reader that has been
  // unplugged. Before any reader has connected, it is dropped.
  if (currentReader_ == JackReader::shuttle) shuttle_.swipeTimeout(hasTimeout);
  if (currentReader_ == JackReader::element) element_->swipeTimeout(hasTimeout);
  if (currentReader_ == JackReader::eclipse) eclipse_->swipeTimeout(hasTimeout);
}

void CFTAudioJackReader::beginSwipe() {
  currentState_ = ReaderState::waitingForSwipe;
  const Result<> started = startSwipe();
  if (started) {
    awaitsCard_ = true;
    // A refusal still queued from an earlier call would otherwise be taken as the answer to this
    // swipe.
    return swipeRefusal_.cancel();
  }
  // Like every other answer, it comes after this call has returned.
  swipeRefusal_ = RunLoop::main().postAfter(
      0s, weakCallback(weak_from_this(),
                       [error = started.error()](CFTAudioJackReader& self) { self.answerSwipe(nullptr, error); }));
}

// Of the three drivers, only the shuttle's can refuse; the other two calls return nothing and
// count as started.
Result<> CFTAudioJackReader::startSwipe() {
  switch (activeReader()) {
    case JackReader::eclipse:
      eclipse_->swipeTransaction();
      return {};
    case JackReader::element:
      element_->startSwipe();
      return {};
    case JackReader::shuttle:
      return shuttle_.startSwipe();
    case JackReader::none:
      break;
  }
  return fail(kReaderNotFound.error());
}

Result<> CFTAudioJackReader::beginEMVTransactionWithAmount(const Decimal& amount, const Value& chargeDictionary) {
  // A refusal is returned to the caller here, whereas `beginSwipe` sends its refusal through the
  // delegate.
  if (activeReader() != JackReader::eclipse) return fail(kNoEmvReader.error());
  currentState_ = ReaderState::waitingForDip;
  eclipse_->emvTransactionWithAmount(amount, chargeDictionary);
  awaitsCard_ = true;
  return {};
}

void CFTAudioJackReader::cancelTransaction() {
  currentState_ = ReaderState::idle;
  // The request is withdrawn, so a later disconnection must not answer it with an error.
  awaitsCard_ = false;
  printLog({"-[CFTAudioJackReader cancelTransaction]"});
  // A chip transaction can outlast its reader.
  if (currentReader_ == JackReader::eclipse) eclipse_->cancelTransaction();
  if (activeReader() == JackReader::element) element_->cancelSwipe();
  if (activeReader() == JackReader::shuttle) shuttle_.cancelSwipe();
}

void CFTAudioJackReader::emvTransactionAmount(const Decimal& amount) {
  if (activeReader() == JackReader::eclipse) eclipse_->transactionAmount(amount);
}

void CFTAudioJackReader::emvTransactionSignature(ByteView signature, SuccessHandler success, FailureHandler failure) {
  eclipse_->signatureData(signature, std::move(success), std::move(failure));
}

// Events.

void CFTAudioJackReader::swipeDetected() {
  currentState_ = ReaderState::swipeDetected;
  delegate_.tell(&Events::readerSwipeDetected);
}

void CFTAudioJackReader::answerSwipe(const CardPointer& card, const std::optional<Error>& error) {
  // Cleared before the delegate is told, so that a swipe begun from inside the callback can set it
  // again and keep it.
  awaitsCard_ = false;
  delegate_.tell(&Events::readerCardResponse, card, error);
}

void CFTAudioJackReader::eclipseSerialNumber(const std::optional<std::string>& ksn) {
  printLog({"-[CFTAudioJackReader eclipseSerialNumber:]", " Serial number: ", ksn.value_or("(null)")});
}

void CFTAudioJackReader::eclipseBatteryLow() {
  if (currentReader_ == JackReader::eclipse) delegate_.tell(&Events::readerBatteryLow);
}

void CFTAudioJackReader::eclipseEMVCardDipped() {
  // From the dip on, a lost reader no longer causes a `readerCardResponse`; the outcome is left to
  // the eclipse driver's transaction result.
  awaitsCard_ = false;
  delegate_.tell(&Events::emvCardDipped);
}

void CFTAudioJackReader::eclipseEMVCardRemoved() {
  delegate_.tell(&Events::emvCardRemoved);
  currentState_ = ReaderState::idle;
}

void CFTAudioJackReader::eclipseTransactionResult(const CFTEMVTransaction& transaction) {
  awaitsCard_ = false;
  delegate_.tell(&Events::emvTransactionResult, transaction);
}

}  // namespace tessaro::corvaflint
