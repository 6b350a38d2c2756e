/*
 * Runs requests to the web service on a queue, logging on first when the session may have ended. A
 * public call builds its envelope on the caller's thread and queues it with a reader and a
 * delegate method. The queued job logs on if needed, posts the envelope, reads the result text and
 * passes the outcome to the delegate. The time of the last activity decides whether to log on;
 * only queued jobs touch it.
 */
#include "tessaro/derarevi/soap/service.h"

#include "tessaro/core/encoding.h"
#include "tessaro/derarevi/model/endpoints.h"
#include "tessaro/derarevi/model/errors.h"
#include "tessaro/derarevi/soap/messages.h"
#include "tessaro/derarevi/soap/parser.h"
#include "tessaro/derarevi/soap/soap_utils.h"

namespace tessaro::derarevi {
namespace {

// The service ends a session after about a quarter of an hour.
constexpr auto kSessionInDoubt = 14min;
// Between the two limits the service is asked: after 10 idle minutes the session is taken as live,
// after 15 a check is sent first, and from 16 on a log-on goes out without asking.
constexpr auto kSessionExpired = 16min;

}  // namespace

// The private constructor rules out make_shared. A shared owner must exist before the first
// request, because enqueue calls shared_from_this.
std::shared_ptr<SOAPService> SOAPService::initWithServiceURL(Account account) {
  return std::shared_ptr<SOAPService>(new SOAPService(std::move(account)));
}

template <typename Records>
void SOAPService::enqueue(std::string envelope, std::optional<Records> (*read)(std::string_view),
                          std::shared_ptr<SOAPDelegate> delegate, void (SOAPDelegate::*deliver)(Result<Records>)) {
  soapQueue_.add([this, alive = shared_from_this(), envelope = std::move(envelope), read, delegate, deliver] {
    const auto readResult = [&](const OptionalText& result) -> Result<Records> {
      // Set before the text is read, because even an unreadable result shows that the session was
      // alive.
      lastActivity_ = platform::wallTime();
      auto records = read(orEmpty(result));
      if (!records) return failWith(LibraryError::serviceResultUnreadable);
      return std::move(*records);
    };
    // The first failure skips the later steps and becomes the outcome, so a failed log-on sends no
    // request.
    auto outcome = login().and_then([&] { return carryOutRequest(envelope); }).and_then(readResult);
    if (!delegate) return;
    // Delivered off the queue, so that a slow delegate does not hold up the next request.
    platform::runInBackground(
        [delegate, deliver, outcome = std::move(outcome)]() mutable { (*delegate.*deliver)(std::move(outcome)); });
  });
}

void SOAPService::getTransactionsFromDate(std::string_view fromDate, std::string_view toDate,
                                          std::shared_ptr<SOAPDelegate> delegate) {
  enqueue(SOAPMessages::getGetTransactionsMessageWithFromDate(fromDate, toDate),
          SOAPParser::transactionsFromSoapResponse, std::move(delegate), &SOAPDelegate::retrievedTransactions);
}

void SOAPService::getTransactionsStatisticsFromDate(std::string_view fromDate, std::string_view toDate,
                                                    std::shared_ptr<SOAPDelegate> delegate) {
  enqueue(SOAPMessages::getGetTransactionStatisticsMessageWithFromDate(fromDate, toDate),
          SOAPParser::transactionStatisticsFromSoapResponse, std::move(delegate),
          &SOAPDelegate::retrievedTransactionStatistics);
}

void SOAPService::getTransactionTransactionDate(std::string_view date, std::string_view guid,
                                                std::shared_ptr<SOAPDelegate> delegate) {
  enqueue(SOAPMessages::getGetTransactionMessageWithDate(date, guid), SOAPParser::transactionFromSoapResponse,
          std::move(delegate), &SOAPDelegate::retrievedTransaction);
}

Result<> SOAPService::login() {
  // The longer limit must be tested first, since an idle time past it is past the shorter one too.
  // The first request has no last activity and so logs on here.
  if (hasBeenIdleFor(kSessionExpired)) return carryOutLogin();
  if (!hasBeenIdleFor(kSessionInDoubt)) return {};
  return carryOutIsLoggedOn().and_then([this](bool loggedOn) { return loggedOn ? Result<>{} : carryOutLogin(); });
}

Result<> SOAPService::carryOutLogin() {
  const auto answer = carryOutRequest(
      SOAPMessages::getLogonMessageWithVovezaUsername(account_.vovezaUsername, account_.vovezaPassword));
  if (!answer) return fail(answer.error());
  lastActivity_ = platform::wallTime();
  return {};
}

Result<bool> SOAPService::carryOutIsLoggedOn() {
  const auto answer = carryOutRequest(SOAPMessages::getIsLoggedOnMessage());
  if (!answer) return fail(answer.error());
  const bool loggedOn = SOAPUtils::boolFromString(orEmpty(*answer));
  // A negative answer leaves the time alone; the log-on that follows sets it.
  if (loggedOn) lastActivity_ = platform::wallTime();
  return loggedOn;
}

Result<OptionalText> SOAPService::carryOutRequest(std::string_view envelope) const {
  const std::string credentials = toBase64(asBytes(account_.soapUsername + ":" + account_.soapPassword));
  const auto body = acceptedBody(
      postDocument(account_.serviceURL,
                   {{"Content-Type", "text/xml; charset=utf-8"}, {"Authorization", "Basic " + credentials}}, envelope));
  if (!body) return fail(body.error());
  auto answer = SOAPParser::parseXML(*body);
  // An error code outranks any result text in the same answer.
  if (answer.errorCode) return fail(SOAPUtils::getSOAPError(*answer.errorCode));
  return std::move(answer.result);
}

// By the calendar, which goes on while the machine sleeps. A clock that was set back counts the same.
bool SOAPService::hasBeenIdleFor(std::chrono::minutes duration) const {
  return !lastActivity_ || std::chrono::abs(platform::wallTime() - *lastActivity_) >= duration;
}

}  // namespace tessaro::derarevi
