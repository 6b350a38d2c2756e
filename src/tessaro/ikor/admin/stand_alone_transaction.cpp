/*
 * Sends a payment request to the terminal and hands its result to the delegate. The reply, or its
 * absence, goes through process, which either reports the outcome or, on a status of "still in
 * progress", sets a wait for a separate result message. Such late results are read the same way
 * and then acknowledged. latestRequest_ and isResultOverdue_ decide how a result that nobody waits
 * for is treated: as that of the newest payment, or of one that timed out earlier.
 */
#include "tessaro/ikor/admin/stand_alone_transaction.h"

#include <algorithm>

#include "tessaro/ikor/admin/delegate.h"

namespace tessaro::ikor {
namespace {

constexpr std::string_view kOwner = "ICAdministration(StandAlone)";
constexpr std::string_view kReplyHandler = "_processTransactionDone:";
constexpr std::string_view kLateResultHandler = "_asynchronousDoTransactionResult:";

constexpr Tag kDoTransaction = 0x60010000;
constexpr Tag kLateResult = 0x6002000d;
constexpr Tag kLateResultStatus = 0x400020a0;
// The status is a character: '9' arrives as the byte 0x39, not as the number 9.
constexpr char kStillInProgress = '9';

// The enumerators count up from the first, so their order fixes the tags: currency is 0x40002005
// and applicationNumber 0x4000200a. Inserting one in the middle would shift those that follow.
enum class RequestField : Tag {
  posNumber = 0x40002000,
  amount,
  byte2002,
  byte2003,
  byte2004,
  currency,
  privateData,
  byte2007,
  byte2008,
  extendedData,
  applicationNumber,
};

enum class ResultField : Tag {
  posNumber = 0x40002020,
  operationStatus,
  amount,
  accountType,
  currency,
  privateData,
  pan,
  cardValidity,
  authorizationNumber,
  cmc7,
  iso2,
  fnci,
  guarantor,
  zoneRep,
  zonePriv,
  extendedData,
};

struct Outcome {
  ICDoTransactionResult result;
  // Stays unset unless the reply carries extendedData, so the delegate can tell a missing field
  // from an empty one.
  std::optional<Bytes> data;
};

Bytes encode(const ICDoTransactionRequest& request, ByteView data, std::uint64_t applicationNumber) {
  ICTLVTreeBuilder message(kDoTransaction);
  const auto addBytes = [&](RequestField field, const auto& characters) {
    message.addChildWithTag(static_cast<Tag>(field), Bytes(characters.begin(), characters.end()));
  };
  const auto addNumber = [&](RequestField field, auto value, std::uint32_t size) {
    message.addChildWithTag(static_cast<Tag>(field), static_cast<std::uint32_t>(value), size);
  };
  addNumber(RequestField::posNumber, request.posNumber, 2);
  addBytes(RequestField::amount, request.amount);
  addNumber(RequestField::byte2002, request.tag2002Byte, 1);
  addNumber(RequestField::byte2003, request.tag2003Byte, 1);
  addNumber(RequestField::byte2004, request.tag2004Byte, 1);
  addBytes(RequestField::currency, request.currency);
  addBytes(RequestField::privateData, request.privateData);
  // Always the character '0', byte 0x30; the request has no say in it.
  addNumber(RequestField::byte2007, '0', 1);
  addNumber(RequestField::byte2008, request.tag2008Byte, 1);
  addNumber(RequestField::applicationNumber, applicationNumber, 4);
  addBytes(RequestField::extendedData, data);
  return message.serializedBuffer();
}

// A tag outside ResultField matches no case and is skipped, and a missing field leaves its default
// in the result.
void readField(const ICTLVTreeElement& field, Outcome& outcome, const Log& log) {
  ICDoTransactionResult& result = outcome.result;
  const ByteView value = field.data();
  // A line without "{}" shows no value: card data never reaches the log.
  const auto take = [&](std::span<char> target, std::string_view logLine) {
    // The shorter length wins: a longer value is cut to fit, and a shorter one leaves the rest of
    // the target as it was. For accountType, whose target is one character, three received bytes
    // store just the first.
    std::copy_n(value.begin(), std::min(value.size(), target.size()), target.begin());
    log.info(logLine, hexDump(value));
  };
  switch (static_cast<ResultField>(field.identifier())) {
    case ResultField::posNumber:
      result.posNumber = static_cast<std::uint16_t>(field.number(2));
      return log.info("%s POS number: {}", hexDump(value));
    case ResultField::operationStatus:
      result.operationStatus = static_cast<char>(field.number(1));
      return log.info("%s Operation Status: {}", result.operationStatus);
    case ResultField::amount:
      std::copy_n(value.begin(), std::min(value.size(), result.amount.size()), result.amount.begin());
      return log.info("%s Amount : {}", field.text());
    case ResultField::accountType:
      return take({&result.accountType, 1}, "%s Account type: {}");
    case ResultField::currency:
      return take(result.currency, "%s Currency : {}");
    case ResultField::privateData:
      return take(result.privateData, "%s Private data: {}");
    case ResultField::pan:
      return take(result.pan, "%s PAN: ");
    case ResultField::cardValidity:
      return take(result.cardValidity, "%s Card validity: {}");
    case ResultField::authorizationNumber:
      return take(result.authorizationNumber, "%s Authorization number: {}");
    case ResultField::cmc7:
      return take(result.cmc7, "%s CMC7: ");
    case ResultField::iso2:
      return take(result.iso2, "%s ISO2: ");
    case ResultField::fnci:
      return take(result.fnci, "%s FNCI: {}");
    case ResultField::guarantor:
      return take(result.guarantor, "%s Guarantor: {}");
    case ResultField::zoneRep:
      return take(result.zoneRep, "%s Zone Rep: {}");
    case ResultField::zonePriv:
      return take(result.zonePriv, "%s Zone Priv: {}");
    case ResultField::extendedData:
      outcome.data = toBytes(value);
      return log.info("%s Extended Data: {}", hexDump(value));
  }
}

}  // namespace

// The reply needs no callback here because start passes one with each request. Late results get a
// lasting one, for those that arrive while process has set no wait.
StandAloneTransaction::StandAloneTransaction(CommandPort port) : port_(port) {
  port_.messenger().addAction(replyTo(kDoTransaction), {std::string(kReplyHandler)});
  port_.messenger().addAction(
      kLateResult, {std::string(kLateResultHandler), [this](const Message& message) { onUnawaitedResult(message); }});
}

void StandAloneTransaction::start(const ICDoTransactionRequest& request, ByteView data,
                                  std::uint64_t applicationNumber) {
  Log::enter(port_.channel(), kOwner, "doTransaction:withData:andApplicationNumber:");
  Bytes frame = encode(request, data, applicationNumber);
  // Under the lock, so that the request is on record before anything that the terminal says about it is read.
  latestRequest_.with([&](Messenger::RequestId& latest) {
    latest = port_.messenger().sendTlvBuffer(std::move(frame), timeout_, replyTo(kDoTransaction),
                                             [this](const Message& message) { onReply(message); });
  });
}

void StandAloneTransaction::onReply(const Message& message) {
  Log::enter(port_.channel(), kOwner, kReplyHandler);
  process(message);
}

void StandAloneTransaction::onLateResult(const Message& message) {
  Log::enter(port_.channel(), kOwner, kLateResultHandler);
  // Any result that arrives settles the debt. Without a message the flag is left to process, which
  // sets it.
  if (message) isResultOverdue_ = false;
  process(message);
  if (!message) return;
  // Sent after process, so if the result is itself "still in progress", the wait for the next one
  // is already set when the terminal gets the acknowledgement.
  port_.messenger().sendTlvBuffer(
      ICTLVTreeBuilder(replyTo(kLateResult)).addChildWithTag(kLateResultStatus, 0, 1).serializedBuffer());
}

void StandAloneTransaction::onUnawaitedResult(const Message& message) {
  // Either the result of a payment that timed out, which must not end the wait of a newer one, or a result that has
  // overtaken its own reply.
  if (!isResultOverdue_) port_.messenger().withdraw(latestRequest_.get());
  onLateResult(message);
}

void StandAloneTransaction::process(const Message& message) {
  const Log log = Log::enter(port_.channel(), kOwner, "_processTransactionDoneOnMainThread:");
  // A newer payment's reply does not clear this: the terminal may refuse that one while it still works on the old.
  if (!message) isResultOverdue_ = true;
  Outcome outcome;
  if (message) {
    for (const ICTLVTreeElement& field : message->fields()) readField(field, outcome, log);
  } else {
    log.error("%s DoTransation TIMEOUT");
  }
  // The delegate hears nothing yet. Each further wait gets the full timeout_, so with 60 s a reply
  // after 50 s can put the end off to 110 s after the start.
  if (outcome.result.operationStatus == kStillInProgress) {
    log.debug("%s Transaction is still in progress");
    port_.messenger().awaitMessage(timeout_, kLateResult, [this](const Message& result) { onLateResult(result); });
    return;
  }
  // The flag is true if a message came and false on a time-out. The outcome is copied into the
  // task, which may run after process has returned.
  port_.channel().postToDelegate<ICAdministrationDelegate>([answered = message.has_value(), outcome](auto& delegate) {
    delegate.transactionDidEndWithTimeoutFlag(answered, outcome.result, outcome.data);
  });
}

}  // namespace tessaro::ikor
