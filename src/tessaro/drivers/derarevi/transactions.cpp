// The driver's transactions: requests down to the library, and results up to the application and the maker's server.
#include <deque>

#include "tessaro/core/text.h"
#include "tessaro/derarevi/peer_names.h"
#include "tessaro/drivers/derarevi/dictionaries.h"
#include "tessaro/drivers/derarevi/driver.h"
#include "tessaro/platform/device/console.h"
#include "tessaro/platform/threads/sync.h"
#include "tessaro/services/global.h"
#include "tessaro/services/report.h"

namespace tessaro::derarevi {

namespace {

using Type = TransactionDetails::Type;

constexpr int kNoAmount = 5007;
constexpr int kNoCardInfo = 5011;
constexpr int kNoReference = 5013;
constexpr int kInvalidTender = 5120;

/// A request that the library has accepted. Its results do not say which request they answer.
struct Pending {
  /// The library has one delegate, but a result belongs to the driver that asked.
  std::shared_ptr<DeraReviDriver> driver;
  // Weak, so a waiting request does not keep a replaced instance alive.
  std::weak_ptr<DeraReviMobile> library;
  Type type = Type::sale;
  // Filled for voids only, whose answer repeats it.
  std::string cardInfo;
};

/// Matches results to requests by their order.
class PendingRequests {
 public:
  /// Remembers the request if the library takes it. A result that comes at once waits for that.
  Result<> submit(Pending pending, const std::function<Result<>()>& request) {
    // The lock spans both the request and the push. Otherwise a quick result could find the queue
    // empty and a refund be told as a sale, and two threads could queue in another order than the
    // library accepted them.
    const std::lock_guard lock(mutex_);
    auto accepted = request();
    // A refused request must stay out: it would take the result of the next one and shift the
    // later matches.
    if (accepted) requests_.push_back(std::move(pending));
    return accepted;
  }

  /// An instance that has been replaced delivers no more card results.
  void forgetThoseOfStaleLibraries() {
    const std::lock_guard lock(mutex_);
    std::erase_if(requests_, [](const Pending& pending) {
      const auto library = pending.library.lock();
      return !library || library->isDirty();
    });
  }

  Pending takeOldest(std::shared_ptr<DeraReviDriver> otherwise) {
    const std::lock_guard lock(mutex_);
    // With nothing waiting, the result goes to the driver that received it, as a sale without card
    // info, by Pending's defaults.
    if (requests_.empty()) return {std::move(otherwise)};
    // After a sale and then a refund, the first result answers the sale and the second the refund.
    Pending oldest = std::move(requests_.front());
    requests_.pop_front();
    return oldest;
  }

 private:
  platform::Mutex mutex_;
  std::deque<Pending> requests_;
};

// Kept apart from voidRequests because card results and voids come back through different
// callbacks; in one queue, a void finishing first would take a sale's place. It is never
// destroyed, so late callbacks can still use it.
PendingRequests& cardRequests() {
  static auto& requests = *new PendingRequests;
  return requests;
}

PendingRequests& voidRequests() {
  static auto& requests = *new PendingRequests;
  return requests;
}

// Clears leftovers first, or the new request's result would be matched to one that is no longer
// answered.
Result<> submitCardRequest(Pending pending, const std::function<Result<>()>& request) {
  cardRequests().forgetThoseOfStaleLibraries();
  return cardRequests().submit(std::move(pending), request);
}

Global& global() { return Global::sharedGlobal(); }

Result<> logged(std::string_view operation, Result<> outcome) {
  if (!outcome) global().LibLog("{} {}", operation, outcome.error().code);
  return outcome;
}

}  // namespace

// Claims the delegate again for each request, as another driver may have taken it since.
std::shared_ptr<DeraReviMobile> DeraReviDriver::library() {
  auto mobile = DeraReviMobile::sharedInstance();
  mobile->setDelegate(weak_from_this());
  return mobile;
}

// The last four characters of the terminal identifier: "12345678" gives "5678". A shorter one is
// used whole, as min keeps the start from wrapping below zero.
std::string DeraReviDriver::operatorPin() const {
  constexpr std::size_t kPinLength = 4;
  const std::string passkey = setup_.configuration["passkey"].text().value_or("");
  return passkey.substr(passkey.size() - std::min(kPinLength, passkey.size()));
}

// Requests.

Result<> DeraReviDriver::processSale(const Value& transaction) {
  const auto mobile = library();
  // Runs inside submit, before this method returns, so capturing by reference is enough.
  const auto sell = [&] {
    return mobile->processSaleTransaction(transaction["Amount"].text(), std::nullopt, AmountType::actual);
  };
  return logged("processSale", submitCardRequest({shared_from_this(), mobile, Type::sale}, sell));
}

// Tender is compared in lower case, and a missing one is refused like an unknown one. Just credit
// is queued; cash and cheque go straight to the library.
Result<> DeraReviDriver::processReturn(const Value& transaction) {
  const std::string tender = toLower(transaction["Tender"].text().value_or(""));
  const OptionalText amount = transaction["Amount"].text();
  const OptionalText reference = transaction["Reference"].text();
  global().LibLog("start return");
  if (tender == "cheque")
    return logged("returnScheque", library()->processChequeRefundTransaction(amount, reference, operatorPin()));
  if (tender == "cash")
    return logged("return cash", library()->processCashRefundTransaction(amount, reference, operatorPin()));
  // Applications know the error by this spelling.
  if (tender != "credit") return fail("invaild Tender", kInvalidTender);

  global().LibLog(" return dic {}", transaction.description());
  const auto mobile = library();
  const auto refund = [&] {
    return mobile->processRefundTransaction(amount, reference, AmountType::actual, operatorPin());
  };
  return logged("returnSale", submitCardRequest({shared_from_this(), mobile, Type::refund}, refund));
}

Result<> DeraReviDriver::processVoid(const Value& transaction) {
  const OptionalText cardInfo = transaction["Cardinfo"].text();
  const OptionalText amount = transaction["Amount"].text();
  const OptionalText reference = transaction["Reference"].text();
  // The first missing value decides the code, and nothing has reached the library by then.
  if (!cardInfo) return fail("No card info", kNoCardInfo);
  if (!amount) return fail("NO Amount", kNoAmount);
  if (!reference) return fail("NO Reference", kNoReference);

  const Value card = Global::dictionaryWithJsonString(cardInfo);
  // Rebuilds the masked number with six stars whatever the card's real length: "411111" and "1111"
  // give "411111******1111".
  const std::string maskPan = card["First6"].text().value_or("") + "******" + card["Last4"].text().value_or("");
  global().LibLog("start void");
  global().LibLog(" void dic {}", transaction.description());
  const auto mobile = library();
  const auto refund = [&] {
    return mobile->refundTransactionWithDeraReviReference(reference, "", maskPan, amount, operatorPin());
  };
  return logged("returnSale", voidRequests().submit({shared_from_this(), mobile, Type::refund, *cardInfo}, refund));
}

// Carries the application's answer to verifySignature back to the library, with the operator PIN
// added here; phoneReferral does the same for voiceReferral.
void DeraReviDriver::signatureVerified(bool verified) {
  std::ignore = DeraReviMobile::sharedInstance()->signatureVerified(verified, operatorPin());
}

void DeraReviDriver::phoneReferral(bool approved, const std::optional<std::string>& authcode) {
  std::ignore = DeraReviMobile::sharedInstance()->voiceReferral(approved, authcode, operatorPin());
}

// Results.

void DeraReviDriver::standaloneTransactionCompleted(const std::optional<StandaloneTransactionResult>& result,
                                                    const Errors& errors) {
  // Taken before the outcome is looked at, so that a failure also uses up its request and the next
  // result matches the right one.
  const Pending request = cardRequests().takeOldest(shared_from_this());
  const bool isSale = request.type == Type::sale;
  const auto completion =
      isSale ? &TessaroDelegate::transactionSaleCompleted : &TessaroDelegate::transactionReturnCompleted;
  // A result that comes with errors counts as a failure.
  if (!result || !errors.empty()) {
    if (!isSale) global().LibLog("return Failed");
    return request.driver->tell(completion, dictionaries::cardFailure(errors));
  }
  // A declined card gets here too; its "Status" says so.
  const Value dictionary = dictionaries::cardResult(*result, request.type, platform::wallTime());
  const std::string report = dictionaries::asReport(dictionary).description();
  global().LibLog("trans is success");
  global().LibLog("{}", report);
  if (!isSale) global().LibLog("return is success {}", report);
  request.driver->deliverAndReport(completion, dictionary);
}

void DeraReviDriver::refundCompleted(const std::optional<TransactionResult>& result, const Errors& errors) {
  const Pending request = voidRequests().takeOldest(shared_from_this());
  constexpr auto kCompletion = &TessaroDelegate::transactionVoidCompleted;
  // Voids list all their errors, while card requests tell just the first.
  if (!result || !errors.empty()) return request.driver->tell(kCompletion, dictionaries::numberedFailure(errors));
  global().LibLog("trans is success");
  request.driver->deliverAndReport(kCompletion,
                                   dictionaries::voidResult(*result, request.cardInfo, platform::wallTime()));
}

// Needs no queue: it tells the driver that received the result, under the sale callback, and sends
// no report.
void DeraReviDriver::cashTransactionCompleted(const std::optional<TransactionResult>& result, const Errors& errors) {
  if (!result || !errors.empty())
    return tell(&TessaroDelegate::transactionSaleCompleted, dictionaries::numberedFailure(errors));
  const Value dictionary = dictionaries::cashOrChequeResult(*result);
  global().LibLog("{}", dictionary.description());
  tell(&TessaroDelegate::transactionSaleCompleted, dictionary);
}

// The application hears first, under the capitalised keys; the report then gets asReport's copy.
// The reply ends in HttpOpteraionComplete and cannot change what was told.
void DeraReviDriver::deliverAndReport(void (TessaroDelegate::*completion)(const Value&), const Value& result) {
  tell(completion, result);
  sendReport(dictionaries::asReport(result), kReportGatewayName, setup_, shared_from_this());
}

void DeraReviDriver::HttpOpteraionComplete(const std::optional<std::string>& reply,
                                           const std::optional<Error>& /*error*/) {
  platform::console::write("CE:" + reply.value_or("(null)"));
}

void DeraReviDriver::processUpdated(ProcessUpdate update) {
  // The application gets the name, the log the number.
  tell(&TessaroDelegate::transactionMessageUpdate, dictionaries::updateString(update));
  global().LibLog("UpDate:{}", static_cast<std::int64_t>(update));
}

void DeraReviDriver::verifySignature(bool notifyResult, bool /*signatureCaptureSupported*/,
                                     bool /*operatorPinRequired*/, const ReceiptData& /*receiptData*/) {
  tell(&TessaroDelegate::verifySignature, notifyResult);
  global().LibLog("signature");
}

}  // namespace tessaro::derarevi
