/*
 * Runs card payments for the facade by turning reader and gateway callbacks into calls on the
 * application's delegate. A sale or authorisation starts the reader in askForCard, which notes its
 * mode and amount. The outcome then arrives in emvTransactionResult for a chip, or in
 * readerCardResponse for a swipe, which goes on to chargeSwipedCard; both take the mode out as
 * they begin. Captures and returns need no card and go straight to CFTCharge. Successes leave
 * through succeed, which also sends a report, and failures through tell alone.
 */
#include "tessaro/drivers/corvaflint/driver.h"

#include <utility>

#include "tessaro/corvaflint/readers/reader.h"
#include "tessaro/corvaflint/rest/session_manager.h"
#include "tessaro/drivers/corvaflint/results.h"
#include "tessaro/platform/threads/run_loop.h"
#include "tessaro/services/global.h"
#include "tessaro/services/report.h"

namespace tessaro::corvaflint {
namespace {

constexpr int kNotAttached = 4001;
constexpr int kNotSelected = 4003;

Global& global() { return Global::sharedGlobal(); }

// Returns only after the work has run, so callers may capture their locals by reference. Gateway
// handlers run later and must own what they capture.
void onMainLoop(const platform::Task& work) { platform::RunLoop::main().postAndWait(work); }

// A transaction without a reference yields empty text, which is passed on like any other.
std::string loggedReference(const Value& transaction) {
  std::string reference = transaction["reference"].text().value_or("");
  global().LibLog("{}", reference);
  return reference;
}

}  // namespace

// The lock keeps the application alive during the call. If it is already gone, the callback is
// dropped without a trace.
template <typename Method, typename... Arguments>
void CorvaFlintDriver::tell(Method method, const Arguments&... arguments) const {
  if (const auto application = delegate_.lock()) std::invoke(method, *application, arguments...);
}

std::shared_ptr<TessaroProtocol> CorvaFlintDriver::initwith(const DriverSetup& setup) {
  // Held through a reference to a heap object that is never deleted, so no static destructor tears
  // the driver down at exit while a callback may still be due.
  static const auto& instance = *new std::shared_ptr(std::make_shared<CorvaFlintDriver>(setup));
  onMainLoop([&] { instance->delegate_ = setup.delegate; });
  return instance;
}

void CorvaFlintDriver::start() {
  onMainLoop([this] {
    // The repeated callback is posted, not called, so it comes after this work and not from within
    // it.
    if (reader_) {
      // The session already holds its credentials, so a later start-up ends as the first one did.
      platform::RunLoop::main().post(
          [self = shared_from_this()] { self->tell(&TessaroDelegate::initialisCompleted, true, std::nullopt); });
      return;
    }
    reader_ = CFTReader::init();
    // The driver owns the reader but hands it only a weak pointer, so the two do not keep each
    // other alive.
    reader_->setDelegate(weak_from_this());
    CFTSessionManager::setLogging(!global().inProduction);
    CFTSessionManager::sharedInstance().setApiToken(
        setup_.configuration["login"].text(), setup_.configuration["passkey"].text(),
        [self = shared_from_this()](bool /*isEMVReady*/) {
          self->tell(&TessaroDelegate::initialisCompleted, true, std::nullopt);
        });
  });
}

// The reader.

std::optional<std::vector<std::string>> CorvaFlintDriver::getPinPads() {
  if (pinPad_ == PinPad::detached) return std::nullopt;
  return std::vector{std::string(kPinPadName)};
}

Result<> CorvaFlintDriver::selectPinPad(const std::string& /*name*/) {
  PinPad state = PinPad::attached;
  // Only an attached reader moves to selected. When the exchange fails, state receives the actual
  // value: detached is an error, while selected or connected passes unchanged, so selecting again
  // does not undo a connection.
  pinPad_.compare_exchange_strong(state, PinPad::selected);
  if (state == PinPad::detached) return fail("Device Not Attached", kNotAttached);
  return {};
}

Result<> CorvaFlintDriver::connectPinPad() {
  PinPad state = PinPad::selected;
  pinPad_.compare_exchange_strong(state, PinPad::connected);
  // After a successful exchange state still holds selected and passes. An attached but unselected
  // reader (2) is below 3 and is refused; a connected one passes and the callback is given again.
  if (state < PinPad::selected) return fail("Please Select Device", kNotSelected);
  onMainLoop([this] { tell(&TessaroDelegate::PinpadconnectionComplete, std::nullopt); });
  return {};
}

Result<> CorvaFlintDriver::TMSupdate() {
  onMainLoop([this] { tell(&TessaroDelegate::TMSupdateComplete, std::nullopt); });
  return {};
}

void CorvaFlintDriver::readerIsAttached() {
  pinPad_ = PinPad::attached;
  tell(&TessaroDelegate::Pinpadattached);
}

void CorvaFlintDriver::readerIsConnected(bool isConnected, const std::optional<Error>& /*error*/) {
  // A connection reported by the reader counts only as attached, so the application must select
  // and connect again. The delegate is not told here.
  pinPad_ = isConnected ? PinPad::attached : PinPad::detached;
}

void CorvaFlintDriver::readerIsDisconnected() {
  pinPad_ = PinPad::detached;
  tell(&TessaroDelegate::Pinpaddisattached);
}

// Sales and authorisations.

Result<> CorvaFlintDriver::processSale(const Value& transaction) {
  Result<> begun;
  // The Result covers only the start; the payment's outcome comes later through the delegate.
  onMainLoop([&] { begun = askForCard(Mode::sale, transaction); });
  return begun;
}

Result<> CorvaFlintDriver::processAuthorization(const Value& transaction) {
  Result<> begun;
  onMainLoop([&] { begun = askForCard(Mode::authorisation, transaction); });
  return begun;
}

Result<> CorvaFlintDriver::askForCard(Mode mode, const Value& transaction) {
  if (!reader_) return fail(kReaderNotFound.error());
  const auto amount = requestedAmount(transaction);
  // A missing amount is reported through the completion callback, and the Result still says
  // success, so a caller has to watch both.
  if (!amount) {
    tell(completionFor(mode), errorResult(kNoAmount.code));
    return {};
  }
  if (mode == Mode::sale && CFTSessionManager::sharedInstance().isEMVMerchantAccount) {
    // A refused start returns before the mode, amount and card details are touched.
    if (auto begun = reader_->beginEMVTransactionWithAmount(*amount, {}); !begun) return begun;
  } else {
    reader_->beginSwipe();
  }
  // Only now: starting can deliver the outcome of the sale before, whose card was still in the reader.
  transmode_ = mode;
  amount_ = *amount;
  // Cleared so that details of the previous chip card cannot enter this payment's result.
  emvCardinfo_ = {};
  return {};
}

void CorvaFlintDriver::terminateTransaction() {
  onMainLoop([this] {
    if (reader_) reader_->cancelTransaction();
  });
}

void CorvaFlintDriver::cardinfoConfirmed(bool confirmed) {
  onMainLoop([&] {
    if (reader_) reader_->emvProcessTransaction(confirmed);
  });
}

void CorvaFlintDriver::applicationSelected(std::int64_t index) {
  onMainLoop([&] {
    if (reader_) reader_->emvSelectApplication(index);
  });
}

void CorvaFlintDriver::emvApplicationSelection(const std::vector<std::string>& applications) {
  // An application that offers no choice, or no longer exists, gets the first entry. Otherwise the
  // flow waits for applicationSelected.
  const auto chooser = std::dynamic_pointer_cast<ApplicationChoiceDelegate>(delegate_.lock());
  if (chooser) return chooser->EMVApplicationList(applications);
  reader_->emvSelectApplication(0);
}

void CorvaFlintDriver::emvCardResponse(const Value& card) {
  // Stored before anyone is asked, because emvTransactionResult builds the sale result from it. A
  // confirming application answers through cardinfoConfirmed; without one the card is accepted at
  // once.
  emvCardinfo_ = card;
  const auto confirmer = std::dynamic_pointer_cast<CardConfirmationDelegate>(delegate_.lock());
  if (confirmer) return confirmer->confirmCardinfo(card);
  reader_->emvProcessTransaction(true);
}

void CorvaFlintDriver::emvMessage(CFTEMVMessage message) {
  tell(&TessaroDelegate::transactionMessageUpdate, std::string(promptText(message)));
}

void CorvaFlintDriver::emvErrorResponse(const Error& error) { global().LibLog("error {}", error.description); }

void CorvaFlintDriver::emvTransactionResult(const std::optional<CFTCharge>& charge, bool /*requiresSignature*/,
                                            const std::optional<Error>& error) {
  global().LibLog("Completee error {} {}", error ? error->code : 0, error ? error->description : "(null)");
  // A fault of the Eclipse also ends an authorisation this way.
  const Mode mode = std::exchange(transmode_, Mode::none);
  // No charge counts as a failure even without an error. If no request was pending, completionFor
  // picks the sale callback.
  if (error || !charge) return tell(completionFor(mode), chipFailureResult());
  succeed(&TessaroDelegate::transactionSaleCompleted, chipSaleResult(*charge, emvCardinfo_));
}

void CorvaFlintDriver::readerCardResponse(const CardPointer& card, const std::optional<Error>& error) {
  const Mode mode = std::exchange(transmode_, Mode::none);
  // The mode was taken out above, so a second response for the same request, or a swipe nobody
  // asked for, charges nothing.
  if (mode == Mode::none) return;
  if (!card) return tell(completionFor(mode), errorResult(error ? error->code : 0));
  chargeSwipedCard(mode, *card);
}

void CorvaFlintDriver::chargeSwipedCard(Mode mode, CFTCard& card) {
  global().LibLog("amount {}", amount_.text());
  const Value::Map parameters{{"amount", amount_}, {"currency", "USD"}, {"description", nullptr}};
  // The request and the result builder below are chosen by the same test and must stay paired.
  const auto request = mode == Mode::sale ? &CFTCard::chargeCardWithParameters : &CFTCard::authorizeCardWithParameters;
  const auto resultOf = mode == Mode::sale ? swipedSaleResult : authorisationResult;
  // The card's details are copied now, since the handler may run after the card reference has
  // ended.
  const auto approved = [self = shared_from_this(), mode, resultOf, details = detailsOf(card)](
                            const CFTCharge& charge) { self->succeed(completionFor(mode), resultOf(charge, details)); };
  std::invoke(request, card, parameters, approved, failing(completionFor(mode)));
}

// Captures and returns.

Result<> CorvaFlintDriver::processCapture(const Value& transaction) {
  static constexpr Completion kCompleted = &TessaroDelegate::transactionCaptureCompleted;
  // Owns a copy of the transaction, because the gateway's answer can come after processCapture has
  // returned.
  const auto captured = [self = shared_from_this(), transaction](const CFTCharge& charge) {
    global().LibLog("success");
    const Value result = captureResult(charge, transaction);
    global().LibLog("capture complete\r\n{}", result.description());
    self->succeed(kCompleted, result);
  };
  onMainLoop([&] {
    const std::string reference = loggedReference(transaction);
    const auto amount = requestedAmount(transaction);
    // Ends before the gateway is called. The caller still gets a successful Result, as it does for
    // every capture.
    if (!amount) return tell(kCompleted, errorResult(kNoAmount.code));
    CFTCharge::captureChargeWithToken(reference, amount, captured, failing(kCompleted));
  });
  return {};
}

Result<> CorvaFlintDriver::processReturn(const Value& transaction) {
  static constexpr Completion kCompleted = &TessaroDelegate::transactionReturnCompleted;
  const auto voided = [self = shared_from_this(), transaction] {
    global().LibLog("success");
    self->succeed(kCompleted, returnResult(transaction));
  };
  onMainLoop(
      [&] { CFTCharge::voidChargeWithToken(loggedReference(transaction), std::nullopt, voided, failing(kCompleted)); });
  return {};
}

// Outcomes.

CorvaFlintDriver::Completion CorvaFlintDriver::completionFor(Mode mode) {
  // Everything but an authorisation maps to the sale callback, Mode::none included, so a late
  // outcome still reaches the application.
  return mode == Mode::authorisation ? &TessaroDelegate::transAuthorizationCompleted
                                     : &TessaroDelegate::transactionSaleCompleted;
}

void CorvaFlintDriver::succeed(Completion completion, const Value& result) const {
  // The application hears of the result before the report is sent.
  tell(completion, result);
  sendReport(result, kReportGatewayName, setup_);
}

FailureHandler CorvaFlintDriver::failing(Completion completion) const {
  // Holding self keeps the driver alive until the gateway answers. The application receives only
  // the error code; the description goes to the log.
  return [self = shared_from_this(), completion](const Error& error) {
    global().LibLog("error {}", error.description);
    self->tell(completion, errorResult(error.code));
  };
}

}  // namespace tessaro::corvaflint
