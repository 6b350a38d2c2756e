/*
 * Handles a refused response in two stages: it first completes the receipt, then decides how the
 * transaction ends. Normally the receipt is reported and a reset follows at once; for certain
 * codes on older versions both are arranged around a pause. The transaction's delivered flag is
 * shared with other contexts and decides whether a receipt is still owed.
 */
#include "tessaro/maldora/contexts/bad_response.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/maldora/contexts/commands.h"
#include "tessaro/maldora/log.h"
#include "tessaro/maldora/wire/frames.h"

namespace tessaro::maldora {
namespace {

constexpr std::string_view kNoConnectionCode = "616";
constexpr std::int64_t kLastSlowVersion = 608;
constexpr platform::Duration kLongWait = 3s;

}  // namespace

BadResponseRezariContext::BadResponseRezariContext(ContextHost& host)
    : RezariContext(host, "BadResponseRezariContext", {}) {}

// The receipt is written before the branches, because both the immediate and the delayed ending
// hand it over.
Step BadResponseRezariContext::process(const REZARIResponse& response) {
  writeReceipt(response);
  if (needsLongWait(response.REZARIResponseCode)) {
    logLine("Got a response code of {}, which requires longer sleep.", response.REZARIResponseCode);
    finishAfterLongWait();
    return Step::wait();
  }
  if (!responseIndexDictionary) return Step::done();
  if (owesReceipt()) host.callReceiptReady();
  return goToReset();
}

bool BadResponseRezariContext::owesReceipt() const {
  // An approved transaction may still have its closing reset refused, and must not be reported again as failed.
  return responseIndexDictionary && !host.transaction().hasDeliveredReceipt;
}

void BadResponseRezariContext::writeReceipt(const REZARIResponse& response) {
  const std::string& code = response.REZARIResponseCode;
  // The request that was refused decides below whether a response code is reported at all and
  // whether 608 is translated.
  const SPDHMessage lastRequest(latin1Bytes(valueOf(params(), "spdh").value_or("")));
  if (code == kNoConnectionCode) {
    fillReceiptStatus(receipt(), kGatewayUnreachable);
    receipt()["Completed"] = "false";
  } else {
    fillReceiptWithRezariError(receipt(), code);
  }

  if (!responseIndexDictionary) {
    logLine("Warning: responseIndexDictionary is nil");
  } else if (response.ResponseArray.size() > 1) {
    // Fields of the reply go in after the error status. A code found there is kept, otherwise the
    // gateway's own code is preferred to the terminal's; a follow-up request reports none.
    fillReceipt(response);
    applyReceiptModifiers();
    std::string& reported = receipt()["ResponseCode"];
    const auto& reply = host.transaction().gatewayMLSpdhMessage;
    if (lastRequest.isFollowUp()) {
      reported.clear();
    } else if (reported.empty()) {
      reported = reply ? utf8::fromLatin1(asBytes(reply->getSpdhResponseCode().value_or(""))) : code;
    }
  }

  // These replacements come after the reply's fields so that they override a code taken from them.
  if (code == "607") receipt()["ResponseCode"] = "991";
  if (code == "608" && lastRequest.getMessageSubType() == "I") receipt()["ResponseCode"] = "990";
  addAll(receipt(), *extraReceiptData);
}

bool BadResponseRezariContext::needsLongWait(const std::string& code) const {
  // Both conditions must hold: a listed code on version 609 goes straight to the reset.
  return std::ranges::count(longWaitCodes, code) > 0 &&
         leadingInteger(host.settings().rezariVersion.value_or("")) <= kLastSlowVersion;
}

void BadResponseRezariContext::finishAfterLongWait() {
  const bool owes = owesReceipt();
  // The receipt of a void that the library began is only logged, and at once. Any other is owed to the application
  // even if another transaction begins during the wait.
  const bool delivers = owes && !host.transaction().voiding;
  if (owes && !delivers) host.callReceiptReady();
  // Marked before the pause, so that nothing else sees the receipt as still owed while the timer
  // runs.
  host.transaction().hasDeliveredReceipt |= delivers;
  // The receipt is copied and the context kept alive, since the transaction may have moved on when
  // the pause ends. Delivery does not depend on that, but the next step is taken only if this
  // context is still current.
  host.afterPause(kLongWait, [this, self = shared_from_this(), delivers, finished = receipt()] {
    if (delivers) host.deliver(finished);
    if (host.isCurrent(*this)) host.follow(responseIndexDictionary ? goToReset() : readyIfDone(Step::done()));
  });
}

Step BadResponseRezariContext::goToReset() {
  // The reset context sends its request in answer to a response that asks for one, so such a
  // response is made up here to start it.
  const REZARIResponse wishForReset(asBytes(std::string(codes::kWantsReset) + kEot));
  return goToRezariContext(std::make_shared<ResetRezariContext>(host), wishForReset);
}

}  // namespace tessaro::maldora
