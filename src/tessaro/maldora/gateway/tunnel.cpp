/*
 * Puts the known merchant id into a PIN pad message and posts it to the gateway with the
 * transaction's parameters. The answer returns through the delegate callbacks to `finish`, which
 * looks it up in `posts_` and drops it if another transaction has been registered since. A reply
 * with an SPDH message goes on to the PIN pad unless it answers a follow-up; one without, or a
 * failed post, can lead to an echo, or to a receipt and a reset. Parameters, receipt and last
 * gateway message stay in the user's `Transaction`, so one reply shapes the next post.
 */
#include "tessaro/maldora/gateway/tunnel.h"

#include <algorithm>

#include "tessaro/core/text.h"
#include "tessaro/core/utf8.h"
#include "tessaro/maldora/contexts/commands.h"
#include "tessaro/maldora/gateway/reply.h"
#include "tessaro/maldora/log.h"

namespace tessaro {

// Never deleted, so code that still runs while the process destroys its statics can use it.
Guarded<Bytes>& exported::merchantId = *new Guarded<Bytes>;

namespace maldora {
namespace {

// The ML header's message type.
constexpr std::size_t kMlTypeOffset = 6;
constexpr std::string_view kFollowUpType = "0420";
constexpr std::string_view kFollowUpReplyType = "0430";

constexpr std::string_view kOutOfSequenceCode = "899";
/// The host's response codes below this one are approvals.
constexpr std::int64_t kFirstDeclineCode = 50;
/// In place of the SPDH header's processing flags, this tells the PIN pad that its message was not delivered.
constexpr std::string_view kUndeliveredMark = "999";
constexpr std::size_t kProcessingFlagsOffset = 42;

/// Nothing unless the whole id is there.
std::optional<std::size_t> merchantIdOffset(ByteView message) {
  const std::size_t field = asText(message).find(kMerchantFieldStart);
  if (field == std::string_view::npos) return std::nullopt;
  const std::size_t offset = field + kMerchantFieldStart.size();
  // An id that ends exactly at the end of the message still counts; with one byte less there is
  // none.
  if (offset + kMerchantIdSize > message.size()) return std::nullopt;
  return offset;
}

void learnMerchantId(ByteView reply) {
  const auto offset = merchantIdOffset(reply);
  exported::merchantId.with([&](Bytes& id) {
    if (id.empty() && offset) id = toBytes(reply.subspan(*offset, kMerchantIdSize));
  });
}

std::string withMerchantId(ByteView message) {
  std::string text = toText(message);
  const Bytes id = exported::merchantId.get();
  const auto offset = merchantIdOffset(message);
  // Puts in exactly as many characters as it takes out, so the message keeps its length and the
  // later fields their places. Until an id has been learned, the message goes out as it came.
  if (offset && id.size() >= kMerchantIdSize) text.replace(*offset, kMerchantIdSize, asText(id), 0, kMerchantIdSize);
  return text;
}

}  // namespace

void GatewayTunnel::httpsPostWithData(ByteView message) {
  Transaction& transaction = user_.transaction();
  std::string carried = withMerchantId(message);
  const bool isFollowUp = SPDHMessage(message).isFollowUp();
  if (transaction.gatewayMLSpdhMessage && isFollowUp) {
    // Works on a copy, so the stored reply keeps its own header. In the copy, characters 6 to 9
    // become 0420.
    std::string header = transaction.gatewayMLSpdhMessage->MLHeader;
    carried.insert(0, header.replace(kMlTypeOffset, kFollowUpType.size(), kFollowUpType));
    nameTransactionInRequests();
  }
  // Turns each byte into one character, which lets `handleFailure` get the same bytes back with
  // `latin1Bytes`.
  transaction.vOrirerTxnParams["spdh"] = utf8::fromLatin1(asBytes(carried));
  transaction.vOrirerTxnParams["is_rezari"] = "true";
  // The answer to a follow-up, such as a reversal, does not name the sale.
  const auto sale = isFollowUp ? std::nullopt : user_.willAskGatewayForSale();
  post(kCardPresentRequest, transaction.vOrirerTxnParams, sale, [this](const Result<ByteView>& reply) {
    if (!reply) return handleFailure(reply.error());
    handleReply(*reply);
  });
}

void GatewayTunnel::post(std::string_view request, const Fields& params, PostCompletion completion) {
  post(request, params, std::nullopt, std::move(completion));
}

void GatewayTunnel::post(std::string_view request, const Fields& params, std::optional<std::uint64_t> sale,
                         PostCompletion completion) {
  const TerminalSettings& settings = user_.settings();
  const auto exchange = HttpsPostRequest::initWithHost(settings.vOrirerHost.value_or(""), settings.storeId.value_or(""),
                                                       settings.apiToken.value_or(""), monitor_.weak(*this));
  // Recorded before the post starts, because `finish` ignores a request that it cannot find here.
  // The key is a bare address and keeps nothing alive.
  posts_[exchange.get()] = {user_.transaction().registration, sale, std::move(completion)};
  exchange->HttpsPostWithParams(params, request, true);
}

void GatewayTunnel::vOrirerPostFailedForRequest(HttpsPostRequest& request, const Error& error) {
  monitor_.run([&] { finish(request, fail(error)); });
}

void GatewayTunnel::vOrirerPostCompletedForRequest(HttpsPostRequest& request, ByteView data) {
  monitor_.run([&] { finish(request, data); });
}

// Extracting the entry makes an answer count once: a second callback for the same request finds
// nothing. If a post was registered under 7 and the transaction is now at 8, its sale is still
// noted, but the completion is skipped, so the old reply cannot touch the new transaction.
void GatewayTunnel::finish(const HttpsPostRequest& request, const Result<ByteView>& outcome) {
  const auto post = posts_.extract(&request);
  if (!post) return;
  if (post.mapped().sale) noteAnswer(*post.mapped().sale, outcome);
  if (post.mapped().registration == user_.transaction().registration) return post.mapped().completion(outcome);
  logLine("Ignoring the gateway's answer to an earlier transaction: {}",
          outcome ? fmt::format("{} bytes", outcome->size()) : outcome.error().description);
}

// Parses the body itself, since `handleReply` does not run for a transaction that has been
// replaced. An approval needs a `TransID`, an ML SPDH message and a code from 0 to 49; with 50, no
// code or a failed post, the sale is reported without an id.
void GatewayTunnel::noteAnswer(std::uint64_t sale, const Result<ByteView>& outcome) {
  if (!outcome) return user_.gatewayAnsweredSale(sale, std::nullopt);
  const GatewayReply parsed = parseGatewayReply(*outcome);
  const auto id = valueOf(parsed.receipt, "TransID");
  const SPDHMessage spdh(parsed.message);
  const auto code = spdh.isMLSPDH ? spdh.getSpdhResponseCode() : std::nullopt;
  const auto number = code ? parseInteger(*code) : std::nullopt;
  const bool isApproval = !isBlank(id) && number && *number >= 0 && *number < kFirstDeclineCode;
  user_.gatewayAnsweredSale(sale, isApproval ? id : std::nullopt);
}

void GatewayTunnel::handleReply(ByteView body) {
  logLine("Got a responseStr of: \n{} bytes\n", body.size());
  const GatewayReply reply = parseGatewayReply(body);
  const auto context = user_.rezariContext();
  Fields& receipt = user_.transaction().vOrirerReceipt;
  receipt = context ? *context->extraReceiptData : Fields{};
  addAll(receipt, reply.receipt);

  const SPDHMessage spdh(reply.message);
  if (!spdh.isMLSPDH) return handleReplyWithoutSpdh(reply.message);
  forwardReply(reply.message, spdh);
}

void GatewayTunnel::forwardReply(ByteView message, const SPDHMessage& spdh) {
  learnMerchantId(message);
  // Stored before the type is looked at, since a later follow-up borrows this header even from the
  // answer to another follow-up.
  user_.transaction().gatewayMLSpdhMessage = spdh;
  if (spdh.MLHeader.substr(kMlTypeOffset).starts_with(kFollowUpReplyType)) return;

  const std::string code = spdh.getSpdhResponseCode().value_or("");
  logLine("Got gateway response code: {}", code);
  Fields& params = user_.transaction().vOrirerTxnParams;
  // These parameters stay in the transaction for its next post. Code 899 adds `is_reseq` and the
  // receipt's `TransID`; any other code, or none, removes the marks of an earlier round.
  if (code == kOutOfSequenceCode) {
    params["is_reseq"] = "true";
    nameTransactionInRequests();
  } else {
    for (const char* key : {"is_reseq", "is_retry", "txn_number"}) params.erase(key);
  }
  user_.writeData(message);
}

void GatewayTunnel::handleReplyWithoutSpdh(ByteView message) {
  if (isBlank(toText(message))) blankResponseCodes();
  if (!user_.rezariContext()) return logLine("Late http response from server...");
  Transaction& transaction = user_.transaction();
  fillReceiptStatus(transaction.vOrirerReceipt, kGatewayRefused);
  // The status is filled in before the receipt is handed over, and the flag keeps a receipt from
  // being handed over twice.
  if (!transaction.hasDeliveredReceipt) user_.callReceiptReady();
  resetPinPad();
}

void GatewayTunnel::handleFailure(const Error& error) {
  logLine("Connection failed: {}", error.description);
  const auto context = user_.rezariContext();
  const auto carried = valueOf(user_.transaction().vOrirerTxnParams, "spdh");
  if (carried && (!context || context->echoesOnGatewayFailure())) {
    Bytes echo = latin1Bytes(*carried);
    // The mark covers bytes 42 to 44, so it needs a message of at least 45 bytes; a shorter one is
    // echoed unmarked.
    if (echo.size() >= kProcessingFlagsOffset + kUndeliveredMark.size()) {
      std::ranges::copy(kUndeliveredMark, echo.begin() + kProcessingFlagsOffset);
    }
    logLine("Echoing the request back to the Rezari: {} bytes", echo.size());
    return user_.writeData(echo);
  }

  logLine("Disconnected on an admin request, switching to reset");
  blankResponseCodes();
  if (context) {
    fillReceiptStatus(user_.transaction().vOrirerReceipt, kGatewayUnreachable);
    user_.callReceiptReady();
  }
  resetPinPad();
}

// The id comes from the latest receipt. Without one, `txn_number` keeps whatever value it had.
void GatewayTunnel::nameTransactionInRequests() {
  Transaction& transaction = user_.transaction();
  if (const auto id = valueOf(transaction.vOrirerReceipt, "TransID")) transaction.vOrirerTxnParams["txn_number"] = *id;
}

void GatewayTunnel::blankResponseCodes() {
  addAll(user_.transaction().vOrirerReceipt, {{"ISOResponseCode", ""}, {"ResponseCode", ""}});
}

void GatewayTunnel::resetPinPad() {
  // Current, so that it gets its own answer, but not registered: the transaction is still the same.
  user_.setRezariContext(std::make_shared<ResetRezariContext>(user_));
  user_.startContext();
}

}  // namespace maldora
}  // namespace tessaro
