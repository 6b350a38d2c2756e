/*
 * Carries each request along one of two paths that meet again in deliver, which picks the
 * application's callback by transaction kind. The reader path goes through the middleware
 * singleton, finishOnReader and readerResult, and also reports an approved payment; the server
 * path sends an HTTPS request and has buildDict turn the reply into a result. start has to come
 * first, since it stores the credentials and registers the driver for the reader events that keep
 * isReaderConnected_ up to date. A successful return from a request says only that it was taken;
 * its outcome comes through the application's callback.
 */
#include "tessaro/drivers/ulmepay/driver.h"

#include <fmt/format.h>

#include "tessaro/core/encoding.h"
#include "tessaro/core/weak_callback.h"
#include "tessaro/platform/http/url.h"
#include "tessaro/services/global.h"
#include "tessaro/services/report.h"
#include "tessaro/ulmepay/middleware/middleware.h"
#include "tessaro/ulmepay/peer_names.h"

namespace tessaro::ulmepay {
namespace {

using platform::Notification;

constexpr std::string_view kTransactionsPath = "/v2/transactions";

const Global& global() { return Global::sharedGlobal(); }

/// At once if this is the main thread.
void onMainLoop(platform::Task work) {
  // From another thread the work runs later, so a caller must not count on its effects once this
  // returns.
  if (platform::isMainThread()) return work();
  platform::RunLoop::main().post(std::move(work));
}

// A credential given as a number is taken by its description, one given as a text as it stands.
std::optional<std::string> credential(const Value& value) {
  return value.number() ? value.description() : value.text();
}

/// Takes the reply to one exchange with the maker's server.
struct ServerReply : HTTPSDelgate {
  using Handler = std::function<void(const Value& reply, const std::optional<Error>& error)>;
  explicit ServerReply(Handler handler) : handler(std::move(handler)) {}

  void HttpOpteraionComplete(const std::optional<std::string>& reply, const std::optional<Error>& error) override {
    // Both are passed on even when an error is set, because buildDict prefers the server's own
    // message to the transport's code.
    handler(Global::dictionaryWithJsonString(reply), error);
  }

  Handler handler;
};

void logOutcome(const TenderStationTransactionResponse& response) {
  const auto shown = [](const std::optional<std::string>& text) { return text.value_or("(null)"); };
  global().LibLog("Transaction Result: {}", shown(response.Result));
  global().LibLog("Transaction Status: {}", shown(response.Status));
  global().LibLog("Transaction Error: {}", shown(response.Error));
  // The expiry date is card data, so the mask is written in its place. The card number and the
  // holder's name are left out here altogether.
  global().LibLog("Expiration: {}", kMask);
  global().LibLog("Transaction Type: {}", shown(response.transactionType));
  global().LibLog("Transaction refnum: {}", shown(response.RefNum));
}

}  // namespace

// The driver must be owned by a shared_ptr, as initwith sees to: otherwise weak_from_this is empty
// here, and shared_from_this throws in the transaction methods.
void UlmepayDriver::start() { onMainLoop(weakCallback(weak_from_this(), &UlmepayDriver::initialise)); }

// The application is told last, when the credentials are set and both observers are in place.
// Success here does not mean that a reader is connected; deviceConnected records that.
void UlmepayDriver::initialise() {
  const Value& configuration = setup_.configuration;
  TenderStationMiddlewareSettings::getInstance().with([&](TenderStationMiddlewareSettings& settings) {
    settings.currentMode = configuration["sandbox"].text() == "true" ? "sandbox" : "Production";
    settings.sourceKey = credential(configuration["login"]);
    settings.pinNum = credential(configuration["passkey"]);
    settings.isDebitEnable = false;
    settings.enableDebugLog = true;
  });
  TenderStationMiddleware::getInstance().setDevice("castle", weak_from_this());

  auto& center = platform::NotificationCenter::defaultCenter();
  logLines_ = center.observe(kMiddlewareLogNotification, [](const Notification& line) {
    // The notification has to carry a std::string. With any other type, a string literal included,
    // any_cast throws std::bad_any_cast.
    global().LibLog("result log: {}", std::any_cast<const std::string&>(line.object));
  });
  flowMessages_ = center.observe(kMiddlewareFlowNotification,
                                 weakCallback(weak_from_this(), [](UlmepayDriver& driver, const Notification& notice) {
                                   // Unlike the log observer above, this one needs the driver, and
                                   // so it is registered with a weak pointer to it.
                                   const auto& message = std::any_cast<const std::string&>(notice.object);
                                   global().LibLog("User flow log: {}", message);
                                   driver.showMessage(message);
                                 }));
  if (const auto application = setup_.delegate.lock()) application->initialisCompleted(true, std::nullopt);
}

std::optional<std::vector<std::string>> UlmepayDriver::getPinPads() {
  // The flag is atomic because this may run on any thread while a reader event changes it.
  if (!isReaderConnected_) return std::nullopt;
  return std::vector{std::string(kReaderName)};
}

// There is only the one reader, so the choice is logged and changes nothing.
Result<> UlmepayDriver::selectPinPad(const std::string& name) {
  global().LibLog("Ulmepay selected{}", name);
  return {};
}

// Nothing is connected here. The application just gets its completion, without an error, so that
// it can go on.
Result<> UlmepayDriver::connectPinPad() {
  onMainLoop(weakCallback(setup_.delegate,
                          [](TessaroDelegate& application) { application.PinpadconnectionComplete(std::nullopt); }));
  return {};
}

void UlmepayDriver::terminateTransaction() {
  onMainLoop([] { TenderStationMiddleware::getInstance().cancelTransaction(); });
}

// A transaction holds its driver, so that its result and its report survive the driver's replacement.
Result<> UlmepayDriver::runOnReader(TransType kind, const Value& transaction) {
  const auto given = transaction["Amount"].text();
  // Refused before anything is posted, so the caller learns it from the return value and no
  // completion follows.
  if (!given) return fail("NO Amount", kNoAmount);
  onMainLoop([self = shared_from_this(), kind, amount = processAmt(*given)] {
    TenderStationMiddleware::getInstance().startTransaction(
        {{"amount", amount}, {"command", kind == TransType::sale ? "cc:sale" : "cc:authonly"}},
        [self, kind, amount](const Outcome& outcome) { self->finishOnReader(kind, amount, outcome); });
  });
  return {};
}

void UlmepayDriver::finishOnReader(TransType kind, std::string_view amount, const Outcome& outcome) const {
  // A missing outcome is logged like a response without fields, so that it leaves a trace too.
  logOutcome(outcome.value_or(TenderStationTransactionResponse{}));
  const Value result = readerResult(outcome, kind, amount, platform::wallTime());
  if (!result.contains("error")) {
    Value report = reportOf(result);
    sendReport(report, kGatewayName, setup_);
    // The mask may go in only after sendReport has had the real card data. Set earlier, it would
    // reach the server instead; left out, the card data would end up in the log line below.
    report.set("cardinfo", kMask);
    global().LibLog("return:\r\ndata={}&gateway={}", Global::genJSONFrom(report).value_or(""), kGatewayName);
  }
  // Failures come here as well, so the application also hears of a declined or cancelled
  // transaction.
  deliver(kind, result);
}

Result<> UlmepayDriver::runOnServer(TransType kind, const Value& transaction) {
  const auto amount = transaction["Amount"].text();
  // Returns, voids and captures all need an amount, though only a return sends it on.
  if (!amount) return fail("NO Amount", kNoAmount);
  // The reference becomes one segment of the URL's path, so it is encoded to keep a slash in it
  // from changing the address.
  const auto reference = platform::encodePathSegment(transaction["Reference"].text().value_or(""));
  if (!reference) return fail("NO Reference", kNoReference);

  // The request is captured along with the driver, because buildDict needs its "Cardinfo" once the
  // reply arrives.
  const auto reply = std::make_shared<ServerReply>(
      [self = shared_from_this(), kind, transaction](const Value& answer, const auto& error) {
        self->deliver(kind, buildDict(answer, error, kind, transaction));
      });
  // The action is appended further down: a return with reference "42" goes to a URL that ends in
  // /v2/transactions/42/refund.
  const std::string url = fmt::format("{}{}/{}", HTTPSControl::defaultServer(), kTransactionsPath, *reference);
  const auto exchange = HTTPSControl::initwith("", url, setup_.token, reply);
  if (!exchange) {
    // No reply can come without an exchange, so the handler gets an empty answer, which buildDict
    // turns into an error holding kExchangeFailed. Posting it keeps the completion on the main
    // loop and out of the caller's own call.
    platform::RunLoop::main().post([reply] { reply->handler({}, std::nullopt); });
  } else if (kind == TransType::returning) {
    exchange->postrequest("amount=" + percentEncode(processAmt(*amount)), url + "/refund");
  } else if (kind == TransType::voiding) {
    exchange->postrequest(std::nullopt, url + "/void");
  } else {
    global().LibLog(" {}/capture", url);
    exchange->GETMethod(url + "/capture");
  }
  return {};
}

void UlmepayDriver::deliver(TransType kind, const Value& result) const {
  // The driver does not keep the application alive. If it is gone, the result is dropped.
  const auto application = setup_.delegate.lock();
  if (!application) return;
  // Without a default case, a compiler can warn when a kind is added to TransType but not here.
  switch (kind) {
    case TransType::sale:
      return application->transactionSaleCompleted(result);
    case TransType::voiding:
      return application->transactionVoidCompleted(result);
    case TransType::returning:
      return application->transactionReturnCompleted(result);
    case TransType::authorization:
      return application->transAuthorizationCompleted(result);
    case TransType::capture:
      return application->transactionCaptureCompleted(result);
  }
}

void UlmepayDriver::deviceConnected() {
  global().LibLog("ULMEAOY connectd");
  isReaderConnected_ = true;
}

void UlmepayDriver::deviceDisconnected() {
  global().LibLog("ULMEAOY dis connectd");
  // Cleared before the application is told, so that a call to getPinPads from its callback already
  // finds no reader.
  isReaderConnected_ = false;
  if (const auto application = setup_.delegate.lock()) application->Pinpaddisattached();
}

void UlmepayDriver::startUpdatingTerminal() {
  global().LibLog("start update");
  showMessage("start update");
}

void UlmepayDriver::updateTerminalConfigComplete() {
  global().LibLog("update completed");
  showMessage("update finished");
}

void UlmepayDriver::showMessage(const std::string& message) const {
  if (const auto application = setup_.delegate.lock()) application->transactionMessageUpdate(message);
}

}  // namespace tessaro::ulmepay
