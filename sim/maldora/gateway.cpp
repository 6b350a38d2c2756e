/*
 * Answers HTTPS requests as a payment gateway and keeps a ledger of what it approved. A request
 * must first carry the right store and token; it is then a card-present message, an upload of
 * completion data for an earlier entry, or a request to read that data back. Card-present messages
 * other than reversals use up the scripted codes in order, and are approved when none is left.
 * Ledger and scripted codes sit in one guarded Books, shared by the server's handler and the
 * public methods.
 */
#include "sim/maldora/gateway.h"

#include <fmt/format.h>

#include "sim/maldora/pin_pad.h"
#include "tessaro/core/text.h"
#include "tessaro/maldora/gateway/settings.h"

namespace tessaro::sim {
namespace {

constexpr std::string_view kFs = "\x1c";
constexpr std::string_view kAuthCode = "A1B2C3";
constexpr std::size_t kMlHeaderSize = 75;
constexpr std::size_t kSubtypeOffset = 39;
constexpr std::size_t kTypeOffset = 40;
constexpr std::size_t kCodeOffset = 45;

std::string refusal(std::string_view reason) {
  return fmt::format("<ResponseCode>null</ResponseCode><Complete>false</Complete><Message>{}</Message>", reason);
}

/// With the message type at 6 and the card type at 56.
std::string mlHeader(std::string_view type) { return fmt::format("ML0000{:0<50}{:0<19}", type, "VI"); }

}  // namespace

// The handler uses books_, which is declared before server_ and so is built before it and
// destroyed after it.
VorirerGateway::VorirerGateway()
    : server_([this](const HttpsRequest& request) {
        if (!request.path.ends_with("/servlet/MpgRequest")) return errorPage(404);
        // The whole receipt is made inside one call of with, which is why the helpers are static
        // and take the Books they work on.
        const std::string receipt = books_.with([&](Books& books) { return receiptFor(books, request.body); });
        return HttpsReply{
            .body = fmt::format(R"(<?xml version="1.0"?><response><receipt>{}</receipt></response>)", receipt)};
      }) {
  maldora::gatewayHosts().with([this](maldora::GatewayHosts& hosts) { hosts.canadianTest = server_.hostAndPort(); });
}

void VorirerGateway::answerNextWith(std::string_view code) {
  books_.with([&](Books& books) { books.answers.emplace_back(code); });
}

void VorirerGateway::forgetAnswers() {
  books_.with([](Books& books) { books.answers.clear(); });
}

// Scripted answers and lastNumber stay, so a later sale does not get the transaction id of a
// forgotten one.
void VorirerGateway::forgetPastSales() {
  books_.with([](Books& books) { books.entries.clear(); });
  server_.clearRequests();
}

std::optional<std::string> VorirerGateway::element(std::string_view body, std::string_view name) {
  const std::string startTag = fmt::format("<{}>", name);
  const std::size_t tag = body.find(startTag);
  const std::size_t end = body.find(fmt::format("</{}>", name), tag);
  // Without a start tag, tag is npos and the search from there finds nothing either, so this check
  // covers both tags.
  if (end == std::string_view::npos) return std::nullopt;
  const std::size_t start = tag + startTag.size();
  // The ampersand comes last: "&amp;lt;" has to become "&lt;" and not "<".
  return replaceAll(replaceAll(replaceAll(body.substr(start, end - start), "&lt;", "<"), "&gt;", ">"), "&amp;", "&");
}

VorirerGateway::Entry* VorirerGateway::entryNamedIn(Books& books, const std::string& body) {
  for (Entry& entry : books.entries) {
    // A missing element equals no string, so a request must hold both names to match.
    if (element(body, "order_id") == entry.orderId && element(body, "txn_number") == entry.transactionId) return &entry;
  }
  return nullptr;
}

std::string VorirerGateway::receiptFor(Books& books, const std::string& body) {
  if (element(body, "store_id") != kStoreId || element(body, "api_token") != kApiToken) {
    return refusal("API token mismatch");
  }
  if (element(body, "card_present")) return cardPresent(books, body);
  Entry* entry = entryNamedIn(books, body);
  if (entry != nullptr && element(body, "emvdata_add")) {
    entry->completionData = element(body, "completion_data");
    return "<Complete>true</Complete>";
  }
  if (entry == nullptr || !entry->completionData) return "<CompletionData>null</CompletionData>" + refusal("null");
  return fmt::format("<Pan>{}</Pan><Expdate>{}</Expdate><AuthCode>{}</AuthCode><CompletionData>{}</CompletionData>",
                     RezariPinPad::kPan, RezariPinPad::kExpiry, kAuthCode, *entry->completionData);
}

std::string VorirerGateway::cardPresent(Books& books, const std::string& body) {
  // spdhField expects bars between fields; they are turned back into FS for the reply.
  std::string spdh = replaceAll(element(body, "spdh").value_or(""), kFs, "|");
  const bool hasMlHeader = spdh.starts_with("ML");
  if (hasMlHeader) spdh.erase(0, kMlHeaderSize);
  if (spdh.size() < kCodeOffset) return refusal("Invalid SPDH");

  const Entry request{.type = spdh.substr(kTypeOffset, 2),
                      .orderId = element(body, "order_id").value_or(""),
                      .transactionId = fmt::format("{}-0_10", ++books.lastNumber),
                      .sequence = spdhField(spdh, 'h'),
                      .cents = leadingInteger(spdhField(spdh, 'B'))};
  std::string code(kApproved);
  if (spdh[kSubtypeOffset] != 'O') {
    // A reversal repeats the sequence of the request it undoes. It is approved even if nothing
    // matches, uses up no scripted answer and gets no entry of its own.
    for (Entry& entry : books.entries) entry.isTakenBack |= entry.sequence == request.sequence;
  } else {
    if (!books.answers.empty()) {
      code = books.answers.front();
      books.answers.pop_front();
    }
    Entry* corrected = request.type == "11" ? entryNamedIn(books, body) : nullptr;
    // The pointer leads into entries, so it must be used before push_back, which may move them.
    if (code == kApproved && corrected != nullptr) corrected->isTakenBack = true;
    if (code == kApproved) books.entries.push_back(request);
  }

  const std::string fields =
      fmt::format("|F{}|h{}|U1|D4|d{}", code == kApproved ? kAuthCode : "", request.sequence, kMerchantId);
  // The first 45 characters of the request are echoed, which puts the code at 45 to 47, where the
  // PIN pad reads it.
  const std::string message =
      mlHeader(hasMlHeader ? "0430" : "0210") + spdh.substr(0, kCodeOffset) + code + replaceAll(fields, "|", kFs);
  return fmt::format(
      "<TransID>{}</TransID><ResponseCode>{}</ResponseCode><Complete>true</Complete><Message>{}</Message>",
      request.transactionId, code, message);
}

}  // namespace tessaro::sim
